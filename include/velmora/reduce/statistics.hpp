#pragma once
// Statistics over any set of axes (sum, prod, mean, var, std, min, max, all, any,
// count_nonzero), the cumulative sums and products along one axis, and the
// searches argmin, argmax and nonzero.
//
// The order of a float sum. The elements one output reduces, taken in row-major
// order of the reduced axes (the last reduced axis fastest), are summed as
// block_rule_sum sums a vector (block_sum.hpp): blocks of sum_block_size
// elements, element i of a block in running lane i mod sum_lanes<T>, the lanes
// folded as a tree, the block sums paired neighbour with neighbour. So
// sum(x, axis=A)[o] has the bits of sum() of the 1-D array of those elements,
// a reduction of every axis has the bits of sum(), and nothing depends on the
// instruction set or the thread count: each output is formed by one thread (or,
// for a single output, by the block machinery), whatever the layout.
// The layouts are fast in their own way: reduced axes at the end sum each
// contiguous row by the vector kernels; reduced axes in front of kept ones sum
// the kept columns side by side, a lane of each column per vector element
// (column_block_sums). Reduced axes that are not neighbours are first brought to
// the end by a copy.
//
// mean is that sum divided by the count in the element type; var is the sum of
// the squared deviations from the mean, (x - mean)^2 each rounded, in the same
// order, divided by count - correction (NaN when that is not positive); std its
// square root. Integer sums and products wrap. Every other fold (prod, min, max,
// the logical and counting ones, the cumulative ones) visits the reduced
// elements in the same row-major order, one at a time.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "velmora/core/array.hpp"
#include "velmora/core/shape.hpp"
#include "velmora/core/work_split.hpp"
#include "velmora/core/wrapping.hpp"
#include "velmora/manipulation/manipulation.hpp"
#include "velmora/manipulation/rearrange.hpp"
#include "velmora/reduce/block_sum.hpp"
#include "velmora/reduce/reduce.hpp"

namespace velmora {

// The reduced axes of `op` on an array of `ndim` axes: every axis for none given,
// else each checked (IndexError out of range, ValueError when repeated), sorted.
inline std::vector<size_t> reduced_axes(const std::optional<std::vector<int64_t>>& axis, size_t ndim,
                                        const char* op) {
    std::vector<size_t> axes;
    if (!axis) {
        for (size_t k = 0; k < ndim; ++k) axes.push_back(k);
        return axes;
    }
    axes = checked_axes(*axis, ndim, op);
    std::sort(axes.begin(), axes.end());
    return axes;
}

// The shape of a reduction's result: the kept extents, and 1 for each reduced
// axis when `keepdims`.
inline std::vector<size_t> reduced_shape(const std::vector<size_t>& shape, const std::vector<size_t>& axes,
                                         bool keepdims) {
    std::vector<size_t> out;
    for (size_t k = 0; k < shape.size(); ++k) {
        const bool reduced = std::find(axes.begin(), axes.end(), k) != axes.end();
        if (!reduced) out.push_back(shape[k]);
        else if (keepdims) out.push_back(1);
    }
    return out;
}

namespace detail {

// The input of a reduction as `outer` blocks of `len` rows of `inner` elements:
// output o * inner + i reduces x[o][0..len)[i], which are its elements in
// row-major order of the reduced axes. Axes of extent 1 count on either side;
// when the other reduced axes are not neighbours, `moved` holds a copy with the
// kept axes first and the reduced ones last (inner = 1).
template <class T>
struct ReducedLayout {
    std::optional<Array<T>> moved;
    const T* data = nullptr;
    size_t outer = 1, len = 1, inner = 1;
};

template <class T>
ReducedLayout<T> reduced_layout(const Array<T>& x, const std::vector<size_t>& axes) {
    const std::vector<size_t>& shape = x.shape();
    auto reduced = [&](size_t k) { return std::find(axes.begin(), axes.end(), k) != axes.end(); };
    // Extents before, inside and after the run of reduced axes; a reduced axis
    // after a kept one that follows the run breaks it.
    ReducedLayout<T> out;
    out.data = x.data();
    int part = 0; // 0 before the run, 1 inside, 2 after
    bool neighbours = true;
    for (size_t k = 0; k < shape.size(); ++k) {
        if (shape[k] == 1) continue;
        if (reduced(k)) {
            if (part == 2) neighbours = false;
            part = 1;
            out.len *= shape[k];
        } else {
            if (part == 1) part = 2;
            (part == 0 ? out.outer : out.inner) *= shape[k];
        }
    }
    if (neighbours) {
        if (out.len == 1) { // every output is one element: rows of one
            out.outer *= out.inner;
            out.inner = 1;
        }
        return out;
    }
    std::vector<int64_t> order;
    out.outer = out.len = 1;
    for (size_t k = 0; k < shape.size(); ++k)
        if (!reduced(k)) {
            order.push_back(static_cast<int64_t>(k));
            out.outer *= shape[k];
        }
    for (size_t k : axes) {
        order.push_back(static_cast<int64_t>(k));
        out.len *= shape[k];
    }
    out.inner = 1;
    if (x.size() == 0) return out; // nothing to read
    out.moved.emplace(permute_dims(x, order));
    out.data = out.moved->data();
    return out;
}

// --- float sums by the block rule ----------------------------------------------------

// y[o] = the block-rule sum of the row x[o * len, (o + 1) * len), or of the squared
// deviations from center[o] when center is given. A single row shares its blocks
// with the pool; several rows are shared out whole.
template <class T>
void row_rule_sums(const T* x, size_t rows, size_t len, const T* center, T* y, bool large) {
    auto one = [&](size_t o, size_t bytes_per_element) {
        const T* row = x + o * len;
        if (!center) {
            y[o] = blocked_total<T>(len, bytes_per_element, sum_blocks(row), default_pool_source);
            return;
        }
        const auto kernel = kernels::reduce_kernels<T>().deviation_block_sums;
        const T c = center[o];
        y[o] = blocked_total<T>(
            len, bytes_per_element,
            [row, c, kernel](size_t first, size_t last, T* sums) { kernel(row + first, last - first, c, sums); },
            default_pool_source);
    };
    if (rows == 1) {
        one(0, sizeof(T)); // in parallel when the row is large, as sum() is
        return;
    }
    for_even_chunks(large, rows, 1, [&](size_t r0, size_t r1) {
        for (size_t o = r0; o < r1; ++o) one(o, 0); // 0 bytes: each row on this thread
    });
}

// y[o * inner + i] = the block-rule sum of column i of block o (len rows of inner
// elements), of squared deviations from center[o * inner + i] when given. The
// columns go to the kernel a tile at a time, block by block; tiles are shared out
// whole.
template <class T>
void column_rule_sums(const T* x, size_t outer, size_t len, size_t inner, const T* center, T* y, bool large) {
    constexpr size_t block = sum_block_size, line = 64 / sizeof(T);
    // Tiles as wide as the kernel takes, but no wider than one thread's even
    // share of the columns (in whole cache lines), so both cores get work. A
    // column's sum does not depend on its tile.
    const size_t parts = large && outer == 1 ? default_pool().thread_count() : 1;
    const size_t share = ((inner + parts - 1) / parts + line - 1) / line * line;
    const size_t tile = std::min(kernels::sum_column_tile, share);
    const size_t tiles = (inner + tile - 1) / tile, blocks = (len + block - 1) / block;
    const auto kernel = kernels::reduce_kernels<T>().column_block_sums;
    auto item = [&](size_t k) {
        const size_t o = k / tiles, c0 = (k % tiles) * tile, cols = std::min(tile, inner - c0);
        const T* base = x + o * len * inner + c0;
        const T* c = center ? center + o * inner + c0 : nullptr;
        T* out = y + o * inner + c0;
        if (blocks == 1) {
            kernel(base, inner, len, cols, c, out);
            return;
        }
        std::vector<T> sums(blocks * tile), column(blocks);
        for (size_t b = 0; b < blocks; ++b)
            kernel(base + b * block * inner, inner, std::min(block, len - b * block), cols, c, sums.data() + b * tile);
        for (size_t i = 0; i < cols; ++i) {
            for (size_t b = 0; b < blocks; ++b) column[b] = sums[b * tile + i];
            out[i] = pairwise_total(column.data(), blocks);
        }
    };
    for_even_chunks(large, outer * tiles, 1, [&](size_t k0, size_t k1) {
        for (size_t k = k0; k < k1; ++k) item(k);
    });
}

template <class T>
void rule_sums(const ReducedLayout<T>& l, const T* center, T* y) {
    const bool large = reduces_in_parallel(l.outer * l.len * l.inner * sizeof(T));
    if (l.inner == 1) row_rule_sums(l.data, l.outer, l.len, center, y, large);
    else column_rule_sums(l.data, l.outer, l.len, l.inner, center, y, large);
}

// Folds every output in row-major order of its elements (fold_layout); `empty`
// for outputs of no elements.
template <class A, class T, class First, class Step>
void fold_reduced(const ReducedLayout<T>& l, A* y, const First& first, const Step& step, A empty) {
    const size_t outputs = l.outer * l.inner;
    if (l.len == 0) {
        std::fill(y, y + outputs, empty);
        return;
    }
    if (outputs == 0) return;
    fold_layout(l.data, l.outer, l.len, l.inner, y, first, step,
                reduces_in_parallel(l.outer * l.len * l.inner * sizeof(T)));
}

template <class T>
void require_reduced_elements(const ReducedLayout<T>& l, const char* op) {
    if (l.len == 0) throw std::invalid_argument(std::string(op) + ": the reduction has no elements, and " + op +
                                                " of nothing is undefined");
}

template <class T>
bool is_nan_element(T x) noexcept {
    if constexpr (std::is_floating_point_v<T>) return x != x;
    else return false;
}

// `take ? a : b` through the bits, which compiles to masks rather than to a
// branch: in short scans for an extreme (rows of a few elements, columns side by
// side) the choice follows the data, and a branch is mispredicted about as often
// as it is taken (the index of the minimum of each row of a 10^6 x 8 array took
// 43 ms with branches on random data and 7 ms on sorted rows; 19 ms with masks).
template <class T>
T select_bits(bool take, T a, T b) noexcept {
    using U = std::conditional_t<sizeof(T) == 8, uint64_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint8_t>>;
    static_assert(sizeof(U) == sizeof(T), "an unsigned type of the element's size");
    U ua, ub;
    std::memcpy(&ua, &a, sizeof a);
    std::memcpy(&ub, &b, sizeof b);
    const U mask = static_cast<U>(U(0) - U(take));
    const U r = static_cast<U>((ua & mask) | (ub & static_cast<U>(~mask)));
    T out;
    std::memcpy(&out, &r, sizeof out);
    return out;
}

} // namespace detail

// --- statistics ------------------------------------------------------------------------
// Each takes the axes as given (none for every axis), keepdims, and returns a new
// array, without axes for a reduction of every axis without keepdims.

// The sum in T: floats by the block rule (the header's comment), integers wrap.
template <class T>
Array<T> sum_over(const Array<T>& x, const std::optional<std::vector<int64_t>>& axis, bool keepdims) {
    detail::check_numeric_element<T>();
    const std::vector<size_t> axes = reduced_axes(axis, x.ndim(), "sum");
    Array<T> out(reduced_shape(x.shape(), axes, keepdims), Layout::RowMajor, no_fill);
    const detail::ReducedLayout<T> l = detail::reduced_layout(x, axes);
    T* y = out.data();
    if (l.len == 0 || out.size() == 0) {
        std::fill(y, y + out.size(), T(0));
    } else if constexpr (std::is_floating_point_v<T>) {
        detail::rule_sums<T>(l, nullptr, y);
    } else if (out.size() == 1) {
        y[0] = sum(x); // the whole-array wrapping sum, on both cores when large
    } else {
        detail::fold_reduced(l, y, [](T v) { return v; }, [](T acc, T v) { return wrap::add(acc, v); }, T(0));
    }
    return out;
}

// The product in T, in row-major order of the elements; integers wrap.
template <class T>
Array<T> prod_over(const Array<T>& x, const std::optional<std::vector<int64_t>>& axis, bool keepdims) {
    detail::check_numeric_element<T>();
    const std::vector<size_t> axes = reduced_axes(axis, x.ndim(), "prod");
    Array<T> out(reduced_shape(x.shape(), axes, keepdims), Layout::RowMajor, no_fill);
    detail::fold_reduced(detail::reduced_layout(x, axes), out.data(), [](T v) { return v; },
                         [](T acc, T v) { return wrap::mul(acc, v); }, T(1));
    return out;
}

namespace detail {

// The mean of every output in T (NaN for no elements), and the layout it came from.
template <class T>
void means(const ReducedLayout<T>& l, T* y) {
    static_assert(std::is_floating_point_v<T>, "means of floats; integers are converted first");
    const size_t outputs = l.outer * l.inner;
    if (outputs == 0) return;
    if (l.len == 0) {
        std::fill(y, y + outputs, std::numeric_limits<T>::quiet_NaN());
        return;
    }
    rule_sums<T>(l, nullptr, y);
    const T count = static_cast<T>(l.len);
    for (size_t i = 0; i < outputs; ++i) y[i] /= count;
}

} // namespace detail

template <class T>
Array<T> mean_over(const Array<T>& x, const std::optional<std::vector<int64_t>>& axis, bool keepdims) {
    const std::vector<size_t> axes = reduced_axes(axis, x.ndim(), "mean");
    Array<T> out(reduced_shape(x.shape(), axes, keepdims), Layout::RowMajor, no_fill);
    detail::means(detail::reduced_layout(x, axes), out.data());
    return out;
}

// The variance: the mean first, then the squared deviations from it summed in the
// same order, divided by count - correction; NaN where that is not positive.
// `root` gives the standard deviation instead.
template <class T>
Array<T> var_over(const Array<T>& x, const std::optional<std::vector<int64_t>>& axis, double correction,
                  bool keepdims, bool root = false) {
    const char* op = root ? "std" : "var";
    if (!(correction >= 0.0)) throw std::invalid_argument(std::string(op) + ": correction must be non-negative");
    const std::vector<size_t> axes = reduced_axes(axis, x.ndim(), op);
    Array<T> out(reduced_shape(x.shape(), axes, keepdims), Layout::RowMajor, no_fill);
    const detail::ReducedLayout<T> l = detail::reduced_layout(x, axes);
    const size_t outputs = out.size();
    T* y = out.data();
    const double dof = static_cast<double>(l.len) - correction;
    if (l.len == 0 || !(dof > 0.0)) {
        std::fill(y, y + outputs, std::numeric_limits<T>::quiet_NaN());
        return out;
    }
    if (outputs == 0) return out;
    std::vector<T> center(outputs);
    detail::means(l, center.data());
    detail::rule_sums(l, center.data(), y);
    const T divisor = static_cast<T>(dof);
    for (size_t i = 0; i < outputs; ++i) y[i] = root ? std::sqrt(y[i] / divisor) : y[i] / divisor;
    return out;
}

// The smallest (largest) element; a NaN anywhere is the answer (the first one).
// An empty reduction is a ValueError, as it has no identity.
template <bool Max, class T>
Array<T> extreme_over(const Array<T>& x, const std::optional<std::vector<int64_t>>& axis, bool keepdims) {
    const char* op = Max ? "max" : "min";
    const std::vector<size_t> axes = reduced_axes(axis, x.ndim(), op);
    Array<T> out(reduced_shape(x.shape(), axes, keepdims), Layout::RowMajor, no_fill);
    const detail::ReducedLayout<T> l = detail::reduced_layout(x, axes);
    detail::require_reduced_elements(l, op);
    T* y = out.data();
    if (out.size() == 0) return out;
    if constexpr (std::is_same_v<T, bool>) {
        detail::fold_reduced(l, y, [](bool v) { return v; }, [](bool acc, bool v) { return Max ? (acc || v) : (acc && v); },
                             false);
    } else if (out.size() == 1) {
        // The whole-array scan passes over NaNs; a NaN is looked for separately.
        const T* first_nan = x.data() + x.size();
        if constexpr (std::is_floating_point_v<T>)
            first_nan = std::find_if(x.data(), x.data() + x.size(), [](T v) { return v != v; });
        y[0] = first_nan != x.data() + x.size() ? *first_nan : (Max ? max(x) : min(x));
    } else {
        detail::fold_reduced(
            l, y, [](T v) { return v; },
            [](T acc, T v) {
                const bool keep = detail::is_nan_element(acc) | !(detail::improves<Max>(v, acc) | detail::is_nan_element(v));
                return detail::select_bits(keep, acc, v);
            },
            T{});
    }
    return out;
}

// Whether every (some) element is non-zero; NaN is non-zero. True (false) for none.
template <bool Every, class T>
Array<bool> truth_over(const Array<T>& x, const std::optional<std::vector<int64_t>>& axis, bool keepdims) {
    const std::vector<size_t> axes = reduced_axes(axis, x.ndim(), Every ? "all" : "any");
    Array<bool> out(reduced_shape(x.shape(), axes, keepdims), Layout::RowMajor, no_fill);
    detail::fold_reduced(
        detail::reduced_layout(x, axes), out.data(), [](T v) { return v != T(0); },
        [](bool acc, T v) { return Every ? (acc && v != T(0)) : (acc || v != T(0)); }, Every);
    return out;
}

// The number of non-zero elements (NaN is non-zero).
template <class T>
Array<int64_t> count_nonzero_over(const Array<T>& x, const std::optional<std::vector<int64_t>>& axis, bool keepdims) {
    const std::vector<size_t> axes = reduced_axes(axis, x.ndim(), "count_nonzero");
    Array<int64_t> out(reduced_shape(x.shape(), axes, keepdims), Layout::RowMajor, no_fill);
    detail::fold_reduced(
        detail::reduced_layout(x, axes), out.data(), [](T v) { return int64_t(v != T(0)); },
        [](int64_t acc, T v) { return acc + int64_t(v != T(0)); }, int64_t(0));
    return out;
}

// --- cumulative sums and products --------------------------------------------------------

// Running sums (products when Product) along `axis`, in index order, each
// output the previous one plus (times) the element; the first is the element
// itself. `include_initial` puts the identity in front, one more along the axis.
// The axis may be left out for one-dimensional input only.
template <bool Product, class T>
Array<T> cumulative(const Array<T>& x, std::optional<int64_t> axis, bool include_initial) {
    detail::check_numeric_element<T>();
    const char* op = Product ? "cumulative_prod" : "cumulative_sum";
    if (x.ndim() == 0) throw std::invalid_argument(std::string(op) + ": x must have at least one axis");
    if (!axis && x.ndim() != 1)
        throw std::invalid_argument(std::string(op) + ": axis must be given for an array of " +
                                    std::to_string(x.ndim()) + " axes");
    const size_t k = axis ? checked_axis(*axis, x.ndim(), op) : 0;
    const std::vector<size_t>& shape = x.shape();
    const size_t outer = extent_product(shape, 0, k), len = shape[k], inner = extent_product(shape, k + 1, shape.size());
    std::vector<size_t> out_shape = shape;
    if (include_initial) out_shape[k] += 1;
    Array<T> out(std::move(out_shape), Layout::RowMajor, no_fill);
    const size_t out_len = len + (include_initial ? 1 : 0);
    auto op_of = [](T acc, T v) { return Product ? wrap::mul(acc, v) : wrap::add(acc, v); };
    const T* src = x.data();
    T* dst = out.data();
    // Columns [c0, c1) of block o: row by row, every column its own chain.
    auto run = [&](size_t o, size_t c0, size_t c1) {
        const T* in = src + o * len * inner;
        T* y = dst + o * out_len * inner;
        if (include_initial) {
            std::fill(y + c0, y + c1, T(Product ? 1 : 0));
            y += inner;
        }
        if (len == 0) return;
        std::copy(in + c0, in + c1, y + c0);
        for (size_t r = 1; r < len; ++r) {
            const T* row = in + r * inner;
            T* prev = y + (r - 1) * inner;
            T* cur = y + r * inner;
            for (size_t c = c0; c < c1; ++c) cur[c] = op_of(prev[c], row[c]);
        }
    };
    const bool large = reduces_in_parallel(x.size() * sizeof(T));
    if (inner == 1 && len > 0) {
        // One chain per row, kept in a register.
        for_even_chunks(large && outer >= 2, outer, 1, [&](size_t o0, size_t o1) {
            for (size_t o = o0; o < o1; ++o) {
                const T* in = src + o * len;
                T* y = dst + o * out_len;
                if (include_initial) *y++ = T(Product ? 1 : 0);
                T acc = in[0];
                y[0] = acc;
                for (size_t r = 1; r < len; ++r) y[r] = acc = op_of(acc, in[r]);
            }
        });
    } else if (inner >= 2 * detail::column_chunk_align) {
        for (size_t o = 0; o < outer; ++o)
            for_even_chunks(large, inner, detail::column_chunk_align, [&](size_t c0, size_t c1) { run(o, c0, c1); });
    } else {
        for_even_chunks(large && outer >= 2, outer, 1, [&](size_t o0, size_t o1) {
            for (size_t o = o0; o < o1; ++o) run(o, 0, inner);
        });
    }
    return out;
}

// --- searching -----------------------------------------------------------------------------

namespace detail {

// Whether v replaces best in the scan for the first smallest (largest) element,
// where the first NaN wins: a NaN best stays, a NaN v takes over.
// Written with bitwise operators so that it compiles to a selection, not to
// branches, which random data would mispredict.
template <bool Max, class T>
bool replaces(T v, T best) noexcept {
    if constexpr (std::is_floating_point_v<T>) return (best == best) & ((v != v) | improves<Max>(v, best));
    else return improves<Max>(v, best);
}

template <class T>
struct Found {
    T value;
    int64_t index;
};

// The first extreme of x[first, last) at stride `step`, index counted from first.
template <bool Max, class T>
Found<T> scan_found(const T* x, size_t count, size_t step) {
    // A branch here: along one long run a new extreme is rare, and a predicted
    // branch costs less than the selections (12 ms against 41 for 8 * 10^6
    // elements).
    Found<T> best{x[0], 0};
    for (size_t i = 1; i < count; ++i) {
        const T v = x[i * step];
        if (replaces<Max>(v, best.value)) best = {v, static_cast<int64_t>(i)};
    }
    return best;
}

// y[o] = the index of the first extreme of row o (len >= 1 contiguous
// elements), rows taken interleaved_rows at a time side by side so that their
// chains of comparisons overlap.
template <bool Max, class T>
void scan_rows(const T* x, size_t rows, size_t len, int64_t* y) {
    constexpr size_t group = interleaved_rows;
    size_t o = 0;
    for (; o + group <= rows; o += group) {
        const T* base = x + o * len;
        T best[group];
        int64_t index[group];
        for (size_t r = 0; r < group; ++r) {
            best[r] = base[r * len];
            index[r] = 0;
        }
        for (size_t l = 1; l < len; ++l)
            for (size_t r = 0; r < group; ++r) {
                const T v = base[r * len + l];
                const bool take = replaces<Max>(v, best[r]);
                best[r] = select_bits(take, v, best[r]);
                index[r] = select_bits(take, static_cast<int64_t>(l), index[r]);
            }
        for (size_t r = 0; r < group; ++r) y[o + r] = index[r];
    }
    for (; o < rows; ++o) y[o] = scan_found<Max>(x + o * len, len, 1).index;
}

} // namespace detail

// The index of the first smallest (largest) element along `axis`, or in the
// flattened array when none is given; a NaN counts as the extreme (the first
// NaN's index). keepdims keeps the axis (every axis) with extent 1.
template <bool Max, class T>
Array<int64_t> arg_extreme(const Array<T>& x, std::optional<int64_t> axis, bool keepdims) {
    const char* op = Max ? "argmax" : "argmin";
    std::vector<size_t> axes;
    if (axis) axes.push_back(checked_axis(*axis, x.ndim(), op));
    else for (size_t k = 0; k < x.ndim(); ++k) axes.push_back(k);
    Array<int64_t> out(reduced_shape(x.shape(), axes, keepdims), Layout::RowMajor, no_fill);
    const detail::ReducedLayout<T> l = detail::reduced_layout(x, axes);
    detail::require_reduced_elements(l, op);
    int64_t* y = out.data();
    if (out.size() == 0) return out;
    const bool large = reduces_in_parallel(x.size() * sizeof(T));
    if (out.size() == 1 && large) {
        // Chunks in order: a later chunk's answer replaces an earlier one only as
        // it would in the one scan.
        ThreadPool& pool = default_pool();
        const T* data = l.data;
        const std::vector<detail::Found<T>> partial = chunk_results<detail::Found<T>>(
            pool, even_chunks(l.len, pool.thread_count()), [data](size_t first, size_t last) {
                detail::Found<T> f = detail::scan_found<Max>(data + first, last - first, 1);
                f.index += static_cast<int64_t>(first);
                return f;
            });
        detail::Found<T> best = partial[0];
        for (size_t i = 1; i < partial.size(); ++i)
            if (detail::replaces<Max>(partial[i].value, best.value)) best = partial[i];
        y[0] = best.index;
        return out;
    }
    const size_t inner = l.inner, len = l.len;
    const T* data = l.data;
    if (inner == 1) {
        for_even_chunks(large && l.outer >= 2 * detail::interleaved_rows, l.outer, detail::interleaved_rows,
                        [&](size_t o0, size_t o1) { detail::scan_rows<Max>(data + o0 * len, o1 - o0, len, y + o0); });
        return out;
    }
    // Along a leading axis: the columns of a block scanned side by side, row by row.
    for_even_chunks(large && l.outer >= 2, l.outer, 1, [&](size_t o0, size_t o1) {
        // Not std::vector<bool>, whose elements are bits.
        std::unique_ptr<T[]> best(new T[inner]);
        for (size_t o = o0; o < o1; ++o) {
            const T* block = data + o * len * inner;
            int64_t* index = y + o * inner;
            std::copy(block, block + inner, best.get());
            std::fill(index, index + inner, int64_t(0));
            for (size_t r = 1; r < len; ++r) {
                const T* row = block + r * inner;
                for (size_t c = 0; c < inner; ++c) {
                    const bool take = detail::replaces<Max>(row[c], best[c]);
                    best[c] = detail::select_bits(take, row[c], best[c]);
                    index[c] = detail::select_bits(take, static_cast<int64_t>(r), index[c]);
                }
            }
        }
    });
    return out;
}

// The indices of the non-zero elements (NaN is non-zero), one array per axis, in
// row-major order. An array without axes is refused, as the standard asks.
template <class T>
std::vector<Array<int64_t>> nonzero(const Array<T>& x) {
    if (x.ndim() == 0)
        throw std::invalid_argument("nonzero: x must have at least one axis (an array without axes has no index)");
    const T* data = x.data();
    const size_t n = x.size(), nd = x.ndim();
    size_t count = 0;
    for (size_t i = 0; i < n; ++i) count += data[i] != T(0);
    std::vector<Array<int64_t>> out;
    out.reserve(nd);
    for (size_t k = 0; k < nd; ++k) out.emplace_back(std::vector<size_t>{count}, Layout::RowMajor, no_fill);
    std::vector<size_t> index(nd, 0);
    const std::vector<size_t>& shape = x.shape();
    size_t j = 0;
    for (size_t i = 0; i < n; ++i) {
        if (data[i] != T(0)) {
            for (size_t k = 0; k < nd; ++k) out[k].data()[j] = static_cast<int64_t>(index[k]);
            ++j;
        }
        for (size_t k = nd; k-- > 0;) { // the next row-major index
            if (++index[k] < shape[k]) break;
            index[k] = 0;
        }
    }
    return out;
}

} // namespace velmora
