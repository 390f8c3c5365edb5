#pragma once
// Radix sort of unsigned keys, stable, optionally carrying each key's original
// position along.
//
// Most significant digit first: one pass over the whole line (by all threads)
// cuts it into up to 2048 ranges of equal top digits, a digit as wide as cuts
// it into ranges of about split_target keys (that fit in the core's
// second-level cache; where the top digit would leave longer ranges, as floats
// clustered in a few exponents do, a wider digit's values are gathered into
// ranges of about equal size instead); each range is cut again by its next
// digit, in cache, into ranges of a few keys, which insertion finishes. Every
// pass moves keys in their order within a digit and insertion is stable, so the
// sort is stable by construction, and an argsort is the same passes with a
// position beside each key. A digit that is the same for every key of a range moves nothing and is
// skipped (bits above the highest in which the keys differ are never looked
// at); keys that differ in few low bits (small integers) are counted instead.
//
// In parallel, the first pass cuts the positions into one chunk per thread:
// each thread counts the digit over its chunk, and the chunk's keys of digit b
// go to the slots of b after those of every earlier chunk, which is where a
// sequential pass puts them; the ranges are then shared out, a range to one
// thread. The result is the same on any number of threads (and a stable
// sort's result is unique anyway).
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "velmora/core/work_split.hpp"

namespace velmora::sorting {

// The digits that cut a line: 11 bits, 2048 ranges, whose write positions stay
// in the first cache levels while a pass scatters.
inline constexpr unsigned split_bits = 11;
inline constexpr size_t split_buckets = size_t(1) << split_bits;
// Keys that differ in at most this many low bits are sorted by counting.
inline constexpr unsigned counting_bits = 16;
// The digit whose values the first pass of a skewed line gathers into groups:
// its counters (32-bit) stay in the second-level cache.
inline constexpr unsigned group_bits = 16;
// Ranges below this are finished by insertion.
inline constexpr size_t insertion_range = 32;
// A cut of a range that no longer fits in the core's second-level cache aims at
// ranges of about split_target keys, which then do; a cut of a range in cache
// aims at ranges of about `insertion_range / 2` keys, so that the counters of a
// cut cost little beside its keys.
inline constexpr size_t cached_range = size_t(1) << 14;
inline constexpr size_t split_target = 2048;

template <class K>
inline constexpr unsigned key_bits = 8 * sizeof(K);

// The `width` bits of key from bit `shift` on.
template <class K>
inline size_t digit_at(K key, unsigned shift, unsigned width) noexcept {
    return static_cast<size_t>(key >> shift) & ((size_t(1) << width) - 1);
}

// The width of the digit that cuts n keys with `bits` bits left (when the keys
// are spread evenly, into ranges of the sizes above).
inline unsigned split_width(size_t n, unsigned bits) noexcept {
    const size_t target = n > cached_range ? split_target : insertion_range / 2;
    const unsigned wanted = static_cast<unsigned>(std::bit_width(n / target));
    return std::min({split_bits, bits, std::max(1u, wanted)});
}

namespace radix_detail {

// Runs work(chunk, first, last) over the chunks: on the pool when there is one
// and more than one chunk, otherwise in order on this thread.
template <class Work>
void over_chunks(ThreadPool* pool, const std::vector<Chunk>& chunks, const Work& work) {
    if (pool && chunks.size() > 1) {
        run_chunks(*pool, chunks, work);
        return;
    }
    for (size_t c = 0; c < chunks.size(); ++c) work(c, chunks[c].first, chunks[c].last);
}

// Keys (and positions) of a range in two buffers: `from` holds them, `to` is
// scratch of the same length.
template <class K, class I>
struct Range {
    K* from;
    K* to;
    I* from_index; // null when no positions are carried
    I* to_index;
    size_t n;

    Range part(size_t first, size_t count) const noexcept {
        return {from + first, to + first, from_index ? from_index + first : nullptr,
                from_index ? to_index + first : nullptr, count};
    }
    // The same range seen from the other buffer (after a pass moved it there).
    Range swapped() const noexcept { return {to, from, to_index, from_index, n}; }
    void copy_over() const noexcept {
        std::memcpy(to, from, n * sizeof(K));
        if (from_index) std::memcpy(to_index, from_index, n * sizeof(I));
    }
};

// One pass from r.from to r.to over the positions [first, last), whose keys
// of bucket b = bucket(key) (one of `buckets`) start at slot starts[b].
// Positions are read from r.from_index, or are the positions themselves
// (`own`, first pass).
template <class K, class I, bool carry, bool own, class Bucket>
void scatter(const Range<K, I>& r, size_t first, size_t last, const Bucket& bucket, size_t buckets,
             const size_t* starts) noexcept {
    // A local copy: stores into r.to (of the same integer type as the slots)
    // could otherwise alias the slots and force a reload after every store.
    size_t next[split_buckets];
    std::copy_n(starts, buckets, next);
    for (size_t i = first; i < last; ++i) {
        const K k = r.from[i];
        const size_t slot = next[bucket(k)]++;
        r.to[slot] = k;
        if constexpr (carry) r.to_index[slot] = own ? static_cast<I>(i) : r.from_index[i];
    }
}

template <class K, class I, class Bucket>
void scatter_range(const Range<K, I>& r, size_t first, size_t last, const Bucket& bucket, size_t buckets,
                   const size_t* starts, bool own) noexcept {
    if (!r.to_index) scatter<K, I, false, false>(r, first, last, bucket, buckets, starts);
    else if (own) scatter<K, I, true, true>(r, first, last, bucket, buckets, starts);
    else scatter<K, I, true, false>(r, first, last, bucket, buckets, starts);
}

// The bucket of a key by its digit (shift, width).
template <class K>
auto by_digit(unsigned shift, unsigned width) noexcept {
    return [shift, width](K k) { return digit_at(k, shift, width); };
}

// Stable insertion by key; the result stays in r.from. A key not below its
// predecessor (half of them in a random range) moves nothing.
template <class K, class I, bool carry>
void insertion_sort_with(const Range<K, I>& r) noexcept {
    K* key = r.from;
    I* position = r.from_index;
    for (size_t i = 1; i < r.n; ++i) {
        const K k = key[i];
        if (!(k < key[i - 1])) continue;
        I p{};
        if constexpr (carry) p = position[i];
        size_t j = i;
        do {
            key[j] = key[j - 1];
            if constexpr (carry) position[j] = position[j - 1];
            --j;
        } while (j > 0 && k < key[j - 1]);
        key[j] = k;
        if constexpr (carry) position[j] = p;
    }
}

template <class K, class I>
void insertion_sort(const Range<K, I>& r) noexcept {
    if (r.from_index) insertion_sort_with<K, I, true>(r);
    else insertion_sort_with<K, I, false>(r);
}

// Sorts a range on bits [0, bits) (the bits above are equal across it) on this
// thread. The result ends in r.from when `keep` holds, else in r.to.
template <class K, class I>
void sort_range(const Range<K, I>& r, unsigned bits, bool keep) {
    if (bits == 0 || r.n < 2) {
        if (!keep) r.copy_over();
        return;
    }
    if (r.n < insertion_range) {
        insertion_sort(r);
        if (!keep) r.copy_over();
        return;
    }
    const unsigned width = split_width(r.n, bits), shift = bits - width;
    const size_t buckets = size_t(1) << width;
    // Counters of narrow digits (every cut in cache) on the stack, of wide ones
    // on the heap, so that a chain of cuts (up to one per bit) keeps its frames small.
    constexpr size_t stack_buckets = 256;
    size_t stack_counts[stack_buckets], stack_starts[stack_buckets];
    std::vector<size_t> heap;
    if (buckets > stack_buckets) heap.resize(2 * buckets);
    size_t* counts = heap.empty() ? stack_counts : heap.data();
    size_t* starts = heap.empty() ? stack_starts : heap.data() + buckets;
    std::fill_n(counts, buckets, size_t(0));
    for (size_t i = 0; i < r.n; ++i) ++counts[digit_at(r.from[i], shift, width)];
    if (std::find(counts, counts + buckets, r.n) != counts + buckets) {
        sort_range(r, shift, keep); // one digit throughout: nothing to move
        return;
    }
    size_t base = 0;
    for (size_t b = 0; b < buckets; ++b) {
        starts[b] = base;
        base += counts[b];
    }
    scatter_range(r, 0, r.n, by_digit<K>(shift, width), buckets, starts, false);
    const Range<K, I> moved = r.swapped();
    for (size_t b = 0; b < buckets; ++b)
        if (counts[b]) sort_range(moved.part(starts[b], counts[b]), shift, !keep);
}

// Keys that differ only in their low `bits` bits, with at least as many keys
// as values of those bits, sorted by counting: one read counts each value; the
// sorted keys are then written from the counts, or, with positions, moved once
// as a single pass of that digit would. Returns whether the result is in r.to.
template <class K, class I>
bool counting_sort(const Range<K, I>& r, unsigned bits) {
    const size_t values = size_t(1) << bits;
    std::vector<size_t> counts(values, 0);
    for (size_t i = 0; i < r.n; ++i) ++counts[digit_at(r.from[i], 0, bits)];
    if (!r.from_index) {
        // Equal keys are the same key: write each value as often as it occurs.
        const K high = r.n ? K(r.from[0] & ~K(values - 1)) : K(0);
        K* out = r.from;
        for (size_t v = 0; v < values; ++v) out = std::fill_n(out, counts[v], K(high | K(v)));
        return false;
    }
    size_t base = 0;
    for (size_t v = 0; v < values; ++v) base += std::exchange(counts[v], base);
    for (size_t i = 0; i < r.n; ++i) {
        const size_t slot = counts[digit_at(r.from[i], 0, bits)]++;
        r.to[slot] = r.from[i];
        r.to_index[slot] = static_cast<I>(i);
    }
    return true;
}

// Sorts the ranges [range_start[b], range_start[b + 1]) of r.from in place,
// range b on its low bits(b) bits, shared by the pool's threads: a thread
// takes the next range as it finishes one. (Largest first would balance
// better; in order is enough.)
template <class K, class I, class Bits>
void sort_ranges(const Range<K, I>& r, const std::vector<size_t>& range_start, size_t threads, ThreadPool& pool,
                 const Bits& bits) {
    const size_t ranges = range_start.size() - 1;
    std::atomic<size_t> next{0};
    run_chunks(pool, std::vector<Chunk>(threads, Chunk{0, 0}), [&](size_t, size_t, size_t) {
        for (size_t b; (b = next.fetch_add(1, std::memory_order_relaxed)) < ranges;) {
            const size_t count = range_start[b + 1] - range_start[b];
            if (count) sort_range(r.part(range_start[b], count), bits(b), true);
        }
    });
}

// The first pass for keys whose top digit leaves ranges too long for the
// cache (floats cluster in a few exponents): the top group_bits bits are
// counted, and their values, in order, gathered into up to split_buckets
// groups of about n / split_buckets keys (a value more common than that is a
// group of its own). The pass moves the keys by group, as a pass of a digit
// would, and each group is then sorted from the highest bit in which its
// values differ. A group is a run of consecutive values, so the order of the
// groups is the order of the keys. The result ends in r.to.
template <class K, class I>
void grouped_first_pass(const Range<K, I>& r, unsigned high, const std::vector<Chunk>& chunks, ThreadPool& pool) {
    const unsigned width = std::min(group_bits, high), shift = high - width;
    const size_t values = size_t(1) << width, parts = chunks.size();
    std::vector<uint32_t> counts(parts * values, 0);
    run_chunks(pool, chunks, [&](size_t c, size_t first, size_t last) {
        uint32_t* h = counts.data() + c * values;
        for (size_t i = first; i < last; ++i) ++h[digit_at(r.from[i], shift, width)];
    });
    const size_t target = std::max(r.n / split_buckets, split_target);
    std::vector<uint16_t> group_of(values);
    std::vector<size_t> first_value{0};
    size_t in_group = 0;
    for (size_t v = 0; v < values; ++v) {
        if (in_group >= target && first_value.size() < split_buckets) {
            first_value.push_back(v);
            in_group = 0;
        }
        group_of[v] = static_cast<uint16_t>(first_value.size() - 1);
        for (size_t c = 0; c < parts; ++c) in_group += counts[c * values + v];
    }
    const size_t groups = first_value.size();
    first_value.push_back(values);
    // Each chunk's keys of group g go behind those of the earlier groups and
    // of the earlier chunks' keys of g.
    std::vector<size_t> starts(parts * groups), range_start(groups + 1);
    size_t base = 0;
    for (size_t g = 0; g < groups; ++g) {
        range_start[g] = base;
        for (size_t c = 0; c < parts; ++c) {
            starts[c * groups + g] = base;
            for (size_t v = first_value[g]; v < first_value[g + 1]; ++v) base += counts[c * values + v];
        }
    }
    range_start[groups] = r.n;
    const uint16_t* group = group_of.data();
    run_chunks(pool, chunks, [&](size_t c, size_t first, size_t last) {
        scatter_range(r, first, last, [group, shift, width](K k) { return size_t(group[digit_at(k, shift, width)]); },
                      groups, starts.data() + c * groups, true);
    });
    // Keys of group g agree above the highest bit in which its first and last
    // values differ.
    sort_ranges(r.swapped(), range_start, parts, pool, [&](size_t g) {
        const size_t spread = first_value[g] ^ (first_value[g + 1] - 1);
        return shift + static_cast<unsigned>(std::bit_width(spread));
    });
}

} // namespace radix_detail

// Sorts keys[0, n) ascending and stably; when `index` is not null, the position
// of each sorted key before the sort is written beside it. `spare` (and
// `spare_index`) are scratch of n elements. `high` is the number of low bits in
// which the keys may differ (the bits above it are equal throughout). With a
// pool the first pass and the ranges are shared by its threads, over `chunks`.
// Returns true when the result ended in the spare buffers, false when it is in
// keys (and index).
template <class K, class I>
bool radix_sort(K* keys, K* spare, I* index, I* spare_index, size_t n, unsigned high,
                const std::vector<Chunk>& chunks, ThreadPool* pool) {
    using radix_detail::Range;
    const Range<K, I> all{keys, spare, index, spare_index, n};
    if (high <= counting_bits && n >= (size_t(1) << high))
        return radix_detail::counting_sort(all, high);
    const bool split = pool && chunks.size() > 1 && n > cached_range && high > 0;
    if (!split) {
        if (index)
            for (size_t i = 0; i < n; ++i) index[i] = static_cast<I>(i);
        radix_detail::sort_range(all, high, true);
        return false;
    }
    // The first pass, by chunks: each thread counts its chunk's top digit, then
    // moves its keys behind those of the earlier chunks.
    const unsigned width = split_width(n, high), shift = high - width;
    const size_t buckets = size_t(1) << width, parts = chunks.size();
    std::vector<size_t> counts(parts * buckets, 0), starts(parts * buckets);
    run_chunks(*pool, chunks, [&](size_t c, size_t first, size_t last) {
        size_t* h = counts.data() + c * buckets;
        for (size_t i = first; i < last; ++i) ++h[digit_at(keys[i], shift, width)];
    });
    std::vector<size_t> range_start(buckets + 1);
    size_t base = 0, largest = 0;
    for (size_t b = 0; b < buckets; ++b) {
        range_start[b] = base;
        for (size_t c = 0; c < parts; ++c) {
            starts[c * buckets + b] = base;
            base += counts[c * buckets + b];
        }
        largest = std::max(largest, base - range_start[b]);
    }
    range_start[buckets] = n;
    const Range<K, I> moved = all.swapped();
    if (largest > cached_range && high > width && n <= UINT32_MAX) {
        radix_detail::grouped_first_pass(all, high, chunks, *pool);
        return true;
    }
    run_chunks(*pool, chunks, [&](size_t c, size_t first, size_t last) {
        radix_detail::scatter_range(all, first, last, radix_detail::by_digit<K>(shift, width), buckets,
                                    starts.data() + c * buckets, true);
    });
    radix_detail::sort_ranges(moved, range_start, parts, *pool, [shift](size_t) { return shift; });
    return true;
}

} // namespace velmora::sorting
