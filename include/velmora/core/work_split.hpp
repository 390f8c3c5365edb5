#pragma once
// Work splitting: how a range of positions [0, count) is cut into chunks for the
// pool's threads, and the ways of running them. Every position lies in exactly
// one chunk and every chunk is computed by one thread, so work that computes each
// output on one thread keeps its bits on any number of threads. Where chunks
// decide a floating-point grouping (the sum blocks of block_sum.hpp), their
// bounds are a fixed function of the count, the part count and the unit below.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <vector>

#include "velmora/core/thread_pool.hpp"

namespace velmora {

// The chunks [b(0), b(1)), [b(1), b(2)), ... up to b(parts) = count, where b(0) = 0
// and b(i) = boundary(i) for 0 < i < parts, held between b(i - 1) and count.
// Empty chunks are left out, so there are at most `parts` of them.
template <class Boundary>
std::vector<Chunk> chunks_at(size_t count, size_t parts, const Boundary& boundary) {
    parts = std::max<size_t>(parts, 1);
    std::vector<Chunk> chunks;
    size_t first = 0;
    for (size_t i = 1; i <= parts && first < count; ++i) {
        const size_t last = i < parts ? std::clamp<size_t>(boundary(i), first, count) : count;
        if (last > first) {
            chunks.push_back({first, last});
            first = last;
        }
    }
    return chunks;
}

// At most `parts` chunks of ceil(count / parts) positions rounded up to whole
// units, so every chunk starts on a multiple of `unit`; only the last one is
// shorter, and there are fewer when the count runs out early.
inline std::vector<Chunk> even_chunks(size_t count, size_t parts, size_t unit = 1) {
    parts = std::max<size_t>(parts, 1);
    const size_t units = (count + unit - 1) / unit;
    const size_t length = (units + parts - 1) / parts * unit;
    return chunks_at(count, parts, [length](size_t i) { return i * length; });
}

// f(first, last) of every chunk, run on the calling thread and the pool; the
// results in chunk order, for the caller to combine.
template <class R, class F>
std::vector<R> chunk_results(ThreadPool& pool, const std::vector<Chunk>& chunks, const F& f) {
    std::vector<R> results(chunks.size());
    run_chunks(pool, chunks, [&f, &results](size_t i, size_t first, size_t last) { results[i] = f(first, last); });
    return results;
}

// Runs work(first, last) over [0, count): in the even chunks of `unit` on the
// calling thread and the process-wide pool when `on_pool` holds, otherwise once,
// for the whole range, on the calling thread.
template <class Work>
void for_even_chunks(bool on_pool, size_t count, size_t unit, const Work& work) {
    if (!on_pool) {
        work(size_t(0), count);
        return;
    }
    ThreadPool& pool = default_pool();
    run_chunks(pool, even_chunks(count, pool.thread_count(), unit),
               [&work](size_t, size_t first, size_t last) { work(first, last); });
}

namespace detail {

// work(first, last) on the pieces of `unit` positions of [0, count) that this
// thread takes, one at a time, from the shared counter `next`, until none is left.
template <class Work>
void take_pieces(std::atomic<size_t>& next, size_t count, size_t unit, const Work& work) {
    const size_t pieces = (count + unit - 1) / unit;
    for (size_t piece; (piece = next.fetch_add(1, std::memory_order_relaxed)) < pieces;)
        work(piece * unit, std::min(count, (piece + 1) * unit));
}

} // namespace detail

// Runs work(first, last) over [0, count) in pieces of `unit` (the last one
// shorter) on the calling thread and the pool's workers together. The pieces
// are handed out one at a time to whichever thread asks next, so a thread that
// starts late, or runs slowly because its core is busy with other work, simply
// takes fewer of them; what each piece computes does not depend on who runs it.
template <class Work>
void share_pieces(ThreadPool& pool, size_t count, size_t unit, const Work& work) {
    const size_t pieces = (count + unit - 1) / unit;
    std::atomic<size_t> next{0};
    std::vector<Chunk> helpers(std::min(pool.thread_count(), pieces), Chunk{0, 0});
    run_chunks(pool, helpers, [&](size_t, size_t, size_t) { detail::take_pieces(next, count, unit, work); });
}

// Runs work(p) for every piece p of [0, pieces) on the calling thread and one
// worker: the caller takes pieces from the front, the worker from the back, each
// until they meet. A thread slowed down by other work on its core simply takes
// fewer pieces, and from one call to the next each thread keeps to its own end
// of the range, and so mostly to data its own core's cache already holds.
template <class Work>
void share_from_both_ends(ThreadPool& pool, size_t pieces, const Work& work) {
    // Claims are counted, not named: the k-th claim of an end is that end's k-th
    // piece, and there are never more claims than pieces, so the ends never cross.
    std::atomic<size_t> claims{0};
    auto take = [&](bool front) {
        for (size_t k = 0; claims.fetch_add(1, std::memory_order_relaxed) < pieces; ++k)
            work(front ? k : pieces - 1 - k);
    };
    if (pool.thread_count() < 2 || pieces < 2) {
        take(true);
        return;
    }
    const std::vector<Chunk> ends{{0, 0}, {0, 0}};
    run_chunks(pool, ends, [&](size_t end, size_t, size_t) { take(end == 0); });
}

// share_pieces over two ranges in one round of the pool: first(first, last) over
// [0, count_first) in pieces of `unit_first`, then, once all of those are done,
// second(first, last) over [0, count_second) in pieces of `unit_second`. Each
// thread waits only for first pieces still running on another thread (never for
// a thread that has not started: whoever starts late finds the first range
// handed out and joins the second), and the pool is woken once instead of twice.
template <class First, class Second>
void share_pieces_then(ThreadPool& pool, size_t count_first, size_t unit_first, const First& first,
                       size_t count_second, size_t unit_second, const Second& second) {
    const size_t pieces_first = (count_first + unit_first - 1) / unit_first;
    const size_t pieces_second = (count_second + unit_second - 1) / unit_second;
    std::atomic<size_t> next_first{0}, done_first{0}, next_second{0};
    std::vector<Chunk> helpers(std::min(pool.thread_count(), std::max(pieces_first, pieces_second)), Chunk{0, 0});
    run_chunks(pool, helpers, [&](size_t, size_t, size_t) {
        detail::take_pieces(next_first, count_first, unit_first, [&](size_t a, size_t b) {
            // Counted even when it throws, so no thread waits for it forever.
            struct Done {
                std::atomic<size_t>& count;
                ~Done() { count.fetch_add(1, std::memory_order_release); }
            } done{done_first};
            first(a, b);
        });
        while (!spin_until([&] { return done_first.load(std::memory_order_acquire) >= pieces_first; })) {
        }
        detail::take_pieces(next_second, count_second, unit_second, second);
    });
}

} // namespace velmora
