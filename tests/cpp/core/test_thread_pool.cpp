#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "velmora/reduce/reduce.hpp"
#include "velmora/core/thread_pool.hpp"

using namespace velmora;
using namespace std::chrono_literals;

namespace {

// Generous bound that only turns a deadlock into a failure.
constexpr auto deadlock_guard = 60s;

} // namespace

// Kept first in the file so it usually sees the very first calls of the process.
TEST_CASE("concurrent first calls of default_pool share one pool") {
    constexpr int callers = 8;
    std::latch start(callers);
    std::vector<ThreadPool*> seen(callers);
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            seen[size_t(i)] = &default_pool();
        });
    for (auto& t : threads) t.join();
    for (ThreadPool* p : seen) CHECK(p == seen[0]);
    CHECK(seen[0]->thread_count() >= 1);
}

TEST_CASE("a count of 0 starts two workers") {
    ThreadPool pool(0);
    CHECK(pool.thread_count() == 2);
    // Each task waits for the other, which only two live workers can satisfy.
    std::latch both(2);
    auto a = pool.enqueue([&] { both.arrive_and_wait(); });
    auto b = pool.enqueue([&] { both.arrive_and_wait(); });
    REQUIRE(a.wait_for(deadlock_guard) == std::future_status::ready);
    REQUIRE(b.wait_for(deadlock_guard) == std::future_status::ready);
}

TEST_CASE("one worker runs every task in submission order and returns results") {
    ThreadPool pool(1);
    CHECK(pool.thread_count() == 1);
    std::vector<int> order;
    std::vector<std::future<int>> results;
    for (int i = 0; i < 100; ++i)
        results.push_back(pool.enqueue([&order, i] {
            order.push_back(i);
            return i * i;
        }));
    for (int i = 0; i < 100; ++i) CHECK(results[size_t(i)].get() == i * i);
    for (int i = 0; i < 100; ++i) CHECK(order[size_t(i)] == i);
}

TEST_CASE("destroying a pool runs the tasks still queued") {
    std::atomic<int> ran{0};
    std::promise<void> release;
    {
        ThreadPool pool(1);
        pool.enqueue([gate = release.get_future().share()] { gate.wait(); });
        for (int i = 0; i < 50; ++i) pool.enqueue([&ran] { ++ran; });
        release.set_value(); // the queue is most likely still full when the destructor starts
    }
    CHECK(ran == 50);
}

TEST_CASE("a task's exception reaches its future and the worker carries on") {
    ThreadPool pool(1);
    auto failing = pool.enqueue([]() -> int { throw std::runtime_error("task failed"); });
    auto next = pool.enqueue([] { return 7; });
    CHECK_THROWS_WITH_AS(failing.get(), "task failed", std::runtime_error);
    CHECK(next.get() == 7);
}

TEST_CASE("a forked child reduces in parallel on a pool of its own") {
    Array<double> a({300000});
    for (size_t i = 0; i < a.size(); ++i) a.data()[i] = 1.0;
    ThreadPool& parent_pool = default_pool();
    REQUIRE(sum(a) == 300000.0);
    // Fork while the parent's workers are busy, so its queue lock may be held.
    auto busy = parent_pool.enqueue([] { std::this_thread::sleep_for(50ms); });
    const pid_t child = fork();
    REQUIRE(child >= 0);
    if (child == 0) {
        alarm(60); // a hang ends the child instead of the test run
        const bool fresh = &default_pool() != &parent_pool;
        const bool ok = fresh && sum(a) == 300000.0 && max(a) == 1.0;
        std::exit(ok ? 0 : 1); // exit handlers also tear the child's pool down
    }
    int status = 0;
    REQUIRE(waitpid(child, &status, 0) == child);
    CHECK(WIFEXITED(status));
    CHECK(WEXITSTATUS(status) == 0);
    busy.get();
    CHECK(sum(a) == 300000.0);
}

TEST_CASE("run_chunks runs every chunk once, waits for all, and rethrows a failure") {
    for (size_t threads : {1, 2, 7}) {
        ThreadPool pool(threads);
        std::vector<Chunk> chunks;
        for (size_t i = 0; i < 9; ++i) chunks.push_back({i * 10, i * 10 + 10});
        std::vector<std::atomic<int>> runs(9);
        run_chunks(pool, chunks, [&](size_t i, size_t first, size_t last) {
            CHECK(first == chunks[i].first);
            CHECK(last == chunks[i].last);
            runs[i].fetch_add(1);
        });
        for (auto& r : runs) CHECK(r.load() == 1);

        // A throwing chunk, on the caller or on a worker: the others still finish
        // before the exception leaves run_chunks.
        for (size_t bad : {size_t(0), size_t(5)}) {
            std::atomic<int> finished{0};
            CHECK_THROWS_WITH(run_chunks(pool, chunks,
                                         [&](size_t i, size_t, size_t) {
                                             if (i == bad) throw std::runtime_error("chunk failed");
                                             std::this_thread::sleep_for(1ms);
                                             finished.fetch_add(1);
                                         }),
                              "chunk failed");
            CHECK(finished.load() == 8);
        }
    }
}

TEST_CASE("StayAwake guards nest, and work handed out while they live and after runs as before") {
    for (size_t threads : {1, 2}) {
        ThreadPool pool(threads);
        const std::vector<Chunk> chunks{{0, 1}, {1, 2}, {2, 3}};
        auto round = [&pool, &chunks] {
            std::atomic<int> runs{0};
            run_chunks(pool, chunks, [&](size_t, size_t, size_t) { runs.fetch_add(1); });
            return runs.load();
        };
        CHECK_FALSE(pool.stays_awake());
        {
            const ThreadPool::StayAwake outer(pool);
            CHECK(pool.stays_awake());
            {
                const ThreadPool::StayAwake inner(pool);
                CHECK(round() == 3);
            }
            CHECK(pool.stays_awake());
            // Serial stretches longer than the spin time between rounds.
            std::this_thread::sleep_for(2ms);
            CHECK(round() == 3);
        }
        CHECK_FALSE(pool.stays_awake());
        std::this_thread::sleep_for(2ms); // the workers go back to sleep
        CHECK(round() == 3);
        // A pool destroyed while its workers spin still joins them.
    }
}
