#pragma once
// The inner update of the dense eliminations: a row minus a sequence of scaled
// rows. Each element receives its updates one by one in the given order, so the
// result is the same as applying them in separate passes; grouping several per
// pass only keeps the element in a register in between.
#include <cstddef>

#include "velmora/core/wrapping.hpp"

namespace velmora::row_update {

inline constexpr size_t group = 4;

// dst[c] = dst[c] - coef[t] * rows[t][c] for t = 0 .. count-1 in order, c < len.
// The rows must not overlap dst.
template <class T>
inline void subtract_scaled(T* __restrict dst, const T* const* rows, const T* coef, size_t count,
                            size_t len) {
    size_t t = 0;
    for (; t + group <= count; t += group) {
        const T* __restrict r0 = rows[t];
        const T* __restrict r1 = rows[t + 1];
        const T* __restrict r2 = rows[t + 2];
        const T* __restrict r3 = rows[t + 3];
        const T m0 = coef[t], m1 = coef[t + 1], m2 = coef[t + 2], m3 = coef[t + 3];
        for (size_t c = 0; c < len; ++c) {
            T v = dst[c];
            v = wrap::sub(v, wrap::mul(m0, r0[c]));
            v = wrap::sub(v, wrap::mul(m1, r1[c]));
            v = wrap::sub(v, wrap::mul(m2, r2[c]));
            v = wrap::sub(v, wrap::mul(m3, r3[c]));
            dst[c] = v;
        }
    }
    for (; t < count; ++t) {
        const T* __restrict r = rows[t];
        const T m = coef[t];
        for (size_t c = 0; c < len; ++c) dst[c] = wrap::sub(dst[c], wrap::mul(m, r[c]));
    }
}

} // namespace velmora::row_update
