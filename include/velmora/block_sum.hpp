#pragma once
// The one accumulation rule of every whole-vector floating-point sum (sum() and
// dot): fixed blocks of kernels::sum_block_size elements, each summed in fixed
// lanes by the vector kernels, the block sums then combined pairwise. The
// grouping depends only on the element count, so a sum has the same bits on
// every instruction set and on any number of threads.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "velmora/thread_pool.hpp"
#include "velmora/vector_kernels.hpp"
#include "velmora/work_split.hpp"

namespace velmora {

inline constexpr size_t sum_block_size = kernels::sum_block_size;

// Whole-array reductions, dot products and axis folds of at least this many
// elements share their work with the pool. Measured on two-core machines, with
// workers polling for ThreadPool::spin_time after each round: at 10^5 doubles,
// called from Python in a loop, the split takes a sum from about 10 to 7.5
// microseconds and a dot from 22-27 to about 15. On a busy machine the split
// costs little, since the caller runs any chunk that no worker has started.
inline constexpr size_t parallel_reduction_threshold = size_t(1) << 16;

inline bool reduces_in_parallel(size_t size) noexcept { return size >= parallel_reduction_threshold; }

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
// calling thread or shared with `pool_source()` when n is large, then combines
// the block sums. Small sums keep their block sums on the stack.
template <class T, class Blocks, class PoolSource>
T blocked_total(size_t n, const Blocks& blocks, PoolSource pool_source) {
    const size_t count = (n + sum_block_size - 1) / sum_block_size;
    constexpr size_t on_stack = 64;
    if (!reduces_in_parallel(n) && count <= on_stack) {
        T sums[on_stack];
        blocks(size_t(0), n, sums);
        return pairwise_total(sums, count);
    }
    std::vector<T> sums(count);
    if (!reduces_in_parallel(n)) {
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
        n, [x, kernel](size_t first, size_t last, T* sums) { kernel(x + first, last - first, sums); }, pool_source);
}

// Sum of a[i] * b[i] over [0, n) by the block rule, each product rounded first.
template <class T, class PoolSource>
T block_rule_dot(const T* a, const T* b, size_t n, PoolSource pool_source) {
    const auto kernel = kernels::reduce_kernels<T>().dot_block_sums;
    return detail::blocked_total<T>(
        n, [a, b, kernel](size_t first, size_t last, T* sums) { kernel(a + first, b + first, last - first, sums); },
        pool_source);
}

} // namespace velmora
