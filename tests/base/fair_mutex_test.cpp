/*
 * Checks that FairMutex serves threads in the order they queued, that try_lock does not overtake,
 * and that a timed-out ticket leaves the queue. The tests hold the lock, wait until the other
 * threads are counted as waiting, and only then release it, so the order does not depend on
 * scheduling.
 */
#include "base/fair_mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace quorle {
namespace {

using namespace std::chrono_literals;

// Starting a thread does not mean it has queued yet, so this polls the count; it gives up after 5
// seconds and returns false.
bool wait_until_waiting(FairMutex& m, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (m.waiting() != count) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// The network loop's pattern: release and take the section again at once. Threads already
// waiting must go first, in the order they came.
TEST(FairMutex, ReleasingThreadTakingItAgainQueuesBehindTheWaiters) {
    FairMutex m;
    std::string order;
    m.lock();
    std::thread b([&] {
        std::lock_guard g(m);
        order += 'b';
    });
    ASSERT_TRUE(wait_until_waiting(m, 1));
    std::thread c([&] {
        std::lock_guard g(m);
        order += 'c';
    });
    ASSERT_TRUE(wait_until_waiting(m, 2));
    EXPECT_TRUE(m.contended());
    m.unlock();
    // Queues behind b and c, so it returns only after both have appended their letters.
    m.lock();
    order += 'a';
    EXPECT_FALSE(m.contended());
    m.unlock();
    b.join();
    c.join();
    EXPECT_EQ(order, "bca");
}

TEST(FairMutex, TryLockNeverJumpsTheQueue) {
    FairMutex m;
    EXPECT_TRUE(m.try_lock());
    EXPECT_FALSE(m.try_lock());
    m.unlock();
    m.lock();
    std::thread waiter([&] {
        m.lock();
        m.unlock();
    });
    ASSERT_TRUE(wait_until_waiting(m, 1));
    // Tried with a thread queued, unlike the attempt above.
    EXPECT_FALSE(m.try_lock());
    m.unlock();
    waiter.join();
    EXPECT_TRUE(m.try_lock());
    m.unlock();
}

// A ticket given up at its deadline must not block the line behind it.
TEST(FairMutex, GivenUpTicketIsSkipped) {
    FairMutex m;
    m.lock();
    auto gave_up = std::async(std::launch::async, [&] {
        return m.try_lock_until(std::chrono::steady_clock::now() + 50ms);
    });
    ASSERT_EQ(gave_up.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(gave_up.get());
    // The expired ticket must no longer count as waiting, or the wait for one waiter below would
    // be wrong.
    EXPECT_EQ(m.waiting(), 0u);
    auto later = std::async(std::launch::async, [&] {
        m.lock();
        m.unlock();
        return true;
    });
    ASSERT_TRUE(wait_until_waiting(m, 1));
    m.unlock();
    ASSERT_EQ(later.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(m.try_lock_until(std::chrono::steady_clock::now() + 1s));
    m.unlock();
}

}  // namespace
}  // namespace quorle
