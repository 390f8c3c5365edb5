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

#include "velmora/core/array.hpp"
#include "velmora/linalg/linalg_element.hpp"
#include "velmora/linalg/multiply_subtract.hpp"
#include "velmora/core/wrapping.hpp"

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
inline constexpr size_t row_group = 8;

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

// One pass over the rows for column j, whose values are already final: removes
// the projections of column j-1 (proj, one per column after j) from the columns
// after j, divides column j by rjj, and accumulates column j's projections onto
// the columns after j into next. For the first column proj is null.
//
// Both updates run fused, row by row, on the projection micro-kernel of the
// multiply-subtract family, so each element is loaded and stored once. The
// accumulation next += q*x is done as next -= (-q)*x, which is the same IEEE
// operation: (-q)*x is -(q*x) exactly and a - (-b) is a + b, so the bits are
// those of the plain sums.
template <class T>
void step(T* q, size_t m, size_t n, size_t j, const T* proj, T rjj, T* next,
          const kernels::MultiplySubtractKernels<T>& kr) {
    const size_t len = n - j - 1;
    T qi[row_group], neg[row_group];
    for (size_t k0 = 0; k0 < m; k0 += row_group) {
        const size_t count = std::min(row_group, m - k0);
        for (size_t t = 0; t < count; ++t) {
            T* row = q + (k0 + t) * n;
            if (proj != nullptr) qi[t] = row[j - 1];
            row[j] = wrap::div(row[j], rjj);
            neg[t] = wrap::neg(row[j]);
        }
        if (len != 0) kr.project(count, qi, proj, neg, q + k0 * n + j + 1, n, next, len);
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
    if (n == 0) return {std::move(Q), std::move(R)}; // no columns to orthogonalise
    T* q = Q.data();
    T* r = R.data();
    const auto kr = kernels::multiply_subtract_kernels<T>();
    double s = 0.0;
    for (size_t k = 0; k < m; ++k) s += qr_detail::square(q[k * n]);
    r[0] = qr_detail::column_norm<T>(s);
    qr_detail::step<T>(q, m, n, 0, nullptr, r[0], r + 1, kr);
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
        qr_detail::step<T>(q, m, n, j, proj + 1, rjj, r + j * n + j + 1, kr);
    }
    return {std::move(Q), std::move(R)};
}

} // namespace velmora
