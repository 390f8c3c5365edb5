/*
 * Builds new row-major arrays by gathering from inputs that are only read. The index-driven
 * functions keep one order: resolve the axis, run check_indices over the whole index array,
 * allocate, then gather through wrapped, which does no range test itself. Broadcasting selections
 * hand walk_runs one step list per input, while take and diff work out source addresses by
 * dividing the flat result position. Loops are split by for_even_chunks into ranges of result
 * positions that do not overlap, so the writes need no lock; the atomic in check_indices is the
 * one value the threads update together.
 */
#pragma once
// Choosing elements: where (by a condition), take and take_along_axis (by
// index), and diff (neighbouring differences).
#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "velmora/core/array.hpp"
#include "velmora/core/shape.hpp"
#include "velmora/core/work_split.hpp"
#include "velmora/core/wrapping.hpp"
#include "velmora/manipulation/rearrange.hpp"

namespace velmora {

namespace detail {

template <class T>
const unsigned char* bytes_of(const Array<T>& a) {
    // bool is stored one byte holding 0 or 1; read as bytes, the compiler
    // vectorises the selection.
    return reinterpret_cast<const unsigned char*>(a.data());
}

// Strides are unsigned, but walk_runs takes ptrdiff_t steps because it subtracts from its offsets
// whenever an axis carries.
inline std::vector<ptrdiff_t> signed_steps(const std::vector<size_t>& steps) {
    return std::vector<ptrdiff_t>(steps.begin(), steps.end());
}

} // namespace detail

// x1 where condition holds, x2 elsewhere; the three broadcast together.
template <class T>
Array<T> where(const Array<bool>& condition, const Array<T>& x1, const Array<T>& x2) {
    const char* message = "where: condition, x1 and x2 do not broadcast together";
    // For example, a condition of {3, 1}, x1 of {4} and x2 without axes give {3, 4}.
    std::vector<size_t> shape =
        broadcast_shapes(broadcast_shapes(condition.shape(), x1.shape(), message), x2.shape(), message);
    // shape is copied, not moved: the comparison and the walk below still read it.
    Array<T> out(shape, Layout::RowMajor, no_fill);
    const size_t n = out.size();
    if (n == 0) return out;
    const unsigned char* c = detail::bytes_of(condition);
    const T* a = x1.data();
    const T* b = x2.data();
    T* d = out.data();
    // Weighs an element as two T and one condition byte: with a 4-byte T that is 9 bytes, so the
    // pool joins from 58255 elements.
    const bool on_pool = copy_on_pool(n, 2 * sizeof(T) + 1);
    // With equal shapes one flat position names the same element in all the arrays, so neither
    // offsets nor steps are needed. This rests on contiguous row-major storage.
    if (condition.shape() == shape && x1.shape() == shape && x2.shape() == shape) {
        for_even_chunks(on_pool, n, copy_unit, [&](size_t first, size_t last) {
            for (size_t i = first; i < last; ++i) d[i] = c[i] ? a[i] : b[i];
        });
        return out;
    }
    const size_t rank = std::max<size_t>(shape.size(), 1);
    if (shape.empty()) shape = {1};
    // Step lists are aligned to the result's rank, with 0 where an input repeats. For a result of
    // {2, 3} from a condition of {3}, x1 of {2, 3} and an x2 without axes, the steps are {0, 1},
    // {3, 1} and {0, 0}; position 4, index (1, 1), then reads offsets 1, 4 and 0.
    const std::vector<ptrdiff_t> sc = detail::signed_steps(broadcast_steps(condition.shape(), condition.strides(), rank));
    const std::vector<ptrdiff_t> sa = detail::signed_steps(broadcast_steps(x1.shape(), x1.strides(), rank));
    const std::vector<ptrdiff_t> sb = detail::signed_steps(broadcast_steps(x2.shape(), x2.strides(), rank));
    // walk_runs gives the offsets of a stretch's first element only; these last-axis steps reach
    // the others.
    const ptrdiff_t ic = sc.back(), ia = sa.back(), ib = sb.back();
    for_even_chunks(on_pool, n, copy_unit, [&](size_t first, size_t last) {
        walk_runs<3>(shape, {sc.data(), sa.data(), sb.data()}, first, last,
                     [&](size_t pos, const std::array<ptrdiff_t, 3>& off, size_t count) {
                         const unsigned char* cc = c + off[0];
                         const T* aa = a + off[1];
                         const T* bb = b + off[2];
                         T* dd = d + pos;
                         for (size_t i = 0; i < count; ++i) {
                             const ptrdiff_t s = static_cast<ptrdiff_t>(i);
                             dd[i] = cc[s * ic] ? aa[s * ia] : bb[s * ib];
                         }
                     });
    });
    return out;
}

namespace detail {

// Refuses the first index outside [-n, n), checked on every thread before
// anything is gathered.
template <class Index>
void check_indices(const Index* index, size_t count, size_t n, size_t axis, const char* op) {
    // Signed, so that -m is a real lower bound. With n = 0 the range is empty and any index is
    // refused, while an empty index array still passes.
    const int64_t m = static_cast<int64_t>(n);
    // Holds the lowest refused position found so far; count means none.
    std::atomic<size_t> bad{count};
    for_even_chunks(count >= (size_t(1) << 16), count, copy_unit, [&](size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) {
            const int64_t v = static_cast<int64_t>(index[i]);
            if (v < -m || v >= m) {
                size_t seen = bad.load();
                // Lowers bad to i only while i is smaller. A failed exchange reloads seen, so the
                // comparison is repeated against the newest value: if two threads find positions
                // 70000 and 200, 200 remains whichever comes first.
                while (i < seen && !bad.compare_exchange_weak(seen, i)) {
                }
                // Later positions in this range are larger and could not lower bad.
                return;
            }
        }
    });
    // Read after the loop has finished, so the throw happens on the calling thread and names the
    // same index however the threads interleaved.
    const size_t i = bad.load();
    if (i < count)
        throw std::out_of_range(std::string(op) + ": index " + std::to_string(static_cast<int64_t>(index[i])) +
                                " is out of bounds for axis " + std::to_string(axis) + " with extent " +
                                std::to_string(n));
}

// With n = 5, -2 becomes 3 and 3 stays 3. Callers must have run check_indices with the same n.
template <class Index>
inline size_t wrapped(Index v, size_t n) {
    return v < 0 ? static_cast<size_t>(static_cast<int64_t>(v) + static_cast<int64_t>(n)) : static_cast<size_t>(v);
}

} // namespace detail

// The elements of x at `indices` along `axis` (negative indices count from the
// end), or of the flattened x when the axis is absent. The result has x's shape
// with that axis replaced by the shape of `indices`.
template <class T, class Index>
Array<T> take(const Array<T>& x, const Array<Index>& indices, std::optional<int64_t> axis) {
    // bool counts as an integral type, so it has to be excluded by name; otherwise a mask would be
    // read as positions 0 and 1.
    static_assert(std::is_integral_v<Index> && !std::is_same_v<Index, bool>);
    // Without an axis x is read as its flattened elements, which row-major
    // storage already holds in order: no copy.
    const size_t k = axis ? checked_axis(*axis, x.ndim(), "take") : 0;
    const size_t n = axis ? x.shape()[k] : x.size();
    const Index* index = indices.data();
    const size_t m = indices.size();
    detail::check_indices(index, m, n, k, "take");
    // For x of {2, 5, 3}, axis 1 and indices of {4, 6}, the shape becomes {2, 4, 6, 3}; without an
    // axis it is just that of indices.
    std::vector<size_t> shape;
    if (axis) shape.assign(x.shape().begin(), x.shape().begin() + static_cast<ptrdiff_t>(k));
    shape.insert(shape.end(), indices.shape().begin(), indices.shape().end());
    if (axis) shape.insert(shape.end(), x.shape().begin() + static_cast<ptrdiff_t>(k) + 1, x.shape().end());
    // Repeated indices can make the result much larger than x, so its size is checked before
    // storage is requested.
    checked_element_count(shape, sizeof(T));
    Array<T> out(std::move(shape), Layout::RowMajor, no_fill);
    // The result is treated as outer * m rows of inner contiguous elements. In the {2, 5, 3}
    // example outer is 2, m is 24 and inner is 3, giving 48 rows.
    const size_t outer = axis ? extent_product(x.shape(), 0, k) : 1;
    const size_t inner = axis ? extent_product(x.shape(), k + 1, x.ndim()) : 1;
    const size_t rows = outer * m;
    // Beyond this return m is not zero, which the division and remainder by m below depend on.
    if (rows == 0 || inner == 0) return out;
    const T* src = x.data();
    T* dst = out.data();
    // The range counts rows, not elements, so copy_unit is a number of rows here; the choice of
    // the pool still goes by total bytes.
    for_even_chunks(copy_on_pool(rows * inner, sizeof(T)), rows, copy_unit, [&](size_t first, size_t last) {
        if (outer == 1 && inner == 1) {
            for (size_t j = first; j < last; ++j) dst[j] = src[detail::wrapped(index[j], n)];
            return;
        }
        for (size_t r = first; r < last; ++r) {
            // Continuing the example, row 30 has o = 1 and j = 6; if index[6] is -2 it wraps to 3,
            // and the source starts at (1 * 5 + 3) * 3 = 24.
            const size_t o = r / m, j = r % m;
            const T* s = src + (o * n + detail::wrapped(index[j], n)) * inner;
            if (inner == 1) dst[r] = *s;
            else std::memcpy(static_cast<void*>(dst + r * inner), s, inner * sizeof(T));
        }
    });
    return out;
}

// result[..., j, ...] = x[..., indices[..., j, ...], ...] along `axis`: x and
// indices have the same number of axes and broadcast on the others.
template <class T, class Index>
Array<T> take_along_axis(const Array<T>& x, const Array<Index>& indices, int64_t axis) {
    static_assert(std::is_integral_v<Index> && !std::is_same_v<Index, bool>);
    if (x.ndim() == 0) throw std::invalid_argument("take_along_axis: x must have at least one axis");
    if (indices.ndim() != x.ndim())
        throw std::invalid_argument("take_along_axis: indices must have as many axes as x (" +
                                    std::to_string(x.ndim()) + "), not " + std::to_string(indices.ndim()));
    const size_t k = checked_axis(axis, x.ndim(), "take_along_axis");
    const size_t nd = x.ndim(), n = x.shape()[k];
    std::vector<size_t> shape(nd);
    for (size_t j = 0; j < nd; ++j) {
        const size_t e = x.shape()[j], f = indices.shape()[j];
        // Along the chosen axis the extents need not match: the result takes that of indices, and
        // x's extent only bounds the index values.
        if (j == k) shape[j] = f;
        else if (e == f || e == 1 || f == 1) shape[j] = e == 1 ? f : e;
        else
            throw std::invalid_argument("take_along_axis: shapes " + shape_text(x.shape()) + " and " +
                                        shape_text(indices.shape()) + " do not broadcast outside axis " +
                                        std::to_string(k));
    }
    checked_element_count(shape, sizeof(T));
    // Comes before the return for an empty result, so a bad index is reported even when another
    // axis has extent 0.
    detail::check_indices(indices.data(), indices.size(), n, k, "take_along_axis");
    Array<T> out(shape, Layout::RowMajor, no_fill);
    const size_t total = out.size();
    // walk_runs divides by the extents and must not be given an empty one.
    if (total == 0) return out;
    std::vector<ptrdiff_t> sx(nd), si(nd);
    for (size_t j = 0; j < nd; ++j) {
        // x gets step 0 along the chosen axis because the index value, not the result position,
        // decides where to read there. For x of {2, 3}, indices of {2, 2} and axis 1, sx is {3, 0}
        // and si is {2, 1}; at result (1, 0) an index of -1 wraps to 2 and reads src[3 + 2].
        sx[j] = j == k ? 0 : static_cast<ptrdiff_t>(broadcast_step(x.shape()[j], x.strides()[j]));
        si[j] = static_cast<ptrdiff_t>(broadcast_step(indices.shape()[j], indices.strides()[j]));
    }
    const ptrdiff_t along = static_cast<ptrdiff_t>(x.strides()[k]);
    const ptrdiff_t ix = sx.back(), ii = si.back();
    const T* src = x.data();
    const Index* idx = indices.data();
    T* dst = out.data();
    for_even_chunks(copy_on_pool(total, sizeof(T)), total, copy_unit, [&](size_t first, size_t last) {
        walk_runs<2>(shape, {sx.data(), si.data()}, first, last,
                     [&](size_t pos, const std::array<ptrdiff_t, 2>& off, size_t count) {
                         for (size_t i = 0; i < count; ++i) {
                             const ptrdiff_t s = static_cast<ptrdiff_t>(i);
                             const size_t j = detail::wrapped(idx[off[1] + s * ii], n);
                             dst[pos + i] = src[off[0] + s * ix + static_cast<ptrdiff_t>(j) * along];
                         }
                     });
    });
    return out;
}

// The n-th difference along `axis`: out[i] = x[i + 1] - x[i], n times over
// (integers wrap; for bool the difference is x[i + 1] != x[i]).
template <class T>
Array<T> diff(const Array<T>& x, int64_t n, int64_t axis) {
    if (n < 0) throw std::invalid_argument("diff: order n must be non-negative, not " + std::to_string(n));
    if (x.ndim() == 0) throw std::invalid_argument("diff: x must have at least one axis");
    const size_t k = checked_axis(axis, x.ndim(), "diff");
    // Starting from a copy makes order 0 return x's elements unchanged.
    Array<T> cur = with_shape(x, x.shape());
    // Both products leave out axis k, the only extent that changes, so they hold for all passes.
    const size_t outer = extent_product(x.shape(), 0, k), inner = extent_product(x.shape(), k + 1, x.ndim());
    // Stops once the axis is empty, which keeps len - 1 from wrapping and bounds the work for a
    // huge n: extent 3 with n = 5 goes 2, 1, 0 and ends after three passes.
    for (int64_t pass = 0; pass < n && cur.shape()[k] > 0; ++pass) {
        const size_t len = cur.shape()[k];
        std::vector<size_t> shape = cur.shape();
        shape[k] = len - 1;
        Array<T> next(std::move(shape), Layout::RowMajor, no_fill);
        // Per outer position the result is one run: the source shifted by one row minus the source.
        const size_t run = (len - 1) * inner;
        const T* src = cur.data();
        T* dst = next.data();
        // run is 0 when len is 1 or inner is 0, and the loop divides by it.
        if (run > 0)
            for_even_chunks(copy_on_pool(outer * run, sizeof(T)), outer * run, copy_unit,
                            [&](size_t first, size_t last) {
                                // A thread's range may begin inside one run and cover several, so
                                // it is cut at run ends, where the source skips a row that the
                                // result does not have.
                                for (size_t p = first; p < last;) {
                                    const size_t o = p / run, t = p % run;
                                    const size_t count = std::min(run - t, last - p);
                                    // For a source of {2, 4, 3} along axis 1, run is 9 and an
                                    // outer position spans 12 source elements. Position 11 has o =
                                    // 1 and t = 2, so lo is at 14 and hi at 17.
                                    const T* lo = src + o * len * inner + t;
                                    const T* hi = lo + inner;
                                    T* d = dst + p;
                                    // Tested before the integral case, which bool would also
                                    // satisfy.
                                    if constexpr (std::is_same_v<T, bool>)
                                        for (size_t i = 0; i < count; ++i) d[i] = hi[i] != lo[i];
                                    else if constexpr (std::is_integral_v<T>)
                                        for (size_t i = 0; i < count; ++i) d[i] = wrap::sub(hi[i], lo[i]);
                                    else
                                        for (size_t i = 0; i < count; ++i) d[i] = hi[i] - lo[i];
                                    p += count;
                                }
                            });
        // The result becomes the next pass's source, so 1, 4, 9 gives 3, 5 and then 2; src and dst
        // are fetched anew in each pass.
        cur = std::move(next);
    }
    return cur; // more passes than elements leave the axis empty
}

} // namespace velmora
