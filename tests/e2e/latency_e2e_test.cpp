// Keys against a flood: a line typed while a server floods must go out at once, whatever the
// terminal is doing with the flood's text.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "e2e/e2e_fixture.h"
#include "e2e/pty_harness.h"
#include "support/loopback_server.h"

namespace quorle::test {
namespace {

using Clock = std::chrono::steady_clock;

class LatencyE2e : public E2eTest {
  protected:
    // Waits for `text` at or after `from`, searching only what arrived since the last look, and
    // never past bytes it has not searched.
    bool wait_tail(const std::string& text, std::size_t from, std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        std::size_t pos = from;
        for (;;) {
            const std::string& out = q.output();
            if (out.find(text, pos) != std::string::npos) return true;
            if (out.size() + 1 > pos + text.size()) pos = out.size() + 1 - text.size();
            if (Clock::now() >= deadline) return false;
            if (q.wait_for_output(text, pos, std::chrono::milliseconds(50))) return true;
        }
    }
};

std::string flood_line(std::size_t i) {
    char buffer[80];
    std::snprintf(buffer, sizeof buffer,
                  "flood line %08zu: the quick brown fox jumps over the lazy dog\r\n", i);
    return buffer;
}

// The terminal stops reading once the first megabyte is shown, as a slow or stopped terminal
// would; the typed line must still reach the server while most of the flood is unshown. Then
// the whole flood must come out, in order, with nothing lost.
TEST_F(LatencyE2e, LineTypedDuringAFloodReachesTheServerBeforeTheFloodIsShown) {
    LoopbackServer server;
    start();
    open_session(server, "a", 1);
    const std::size_t line_size = flood_line(0).size();
    const std::size_t lines = (50u << 20) / line_size;
    std::string flood;
    flood.reserve(lines * line_size + 16);
    for (std::size_t i = 0; i < lines; ++i)
        flood += flood_line(i);
    flood += "flood-end\r\n";

    const std::size_t from = q.output().size();
    std::thread sender([&server, &flood] { server.send(flood, 0); });
    const std::size_t megabyte_line = (1u << 20) / line_size + 1;
    const bool first_megabyte =
        wait_tail(flood_line(megabyte_line).substr(0, 20), from, std::chrono::seconds(60));
    if (first_megabyte) {
        q.type("ping-during-flood\n");
        // Nothing is read from the terminal meanwhile.
        EXPECT_TRUE(server.wait_for_text("ping-during-flood\r\n", 0, std::chrono::seconds(20)));
    }
    const bool ended = first_megabyte && wait_tail("flood-end\r\n", from, std::chrono::seconds(90));
    sender.join();
    ASSERT_TRUE(first_megabyte);
    ASSERT_TRUE(ended);

    // Every line shown, in order (the typed line's echo may stand between two of them).
    const std::string& out = q.output();
    std::size_t at = from;
    for (std::size_t i = 0; i < lines; ++i) {
        const std::string l = flood_line(i);
        std::size_t found = out.find(l, at);
        ASSERT_NE(found, std::string::npos) << "line " << i << " missing";
        ASSERT_LT(found - at, 200u) << "line " << i << " out of place";
        at = found + l.size();
    }
    EXPECT_TRUE(line("#showme still-here", "still-here"));
}

}  // namespace
}  // namespace quorle::test
