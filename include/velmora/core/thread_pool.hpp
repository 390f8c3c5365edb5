#pragma once
// ThreadPool: a fixed set of worker threads serving one first-in first-out queue;
// default_pool(), the process-wide instance; and run_chunks, which runs a set of
// chunks on the calling thread and a pool together. How work is cut into chunks
// is decided in work_split.hpp.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <pthread.h>

namespace velmora {

// Polls `ready` for at most ThreadPool::spin_time; true when it held.
template <class Ready>
bool spin_until(const Ready& ready);

class ThreadPool {
public:
    // Used when the caller (or the platform) cannot name a worker count.
    static constexpr size_t fallback_thread_count = 2;

    explicit ThreadPool(size_t count) : thread_count_(count == 0 ? fallback_thread_count : count) {
        const size_t cores = std::thread::hardware_concurrency();
        spin_limit_ = std::min(thread_count_, cores == 0 ? fallback_thread_count : cores) - 1;
        workers_.reserve(thread_count_);
        try {
            for (size_t i = 0; i < thread_count_; ++i) workers_.emplace_back([this] { work(); });
        } catch (...) {
            shut_down(); // destroying a joinable std::thread would terminate the process
            throw;
        }
    }

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Tasks already queued still run: workers leave only once the queue is empty.
    ~ThreadPool() { shut_down(); }

    size_t thread_count() const noexcept { return thread_count_; }

    // The future carries f's result, or the exception it threw; the worker is unaffected.
    template <class F>
    auto enqueue(F&& f) -> std::future<std::invoke_result_t<std::decay_t<F>&>> {
        using R = std::invoke_result_t<std::decay_t<F>&>;
        // std::function needs a copyable target, a packaged_task is move-only.
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
        std::future<R> result = task->get_future();
        post([task] { (*task)(); });
        return result;
    }

    // Queues f without a future, for callers that track completion themselves;
    // f must not throw.
    template <class F>
    void post(F&& f) {
        size_t queued;
        {
            std::lock_guard<std::mutex> lock(queue_mutex_);
            tasks_.emplace_back(std::forward<F>(f));
            queued = queued_.fetch_add(1, std::memory_order_relaxed) + 1;
        }
        // A polling worker finds the task without being woken: every spinner
        // either sees it while polling or, once it stops, checks the queue under
        // the lock before it sleeps. Only tasks beyond the spinners wake a
        // sleeping worker, which costs a system call here and tens of
        // microseconds there.
        if (queued > spinners_.load(std::memory_order_relaxed)) condition_.notify_one();
    }

    // How long an idle worker keeps looking for work before it sleeps. Waking a
    // sleeping thread costs tens of microseconds, and on virtual machines, whose
    // idle processors are handed back to the host, up to milliseconds (a
    // product of 512 x 512 measured from 2.3 to 6 ms with a 50 us spin, steady
    // at 2.3 to 2.9 ms with this one). A caller that hands out work again within
    // this time finds the worker still awake; the price is one core polling, at
    // most, for this long after each round.
    static constexpr std::chrono::microseconds spin_time{2000};

    // Whether a StayAwake guard is alive: callers waiting for their chunks then
    // keep polling too.
    bool stays_awake() const noexcept { return stay_awake_.load(std::memory_order_relaxed) != 0; }

    // While one of these lives, idle workers that may spin keep looking for work
    // instead of going to sleep after spin_time. For algorithms that hand out
    // many rounds of work with stretches of serial work between them (the
    // panels of a factorisation): a worker that slept between rounds would be
    // woken, at tens of microseconds each, for every round. It costs the spinning
    // workers' cores for the guard's lifetime, so it belongs around one such
    // computation and no longer.
    class StayAwake {
    public:
        explicit StayAwake(ThreadPool& pool) noexcept : pool_(pool) {
            pool_.stay_awake_.fetch_add(1, std::memory_order_relaxed);
        }
        ~StayAwake() { pool_.stay_awake_.fetch_sub(1, std::memory_order_relaxed); }
        StayAwake(const StayAwake&) = delete;
        StayAwake& operator=(const StayAwake&) = delete;

    private:
        ThreadPool& pool_;
    };

private:
    void work() {
        for (;;) {
            // The caller of run_chunks computes too, so at most one core fewer than
            // there are may spin; more spinners would take turns on the cores.
            bool saw_work = false;
            if (spinners_.fetch_add(1, std::memory_order_relaxed) < spin_limit_) {
                auto has_work = [this] { return queued_.load(std::memory_order_relaxed) != 0; };
                while (!(saw_work = spin_until(has_work)) && stays_awake()) {
                }
            }
            spinners_.fetch_sub(1, std::memory_order_relaxed);
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(queue_mutex_);
                // Another worker took what this one saw: poll again rather than sleep.
                if (saw_work && tasks_.empty() && !stop_) continue;
                condition_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
                if (tasks_.empty()) return; // stop_ is set and nothing is left to run
                task = std::move(tasks_.front());
                tasks_.pop_front();
                queued_.fetch_sub(1, std::memory_order_relaxed);
            }
            task();
        }
    }

    void shut_down() noexcept {
        {
            std::lock_guard<std::mutex> lock(queue_mutex_);
            stop_ = true;
        }
        condition_.notify_all();
        for (std::thread& w : workers_)
            if (w.joinable()) w.join();
    }

    size_t thread_count_;
    std::vector<std::thread> workers_;
    std::deque<std::function<void()>> tasks_;
    std::mutex queue_mutex_;
    std::condition_variable condition_;
    bool stop_ = false;
    std::atomic<size_t> queued_{0}; // tasks_.size(), readable without the lock
    std::atomic<size_t> spinners_{0};
    std::atomic<size_t> stay_awake_{0}; // live StayAwake guards
    size_t spin_limit_ = 0;
};

template <class Ready>
bool spin_until(const Ready& ready) {
    const auto deadline = std::chrono::steady_clock::now() + ThreadPool::spin_time;
    for (unsigned round = 0;; ++round) {
        if (ready()) return true;
        if (round < 64) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
            continue;
        }
        // On a busy machine the thread being waited for may share this core:
        // give it the core rather than spin against it.
        std::this_thread::yield();
        if (std::chrono::steady_clock::now() >= deadline) return ready();
    }
}

namespace detail {

// Holder of the process-wide pool. The pool lives on the heap rather than in a
// function-local static because a forked child must be able to replace it: fork()
// copies the pool object but none of its worker threads, so in the child the old
// pool would accept tasks that nobody runs (the caller would wait forever), and
// its destructor would wait to join threads that do not exist. Its queue mutex may
// even have been held by a worker at the moment of the fork. The child therefore
// abandons the old object untouched (no destructor, no locking) and the next
// default_pool() call builds a fresh pool with live workers.
class DefaultPoolSlot {
public:
    static DefaultPoolSlot& instance() {
        static DefaultPoolSlot slot; // thread-safe construction; destroyed at exit
        return slot;
    }

    ThreadPool& get() {
        if (ThreadPool* p = pool_.load(std::memory_order_acquire)) return *p;
        std::lock_guard<std::mutex> lock(create_mutex_);
        ThreadPool* p = pool_.load(std::memory_order_relaxed);
        if (!p) {
            p = new ThreadPool(std::thread::hardware_concurrency());
            pool_.store(p, std::memory_order_release);
        }
        return *p;
    }

    // Process exit: the pool finishes its queued tasks and joins its workers.
    ~DefaultPoolSlot() { delete pool_.load(std::memory_order_acquire); }

private:
    DefaultPoolSlot() { ::pthread_atfork(&before_fork, &after_fork_parent, &after_fork_child); }

    // Holding the creation lock across fork() means the child never inherits it
    // locked by a thread that the child does not have.
    static void before_fork() { instance().create_mutex_.lock(); }
    static void after_fork_parent() { instance().create_mutex_.unlock(); }
    static void after_fork_child() {
        DefaultPoolSlot& slot = instance();
        ThreadPool* old = slot.pool_.exchange(nullptr, std::memory_order_relaxed);
        // Kept reachable only so leak checkers do not report the deliberate leak.
        if (old) slot.abandoned_ = old;
        slot.create_mutex_.unlock();
    }

    std::atomic<ThreadPool*> pool_{nullptr};
    ThreadPool* abandoned_ = nullptr;
    std::mutex create_mutex_;
};

} // namespace detail

// The process-wide pool, created on first use with one worker per hardware thread.
inline ThreadPool& default_pool() { return detail::DefaultPoolSlot::instance().get(); }

// A contiguous range of positions handed to one thread.
struct Chunk {
    size_t first; // first position
    size_t last;  // one past the last
};

// Runs work(i, first, last) for every chunk: the caller takes chunk 0 first,
// then any chunk no worker has started yet, so a call never waits on a worker
// that is asleep or off the processor; it waits only for chunks that a worker
// is running. Completion is counted down rather than reported through futures,
// so the caller can poll briefly instead of sleeping. Every chunk finishes
// before anything is rethrown, because the work refers to the caller's frame.
template <class Work>
void run_chunks(ThreadPool& pool, const std::vector<Chunk>& chunks, const Work& work) {
    struct Shared {
        explicit Shared(size_t n) : claimed(new std::atomic<bool>[n]), errors(n) {
            for (size_t i = 0; i < n; ++i) claimed[i].store(false, std::memory_order_relaxed);
        }
        std::unique_ptr<std::atomic<bool>[]> claimed; // a chunk runs once, by whoever claims it
        std::atomic<size_t> running{0};               // chunks claimed by workers, not yet done
        std::mutex mutex;
        std::condition_variable done;
        std::vector<std::exception_ptr> errors;
    };
    const size_t n = chunks.size();
    if (n == 0) return;
    auto state = std::make_shared<Shared>(n);
    auto run = [&](size_t i) {
        try {
            work(i, chunks[i].first, chunks[i].last);
        } catch (...) {
            state->errors[i] = std::current_exception();
        }
    };
    auto claim = [&state](size_t i) { return !state->claimed[i].exchange(true, std::memory_order_acq_rel); };
    try {
        for (size_t i = 1; i < n; ++i)
            pool.post([state, i, &run] {
                // Counted before the claim, so the caller cannot see a chunk
                // claimed here without the count. Only a successful claim may
                // touch the caller's frame (`run`): the caller is then waiting.
                state->running.fetch_add(1, std::memory_order_acq_rel);
                if (!state->claimed[i].exchange(true, std::memory_order_acq_rel)) run(i);
                if (state->running.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                    std::lock_guard<std::mutex> lock(state->mutex);
                    state->done.notify_one();
                }
            });
    } catch (...) {
        // Chunks that were never queued are claimed below like any other.
    }
    for (size_t i = 0; i < n; ++i)
        if (claim(i)) run(i);
    auto finished = [&state] { return state->running.load(std::memory_order_acquire) == 0; };
    bool done = spin_until(finished);
    while (!done && pool.stays_awake()) done = spin_until(finished);
    if (!done) {
        std::unique_lock<std::mutex> lock(state->mutex);
        state->done.wait(lock, finished);
    }
    for (const std::exception_ptr& e : state->errors)
        if (e) std::rethrow_exception(e);
}

} // namespace velmora
