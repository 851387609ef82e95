// The real binary does not freeze while a connect hangs or a server floods it with questions it
// never reads the answers to: the keyboard answers, the other session goes on, and the time a
// typed command takes to show its result is measured.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "e2e/e2e_fixture.h"
#include "e2e/pty_harness.h"
#include "support/black_hole.h"
#include "support/loopback_server.h"

namespace quorle::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string IAC = "\xff";

class NoFreezeE2e : public E2eTest {
  protected:
    void start_client() {
        start();
        // The command typed below shows the variable's value, which its echo does not hold.
        ASSERT_TRUE(line("#variable {lat} {pong}", "pong"));
    }
    // Types a command and waits for its result on the screen; returns how long that took.
    milliseconds keystroke_latency(int n) {
        const std::string shown = "pong-" + std::to_string(n) + "!";
        const std::size_t from = q.mark();
        const auto typed = Clock::now();
        q.type("#showme $lat-" + std::to_string(n) + "!\n");
        if (!q.wait_for_output(shown, from, std::chrono::seconds(30))) return milliseconds::max();
        return std::chrono::duration_cast<milliseconds>(Clock::now() - typed);
    }
    // Measures `rounds` keystrokes while `other` keeps talking to its snooped session; returns
    // the slowest.
    milliseconds measure_while_other_talks(LoopbackServer& other, int rounds,
                                           const std::string& label) {
        milliseconds worst{0};
        for (int i = 0; i < rounds; ++i) {
            worst = std::max(worst, keystroke_latency(i));
            const std::string said = "other says " + std::to_string(i);
            const std::size_t from = q.mark();
            other.send(said + "\r\n", 0);
            EXPECT_TRUE(q.wait_for_output(said, from)) << label << " round " << i;
        }
        std::cout << "[ latency  ] " << label << ": slowest of " << rounds
                  << " typed commands took " << worst.count() << " ms\n";
        RecordProperty(label + "_slowest_ms", static_cast<int>(worst.count()));
        return worst;
    }
    // Resident memory of the client (VmRSS, or VmHWM for its peak), in kB.
    long resident_kb(const std::string& field = "VmRSS:") {
        std::ifstream status("/proc/" + std::to_string(q.client_pid()) + "/status");
        std::string word;
        while (status >> word)
            if (word == field) {
                long kb = 0;
                status >> kb;
                return kb;
            }
        return -1;
    }
};

// Far below the freezes this guards against (a connect held the client for 135 s), far above
// what a loaded machine needs.
constexpr milliseconds GENEROUS{2000};

TEST_F(NoFreezeE2e, KeyboardAndOtherSessionGoOnWhileAConnectHangs) {
    BlackHole hole;
    ASSERT_TRUE(hole.full()) << "the listener still lets connections in";
    LoopbackServer other;
    start_client();
    open_session(other, "other", 1);
    ASSERT_TRUE(line("#snoop other", "#SNOOPING SESSION 'other'"));
    ASSERT_TRUE(line("#session {slow} {" + hole.address() + "}", "#Trying to connect.."));

    const milliseconds worst = measure_while_other_talks(other, 10, "hanging_connect");
    EXPECT_LT(worst, GENEROUS);
    ASSERT_TRUE(line("#session slow", " (connecting) (active)"));
    q.type("#other hello\n");
    EXPECT_TRUE(other.wait_for_text("hello\r\n", 0));
    EXPECT_TRUE(q.running());
    EXPECT_EQ(q.error_output(), "");
    q.type("#end\n");
    EXPECT_EQ(q.wait_exit(), 0);
}

TEST_F(NoFreezeE2e, KeyboardAndOtherSessionGoOnWhileADeafServerFloodsTtypeSend) {
    LoopbackServer other;
    LoopbackServer deaf;
    start_client();
    open_session(other, "other", 1);
    ASSERT_TRUE(line("#snoop other", "#SNOOPING SESSION 'other'"));
    open_session(deaf, "deaf", 1);
    deaf.send(IAC + "\xfd\x18", 0);  // DO TTYPE
    ASSERT_TRUE(deaf.wait_for_text(IAC + "\xfb\x18", 0));
    deaf.pause_reading(0, true);
    const long before_kb = resident_kb();

    // Requests go on until the typing is measured, 12 MB at least: answered one by one, 12 MB
    // of them would queue 28 MB.
    const std::string send = IAC + "\xfa\x18\x01" + IAC + "\xf0";
    std::string chunk;
    for (int i = 0; i < 100000; ++i)
        chunk += send;
    std::atomic<bool> measured{false};
    std::size_t flooded = 0;
    std::thread flooder([&] {
        while (!measured || flooded < (12u << 20)) {
            deaf.send(chunk, 0);
            flooded += chunk.size();
        }
    });
    const milliseconds worst = measure_while_other_talks(other, 10, "deaf_ttype_flood");
    measured = true;
    flooder.join();
    std::cout << "[ flood    ] " << (flooded >> 20) << " MB of TTYPE SEND\n";
    EXPECT_LT(worst, GENEROUS);

    // The flood is read whole, and the session stays: its answers were coalesced.
    const std::size_t from = q.mark();
    deaf.send("flood-end\r\n", 0);
    ASSERT_TRUE(q.wait_for_output("flood-end", from, std::chrono::seconds(30)));
    ASSERT_TRUE(line("#session deaf", "deaf      " + deaf.address()));
    const long after_kb = resident_kb("VmHWM:");
    std::cout << "[ memory   ] resident " << before_kb << " kB before the flood, at most "
              << after_kb << " kB since\n";
    // Under the sanitizers the peak says nothing of the queues: freed memory stays in quarantine.
    if (!SANITIZED_BUILD) {
        EXPECT_LT(after_kb - before_kb, 16 * 1024) << "the answers were queued";
    }
    EXPECT_EQ(q.output().find("READS NOTHING"), std::string::npos);

    // Once it reads, the server gets whole answers, the last one being the final MTTS.
    deaf.pause_reading(0, false);
    EXPECT_TRUE(deaf.wait_for([](const std::string& r) {
        return r.size() > 16 && r.ends_with(IAC + "\xf0") &&
               r.rfind(IAC + "\xfa\x18" + std::string(1, '\0') + "MTTS ") != std::string::npos;
    }));
    q.type("#end\n");
    EXPECT_EQ(q.wait_exit(), 0);
}

}  // namespace
}  // namespace quorle::test
