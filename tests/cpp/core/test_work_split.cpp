/*
 * Checks the helpers that cut a range into chunks or pieces and hand them to a thread pool. The
 * pure splitting functions are compared with a reference rule or with tables of expected chunks.
 * The functions that run work are given callbacks that record what they were called with, in
 * atomics or under a mutex, and the records are read only after the call has returned. Most of
 * these tests repeat with pools of 1, 2 and 7 threads, and several also throw from one piece to
 * see that the exception reaches the caller.
 */
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "velmora/core/work_split.hpp"

using namespace velmora;

namespace {

bool same_chunks(const std::vector<Chunk>& a, const std::vector<Chunk>& b) {
    // The four-iterator form of std::equal also compares the lengths, so a missing or extra chunk
    // gives false instead of a read past the shorter list.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const Chunk& x, const Chunk& y) { return x.first == y.first && x.last == y.last; });
}

// The reference rule: ceil(units / parts) whole units per chunk, counted in units
// and only then scaled to positions and cut at the count.
std::vector<Chunk> unit_chunks_reference(size_t count, size_t parts, size_t unit) {
    // For count 10, parts 3 and unit 2 there are 5 units, 2 to a chunk, which gives [0, 4), [4, 8)
    // and [8, 10). Both parts and unit must be at least 1, as they are divisors. For a count of 0
    // the length is 0 as well, but the loop ends at once because there are no units.
    const size_t units = (count + unit - 1) / unit;
    const size_t length = (units + parts - 1) / parts;
    std::vector<Chunk> out;
    for (size_t u = 0; u < units; u += length) out.push_back({u * unit, std::min(count, (u + length) * unit)});
    return out;
}

// Covers [0, count) in order without gaps or empty chunks.
bool tiles(const std::vector<Chunk>& chunks, size_t count) {
    size_t at = 0;
    for (const Chunk& c : chunks) {
        // Each chunk has to start where the previous one ended, which rules out gaps, overlaps and
        // wrong order in one test.
        if (c.first != at || c.last <= c.first) return false;
        at = c.last;
    }
    // An empty list passes for a count of 0 only.
    return at == count;
}

} // namespace

TEST_CASE("even chunks: whole units, at most one per part, only the last shorter") {
    for (size_t count = 0; count <= 130; ++count)
        for (size_t parts = 1; parts <= 9; ++parts)
            for (size_t unit : {1, 2, 3, 4, 8, 64}) {
                CAPTURE(count);
                CAPTURE(parts);
                CAPTURE(unit);
                const std::vector<Chunk> got = even_chunks(count, parts, unit);
                CHECK(same_chunks(got, unit_chunks_reference(count, parts, unit)));
                CHECK(tiles(got, count));
                // Rounding the length up can leave parts unused: 5 units over 4 parts make three
                // chunks of 2, 2 and 1 units.
                CHECK(got.size() <= parts);
                for (size_t i = 0; i < got.size(); ++i) {
                    CHECK(got[i].first % unit == 0);
                    if (i + 1 < got.size()) CHECK(got[i].last - got[i].first == got[0].last - got[0].first);
                }
            }
    CHECK(same_chunks(even_chunks(5, 0), even_chunks(5, 1))); // no parts counts as one
}

TEST_CASE("share_from_both_ends runs every piece once: the caller's from the front, the rest from the back") {
    for (size_t threads : {1, 2, 7}) {
        ThreadPool pool(threads);
        for (size_t pieces : {size_t(0), size_t(1), size_t(2), size_t(25), size_t(1000)}) {
            CAPTURE(threads);
            CAPTURE(pieces);
            const std::thread::id caller = std::this_thread::get_id();
            // Counting runs, instead of setting a flag, lets a piece that ran twice show up as 2.
            // The counters are atomic because the callback may run on several threads at once.
            std::vector<std::atomic<int>> runs(pieces), by_caller(pieces);
            share_from_both_ends(pool, pieces, [&](size_t p) {
                runs[p].fetch_add(1);
                if (std::this_thread::get_id() == caller) by_caller[p].store(1);
            });
            CHECK(std::all_of(runs.begin(), runs.end(), [](const std::atomic<int>& r) { return r.load() == 1; }));
            // The caller's pieces are a prefix, the worker's the rest.
            const auto first_other = std::find_if(by_caller.begin(), by_caller.end(),
                                                  [](const std::atomic<int>& c) { return c.load() == 0; });
            // first_other is the first piece the caller did not run, so a caller's piece behind it
            // would break the split into front and back. If the caller ran everything, the
            // searched range is empty and the check holds.
            CHECK(std::none_of(first_other, by_caller.end(), [](const std::atomic<int>& c) { return c.load() == 1; }));
        }
        CHECK_THROWS_WITH(share_from_both_ends(pool, 100,
                                               [](size_t p) {
                                                   // Depending on timing, piece 42 may fall to the
                                                   // caller or to a worker; the exception has to
                                                   // surface in the caller either way.
                                                   if (p == 42) throw std::runtime_error("piece failed");
                                               }),
                          "piece failed");
    }
}

TEST_CASE("chunks_at keeps boundaries in order and inside the range, and drops empty chunks") {
    struct Case {
        size_t count, parts;
        std::vector<size_t> bounds; // boundary(i) for 0 < i < parts
        std::vector<Chunk> want;
    };
    // In the third row the bounds 6, 2, 8 become 6, 6, 8. The chunk [6, 6) is then empty and
    // dropped, so four parts give three chunks.
    const Case cases[] = {
        {10, 3, {4, 7}, {{0, 4}, {4, 7}, {7, 10}}},
        {10, 3, {0, 0}, {{0, 10}}},             // everything in the last chunk
        {10, 4, {6, 2, 8}, {{0, 6}, {6, 8}, {8, 10}}}, // a boundary below its predecessor is lifted
        {10, 3, {99, 99}, {{0, 10}}},           // one beyond the count is held to it
        {0, 3, {0, 0}, {}},
        {7, 1, {}, {{0, 7}}},
    };
    for (const Case& c : cases) {
        CAPTURE(c.count);
        CAPTURE(c.parts);
        // at() throws if boundary 0 or boundary parts is requested, so the test also fails when
        // chunks_at asks for the outer ends instead of taking them as 0 and count.
        const std::vector<Chunk> got = chunks_at(c.count, c.parts, [&](size_t i) { return c.bounds.at(i - 1); });
        CHECK(same_chunks(got, c.want));
    }
}

TEST_CASE("chunk_results keeps each chunk's result at the chunk's place") {
    for (size_t threads : {1, 2, 7}) {
        ThreadPool pool(threads);
        const std::vector<Chunk> chunks = even_chunks(1000, 7, 8);
        const std::vector<size_t> got =
            chunk_results<size_t>(pool, chunks, [](size_t first, size_t last) { return first * 10000 + last; });
        REQUIRE(got.size() == chunks.size());
        for (size_t i = 0; i < chunks.size(); ++i) CHECK(got[i] == chunks[i].first * 10000 + chunks[i].last);
    }
}

TEST_CASE("for_even_chunks runs the whole range once, on the calling thread or in even chunks") {
    for (bool on_pool : {false, true})
        for (size_t count : {size_t(0), size_t(1), size_t(37), size_t(4096)}) {
            CAPTURE(on_pool);
            CAPTURE(count);
            std::mutex m;
            std::vector<Chunk> seen;
            for_even_chunks(on_pool, count, 4, [&](size_t first, size_t last) {
                // On the pool several chunks may report at the same time, and push_back on a
                // shared vector needs the lock.
                std::lock_guard<std::mutex> lock(m);
                seen.push_back({first, last});
            });
            // Chunks finish in no fixed order, so they are sorted by start before the comparison.
            std::sort(seen.begin(), seen.end(), [](const Chunk& a, const Chunk& b) { return a.first < b.first; });
            if (!on_pool) {
                // Off the pool the callback runs exactly once, even for a count of 0, where it
                // gets the empty range [0, 0). On the pool a count of 0 gives no call at all, so a
                // callback must cope with both.
                CHECK(same_chunks(seen, {{0, count}}));
            } else {
                std::vector<Chunk> want = even_chunks(count, default_pool().thread_count(), 4);
                CHECK(same_chunks(seen, want));
            }
        }
}

TEST_CASE("share_pieces runs every piece exactly once, whatever the number of threads") {
    for (size_t threads : {1, 2, 7}) {
        ThreadPool pool(threads);
        for (size_t count : {size_t(0), size_t(5), size_t(64), size_t(1001)}) {
            CAPTURE(threads);
            CAPTURE(count);
            const size_t unit = 16;
            std::vector<std::atomic<int>> runs(count);
            std::atomic<size_t> bad_piece{0};
            share_pieces(pool, count, unit, [&](size_t first, size_t last) {
                // Pieces start at multiples of the unit and only the last may be shorter: 1001
                // positions in units of 16 end with [992, 1001).
                if (first % unit != 0 || last != std::min(count, first + unit)) bad_piece.fetch_add(1);
                for (size_t i = first; i < last; ++i) runs[i].fetch_add(1);
            });
            CHECK(bad_piece.load() == 0);
            CHECK(std::all_of(runs.begin(), runs.end(), [](const std::atomic<int>& r) { return r.load() == 1; }));
        }
        // A failing piece reaches the caller once every thread has stopped taking pieces.
        CHECK_THROWS_WITH(share_pieces(pool, 100, 1,
                                       [](size_t first, size_t) {
                                           if (first == 42) throw std::runtime_error("piece failed");
                                       }),
                          "piece failed");
    }
}

TEST_CASE("share_pieces_then runs every piece of both ranges once, the second range after the whole first") {
    for (size_t threads : {1, 2, 7}) {
        ThreadPool pool(threads);
        // A first range of 5 is a single piece of at most 16, so with 7 threads most find nothing
        // to take there, yet must hold back from the second range until that piece is done.
        for (auto [count_first, count_second] : {std::pair<size_t, size_t>{0, 0}, {5, 64}, {1001, 3}, {64, 0}}) {
            CAPTURE(threads);
            CAPTURE(count_first);
            CAPTURE(count_second);
            std::vector<std::atomic<int>> first_runs(count_first), second_runs(count_second);
            std::atomic<size_t> first_done{0}, early{0};
            share_pieces_then(
                pool, count_first, 16,
                [&](size_t first, size_t last) {
                    for (size_t i = first; i < last; ++i) first_runs[i].fetch_add(1);
                    // Added only after the piece's work, so the total reaches count_first no
                    // sooner than the last first-range position has been handled.
                    first_done.fetch_add(last - first);
                },
                count_second, 7,
                [&](size_t first, size_t last) {
                    // A piece of the second range that starts too soon sees a smaller total here.
                    // The same counter also catches wrong piece ends: 64 positions in units of 7
                    // must end with [63, 64).
                    if (first_done.load() != count_first || last != std::min(count_second, first + 7)) early.fetch_add(1);
                    for (size_t i = first; i < last; ++i) second_runs[i].fetch_add(1);
                });
            auto once = [](const std::atomic<int>& r) { return r.load() == 1; };
            CHECK(early.load() == 0);
            CHECK(std::all_of(first_runs.begin(), first_runs.end(), once));
            CHECK(std::all_of(second_runs.begin(), second_runs.end(), once));
        }
        // A failing first piece neither leaves a thread waiting nor is lost.
        CHECK_THROWS_WITH(share_pieces_then(
                              pool, 100, 1,
                              [](size_t first, size_t) {
                                  if (first == 42) throw std::runtime_error("piece failed");
                              },
                              100, 1, [](size_t, size_t) {}),
                          "piece failed");
    }
}
