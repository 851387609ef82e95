// A client with one session on a loopback game, for the Lua tests: server text passes the real
// incoming pipeline, and what the screen shows and the game receives is read back.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "files/timers.h"
#include "lua/lua_state.h"
#include "session/pipeline.h"
#include "triggers/session_fixture.h"

namespace quorle::test {

struct LuaRig : SessionFixture {
    Session* s = nullptr;
    LuaRig() {
        s = add_session("mud");
        tc.client.switches.message_flags.fill(0);
        tc.platform.steady_clock_ms = 100000;
    }
    // Sends server text (shorter than one block) and runs the pipeline once on it.
    void deliver(const std::string& text) {
        server.send(text);
        ASSERT_TRUE(wait_readable(s->link.socket));
        ASSERT_EQ(process_session_input(tc.client, s), 0);
    }
    // Runs a chunk as #lua would, from the session.
    void lua(const std::string& code) { tc.type("#lua {" + code + "}"); }
    // The steady clock moves on and the network loop runs what fell due.
    void advance_ms(std::int64_t ms) {
        tc.platform.steady_clock_ms += ms;
        run_due_timers(tc.client);
    }
    LuaState& state() { return lua_of(tc.client); }
    // Everything the game received, once a last line sent after it has arrived.
    std::string wire() {
        tc.type("\\zz-end");
        EXPECT_TRUE(server.wait_for_text("zz-end\r\n"));
        std::string got = server.received();
        return got.substr(0, got.size() - 8);
    }
    // Lines of the output since the last call that start with `prefix`.
    static int count_lines(const std::string& out, const std::string& prefix) {
        int n = 0;
        for (std::size_t pos = 0; pos < out.size();) {
            std::size_t end = out.find('\n', pos);
            if (end == std::string::npos) end = out.size();
            // Messages end in "\n\r".
            const std::size_t start = out.compare(pos, 1, "\r") == 0 ? pos + 1 : pos;
            if (out.compare(start, prefix.size(), prefix) == 0) ++n;
            pos = end + 1;
        }
        return n;
    }
};

struct LuaFixture : ::testing::Test, LuaRig {};

}  // namespace quorle::test
