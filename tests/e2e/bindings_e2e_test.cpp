// Key bindings on the real binary: keypad and function keys run their commands, and #write
// saves the bindings so that reading the file back restores them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "e2e/e2e_fixture.h"

namespace quorle::test {

namespace {

const std::string KP8 = "\x1bOx";
const std::string F1 = "\x1bOP";
const std::string F12 = "\x1b[24~";
const std::string ALT_N = "\x1bn";

class BindingsE2e : public E2eTest {};

}  // namespace

TEST_F(BindingsE2e, BoundKeysRunTheirCommands) {
    LoopbackServer server;
    start();
    open_session(server, "x", 1);
    const std::size_t from = q.output().size();
    ASSERT_TRUE(line("#bind kp8 north", "#Ok. {kp8} now runs {north}."));
    // A bound keypad key asks for the keypad's own sequences.
    EXPECT_NE(q.output().find("\x1b=", from), std::string::npos);
    ASSERT_TRUE(line("#alias sw {south;west}", "#Ok."));
    ASSERT_TRUE(line("#bind F1 {say hi;sw}", "#Ok. {f1} now runs {say hi;sw}."));
    ASSERT_TRUE(line("#bind alt-n {#showme pressed}", "#Ok. {alt-n} now runs"));

    // Half a line typed stays as it is while bound keys run.
    q.type("kil");
    q.type(KP8);
    ASSERT_TRUE(server.wait_for_text("north\r\n"));
    q.type(F1);
    ASSERT_TRUE(server.wait_for_text("say hi\r\nsouth\r\nwest\r\n"));
    const std::size_t shown = q.output().size();
    q.type(ALT_N);
    ASSERT_TRUE(q.wait_for_output("pressed", shown));
    q.type("l orc\r");
    ASSERT_TRUE(server.wait_for_text("kill orc\r\n"));
    EXPECT_EQ(server.received(), "north\r\nsay hi\r\nsouth\r\nwest\r\nkill orc\r\n");

    // Unbound keys: F12 is refused, keypad 8 types its digit again once unbound.
    q.type(F12);
    EXPECT_TRUE(q.wait_for_error_output("I don't handle extended keys!!!\n"));
    ASSERT_TRUE(line("#unbind kp8", "#Ok. {kp8} is no longer bound."));
    EXPECT_NE(q.output().find("\x1b>", shown), std::string::npos);
    q.type(KP8 + "\r");
    EXPECT_TRUE(server.wait_for_text("kill orc\r\n8\r\n"));
}

TEST_F(BindingsE2e, ListedWrittenAndReadBack) {
    LoopbackServer server;
    start();
    ASSERT_TRUE(line("#bind kp8 north", "#Ok."));
    ASSERT_TRUE(line("#bind f5 {#session x {" + server.address() + "}}", "#Ok."));
    ASSERT_TRUE(line("#bind kpenter {say {a;b}}", "#Ok."));
    ASSERT_TRUE(line("#bind kp9", "{kp9} is not bound."));
    ASSERT_TRUE(line("#bind ctrl-q x", "#NO KEY CALLED {ctrl-q}"));
    ASSERT_TRUE(line("#bind", "{kpenter}={say {a;b}}"));
    const std::size_t listed = q.output().rfind("#Bound keys:");
    ASSERT_NE(listed, std::string::npos);
    const std::string listing = q.output().substr(listed);
    EXPECT_LT(listing.find("{f5}="), listing.find("{kp8}={north}"));
    ASSERT_TRUE(line("#write keys.rc", "#COMMANDO-FILE WRITTEN."));

    std::ifstream file(q.cwd() + "/keys.rc");
    std::stringstream written;
    written << file.rdbuf();
    EXPECT_EQ(written.str(), "#bind {f5} {#session x {" + server.address() +
                                 "}}\n#bind {kp8} {north}\n#bind {kpenter} {say {a;b}}\n");

    PtyProcess again;
    again.write_file("keys.rc", written.str());
    ASSERT_TRUE(again.start({"keys.rc"}));
    ASSERT_TRUE(again.wait_for_output("Thanks to every MUD"));
    again.type("\x1b[15~");  // F5 opens the session
    ASSERT_TRUE(server.wait_for_connections(1));
    ASSERT_TRUE(again.wait_for_output("#Trying to connect"));
    again.type(KP8 + "\x1bOM");
    EXPECT_TRUE(server.wait_for_text("north\r\nsay {a;b}\r\n"));
}

// A program run meanwhile (a shell's line editor, an editor run by #system) may set the keypad
// back to digits: around #system and a suspend the client gives the keypad back, asks for its
// own sequences again after, and a bound keypad key still runs its command.
TEST(KeypadE2e, ModeComesBackAfterSystemAndSuspend) {
    LoopbackServer server;
    PtyProcess shell;
    shell.set_env("PS1", "shell$ ");
    shell.set_env("INPUTRC", "/dev/null");
    shell.set_command({"/bin/sh", "-c", "exec /bin/bash --norc --noprofile -i 2>&1"});
    ASSERT_TRUE(shell.start());
    ASSERT_TRUE(shell.wait_for_output("shell$ ")) << shell.output();
    std::size_t from = shell.mark();
    shell.type(std::string(QUORLE_BINARY) + "\n");
    ASSERT_TRUE(shell.wait_for_output("Thanks to every MUD", from));
    shell.type("#session {m} {" + server.address() + "}\n");
    ASSERT_TRUE(server.wait_for_connections(1));
    from = shell.mark();
    shell.type("#bind kp8 north\r");
    ASSERT_TRUE(shell.wait_for_output("\x1b=", from));

    // #system: digits for the command, the keypad's own sequences again after it, even though
    // the command left the keypad in digits.
    from = shell.mark();
    shell.type("#system printf 'ran\\\\033>'\r");
    ASSERT_TRUE(shell.wait_for_output("#OK COMMAND EXECUTED.", from));
    std::string out = shell.output().substr(from);
    const std::size_t ran = out.find("ran\x1b>");
    ASSERT_NE(ran, std::string::npos) << out;
    EXPECT_LT(out.find("\x1b>"), ran) << out;
    EXPECT_NE(out.find("\x1b=", ran), std::string::npos) << out;
    shell.type(KP8);
    ASSERT_TRUE(server.wait_for_text("north\r\n"));

    // Ctrl-Z gives the shell digits; a program run there leaves them; fg asks again.
    from = shell.mark();
    shell.type("\x1a");
    ASSERT_TRUE(shell.wait_for_output("shell$ ", from));
    out = shell.output().substr(from);
    EXPECT_LT(out.find("\x1b>"), out.find("Stopped")) << out;
    shell.type("printf '\\033>'; fg\n");
    ASSERT_TRUE(shell.wait_for_output(QUORLE_BINARY, from));
    const std::size_t resumed = shell.mark();
    ASSERT_TRUE(shell.wait_for_output("\x1b=", resumed));
    shell.type(KP8);
    ASSERT_TRUE(server.wait_for_text("north\r\nnorth\r\n"));

    from = shell.mark();
    shell.type("#end\r");
    ASSERT_TRUE(shell.wait_for_output("shell$ ", from));
    shell.type("exit\n");
    EXPECT_EQ(shell.wait_exit(), 0);
}

}  // namespace quorle::test
