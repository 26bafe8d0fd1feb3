#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/SendQueue.h"

namespace {

using namespace std::chrono_literals;

// Jobs run in the order posted, one at a time, off the posting thread.
TEST(SendQueue, RunsJobsInOrderOffThePostingThread) {
    engine::SendQueue queue;
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    for (int i = 0; i < 20; ++i) {
        queue.Post([&, i] {
            std::lock_guard lock(mutex);
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
        });
    }
    ASSERT_TRUE(queue.WaitIdle(5s));
    std::lock_guard lock(mutex);
    ASSERT_EQ(order.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
    for (const auto& id : threads) EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_EQ(queue.Pending(), 0u);
}

// Cancel ends the running job through abort and drops the waiting ones, at
// once; the queue takes new jobs afterwards.
TEST(SendQueue, CancelEndsTheRunningJobAndDropsTheRest) {
    engine::SendQueue queue;
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false, aborted = false;
    std::atomic<int> ran{0};
    queue.Post([&] {
        std::unique_lock lock(mutex);
        started = true;
        changed.notify_all();
        changed.wait_for(lock, 30s, [&] { return aborted; });  // a connect that never answers
        ++ran;
    });
    queue.Post([&] { ++ran; });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return started; }));
    }
    const auto before = std::chrono::steady_clock::now();
    queue.Cancel([&] {
        std::lock_guard lock(mutex);
        aborted = true;
        changed.notify_all();
    });
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    EXPECT_EQ(ran.load(), 1) << "the waiting job is dropped";
    queue.Post([&] { ++ran; });
    ASSERT_TRUE(queue.WaitIdle(5s));
    EXPECT_EQ(ran.load(), 2);
}

// A queue destroyed with jobs waiting drops them and joins its thread.
TEST(SendQueue, DestroyedWhileBusy) {
    std::atomic<int> ran{0};
    {
        engine::SendQueue queue;
        for (int i = 0; i < 100; ++i)
            queue.Post([&] {
                std::this_thread::sleep_for(1ms);
                ++ran;
            });
    }
    EXPECT_LT(ran.load(), 100);
}

}  // namespace
