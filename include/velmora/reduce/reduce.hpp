#pragma once
// Reductions: whole-array sum, minimum, maximum and mean, and the same along one
// axis. Large arrays share the work with the pool without changing any bits:
// float sums follow the block rule (block_sum.hpp), scans combine chunk results
// as the in-order scan would, and each axis output is folded by one thread.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <future>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "velmora/core/array.hpp"
#include "velmora/reduce/block_sum.hpp"
#include "velmora/core/shape.hpp"
#include "velmora/core/thread_pool.hpp"
#include "velmora/core/work_split.hpp"
#include "velmora/core/wrapping.hpp"

namespace velmora {

namespace detail {

// Minimum and maximum have no identity: an empty reduction is an error (as in
// NumPy), a ValueError in Python.
inline void require_elements(size_t count, const char* message) {
    if (count == 0) throw std::invalid_argument(message);
}

template <class T>
constexpr void check_numeric_element() {
    static_assert(!std::is_same_v<T, bool>, "bool arrays are reduced by the bool overloads");
}


// --- floating-point sums ---------------------------------------------------------

template <class T, class PoolSource>
T float_sum(const Array<T>& a, PoolSource pool_source) {
    return block_rule_sum(a.data(), a.size(), pool_source);
}

// --- integer sums ------------------------------------------------------------------

template <class T>
T wrapping_sum(const T* x, size_t first, size_t last) {
    return kernels::reduce_kernels<T>().wrapping_sum(x + first, last - first);
}

template <class T, class PoolSource>
T integer_sum(const Array<T>& a, PoolSource pool_source) {
    const T* x = a.data();
    const size_t n = a.size();
    if (!reduces_in_parallel(n * sizeof(T))) return wrapping_sum(x, 0, n);
    ThreadPool& pool = pool_source();
    const std::vector<T> partial =
        chunk_results<T>(pool, even_chunks(n, pool.thread_count()),
                         [x](size_t first, size_t last) { return wrapping_sum(x, first, last); });
    return wrapping_sum(partial.data(), 0, partial.size());
}

template <class T, class PoolSource>
T sum_with(const Array<T>& a, PoolSource pool_source) {
    check_numeric_element<T>();
    if (a.size() == 0) return T(0); // the empty sum
    if constexpr (std::is_floating_point_v<T>) return float_sum(a, pool_source);
    else return integer_sum(a, pool_source);
}

// --- minimum and maximum -------------------------------------------------------------
//
// The reference is the in-order scan: start from the first element and replace the
// running value only by a strictly smaller (larger) one. Hence a NaN first element
// is the answer, later NaNs are passed over, and of equal values the earliest stays,
// which for floats only matters between -0.0 and 0.0.

template <bool Max, class T>
bool improves(T x, T best) noexcept {
    if constexpr (Max) return best < x;
    else return x < best;
}

// The vector kernels keep independent running extremes; only the value is kept,
// the tie order is restored by the caller where it can matter.
template <bool Max, class T>
T lane_extreme(const T* x, size_t n, T start) {
    const kernels::ReduceKernels<T>& k = kernels::reduce_kernels<T>();
    return Max ? k.max_from(x, n, start) : k.min_from(x, n, start);
}

template <class T>
struct Extreme {
    bool found = false; // false: the range held only NaNs
    T value{};
};

template <class T>
bool is_nan(T x) noexcept {
    return x != x;
}

// The scan's answer over [first, last) when it starts at the range's first non-NaN
// element: the extreme value, and among zeros of either sign the earliest one.
template <bool Max, class T>
Extreme<T> scan_extreme(const T* x, size_t first, size_t last) {
    size_t start = first;
    if constexpr (std::is_floating_point_v<T>) {
        while (start < last && is_nan(x[start])) ++start;
        if (start == last) return {};
    }
    T value = lane_extreme<Max>(x + start, last - start, x[start]);
    if constexpr (std::is_floating_point_v<T>) {
        if (value == T(0)) value = *std::find(x + start, x + last, T(0));
    }
    return {true, value};
}

template <bool Max, class T, class PoolSource>
T extreme_with(const Array<T>& a, PoolSource pool_source, const char* empty_message) {
    check_numeric_element<T>();
    require_elements(a.size(), empty_message);
    const T* x = a.data();
    const size_t n = a.size();
    if constexpr (std::is_floating_point_v<T>) {
        if (is_nan(x[0])) return x[0]; // nothing compares below or above it
    }
    if (!reduces_in_parallel(n * sizeof(T))) return scan_extreme<Max>(x, 0, n).value;
    ThreadPool& pool = pool_source();
    const std::vector<Extreme<T>> partial =
        chunk_results<Extreme<T>>(pool, even_chunks(n, pool.thread_count()),
                                  [x](size_t first, size_t last) { return scan_extreme<Max>(x, first, last); });
    T result = partial[0].value; // chunk 0 starts with the non-NaN first element
    for (size_t i = 1; i < partial.size(); ++i)
        if (partial[i].found && improves<Max>(partial[i].value, result)) result = partial[i].value;
    return result;
}

inline ThreadPool& default_pool_source() { return default_pool(); }

// The pool source of a caller that names its pool.
inline auto given_pool_source(ThreadPool& pool) {
    return [&pool]() -> ThreadPool& { return pool; };
}

inline const unsigned char* bool_bytes(const Array<bool>& a) {
    return reinterpret_cast<const unsigned char*>(a.data());
}

} // namespace detail

// --- whole-array reductions --------------------------------------------------------

template <class T>
T sum(const Array<T>& a) {
    return detail::sum_with(a, detail::default_pool_source);
}
template <class T>
T sum(const Array<T>& a, ThreadPool& pool) {
    return detail::sum_with(a, detail::given_pool_source(pool));
}

template <class T>
T min(const Array<T>& a) {
    return detail::extreme_with<false>(a, detail::default_pool_source, "min of empty array");
}
template <class T>
T min(const Array<T>& a, ThreadPool& pool) {
    return detail::extreme_with<false>(a, detail::given_pool_source(pool), "min of empty array");
}

template <class T>
T max(const Array<T>& a) {
    return detail::extreme_with<true>(a, detail::default_pool_source, "max of empty array");
}
template <class T>
T max(const Array<T>& a, ThreadPool& pool) {
    return detail::extreme_with<true>(a, detail::given_pool_source(pool), "max of empty array");
}

// Bool arrays: the sum counts true elements, the minimum is "all", the maximum "any".
inline int64_t count_true(const Array<bool>& a) {
    const unsigned char* bytes = detail::bool_bytes(a);
    uint64_t count = 0;
    for (size_t i = 0; i < a.size(); ++i) count += bytes[i];
    return int64_t(count);
}
inline int64_t sum(const Array<bool>& a) { return count_true(a); }
inline bool all_true(const Array<bool>& a) {
    const unsigned char* bytes = detail::bool_bytes(a);
    return std::find(bytes, bytes + a.size(), 0) == bytes + a.size();
}
inline bool any_true(const Array<bool>& a) {
    const unsigned char* bytes = detail::bool_bytes(a);
    return std::find(bytes, bytes + a.size(), 1) != bytes + a.size();
}
inline bool min(const Array<bool>& a) {
    detail::require_elements(a.size(), "min of empty array");
    return all_true(a);
}
inline bool max(const Array<bool>& a) {
    detail::require_elements(a.size(), "max of empty array");
    return any_true(a);
}

// The sum (in T, parallel when large) over the element count; for bool the share
// of trues. The mean of nothing is NaN, as 0/0.
template <class T>
double mean(const Array<T>& a) {
    if (a.size() == 0) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(sum(a)) / static_cast<double>(a.size());
}
template <class T>
double mean(const Array<T>& a, ThreadPool& pool) {
    if (a.size() == 0) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(sum(a, pool)) / static_cast<double>(a.size());
}
inline double mean(const Array<bool>& a) {
    if (a.size() == 0) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(count_true(a)) / static_cast<double>(a.size());
}

// --- reductions along one axis -----------------------------------------------------

namespace detail {

// Along a last axis, this many output rows are folded side by side so their
// (in-order) accumulations overlap instead of waiting on one another.
inline constexpr size_t interleaved_rows = 8;

// Folds each row of `len` contiguous elements into one output.
template <class A, class T, class First, class Step>
void fold_rows(const T* x, size_t rows, size_t len, A* y, const First& first, const Step& step) {
    constexpr size_t group = interleaved_rows;
    size_t o = 0;
    for (; o + group <= rows; o += group) {
        const T* base = x + o * len;
        A acc[group];
        for (size_t r = 0; r < group; ++r) acc[r] = first(base[r * len]);
        for (size_t l = 1; l < len; ++l)
            for (size_t r = 0; r < group; ++r) acc[r] = step(acc[r], base[r * len + l]);
        for (size_t r = 0; r < group; ++r) y[o + r] = acc[r];
    }
    for (; o < rows; ++o) {
        const T* row = x + o * len;
        A acc = first(row[0]);
        for (size_t l = 1; l < len; ++l) acc = step(acc, row[l]);
        y[o] = acc;
    }
}

// Folds `len` consecutive rows of `inner` elements into one output row, row by row.
// `count` neighbouring outputs of a reduction over a non-last axis: the elements
// along the axis sit `stride` apart.
template <class A, class T, class First, class Step>
void fold_columns(const T* x, size_t len, size_t stride, size_t count, A* __restrict y, const First& first,
                  const Step& step) {
    for (size_t i = 0; i < count; ++i) y[i] = first(x[i]);
    for (size_t l = 1; l < len; ++l) {
        const T* row = x + l * stride;
        for (size_t i = 0; i < count; ++i) y[i] = step(y[i], row[i]);
    }
}

// Outputs handed to one thread come in multiples of this, so no two threads
// write into one cache line.
inline constexpr size_t column_chunk_align = 64;

// Every output element is first(e0), then step(acc, e1), step(acc, e2), ... over
// its `len` elements in increasing index order; the input is `outer` blocks of
// `len` rows of `inner` elements (row-major), output o * inner + i folding
// x[o][0..len)[i]. Requires len >= 1. Shared with the pool when `large`.
template <class A, class T, class First, class Step>
void fold_layout(const T* x, size_t outer, size_t len, size_t inner, A* y, const First& first, const Step& step,
                 bool large) {
    auto columns = [&](size_t c0, size_t c1) {
        for (size_t o = 0; o < outer; ++o)
            fold_columns(x + o * len * inner + c0, len, inner, c1 - c0, y + o * inner + c0, first, step);
    };
    if (inner == 1) {
        // Whole rows to each thread, in groups of interleaved rows.
        for_even_chunks(large && outer >= 2 * interleaved_rows, outer, interleaved_rows, [&](size_t r0, size_t r1) {
            fold_rows(x + r0 * len, r1 - r0, len, y + r0, first, step);
        });
    } else if (outer == 1 || inner >= 2 * column_chunk_align) {
        // Every output is still folded by one thread in index order; the threads
        // only share the columns, which lets both cores stream the input.
        for_even_chunks(large && inner >= 2 * column_chunk_align, inner, column_chunk_align, columns);
    } else {
        // Few columns in many blocks: the blocks are shared instead.
        for_even_chunks(large && outer >= 2, outer, 1, [&](size_t o0, size_t o1) {
            for (size_t o = o0; o < o1; ++o)
                fold_columns(x + o * len * inner, len, inner, inner, y + o * inner, first, step);
        });
    }
}

// fold_layout along `axis`; `empty` when the axis has no elements. Storage is
// row-major (every array is), so the input is `outer` blocks of `len` rows of
// `inner` elements.
template <class A, class T, class First, class Step>
Array<A> fold_axis(const Array<T>& a, size_t axis, const First& first, const Step& step, A empty) {
    if (axis >= a.ndim()) throw std::out_of_range("reduce axis OOB");
    const std::vector<size_t>& shape = a.shape();
    const size_t outer = extent_product(shape, 0, axis), inner = extent_product(shape, axis + 1, shape.size());
    const size_t len = shape[axis];

    std::vector<size_t> out_shape(shape);
    out_shape.erase(out_shape.begin() + static_cast<std::ptrdiff_t>(axis));
    if (out_shape.empty()) out_shape.push_back(1);
    Array<A> out(std::move(out_shape), Layout::RowMajor, no_fill);

    A* y = out.data();
    if (len == 0) {
        std::fill(y, y + out.size(), empty);
        return out;
    }
    fold_layout(a.data(), outer, len, inner, y, first, step, reduces_in_parallel(a.size() * sizeof(T)));
    return out;
}

template <bool Max, class T>
Array<T> extreme_axis(const Array<T>& a, size_t axis, const char* empty_message) {
    if (axis < a.ndim()) require_elements(a.shape()[axis], empty_message);
    return fold_axis<T>(
        a, axis, [](T x) { return x; }, [](T best, T x) { return improves<Max>(x, best) ? x : best; }, T{});
}

} // namespace detail

// Generic reduction along `axis`: every output starts at `start` and takes
// combine(accumulated, element) for the elements along the axis in index order.
// The output drops the axis; a 1-D input gives shape (1,). An empty axis gives
// `start`.
template <class T, class Combine, class A>
Array<A> reduce_axis(const Array<T>& a, size_t axis, Combine combine, A start) {
    return detail::fold_axis<A>(
        a, axis, [&](T x) { return combine(start, x); }, combine, start);
}

// Sum along `axis`, accumulated in T (integers wrap).
template <class T>
Array<T> sum_axis(const Array<T>& a, size_t axis) {
    detail::check_numeric_element<T>();
    return reduce_axis(a, axis, [](T acc, T x) { return wrap::add(acc, x); }, T(0));
}

// Number of true elements along `axis`.
inline Array<int64_t> count_axis(const Array<bool>& a, size_t axis) {
    return reduce_axis(a, axis, [](int64_t acc, bool x) { return acc + int64_t(x); }, int64_t(0));
}
inline Array<int64_t> sum_axis(const Array<bool>& a, size_t axis) { return count_axis(a, axis); }

// Strict-comparison scans along `axis`; for bool arrays min is "all", max is "any".
template <class T>
Array<T> min_axis(const Array<T>& a, size_t axis) {
    return detail::extreme_axis<false>(a, axis, "min_axis empty");
}
template <class T>
Array<T> max_axis(const Array<T>& a, size_t axis) {
    return detail::extreme_axis<true>(a, axis, "max_axis empty");
}

// The axis sum (counts for bool) as f64, divided by the axis extent.
template <class T>
Array<double> mean_axis(const Array<T>& a, size_t axis) {
    Array<double> out = sum_axis(a, axis).template astype<double>();
    const double extent = static_cast<double>(a.shape()[axis]);
    double* y = out.data();
    for (size_t i = 0; i < out.size(); ++i) y[i] /= extent;
    return out;
}

} // namespace velmora
