#pragma once
// Reduced QR factorisation of a tall or square matrix by modified Gram-Schmidt.
//
// Arithmetic is that of the element type, except the column norms, which are
// accumulated and tested in double. Each column is projected against the earlier
// columns one at a time, in column order, using its already reduced values; here
// the projections are pushed forward as soon as a column is final, which gives
// every element the same operations in the same order as the column-at-a-time
// (left-looking) form while the inner loops run along rows. Removing one column's
// projections and forming the next column's share one pass over the rows.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "velmora/array.hpp"
#include "velmora/linalg_element.hpp"
#include "velmora/wrapping.hpp"

namespace velmora {

template <LinalgElement T>
struct QRResult {
    Array<T> Q;  // m x n, orthonormal columns
    Array<T> R;  // n x n, upper triangular, zeros below the diagonal
};

namespace qr_detail {

// Absolute, deliberately not scaled by the size of the matrix.
inline constexpr double min_column_norm = 1e-12;
// Rows folded into the projection sums per pass.
inline constexpr size_t row_group = 4;

template <class T>
inline double square(T x) {
    const double d = static_cast<double>(x);
    return d * d;
}

// R's diagonal entry from a final column's squared norm.
template <class T>
inline T column_norm(double s) {
    const double nu = std::sqrt(s);
    if (nu < min_column_norm) throw std::runtime_error("qr: rank-deficient column");
    return convert_element<T>(nu);
}

// acc[c] += coef[t] * rows[t][c] for t = 0 .. count-1 in order.
template <class T>
inline void accumulate(T* __restrict acc, T* const* rows, const T* coef, size_t count, size_t len) {
    if (count == row_group) {
        const T* __restrict a0 = rows[0];
        const T* __restrict a1 = rows[1];
        const T* __restrict a2 = rows[2];
        const T* __restrict a3 = rows[3];
        const T q0 = coef[0], q1 = coef[1], q2 = coef[2], q3 = coef[3];
        for (size_t c = 0; c < len; ++c) {
            T v = acc[c];
            v = wrap::add(v, wrap::mul(q0, a0[c]));
            v = wrap::add(v, wrap::mul(q1, a1[c]));
            v = wrap::add(v, wrap::mul(q2, a2[c]));
            v = wrap::add(v, wrap::mul(q3, a3[c]));
            acc[c] = v;
        }
        return;
    }
    for (size_t t = 0; t < count; ++t) {
        const T* __restrict a = rows[t];
        const T qt = coef[t];
        for (size_t c = 0; c < len; ++c) acc[c] = wrap::add(acc[c], wrap::mul(qt, a[c]));
    }
}

// One pass over the rows for column j, whose values are already final: removes
// the projections of column j-1 (proj, one per column after j) from the columns
// after j, divides column j by rjj, and accumulates column j's projections onto
// the columns after j into next. For the first column proj is null.
template <class T>
void step(T* q, size_t m, size_t n, size_t j, const T* proj, T rjj, T* next) {
    const size_t len = n - j - 1;
    T* rows[row_group];
    T coef[row_group];
    for (size_t k0 = 0; k0 < m; k0 += row_group) {
        const size_t count = std::min(row_group, m - k0);
        for (size_t t = 0; t < count; ++t) {
            T* row = q + (k0 + t) * n;
            T* __restrict later = row + j + 1;
            if (proj != nullptr) {
                const T qi = row[j - 1];
                for (size_t c = 0; c < len; ++c) later[c] = wrap::sub(later[c], wrap::mul(proj[c], qi));
            }
            row[j] = wrap::div(row[j], rjj);
            rows[t] = later;
            coef[t] = row[j];
        }
        accumulate(next, rows, coef, count, len);
    }
}

} // namespace qr_detail

template <LinalgElement T>
QRResult<T> qr(const Array<T>& A) {
    if (A.ndim() != 2) throw std::invalid_argument("qr requires 2-D");
    const size_t m = A.shape()[0], n = A.shape()[1];
    if (m < n) throw std::invalid_argument("qr requires m>=n");
    Array<T> Q = A;
    Array<T> R({n, n});
    T* q = Q.data();
    T* r = R.data();
    double s = 0.0;
    for (size_t k = 0; k < m; ++k) s += qr_detail::square(q[k * n]);
    r[0] = qr_detail::column_norm<T>(s);
    qr_detail::step<T>(q, m, n, 0, nullptr, r[0], r + 1);
    for (size_t j = 1; j < n; ++j) {
        // Column j is final once column j-1's projection is removed from it.
        const T* proj = r + (j - 1) * n + j;  // R[j-1, j ..]
        s = 0.0;
        for (size_t k = 0; k < m; ++k) {
            T& x = q[k * n + j];
            x = wrap::sub(x, wrap::mul(proj[0], q[k * n + j - 1]));
            s += qr_detail::square(x);
        }
        const T rjj = qr_detail::column_norm<T>(s);
        r[j * n + j] = rjj;
        qr_detail::step<T>(q, m, n, j, proj + 1, rjj, r + j * n + j + 1);
    }
    return {std::move(Q), std::move(R)};
}

} // namespace velmora
