#pragma once
// The two copies every shaping operation is made of. A result is written in
// row-major order and read either through per-axis steps from one source
// (signed steps: a flip walks backwards, a step of 0 repeats a broadcast
// element) or row by row from contiguous pieces of several sources (joins,
// rolls, splits). Keeping the operations to these two loops means only these
// two need to be fast and shared between threads.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "velmora/core/array.hpp"
#include "velmora/core/shape.hpp"
#include "velmora/core/work_split.hpp"

namespace velmora {

// Copies that write at least this many bytes run on the calling thread and the
// pool together: a copy is bound by memory bandwidth, which one core does not
// use up (the element-wise maps share from the same size).
inline constexpr size_t parallel_copy_bytes = size_t(1) << 19;

inline bool copy_on_pool(size_t count, size_t itemsize) { return count * itemsize >= parallel_copy_bytes; }

// Positions are handed to threads in pieces of whole cache lines of the result.
inline constexpr size_t copy_unit = 64;

// Transposes copy square tiles of this side, so that both the rows read and the
// rows written of a tile stay in cache.
inline constexpr size_t transpose_tile = 32;

// Rows [i0, i1) of src (rows x cols, row-major) into the columns [i0, i1) of
// dst (cols x rows, row-major).
template <class T>
void transpose_band(const T* src, size_t rows, size_t cols, T* dst, size_t i0, size_t i1) {
    for (size_t j0 = 0; j0 < cols; j0 += transpose_tile) {
        const size_t j1 = std::min(j0 + transpose_tile, cols);
        for (size_t i = i0; i < i1; ++i)
            for (size_t j = j0; j < j1; ++j) dst[j * rows + i] = src[i * cols + j];
    }
}

// dst = src transposed (src rows x cols, dst cols x rows, both row-major), by
// bands of tile rows, shared with the pool when it is large.
template <class T>
void transpose_into(const T* src, size_t rows, size_t cols, T* dst) {
    const size_t bands = (rows + transpose_tile - 1) / transpose_tile;
    for_even_chunks(copy_on_pool(rows * cols, sizeof(T)), bands, 1, [&](size_t first, size_t last) {
        for (size_t t = first; t < last; ++t)
            transpose_band(src, rows, cols, dst, t * transpose_tile, std::min((t + 1) * transpose_tile, rows));
    });
}

// `axis` of an operation on `ndim` axes, a negative one counted from the end;
// std::out_of_range (IndexError) naming the operation otherwise.
inline size_t checked_axis(int64_t axis, size_t ndim, const char* op) {
    const int64_t n = static_cast<int64_t>(ndim);
    if (axis < -n || axis >= n)
        throw std::out_of_range(std::string(op) + ": axis " + std::to_string(axis) +
                                " is out of bounds for an array of " + std::to_string(ndim) + " axes");
    return static_cast<size_t>(axis < 0 ? axis + n : axis);
}

// Several axes at once, each at most once (std::invalid_argument for a repeat).
inline std::vector<size_t> checked_axes(const std::vector<int64_t>& axes, size_t ndim, const char* op) {
    std::vector<size_t> out;
    out.reserve(axes.size());
    for (int64_t a : axes) {
        const size_t k = checked_axis(a, ndim, op);
        if (std::find(out.begin(), out.end(), k) != out.end())
            throw std::invalid_argument(std::string(op) + ": axis " + std::to_string(k) + " is given twice");
        out.push_back(k);
    }
    return out;
}

// Walks the row-major positions [first, last) of `shape` (at least one axis and
// no empty extent), calling run(position, offsets, count) once per stretch along
// the last axis: offsets[k] is the sum over the axes of index * steps[k][axis] at
// the stretch's first position. Any position can start a walk, so threads can
// take arbitrary pieces of one result.
template <size_t N, class Run>
void walk_runs(const std::vector<size_t>& shape, const std::array<const ptrdiff_t*, N>& steps, size_t first,
               size_t last, const Run& run) {
    if (first >= last) return;
    const size_t nd = shape.size();
    std::array<size_t, max_ndim> index{};
    std::array<ptrdiff_t, N> offset{};
    size_t rest = first;
    for (size_t j = nd; j-- > 0;) {
        index[j] = rest % shape[j];
        rest /= shape[j];
        for (size_t k = 0; k < N; ++k) offset[k] += static_cast<ptrdiff_t>(index[j]) * steps[k][j];
    }
    const size_t inner = shape[nd - 1];
    for (size_t pos = first; pos < last;) {
        const size_t count = std::min(inner - index[nd - 1], last - pos);
        run(pos, offset, count);
        pos += count;
        if (pos == last) break;
        // The stretch ended at the end of the last axis: carry into the outer axes.
        for (size_t k = 0; k < N; ++k)
            offset[k] -= static_cast<ptrdiff_t>(index[nd - 1]) * steps[k][nd - 1];
        index[nd - 1] = 0;
        for (size_t j = nd - 1; j-- > 0;) {
            for (size_t k = 0; k < N; ++k) offset[k] += steps[k][j];
            if (++index[j] < shape[j]) break;
            for (size_t k = 0; k < N; ++k) offset[k] -= static_cast<ptrdiff_t>(shape[j]) * steps[k][j];
            index[j] = 0;
        }
    }
}

// A source read through steps: element (i0, ..., ik) of the result is
// base[i0 * steps[0] + ... + ik * steps[k]].
struct StridedSource {
    std::vector<size_t> shape;
    std::vector<ptrdiff_t> steps;
    ptrdiff_t base = 0;
};

// The same walk with axes of extent 1 dropped and neighbours that step as one
// axis merged, so the inner stretches are as long as the layout allows.
inline StridedSource compacted(const StridedSource& s) {
    StridedSource out;
    out.base = s.base;
    for (size_t j = 0; j < s.shape.size(); ++j) {
        if (s.shape[j] == 1) continue;
        if (!out.shape.empty() && out.steps.back() == s.steps[j] * static_cast<ptrdiff_t>(s.shape[j])) {
            out.shape.back() *= s.shape[j];
            out.steps.back() = s.steps[j];
        } else {
            out.shape.push_back(s.shape[j]);
            out.steps.push_back(s.steps[j]);
        }
    }
    if (out.shape.empty()) {
        out.shape = {1};
        out.steps = {0};
    }
    return out;
}

// A new array of `shape` whose elements are read from `src` through `how` (whose
// shape has the same element count as `shape`).
template <class T>
Array<T> strided_copy(const Array<T>& src, std::vector<size_t> shape, const StridedSource& how) {
    Array<T> out(std::move(shape), Layout::RowMajor, no_fill);
    const size_t n = out.size();
    if (n == 0) return out;
    const StridedSource plan = compacted(how);
    const T* base = src.data() + plan.base;
    T* dst = out.data();
    const ptrdiff_t step = plan.steps.back();
    for_even_chunks(copy_on_pool(n, sizeof(T)), n, copy_unit, [&](size_t first, size_t last) {
        walk_runs<1>(plan.shape, {plan.steps.data()}, first, last,
                     [&](size_t pos, const std::array<ptrdiff_t, 1>& off, size_t count) {
                         const T* s = base + off[0];
                         T* d = dst + pos;
                         if (step == 1) std::memcpy(static_cast<void*>(d), s, count * sizeof(T));
                         else if (step == 0) std::fill_n(d, count, *s);
                         else
                             for (size_t i = 0; i < count; ++i) d[i] = s[static_cast<ptrdiff_t>(i) * step];
                     });
    });
    return out;
}

// The steps of reading `a` in its own row-major order, as signed values.
template <class T>
StridedSource plain_source(const Array<T>& a) {
    return {a.shape(), std::vector<ptrdiff_t>(a.strides().begin(), a.strides().end()), 0};
}

// One contiguous piece of every row of a result: row r takes `length` elements
// from src + r * row_stride.
template <class T>
struct Piece {
    const T* src;
    size_t row_stride;
    size_t length;
};

// Fills `rows` rows of `out`, each the pieces one after another.
template <class T>
void copy_pieces(const std::vector<Piece<T>>& pieces, size_t rows, T* out) {
    size_t row = 0;
    for (const Piece<T>& p : pieces) row += p.length;
    const size_t n = rows * row;
    if (n == 0) return;
    std::vector<size_t> start(pieces.size());
    for (size_t k = 0, s = 0; k < pieces.size(); s += pieces[k].length, ++k) start[k] = s;
    for_even_chunks(copy_on_pool(n, sizeof(T)), n, copy_unit, [&](size_t first, size_t last) {
        size_t r = first / row, within = first % row;
        // The piece holding `within`: the last one starting at or before it that is not empty.
        size_t k = static_cast<size_t>(std::upper_bound(start.begin(), start.end(), within) - start.begin()) - 1;
        while (pieces[k].length == 0 || within >= start[k] + pieces[k].length) ++k;
        for (size_t pos = first; pos < last;) {
            const size_t skip = within - start[k];
            const size_t count = std::min(pieces[k].length - skip, last - pos);
            std::memcpy(static_cast<void*>(out + pos), pieces[k].src + r * pieces[k].row_stride + skip,
                        count * sizeof(T));
            pos += count;
            within += count;
            if (pos == last) break;
            do {
                if (++k == pieces.size()) {
                    k = 0;
                    within = 0;
                    ++r;
                }
            } while (pieces[k].length == 0);
        }
    });
}

// A copy of `a`'s elements under another shape of the same element count.
template <class T>
Array<T> with_shape(const Array<T>& a, std::vector<size_t> shape) {
    Array<T> out(std::move(shape), Layout::RowMajor, no_fill);
    if (out.size() != a.size()) throw std::logic_error("with_shape: element counts differ");
    copy_pieces<T>({{a.data(), 0, a.size()}}, out.size() ? 1 : 0, out.data());
    return out;
}

} // namespace velmora
