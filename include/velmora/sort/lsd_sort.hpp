#pragma once
// Least significant digit first radix sort of the keys of a long line, for a
// sort of values (no positions carried) of 32-bit keys: three passes of 11-bit
// digits measured faster there than the most significant digit first sort
// (about 0.6 of its time at 10^6 floats), which stays faster for 64-bit keys
// (six passes against a first cut and in-cache work).
//
// Every pass moves all keys by one digit of lsd_bits, lowest digit first; each
// pass keeps the order of equal digits, so after the last pass the keys are
// sorted and the sort is stable. A digit in which no key differs from the first
// key moves nothing and is skipped. The threads share every pass by chunks of
// positions: each counts its chunk's digits, and its keys of digit b go to the
// slots of b after those of every earlier chunk, which is where a sequential
// pass puts them, so the result is the same on any number of threads. The last
// pass writes the values straight from the keys into the output.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "velmora/core/work_split.hpp"
#include "velmora/sort/radix_sort.hpp"

namespace velmora::sorting {

// The digit of every pass: 11 bits (3 passes for 32-bit keys).
inline constexpr unsigned lsd_bits = 11;
inline constexpr size_t lsd_buckets = size_t(1) << lsd_bits;

// The digits (shift and width) an LSD sort of keys varying in `varying` passes over.
struct LsdDigits {
    unsigned count = 0;
    unsigned shift[8] = {};
    unsigned width[8] = {};
};

template <class K>
LsdDigits lsd_digits(K varying) noexcept {
    LsdDigits d;
    for (unsigned shift = 0; shift < key_bits<K>; shift += lsd_bits) {
        const unsigned width = std::min(lsd_bits, key_bits<K> - shift);
        if (digit_at(varying, shift, width) == 0) continue;
        d.shift[d.count] = shift;
        d.width[d.count] = width;
        ++d.count;
    }
    return d;
}

namespace lsd_detail {

// Counts of digit (shift, width) of from[first, last) into h (lsd_buckets slots).
template <class K>
void count_digit(const K* from, size_t first, size_t last, unsigned shift, unsigned width, size_t* h) noexcept {
    std::fill_n(h, lsd_buckets, size_t(0));
    for (size_t i = first; i < last; ++i) ++h[digit_at(from[i], shift, width)];
}

// Slots: starts[c * lsd_buckets + b] is where chunk c's first key of digit b goes.
inline void chunk_starts(const std::vector<size_t>& counts, size_t parts, std::vector<size_t>& starts) {
    size_t base = 0;
    for (size_t b = 0; b < lsd_buckets; ++b)
        for (size_t c = 0; c < parts; ++c) {
            starts[c * lsd_buckets + b] = base;
            base += counts[c * lsd_buckets + b];
        }
}

// Moves from[first, last) by digit (shift, width): put(slot, key) stores key at slot.
template <class K, class Put>
void scatter_digit(const K* from, size_t first, size_t last, unsigned shift, unsigned width, const size_t* starts,
                   const Put& put) noexcept {
    size_t next[lsd_buckets];
    std::copy_n(starts, size_t(1) << width, next);
    for (size_t i = first; i < last; ++i) {
        const K k = from[i];
        put(next[digit_at(k, shift, width)]++, k);
    }
}

} // namespace lsd_detail

// Sorts keys[0, n) (scratch spare[0, n)) by the digits d and hands every sorted
// key to last_put(slot, key) in the last pass. Needs d.count >= 1. (Counting
// the first digit in the pass that makes the keys measured slower: it nearly
// doubled that pass.)
template <class K, class Put>
void lsd_sort(K* keys, K* spare, const LsdDigits& d, const std::vector<Chunk>& chunks, ThreadPool* pool,
              const Put& last_put) {
    const size_t parts = chunks.size();
    std::vector<size_t> counts(parts * lsd_buckets), starts(parts * lsd_buckets);
    K* from = keys;
    K* to = spare;
    for (unsigned p = 0; p < d.count; ++p) {
        const unsigned shift = d.shift[p], width = d.width[p];
        radix_detail::over_chunks(pool, chunks, [&](size_t c, size_t first, size_t last) {
            lsd_detail::count_digit(from, first, last, shift, width, counts.data() + c * lsd_buckets);
        });
        lsd_detail::chunk_starts(counts, parts, starts);
        const bool last_pass = p + 1 == d.count;
        radix_detail::over_chunks(pool, chunks, [&](size_t c, size_t first, size_t last) {
            const size_t* s = starts.data() + c * lsd_buckets;
            if (last_pass) {
                lsd_detail::scatter_digit(from, first, last, shift, width, s, last_put);
            } else {
                K* out = to;
                lsd_detail::scatter_digit(from, first, last, shift, width, s, [out](size_t slot, K k) { out[slot] = k; });
            }
        });
        std::swap(from, to);
    }
}

} // namespace velmora::sorting
