// A mutex that serves its waiters in the order they came (a ticket lock). The network loop takes
// the critical section again right after each pass; with a plain mutex it usually wins that race,
// and a key typed during a flood would wait behind many passes instead of one.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace quorle {

class FairMutex {
  public:
    FairMutex() = default;
    FairMutex(const FairMutex&) = delete;
    FairMutex& operator=(const FairMutex&) = delete;

    void lock() {
        std::unique_lock guard(state_);
        const std::uint64_t ticket = next_++;
        turn_.wait(guard, [&] { return serving_ == ticket; });
    }

    // Succeeds only when nobody holds or waits for the section, so it never jumps the queue.
    bool try_lock() {
        std::lock_guard guard(state_);
        if (next_ != serving_) return false;
        ++next_;
        return true;
    }

    // Waits in line until the deadline; a ticket given up is skipped when its turn comes.
    template <class Clock, class Duration>
    bool try_lock_until(const std::chrono::time_point<Clock, Duration>& deadline) {
        std::unique_lock guard(state_);
        const std::uint64_t ticket = next_++;
        if (turn_.wait_until(guard, deadline, [&] { return serving_ == ticket; })) return true;
        abandoned_.push_back(ticket);
        return false;
    }

    void unlock() {
        bool waiting;
        {
            std::lock_guard guard(state_);
            ++serving_;
            for (auto it = std::find(abandoned_.begin(), abandoned_.end(), serving_);
                 it != abandoned_.end();
                 it = std::find(abandoned_.begin(), abandoned_.end(), serving_)) {
                abandoned_.erase(it);
                ++serving_;
            }
            waiting = next_ != serving_;
        }
        if (waiting) turn_.notify_all();
    }

    // Threads waiting for their turn (the holder not counted).
    std::size_t waiting() {
        std::lock_guard guard(state_);
        const std::uint64_t queued = next_ - serving_;
        return queued > 1 + abandoned_.size() ? queued - 1 - abandoned_.size() : 0;
    }
    bool contended() { return waiting() > 0; }

  private:
    std::mutex state_;
    std::condition_variable turn_;
    std::uint64_t next_ = 0;     // the ticket the next caller draws
    std::uint64_t serving_ = 0;  // the ticket that holds the section (== next_ when free)
    std::vector<std::uint64_t> abandoned_;
};

}  // namespace quorle
