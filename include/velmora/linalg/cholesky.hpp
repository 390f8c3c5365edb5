#pragma once
// Cholesky factorisation A = L*L^T of a symmetric positive-definite matrix.
//
// Only the lower triangle of A (diagonal included) is read. Each entry is
//   s = A[i,j] - L[i,k]*L[j,k]   for k = 0 .. j-1 in increasing k, one product
//                                rounded and subtracted at a time,
// then L[j,j] = sqrt(s) or L[i,j] = s / L[j,j], in the element type; integer
// square roots are the double square root truncated toward zero.
//
// Bit-for-bit contract: the columns are factored recursively in halves. The left
// half's terms reach the right half through the multiply-subtract kernel
// (velmora/linalg/multiply_subtract.hpp), before the right half's own terms, so every
// sum is still formed term by term in increasing k and the results are
// bit-identical to the row-by-row formulation, on every instruction set and for
// any number of threads. Entries above the diagonal serve as scratch and are
// cleared at the end.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "velmora/core/array.hpp"
#include "velmora/linalg/linalg_element.hpp"
#include "velmora/linalg/multiply_subtract.hpp"
#include "velmora/core/wrapping.hpp"

namespace velmora {

namespace cholesky_detail {

// Column ranges at most this wide are finished by the plain loops.
inline constexpr size_t base_width = 16;
// Rows finished together in the plain loops, so their sums advance side by side.
inline constexpr size_t row_group = 8;
// Height of the row strips of a diagonal block update, which skip most of the
// block's upper triangle.
inline constexpr size_t strip_height = 64;

template <class T>
inline T root(T s) {
    if constexpr (std::is_same_v<T, float>) return std::sqrt(s);
    else if constexpr (std::is_same_v<T, double>) return std::sqrt(s);
    else return convert_element<T>(std::sqrt(static_cast<double>(s)));
}

// Columns [j0, j1) of the row-major n x n factor l, whose entries on and below the
// diagonal hold A minus every term k < j0: finished with the terms k in [j0, j).
template <class T>
void finish_columns(T* l, size_t n, size_t j0, size_t j1) {
    // The block's own rows, one at a time: each needs the rows above it.
    for (size_t i = j0; i < j1; ++i) {
        T* li = l + i * n;
        for (size_t j = j0; j <= i; ++j) {
            const T* lj = l + j * n;
            T s = li[j];
            for (size_t k = j0; k < j; ++k) s = wrap::sub(s, wrap::mul(li[k], lj[k]));
            if (j == i) {
                if (s <= T(0)) throw std::runtime_error("cholesky: not positive-definite");
                li[i] = root(s);
            } else {
                li[j] = wrap::div(s, lj[j]);
            }
        }
    }
    // The rows below, a group at a time, held transposed so the group's sums for
    // one column advance together.
    const size_t w = j1 - j0;
    for (size_t i0 = j1; i0 < n; i0 += row_group) {
        const size_t h = std::min(row_group, n - i0);
        T x[base_width][row_group];
        for (size_t r = 0; r < h; ++r)
            for (size_t j = 0; j < w; ++j) x[j][r] = l[(i0 + r) * n + j0 + j];
        for (size_t r = h; r < row_group; ++r)
            for (size_t j = 0; j < w; ++j) x[j][r] = T(0);
        for (size_t j = 0; j < w; ++j) {
            const T* lj = l + (j0 + j) * n + j0;
            for (size_t k = 0; k < j; ++k) {
                const T c = lj[k];
                for (size_t r = 0; r < row_group; ++r) x[j][r] = wrap::sub(x[j][r], wrap::mul(x[k][r], c));
            }
            const T d = lj[j];
            for (size_t r = 0; r < row_group; ++r) x[j][r] = wrap::div(x[j][r], d);
        }
        for (size_t r = 0; r < h; ++r)
            for (size_t j = 0; j < w; ++j) l[(i0 + r) * n + j0 + j] = x[j][r];
    }
}

// Subtracts the terms k in [k0, k1) from columns [c0, c1) of the rows from c0 on
// (c0 >= k1). In the diagonal block only strips reaching the diagonal are updated.
template <class T>
void apply_columns(T* l, size_t n, size_t k0, size_t k1, size_t c0, size_t c1) {
    const size_t kk = k1 - k0;
    for (size_t r = c0; r < c1; r += strip_height) {
        const size_t h = std::min(strip_height, c1 - r);
        const size_t w = std::min(c1, r + h) - c0;
        kernels::multiply_subtract<T>(h, w, kk, {l + r * n + k0, n, 1}, {l + c0 * n + k0, 1, n}, l + r * n + c0, n);
    }
    if (c1 < n)
        kernels::multiply_subtract<T>(n - c1, c1 - c0, kk, {l + c1 * n + k0, n, 1}, {l + c0 * n + k0, 1, n},
                                      l + c1 * n + c0, n);
}

template <class T>
void factor_columns(T* l, size_t n, size_t j0, size_t j1) {
    if (j1 - j0 <= base_width) {
        finish_columns(l, n, j0, j1);
        return;
    }
    const size_t mid = j0 + (j1 - j0) / 2;
    factor_columns(l, n, j0, mid);
    apply_columns(l, n, j0, mid, mid, j1);
    factor_columns(l, n, mid, j1);
}

} // namespace cholesky_detail

template <LinalgElement T>
Array<T> cholesky(const Array<T>& A) {
    if (A.ndim() != 2) throw std::invalid_argument("cholesky requires 2-D");
    const size_t n = A.shape()[0];
    if (A.shape()[1] != n) throw std::invalid_argument("cholesky requires square");
    Array<T> L({n, n});
    const T* a = A.data();
    T* l = L.data();
    for (size_t i = 0; i < n; ++i) std::copy(a + i * n, a + i * n + i + 1, l + i * n);
    cholesky_detail::factor_columns(l, n, 0, n);
    for (size_t i = 0; i < n; ++i) std::fill(l + i * n + i + 1, l + (i + 1) * n, T(0));
    return L;
}

} // namespace velmora
