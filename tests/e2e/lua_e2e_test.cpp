// Lua in the real binary under a pseudo-terminal: init.lua at start, a script driving a game, a
// runaway chunk that leaves the keyboard working, a password no Lua alias or typed-line handler
// sees, and the store kept when a signal ends the client.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "e2e/e2e_fixture.h"

namespace quorle::test {
namespace {

class LuaEndToEnd : public E2eTest {
  protected:
    void SetUp() override { q.set_env("XDG_CONFIG_HOME", q.home() + "/.config"); }
    void write_init_lua(const std::string& code) {
        std::filesystem::create_directories(q.home() + "/.config/quorle");
        q.write_file(q.home() + "/.config/quorle/init.lua", code);
    }
};

TEST_F(LuaEndToEnd, InitLuaRunsAfterTheStartupFileAndDrivesTheGame) {
    LoopbackServer server;
    // The session of the start-up file is there when init.lua runs.
    write_init_lua(
        "quorle.echo('<green>init.lua for ' .. quorle.var('who') .. '</>')\n"
        "quorle.action('^Welcome, %1!', function(l)\n"
        "  quorle.send('hello ' .. l.captures[1])\n"
        "end)\n"
        "quorle.task(function()\n"
        "  local l = quorle.wait_for('^You have %1 gold', 10)\n"
        "  quorle.send('gold ' .. l.captures[1])\n"
        "end)\n");
    q.write_file(q.home() + "/.quorlerc",
                 "#variable {who} {bob}\n#session {mud} {" + server.address() + "}\n");
    start();
    ASSERT_TRUE(server.wait_for_connections(1));
    ASSERT_TRUE(q.wait_for_output("init.lua for bob"));
    server.send("Welcome, traveller!\r\nYou have ");
    ASSERT_TRUE(server.wait_for_text("hello traveller\r\n"));
    server.send("12 gold coins.\r\n");
    ASSERT_TRUE(server.wait_for_text("gold 12\r\n")) << server.received();
}

TEST_F(LuaEndToEnd, AnEndlessChunkIsStoppedAndTheKeyboardAnswers) {
    LoopbackServer server;
    start();
    open_session(server, "mud", 1);
    const std::size_t from = q.mark();
    q.type("#lua {while true do end}\n");
    q.type("still typing\n");
    ASSERT_TRUE(q.wait_for_output("#LUA STOPPED #lua: OVER", from, std::chrono::seconds(10)));
    ASSERT_TRUE(server.wait_for_text("still typing\r\n"));
}

TEST_F(LuaEndToEnd, APasswordNeverReachesALuaAlias) {
    LoopbackServer server;
    write_init_lua("quorle.alias('%0', function(l) quorle.send('seen ' .. l.text) end)\n");
    start();
    open_session(server, "mud", 1);
    server.send("Password: ");
    ASSERT_TRUE(q.wait_for_output("Password: "));
    q.type("hunter2\n");
    ASSERT_TRUE(server.wait_for_text("hunter2\r\n"));
    q.type("look\n");
    ASSERT_TRUE(server.wait_for_text("seen look\r\n"));
    EXPECT_EQ(server.received(), "hunter2\r\nseen look\r\n");
}

TEST_F(LuaEndToEnd, ATypedLineHandlerHearsOfAPasswordWithoutItsText) {
    LoopbackServer server;
    write_init_lua(
        "heard = {}\n"
        "quorle.on('typed', function(l, s, secret)\n"
        "  heard[#heard + 1] = tostring(l) .. ':' .. tostring(secret)\n"
        "end)\n");
    start();
    open_session(server, "mud", 1);
    server.send("Password: ");
    ASSERT_TRUE(q.wait_for_output("Password: "));
    q.type("hunter2\n");
    ASSERT_TRUE(server.wait_for_text("hunter2\r\n"));
    q.type("#lua {quorle.send(table.concat(heard, ' '))}\n");
    const std::string report = "nil:true #lua {quorle.send(table.concat(heard, ' '))}:false\r\n";
    ASSERT_TRUE(server.wait_for_text(report)) << server.received();
    EXPECT_EQ(server.received(),
              "hunter2\r\n#session {mud} {" + server.address() + "}:false " + report);
    EXPECT_EQ(q.output().find("hunter2"), std::string::npos);
}

// A client ended by a signal keeps the store as #end does: the next one reads it back.
TEST(LuaStoreEndToEnd, TheStoreOutlivesAClientEndedByASignal) {
    const struct {
        int signal_number;
        const char* name;
    } cases[] = {{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PtyProcess first;
        const std::string data = first.home() + "/data";
        first.set_env("XDG_DATA_HOME", data);
        ASSERT_TRUE(first.start());
        ASSERT_TRUE(first.wait_for_output("Thanks to every MUD"));
        std::size_t from = first.mark();
        first.type("#lua {quorle.store.seen = (quorle.store.seen or 0) + 41; print('set')}\n");
        ASSERT_TRUE(first.wait_for_output("set", from));
        // A key echoed is a client at rest: Ctrl-C during a command run stops the run instead.
        from = first.mark();
        first.type("z");
        ASSERT_TRUE(first.wait_for_output("z", from));
        first.send_signal(c.signal_number);
        ASSERT_EQ(first.wait_exit(), 0);
        EXPECT_FALSE(std::filesystem::exists(data + "/quorle/store.json.new"));

        PtyProcess second;
        second.set_env("XDG_DATA_HOME", data);
        ASSERT_TRUE(second.start());
        ASSERT_TRUE(second.wait_for_output("Thanks to every MUD"));
        from = second.mark();
        second.type("#lua {print('seen ' .. tostring(quorle.store.seen))}\n");
        EXPECT_TRUE(second.wait_for_output("seen 41", from)) << second.output();
    }
}

}  // namespace
}  // namespace quorle::test
