#pragma once
// Shaping and joining: every result is a new array (there are no views), made
// by one of the two copies of rearrange.hpp.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "velmora/core/array.hpp"
#include "velmora/core/shape.hpp"
#include "velmora/manipulation/rearrange.hpp"

namespace velmora {

// ---- same elements, another shape -------------------------------------------------

// x's elements in row-major order under `shape`, which may hold one -1 (the
// extent that keeps the element count); any other count is refused.
template <class T>
Array<T> reshape_exact(const Array<T>& x, const std::vector<int64_t>& shape) {
    auto shown = [&] {
        std::string s = "(";
        for (size_t k = 0; k < shape.size(); ++k) s += (k ? ", " : "") + std::to_string(shape[k]);
        return s + (shape.size() == 1 ? ",)" : ")");
    };
    if (shape.size() > max_ndim) throw std::invalid_argument("too many dimensions (at most 64)");
    size_t unknown = shape.size(), known = 1;
    for (size_t k = 0; k < shape.size(); ++k) {
        if (shape[k] == -1) {
            if (unknown != shape.size()) throw std::invalid_argument("reshape: only one extent may be -1");
            unknown = k;
        } else if (shape[k] < 0) {
            throw std::invalid_argument("reshape: negative extent in " + shown());
        } else if (__builtin_mul_overflow(known, static_cast<size_t>(shape[k]), &known)) {
            throw std::invalid_argument("reshape: cannot reshape an array of " + std::to_string(x.size()) +
                                        " elements into shape " + shown());
        }
    }
    std::vector<size_t> out(shape.begin(), shape.end());
    const bool fits = unknown == shape.size() ? known == x.size() : known != 0 && x.size() % known == 0;
    if (!fits)
        throw std::invalid_argument("reshape: cannot reshape an array of " + std::to_string(x.size()) +
                                    " elements into shape " + shown());
    if (unknown != shape.size()) out[unknown] = x.size() / known;
    return with_shape(x, std::move(out));
}

// x with new axes of extent 1 at `axes` (positions in the result, which has
// x.ndim() + axes.size() axes).
template <class T>
Array<T> expand_dims(const Array<T>& x, const std::vector<int64_t>& axes) {
    const size_t nd = x.ndim() + axes.size();
    if (nd > max_ndim) throw std::invalid_argument("too many dimensions (at most 64)");
    const std::vector<size_t> at = checked_axes(axes, nd, "expand_dims");
    std::vector<size_t> shape(nd, 1);
    for (size_t j = 0, k = 0; j < nd; ++j)
        if (std::find(at.begin(), at.end(), j) == at.end()) shape[j] = x.shape()[k++];
    return with_shape(x, std::move(shape));
}

// x without the axes `axes` (each of extent 1), or without every axis of extent 1.
template <class T>
Array<T> squeeze(const Array<T>& x, const std::optional<std::vector<int64_t>>& axes) {
    std::vector<size_t> drop;
    if (axes) {
        drop = checked_axes(*axes, x.ndim(), "squeeze");
        for (size_t k : drop)
            if (x.shape()[k] != 1)
                throw std::invalid_argument("squeeze: cannot remove axis " + std::to_string(k) + " of extent " +
                                            std::to_string(x.shape()[k]));
    } else {
        for (size_t k = 0; k < x.ndim(); ++k)
            if (x.shape()[k] == 1) drop.push_back(k);
    }
    std::vector<size_t> shape;
    for (size_t k = 0; k < x.ndim(); ++k)
        if (std::find(drop.begin(), drop.end(), k) == drop.end()) shape.push_back(x.shape()[k]);
    return with_shape(x, std::move(shape));
}

// ---- reordering axes ----------------------------------------------------------------

// x with its axes in the order `axes` (a permutation of 0 .. ndim-1, negative counted from the end).
template <class T>
Array<T> permute_dims(const Array<T>& x, const std::vector<int64_t>& axes) {
    if (axes.size() != x.ndim())
        throw std::invalid_argument("permute_dims: " + std::to_string(axes.size()) + " axes given for an array of " +
                                    std::to_string(x.ndim()) + " axes");
    const std::vector<size_t> order = checked_axes(axes, x.ndim(), "permute_dims");
    StridedSource how;
    for (size_t k : order) {
        how.shape.push_back(x.shape()[k]);
        how.steps.push_back(static_cast<ptrdiff_t>(x.strides()[k]));
    }
    std::vector<size_t> shape = how.shape;
    return strided_copy(x, std::move(shape), how);
}

// x with the axes `source` moved to the positions `destination`, the others in their order.
template <class T>
Array<T> moveaxis(const Array<T>& x, const std::vector<int64_t>& source, const std::vector<int64_t>& destination) {
    if (source.size() != destination.size())
        throw std::invalid_argument("moveaxis: source and destination must name as many axes");
    const std::vector<size_t> from = checked_axes(source, x.ndim(), "moveaxis");
    const std::vector<size_t> to = checked_axes(destination, x.ndim(), "moveaxis");
    std::vector<int64_t> order(x.ndim(), -1);
    for (size_t i = 0; i < from.size(); ++i) order[to[i]] = static_cast<int64_t>(from[i]);
    size_t next = 0;
    for (int64_t& o : order) {
        if (o != -1) continue;
        while (std::find(from.begin(), from.end(), next) != from.end()) ++next;
        o = static_cast<int64_t>(next++);
    }
    return permute_dims(x, order);
}

// The transpose of every matrix of a stack (the last two axes swapped), in tiles
// so that both sides stay in cache.
template <class T>
Array<T> matrix_transpose(const Array<T>& x) {
    if (x.ndim() < 2) throw std::invalid_argument("matrix_transpose: x must have at least 2 axes");
    std::vector<size_t> shape = x.shape();
    const size_t rows = shape[x.ndim() - 2], cols = shape[x.ndim() - 1];
    std::swap(shape[x.ndim() - 2], shape[x.ndim() - 1]);
    Array<T> out(std::move(shape), Layout::RowMajor, no_fill);
    if (out.size() == 0) return out;
    const size_t batch = out.size() / (rows * cols);
    const size_t row_tiles = (rows + transpose_tile - 1) / transpose_tile;
    const T* src = x.data();
    T* dst = out.data();
    // One task per band of tile source rows of one matrix.
    for_even_chunks(copy_on_pool(out.size(), sizeof(T)), batch * row_tiles, 1, [&](size_t first, size_t last) {
        for (size_t t = first; t < last; ++t) {
            const size_t b = t / row_tiles, i0 = (t % row_tiles) * transpose_tile;
            transpose_band(src + b * rows * cols, rows, cols, dst + b * rows * cols, i0,
                           std::min(i0 + transpose_tile, rows));
        }
    });
    return out;
}

// x with the order of the elements reversed along `axes` (every axis when absent).
template <class T>
Array<T> flip(const Array<T>& x, const std::optional<std::vector<int64_t>>& axes) {
    std::vector<size_t> along;
    if (axes) along = checked_axes(*axes, x.ndim(), "flip");
    else
        for (size_t k = 0; k < x.ndim(); ++k) along.push_back(k);
    StridedSource how = plain_source(x);
    for (size_t k : along) {
        if (x.shape()[k] == 0) continue;
        how.base += static_cast<ptrdiff_t>(x.shape()[k] - 1) * how.steps[k];
        how.steps[k] = -how.steps[k];
    }
    return strided_copy(x, x.shape(), how);
}

namespace detail {

// x rolled by `shift` (in [1, n)) along axis k: two contiguous pieces per row.
template <class T>
Array<T> roll_axis(const Array<T>& x, size_t k, size_t shift) {
    const size_t n = x.shape()[k];
    const size_t inner = extent_product(x.shape(), k + 1, x.ndim());
    const size_t outer = extent_product(x.shape(), 0, k);
    Array<T> out(x.shape(), Layout::RowMajor, no_fill);
    const std::vector<Piece<T>> pieces{{x.data() + (n - shift) * inner, n * inner, shift * inner},
                                       {x.data(), n * inner, (n - shift) * inner}};
    copy_pieces(pieces, outer, out.data());
    return out;
}

inline size_t shift_within(int64_t shift, size_t n) {
    const int64_t m = static_cast<int64_t>(n);
    const int64_t r = shift % m;
    return static_cast<size_t>(r < 0 ? r + m : r);
}

} // namespace detail

// x with its elements moved `shifts` places along `axes` (wrapping around), or
// along the flattened array when axes are absent (with one shift). One shift
// with several axes applies to each; shifts for the same axis add up.
template <class T>
Array<T> roll(const Array<T>& x, const std::vector<int64_t>& shifts, const std::optional<std::vector<int64_t>>& axes) {
    if (!axes) {
        if (shifts.size() != 1) throw std::invalid_argument("roll: one shift rolls the flattened array");
        if (x.size() == 0) return x;
        // Row-major storage is the flattened array: two pieces, one copy.
        const size_t s = detail::shift_within(shifts[0], x.size()), n = x.size();
        Array<T> out(x.shape(), Layout::RowMajor, no_fill);
        copy_pieces<T>({{x.data() + (n - s), 0, s}, {x.data(), 0, n - s}}, 1, out.data());
        return out;
    }
    if (shifts.size() != axes->size() && shifts.size() != 1)
        throw std::invalid_argument("roll: shift and axis must have the same length");
    std::vector<int64_t> total(x.ndim(), 0);
    for (size_t i = 0; i < axes->size(); ++i) {
        const size_t k = checked_axis((*axes)[i], x.ndim(), "roll");
        const int64_t s = shifts.size() == 1 ? shifts[0] : shifts[i];
        // Reduced per step, so the sum cannot overflow.
        if (x.shape()[k] != 0) total[k] = static_cast<int64_t>(
            detail::shift_within(static_cast<int64_t>(detail::shift_within(s, x.shape()[k])) + total[k], x.shape()[k]));
    }
    std::optional<Array<T>> cur;
    for (size_t k = 0; k < x.ndim(); ++k)
        if (total[k] != 0) cur = detail::roll_axis(cur ? *cur : x, k, static_cast<size_t>(total[k]));
    return cur ? std::move(*cur) : with_shape(x, x.shape());
}

// ---- broadcasting and repeating -----------------------------------------------------

// x broadcast to `shape`: x's axes aligned at the right, each of x's extents equal
// to the target's or 1.
template <class T>
Array<T> broadcast_to(const Array<T>& x, std::vector<size_t> shape) {
    if (shape.size() > max_ndim) throw std::invalid_argument("too many dimensions (at most 64)");
    const size_t nd = shape.size();
    bool fits = x.ndim() <= nd;
    for (size_t k = 0; fits && k < x.ndim(); ++k) {
        const size_t e = x.shape()[k], t = shape[nd - x.ndim() + k];
        fits = e == t || e == 1;
    }
    if (!fits)
        throw std::invalid_argument("broadcast_to: cannot broadcast shape " + shape_text(x.shape()) + " to " +
                                    shape_text(shape));
    checked_element_count(shape, sizeof(T));
    StridedSource how;
    how.shape = shape;
    for (size_t j : broadcast_steps(x.shape(), x.strides(), nd)) how.steps.push_back(static_cast<ptrdiff_t>(j));
    return strided_copy(x, std::move(shape), how);
}

// x repeated `reps` times along every axis (reps aligned at the right, the
// shorter one padded with 1s).
template <class T>
Array<T> tile(const Array<T>& x, const std::vector<int64_t>& reps) {
    for (int64_t r : reps)
        if (r < 0) throw std::invalid_argument("tile: repetitions must be non-negative");
    const size_t nd = std::max(x.ndim(), reps.size());
    if (nd > max_ndim) throw std::invalid_argument("too many dimensions (at most 64)");
    std::vector<size_t> shape(nd), out_shape(nd);
    StridedSource how;
    const std::vector<size_t> steps = broadcast_steps(x.shape(), x.strides(), nd);
    for (size_t j = 0; j < nd; ++j) {
        const size_t e = j + x.ndim() >= nd ? x.shape()[j + x.ndim() - nd] : 1;
        const size_t r = j + reps.size() >= nd ? static_cast<size_t>(reps[j + reps.size() - nd]) : 1;
        // Output axis j is (r, e) in row-major order: the repetition outside, x's axis inside.
        how.shape.push_back(r);
        how.steps.push_back(0);
        how.shape.push_back(e);
        how.steps.push_back(static_cast<ptrdiff_t>(e == 1 ? 0 : steps[j]));
        if (__builtin_mul_overflow(r, e, &out_shape[j])) throw std::length_error("Array: too many elements");
    }
    checked_element_count(out_shape, sizeof(T));
    return strided_copy(x, std::move(out_shape), how);
}

namespace detail {

// Rows (along `axis`, of `inner` elements each) of x gathered in the order of
// `index` (each in [0, n)), for every outer position.
template <class T, class Index>
void gather_rows(const T* src, size_t outer, size_t n, size_t inner, const Index* index, size_t m, T* out) {
    const size_t rows = outer * m;
    if (rows == 0 || inner == 0) return;
    for_even_chunks(copy_on_pool(rows * inner, sizeof(T)), rows, copy_unit, [&](size_t first, size_t last) {
        if (inner == 1) {
            for (size_t r = first; r < last; ++r) {
                const size_t o = r / m, j = r % m;
                out[r] = src[o * n + static_cast<size_t>(index[j])];
            }
            return;
        }
        for (size_t r = first; r < last; ++r) {
            const size_t o = r / m, j = r % m;
            std::memcpy(static_cast<void*>(out + r * inner), src + (o * n + static_cast<size_t>(index[j])) * inner,
                        inner * sizeof(T));
        }
    });
}

} // namespace detail

// Each element of x (along `axis`, or of the flattened x) repeated: `counts`
// holds one count for all or one per element.
template <class T>
Array<T> repeat(const Array<T>& x, const std::vector<int64_t>& counts, std::optional<int64_t> axis) {
    if (!axis) return repeat(with_shape(x, {x.size()}), counts, int64_t(0));
    const size_t k = checked_axis(*axis, x.ndim(), "repeat");
    const size_t n = x.shape()[k];
    for (int64_t c : counts)
        if (c < 0) throw std::invalid_argument("repeat: repeats must be non-negative");
    if (counts.size() != 1 && counts.size() != n)
        throw std::invalid_argument("repeat: " + std::to_string(counts.size()) + " repeats given for an axis of extent " +
                                    std::to_string(n));
    const size_t outer = extent_product(x.shape(), 0, k), inner = extent_product(x.shape(), k + 1, x.ndim());
    std::vector<size_t> shape = x.shape();
    if (counts.size() == 1) {
        const size_t r = static_cast<size_t>(counts[0]);
        if (__builtin_mul_overflow(n, r, &shape[k])) throw std::length_error("Array: too many elements");
        checked_element_count(shape, sizeof(T));
        // (outer, n, r, inner), the repetition reading the same element.
        StridedSource how{{outer, n, r, inner},
                          {static_cast<ptrdiff_t>(n * inner), static_cast<ptrdiff_t>(inner), 0, 1}, 0};
        return strided_copy(x, std::move(shape), how);
    }
    size_t m = 0;
    for (int64_t c : counts)
        if (__builtin_add_overflow(m, static_cast<size_t>(c), &m)) throw std::length_error("Array: too many elements");
    shape[k] = m;
    checked_element_count(shape, sizeof(T));
    std::vector<size_t> index;
    index.reserve(m);
    for (size_t i = 0; i < n; ++i) index.insert(index.end(), static_cast<size_t>(counts[i]), i);
    Array<T> out(std::move(shape), Layout::RowMajor, no_fill);
    detail::gather_rows(x.data(), outer, n, inner, index.data(), m, out.data());
    return out;
}

// ---- joining and splitting -----------------------------------------------------------

// The arrays joined along `axis` (all with the same number of axes, at least one,
// and the same extents elsewhere), or their flattened elements one after another
// when the axis is absent.
template <class T>
Array<T> concat(const std::vector<const Array<T>*>& xs, std::optional<int64_t> axis) {
    if (xs.empty()) throw std::invalid_argument("concat: need at least one array");
    std::vector<Piece<T>> pieces;
    if (!axis) {
        size_t total = 0;
        for (const Array<T>* x : xs) {
            pieces.push_back({x->data(), 0, x->size()});
            if (__builtin_add_overflow(total, x->size(), &total)) throw std::length_error("Array: too many elements");
        }
        Array<T> out({total}, Layout::RowMajor, no_fill);
        copy_pieces(pieces, 1, out.data());
        return out;
    }
    const Array<T>& first = *xs[0];
    if (first.ndim() == 0) throw std::invalid_argument("concat: arrays without axes cannot be joined along an axis");
    const size_t k = checked_axis(*axis, first.ndim(), "concat");
    std::vector<size_t> shape = first.shape();
    shape[k] = 0;
    for (const Array<T>* x : xs) {
        if (x->ndim() != first.ndim())
            throw std::invalid_argument("concat: all arrays must have the same number of axes");
        for (size_t j = 0; j < first.ndim(); ++j)
            if (j != k && x->shape()[j] != first.shape()[j])
                throw std::invalid_argument("concat: shapes " + shape_text(first.shape()) + " and " +
                                            shape_text(x->shape()) + " do not join along axis " + std::to_string(k));
        if (__builtin_add_overflow(shape[k], x->shape()[k], &shape[k]))
            throw std::length_error("Array: too many elements");
    }
    checked_element_count(shape, sizeof(T));
    const size_t outer = extent_product(first.shape(), 0, k), inner = extent_product(first.shape(), k + 1, first.ndim());
    for (const Array<T>* x : xs) pieces.push_back({x->data(), x->shape()[k] * inner, x->shape()[k] * inner});
    Array<T> out(std::move(shape), Layout::RowMajor, no_fill);
    copy_pieces(pieces, outer, out.data());
    return out;
}

// The arrays (all of one shape) joined along a new axis at `axis`.
template <class T>
Array<T> stack(const std::vector<const Array<T>*>& xs, int64_t axis) {
    if (xs.empty()) throw std::invalid_argument("stack: need at least one array");
    const Array<T>& first = *xs[0];
    const size_t k = checked_axis(axis, first.ndim() + 1, "stack");
    for (const Array<T>* x : xs)
        if (x->shape() != first.shape())
            throw std::invalid_argument("stack: all arrays must have the same shape, not " + shape_text(first.shape()) +
                                        " and " + shape_text(x->shape()));
    std::vector<size_t> shape = first.shape();
    shape.insert(shape.begin() + static_cast<ptrdiff_t>(k), xs.size());
    checked_element_count(shape, sizeof(T));
    const size_t outer = extent_product(first.shape(), 0, k), inner = extent_product(first.shape(), k, first.ndim());
    std::vector<Piece<T>> pieces;
    for (const Array<T>* x : xs) pieces.push_back({x->data(), inner, inner});
    Array<T> out(std::move(shape), Layout::RowMajor, no_fill);
    copy_pieces(pieces, outer, out.data());
    return out;
}

// The arrays x holds along `axis`, each without that axis.
template <class T>
std::vector<Array<T>> unstack(const Array<T>& x, int64_t axis) {
    const size_t k = checked_axis(axis, x.ndim(), "unstack");
    const size_t n = x.shape()[k];
    const size_t outer = extent_product(x.shape(), 0, k), inner = extent_product(x.shape(), k + 1, x.ndim());
    std::vector<size_t> shape = x.shape();
    shape.erase(shape.begin() + static_cast<ptrdiff_t>(k));
    std::vector<Array<T>> out;
    out.reserve(n);
    for (size_t j = 0; j < n; ++j) {
        out.emplace_back(shape, Layout::RowMajor, no_fill);
        copy_pieces<T>({{x.data() + j * inner, n * inner, inner}}, outer, out.back().data());
    }
    return out;
}

} // namespace velmora
