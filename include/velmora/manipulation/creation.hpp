#pragma once
// Arrays made from a few numbers (eye, linspace, one axis of a grid) or from
// another array's shape (tril, triu, the *_like fills).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "velmora/core/array.hpp"
#include "velmora/core/shape.hpp"
#include "velmora/core/work_split.hpp"
#include "velmora/manipulation/rearrange.hpp"

namespace velmora {

// An array of `shape` (any, shape () and empty ones too) with every element `value`.
template <class T>
Array<T> filled_like(std::vector<size_t> shape, T value) {
    if (value == T(0)) return Array<T>(std::move(shape)); // zeroed pages, touched only when used
    Array<T> out(std::move(shape), Layout::RowMajor, no_fill);
    T* d = out.data();
    for_even_chunks(copy_on_pool(out.size(), sizeof(T)), out.size(), copy_unit,
                    [&](size_t first, size_t last) { std::fill(d + first, d + last, value); });
    return out;
}

// rows x cols with ones on diagonal k (k > 0 above the main one, k < 0 below).
template <class T>
Array<T> eye(size_t rows, size_t cols, int64_t k) {
    Array<T> out({rows, cols}); // zero-filled by the allocator
    T* d = out.data();
    // Row i has its one at column i + k, for the rows where that column exists.
    const int64_t r = static_cast<int64_t>(rows), c = static_cast<int64_t>(cols);
    k = std::clamp(k, -r, c); // beyond either side no row has its one; clamped, nothing below overflows
    const int64_t first = std::max<int64_t>(0, -k), last = std::min<int64_t>(r, c - k);
    if (last <= first) return out;
    // Each one written faults in its page of the zeroed storage, which costs far
    // more than the write: a large identity takes those faults on both cores.
    for_even_chunks(copy_on_pool(out.size(), sizeof(T)), static_cast<size_t>(last - first), 1,
                    [&](size_t lo, size_t hi) {
                        for (size_t j = lo; j < hi; ++j) {
                            const size_t i = static_cast<size_t>(first) + j;
                            d[i * cols + static_cast<size_t>(static_cast<int64_t>(i) + k)] = T(1);
                        }
                    });
    return out;
}

// `num` evenly spaced values from start to stop (included when `endpoint`),
// computed as NumPy does: i * step + start, the last one stop itself.
template <class T>
Array<T> linspace(double start, double stop, size_t num, bool endpoint) {
    static_assert(std::is_floating_point_v<T>);
    Array<T> out({num}, Layout::RowMajor, no_fill);
    if (num == 0) return out;
    const size_t div = endpoint ? num - 1 : num;
    const double delta = stop - start;
    const double step = div > 0 ? delta / static_cast<double>(div) : std::numeric_limits<double>::quiet_NaN();
    // A step that rounds to zero (a tiny span over many points) would lose the
    // span entirely: then scale i / div by the span instead.
    const bool step_zero = div > 0 && step == 0.0;
    T* d = out.data();
    for_even_chunks(copy_on_pool(num, sizeof(double)), num, copy_unit, [&](size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) {
            const double x = static_cast<double>(i);
            double y;
            if (div == 0) y = x * delta;
            else if (step_zero) y = x / static_cast<double>(div) * delta;
            else y = x * step;
            d[i] = static_cast<T>(y + start);
        }
    });
    if (endpoint && num > 1) d[num - 1] = static_cast<T>(stop);
    return out;
}

// v (1-D) laid along axis `axis` of `shape` and repeated along the others: one
// array of a coordinate grid.
template <class T>
Array<T> grid_axis(const Array<T>& v, std::vector<size_t> shape, size_t axis) {
    StridedSource how;
    how.shape = shape;
    how.steps.assign(shape.size(), 0);
    how.steps[axis] = 1;
    return strided_copy(v, std::move(shape), how);
}

// x (at least 2-D) with the elements above diagonal k of every matrix set to
// zero (lower = true: tril), or those below it (triu).
template <class T>
Array<T> triangle(const Array<T>& x, int64_t k, bool lower) {
    if (x.ndim() < 2) throw std::invalid_argument(lower ? "tril: x must have at least 2 axes"
                                                        : "triu: x must have at least 2 axes");
    Array<T> out(x.shape(), Layout::RowMajor, no_fill);
    if (out.size() == 0) return out;
    const size_t rows = x.shape()[x.ndim() - 2], cols = x.shape()[x.ndim() - 1];
    const size_t all_rows = out.size() / cols;
    const T* src = x.data();
    T* dst = out.data();
    const int64_t c = static_cast<int64_t>(cols);
    // Beyond these bounds every row is kept or cleared whole; clamped, i + k cannot overflow.
    k = std::clamp(k, -static_cast<int64_t>(rows) - 1, c + 1);
    for_even_chunks(copy_on_pool(out.size(), sizeof(T)), all_rows, 16, [&](size_t first, size_t last) {
        for (size_t r = first; r < last; ++r) {
            const int64_t i = static_cast<int64_t>(r % rows);
            // tril keeps the columns j <= i + k, triu those with j >= i + k.
            const size_t split = static_cast<size_t>(std::clamp<int64_t>(lower ? i + k + 1 : i + k, 0, c));
            const T* s = src + r * cols;
            T* d = dst + r * cols;
            const size_t keep_first = lower ? 0 : split, keep_last = lower ? split : cols;
            std::fill(d, d + keep_first, T(0));
            std::memcpy(static_cast<void*>(d + keep_first), s + keep_first, (keep_last - keep_first) * sizeof(T));
            std::fill(d + keep_last, d + cols, T(0));
        }
    });
    return out;
}

} // namespace velmora
