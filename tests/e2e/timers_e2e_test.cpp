// The real binary's timers: nothing is typed and the server sends nothing, yet the network loop
// wakes for each timer on time. Checked by when the lines arrive at the server.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"

namespace quorle::test {
namespace {

using TimersEndToEnd = E2eTest;
using Clock = std::chrono::steady_clock;

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST_F(TimersEndToEnd, DelayRunsOnceAndTimerRepeatsOnTimeUntilRemoved) {
    LoopbackServer server;
    start();
    open_session(server, "mud", 1);
    const std::string once = "say once\r\n";
    const std::string rep = "say rep\r\n";
    // Measured from just before the line is typed, so no arrival can look late by the typing.
    const Clock::time_point start_time = Clock::now();
    q.type("#delay {once} {0.3} {say once};#timer {rep} {0.4} {say rep}\r");
    auto since_start = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_time)
            .count();
    };
    long long once_at = -1;
    std::vector<long long> rep_at;
    while (rep_at.size() < 4) {
        const std::size_t reps_seen = rep_at.size();
        const bool once_seen = once_at >= 0;
        ASSERT_TRUE(server.wait_for(
            [&](const std::string& got) {
                return count(got, rep) > reps_seen || (!once_seen && count(got, once) > 0);
            },
            0, 5s))
            << server.received();
        const long long now = since_start();
        const std::string got = server.received();
        if (!once_seen && count(got, once) > 0) once_at = now;
        while (rep_at.size() < count(got, rep))
            rep_at.push_back(now);
    }
    // Never early. Late by at most a generous margin on a loaded machine (a late run also moves
    // the next one, so each run is judged from the one before), far below the 3 seconds the loop
    // would otherwise wait with nothing to read.
    constexpr long long LATE = 1500;
    // Both clocks count whole milliseconds, so a run that is on time can read one short.
    constexpr long long TICK = 1;
    EXPECT_GE(once_at, 300 - TICK);
    EXPECT_LT(once_at, 300 + LATE);
    for (std::size_t k = 0; k < rep_at.size(); ++k) {
        const long long due = 400 * static_cast<long long>(k + 1);
        EXPECT_GE(rep_at[k], due - TICK) << "run " << k + 1;
        const long long previous = k == 0 ? 0 : rep_at[k - 1];
        EXPECT_LT(rep_at[k] - previous, 400 + LATE) << "run " << k + 1;
    }
    std::cout << "[ measured ] delay 300 ms arrived at " << once_at << " ms; timer 400 ms runs at";
    for (long long at : rep_at)
        std::cout << ' ' << at;
    std::cout << " ms\n";

    ASSERT_TRUE(line("#untimer rep", "#Ok. {rep} is no longer a timer.")) << q.output();
    // Whatever ran before the removal arrives before this line.
    q.type("say marker\r");
    ASSERT_TRUE(server.wait_for_text("say marker\r\n")) << server.received();
    const std::string before = server.received();
    // Three intervals more: nothing of either comes.
    EXPECT_FALSE(server.wait_for([&](const std::string& got) { return got.size() > before.size(); },
                                 0, 1200ms))
        << server.received();
    EXPECT_EQ(count(server.received(), once), 1u);
}

}  // namespace
}  // namespace quorle::test
