// In-order row dots (the float matrix-vector product) written once over generic
// vectors; the reduction units include this file at their own width (see
// vector_body.hpp).
//
// Every row keeps its one in-order chain: r[i] = (...((0 + a[i][0] * x[0]) +
// a[i][1] * x[1]) + ...), each product rounded before it is added. That is the
// in-order summation of velmora/reduce/summation.hpp (in_order_dot<T>, the
// element type as the accumulator), vectorised across rows. The vectors
// run across rows instead of along them: a tile of `width` rows times `width`
// columns is multiplied by the matching piece of x row by row, transposed in
// registers, and its columns are added in order to one accumulator whose lane r
// is the running sum of row r. Each lane performs exactly the scalar additions,
// so the width changes only the speed.
//
// Except for the choice of NaN: when both operands of an operation are NaN, the
// processor returns the one in its first operand, and which operand comes first
// in a vector instruction is the compiler's choice. The rule kept is that of the
// in-order loop: a NaN sum stays the NaN it first became, and a product of two
// NaNs is the matrix element's. A row whose sum ends as NaN (whichever NaN) is
// therefore summed again by `nan_row_dot`, which decides these cases itself.
#pragma once

#include "vector_body.hpp"

namespace velmora::kernels {
namespace {

// One butterfly stage of a width x width transpose: swaps bit H of the row and
// lane numbers between rows j and j + H (bit H of j clear).
template <class T, size_t H, size_t... L>
inline void swap_bit(Vec<T>& lo, Vec<T>& hi, std::index_sequence<L...>) {
    constexpr size_t w = width<T>;
    const Vec<T> a = lo, b = hi;
    lo = __builtin_shufflevector(a, b, ((L & H) ? w + L - H : L)...);
    hi = __builtin_shufflevector(a, b, ((L & H) ? w + L : L + H)...);
}

template <class T, size_t H>
inline void transpose_stage(Vec<T>* v) {
    for (size_t j = 0; j < width<T>; ++j)
        if (!(j & H)) swap_bit<T, H>(v[j], v[j + H], std::make_index_sequence<width<T>>{});
}

// v[r][c] becomes v[c][r].
template <class T, size_t H = 1>
inline void transpose(Vec<T>* v) {
    if constexpr (H < width<T>) {
        transpose_stage<T, H>(v);
        transpose<T, 2 * H>(v);
    }
}

// Rows [0, rows) of a, rows <= Tiles * width, summed in Tiles accumulators side
// by side so that their additions overlap. The lanes past `rows` repeat the last
// row and are not stored.
template <class T, size_t Tiles>
inline void row_dot_tiles(const T* a, size_t lda, const T* x, size_t d, T* r, size_t rows = Tiles * width<T>) {
    constexpr size_t w = width<T>;
    auto row = [&](size_t q) { return a + (q < rows ? q : rows - 1) * lda; };
    Vec<T> acc[Tiles];
    for (size_t t = 0; t < Tiles; ++t) acc[t] = splat<T>(T(0));
    size_t k = 0;
    for (; k + w <= d; k += w) {
        const Vec<T> xv = load(x + k);
        Vec<T> p[Tiles][w];
        for (size_t t = 0; t < Tiles; ++t) {
            for (size_t q = 0; q < w; ++q) p[t][q] = load(row(t * w + q) + k) * xv;
            transpose<T>(p[t]);
        }
        for (size_t c = 0; c < w; ++c)
            for (size_t t = 0; t < Tiles; ++t) acc[t] += p[t][c];
    }
    for (size_t q = 0; q < rows; ++q) {
        const T* rq = row(q);
        T s = acc[q / w][q % w];
        for (size_t j = k; j < d; ++j) s += rq[j] * x[j];
        r[q] = s;
    }
}

// Tiles summed side by side: enough rows in flight to hide the latency of the
// additions, as long as their products fit in the registers (a single tile of
// sixteen lanes already fills them).
template <class T>
inline constexpr size_t row_tiles = width<T> >= 16 ? 1 : width<T> >= 4 ? 2 : 4;

// The in-order row dot with the NaN rule spelt out: once the sum is NaN nothing
// changes it, and a NaN matrix element wins over a NaN vector element (x + x and
// x * x of a NaN x are that NaN, quieted, in either operand order).
template <class T>
T nan_row_dot(const T* row, const T* x, size_t d) {
    T s = T(0);
    for (size_t j = 0; j < d && s == s; ++j) s += row[j] == row[j] ? row[j] * x[j] : row[j] + row[j];
    return s;
}

template <class T>
void row_dots(const T* a, size_t lda, const T* x, size_t m, size_t d, T* r) {
    constexpr size_t w = width<T>;
    size_t i = 0;
    for (; i + row_tiles<T> * w <= m; i += row_tiles<T> * w)
        row_dot_tiles<T, row_tiles<T>>(a + i * lda, lda, x, d, r + i);
    for (; i + w <= m; i += w) row_dot_tiles<T, 1>(a + i * lda, lda, x, d, r + i);
    if (i < m) row_dot_tiles<T, 1>(a + i * lda, lda, x, d, r + i, m - i);
    for (i = 0; i < m; ++i)
        if (r[i] != r[i]) r[i] = nan_row_dot(a + i * lda, x, d);
}

} // namespace
} // namespace velmora::kernels
