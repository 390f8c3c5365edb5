// Reduction kernels written once over generic vectors; each instruction-set unit
// includes this file and instantiates them at its own width (see vector_body.hpp).
// The block-sum structure is the one stated in velmora/kernels/vector_kernels.hpp and is
// the same at every width: a width only decides how many lanes one instruction
// advances.
#pragma once

#include "row_dot_body.hpp"
#include "symmetric_rows_body.hpp"
#include "vector_body.hpp"

#include "velmora/kernels/vector_kernels.hpp"
#include "velmora/core/wrapping.hpp"

namespace velmora::kernels {
namespace {

// Folds the running lanes of a block: lane k takes lane k + width for width
// lanes/2 down to 1, then lane 0 holds the block sum.
template <class T>
inline T fold_lanes(T* lanes) {
    for (size_t w = sum_lanes<T> / 2; w > 0; w /= 2)
        for (size_t k = 0; k < w; ++k) lanes[k] += lanes[k + w];
    return lanes[0];
}

// The block sum of term(0) + ... + term(n - 1), where `vterm(i)` gives the vector
// of term(i), ..., term(i + width - 1).
template <class T, class VTerm, class Term>
inline T block_sum(size_t n, VTerm vterm, Term term) {
    constexpr size_t lanes = sum_lanes<T>, w = width<T>, vectors = lanes / w;
    static_assert(lanes % w == 0, "a vector must not straddle two lane groups");
    Vec<T> acc[vectors];
    for (size_t v = 0; v < vectors; ++v) acc[v] = splat<T>(T(0));
    size_t i = 0;
    for (; i + lanes <= n; i += lanes)
        for (size_t v = 0; v < vectors; ++v) acc[v] += vterm(i + v * w);
    T lane[lanes];
    for (size_t v = 0; v < vectors; ++v) store(lane + v * w, acc[v]);
    for (size_t k = 0; i + k < n; ++k) lane[k] += term(i + k);
    return fold_lanes(lane);
}

// Whole blocks summed side by side, so that one block's chain of additions
// waits on its own lanes only: one block has sum_lanes / width independent
// chains (two at 64 bytes), each adding once per latency of the adder, while
// the loads could feed several. With more blocks in flight the processor
// overlaps their chains; every lane still adds its own terms in increasing
// order, so each block sum keeps its bits.
template <class T>
inline constexpr size_t blocks_side_by_side = 8 / (sum_lanes<T> / width<T>); // eight accumulators in flight

// sums[g] = the block sum of whole block g, for the G blocks that start at term 0,
// sum_block_size, ...; `vterm(i)` gives the vector of terms i, ..., i + width - 1.
template <class T, size_t G, class VTerm>
inline void whole_block_sums(VTerm vterm, T* sums) {
    constexpr size_t lanes = sum_lanes<T>, w = width<T>, vectors = lanes / w;
    static_assert(sum_block_size % lanes == 0, "a whole block fills whole lane groups");
    Vec<T> acc[G][vectors];
#pragma GCC unroll 8
    for (size_t g = 0; g < G; ++g)
#pragma GCC unroll 8
        for (size_t v = 0; v < vectors; ++v) acc[g][v] = splat<T>(T(0));
    for (size_t i = 0; i < sum_block_size; i += lanes)
#pragma GCC unroll 8
        for (size_t g = 0; g < G; ++g)
#pragma GCC unroll 8
            for (size_t v = 0; v < vectors; ++v) acc[g][v] += vterm(g * sum_block_size + i + v * w);
    for (size_t g = 0; g < G; ++g) {
        T lane[lanes];
        for (size_t v = 0; v < vectors; ++v) store(lane + v * w, acc[g][v]);
        sums[g] = fold_lanes(lane);
    }
}

// The block sums of terms [0, n): groups of whole blocks side by side, then the
// rest one block at a time.
template <class T, class VTerm, class Term>
inline void block_sums_of(size_t n, VTerm vterm, Term term, T* sums) {
    constexpr size_t G = blocks_side_by_side<T>;
    size_t s = 0;
    if constexpr (G > 1)
        for (; s + G * sum_block_size <= n; s += G * sum_block_size, sums += G)
            whole_block_sums<T, G>([&](size_t i) { return vterm(s + i); }, sums);
    for (; s < n; s += sum_block_size) {
        const size_t len = n - s < sum_block_size ? n - s : sum_block_size;
        *sums++ = block_sum<T>(len, [&](size_t i) { return vterm(s + i); }, [&](size_t i) { return term(s + i); });
    }
}

template <class T>
void block_sums(const T* x, size_t n, T* sums) {
    block_sums_of<T>(n, [x](size_t i) { return load(x + i); }, [x](size_t i) { return x[i]; }, sums);
}

template <class T>
void dot_block_sums(const T* a, const T* b, size_t n, T* sums) {
    block_sums_of<T>(
        n, [a, b](size_t i) { return load(a + i) * load(b + i); }, [a, b](size_t i) { return a[i] * b[i]; }, sums);
}

template <class T>
void deviation_block_sums(const T* x, size_t n, T center, T* sums) {
    const Vec<T> c = splat(center);
    block_sums_of<T>(
        n,
        [x, c](size_t i) {
            const Vec<T> d = load(x + i) - c;
            return d * d;
        },
        [x, center](size_t i) {
            const T d = x[i] - center;
            return d * d;
        },
        sums);
}

// Block sums of whole columns, the columns side by side: lane l of column c is
// acc[l][c], and the rows of the block go to the lanes in turn, as the elements
// of a block do in block_sum; the lanes are then folded as fold_lanes folds
// them. Every column performs the additions of its block sum in their order, so
// the vectors across columns change only the speed. The lanes of a tile stay in
// the caches while the rows stream past.
template <class T, bool Deviation>
void column_block_sums_of(const T* x, size_t stride, size_t rows, size_t cols, const T* center, T* sums) {
    constexpr size_t lanes = sum_lanes<T>, w = width<T>, vectors = sum_column_tile / w;
    static_assert(sum_column_tile % w == 0, "a tile is whole vectors");
    const size_t whole = cols / w; // vectors of columns; the rest go one at a time
    Vec<T> acc[lanes][vectors];
    Vec<T> c[vectors];
    for (size_t v = 0; v < whole; ++v) {
        for (size_t l = 0; l < lanes; ++l) acc[l][v] = splat<T>(T(0));
        if constexpr (Deviation) c[v] = load(center + v * w);
    }
    auto term = [&](const T* p, size_t v) {
        Vec<T> t = load(p + v * w);
        if constexpr (Deviation) {
            t = t - c[v];
            t = t * t;
        }
        return t;
    };
    // A lane takes `depth` of its rows (l, l + lanes, ...) in order before its
    // running sums go back to the cache: an eighth of the traffic of the lanes,
    // which otherwise costs as much as reading the rows.
    constexpr size_t depth = 8;
    const size_t step = lanes * stride;
    for (size_t r0 = 0; r0 < rows; r0 += lanes * depth) {
        const size_t span = rows - r0 < lanes * depth ? rows - r0 : lanes * depth;
        for (size_t l = 0; l < lanes && l < span; ++l) {
            const size_t count = (span - l + lanes - 1) / lanes; // this lane's rows in the span
            const T* row = x + (r0 + l) * stride;
            if (count == depth) {
                for (size_t v = 0; v < whole; ++v) {
                    Vec<T> a = acc[l][v];
#pragma GCC unroll 8
                    for (size_t j = 0; j < depth; ++j) a += term(row + j * step, v);
                    acc[l][v] = a;
                }
            } else {
                for (size_t v = 0; v < whole; ++v)
                    for (size_t j = 0; j < count; ++j) acc[l][v] += term(row + j * step, v);
            }
        }
    }
    for (size_t h = lanes / 2; h > 0; h /= 2)
        for (size_t l = 0; l < h; ++l)
            for (size_t v = 0; v < whole; ++v) acc[l][v] += acc[l + h][v];
    for (size_t v = 0; v < whole; ++v) store(sums + v * w, acc[0][v]);
    for (size_t col = whole * w; col < cols; ++col) {
        T lane[lanes];
        for (size_t l = 0; l < lanes; ++l) lane[l] = T(0);
        for (size_t r = 0; r < rows; ++r) {
            T term = x[r * stride + col];
            if constexpr (Deviation) {
                term = term - center[col];
                term = term * term;
            }
            lane[r % lanes] += term;
        }
        sums[col] = fold_lanes(lane);
    }
}

template <class T>
void column_block_sums(const T* x, size_t stride, size_t rows, size_t cols, const T* center, T* sums) {
    if (center) column_block_sums_of<T, true>(x, stride, rows, cols, center, sums);
    else column_block_sums_of<T, false>(x, stride, rows, cols, nullptr, sums);
}

// Summed as the unsigned counterpart, where overflow wraps.
template <class T>
T wrapping_sum(const T* x, size_t n) {
    using U = wrap::arithmetic_t<T>;
    constexpr size_t w = width<U>, vectors = 4;
    const U* u = reinterpret_cast<const U*>(x); // same object representation
    Vec<U> acc[vectors];
    for (size_t v = 0; v < vectors; ++v) acc[v] = splat<U>(0);
    size_t i = 0;
    for (; i + vectors * w <= n; i += vectors * w)
        for (size_t v = 0; v < vectors; ++v) acc[v] += load(u + i + v * w);
    U total = 0;
    for (size_t v = 0; v < vectors; ++v)
        for (size_t k = 0; k < w; ++k) total += acc[v][k];
    for (; i < n; ++i) total += u[i];
    return T(total);
}

// Running extremes in independent lanes: the strict-comparison select keeps the
// running value on ties and when the element is NaN, exactly as the scan does,
// and lowers to packed minimum and maximum instructions. Which of two equal
// values (-0.0 and 0.0) survives is for the caller to settle.
template <bool Max, class T>
T extreme_from(const T* x, size_t n, T start) {
    constexpr size_t w = width<T>, vectors = 4;
    Vec<T> best[vectors];
    for (size_t v = 0; v < vectors; ++v) best[v] = splat<T>(start);
    size_t i = 0;
    for (; i + vectors * w <= n; i += vectors * w)
        for (size_t v = 0; v < vectors; ++v) {
            const Vec<T> e = load(x + i + v * w);
            if constexpr (Max) best[v] = best[v] < e ? e : best[v];
            else best[v] = e < best[v] ? e : best[v];
        }
    T result = start;
    for (; i < n; ++i)
        if (Max ? result < x[i] : x[i] < result) result = x[i];
    for (size_t v = 0; v < vectors; ++v)
        for (size_t k = 0; k < w; ++k)
            if (Max ? result < best[v][k] : best[v][k] < result) result = best[v][k];
    return result;
}

template <class T>
T min_from(const T* x, size_t n, T start) {
    return extreme_from<false>(x, n, start);
}
template <class T>
T max_from(const T* x, size_t n, T start) {
    return extreme_from<true>(x, n, start);
}

template <class T>
constexpr ReduceKernels<T> float_reductions() {
    return {&block_sums<T>,           &dot_block_sums<T>,         nullptr, &min_from<T>, &max_from<T>,
            &row_dots<T>,             &lower_symmetric_rows<T>,   &deviation_block_sums<T>,
            &column_block_sums<T>};
}
template <class T>
constexpr ReduceKernels<T> integer_reductions() {
    return {nullptr, nullptr, &wrapping_sum<T>, &min_from<T>, &max_from<T>, nullptr, nullptr, nullptr, nullptr};
}

template <class T>
constexpr ReduceKernels<T> reductions() {
    if constexpr (std::is_floating_point_v<T>) return float_reductions<T>();
    else return integer_reductions<T>();
}

constexpr ReduceTable reductions_at_this_width() {
    return []<class... Ts>(TypeList<Ts...>) { return ReduceTable{reductions<Ts>()...}; }(NumericElementTypes{});
}

} // namespace
} // namespace velmora::kernels
