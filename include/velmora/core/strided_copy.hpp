#pragma once
// Copying a strided n-d block of foreign memory (byte strides, possibly negative)
// into packed row-major storage, one element at a time through a reader.
//
// Transposed and column-major sources have their smallest stride on an outer
// axis: walking them row by row would touch one cache line per element, so they
// are copied in square tiles over that axis and the last one, which keeps both
// sides of a tile in cache.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "velmora/core/shape.hpp"
#include "velmora/core/work_split.hpp"

namespace velmora {

namespace strided_detail {

inline size_t magnitude(std::ptrdiff_t s) noexcept { return s < 0 ? size_t(0) - size_t(s) : size_t(s); }

// Offsets (source bytes, destination elements) of index `o` unravelled over `axes`.
inline void unravel_offsets(size_t o, const std::vector<size_t>& axes, const std::vector<size_t>& shape,
                            const std::vector<std::ptrdiff_t>& src_strides, const std::vector<size_t>& dst_strides,
                            std::ptrdiff_t& src, size_t& dst) {
    src = 0;
    dst = 0;
    for (size_t k = axes.size(); k-- > 0;) {
        const size_t ax = axes[k], i = o % shape[ax];
        o /= shape[ax];
        src += static_cast<std::ptrdiff_t>(i) * src_strides[ax];
        dst += i * dst_strides[ax];
    }
}

} // namespace strided_detail

// dst[k] = read(src + byte offset of the k-th element in row-major order) for every
// element of `shape`; `src` addresses the element whose indices are all 0.
// Shares the work with the pool when `on_pool` holds. The shape has no zero extent.
template <class T, class Read>
void copy_strided(const unsigned char* src, const std::vector<size_t>& shape,
                  const std::vector<std::ptrdiff_t>& strides, T* dst, bool on_pool, const Read& read) {
    using strided_detail::magnitude;
    const size_t nd = shape.size();
    if (nd == 0) {
        dst[0] = read(src);
        return;
    }
    const size_t last = nd - 1;
    // The axis (other than the last) that moves least through memory.
    size_t near = last;
    for (size_t ax = 0; ax < last; ++ax)
        if (shape[ax] > 1 && (near == last || magnitude(strides[ax]) < magnitude(strides[near]))) near = ax;
    const bool tiled = near != last && shape[last] > 1 && magnitude(strides[near]) < magnitude(strides[last]);
    const std::vector<size_t> dst_strides = row_major_strides(shape);

    if (!tiled) {
        // Row by row: every run along the last axis is one step apart.
        std::vector<size_t> outer(last);
        for (size_t ax = 0; ax < last; ++ax) outer[ax] = ax;
        const size_t rows = extent_product(shape, 0, last), inner = shape[last];
        const std::ptrdiff_t step = strides[last];
        const size_t unit = std::max<size_t>(1, 4096 / inner);
        for_even_chunks(on_pool, rows, unit, [&](size_t first, size_t end) {
            for (size_t r = first; r < end; ++r) {
                std::ptrdiff_t s;
                size_t d;
                strided_detail::unravel_offsets(r, outer, shape, strides, dst_strides, s, d);
                const unsigned char* p = src + s;
                T* out = dst + d;
                for (size_t k = 0; k < inner; ++k) out[k] = read(p + static_cast<std::ptrdiff_t>(k) * step);
            }
        });
        return;
    }

    // Tiles over (near, last); every other axis is walked one index at a time.
    constexpr size_t tile = 32;
    std::vector<size_t> others;
    for (size_t ax = 0; ax < last; ++ax)
        if (ax != near) others.push_back(ax);
    const size_t n_near = shape[near], n_last = shape[last];
    const size_t near_tiles = (n_near + tile - 1) / tile;
    size_t other_count = 1;
    for (size_t ax : others) other_count *= shape[ax];
    const std::ptrdiff_t s_near = strides[near], s_last = strides[last];
    const size_t d_near = dst_strides[near];
    for_even_chunks(on_pool, other_count * near_tiles, 1, [&](size_t first, size_t end) {
        for (size_t u = first; u < end; ++u) {
            std::ptrdiff_t s;
            size_t d;
            strided_detail::unravel_offsets(u / near_tiles, others, shape, strides, dst_strides, s, d);
            const size_t i0 = (u % near_tiles) * tile, i1 = std::min(i0 + tile, n_near);
            for (size_t j0 = 0; j0 < n_last; j0 += tile) {
                const size_t j1 = std::min(j0 + tile, n_last);
                for (size_t j = j0; j < j1; ++j) {
                    const unsigned char* p = src + s + static_cast<std::ptrdiff_t>(j) * s_last;
                    T* out = dst + d + j;
                    for (size_t i = i0; i < i1; ++i)
                        out[i * d_near] = read(p + static_cast<std::ptrdiff_t>(i) * s_near);
                }
            }
        }
    });
}

} // namespace velmora
