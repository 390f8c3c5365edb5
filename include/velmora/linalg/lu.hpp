#pragma once
// LU factorisation with partial pivoting by rows (Doolittle), and the operations
// built on it: linear solves, determinant, inverse and rank.
//
// Every operation computes in the element type of its input; integer quotients
// truncate toward zero and integer arithmetic wraps. The exceptions are the
// integer determinant, which is exact, and the integer rank, which eliminates a
// double-precision copy.
//
// Bit-for-bit contract: the elimination is recursive and blocked, and the
// triangular solves are blocked, but every element still receives exactly the
// operations of the plain loops (right-looking elimination; forward then back
// substitution, terms in increasing column order), each product rounded before
// its subtraction, so results are bit-identical to those loops whatever the
// instruction set or the number of threads. The bulk of the work runs on the
// multiply-subtract kernel (velmora/linalg/multiply_subtract.hpp).
#include <algorithm>
#include <cmath>
#include <limits>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "velmora/core/array.hpp"
#include "velmora/linalg/linalg_element.hpp"
#include "velmora/linalg/multiply_subtract.hpp"
#include "velmora/core/work_split.hpp"
#include "velmora/core/wrapping.hpp"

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

// Column ranges at most this wide are factored by the plain loop; wider ones are
// split in two, the left half's eliminations reaching the right half through the
// multiply-subtract kernel.
inline constexpr size_t base_width = 16;
// Row ranges of a unit lower triangular solve handled row by row.
inline constexpr size_t solve_base = 16;
// Right-hand sides narrower than this are substituted with scalar loops.
inline constexpr size_t narrow_width = 8;
// Rows whose forward substitution runs interleaved in the narrow path.
inline constexpr size_t narrow_rows = 8;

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

// Rows r0+1 .. r1-1 of x (row stride ldx, width w) minus the earlier rows of the
// range scaled by the unit lower factor l (row stride ldl):
//   x[r] = x[r] - l[r,k] * x[k]   for k = r0 .. r-1 in order.
// The range is split in halves; the lower half takes the upper half's terms first
// through the kernel, so each element still sees its terms in increasing k.
template <class T>
void lower_solve(const T* l, size_t ldl, T* x, size_t ldx, size_t r0, size_t r1, size_t w, bool parallel,
                 const kernels::MultiplySubtractKernels<T>& kr) {
    if (r1 - r0 <= solve_base) {
        for (size_t r = r0 + 1; r < r1; ++r)
            kernels::multiply_subtract_row(r - r0, l + r * ldl + r0, x + r0 * ldx, ldx, x + r * ldx, w, kr);
        return;
    }
    const size_t mid = r0 + (r1 - r0) / 2;
    lower_solve(l, ldl, x, ldx, r0, mid, w, parallel, kr);
    kernels::multiply_subtract<T>(kr, r1 - mid, w, mid - r0, {l + mid * ldl + r0, ldl, 1}, {x + r0 * ldx, ldx, 1},
                                  x + mid * ldx, ldx, parallel);
    lower_solve(l, ldl, x, ldx, mid, r1, w, parallel, kr);
}

// Pivots and eliminates columns [k0, k1), updating only those columns.
template <class T>
void factor_panel(Factors<T>& f, size_t k0, size_t k1, const kernels::MultiplySubtractKernels<T>& kr) {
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
            // One term over a short panel row: a kernel call per row would cost
            // more than the update (measured: order 64 factorisations 40% slower).
            for (size_t c = 0; c < len; ++c) rj[k + 1 + c] = wrap::sub(rj[k + 1 + c], wrap::mul(m, uk[c]));
        }
    }
}

// Applies the eliminations of columns [k0, k1) to columns [c0, c1) (c0 >= k1).
// Rows k0+1 .. k1-1 form a unit lower triangular solve; the rows below take the
// panel's terms in column order through the kernel. A panel with a skipped column
// (which contributes nothing, not a zero multiple) takes the row-by-row path.
template <class T>
void apply_eliminations(Factors<T>& f, size_t k0, size_t k1, size_t c0, size_t c1,
                        const kernels::MultiplySubtractKernels<T>& kr) {
    const size_t n = f.order();
    T* a = f.lu.data();
    const size_t w = c1 - c0;
    bool all = true;
    for (size_t k = k0; k < k1; ++k) all = all && f.eliminated[k];
    if (all) {
        lower_solve(a + 0, n, a + c0, n, k0, k1, w, true, kr);
        kernels::multiply_subtract<T>(kr, n - k1, w, k1 - k0, {a + k1 * n + k0, n, 1}, {a + k0 * n + c0, n, 1},
                                      a + k1 * n + c0, n);
        return;
    }
    std::vector<const T*> rows(k1 - k0);
    std::vector<T> coef(k1 - k0);
    for (size_t j = k0 + 1; j < n; ++j) {
        T* rj = a + j * n;
        size_t count = 0;
        for (size_t k = k0; k < std::min(j, k1); ++k) {
            if (!f.eliminated[k]) continue;
            rows[count] = a + k * n + c0;
            coef[count] = rj[k];
            ++count;
        }
        // Runs of eliminated columns are rows an equal stride apart.
        for (size_t t = 0; t < count;) {
            size_t run = 1;
            while (t + run < count && rows[t + run] == rows[t] + run * n) ++run;
            kernels::multiply_subtract_row(run, coef.data() + t, rows[t], n, rj + c0, w, kr);
            t += run;
        }
    }
}

// Factors columns [k0, k1), whose entries already carry the eliminations of every
// earlier column. Row exchanges move whole rows: the rows involved lie below every
// column eliminated so far, so they owe the same updates in every column.
template <class T>
void factor_columns(Factors<T>& f, size_t k0, size_t k1, const kernels::MultiplySubtractKernels<T>& kr) {
    if (k1 - k0 <= base_width) {
        factor_panel(f, k0, k1, kr);
        return;
    }
    const size_t mid = k0 + (k1 - k0) / 2;
    factor_columns(f, k0, mid, kr);
    apply_eliminations(f, k0, mid, mid, k1, kr);
    factor_columns(f, mid, k1, kr);
}

template <class T>
Factors<T> factor(Array<T> a) {
    check_lu_shape(a.shape());
    const size_t n = a.shape()[0];
    Factors<T> f{std::move(a), std::vector<size_t>(n), std::vector<unsigned char>(n, 0), 0};
    for (size_t i = 0; i < n; ++i) f.perm[i] = i;
    factor_columns(f, 0, n, kernels::multiply_subtract_kernels<T>());
    return f;
}

// The two triangles of a factorisation, wherever they are stored.
template <class T>
struct Triangles {
    const T* lower;                   // multipliers below the diagonal
    const unsigned char* eliminated;  // null: every lower entry is meaningful
    const T* upper;                   // U on and above the diagonal
    size_t n;
};

template <class T>
inline Triangles<T> triangles(const Factors<T>& f) {
    return {f.lu.data(), f.eliminated.data(), f.lu.data(), f.order()};
}

template <class T>
inline Triangles<T> triangles(const LUResult<T>& r) {
    return {r.L.data(), nullptr, r.U.data(), r.U.shape()[0]};
}

// Only an exact zero on U's diagonal counts as singular; NaN pivots pass. A skipped
// column always leaves a zero there, so past this check every column of a compact
// factorisation holds multipliers.
template <class T>
inline void check_nonsingular(const Triangles<T>& t) {
    for (size_t i = 0; i < t.n; ++i)
        if (t.upper[i * t.n + i] == T(0)) throw std::runtime_error("solve: singular matrix");
}

// Back substitution of the n x w block x (row stride ldx): row i minus its terms
// U[i,j]*x[j] for j = i+1 .. n-1 in order, then divided by U[i,i].
template <class T>
void back_substitute(const Triangles<T>& t, T* x, size_t ldx, size_t w,
                     const kernels::MultiplySubtractKernels<T>& kr) {
    const size_t n = t.n;
    for (size_t i = n; i-- > 0;) {
        const T* ui = t.upper + i * n;
        T* xi = x + i * ldx;
        kernels::multiply_subtract_row(n - 1 - i, ui + i + 1, x + (i + 1) * ldx, ldx, xi, w, kr);
        const T d = ui[i];
        for (size_t c = 0; c < w; ++c) xi[c] = wrap::div(xi[c], d);
    }
}

// Forward substitution of a few right-hand sides: blocks of rows advance together
// through the earlier solutions, each row's terms still in increasing order.
template <class T>
void forward_narrow(const T* l, size_t n, T* x, size_t w) {
    for (size_t r0 = 0; r0 < n; r0 += narrow_rows) {
        const size_t h = std::min(narrow_rows, n - r0);
        for (size_t c = 0; c < w; ++c) {
            T acc[narrow_rows];
            for (size_t i = 0; i < h; ++i) acc[i] = x[(r0 + i) * w + c];
            for (size_t k = 0; k < r0; ++k) {
                const T y = x[k * w + c];
                for (size_t i = 0; i < h; ++i) acc[i] = wrap::sub(acc[i], wrap::mul(l[(r0 + i) * n + k], y));
            }
            for (size_t i = 1; i < h; ++i)
                for (size_t k = 0; k < i; ++k) acc[i] = wrap::sub(acc[i], wrap::mul(l[(r0 + i) * n + r0 + k], acc[k]));
            for (size_t i = 0; i < h; ++i) x[(r0 + i) * w + c] = acc[i];
        }
    }
}

// A per-thread buffer of at least `size` elements, kept between calls so large
// solves do not map and fault in fresh pages every time.
template <class T>
T* scratch(size_t size) {
    thread_local std::vector<T> buf;
    if (buf.size() < size) buf.resize(size);
    return buf.data();
}

// Runs fn(b) for b < blocks; large jobs hand the blocks out one at a time to the
// calling thread and the pool. Each block is computed by one thread in full.
template <class F>
void run_blocks(size_t blocks, uint64_t work, const F& fn) {
    auto each = [&fn](size_t first, size_t last) {
        for (size_t b = first; b < last; ++b) fn(b);
    };
    if (blocks < 2 || work < kernels::multiply_subtract_parallel_work) each(0, blocks);
    else share_pieces(default_pool(), blocks, 1, each);
}

// Columns of an n x w right-hand side handled by one packed block.
template <class T>
inline size_t block_width(const kernels::MultiplySubtractKernels<T>& kr) {
    return kr.row_width;
}

// Solves in place for the columns of x (n x w, row-major, already permuted) after
// the nonsingularity check. Wide right-hand sides are cut into column blocks,
// each copied to a contiguous buffer, substituted forward then back, and copied
// back; blocks are shared between the calling thread and the pool.
template <class T>
void substitute(const Triangles<T>& t, T* x, size_t w) {
    const size_t n = t.n;
    const auto kr = kernels::multiply_subtract_kernels<T>();
    if (w < narrow_width) {
        forward_narrow(t.lower, n, x, w);
        back_substitute(t, x, w, w, kr);
        return;
    }
    const size_t bw = block_width(kr);
    const size_t blocks = (w + bw - 1) / bw;
    auto run = [&](size_t b) {
        const size_t c0 = b * bw, cw = std::min(bw, w - c0);
        T* buf = scratch<T>(n * bw);
        for (size_t i = 0; i < n; ++i) {
            std::copy_n(x + i * w + c0, cw, buf + i * bw);
            std::fill(buf + i * bw + cw, buf + (i + 1) * bw, T(0));
        }
        lower_solve(t.lower, n, buf, bw, 0, n, bw, false, kr);
        back_substitute(t, buf, bw, bw, kr);
        for (size_t i = 0; i < n; ++i) std::copy_n(buf + i * bw, cw, x + i * w + c0);
    };
    run_blocks(blocks, uint64_t(n) * n * w, run);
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
    if (x.size() == 0) return x;
    for (size_t i = 0; i < t.n; ++i)
        std::copy_n(b.data() + perm[i] * width, width, x.data() + i * width);
    substitute(t, x.data(), width);
    return x;
}

template <class T>
bool finite_lower(const Triangles<T>& t) {
    if constexpr (std::is_integral_v<T>) {
        return true;
    } else {
        for (size_t i = 1; i < t.n; ++i)
            for (size_t j = 0; j < i; ++j)
                if (!std::isfinite(t.lower[i * t.n + j])) return false;
        return true;
    }
}

// The inverse, column perm[c] of out being the solution for the c-th unit vector
// of the permuted identity. Forward substitution of a unit vector leaves exact
// +0 above its one, and a finite multiple of +0 subtracted from the +0 or 1 a row
// starts with changes nothing, so with finite multipliers each column block starts
// at its first one instead of row 0. Infinite or NaN multipliers (0*inf is NaN)
// get the full sweep.
template <class T>
void invert(const Triangles<T>& t, const std::vector<size_t>& perm, T* out) {
    const size_t n = t.n;
    const auto kr = kernels::multiply_subtract_kernels<T>();
    const bool skip = finite_lower(t);
    const size_t bw = block_width(kr);
    const size_t blocks = (n + bw - 1) / bw;
    run_blocks(blocks, uint64_t(n) * n * n, [&](size_t b) {
        const size_t c0 = b * bw, cw = std::min(bw, n - c0);
        T* buf = scratch<T>(n * bw);
        std::fill(buf, buf + n * bw, T(0));
        for (size_t c = 0; c < cw; ++c) buf[(c0 + c) * bw + c] = T(1);
        lower_solve(t.lower, n, buf, bw, skip ? c0 : 0, n, bw, false, kr);
        back_substitute(t, buf, bw, bw, kr);
        for (size_t i = 0; i < n; ++i)
            for (size_t c = 0; c < cw; ++c) out[i * n + perm[c0 + c]] = buf[i * bw + c];
    });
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
    if (n == 0) return T(1); // the empty product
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
    Array<T> x({n, n}, Layout::RowMajor, no_fill);
    lu_detail::invert(t, f.perm, x.data());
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

// The sign of det A (-1, 0 or 1) and log |det A| from the factorisation det
// uses: the logarithms of the pivots are summed instead of the pivots
// multiplied, so neither overflows nor underflows where det itself would.
template <class T>
struct SignAndLogDet {
    T sign;
    T logabsdet;
};

template <RealElement T>
SignAndLogDet<T> slogdet(const Array<T>& A) {
    lu_detail::Factors<T> f = lu_detail::factor(A);
    const size_t n = f.order();
    SignAndLogDet<T> r{(f.swaps % 2 != 0) ? T(-1) : T(1), T(0)};
    for (size_t i = 0; i < n; ++i) {
        const T pivot = f.lu.data()[i * n + i];
        if (pivot == T(0)) return {T(0), -std::numeric_limits<T>::infinity()};
        if (pivot < T(0)) r.sign = -r.sign;
        r.logabsdet += std::log(std::fabs(pivot));
    }
    return r;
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
