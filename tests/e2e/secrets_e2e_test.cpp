// Secrets against the real binary on a pseudo-terminal: the password typed after a prompt shows
// nowhere whatever comes between the prompt and Enter (checked on the emulated screen, in the
// scrollback through #search, in the history and '!' recall, and in the log), and Ctrl-Z then fg
// under an interactive shell always gives the client back a raw terminal with echo off.
#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "e2e/pty_harness.h"
#include "e2e/screen_view.h"
#include "support/file_text.h"
#include "support/loopback_server.h"

namespace quorle::test {
namespace {

const std::string WILL_ECHO = "\xff\xfb\x01";
const std::string DO_ECHO = "\xff\xfd\x01";
// As a command line it would split at ';' and take $pw's value.
const std::string PASSWORD = "hunter2;$pw";

struct Door {
    const char* name;
    const char* setup;  // typed before the prompt, with the text it answers
    const char* setup_answer;
    std::vector<const char*> prompt;   // server reads, each waited for on the screen
    std::vector<const char*> visible;  // what each read shows ("": nothing to wait for)
    const char* keys_first;            // keys before the password, and what they show
    const char* keys_answer;
    const char* log_format;
};

// Test listings name the door, not the bytes of the record.
void PrintTo(const Door& door, std::ostream* os) {
    *os << door.name;
}

const Door DOORS[] = {
    {"PromptCutAcrossReads", "", "", {"Pass", "word: "}, {"Pass", "word: "}, "", "", "plain"},
    {"ActionOnALineAfterThePrompt",
     "#action {creaks} {#showme heard it}",
     "#Ok.",
     {"Password: ", "\r\nThe gate creaks.\r\n"},
     {"Password: ", "heard it"},
     "",
     "",
     "stamp"},
    {"BoundKeyPressedFirst",
     "#bind f1 {#showme key pressed}",
     "#Ok.",
     {"Password: "},
     {"Password: "},
     "\x1bOP",
     "key pressed",
     "ansi"},
    {"IgnoreOn", "#ignore", "IGNORED FROM NOW ON", {"Password: "}, {"Password: "}, "", "", "html"},
    {"GagOnThePrompt",
     "#gag {assword}",
     "#Ok.",
     {"Password: ", "\r\nnext line\r\n"},
     {"", "next line"},
     "",
     "",
     "plain"},
    {"SubstituteOnThePrompt",
     "#substitute {Password:} {Say the word:}",
     "#Ok.",
     {"Password: "},
     {"Say the word:"},
     "",
     "",
     "ansi"},
};

class SecretsE2e : public E2eTest, public ::testing::WithParamInterface<Door> {};

}  // namespace

TEST_P(SecretsE2e, PasswordShowsNowhere) {
    const Door& door = GetParam();
    LoopbackServer server;
    start();
    open_session(server, "main", 1);
    ASSERT_TRUE(line("#variable {pw} {LEAKED}", "is now set to"));
    ASSERT_TRUE(line(std::string("#log ") + door.log_format + " main.log", "#OK. LOGGING....."));
    if (*door.setup) {
        ASSERT_TRUE(line(door.setup, door.setup_answer));
    }

    std::size_t from = q.mark();
    for (std::size_t i = 0; i < door.prompt.size(); ++i) {
        server.send(door.prompt[i]);
        if (*door.visible[i]) {
            ASSERT_TRUE(q.wait_for_output(door.visible[i], from)) << i;
        }
    }
    if (*door.keys_first) {
        q.type(door.keys_first);
        ASSERT_TRUE(q.wait_for_output(door.keys_answer, from));
    }
    const std::size_t sent_before = server.received().size();
    q.type(PASSWORD.substr(0, 4));
    q.type(PASSWORD.substr(4) + "\r");
    ASSERT_TRUE(server.wait_for_text(PASSWORD + "\r\n"));
    server.send("Welcome!\r\n");
    ASSERT_TRUE(q.wait_for_output("Welcome!", from));
    q.type("look\r");
    ASSERT_TRUE(server.wait_for_text("look\r\n"));
    EXPECT_EQ(server.received().substr(sent_before), PASSWORD + "\r\nlook\r\n");
    ASSERT_TRUE(q.wait_for_output("look", from));
    ASSERT_TRUE(line("#log", "#OK. LOGGING TURNED OFF."));

    ASSERT_TRUE(line("#search -r hun.er2", "#END OF SEARCH RESULTS (0 MATCHES)."));
    ASSERT_TRUE(line("#history", " look "));
    // Were the password in the history, this would send it again.
    q.type("!hun\r");
    ASSERT_TRUE(server.wait_for_text("!hun\r\n"));
    ASSERT_TRUE(line("#showme done", "done"));

    const std::string out = q.output();
    const ScreenView screen = view_screen(out, 80, 24);
    ASSERT_TRUE(screen.ok);
    EXPECT_NE(screen.find("Welcome!"), 0);
    const std::string logged = read_file(q.cwd() + "/main.log");
    EXPECT_NE(logged.find("look"), std::string::npos) << logged;
    for (const char* piece : {"hunt", "er2;"}) {
        EXPECT_EQ(screen.find(piece), 0) << piece << " on the screen";
        EXPECT_EQ(out.find(piece, from), std::string::npos) << piece << " written";
        EXPECT_EQ(logged.find(piece), std::string::npos) << piece << " in the log";
    }
    EXPECT_EQ(server.received().find("hunter2", sent_before + PASSWORD.size()), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(SideDoors, SecretsE2e, ::testing::ValuesIn(DOORS),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

bool raw_without_echo(const termios& t) {
    return (t.c_lflag & (ICANON | ECHO)) == 0;
}

// Polls the terminal's modes until they are raw without echo, for at most `timeout`.
bool becomes_raw(const PtyProcess& shell, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!raw_without_echo(shell.terminal_settings())) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

// The client runs under a real interactive bash, which sets the terminal its own way whenever a
// job stops and before fg continues one. After each Ctrl-Z and fg the terminal must be raw with
// echo off again: a line typed at a server's WILL ECHO prompt is not echoed by the kernel, and
// the editor's keys work (Ctrl-A goes to the start of the line).
TEST(SuspendE2e, CtrlZAndFgUnderAnInteractiveShellTwentyTimes) {
    LoopbackServer server;
    PtyProcess shell;
    shell.set_env("PS1", "shell$ ");
    shell.set_env("INPUTRC", "/dev/null");
    // bash writes its prompt to standard error: that goes to the terminal as well.
    shell.set_command({"/bin/sh", "-c", "exec /bin/bash --norc --noprofile -i 2>&1"});
    ASSERT_TRUE(shell.start());
    ASSERT_TRUE(shell.wait_for_output("shell$ ")) << shell.output();
    std::size_t from = shell.mark();
    shell.type(std::string(QUORLE_BINARY) + "\n");
    ASSERT_TRUE(shell.wait_for_output("Thanks to every MUD", from));
    ASSERT_TRUE(becomes_raw(shell, std::chrono::seconds(5)));
    shell.type("#session {m} {" + server.address() + "}\n");
    ASSERT_TRUE(server.wait_for_connections(1));
    server.send(WILL_ECHO + "Secret: ");
    ASSERT_TRUE(server.wait_for_text(DO_ECHO));
    ASSERT_TRUE(shell.wait_for_output("Secret: ", from));

    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE("round " + std::to_string(i));
        from = shell.mark();
        shell.type("\x1a");
        ASSERT_TRUE(shell.wait_for_output("Stopped", from));
        ASSERT_TRUE(shell.wait_for_output("shell$ ", from));
        from = shell.mark();
        shell.type("fg\n");
        // bash names the job once it has read the line and given the terminal back cooked.
        ASSERT_TRUE(shell.wait_for_output(QUORLE_BINARY, from));
        ASSERT_TRUE(becomes_raw(shell, std::chrono::seconds(5)));

        const std::string secret = "sesame" + std::to_string(i);
        from = shell.mark();
        shell.type(secret.substr(1) + "\x01" + secret.substr(0, 1) + "\r");
        ASSERT_TRUE(server.wait_for_text(secret + "\r\n"));
        const std::string out = shell.output().substr(from);
        EXPECT_EQ(out.find(secret.substr(1)), std::string::npos) << out;
    }

    from = shell.mark();
    shell.type("#end\n");
    ASSERT_TRUE(shell.wait_for_output("shell$ ", from));
    shell.type("exit\n");
    EXPECT_EQ(shell.wait_exit(), 0);
}

}  // namespace quorle::test
