#pragma once
// The one accumulation rule of every whole-vector floating-point sum (sum() and
// dot): fixed blocks of kernels::sum_block_size elements, each summed in fixed
// lanes by the vector kernels, the block sums then combined pairwise. The
// grouping depends only on the element count, so a sum has the same bits on
// every instruction set and on any number of threads.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "velmora/core/thread_pool.hpp"
#include "velmora/kernels/vector_kernels.hpp"
#include "velmora/core/work_split.hpp"

namespace velmora {

inline constexpr size_t sum_block_size = kernels::sum_block_size;

// Whole-array reductions, dot products and axis folds that read at least this
// many bytes share their work with the pool. They are bound by how fast the
// caches deliver their operands, and below this size one core's share of that
// is all there is: on two-core machines, called in a loop, 10^5 floats
// (400 KB) took 6.0 us to sum or scan on one thread and 6.2-6.4 us shared,
// while 10^5 doubles went from 11 to 8.5-10 us and a dot of them (1.6 MB) from
// 18 to 11.5-14 us. On a busy machine the split costs little, since the caller
// runs any piece that no worker has started.
inline constexpr size_t parallel_reduction_bytes = size_t(1) << 19;

inline bool reduces_in_parallel(size_t bytes) noexcept { return bytes >= parallel_reduction_bytes; }

// A parallel block sum is handed out in pieces of this many whole blocks: a
// chunk boundary never falls inside a block, and a piece is as many blocks as
// the vector kernels sum side by side.
inline constexpr size_t blocks_per_piece = 4;

namespace detail {

// Pairs neighbouring values until one is left; an odd last value moves up as is.
template <class T>
T pairwise_total(T* v, size_t m) {
    while (m > 1) {
        const size_t half = m / 2;
        for (size_t k = 0; k < half; ++k) v[k] = v[2 * k] + v[2 * k + 1];
        if (m % 2) v[half] = v[m - 1];
        m = half + m % 2;
    }
    return v[0];
}

// Calls blocks(first, last, sums + first / sum_block_size) over [0, n), on the
// calling thread or shared with `pool_source()` when the n elements read many
// bytes (bytes_per_element each), then combines the block sums. Small sums keep
// their block sums on the stack.
template <class T, class Blocks, class PoolSource>
T blocked_total(size_t n, size_t bytes_per_element, const Blocks& blocks, PoolSource pool_source) {
    const size_t count = (n + sum_block_size - 1) / sum_block_size;
    const bool parallel = reduces_in_parallel(n * bytes_per_element);
    constexpr size_t on_stack = 64;
    if (!parallel && count <= on_stack) {
        T sums[on_stack];
        blocks(size_t(0), n, sums);
        return pairwise_total(sums, count);
    }
    std::vector<T> sums(count);
    if (!parallel) {
        blocks(size_t(0), n, sums.data());
    } else {
        constexpr size_t piece = blocks_per_piece * sum_block_size;
        T* out = sums.data();
        share_from_both_ends(pool_source(), (n + piece - 1) / piece, [&blocks, out, n](size_t p) {
            const size_t first = p * piece;
            blocks(first, std::min(n, first + piece), out + first / sum_block_size);
        });
    }
    return pairwise_total(sums.data(), count);
}

} // namespace detail

// Sum of x[0, n) by the block rule.
template <class T, class PoolSource>
T block_rule_sum(const T* x, size_t n, PoolSource pool_source) {
    const auto kernel = kernels::reduce_kernels<T>().block_sums;
    return detail::blocked_total<T>(
        n, sizeof(T), [x, kernel](size_t first, size_t last, T* sums) { kernel(x + first, last - first, sums); },
        pool_source);
}

// Sum of a[i] * b[i] over [0, n) by the block rule, each product rounded first.
template <class T, class PoolSource>
T block_rule_dot(const T* a, const T* b, size_t n, PoolSource pool_source) {
    const auto kernel = kernels::reduce_kernels<T>().dot_block_sums;
    return detail::blocked_total<T>(
        n, 2 * sizeof(T),
        [a, b, kernel](size_t first, size_t last, T* sums) { kernel(a + first, b + first, last - first, sums); },
        pool_source);
}

} // namespace velmora
