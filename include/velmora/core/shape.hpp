#pragma once
// Shapes and strides: the checked element count of a shape, packed row-major
// strides, the contiguity tests, the broadcast rule, and the odometer that walks
// a multi-index over a shape.
//
// A shape lists one extent per axis, outermost first. Strides count in whatever
// unit the caller works in (elements, or bytes for foreign buffers) and may be
// signed where a walk can run backwards (slices with negative steps).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora {

// Deep nesting would otherwise let a hostile input exhaust the C++ stack.
inline constexpr size_t max_ndim = 64;

// Element count of `shape` for items of `itemsize` bytes, validated before any
// allocation: nothing may wrap, and the byte size must fit an allocation. A
// shape without axes holds one element; an extent of 0 makes an empty array.
inline size_t checked_element_count(const std::vector<size_t>& shape, size_t itemsize) {
    if (shape.size() > max_ndim) throw std::invalid_argument("too many dimensions (at most 64)");
    size_t n = 1;
    for (size_t e : shape)
        if (__builtin_mul_overflow(n, e, &n)) throw std::length_error("Array: too many elements");
    // An extent of 0 anywhere empties the array, but the other extents must
    // still multiply without wrapping (strides are products of them).
    size_t nonzero = 1;
    for (size_t e : shape)
        if (e != 0 && __builtin_mul_overflow(nonzero, e, &nonzero)) throw std::length_error("Array: too many elements");
    size_t bytes;
    if (__builtin_mul_overflow(nonzero, itemsize, &bytes) ||
        bytes > static_cast<size_t>(std::numeric_limits<std::ptrdiff_t>::max()))
        throw std::length_error("Array: too many elements");
    return n;
}

// The refusal of the operations that make only arrays with at least one axis and
// no zero extent (documented for zeros(()), reshape(()), empty ranges, sparse
// properties of matrices without entries and the like): the constructor's
// messages of old.
inline void require_positive_extents(const std::vector<size_t>& shape) {
    if (shape.empty()) throw std::invalid_argument("Array: shape cannot be empty");
    for (size_t e : shape)
        if (e == 0) throw std::invalid_argument("Array: dimension cannot be 0");
}

// A shape as Python writes it: (2, 3), (5,) or ().
inline std::string shape_text(const std::vector<size_t>& shape) {
    std::string s = "(";
    for (size_t k = 0; k < shape.size(); ++k) s += (k ? ", " : "") + std::to_string(shape[k]);
    return s + (shape.size() == 1 ? ",)" : ")");
}

// Product of the extents of axes [first, last); 1 for an empty range.
inline size_t extent_product(const std::vector<size_t>& shape, size_t first, size_t last) {
    size_t n = 1;
    for (size_t k = first; k < last; ++k) n *= shape[k];
    return n;
}

// Strides of packed row-major storage of `shape`: the last axis steps by `unit`,
// every other by the product of the extents after it.
template <class S = size_t>
std::vector<S> row_major_strides(const std::vector<size_t>& shape, S unit = S(1)) {
    std::vector<S> strides(shape.size());
    S step = unit;
    for (size_t k = shape.size(); k-- > 0;) {
        strides[k] = step;
        step *= static_cast<S>(shape[k]);
    }
    return strides;
}

namespace shape_detail {

// Whether each stride, visiting the axes from last to first (or first to last),
// equals `unit` times the product of the extents visited before it. Axes of
// extent 1 are compared as well.
template <class S>
bool packed(const std::vector<size_t>& shape, const std::vector<S>& strides, S unit, bool last_first) {
    const size_t n = shape.size();
    S expected = unit;
    for (size_t i = 0; i < n; ++i) {
        const size_t k = last_first ? n - 1 - i : i;
        if (strides[k] != expected) return false;
        expected *= static_cast<S>(shape[k]);
    }
    return true;
}

} // namespace shape_detail

// C order: the last axis steps by `unit`, each other by the product of the extents after it.
template <class S>
bool is_row_major_contiguous(const std::vector<size_t>& shape, const std::vector<S>& strides, S unit = S(1)) {
    return shape_detail::packed(shape, strides, unit, true);
}

// Fortran order: the first axis steps by `unit`, each other by the product of the extents before it.
template <class S>
bool is_column_major_contiguous(const std::vector<size_t>& shape, const std::vector<S>& strides, S unit = S(1)) {
    return shape_detail::packed(shape, strides, unit, false);
}

// The shape two shapes broadcast to. Axes are aligned at the right and an axis a
// shape lacks counts as extent 1; equal extents stay, an extent 1 gives way to
// the other (also to 0: an empty axis stays empty), and any other pair throws
// std::invalid_argument with `message`
// (each caller names its own operation). Nothing is allocated before the check.
inline std::vector<size_t> broadcast_shapes(const std::vector<size_t>& a, const std::vector<size_t>& b,
                                            const char* message) {
    const size_t rank = std::max(a.size(), b.size());
    auto extent = [rank](const std::vector<size_t>& s, size_t i) {
        const size_t lead = rank - s.size();
        return i < lead ? size_t(1) : s[i - lead];
    };
    for (size_t i = 0; i < rank; ++i) {
        const size_t ea = extent(a, i), eb = extent(b, i);
        if (ea != eb && ea != 1 && eb != 1) throw std::invalid_argument(message);
    }
    std::vector<size_t> out(rank);
    for (size_t i = 0; i < rank; ++i) {
        const size_t ea = extent(a, i);
        out[i] = ea == 1 ? extent(b, i) : ea; // 1 gives way, also to 0
    }
    return out;
}

// How far an operand moves along one axis of a broadcast: its stride, or nothing
// where its extent is 1 and the axis repeats the same elements.
inline size_t broadcast_step(size_t extent, size_t stride) noexcept { return extent == 1 ? 0 : stride; }

// Per-axis steps of an operand's first `axes` axes within a broadcast result of
// `rank` axes, aligned at the right: 0 on the axes it lacks or repeats.
inline std::vector<size_t> broadcast_steps(const std::vector<size_t>& shape, const std::vector<size_t>& strides,
                                           size_t axes, size_t rank) {
    std::vector<size_t> steps(rank, 0);
    const size_t lead = rank - axes;
    for (size_t p = 0; p < axes; ++p) steps[lead + p] = broadcast_step(shape[p], strides[p]);
    return steps;
}
inline std::vector<size_t> broadcast_steps(const std::vector<size_t>& shape, const std::vector<size_t>& strides,
                                           size_t rank) {
    return broadcast_steps(shape, strides, shape.size(), rank);
}

// A multi-index over the first `axes` extents of a shape, stepped in row-major
// order (last axis fastest), carrying N linear offsets along: offset k is the sum
// over the axes of index[j] * steps[k][j]. Callers walk the outer axes with it
// and run their innermost axis themselves, so the per-element loop stays tight.
//
//     Odometer<size_t, 1> walk(shape, shape.size() - 1, {strides.data()});
//     do { inner_loop(base + walk.offset(0)); } while (walk.next());
//
// The extents and steps are borrowed and must outlive the walk. A walk over no
// axes visits one, empty, index.
template <class Step, size_t N>
class Odometer {
public:
    Odometer(const std::vector<size_t>& extent, size_t axes, std::array<const Step*, N> steps)
        : extent_(extent.data()), axes_(axes), steps_(steps) {
        if (axes > max_ndim) throw std::length_error("too many dimensions (at most 64)");
        std::fill_n(index_.begin(), axes, size_t(0));
        offset_.fill(Step(0));
    }

    const size_t* index() const noexcept { return index_.data(); }
    Step offset(size_t k) const noexcept { return offset_[k]; }

    // Moves to the next index; false once every index has been visited, with the
    // index and the offsets back at zero.
    bool next() noexcept {
        for (size_t j = axes_; j-- > 0;) {
            for (size_t k = 0; k < N; ++k) offset_[k] += steps_[k][j];
            if (++index_[j] < extent_[j]) return true;
            for (size_t k = 0; k < N; ++k) offset_[k] -= steps_[k][j] * static_cast<Step>(extent_[j]);
            index_[j] = 0;
        }
        return false;
    }

private:
    const size_t* extent_;
    size_t axes_;
    std::array<const Step*, N> steps_;
    std::array<size_t, max_ndim> index_; // the first axes_ entries are in use
    std::array<Step, N> offset_;
};

} // namespace velmora
