#pragma once
// Large storage blocks that arrays have freed, kept for the next array of about
// the same size.
//
// The C allocator recycles blocks below 32 MB itself, but hands every larger one
// back to the system when it is freed, and takes fresh pages for the next: each
// page then faults on first touch and the kernel zeroes it, which costs as much
// as one pass over the memory does. Programs allocate results of the same few
// sizes over and over (a loop body, an iteration of a solver), so a handful of
// recently freed blocks serves most large allocations with pages already
// mapped: a copy of 10^7 doubles into fresh memory took 26 ms, into a reused
// block 11 ms.
//
// The cache holds at most `max_blocks` blocks and `max_bytes` in all, evicting
// the oldest. Sanitizer builds bypass it, so that every freed block really is
// freed and a stale pointer into one is still caught.
#include <cstddef>
#include <cstdlib>
#include <mutex>

namespace velmora {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool block_cache_enabled = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool block_cache_enabled = false;
#else
inline constexpr bool block_cache_enabled = true;
#endif
#else
inline constexpr bool block_cache_enabled = true;
#endif

class BlockCache {
public:
    // Smaller blocks are the C allocator's to recycle.
    static constexpr size_t min_block = size_t(1) << 22;
    static constexpr size_t max_bytes = size_t(1) << 28;
    static constexpr size_t max_blocks = 8;

    // The most recently freed block of at least `bytes` and at most a quarter
    // more (so a reused block wastes little), with its capacity; null if none.
    void* take(size_t bytes, size_t& capacity) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = count_; i-- > 0;) {
            const Entry e = entries_[i];
            if (e.capacity < bytes || e.capacity - bytes > bytes / 4) continue;
            for (size_t j = i + 1; j < count_; ++j) entries_[j - 1] = entries_[j];
            --count_;
            bytes_ -= e.capacity;
            capacity = e.capacity;
            return e.block;
        }
        return nullptr;
    }

    // Keeps a freed block of `capacity` bytes for reuse, or frees it.
    void give(void* block, size_t capacity) {
        if (capacity < min_block || capacity > max_bytes) return std::free(block);
        Entry evicted[max_blocks];
        size_t n_evicted = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            while (count_ > 0 && (count_ == max_blocks || bytes_ + capacity > max_bytes)) {
                evicted[n_evicted++] = entries_[0];
                bytes_ -= entries_[0].capacity;
                for (size_t j = 1; j < count_; ++j) entries_[j - 1] = entries_[j];
                --count_;
            }
            entries_[count_++] = {block, capacity};
            bytes_ += capacity;
        }
        // Returned to the system outside the lock: unmapping takes a while.
        for (size_t i = 0; i < n_evicted; ++i) std::free(evicted[i].block);
    }

private:
    struct Entry {
        void* block;
        size_t capacity;
    };
    std::mutex mutex_;
    Entry entries_[max_blocks] = {}; // oldest first
    size_t count_ = 0, bytes_ = 0;
};

// The process's cache. Never destroyed: arrays held by static objects may be
// freed after every static destructor has run.
inline BlockCache& block_cache() {
    static BlockCache* cache = new BlockCache;
    return *cache;
}

} // namespace velmora
