#pragma once
// Least-significant-digit radix sort of unsigned keys, optionally carrying each
// key's original position along. Each pass distributes the keys by one digit of
// `radix_bits` bits, keeping the order of equal digits, so the sort is stable
// by construction and an argsort is the same passes with a position beside each
// key. A pass whose digit is the same for every key moves nothing and is
// skipped (small integers, bools, floats of one sign and binade). The histograms
// of every digit come from one read, made while the keys are built.
//
// In parallel, the positions are cut into chunks, one per thread: each thread
// counts the digit over its chunk, and the chunk's keys of digit b go to the
// slots of b after those of every earlier chunk, which is where a sequential
// stable pass would put them. The result is therefore the same on any number of
// threads (and a stable sort's result is unique anyway).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "velmora/core/work_split.hpp"

namespace velmora::sorting {

// 11-bit digits: 2048 buckets, whose write positions stay in the first two
// cache levels while a pass scatters, and 3 passes for 32-bit keys, 6 for 64.
inline constexpr unsigned radix_bits = 11;
inline constexpr size_t radix_buckets = size_t(1) << radix_bits;

template <class K>
inline constexpr unsigned radix_digits = (8 * sizeof(K) + radix_bits - 1) / radix_bits;

template <class K>
inline size_t digit_of(K key, unsigned d) noexcept {
    return static_cast<size_t>(key >> (d * radix_bits)) & (radix_buckets - 1);
}

// Per-chunk histograms of every digit: counts[(chunk * digits + digit) * buckets + bucket].
template <class K>
class DigitCounts {
public:
    void reset(size_t chunks) {
        chunks_ = chunks;
        counts_.assign(chunks * radix_digits<K> * radix_buckets, 0);
    }
    size_t* of(size_t chunk, unsigned digit) noexcept {
        return counts_.data() + (chunk * radix_digits<K> + digit) * radix_buckets;
    }
    size_t chunks() const noexcept { return chunks_; }

    // Adds every digit of `key` to the histograms of `chunk`.
    void add(size_t chunk, K key) noexcept {
        size_t* c = of(chunk, 0);
        for (unsigned d = 0; d < radix_digits<K>; ++d) ++c[d * radix_buckets + digit_of(key, d)];
    }

private:
    size_t chunks_ = 0;
    std::vector<size_t> counts_;
};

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

// One pass of digit d from src to dst for the positions [first, last), whose
// keys of bucket b start at slot next[b]. Positions are read from src_index, or,
// on the first pass, are the positions themselves.
template <class K, class I, bool carry, bool first_pass>
void scatter(const K* src, K* dst, const I* src_index, I* dst_index, size_t first, size_t last, unsigned d,
             const size_t* starts) noexcept {
    // A local copy: stores into dst (of the same integer type as the slots)
    // could otherwise alias the slots and force a reload after every store.
    size_t next[radix_buckets];
    std::copy_n(starts, radix_buckets, next);
    for (size_t i = first; i < last; ++i) {
        const K k = src[i];
        const size_t slot = next[digit_of(k, d)]++;
        dst[slot] = k;
        if constexpr (carry) dst_index[slot] = first_pass ? static_cast<I>(i) : src_index[i];
    }
}

} // namespace radix_detail

// Sorts keys[0, n) ascending and stably. counts holds the histograms of every
// digit over the chunks of `chunks`, of the keys as they lie. When `index` is
// not null, it receives the original position of each sorted key. `spare` (and
// `spare_index`) are scratch of n elements. Returns true when the result ended
// in the spare buffers, false when it is in keys (and index).
template <class K, class I>
bool radix_sort(K* keys, K* spare, I* index, I* spare_index, size_t n, const std::vector<Chunk>& chunks,
                DigitCounts<K>& counts, ThreadPool* pool) {
    K* src = keys;
    K* dst = spare;
    I* src_index = index;
    I* dst_index = spare_index;
    bool in_spare = false, first_pass = true;
    const size_t parts = chunks.size();
    std::vector<size_t> totals(radix_buckets), starts(parts * radix_buckets);
    for (unsigned d = 0; d < radix_digits<K>; ++d) {
        std::fill(totals.begin(), totals.end(), size_t(0));
        for (size_t c = 0; c < parts; ++c) {
            const size_t* h = counts.of(c, d);
            for (size_t b = 0; b < radix_buckets; ++b) totals[b] += h[b];
        }
        if (n == 0 || std::find(totals.begin(), totals.end(), n) != totals.end()) continue;
        if (!first_pass)
            // The keys have moved since they were counted: count this digit again per chunk.
            radix_detail::over_chunks(pool, chunks, [&](size_t c, size_t first, size_t last) {
                size_t* h = counts.of(c, d);
                std::fill_n(h, radix_buckets, size_t(0));
                for (size_t i = first; i < last; ++i) ++h[digit_of(src[i], d)];
            });
        size_t base = 0;
        for (size_t b = 0; b < radix_buckets; ++b) {
            for (size_t c = 0; c < parts; ++c) {
                starts[c * radix_buckets + b] = base;
                base += counts.of(c, d)[b];
            }
        }
        radix_detail::over_chunks(pool, chunks, [&](size_t c, size_t first, size_t last) {
            const size_t* next = starts.data() + c * radix_buckets;
            if (!index) radix_detail::scatter<K, I, false, false>(src, dst, nullptr, nullptr, first, last, d, next);
            else if (first_pass) radix_detail::scatter<K, I, true, true>(src, dst, nullptr, dst_index, first, last, d, next);
            else radix_detail::scatter<K, I, true, false>(src, dst, src_index, dst_index, first, last, d, next);
        });
        std::swap(src, dst);
        std::swap(src_index, dst_index);
        in_spare = !in_spare;
        first_pass = false;
    }
    if (index && first_pass)
        // Nothing moved: every key is where it started.
        radix_detail::over_chunks(pool, chunks, [&](size_t, size_t first, size_t last) {
            for (size_t i = first; i < last; ++i) index[i] = static_cast<I>(i);
        });
    return in_spare;
}

} // namespace velmora::sorting
