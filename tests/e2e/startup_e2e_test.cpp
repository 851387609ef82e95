// Start-up of the real binary under a pseudo-terminal: keys typed before the client is ready.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e/pty_harness.h"
#include "support/loopback_server.h"

namespace quorle::test {
namespace {

struct Start {
    LoopbackServer server;
    PtyProcess q;
};

// Keys typed while the client starts wait in the terminal, and the keyboard thread takes them the
// moment it begins; each of them must count like any later key. The first part of a line is typed
// at once, with no wait for the banner or a prompt, and the rest once the client has echoed it:
// the server must get the whole line. Whether the first key races with the rest of start-up is
// chance, so the client is started many times, a few at once to keep the processors busy.
TEST(StartupEndToEnd, KeysTypedAtOnceAfterStartAreAllActedOn) {
    constexpr int STARTS = 64;
    constexpr int AT_ONCE = 4;
    for (int first = 0; first < STARTS; first += AT_ONCE) {
        std::vector<std::unique_ptr<Start>> starts;
        for (int i = 0; i < AT_ONCE; ++i) {
            Start& s = *starts.emplace_back(std::make_unique<Start>());
            s.q.write_file(s.q.home() + "/.quorlerc", "#session x {" + s.server.address() + "}\n");
            ASSERT_TRUE(s.q.start());
            s.q.type("xyz");
        }
        for (std::size_t i = 0; i < starts.size(); ++i) {
            Start& s = *starts[i];
            const std::string tag = "start " + std::to_string(first + static_cast<int>(i));
            ASSERT_TRUE(s.server.wait_for_connections(1)) << tag;
            // Typed before the terminal went raw, the keys were also echoed by the terminal
            // itself; the client's own echo follows its banner.
            ASSERT_TRUE(s.q.wait_for_output("Thanks to every MUD")) << tag;
            ASSERT_TRUE(s.q.wait_for_output("xyz", s.q.output().find("Thanks to every MUD")))
                << tag << ": " << s.q.output();
            s.q.type("zy\r");
        }
        for (std::size_t i = 0; i < starts.size(); ++i) {
            Start& s = *starts[i];
            const std::string tag = "start " + std::to_string(first + static_cast<int>(i));
            ASSERT_TRUE(s.server.wait_for_text("\r\n")) << tag << ": " << s.server.received();
            EXPECT_EQ(s.server.received(), "xyzzy\r\n") << tag;
        }
    }
}

}  // namespace
}  // namespace quorle::test
