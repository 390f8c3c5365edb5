#pragma once
// Singular value decomposition by one-sided Jacobi rotations (Hestenes).
//
// Plane rotations of pairs of columns of A make all columns mutually orthogonal;
// the rotations, accumulated, are V, the column lengths are the singular values
// and the normalised columns are U. Each rotation is decided by the pair's own
// inner products relative to the pair's lengths, so small singular values come
// out with the relative accuracy the data allow, not an error of a few ulps of
// the largest one (which squaring A, as A^T A does, would give). The sweep order
// is fixed (pairs (p, q) row by row), so the bits depend on nothing but A.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <stdexcept>
#include <utility>
#include <vector>

#include "velmora/core/array.hpp"

namespace velmora {

struct JacobiSVD {
    Array<double> U;   // m x k (m x m when full)
    Array<double> S;   // k = min(m, n), descending, non-negative
    Array<double> Vt;  // k x n (n x n when full)
};

namespace jacobi_detail {

inline constexpr int max_sweeps = 80;

inline double dot(const double* a, const double* b, size_t n) {
    double s = 0.0;
    for (size_t i = 0; i < n; ++i) s += a[i] * b[i];
    return s;
}

// Rotates the rows a and b of length n: a' = c a - s b, b' = s a + c b.
inline void rotate(double* a, double* b, size_t n, double c, double s) {
    for (size_t i = 0; i < n; ++i) {
        const double x = a[i], y = b[i];
        a[i] = c * x - s * y;
        b[i] = s * x + c * y;
    }
}

// Unit rows appended to `rows` (each of length m, `have` of them orthonormal
// already) until there are `want`: standard basis vectors with the existing
// rows projected out twice (classical Gram-Schmidt, repeated for accuracy),
// keeping those that leave more than half their length.
inline void complete_orthonormal(std::vector<double>& rows, size_t m, size_t have, size_t want) {
    std::vector<double> v(m);
    for (size_t e = 0; e < m && have < want; ++e) {
        std::fill(v.begin(), v.end(), 0.0);
        v[e] = 1.0;
        for (int pass = 0; pass < 2; ++pass)
            for (size_t r = 0; r < have; ++r) {
                const double* u = rows.data() + r * m;
                const double d = dot(u, v.data(), m);
                for (size_t i = 0; i < m; ++i) v[i] -= d * u[i];
            }
        const double len = std::sqrt(dot(v.data(), v.data(), m));
        if (len <= 0.5) continue;
        rows.resize((have + 1) * m);
        for (size_t i = 0; i < m; ++i) rows[have * m + i] = v[i] / len;
        ++have;
    }
}

// The decomposition of a tall (m >= n) matrix given as its n columns, each a
// contiguous row of m values (A transposed). Returns U's columns as rows (k or
// m of them), S, and V's columns as rows (n of them).
struct TallResult {
    std::vector<double> u_rows, s, v_rows;
};

inline TallResult tall(std::vector<double> w, size_t m, size_t n, bool vectors, bool full) {
    // Scale by a power of two so the largest magnitude is near 1: inner products
    // of columns then neither overflow nor lose their small terms to underflow.
    double largest = 0.0;
    for (double x : w) {
        if (!std::isfinite(x)) throw std::invalid_argument("svd: the matrix holds a NaN or an infinity");
        largest = std::max(largest, std::fabs(x));
    }
    int exponent = 0;
    if (largest > 0.0) std::frexp(largest, &exponent);
    for (double& x : w) x = std::ldexp(x, -exponent);

    std::vector<double> v;
    if (vectors) {
        v.assign(n * n, 0.0);
        for (size_t j = 0; j < n; ++j) v[j * n + j] = 1.0;
    }
    const double tol = std::sqrt(static_cast<double>(m)) * 0x1p-53;
    for (int sweep = 0; sweep < max_sweeps; ++sweep) {
        bool rotated = false;
        for (size_t p = 0; p + 1 < n; ++p)
            for (size_t q = p + 1; q < n; ++q) {
                double* a = w.data() + p * m;
                double* b = w.data() + q * m;
                const double alpha = dot(a, a, m), beta = dot(b, b, m), gamma = dot(a, b, m);
                if (gamma == 0.0 || std::fabs(gamma) <= tol * std::sqrt(alpha) * std::sqrt(beta)) continue;
                rotated = true;
                // The rotation that makes the pair orthogonal, by the smaller angle.
                const double zeta = (beta - alpha) / (2.0 * gamma);
                const double t = std::fabs(zeta) > 0x1p500 ? 0.5 / zeta
                                                           : std::copysign(1.0, zeta) /
                                                                 (std::fabs(zeta) + std::sqrt(1.0 + zeta * zeta));
                const double c = 1.0 / std::sqrt(1.0 + t * t), s = c * t;
                rotate(a, b, m, c, s);
                if (vectors) rotate(v.data() + p * n, v.data() + q * n, n, c, s);
            }
        if (!rotated) break;
    }

    std::vector<double> norms(n);
    for (size_t j = 0; j < n; ++j) {
        // The length of a column without squaring its entries past the range.
        const double* a = w.data() + j * m;
        double big = 0.0;
        for (size_t i = 0; i < m; ++i) big = std::max(big, std::fabs(a[i]));
        double s = 0.0;
        if (big > 0.0)
            for (size_t i = 0; i < m; ++i) s += (a[i] / big) * (a[i] / big);
        norms[j] = big * std::sqrt(s);
    }
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return norms[x] > norms[y]; });

    TallResult r;
    r.s.resize(n);
    for (size_t k = 0; k < n; ++k) r.s[k] = std::ldexp(norms[order[k]], exponent);
    if (!vectors) return r;
    r.v_rows.resize(n * n);
    for (size_t k = 0; k < n; ++k) std::copy_n(v.data() + order[k] * n, n, r.v_rows.data() + k * n);
    // Columns of U: the rotated columns over their lengths; a zero column has no
    // direction, so those (and the extra columns of a full U) complete the basis.
    size_t have = 0;
    for (size_t k = 0; k < n && norms[order[k]] > 0.0; ++k, ++have) {
        r.u_rows.resize((have + 1) * m);
        const double* a = w.data() + order[k] * m;
        for (size_t i = 0; i < m; ++i) r.u_rows[have * m + i] = a[i] / norms[order[k]];
    }
    complete_orthonormal(r.u_rows, m, have, full ? m : n);
    return r;
}

} // namespace jacobi_detail

// A = U diag(S) Vt, for any m x n matrix A (m or n may be 0). With `full`, U is
// m x m and Vt n x n; otherwise k = min(m, n) columns of U and rows of Vt.
// Without `vectors`, U and Vt are empty (0 x 0) and only S is computed.
inline JacobiSVD jacobi_svd(const Array<double>& A, bool full, bool vectors) {
    if (A.ndim() != 2) throw std::invalid_argument("svd requires 2-D");
    const size_t m = A.shape()[0], n = A.shape()[1];
    const bool wide = m < n;
    const size_t rows = wide ? n : m, cols = wide ? m : n, k = cols;
    // Columns of the tall matrix (A, or A^T when wide) as contiguous rows.
    std::vector<double> w(rows * cols);
    const double* a = A.data();
    for (size_t i = 0; i < m; ++i)
        for (size_t j = 0; j < n; ++j) {
            const double x = a[i * n + j];
            if (wide) w[i * rows + j] = x;  // column i of A^T
            else w[j * rows + i] = x;       // column j of A
        }
    jacobi_detail::TallResult t = jacobi_detail::tall(std::move(w), rows, cols, vectors, full);
    JacobiSVD out{Array<double>({0, 0}), Array<double>({k}, Layout::RowMajor, no_fill), Array<double>({0, 0})};
    std::copy_n(t.s.data(), k, out.S.data());
    if (!vectors) return out;
    // The tall factors: Ut's rows are the tall U's columns (ku of them, each of
    // length rows); V's columns, as rows, are the tall V's (cols x cols).
    const size_t ku = t.u_rows.size() / std::max<size_t>(rows, 1);
    if (!wide) {
        Array<double> U({m, ku}, Layout::RowMajor, no_fill);
        for (size_t c = 0; c < ku; ++c)
            for (size_t i = 0; i < m; ++i) U.data()[i * ku + c] = t.u_rows[c * m + i];
        Array<double> Vt({n, n}, Layout::RowMajor, no_fill);
        std::copy_n(t.v_rows.data(), n * n, Vt.data());
        out.U = std::move(U);
        out.Vt = std::move(Vt);
    } else {
        // A^T = U' S V'^T, so A = V' S U'^T: U = V' (m x m), Vt = U'^T (ku x n).
        Array<double> U({m, m}, Layout::RowMajor, no_fill);
        for (size_t c = 0; c < m; ++c)
            for (size_t i = 0; i < m; ++i) U.data()[i * m + c] = t.v_rows[c * m + i];
        Array<double> Vt({ku, n}, Layout::RowMajor, no_fill);
        std::copy_n(t.u_rows.data(), ku * n, Vt.data());
        out.U = std::move(U);
        out.Vt = std::move(Vt);
    }
    return out;
}

} // namespace velmora
