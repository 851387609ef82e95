// The real binary under a pseudo-terminal: banner, raw keys, exits and terminal restoration.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "e2e/pty_harness.h"
#include "support/loopback_server.h"

namespace quorle::test {

namespace {

// Drives the client through a pseudo-terminal as a user would, and checks three sides of it: the
// screen, standard error and what a loopback server receives. Tests launch it with start_and_wait,
// and those needing a game then call connect, which expects a server with no earlier connection.
// Positions taken with mark() limit a later search to output that came after a given step. Most
// waits are there for order: a key is typed only once the effect of the one before is visible.
const char* const FAREWELL =
    "\n\rYour fireball hits QUORLE with full force, causing an immediate death.\n\r"
    "QUORLE is dead! R.I.P.\n\r"
    "Your blood freezes as you hear QUORLE's death cry.\n\r";

// 50 signs plus "\n\r" make 52 bytes, the row length that the banner test counts with.
const std::string BANNER_LAST_LINE = std::string(50, '#') + "\n\r";

// Starts the client and waits for the end of its banner.
void start_and_wait(PtyProcess& q, const std::vector<std::string>& arguments = {}) {
    ASSERT_TRUE(q.start(arguments));
    ASSERT_TRUE(q.wait_for_output("Q U O R L E "));
    // The top border is the same text as the bottom one, so the search begins at the title; from
    // the start of the output it would match the top border at once.
    ASSERT_TRUE(q.wait_for_output(BANNER_LAST_LINE, q.output().find("Q U O R L E")));
}

// True once a process named `name` (its /proc comm) runs below `ancestor`.
bool descendant_runs(pid_t ancestor, const std::string& name) {
    // The whole process table is read first and the parents are followed afterwards, because an
    // entry names only its direct parent.
    std::map<pid_t, std::pair<pid_t, std::string>> processes;  // pid -> parent, comm
    std::error_code error;
    // With the error code, a /proc that cannot be opened gives an empty range instead of an
    // exception, and the answer is then false.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // Entries that are not processes have no such line, and a process may end between the
        // listing and the read; both are skipped.
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...: comm may hold spaces, so read around the last ')'.
        auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        // atoi stops at the space after the number, so "812 (sleep) S 800" is stored as 812 ->
        // {800, "sleep"}.
        processes[std::atoi(line.c_str())] = {parent, line.substr(open + 1, close - open - 1)};
    }
    for (const auto& [pid, process] : processes) {
        if (process.second != name) continue;
        // The climb begins at the parent, so the ancestor itself does not count. It gives up at
        // pid 1 or 0, or at a parent that is not in the snapshot.
        for (pid_t up = process.first; up > 1;) {
            if (up == ancestor) return true;
            auto found = processes.find(up);
            if (found == processes.end()) break;
            up = found->second.first;
        }
    }
    return false;
}

// Opens a session on the server from the keyboard.
void connect(PtyProcess& q, LoopbackServer& server) {
    q.type("#session x {" + server.address() + "}\r");
    ASSERT_TRUE(server.wait_for_connections(1));
    ASSERT_TRUE(q.wait_for_output("#Trying to connect.."));
}

}  // namespace

TEST(CoreEndToEnd, BannerThenRawTerminal) {
    PtyProcess q;
    start_and_wait(q);
    const std::string& out = q.output();
    std::size_t first = out.find(std::string(50, '#') + "\n\r");
    ASSERT_NE(first, std::string::npos);
    // Eight rows of 52 bytes, 416 in all, starting at the top border. Row n starts at n * 52 and
    // its line end sits at offset 50 within it.
    std::string banner = out.substr(first, 8 * 52);
    for (int line = 0; line < 8; ++line)
        EXPECT_EQ(banner.substr(line * 52 + 50, 2), "\n\r") << line;
    EXPECT_EQ(banner.substr(52, 52), "#              Q U O R L E    1.0.0              #\n\r");
    // Without a tab.txt anywhere the completion list says so before the banner.
    EXPECT_NE(out.find("no tab.txt file, no completion list\n\n\r"), std::string::npos);

    termios raw = q.terminal_settings();
    // Keys must arrive one by one and unechoed, yet ISIG stays on so that the terminal still turns
    // Ctrl-C into SIGINT. Output flags stay as they were before the start.
    EXPECT_EQ(raw.c_lflag & ICANON, 0u);
    EXPECT_EQ(raw.c_lflag & ECHO, 0u);
    EXPECT_NE(raw.c_lflag & ISIG, 0u);
    EXPECT_EQ(raw.c_oflag, q.initial_settings().c_oflag);
}

TEST(CoreEndToEnd, QuitSignalsSayFarewellAndRestoreTerminal) {
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        PtyProcess q;
        start_and_wait(q);
        q.send_signal(signal_number);
        // Status 0 means that the client caught the signal and left by its own exit path; death by
        // the signal would not give it.
        EXPECT_EQ(q.wait_exit(), 0) << signal_number;
        EXPECT_NE(q.output().find(FAREWELL), std::string::npos) << signal_number;
        EXPECT_TRUE(q.terminal_restored()) << signal_number;
    }
}

TEST(CoreEndToEnd, CtrlCFromKeyboardQuits) {
    PtyProcess q;
    start_and_wait(q);
    // The byte goes in as a key, not as a signal to the process, so this also covers the
    // terminal's own step from Ctrl-C to SIGINT.
    q.type("\x03");
    EXPECT_EQ(q.wait_exit(), 0);
    EXPECT_NE(q.output().find(FAREWELL), std::string::npos);
    EXPECT_TRUE(q.terminal_restored());
}

TEST(CoreEndToEnd, SignalClosesSessionsFirst) {
    LoopbackServer server;
    PtyProcess q;
    start_and_wait(q);
    connect(q, server);
    q.send_signal(SIGTERM);
    EXPECT_EQ(q.wait_exit(), 0);
    std::string out = q.output();
    std::size_t died = out.find("#SESSION 'x' DIED.");
    ASSERT_NE(died, std::string::npos);
    EXPECT_LT(died, out.find(FAREWELL));
}

TEST(CoreEndToEnd, SplitModeScreenResetOnSignal) {
    PtyProcess q;
    start_and_wait(q);
    q.type("#split\r");
    ASSERT_TRUE(q.wait_for_output("#Ok, split screen activated."));
    std::size_t mark = q.mark();
    q.send_signal(SIGTERM);
    EXPECT_EQ(q.wait_exit(), 0);
    // Joined into one string, so the attribute reset and the screen clear must come directly
    // before the farewell; text printed earlier would be wiped.
    EXPECT_TRUE(q.wait_for_output(std::string("\x1b[0m\x1b[2J") + FAREWELL, mark));
    EXPECT_TRUE(q.terminal_restored());
}

TEST(CoreEndToEnd, BackspaceCorrectsLineSentToServer) {
    LoopbackServer server;
    PtyProcess q;
    start_and_wait(q);
    connect(q, server);
    q.type("lookk");
    // The wrong line must be on screen before the correction is typed, so that the erase works on
    // text already taken in.
    ASSERT_TRUE(q.wait_for_output("lookk"));
    // DEL removes the second k of "lookk", and the rest is added to "look", giving "look around".
    q.type("\x7f around\r");
    EXPECT_TRUE(server.wait_for_text("look around\r\n"));
    EXPECT_EQ(server.received().find("lookk"), std::string::npos);
}

TEST(CoreEndToEnd, ArrowKeyRefusedOnStandardError) {
    LoopbackServer server;
    PtyProcess q;
    start_and_wait(q);
    connect(q, server);
    q.type("ab");
    ASSERT_TRUE(q.wait_for_output("ab"));
    std::size_t mark = q.mark();
    // The sequence must vanish whole: "ab" before it and "c" after it still form the line "abc",
    // and neither its tail "15~" nor a caret is shown.
    q.type("\x1b[15~");  // F5, bound to nothing
    EXPECT_TRUE(q.wait_for_error_output("I don't handle extended keys!!!\n"));
    q.type("c\r");
    EXPECT_TRUE(server.wait_for_text("abc\r\n"));
    EXPECT_TRUE(q.wait_for_output("c\n\r", mark));
    EXPECT_EQ(q.output().substr(mark).find("15~"), std::string::npos);
    EXPECT_EQ(q.output().substr(mark).find('^'), std::string::npos);
}

TEST(CoreEndToEnd, LoneEscapeShowsCaret) {
    LoopbackServer server;
    PtyProcess q;
    start_and_wait(q);
    connect(q, server);
    q.type("\x1b");
    // The caret shows that the escape was taken as a key of its own. Typed without this wait, the
    // x could be read together with it as one alt-x sequence.
    ASSERT_TRUE(q.wait_for_output("^"));
    q.type("x\r");
    EXPECT_TRUE(server.wait_for_text("^x\r\n"));
    EXPECT_EQ(q.error_output(), "");
}

TEST(CoreEndToEnd, CtrlPRecallsLastLine) {
    LoopbackServer server;
    PtyProcess q;
    start_and_wait(q);
    connect(q, server);
    q.type("kill orc\r");
    ASSERT_TRUE(server.wait_for_text("kill orc\r\n"));
    std::size_t mark = q.mark();
    q.type("\x10");
    // The recalled line is shown on a fresh row and is open for editing: " now" is added to its
    // end and the whole is sent as a new line.
    ASSERT_TRUE(q.wait_for_output("\n\rkill orc", mark));
    q.type(" now\r");
    EXPECT_TRUE(server.wait_for_text("kill orc now\r\n"));
}

TEST(CoreEndToEnd, PastedLinesAllArrive) {
    LoopbackServer server;
    PtyProcess q;
    start_and_wait(q);
    connect(q, server);
    // Three lines in a single write, so the client may read several line ends at once and must
    // still send each line, in order.
    q.type("one\rtwo\rthree\r");
    EXPECT_TRUE(server.wait_for_text("three\r\n"));
    std::string got = server.received();
    EXPECT_LT(got.find("one"), got.find("two"));
    EXPECT_LT(got.find("two"), got.find("three"));
}

TEST(CoreEndToEnd, ServerTextShown) {
    LoopbackServer server;
    PtyProcess q;
    start_and_wait(q);
    connect(q, server);
    server.send("Welcome, adventurer.\r\n");
    EXPECT_TRUE(q.wait_for_output("Welcome, adventurer."));
}

TEST(CoreEndToEnd, PasswordPromptHidesOneLine) {
    LoopbackServer server;
    PtyProcess q;
    start_and_wait(q);
    connect(q, server);
    server.send("Password: ");
    ASSERT_TRUE(q.wait_for_output("Password: "));
    std::size_t mark = q.mark();
    q.type("sesame\r");
    // The hidden line must have reached the server before the next is typed, so that "look" is the
    // first line after the password.
    ASSERT_TRUE(server.wait_for_text("sesame\r\n"));
    q.type("look\r");
    ASSERT_TRUE(server.wait_for_text("look\r\n"));
    // Seeing "look" echoed proves that echo is back, and also that the screen has passed the point
    // where the password would have appeared.
    ASSERT_TRUE(q.wait_for_output("look", mark));
    EXPECT_EQ(q.output().find("sesame", mark), std::string::npos);
}

TEST(CoreEndToEnd, StartupFileFromHome) {
    LoopbackServer server;
    PtyProcess q;
    // Written before the start, since the client reads it while starting; the session then opens
    // with nothing typed.
    q.write_file(q.home() + "/.quorlerc", "#session x {" + server.address() + "}\n");
    start_and_wait(q);
    EXPECT_TRUE(server.wait_for_connections(1));
    q.type("hello\r");
    EXPECT_TRUE(server.wait_for_text("hello\r\n"));
}

TEST(CoreEndToEnd, TabCompletesFromWordFile) {
    LoopbackServer server;
    PtyProcess q;
    q.write_file("tab.txt", "north\nnortheast\n");
    start_and_wait(q);
    EXPECT_NE(q.output().find("tab.txt file loaded.\n"), std::string::npos);
    connect(q, server);
    // Both words in the file begin with "no". The result is "north", the first of them and also
    // their common beginning.
    q.type("go no\t\r");
    EXPECT_TRUE(server.wait_for_text("go north\r\n"));
}

}  // namespace quorle::test

namespace quorle::test {

TEST(CoreEndToEnd, CtrlCDuringShellCommandStopsOnlyTheCommand) {
    PtyProcess q;
    start_and_wait(q);
    // Braced: a bare `;` would end the #system command and send `sleep 30` to no session.
    q.type("#system {echo shell-started; sleep 30}\r");
    // The echo of the typed line holds the word too: only what follows the message is the
    // command's own output.
    ASSERT_TRUE(q.wait_for_output("#OK EXECUTING SHELL COMMAND."));
    ASSERT_TRUE(
        q.wait_for_output("shell-started", q.output().find("#OK EXECUTING SHELL COMMAND.")));
    // The shell holds back a Ctrl-C that comes between the echo and the start of sleep, and
    // then runs sleep anyway: Ctrl-C goes once sleep itself runs.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!descendant_runs(q.pid(), "sleep") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    // The loop also ends at its five-second limit, so the process is looked for once more before
    // the key is sent.
    ASSERT_TRUE(descendant_runs(q.pid(), "sleep"));
    // Taken before the key, so that the closing message found next is one printed after the
    // interrupt.
    const std::size_t before_interrupt = q.mark();
    q.type("\x03");
    ASSERT_TRUE(q.wait_for_output("#OK COMMAND EXECUTED.", before_interrupt));
    // The Ctrl-C that ended sleep must not end the client, although the same key quits it when no
    // command runs.
    EXPECT_TRUE(q.running());
    // Raw again after the command: typed keys are not echoed by the terminal itself.
    termios raw = q.terminal_settings();
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
    q.send_signal(SIGTERM);
    EXPECT_EQ(q.wait_exit(), 0);
    EXPECT_TRUE(q.terminal_restored());
}

}  // namespace quorle::test
