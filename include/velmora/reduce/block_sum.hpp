#pragma once
// The one accumulation rule of every whole-vector floating-point sum (sum() and
// dot): fixed blocks of kernels::sum_block_size elements, each summed in fixed
// lanes by the vector kernels, the block sums then combined pairwise. The
// grouping depends only on the element count, so a sum has the same bits on
// every instruction set and on any number of threads. The engine's other
// summation orders are named in summation.hpp.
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
// bytes (bytes_per_element each).
template <class T, class Blocks, class PoolSource>
void fill_block_sums(size_t n, size_t bytes_per_element, const Blocks& blocks, T* sums, PoolSource pool_source) {
    if (!reduces_in_parallel(n * bytes_per_element)) {
        blocks(size_t(0), n, sums);
        return;
    }
    constexpr size_t piece = blocks_per_piece * sum_block_size;
    share_from_both_ends(pool_source(), (n + piece - 1) / piece, [&blocks, sums, n](size_t p) {
        const size_t first = p * piece;
        blocks(first, std::min(n, first + piece), sums + first / sum_block_size);
    });
}

// fill_block_sums, then the block sums combined. Small sums keep their block
// sums on the stack.
template <class T, class Blocks, class PoolSource>
T blocked_total(size_t n, size_t bytes_per_element, const Blocks& blocks, PoolSource pool_source) {
    const size_t count = (n + sum_block_size - 1) / sum_block_size;
    constexpr size_t on_stack = 64;
    if (!reduces_in_parallel(n * bytes_per_element) && count <= on_stack) {
        T sums[on_stack];
        blocks(size_t(0), n, sums);
        return pairwise_total(sums, count);
    }
    std::vector<T> sums(count);
    fill_block_sums(n, bytes_per_element, blocks, sums.data(), pool_source);
    return pairwise_total(sums.data(), count);
}

// The blocks of a plain sum of x, for fill_block_sums and blocked_total.
template <class T>
auto sum_blocks(const T* x) {
    const auto kernel = kernels::reduce_kernels<T>().block_sums;
    return [x, kernel](size_t first, size_t last, T* sums) { kernel(x + first, last - first, sums); };
}

} // namespace detail

// Sum of x[0, n) by the block rule.
template <class T, class PoolSource>
T block_rule_sum(const T* x, size_t n, PoolSource pool_source) {
    return detail::blocked_total<T>(n, sizeof(T), detail::sum_blocks(x), pool_source);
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

// --- a sum taken in pieces -----------------------------------------------------
// A caller holding the elements of one sum in separate pieces (the chunks of a
// distributed array) gets the same bits as block_rule_sum of the whole: each
// piece contributes the sums of the blocks lying wholly inside it, the elements
// of a block cut by a piece boundary are reassembled and summed as one block,
// and all block sums, in order, are combined by combine_block_sums.

// Where the blocks of a sum over `size` elements fall in its piece at positions
// [start, start + n): `head` elements of a block begun before the piece, then
// `blocks` whole blocks, then `tail` elements of a block that goes on after it.
// The sum's last block, short or not, is whole once the piece reaches `size`.
// When no block edge lies in [start, start + n] (both ends included), `bounded`
// is false and all n elements are the inside of one block: they count as the
// head, to be joined with the neighbouring pieces before that block is summed.
struct BlockSpan {
    bool bounded;
    size_t head;
    size_t blocks;
    size_t tail;
};

// Requires start + n <= size.
inline BlockSpan block_span(size_t start, size_t n, size_t size) noexcept {
    const size_t stop = start + n;
    // The first block edge at or after start and the last at or before stop;
    // the end of the sum is an edge.
    const size_t first = std::min((start + sum_block_size - 1) / sum_block_size * sum_block_size, size);
    const size_t last = stop == size ? size : stop / sum_block_size * sum_block_size;
    if (first > last) return {false, n, 0, 0};
    return {true, first - start, (last - first + sum_block_size - 1) / sum_block_size, stop - last};
}

// sums[j] = the sum of block j of x[0, n), for all (n + sum_block_size - 1) /
// sum_block_size blocks; the last may be short. These are the block sums that
// block_rule_sum of x[0, n) combines.
template <class T, class PoolSource>
void block_rule_block_sums(const T* x, size_t n, T* sums, PoolSource pool_source) {
    detail::fill_block_sums(n, sizeof(T), detail::sum_blocks(x), sums, pool_source);
}

// The block sums sums[0, count) of one sum, in order, combined as block_rule_sum
// combines them. Requires count >= 1; sums is overwritten.
template <class T>
T combine_block_sums(T* sums, size_t count) noexcept {
    return detail::pairwise_total(sums, count);
}

} // namespace velmora
