// Rows of a symmetric matrix-vector product that reads only the lower triangle
// (the eigen-solver's reduction to tridiagonal form), written once over generic
// vectors; the reduction units include this file at their own width (see
// vector_body.hpp).
//
// Row i of the lower triangle, B[i][0 .. i], serves twice: as a row, in the dot
// s_i = B[i][0 .. i) . v[0 .. i), and as a column, in y[t] += B[i][t] * v[i] for
// t < i; then y[i] += s_i + B[i][i] * v[i]. Rows are taken `symmetric_row_group`
// at a time from the first row asked for, so y is loaded and stored once per
// group instead of once per row. Every y[t] still receives its terms in
// increasing row order, one rounded product and one rounded sum each. Each row's
// dot runs over the group's common columns [0, first row of the group) in
// `symmetric_lanes` running lanes (column t in lane t mod lanes), folded as the
// block sums fold theirs; the columns after the last whole set of lanes and the
// row's own part of the group's triangle follow in order. The rule does not
// depend on the vector width, so every instruction set gives the same bits for
// finite input (where two NaNs meet, which one survives is left to the processor).
#pragma once

#include "vector_body.hpp"

namespace velmora::kernels {
namespace {

inline constexpr size_t symmetric_row_group = 4;

// Running lanes of one row's dot: 64 bytes of them, whatever the vector width.
template <class T>
inline constexpr size_t symmetric_lanes = 64 / sizeof(T);

// Rows [i0, i0 + Rows) of b (row stride ld) into y.
template <class T, size_t Rows>
inline void symmetric_row_group_of(const T* b, size_t ld, const T* v, T* y, size_t i0) {
    constexpr size_t lanes = symmetric_lanes<T>, w = width<T>, vectors = lanes / w;
    static_assert(lanes % w == 0, "a vector must not straddle two lane groups");
    const T* row[Rows];
    Vec<T> scale[Rows], acc[Rows][vectors];
    for (size_t r = 0; r < Rows; ++r) {
        row[r] = b + (i0 + r) * ld;
        scale[r] = splat<T>(v[i0 + r]);
        for (size_t q = 0; q < vectors; ++q) acc[r][q] = splat<T>(T(0));
    }
    size_t t = 0;
    for (; t + lanes <= i0; t += lanes)
        for (size_t q = 0; q < vectors; ++q) {
            const size_t at = t + q * w;
            const Vec<T> x = load(v + at);
            Vec<T> yv = load(y + at);
            for (size_t r = 0; r < Rows; ++r) {
                const Vec<T> a = load(row[r] + at);
                acc[r][q] += a * x;
                yv += a * scale[r];
            }
            store(y + at, yv);
        }
    T s[Rows];
    for (size_t r = 0; r < Rows; ++r) {
        T lane[lanes];
        for (size_t q = 0; q < vectors; ++q) store(lane + q * w, acc[r][q]);
        for (size_t h = lanes / 2; h > 0; h /= 2)
            for (size_t k = 0; k < h; ++k) lane[k] += lane[k + h];
        s[r] = lane[0];
    }
    for (; t < i0; ++t)
        for (size_t r = 0; r < Rows; ++r) {
            s[r] += row[r][t] * v[t];
            y[t] += row[r][t] * v[i0 + r];
        }
    for (size_t r = 0; r < Rows; ++r) {
        const size_t i = i0 + r;
        for (size_t c = i0; c < i; ++c) {
            s[r] += row[r][c] * v[c];
            y[c] += row[r][c] * v[i];
        }
        y[i] += s[r] + row[r][i] * v[i];
    }
}

template <class T>
void lower_symmetric_rows(const T* b, size_t ld, const T* v, T* y, size_t r0, size_t r1) {
    size_t i = r0;
    for (; i + symmetric_row_group <= r1; i += symmetric_row_group)
        symmetric_row_group_of<T, symmetric_row_group>(b, ld, v, y, i);
    for (; i < r1; ++i) symmetric_row_group_of<T, 1>(b, ld, v, y, i);
}

} // namespace
} // namespace velmora::kernels
