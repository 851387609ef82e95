// #end, #zap, #system, #help and the example start-up file against the real binary under a
// pseudo-terminal.
#include <gtest/gtest.h>
#include <termios.h>

#include <fstream>
#include <iterator>
#include <string>

#include "e2e/e2e_fixture.h"
#include "support/loopback_server.h"

namespace quorle::test {
namespace {

// Checks the ways a user leaves the client, and that a shell command and the shipped files work in
// a real run. The tests share the fixture's client q: start() comes first, then sessions are
// opened, then commands are typed. After a quit command, wait_exit() comes before the checks on
// the farewell and the terminal settings, since both are complete only once the process has gone.
const char* const FAREWELL =
    "QUORLE suffers from bloodlack, and the lack of a beating heart...\n\r"
    "QUORLE is dead! R.I.P.\n\r"
    "Your blood freezes as you hear QUORLE's death cry.\n\r";

// Reads a file of the source tree byte for byte. A file that cannot be opened gives an empty
// string, which shows up later as missing text in the test that uses it.
std::string source_file(const std::string& name) {
    std::ifstream in(std::string(QUORLE_SOURCE_DIR) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ExitE2e : public E2eTest {};

TEST_F(ExitE2e, EndClosesEverySessionAndRestoresTheTerminal) {
    LoopbackServer server;
    start();
    open_session(server, "one", 1);
    open_session(server, "two", 2);
    const std::size_t from = q.mark();
    q.type("#end\n");
    EXPECT_EQ(q.wait_exit(), 0);
    const std::string out = q.output().substr(from);
    const auto two = out.find("#SESSION 'two' DIED.");
    const auto one = out.find("#SESSION 'one' DIED.");
    ASSERT_NE(two, std::string::npos) << out;
    ASSERT_NE(one, std::string::npos) << out;
    // The session opened last is closed first.
    EXPECT_LT(two, one);
    EXPECT_NE(out.find(FAREWELL), std::string::npos) << out;
    EXPECT_TRUE(q.terminal_restored());
}

TEST_F(ExitE2e, AnAbbreviatedEndOnlyReminds) {
    start();
    // The reminder must leave the client running; only the full word typed afterwards ends it.
    ASSERT_TRUE(line("#en", "#YOU HAVE TO WRITE #end - NO LESS, TO END!"));
    EXPECT_TRUE(q.running());
    q.type("#end\n");
    EXPECT_EQ(q.wait_exit(), 0);
}

TEST_F(ExitE2e, ZapClosesTheSessionThenEndsTheClient) {
    LoopbackServer server;
    start();
    open_session(server, "mud", 1);
    // The same command has two effects: with a session open it closes that session, and with none
    // left, as on the second use below, it ends the client.
    ASSERT_TRUE(line("#zap", "#THERE'S NO ACTIVE SESSION NOW."));
    EXPECT_TRUE(q.running());
    const std::size_t from = q.mark();
    q.type("#zap\n");
    EXPECT_EQ(q.wait_exit(), 0);
    const std::string out = q.output().substr(from);
    EXPECT_NE(out.find("#ZZZZZZZAAAAAAAAPPPP!!!!!!!!! LET'S GET OUTTA HERE!!!!!!!!"),
              std::string::npos);
    EXPECT_NE(out.find(FAREWELL), std::string::npos) << out;
    EXPECT_TRUE(q.terminal_restored());
}

TEST_F(ExitE2e, EndInSplitModeResetsTheScreen) {
    start();
    ASSERT_TRUE(line("#split", "#Ok, split screen activated."));
    const std::size_t from = q.mark();
    q.type("#end\n");
    EXPECT_EQ(q.wait_exit(), 0);
    // Joined from two pieces because in "\x1bc" the c would be read as one more hex digit of the
    // escape.
    const std::string reset = std::string(1, '\x1b') + 'c';  // ESC c, the terminal reset
    EXPECT_NE(q.output().find(reset, from), std::string::npos);
    EXPECT_TRUE(q.terminal_restored());
}

TEST_F(ExitE2e, SystemRunsAShellCommandAndGivesTheTerminalBack) {
    start();
    // The typed line holds only the sum, so "quorle-42" cannot be its echo and must come from the
    // shell that worked it out.
    ASSERT_TRUE(line("#system echo quorle-$((6*7))", "#OK COMMAND EXECUTED."));
    EXPECT_NE(q.output().find("quorle-42"), std::string::npos);
    // Raw mode is back: keys are not echoed by the terminal itself.
    EXPECT_EQ(q.terminal_settings().c_lflag & ICANON, 0u);
    q.type("#end\n");
    EXPECT_EQ(q.wait_exit(), 0);
    EXPECT_TRUE(q.terminal_restored());
}

TEST_F(ExitE2e, ShippedHelpFileAndExampleStartupFile) {
    // Both files have to be in place before start(), because the start-up file is read as the
    // client comes up.
    q.write_file(".qu_help.txt", source_file(".qu_help.txt"));
    q.write_file(".quorlerc", source_file("examples/quorlerc.example"));
    start();
    ASSERT_TRUE(q.wait_for_output("#OK. 1 HIGHLIGHTS LOADED."));
    // The copy is taken once the highlights line is out, so the other counts must have been
    // printed by then. They follow the contents of the example file and change with it.
    const std::string loaded = q.output();
    EXPECT_NE(loaded.find("#OK. QUORLE-CHAR is now {#}"), std::string::npos);
    EXPECT_NE(loaded.find("#OK. 2 ALIASES LOADED."), std::string::npos);
    EXPECT_NE(loaded.find("#OK. 2 ACTIONS LOADED."), std::string::npos);
    EXPECT_NE(loaded.find("#OK. 1 SUBSTITUTES LOADED."), std::string::npos);
    EXPECT_NE(loaded.find("#OK. 1 VARIABLES LOADED."), std::string::npos);

    EXPECT_TRUE(line("#help", "Type #help followed by a command word"));
    // A shortened word is enough: "al" finds the entry for #alias.
    EXPECT_TRUE(line("#help al", "#alias {word} {commands}"));
    q.type("#end\n");
    EXPECT_EQ(q.wait_exit(), 0);
}

}  // namespace
}  // namespace quorle::test
