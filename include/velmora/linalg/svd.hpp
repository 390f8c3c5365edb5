#pragma once
// Thin singular value decomposition through the symmetric eigen-decomposition of
// the normal matrix A^T*A (of the smaller side: wide inputs are transposed first),
// by the same method eig would choose for that order.
// Singular values whose square is not above the tolerance are dropped, so a
// matrix without any singular value left fails to build its factors.
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "velmora/core/array.hpp"
#include "velmora/linalg/eig.hpp"
#include "velmora/linalg/linalg_element.hpp"
#include "velmora/linalg/products.hpp"

namespace velmora {

struct SVDResult {
    Array<double> U;   // m x r, left singular vectors as columns
    Array<double> S;   // r, descending, positive
    Array<double> Vt;  // r x n, right singular vectors as rows
};

inline constexpr double svd_tolerance = 1e-10;

namespace svd_detail {

// A is m x n with m >= n.
inline SVDResult tall(const Array<double>& A, double tol) {
    const size_t m = A.shape()[0], n = A.shape()[1];
    const EigResult e = eig_symmetric(matmul(A.transpose(), A), tol);
    const double* w = e.values.data();
    size_t r = 0;
    for (size_t k = 0; k < n; ++k)
        if (w[k] > tol) ++r;
    // A matrix without a singular value above the cut-off (a zero matrix, or
    // one without rows or columns) has no factors to build.
    require_positive_extents({n, r});
    Array<double> vr({n, r}, Layout::RowMajor, no_fill);
    const double* v = e.vectors.data();
    for (size_t i = 0; i < n; ++i)
        for (size_t k = 0; k < r; ++k) vr.data()[i * r + k] = v[i * n + k];
    Array<double> S({r}, Layout::RowMajor, no_fill);
    for (size_t k = 0; k < r; ++k) S.data()[k] = w[k] > 0.0 ? std::sqrt(w[k]) : 0.0;
    Array<double> U = matmul(A, vr);
    for (size_t i = 0; i < m; ++i)
        for (size_t k = 0; k < r; ++k) U.data()[i * r + k] = U.data()[i * r + k] / S.data()[k];
    Array<double> Vt = vr.transpose();
    return {std::move(U), std::move(S), std::move(Vt)};
}

} // namespace svd_detail

// A ~= U * diag(S) * Vt. f32 input is widened to f64; results are always f64.
template <RealElement T>
SVDResult svd(const Array<T>& A, double tol = svd_tolerance) {
    if (A.ndim() != 2) throw std::invalid_argument("svd requires 2-D");
    if constexpr (!std::is_same_v<T, double>) {
        return svd(A.template astype<double>(), tol);
    } else {
        if (A.shape()[0] >= A.shape()[1]) return svd_detail::tall(A, tol);
        SVDResult t = svd_detail::tall(A.transpose(), tol);
        return {t.Vt.transpose(), std::move(t.S), t.U.transpose()};
    }
}

} // namespace velmora
