#pragma once
// Scans of magnitudes over contiguous runs, for pivot searches such as the Jacobi
// eigensolver's (eig.hpp). Both results are defined without any order: the largest of
// values that are all non-negative and never NaN is one value, and the first
// index of a match is one index. The baseline vectors only make them quicker.
#include <cmath>
#include <cstddef>

#include "velmora/core/baseline_vector.hpp"

namespace velmora {

// The largest |x[k]| over [0, n); NaN elements are passed over, and the result is
// +0 when nothing is above zero.
template <class T>
inline T max_abs(const T* x, size_t n) noexcept {
    using namespace baseline;
    constexpr size_t w = width<T>;
    // Two accumulators, so that each comparison does not wait on the one before.
    Vec<T> acc0{}, acc1{};
    size_t k = 0;
    for (; k + 2 * w <= n; k += 2 * w) {
        acc0 = larger<T>(magnitude<T>(load(x + k)), acc0);
        acc1 = larger<T>(magnitude<T>(load(x + k + w)), acc1);
    }
    acc0 = larger<T>(acc0, acc1);
    T best = T(0);
    for (size_t i = 0; i < w; ++i)
        if (acc0[i] > best) best = acc0[i];
    for (; k < n; ++k) {
        const T a = std::fabs(x[k]);
        if (a > best) best = a;
    }
    return best;
}

// The first k with |x[k]| == v, or n if there is none.
template <class T>
inline size_t first_abs_equal(const T* x, size_t n, T v) noexcept {
    using namespace baseline;
    constexpr size_t w = width<T>;
    const Vec<T> target = splat(v);
    size_t k = 0;
    for (; k + w <= n; k += w) {
        const Mask<T> hit = magnitude<T>(load(x + k)) == target;
        for (size_t i = 0; i < w; ++i)
            if (hit[i]) return k + i;
    }
    for (; k < n; ++k)
        if (std::fabs(x[k]) == v) return k;
    return n;
}

} // namespace velmora
