#pragma once
// LU factorisation with partial pivoting by rows (Doolittle), and the operations
// built on it: linear solves, determinant, inverse and rank.
//
// Every operation computes in the element type of its input; integer quotients
// truncate toward zero and integer arithmetic wraps. The exceptions are the
// integer determinant, which is exact, and the integer rank, which eliminates a
// double-precision copy.
//
// The elimination is blocked for cache reuse, but every element still receives
// exactly the operations of the plain right-looking loop, in the same order, so
// results are bit-identical to it.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "velmora/array.hpp"
#include "velmora/linalg_element.hpp"
#include "velmora/row_update.hpp"
#include "velmora/wrapping.hpp"

namespace velmora {

template <LinalgElement T>
struct LUResult {
    Array<T> L;                // unit lower triangular
    Array<T> U;                // upper triangular, exact zeros below the diagonal
    std::vector<size_t> perm;  // row i of L*U is row perm[i] of the input
    int swaps = 0;             // row exchanges performed
};

inline constexpr double default_rank_tol = 1e-9;

namespace lu_detail {

// Columns factored together before the rest of the matrix is brought up to date.
inline constexpr size_t panel_width = 32;
// Trailing columns updated together, so a panel's worth of pivot-row pieces
// stays in L1 while the rows below stream past.
inline constexpr size_t update_chunk = 128;
// Right-hand-side columns substituted together.
inline constexpr size_t solve_chunk = 128;

// The factorisation in compact form: for an eliminated column, its multipliers sit
// below the diagonal; U occupies the diagonal and above. Columns that were skipped
// (no non-zero pivot) keep their untouched U entries below the diagonal instead.
template <class T>
struct Factors {
    Array<T> lu;
    std::vector<size_t> perm;
    std::vector<unsigned char> eliminated;
    int swaps = 0;
    size_t order() const { return lu.shape()[0]; }
};

template <class T>
inline double magnitude(T x) {
    return std::fabs(static_cast<double>(x));
}

inline void check_lu_shape(const std::vector<size_t>& shape) {
    if (shape.size() != 2) throw std::invalid_argument("lu requires 2-D");
    if (shape[0] != shape[1]) throw std::invalid_argument("lu requires square");
}

// Row of the largest magnitude in column k at or below the diagonal; ties keep the
// earliest row and NaN never wins.
template <class T>
inline size_t pivot_row(const T* a, size_t n, size_t k, double& best) {
    size_t p = k;
    best = magnitude(a[k * n + k]);
    for (size_t i = k + 1; i < n; ++i) {
        double m = magnitude(a[i * n + k]);
        if (m > best) {
            best = m;
            p = i;
        }
    }
    return p;
}

// Pivots and eliminates columns [k0, k1), updating only those columns.
template <class T>
void factor_panel(Factors<T>& f, size_t k0, size_t k1) {
    const size_t n = f.order();
    T* a = f.lu.data();
    for (size_t k = k0; k < k1; ++k) {
        double best;
        size_t p = pivot_row(a, n, k, best);
        if (best == 0.0) continue;
        if (p != k) {
            std::swap_ranges(a + k * n, a + (k + 1) * n, a + p * n);
            std::swap(f.perm[k], f.perm[p]);
            ++f.swaps;
        }
        const T d = a[k * n + k];
        if (d == T(0)) continue;
        f.eliminated[k] = 1;
        const T* uk = a + k * n + k + 1;
        const size_t len = k1 - k - 1;
        for (size_t j = k + 1; j < n; ++j) {
            T* rj = a + j * n;
            const T m = wrap::div(rj[k], d);
            rj[k] = m;
            row_update::subtract_scaled(rj + k + 1, &uk, &m, 1, len);
        }
    }
}

// Applies the eliminations of columns [k0, k1) to the columns from k1 on. Rows are
// visited top-down so each pivot row is final before the rows below use it.
template <class T>
void update_trailing(Factors<T>& f, size_t k0, size_t k1) {
    const size_t n = f.order();
    T* a = f.lu.data();
    std::vector<const T*> rows(k1 - k0);
    std::vector<T> coef(k1 - k0);
    for (size_t c0 = k1; c0 < n; c0 += update_chunk) {
        const size_t len = std::min(update_chunk, n - c0);
        for (size_t j = k0 + 1; j < n; ++j) {
            T* rj = a + j * n;
            size_t count = 0;
            for (size_t k = k0; k < std::min(j, k1); ++k) {
                if (!f.eliminated[k]) continue;
                rows[count] = a + k * n + c0;
                coef[count] = rj[k];
                ++count;
            }
            row_update::subtract_scaled(rj + c0, rows.data(), coef.data(), count, len);
        }
    }
}

template <class T>
Factors<T> factor(Array<T> a) {
    check_lu_shape(a.shape());
    const size_t n = a.shape()[0];
    Factors<T> f{std::move(a), std::vector<size_t>(n), std::vector<unsigned char>(n, 0), 0};
    for (size_t i = 0; i < n; ++i) f.perm[i] = i;
    for (size_t k0 = 0; k0 < n; k0 += panel_width) {
        const size_t k1 = std::min(k0 + panel_width, n);
        factor_panel(f, k0, k1);
        update_trailing(f, k0, k1);
    }
    return f;
}

// The two triangles of a factorisation, wherever they are stored.
template <class T>
struct Triangles {
    const T* lower;                   // multipliers below the diagonal
    const unsigned char* eliminated;  // null: every lower entry is meaningful
    const T* upper;                   // U on and above the diagonal
    size_t n;

    T multiplier(size_t i, size_t j) const {
        return (eliminated == nullptr || eliminated[j]) ? lower[i * n + j] : T(0);
    }
};

template <class T>
inline Triangles<T> triangles(const Factors<T>& f) {
    return {f.lu.data(), f.eliminated.data(), f.lu.data(), f.order()};
}

template <class T>
inline Triangles<T> triangles(const LUResult<T>& r) {
    return {r.L.data(), nullptr, r.U.data(), r.U.shape()[0]};
}

// Only an exact zero on U's diagonal counts as singular; NaN pivots pass.
template <class T>
inline void check_nonsingular(const Triangles<T>& t) {
    for (size_t i = 0; i < t.n; ++i)
        if (t.upper[i * t.n + i] == T(0)) throw std::runtime_error("solve: singular matrix");
}

// Columns [c0, c0+len) of the n x width row-major x hold P*b on entry and the
// solution on exit: forward substitution with the unit lower factor, then back
// substitution with U, each term subtracted in increasing column order.
template <class T>
void substitute_block(const Triangles<T>& t, T* x, size_t width, size_t c0, size_t len) {
    const size_t n = t.n;
    std::vector<const T*> rows(n);
    std::vector<T> coef(n);
    for (size_t i = 1; i < n; ++i) {
        for (size_t j = 0; j < i; ++j) {
            rows[j] = x + j * width + c0;
            coef[j] = t.multiplier(i, j);
        }
        row_update::subtract_scaled(x + i * width + c0, rows.data(), coef.data(), i, len);
    }
    for (size_t i = n; i-- > 0;) {
        const T* ui = t.upper + i * n;
        size_t count = 0;
        for (size_t j = i + 1; j < n; ++j, ++count) {
            rows[count] = x + j * width + c0;
            coef[count] = ui[j];
        }
        T* xi = x + i * width + c0;
        row_update::subtract_scaled(xi, rows.data(), coef.data(), count, len);
        const T d = ui[i];
        for (size_t c = 0; c < len; ++c) xi[c] = wrap::div(xi[c], d);
    }
}

template <class T>
void substitute(const Triangles<T>& t, T* x, size_t width) {
    for (size_t c0 = 0; c0 < width; c0 += solve_chunk)
        substitute_block(t, x, width, c0, std::min(solve_chunk, width - c0));
}

// Number of right-hand sides of b, after checking it against order n.
template <class T>
size_t rhs_columns(const Array<T>& b, size_t n) {
    if (b.ndim() == 1) {
        if (b.shape()[0] != n) throw std::invalid_argument("solve: b size mismatch");
        return 1;
    }
    if (b.ndim() != 2 || b.shape()[0] != n) throw std::invalid_argument("solve: b shape mismatch");
    return b.shape()[1];
}

template <class T>
Array<T> solve_factored(const Triangles<T>& t, const std::vector<size_t>& perm, const Array<T>& b,
                        size_t width) {
    check_nonsingular(t);
    Array<T> x(b.shape(), Layout::RowMajor, no_fill);
    for (size_t i = 0; i < t.n; ++i)
        std::copy_n(b.data() + perm[i] * width, width, x.data() + i * width);
    substitute(t, x.data(), width);
    return x;
}

// Exact determinant by fraction-free (Bareiss) elimination: every intermediate is a
// minor of the matrix, so the divisions are exact. Only the final value is reduced
// to the element type.
__extension__ typedef __int128 int128;
__extension__ typedef unsigned __int128 uint128;

template <class T>
T integer_det(const Array<T>& A) {
    using I = int128;
    using U128 = uint128;
    const size_t n = A.shape()[0];
    std::vector<I> m(A.data(), A.data() + n * n);
    auto overflow = [] { throw std::overflow_error("det: integer determinant overflows"); };
    I prev = 1;
    bool negate = false;
    for (size_t k = 0; k < n; ++k) {
        size_t p = k;
        while (p < n && m[p * n + k] == 0) ++p;
        if (p == n) return T(0);
        if (p != k) {
            std::swap_ranges(m.begin() + k * n, m.begin() + (k + 1) * n, m.begin() + p * n);
            negate = !negate;
        }
        const I pivot = m[k * n + k];
        const I* rk = m.data() + k * n;
        for (size_t i = k + 1; i < n; ++i) {
            I* ri = m.data() + i * n;
            const I lead = ri[k];
            for (size_t j = k + 1; j < n; ++j) {
                I x, y, z;
                if (__builtin_mul_overflow(ri[j], pivot, &x) || __builtin_mul_overflow(lead, rk[j], &y) ||
                    __builtin_sub_overflow(x, y, &z))
                    overflow();
                if (prev == -1) {
                    if (__builtin_sub_overflow(I(0), z, &z)) overflow();
                } else if (prev != 1) {
                    z /= prev;
                }
                ri[j] = z;
            }
        }
        prev = pivot;
    }
    U128 d = static_cast<U128>(m[n * n - 1]);
    if (negate) d = U128(0) - d;
    using UT = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<UT>(d));
}

} // namespace lu_detail

template <LinalgElement T>
LUResult<T> lu(const Array<T>& A) {
    lu_detail::Factors<T> f = lu_detail::factor(A);
    const size_t n = f.order();
    Array<T> L({n, n});
    Array<T> U({n, n});
    const T* c = f.lu.data();
    T* l = L.data();
    T* u = U.data();
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < i; ++j) (f.eliminated[j] ? l : u)[i * n + j] = c[i * n + j];
        l[i * n + i] = T(1);
        std::copy(c + i * n + i, c + (i + 1) * n, u + i * n + i);
    }
    return {std::move(L), std::move(U), std::move(f.perm), f.swaps};
}

// Solves L*U*x = P*b for b of length n or shape n x k; the result has b's shape.
template <LinalgElement T>
Array<T> lu_solve(const LUResult<T>& f, const Array<T>& b) {
    const size_t width = lu_detail::rhs_columns(b, f.U.shape()[0]);
    return lu_detail::solve_factored(lu_detail::triangles(f), f.perm, b, width);
}

template <LinalgElement T>
Array<T> solve(const Array<T>& A, const Array<T>& b) {
    lu_detail::check_lu_shape(A.shape());
    const size_t width = lu_detail::rhs_columns(b, A.shape()[0]);
    lu_detail::Factors<T> f = lu_detail::factor(A);
    return lu_detail::solve_factored(lu_detail::triangles(f), f.perm, b, width);
}

template <LinalgElement T>
Array<T> inverse(const Array<T>& A) {
    if (A.ndim() != 2 || A.shape()[0] != A.shape()[1])
        throw std::invalid_argument("inverse requires square 2-D");
    lu_detail::Factors<T> f = lu_detail::factor(A);
    const size_t n = f.order();
    const auto t = lu_detail::triangles(f);
    lu_detail::check_nonsingular(t);
    Array<T> x({n, n});
    for (size_t i = 0; i < n; ++i) x.data()[i * n + f.perm[i]] = T(1);
    lu_detail::substitute(t, x.data(), n);
    return x;
}

template <LinalgElement T>
Array<T> inv(const Array<T>& A) {
    return inverse(A);
}

// Floating point: the product of U's diagonal, signed by the parity of the row
// exchanges, in the element type. Integers: the exact determinant reduced to the
// element type; std::overflow_error when an intermediate exceeds 128 bits.
template <LinalgElement T>
T det(const Array<T>& A) {
    if constexpr (std::is_integral_v<T>) {
        lu_detail::check_lu_shape(A.shape());
        return lu_detail::integer_det(A);
    } else {
        lu_detail::Factors<T> f = lu_detail::factor(A);
        const size_t n = f.order();
        T r = (f.swaps % 2 != 0) ? T(-1) : T(1);
        for (size_t i = 0; i < n; ++i) r = r * f.lu.data()[i * n + i];
        return r;
    }
}

// Number of U's diagonal entries whose magnitude is strictly above tol. Integer
// matrices are eliminated in double, where truncating quotients would lose rank.
template <LinalgElement T>
size_t rank(const Array<T>& A, double tol = default_rank_tol) {
    if (A.ndim() != 2) throw std::invalid_argument("rank requires 2-D");
    lu_detail::check_lu_shape(A.shape());
    auto count = [tol](const auto& f) {
        const size_t n = f.order();
        size_t r = 0;
        for (size_t i = 0; i < n; ++i)
            if (lu_detail::magnitude(f.lu.data()[i * n + i]) > tol) ++r;
        return r;
    };
    if constexpr (std::is_integral_v<T>) return count(lu_detail::factor(A.template astype<double>()));
    else return count(lu_detail::factor(A));
}

} // namespace velmora
