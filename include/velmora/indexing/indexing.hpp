#pragma once
// Subscripts as NumPy reads them: integers, slices, new axes, one ellipsis, integer
// index arrays and boolean masks. A key is first planned into a Selection (the
// result's shape and, for every result element, its offset in the source), with
// every index checked; then the selection is gathered into a new array or
// scattered into the source. Nothing is written before the whole key is checked.
//
// Placement of the advanced indices (index arrays and masks, and plain integers
// once there is one of those): their broadcast shape replaces the axes they index
// when they stand next to each other in the key, and comes first in the result
// when a slice, a new axis or an ellipsis separates them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "velmora/core/array.hpp"
#include "velmora/core/shape.hpp"
#include "velmora/core/work_split.hpp"

namespace velmora {

// One component of a key, as the caller parsed it. Index arrays and masks are
// borrowed and must outlive the planning.
struct KeyItem {
    enum class Kind : uint8_t { Integer, Slice, NewAxis, Ellipsis, Indices, Mask };
    Kind kind = Kind::Integer;
    int64_t index = 0;                              // Integer
    int64_t start = 0, stop = 0, step = 1;          // Slice, as the interpreter unpacks it (clipped to 64 bits;
                                                    // an absent bound is the extreme of its direction)
    const Array<int64_t>* indices = nullptr;        // Indices
    const Array<bool>* mask = nullptr;              // Mask

    static KeyItem integer(int64_t i) { KeyItem k; k.index = i; return k; }
    static KeyItem slice(int64_t start, int64_t stop, int64_t step) {
        KeyItem k; k.kind = Kind::Slice; k.start = start; k.stop = stop; k.step = step; return k;
    }
    static KeyItem full_slice() { return slice(INT64_MIN, INT64_MAX, 1); }
    static KeyItem new_axis() { KeyItem k; k.kind = Kind::NewAxis; return k; }
    static KeyItem ellipsis() { KeyItem k; k.kind = Kind::Ellipsis; return k; }
    static KeyItem of(const Array<int64_t>& a) { KeyItem k; k.kind = Kind::Indices; k.indices = &a; return k; }
    static KeyItem of(const Array<bool>& m) { KeyItem k; k.kind = Kind::Mask; k.mask = &m; return k; }
};

// One result axis that steps through the source by a fixed number of elements.
struct SteppedAxis {
    size_t extent;
    int64_t step;
};

// Where every element of a selection lies in the source, in the result's
// row-major order: base + the offsets of the outer axes + block[b] + the offsets
// of the inner axes, where b runs over the block (the broadcast positions of the
// advanced indices; a single position 0 when there are none).
struct Selection {
    std::vector<size_t> shape;       // the result's shape
    int64_t base = 0;
    std::vector<SteppedAxis> outer;  // result axes before the block
    std::vector<int64_t> block{0};
    std::vector<SteppedAxis> inner;  // result axes after the block, merged where they run on
    bool scalar = false;             // one integer per axis (of at least one) and nothing else
    bool distinct = true;            // no two result elements share a source element (no index arrays)
    // A block that is one index array read as the walk goes (see plan_selection):
    // the block's offsets are its checked entries times `index_stride`.
    const int64_t* indices = nullptr;
    size_t index_axis = 0, index_extent = 0;
    int64_t index_stride = 0;
    size_t index_count = 0;

    size_t size() const { return extent_product(shape, 0, shape.size()); }
    size_t block_count() const { return indices ? index_count : block.size(); }
};

namespace indexing_detail {

[[noreturn]] inline void out_of_bounds(int64_t i, size_t axis, size_t n) {
    throw std::out_of_range("index " + std::to_string(i) + " is out of bounds for axis " + std::to_string(axis) +
                            " with size " + std::to_string(n));
}

// i (negative counts from the end) as a position on an axis of extent n, or npos.
inline size_t wrap_index(int64_t i, size_t n) noexcept {
    uint64_t u = static_cast<uint64_t>(i);
    if (i < 0) {
        if (static_cast<uint64_t>(-(i + 1)) >= n) return SIZE_MAX;
        u += n;
    }
    return u < n ? static_cast<size_t>(u) : SIZE_MAX;
}

// A shape as NumPy's indexing messages write it, without spaces: (2,3).
inline std::string compact_shape_text(const std::vector<size_t>& s) {
    std::string t = "(";
    for (size_t k = 0; k < s.size(); ++k) t += (k ? "," : "") + std::to_string(s[k]);
    return t + (s.size() == 1 ? ",)" : ")");
}

// The interpreter's slice adjustment for an axis of extent n: first position and length.
inline void adjust_slice(int64_t start, int64_t stop, int64_t step, size_t n, int64_t& first, size_t& length) {
    const int64_t len = static_cast<int64_t>(n);
    auto clamp = [&](int64_t v) {
        if (v < 0) {
            v += len;
            if (v < 0) v = step < 0 ? -1 : 0;
        } else if (v >= len) {
            v = step < 0 ? len - 1 : len;
        }
        return v;
    };
    start = clamp(start);
    stop = clamp(stop);
    length = 0;
    if (step < 0) {
        if (stop < start) length = static_cast<size_t>((start - stop - 1) / (-step) + 1);
    } else if (start < stop) {
        length = static_cast<size_t>((stop - start - 1) / step + 1);
    }
    first = length == 0 ? 0 : start;
}

// Chunks of a range of positions for one or both threads, and each chunk's count
// of true mask elements with its first rank among them.
struct MaskScan {
    std::vector<Chunk> chunks;
    std::vector<size_t> first_rank;
    size_t count = 0;
};

inline size_t count_true(const unsigned char* m, size_t n) {
    size_t c = 0;
    for (size_t i = 0; i < n; ++i) c += m[i];
    return c;
}

inline MaskScan scan_mask(const Array<bool>& mask, bool on_pool) {
    MaskScan scan;
    const size_t n = mask.size();
    const auto* m = reinterpret_cast<const unsigned char*>(mask.data());
    scan.chunks = on_pool ? even_chunks(n, default_pool().thread_count(), 4096) : std::vector<Chunk>{};
    if (!on_pool && n) scan.chunks.push_back({0, n});
    std::vector<size_t> counts(scan.chunks.size());
    auto count = [&](size_t c, size_t first, size_t last) { counts[c] = count_true(m + first, last - first); };
    if (on_pool) run_chunks(default_pool(), scan.chunks, count);
    else if (n) count(0, 0, n);
    scan.first_rank.resize(counts.size());
    for (size_t c = 0; c < counts.size(); ++c) {
        scan.first_rank[c] = scan.count;
        scan.count += counts[c];
    }
    return scan;
}

// emit(rank, position) for every true position of the mask, chunk by chunk as
// scanned. Each chunk emits at most its scanned count, so a mask written by
// another thread in between can only leave ranks unemitted, never overrun them.
template <class Emit>
void for_true(const Array<bool>& mask, const MaskScan& scan, bool on_pool, const Emit& emit) {
    const auto* m = reinterpret_cast<const unsigned char*>(mask.data());
    auto run = [&](size_t c, size_t first, size_t last) {
        size_t rank = scan.first_rank[c];
        const size_t end = c + 1 < scan.chunks.size() ? scan.first_rank[c + 1] : scan.count;
        for (size_t i = first; i < last && rank < end; ++i)
            if (m[i]) emit(rank++, i);
    };
    if (on_pool) run_chunks(default_pool(), scan.chunks, run);
    else if (!scan.chunks.empty()) run(0, scan.chunks[0].first, scan.chunks[0].last);
}

// An advanced index: its broadcastable shape and the source offsets it selects.
struct Advanced {
    std::vector<size_t> shape;
    std::vector<int64_t> offsets;
};

inline Advanced index_offsets(const Array<int64_t>& idx, size_t axis, size_t extent, size_t stride, bool on_pool) {
    Advanced a{idx.shape(), std::vector<int64_t>(idx.size())};
    const int64_t* src = idx.data();
    int64_t* dst = a.offsets.data();
    for_even_chunks(on_pool, idx.size(), 4096, [&](size_t first, size_t last) {
        for (size_t k = first; k < last; ++k) {
            const int64_t i = src[k];
            const size_t p = wrap_index(i, extent);
            if (p == SIZE_MAX) out_of_bounds(i, axis, extent);
            dst[k] = static_cast<int64_t>(p * stride);
        }
    });
    return a;
}

// A mask over the axes [axis, axis + k) of a row-major source: the offsets of its
// true positions. Row-major storage makes position i of those axes lie i times the
// last of their strides away.
inline Advanced mask_offsets(const Array<bool>& mask, size_t unit, bool on_pool) {
    const MaskScan scan = scan_mask(mask, on_pool);
    Advanced a{{scan.count}, std::vector<int64_t>(scan.count, 0)};
    int64_t* dst = a.offsets.data();
    for_true(mask, scan, on_pool, [&](size_t rank, size_t i) { dst[rank] = static_cast<int64_t>(i * unit); });
    return a;
}

} // namespace indexing_detail

// Plans `key` over an array of this shape and (row-major) strides. Throws
// std::out_of_range (IndexError) for a key that does not fit: "too many indices",
// "index out of bounds" for a plain integer, NumPy's messages for the rest.
// `on_pool` shares the conversion of large index arrays and masks with the pool.
// With `read_only`, for selections that are only gathered, a key whose one
// advanced index is an index array keeps that array and leaves its entries to
// be checked as the gather reads them (once each), instead of converting them
// into offsets first; a scatter needs every index checked before it writes.
inline Selection plan_selection(const std::vector<size_t>& shape, const std::vector<size_t>& strides,
                                const std::vector<KeyItem>& key, bool on_pool, bool read_only = false) {
    using namespace indexing_detail;
    using Kind = KeyItem::Kind;
    const size_t nd = shape.size();
    size_t consumed = 0, ellipses = 0, n_advanced = 0;
    bool any_array = false;
    for (const KeyItem& k : key) {
        n_advanced += k.kind == Kind::Indices || k.kind == Kind::Mask;
        switch (k.kind) {
        case Kind::Integer: case Kind::Slice: case Kind::Indices: ++consumed; break;
        case Kind::Mask: consumed += k.mask->ndim(); break;
        case Kind::Ellipsis: ++ellipses; break;
        case Kind::NewAxis: break;
        }
        any_array = any_array || k.kind == Kind::Indices || k.kind == Kind::Mask;
    }
    if (consumed > nd) throw std::out_of_range("too many indices");
    if (ellipses > 1) throw std::out_of_range("an index can only have a single ellipsis ('...')");

    Selection sel;
    sel.scalar = nd > 0 && ellipses == 0 && !any_array && consumed == nd &&
                 std::all_of(key.begin(), key.end(), [](const KeyItem& k) { return k.kind == Kind::Integer; });
    sel.distinct = std::none_of(key.begin(), key.end(), [](const KeyItem& k) { return k.kind == Kind::Indices; });

    std::vector<SteppedAxis> axes;      // the basic result axes in key order
    size_t block_at = SIZE_MAX;         // basic axes before the first advanced index
    bool separated = false;             // a basic axis between two advanced indices
    size_t basic_since_advanced = 0;
    std::vector<Advanced> advanced;
    auto mark_advanced = [&] {
        if (block_at == SIZE_MAX) block_at = axes.size();
        else if (basic_since_advanced) separated = true;
        basic_since_advanced = 0;
    };
    auto add_axis = [&](SteppedAxis a) {
        axes.push_back(a);
        if (block_at != SIZE_MAX) ++basic_since_advanced;
    };

    size_t ax = 0;
    int64_t base = 0;
    auto full_axis = [&] {
        add_axis({shape[ax], shape[ax] > 1 ? static_cast<int64_t>(strides[ax]) : 0});
        ++ax;
    };
    for (const KeyItem& k : key) {
        switch (k.kind) {
        case Kind::Integer: {
            const size_t p = wrap_index(k.index, shape[ax]);
            if (p == SIZE_MAX) throw std::out_of_range("index out of bounds");
            base += static_cast<int64_t>(p * strides[ax]);
            if (any_array) mark_advanced();
            ++ax;
            break;
        }
        case Kind::Slice: {
            int64_t first;
            size_t length;
            adjust_slice(k.start, k.stop, k.step, shape[ax], first, length);
            base += first * static_cast<int64_t>(strides[ax]);
            // With two or more positions |step| < extent, so the product is in range;
            // one position or none never steps.
            add_axis({length, length <= 1 ? 0 : k.step * static_cast<int64_t>(strides[ax])});
            ++ax;
            break;
        }
        case Kind::NewAxis: add_axis({1, 0}); break;
        case Kind::Ellipsis:
            // An ellipsis separates advanced indices even when it stands for no axis.
            if (block_at != SIZE_MAX) ++basic_since_advanced;
            for (size_t n = nd - consumed; n-- > 0;) full_axis();
            break;
        case Kind::Indices:
            mark_advanced();
            if (read_only && n_advanced == 1) {
                sel.indices = k.indices->data();
                sel.index_axis = ax;
                sel.index_extent = shape[ax];
                sel.index_stride = static_cast<int64_t>(strides[ax]);
                sel.index_count = k.indices->size();
                advanced.push_back({k.indices->shape(), {}});
            } else {
                advanced.push_back(index_offsets(*k.indices, ax, shape[ax], strides[ax], on_pool));
            }
            ++ax;
            break;
        case Kind::Mask: {
            const Array<bool>& m = *k.mask;
            for (size_t j = 0; j < m.ndim(); ++j)
                if (m.shape()[j] != shape[ax + j])
                    throw std::out_of_range("boolean index did not match indexed array along axis " +
                                            std::to_string(ax + j) + "; size of axis is " +
                                            std::to_string(shape[ax + j]) +
                                            " but size of corresponding boolean axis is " +
                                            std::to_string(m.shape()[j]));
            mark_advanced();
            const size_t unit = m.ndim() ? strides[ax + m.ndim() - 1] : 0;
            advanced.push_back(mask_offsets(m, unit, on_pool));
            ax += m.ndim();
            break;
        }
        }
    }
    while (ax < nd) full_axis();
    sel.base = base;

    // The block: the advanced offsets broadcast together and summed.
    std::vector<size_t> block_shape;
    if (!advanced.empty()) {
        for (const Advanced& a : advanced) {
            try {
                block_shape = broadcast_shapes(block_shape, a.shape, "");
            } catch (const std::invalid_argument&) {
                std::string text = "shape mismatch: indexing arrays could not be broadcast together with shapes";
                for (const Advanced& b : advanced) text += " " + compact_shape_text(b.shape);
                throw std::out_of_range(text);
            }
        }
        if (advanced.size() == 1) {
            sel.block = std::move(advanced[0].offsets);
        } else {
            const size_t count = extent_product(block_shape, 0, block_shape.size());
            sel.block.assign(count, 0);
            if (count) {
                for (const Advanced& a : advanced) {
                    const std::vector<size_t> steps =
                        broadcast_steps(a.shape, row_major_strides(a.shape), block_shape.size());
                    Odometer<size_t, 1> walk(block_shape, block_shape.size(), {steps.data()});
                    size_t j = 0;
                    do sel.block[j++] += a.offsets[walk.offset(0)];
                    while (walk.next());
                }
            }
        }
        if (separated) block_at = 0;
    } else {
        block_at = 0;
    }

    sel.outer.assign(axes.begin(), axes.begin() + static_cast<std::ptrdiff_t>(block_at));
    for (const SteppedAxis& a : sel.outer) sel.shape.push_back(a.extent);
    sel.shape.insert(sel.shape.end(), block_shape.begin(), block_shape.end());
    for (size_t j = block_at; j < axes.size(); ++j) sel.shape.push_back(axes[j].extent);
    // Inner axes of extent 1 are dropped and neighbours that run on are merged, so
    // the innermost runs are as long as they can be.
    for (size_t j = block_at; j < axes.size(); ++j) {
        const SteppedAxis a = axes[j];
        if (a.extent == 1) continue;
        if (!sel.inner.empty() && sel.inner.back().step == a.step * static_cast<int64_t>(a.extent)) {
            sel.inner.back().extent *= a.extent;
            sel.inner.back().step = a.step;
        } else {
            sel.inner.push_back(a);
        }
    }
    // Without a block the outer axes carry the rows to split between threads: all
    // but the innermost run.
    if (advanced.empty() && sel.inner.size() > 1) {
        sel.outer.insert(sel.outer.end(), sel.inner.begin(), sel.inner.end() - 1);
        sel.inner.erase(sel.inner.begin(), sel.inner.end() - 1);
    }
    return sel;
}

namespace indexing_detail {

// run(j, offset, n, step) for every run of a selection's elements in the rows
// [first, last): result positions j .. j + n - 1 lie at source offsets
// offset + k * step. A row is one position of the outer axes and of the block.
template <class Run>
void walk_rows(const Selection& s, size_t first, size_t last, const Run& run) {
    const size_t nb = s.block_count();
    std::vector<size_t> inner_extent;
    std::vector<int64_t> inner_step;
    for (const SteppedAxis& a : s.inner) {
        inner_extent.push_back(a.extent);
        inner_step.push_back(a.step);
    }
    const size_t depth = inner_extent.size();
    const size_t run_length = depth ? inner_extent[depth - 1] : 1;
    const int64_t run_step = depth ? inner_step[depth - 1] : 0;
    const size_t per_row = extent_product(inner_extent, 0, depth);
    // The row's outer index and block position are counted along, not divided
    // out per row: a division costs more than gathering one element.
    const size_t n_outer = s.outer.size();
    std::vector<size_t> oi(n_outer);
    size_t b = first % nb;
    int64_t outer_offset = s.base;
    for (size_t k = n_outer, rest = first / nb; k-- > 0;) {
        oi[k] = rest % s.outer[k].extent;
        rest /= s.outer[k].extent;
        outer_offset += static_cast<int64_t>(oi[k]) * s.outer[k].step;
    }
    size_t j = first * per_row;
    for (size_t r = first; r < last; ++r) {
        int64_t row = outer_offset;
        if (s.indices) {
            const int64_t i = s.indices[b];
            const size_t p = wrap_index(i, s.index_extent);
            if (p == SIZE_MAX) out_of_bounds(i, s.index_axis, s.index_extent);
            row += static_cast<int64_t>(p) * s.index_stride;
        } else {
            row += s.block[b];
        }
        if (depth <= 1) {
            run(j, row, run_length, run_step);
            j += run_length;
        } else {
            Odometer<int64_t, 1> walk(inner_extent, depth - 1, {inner_step.data()});
            do {
                run(j, row + walk.offset(0), run_length, run_step);
                j += run_length;
            } while (walk.next());
        }
        if (++b < nb) continue;
        b = 0;
        for (size_t k = n_outer; k-- > 0;) {
            outer_offset += s.outer[k].step;
            if (++oi[k] < s.outer[k].extent) break;
            outer_offset -= s.outer[k].step * static_cast<int64_t>(s.outer[k].extent);
            oi[k] = 0;
        }
    }
}

// Rows of a selection over one or both threads, in pieces of about 4096 elements.
template <class Run>
void walk_selection(const Selection& s, bool on_pool, const Run& run) {
    if (s.size() == 0) return;
    size_t rows = s.block_count();
    for (const SteppedAxis& a : s.outer) rows *= a.extent;
    size_t per_row = 1;
    for (const SteppedAxis& a : s.inner) per_row *= a.extent;
    for_even_chunks(on_pool, rows, std::max<size_t>(1, 4096 / per_row),
                    [&](size_t first, size_t last) { walk_rows(s, first, last, run); });
}

} // namespace indexing_detail

// The selected elements as a new array of the selection's shape.
template <class T>
Array<T> gather(const Array<T>& a, const Selection& s, bool on_pool) {
    Array<T> out(s.shape, Layout::RowMajor, no_fill);
    const T* src = a.data();
    T* dst = out.data();
    if (s.indices && s.outer.empty() && s.inner.empty()) {
        // a[idx] picking single elements: the plain loop, with nothing kept in
        // memory between elements, lets the processor overlap the random reads.
        const int64_t* idx = s.indices;
        const size_t extent = s.index_extent;
        const int64_t stride = s.index_stride;
        const T* origin = src + s.base;
        for_even_chunks(on_pool, s.index_count, 4096, [=](size_t first, size_t last) {
            for (size_t k = first; k < last; ++k) {
                const size_t p = indexing_detail::wrap_index(idx[k], extent);
                if (p == SIZE_MAX) indexing_detail::out_of_bounds(idx[k], s.index_axis, extent);
                dst[k] = origin[static_cast<int64_t>(p) * stride];
            }
        });
        return out;
    }
    indexing_detail::walk_selection(s, on_pool, [&](size_t j, int64_t off, size_t n, int64_t step) {
        const T* p = src + off;
        if (n == 1) dst[j] = *p;
        else if (step == 1) std::memcpy(static_cast<void*>(dst + j), p, n * sizeof(T));
        else for (size_t k = 0; k < n; ++k) dst[j + k] = p[static_cast<int64_t>(k) * step];
    });
    return out;
}

// Writes `value` into every selected element. Where index arrays select an
// element more than once the last write wins, as in NumPy, so those run on one thread.
template <class T>
void scatter_value(Array<T>& a, const Selection& s, T value, bool on_pool) {
    T* dst = a.data();
    indexing_detail::walk_selection(s, on_pool && s.distinct, [&](size_t, int64_t off, size_t n, int64_t step) {
        T* p = dst + off;
        if (step == 1) std::fill_n(p, n, value);
        else for (size_t k = 0; k < n; ++k) p[static_cast<int64_t>(k) * step] = value;
    });
}

// Whether values of this shape broadcast to the selection's shape (NumPy's rule
// for assignment: leading extents of 1 beyond the target's rank are allowed).
inline bool assignable(const std::vector<size_t>& values, const std::vector<size_t>& target) {
    const size_t nv = values.size(), nt = target.size();
    for (size_t k = 0; k < nv; ++k) {
        const size_t e = values[nv - 1 - k];
        if (k >= nt) {
            if (e != 1) return false;
        } else if (e != 1 && e != target[nt - 1 - k]) {
            return false;
        }
    }
    return true;
}

// Throws std::invalid_argument (ValueError) unless values of this shape can be
// assigned to a selection of shape `target`.
inline void require_assignable(const std::vector<size_t>& values, const std::vector<size_t>& target) {
    if (!assignable(values, target))
        throw std::invalid_argument("could not broadcast input array from shape " +
                                    indexing_detail::compact_shape_text(values) + " into shape " +
                                    indexing_detail::compact_shape_text(target));
}

// Writes the elements of `values`, broadcast to the selection's shape, into the
// selected elements; values that do not broadcast are refused before anything is written.
template <class T>
void scatter(Array<T>& a, const Selection& s, const Array<T>& values, bool on_pool) {
    require_assignable(values.shape(), s.shape);
    if (values.size() == 1) return scatter_value(a, s, values.data()[0], on_pool);
    const size_t total = s.size();
    if (values.size() != total) {
        // Repeat the values out to the selection's shape first: the walk hands out
        // result positions, and a position of a packed array is its own offset.
        Array<T> full(s.shape, Layout::RowMajor, no_fill);
        // Leading axes beyond the selection's rank have extent 1 and are dropped.
        const size_t rank = s.shape.size(), lead = values.ndim() > rank ? values.ndim() - rank : 0;
        const std::vector<size_t> shape(values.shape().begin() + lead, values.shape().end());
        const std::vector<size_t> strides(values.strides().begin() + lead, values.strides().end());
        const std::vector<size_t> steps = broadcast_steps(shape, strides, rank);
        if (total) {
            Odometer<size_t, 1> walk(s.shape, rank, {steps.data()});
            size_t j = 0;
            do full.data()[j++] = values.data()[walk.offset(0)];
            while (walk.next());
        }
        return scatter(a, s, full, on_pool);
    }
    T* dst = a.data();
    const T* src = values.data();
    indexing_detail::walk_selection(s, on_pool && s.distinct, [&](size_t j, int64_t off, size_t n, int64_t step) {
        T* p = dst + off;
        if (n == 1) *p = src[j];
        else if (step == 1) std::memcpy(static_cast<void*>(p), src + j, n * sizeof(T));
        else for (size_t k = 0; k < n; ++k) p[static_cast<int64_t>(k) * step] = src[j + k];
    });
}

// ---- a mask over the leading axes, the one component of a key ---------------

// a[mask] where the mask covers the leading axes of `a` (the caller has checked
// its shape): the true rows packed, without building a list of offsets.
template <class T>
Array<T> compress_leading(const Array<T>& a, const Array<bool>& mask, bool on_pool) {
    using namespace indexing_detail;
    const MaskScan scan = scan_mask(mask, on_pool);
    std::vector<size_t> shape{scan.count};
    shape.insert(shape.end(), a.shape().begin() + static_cast<std::ptrdiff_t>(mask.ndim()), a.shape().end());
    Array<T> out(std::move(shape), Layout::RowMajor, no_fill);
    const size_t row = extent_product(a.shape(), mask.ndim(), a.ndim());
    const T* src = a.data();
    T* dst = out.data();
    if (row == 0 || scan.count == 0) return out;
    const auto* m = reinterpret_cast<const unsigned char*>(mask.data());
    auto run = [&](size_t c, size_t first, size_t last) {
        size_t rank = scan.first_rank[c];
        const size_t end = c + 1 < scan.chunks.size() ? scan.first_rank[c + 1] : scan.count;
        if (row == 1) {
            // Branch-free: every element is stored and the rank moves on only past
            // true ones; it stops at the chunk's own count, so nothing outside the
            // chunk's share of the result is touched.
            for (size_t i = first; i < last && rank < end; ++i) {
                dst[rank] = src[i];
                rank += m[i];
            }
        } else {
            for (size_t i = first; i < last && rank < end; ++i)
                if (m[i]) std::memcpy(static_cast<void*>(dst + row * rank++), src + row * i, row * sizeof(T));
        }
        // Ranks left over (the mask changed under us) must still hold defined values.
        if (rank < end) std::fill(dst + row * rank, dst + row * end, T(0));
    };
    if (on_pool) run_chunks(default_pool(), scan.chunks, run);
    else run(0, scan.chunks[0].first, scan.chunks[0].last);
    return out;
}

// a[mask] = value where the mask covers the leading axes of `a`.
template <class T>
void fill_leading(Array<T>& a, const Array<bool>& mask, T value, bool on_pool) {
    const size_t row = extent_product(a.shape(), mask.ndim(), a.ndim());
    const auto* m = reinterpret_cast<const unsigned char*>(mask.data());
    T* dst = a.data();
    for_even_chunks(on_pool, mask.size(), 4096, [&](size_t first, size_t last) {
        if (row == 1) {
            for (size_t i = first; i < last; ++i) dst[i] = m[i] ? value : dst[i];
        } else {
            for (size_t i = first; i < last; ++i)
                if (m[i]) std::fill_n(dst + row * i, row, value);
        }
    });
}

} // namespace velmora
