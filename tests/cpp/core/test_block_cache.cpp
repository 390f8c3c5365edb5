/*
 * Exercises BlockCache first on its own with malloc blocks, then through Array, which reuses freed
 * storage. A block passed to give belongs to the cache, which may free it at once or later; one
 * returned by take belongs to the caller again, so the tests free only what take handed back. The
 * last case allocates from several threads together.
 */
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "velmora/core/array.hpp"
#include "velmora/core/block_cache.hpp"

using velmora::Array;
using velmora::BlockCache;

namespace {

constexpr size_t mb = size_t(1) << 20;

// REQUIRE ends the test case on a failed allocation, so the callers need not check for null.
void* block_of(size_t bytes) {
    void* p = std::malloc(bytes);
    REQUIRE(p != nullptr);
    return p;
}

} // namespace

TEST_CASE("a freed block serves the next request of about its size, newest first") {
    BlockCache cache;
    void* older = block_of(8 * mb);
    void* newer = block_of(8 * mb);
    cache.give(older, 8 * mb);
    cache.give(newer, 8 * mb);
    size_t capacity = 0;
    // Too large, or so much smaller that a quarter of the block would be wasted.
    CHECK(cache.take(8 * mb + 1, capacity) == nullptr);
    // Serving 6 MB from an 8 MB block would waste 2 MB, exactly a quarter, which is already too
    // much; 7 MB wastes only an eighth and is served.
    CHECK(cache.take(6 * mb, capacity) == nullptr);
    CHECK(cache.take(7 * mb, capacity) == newer);
    // The capacity reported is the block's own size, not the 7 MB asked for.
    CHECK(capacity == 8 * mb);
    CHECK(cache.take(8 * mb, capacity) == older);
    CHECK(cache.take(8 * mb, capacity) == nullptr);
    std::free(older);
    std::free(newer);
}

TEST_CASE("small and oversized blocks are freed at once; the cache evicts the oldest beyond its bounds") {
    BlockCache cache;
    size_t capacity = 0;
    // The cache frees this block itself, so the test keeps no pointer to it.
    cache.give(block_of(mb), mb);
    CHECK(cache.take(mb, capacity) == nullptr);

    std::vector<void*> kept;
    for (size_t i = 0; i < BlockCache::max_blocks + 2; ++i) {
        // The sizes grow by one byte per block, so every one of them can serve the 4 MB requests
        // below.
        kept.push_back(block_of(4 * mb + i));
        cache.give(kept.back(), 4 * mb + i);
    }
    // The two oldest went back to the system; the rest are there.
    CHECK(cache.take(4 * mb, capacity) == kept[BlockCache::max_blocks + 1]);
    // The decrement in the condition makes i run from max_blocks down to 2; blocks 0 and 1 were
    // evicted and must not be touched.
    for (size_t i = BlockCache::max_blocks + 1; i-- > 2;) {
        void* b = cache.take(4 * mb, capacity);
        CHECK(b == kept[i]);
        std::free(b);
    }
    CHECK(cache.take(4 * mb, capacity) == nullptr);
    std::free(kept[BlockCache::max_blocks + 1]);

    // By bytes: two blocks of more than half the bound never sit together.
    const size_t big = BlockCache::max_bytes / 2 + mb;
    void* first = block_of(big);
    void* second = block_of(big);
    cache.give(first, big);
    cache.give(second, big);
    CHECK(cache.take(big, capacity) == second);
    CHECK(cache.take(big, capacity) == nullptr);
    std::free(second);
}

TEST_CASE("arrays reuse freed storage and still start where their elements should") {
    const size_t n = (8 * mb) / sizeof(double);
    for (int round = 0; round < 3; ++round) {
        Array<double> a({n}, velmora::Layout::RowMajor, velmora::no_fill);
        CHECK(reinterpret_cast<uintptr_t>(a.data()) % 64 == 0);
        // Leaves a non-zero element in the storage when it is released at the end of the round.
        a.flat(n - 1) = 1.0;
        // Zero-filled arrays are zero whatever the cache held.
        Array<double> z({n}, velmora::Layout::RowMajor);
        CHECK(z.flat(0) == 0.0);
        CHECK(z.flat(n - 1) == 0.0);
    }
}

TEST_CASE("threads allocating and freeing large arrays at once") {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 20; ++i) {
                // The exponent cycles through 20, 21 and 22, that is 4, 8 and 16 MB of floats,
                // shifted by t from thread to thread.
                Array<float> a({size_t(1) << (20 + (i + t) % 3)}, velmora::Layout::RowMajor, velmora::no_fill);
                a.flat(0) = float(i);
                // A different value here could mean that two threads were given the same storage.
                CHECK(a.flat(0) == float(i));
            }
        });
    for (auto& th : threads) th.join();
}
