#pragma once
// Cholesky factorisation A = L*L^T of a symmetric positive-definite matrix.
//
// Only the lower triangle of A (diagonal included) is read. Each entry is
//   s = A[i,j] - sum over k < j of L[i,k]*L[j,k]   (subtracted in increasing k),
// then L[j,j] = sqrt(s) or L[i,j] = s / L[j,j], in the element type; integer
// square roots are the double square root truncated toward zero. The entries are
// produced a few columns at a time on a transposed working copy, so the sums of many
// rows advance together along contiguous memory and each earlier column is read
// once per block; each sum is still formed term by term in the same order as in the
// row-by-row formulation, so the results are bit-identical to it.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "velmora/array.hpp"
#include "velmora/linalg_element.hpp"
#include "velmora/row_update.hpp"
#include "velmora/wrapping.hpp"

namespace velmora {

namespace cholesky_detail {

template <class T>
inline T root(T s) {
    if constexpr (std::is_same_v<T, float>) return std::sqrt(s);
    else if constexpr (std::is_same_v<T, double>) return std::sqrt(s);
    else return convert_element<T>(std::sqrt(static_cast<double>(s)));
}

} // namespace cholesky_detail

namespace cholesky_detail {

// Columns of L produced together: the earlier columns are streamed once per block
// instead of once per column.
inline constexpr size_t column_block = 8;
// Rows of the partial sums updated together, sized so a block of them stays in L1.
inline constexpr size_t row_chunk = 256;

// s holds one partial-sum vector of length n per column j0 .. j1-1 of the block;
// subtracts the contributions of all columns k < j0 from rows j0 .. n-1 (entries
// above a column's diagonal are scratch).
template <class T>
void subtract_earlier_columns(const T* lt, size_t n, size_t j0, size_t j1, T* s) {
    const T* rows[row_update::group];
    T coef[row_update::group];
    for (size_t i0 = j0; i0 < n; i0 += row_chunk) {
        const size_t len = std::min(row_chunk, n - i0);
        for (size_t k0 = 0; k0 < j0; k0 += row_update::group) {
            const size_t count = std::min(row_update::group, j0 - k0);
            for (size_t t = 0; t < count; ++t) rows[t] = lt + (k0 + t) * n + i0;
            for (size_t j = j0; j < j1; ++j) {
                for (size_t t = 0; t < count; ++t) coef[t] = lt[(k0 + t) * n + j];  // L[j, k]
                row_update::subtract_scaled(s + (j - j0) * n + i0, rows, coef, count, len);
            }
        }
    }
}

} // namespace cholesky_detail

template <LinalgElement T>
Array<T> cholesky(const Array<T>& A) {
    if (A.ndim() != 2) throw std::invalid_argument("cholesky requires 2-D");
    const size_t n = A.shape()[0];
    if (A.shape()[1] != n) throw std::invalid_argument("cholesky requires square");
    constexpr size_t block = cholesky_detail::column_block;
    const T* a = A.data();
    Array<T> lt({n, n});  // row j holds column j of L
    T* l = lt.data();
    std::vector<T> sums(block * n);
    std::vector<const T*> rows(block);
    std::vector<T> coef(block);
    for (size_t j0 = 0; j0 < n; j0 += block) {
        const size_t j1 = std::min(j0 + block, n);
        for (size_t i = j0; i < n; ++i)
            for (size_t j = j0; j < std::min(j1, i + 1); ++j) sums[(j - j0) * n + i] = a[i * n + j];
        cholesky_detail::subtract_earlier_columns(l, n, j0, j1, sums.data());
        for (size_t j = j0; j < j1; ++j) {
            T* s = sums.data() + (j - j0) * n;
            for (size_t k = j0; k < j; ++k) {
                rows[k - j0] = l + k * n + j;
                coef[k - j0] = l[k * n + j];  // L[j, k]
            }
            row_update::subtract_scaled(s + j, rows.data(), coef.data(), j - j0, n - j);
            if (s[j] <= T(0)) throw std::runtime_error("cholesky: not positive-definite");
            const T d = cholesky_detail::root(s[j]);
            T* col = l + j * n;
            col[j] = d;
            for (size_t i = j + 1; i < n; ++i) col[i] = wrap::div(s[i], d);
        }
    }
    return lt.transpose();
}

} // namespace velmora
