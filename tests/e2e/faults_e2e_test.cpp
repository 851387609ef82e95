// Faults from the server side against the real binary: closes, resets, floods, telnet bytes cut
// by block ends, many sessions, a server that stops reading, and the exits that must leave the
// terminal as they found it. After every fault the client must still run, the other sessions must
// go on, and every byte that is to be shown must reach the screen.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "e2e/pty_harness.h"
#include "support/loopback_server.h"

namespace quorle::test {
namespace {

using Clock = std::chrono::steady_clock;

class FaultsE2e : public E2eTest {
  protected:
    // The keyboard is served and the screen written: the client did not freeze or die.
    void expect_alive(const std::string& tag) {
        EXPECT_TRUE(q.running());
        EXPECT_TRUE(line("#showme alive-" + tag, "alive-" + tag)) << tag;
    }
    // Sends from another thread: the client may block on a full terminal until we read it.
    static std::thread send_in_background(LoopbackServer& server, std::string bytes, int index) {
        return std::thread(
            [&server, bytes = std::move(bytes), index] { server.send(bytes, index); });
    }
};

std::size_t count_of(const std::string& text, const std::string& piece, std::size_t from = 0) {
    std::size_t n = 0;
    for (std::size_t p = text.find(piece, from); p != std::string::npos;
         p = text.find(piece, p + piece.size()))
        ++n;
    return n;
}

TEST_F(FaultsE2e, ServerClosingMidLineShowsTheRestAndOtherSessionGoesOn) {
    LoopbackServer server;
    start();
    open_session(server, "a", 1);
    open_session(server, "b", 2);
    ASSERT_TRUE(line("#a", "#SESSION 'a' ACTIVATED."));

    const std::size_t from = q.mark();
    server.send("first line\r\nhalf a li", 0);
    ASSERT_TRUE(q.wait_for_output("first line\r\nhalf a li", from));
    server.send("ne without end", 0);
    server.close_connection(0);
    ASSERT_TRUE(q.wait_for_output("#SESSION 'a' DIED.", from));
    const std::string out = q.output().substr(from);
    EXPECT_NE(out.find("half a line without end"), std::string::npos) << out;
    EXPECT_LT(out.find("without end"), out.find("#SESSION 'a' DIED."));
    EXPECT_TRUE(q.wait_for_output("#SESSION 'b' ACTIVATED.", from));

    server.send("b is fine\r\n", 1);
    EXPECT_TRUE(q.wait_for_output("b is fine", from));
    q.type("hello b\n");
    EXPECT_TRUE(server.wait_for_text("hello b\r\n", 1));
    expect_alive("close");
}

// A line that filled the whole last block waits for its end; the close must not swallow it.
TEST_F(FaultsE2e, ServerClosingRightAfterAFullBlockKeepsThatText) {
    LoopbackServer server;
    start();
    open_session(server, "a", 1);
    const std::string block = "head " + std::string(507, 'z');  // exactly one full read
    ASSERT_EQ(block.size(), 512u);
    const std::size_t from = q.mark();
    server.send(block, 0);
    server.close_connection(0);
    ASSERT_TRUE(q.wait_for_output("#SESSION 'a' DIED.", from));
    const std::string out = q.output().substr(from);
    EXPECT_NE(out.find(block), std::string::npos) << "the unfinished line was lost at the close";
    expect_alive("full-block");
}

TEST_F(FaultsE2e, ConnectionResetClosesOnlyThatSession) {
    LoopbackServer server;
    start();
    open_session(server, "a", 1);
    open_session(server, "b", 2);
    ASSERT_TRUE(line("#a", "#SESSION 'a' ACTIVATED."));
    const std::size_t from = q.mark();
    server.send("before the reset\r\n", 0);
    ASSERT_TRUE(q.wait_for_output("before the reset", from));
    server.close_connection(0, true);
    ASSERT_TRUE(q.wait_for_output("#SESSION 'a' DIED.", from));
    EXPECT_TRUE(q.wait_for_output("#SESSION 'b' ACTIVATED.", from));
    server.send("b still talks\r\n", 1);
    EXPECT_TRUE(q.wait_for_output("b still talks", from));
    q.type("north\n");
    EXPECT_TRUE(server.wait_for_text("north\r\n", 1));
    expect_alive("reset");
}

TEST_F(FaultsE2e, TenMegabytesWithoutLineEndAllReachTheScreen) {
    LoopbackServer server;
    start();
    open_session(server, "a", 1);
    constexpr std::size_t SIZE = 10u * 1024 * 1024;
    std::string flood(SIZE, 'x');
    // A pattern that is not periodic in 512 or 2047 shows a lost or doubled piece.
    for (std::size_t i = 0; i < SIZE; i += 1000)
        flood[i] = 'y';
    const std::size_t from = q.mark();
    std::thread sender = send_in_background(server, flood + "\r\nflood-end\r\n", 0);
    const bool ended = q.wait_for_output("flood-end", from, std::chrono::seconds(30));
    sender.join();
    ASSERT_TRUE(ended);
    const std::string& out = q.output();
    const std::size_t end = out.find("\r\nflood-end", from);
    ASSERT_NE(end, std::string::npos);
    const std::size_t start_at = out.find_first_of("xy", from);
    ASSERT_NE(start_at, std::string::npos);
    EXPECT_EQ(end - start_at, SIZE);
    EXPECT_TRUE(std::equal(flood.begin(), flood.end(), out.begin() + static_cast<long>(start_at)))
        << "the long line came out changed";
    expect_alive("10mb");
}

TEST_F(FaultsE2e, FloodOfNulBytesShowsNothingOfThemAndTextAfterwardsArrives) {
    LoopbackServer server;
    start();
    open_session(server, "a", 1);
    const std::size_t from = q.mark();
    server.send("before nul\r\n" + std::string(1024 * 1024, '\0'), 0);
    // Trailing NUL bytes hide the rest of their block, so repeat the marker until one lands in a
    // block of its own.
    bool seen = false;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!seen && Clock::now() < deadline) {
        server.send("after nul\r\n", 0);
        seen = q.wait_for_output("after nul", from, std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(seen);
    const std::string out = q.output().substr(from);
    EXPECT_NE(out.find("before nul"), std::string::npos);
    EXPECT_EQ(out.find('\0'), std::string::npos);
    expect_alive("nul");
}

struct TelnetCase {
    const char* name;
    std::string first;   // sent and shown before the second part is sent
    std::string second;  // the rest
    std::string shown;   // both parts together on the screen
};

TEST_F(FaultsE2e, TelnetCommandsCutByBlockEndsNeverShow) {
    LoopbackServer server;
    start();
    open_session(server, "a", 1);
    const std::string IAC = "\xff";
    const std::vector<TelnetCase> cases = {
        {"iac-last", "one" + IAC, "\xf1-two\r\n", "one-two\r\n"},
        {"iac-and-verb-last", "three" + IAC + "\xfd", "\x18-four\r\n", "three-four\r\n"},
        {"subnegotiation-across-reads", "five" + IAC + "\xfa\xc9x", "y" + IAC + "\xf0-six\r\n",
         "five-six\r\n"},
    };
    for (const TelnetCase& c : cases) {
        const std::size_t from = q.mark();
        const std::string visible = c.first.substr(0, c.first.find('\xff'));
        server.send(c.first, 0);
        // The first part arrived as a block of its own: its text is already on the screen.
        ASSERT_TRUE(q.wait_for_output(visible, from)) << c.name;
        server.send(c.second, 0);
        ASSERT_TRUE(q.wait_for_output(c.shown.substr(visible.size()), from)) << c.name;
        const std::string out = q.output().substr(from);
        EXPECT_NE(out.find(c.shown), std::string::npos) << c.name;
        EXPECT_EQ(out.find_first_of("\xff\xfb\xfd\x01\x03\x18"), std::string::npos) << c.name;
    }

    // A command group that starts in the last byte of a full 512-byte block.
    const std::string lead(511, 'a');
    const std::size_t from = q.mark();
    server.send(lead + IAC + "\xfb\x03" + "tail\r\n", 0);
    ASSERT_TRUE(q.wait_for_output(lead + "tail\r\n", from));
    EXPECT_EQ(q.output().find_first_of("\xff\xfb\x03", from), std::string::npos);
    expect_alive("telnet");
}

TEST_F(FaultsE2e, OneMegabyteOfEscapeSequencesArrivesWhole) {
    LoopbackServer server;
    start();
    open_session(server, "a", 1);
    const std::string piece = "\x1b[1;31mred\x1b[0m \x1b[44m\x1b[2K\x1b[10;20H";
    std::string flood;
    std::size_t lines = 0;
    while (flood.size() < 1024 * 1024) {
        for (int i = 0; i < 7; ++i)
            flood += piece;
        flood += "\r\n";
        ++lines;
    }
    const std::size_t from = q.mark();
    std::thread sender = send_in_background(server, flood + "ansi-end\r\n", 0);
    const bool ended = q.wait_for_output("ansi-end", from, std::chrono::seconds(20));
    sender.join();
    ASSERT_TRUE(ended);
    // The colours all arrive; the line clears and cursor moves are the server's attempts on
    // the terminal, and none of them gets through.
    const std::string shown = "\x1b[1;31mred\x1b[0m \x1b[44m";
    EXPECT_EQ(count_of(q.output(), shown, from), lines * 7);
    EXPECT_EQ(count_of(q.output(), shown + "\r\n", from), lines);
    EXPECT_EQ(count_of(q.output(), "\x1b[2K", from), 0u);
    EXPECT_EQ(count_of(q.output(), "\x1b[10;20H", from), 0u);
    expect_alive("ansi");
}

TEST_F(FaultsE2e, HundredSessionsAllSendingAllAnswer) {
    constexpr int SESSIONS = 100;
    LoopbackServer server;
    start();
    // Every session gets this action when it opens: each answers its own server.
    ASSERT_TRUE(line("#action {ping %0} {pong %0}", "#Ok."));
    // Pasted ten at a time: one paste of all hundred lines is the keyboard test, not this one.
    for (int first = 0; first < SESSIONS; first += 10) {
        std::string opens;
        for (int i = first; i < first + 10; ++i)
            opens += "#session {s" + std::to_string(i) + "} {" + server.address() + "}\n";
        q.type(opens);
        ASSERT_TRUE(server.wait_for_connections(first + 10, std::chrono::seconds(10)))
            << q.output().substr(q.output().size() > 600 ? q.output().size() - 600 : 0)
            << "\nstderr: " << q.error_output();
    }
    ASSERT_TRUE(q.wait_for_output("s" + std::to_string(SESSIONS - 1), 0, std::chrono::seconds(10)));

    for (int i = 0; i < SESSIONS; ++i)
        server.send("ping " + std::to_string(i) + "\r\n", i);
    for (int i = 0; i < SESSIONS; ++i)
        EXPECT_TRUE(server.wait_for_text("pong " + std::to_string(i) + "\r\n", i)) << i;
    // The active (newest) session's text is on the screen.
    EXPECT_TRUE(q.wait_for_output("ping " + std::to_string(SESSIONS - 1)));
    expect_alive("hundred");
    const std::size_t from = q.mark();
    q.send_signal(SIGTERM);
    EXPECT_EQ(q.wait_exit(std::chrono::seconds(10)), 0);
    EXPECT_EQ(count_of(q.output(), "' DIED.", from), static_cast<std::size_t>(SESSIONS));
    EXPECT_TRUE(q.terminal_restored());
}

// The sizes of the lines sent by #textin below.
std::string textin_file(int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) {
        std::string number = std::to_string(i);
        text += "line " + std::string(8 - number.size(), '0') + number + ' ' + std::string(60, 'p');
        text += '\n';
    }
    return text;
}

// Checks that the lines arrived complete, once and in order.
void expect_in_order(const std::string& received, int lines) {
    int expected = 0;
    std::size_t pos = 0;
    while (expected < lines) {
        const std::size_t at = received.find("line ", pos);
        ASSERT_NE(at, std::string::npos) << "line " << expected << " missing";
        ASSERT_EQ(received.substr(at + 5, 8),
                  [&] {
                      std::string n = std::to_string(expected);
                      return std::string(8 - n.size(), '0') + n;
                  }())
            << "out of order at " << expected;
        pos = at + 5;
        ++expected;
    }
    EXPECT_EQ(received.find("line ", pos), std::string::npos);
}

// A server that does not read holds up only its own text: the keyboard, the screen and the other
// session go on, and once the server reads again everything arrives in order, the line typed
// after the #textin last.
TEST_F(FaultsE2e, ServerThatStopsReadingDuringTextinHoldsUpNothingElse) {
    constexpr int LINES = 150000;  // about 11 MB, far more than the socket buffers hold
    LoopbackServer server;
    q.write_file("big.txt", textin_file(LINES));
    start();
    open_session(server, "slow", 1);
    open_session(server, "other", 2);
    ASSERT_TRUE(line("#slow", "#SESSION 'slow' ACTIVATED."));
    ASSERT_TRUE(line("#snoop other", "#SNOOPING SESSION 'other'"));
    server.pause_reading(0, true);
    const std::size_t from = q.mark();
    q.type("#textin big.txt\n#showme after-textin\nlast words\n");
    ASSERT_TRUE(q.wait_for_output("after-textin", from, std::chrono::seconds(20)));
    const std::string out = q.output().substr(from);
    EXPECT_LT(out.find("File read - Success."), out.find("after-textin"));

    server.send("other speaks\r\n", 1);
    EXPECT_TRUE(q.wait_for_output("other speaks", from, std::chrono::seconds(5)));
    ASSERT_TRUE(line("#other", "#SESSION 'other' ACTIVATED."));
    q.type("still here\n");
    EXPECT_TRUE(server.wait_for_text("still here\r\n", 1));
    expect_alive("textin");

    const std::size_t total =
        textin_file(LINES).size() + LINES + std::string("last words\n\r").size();
    EXPECT_LT(server.received(0).size(), total) << "the server read although paused";
    server.pause_reading(0, false);
    ASSERT_TRUE(server.wait_for([&](const std::string& s) { return s.size() >= total; }, 0,
                                std::chrono::seconds(20)));
    const std::string received = server.received(0);
    expect_in_order(received, LINES);
    EXPECT_EQ(received.substr(received.size() - 12), "last words\r\n");
}

// A server that never reads does not make the client wait for it: past the queue's bound its
// session is closed with the reason, and the rest of the client goes on.
TEST_F(FaultsE2e, ServerThatNeverReadsIsClosedPastTheQueueBound) {
    LoopbackServer server;
    q.write_file("big.txt", textin_file(150000));  // about 11 MB; three pass the bound
    start();
    open_session(server, "other", 1);
    open_session(server, "stuck", 2);
    server.pause_reading(1, true);
    const std::size_t from = q.mark();
    q.type("#textin big.txt\n#textin big.txt\n#textin big.txt\n");
    ASSERT_TRUE(q.wait_for_output(
        "#SERVER OF SESSION 'stuck' READS NOTHING: MORE THAN 16 MB WAIT TO BE SENT.\n\r", from,
        std::chrono::seconds(30)));
    ASSERT_TRUE(q.wait_for_output("#SESSION 'stuck' DIED.", from));
    EXPECT_TRUE(q.wait_for_output("#SESSION 'other' ACTIVATED.", from));
    expect_alive("unread");
    q.type("hello other\n");
    EXPECT_TRUE(server.wait_for_text("hello other\r\n", 0, std::chrono::seconds(20)));
    // A quit signal still ends the client with its terminal restored.
    q.send_signal(SIGTERM);
    EXPECT_EQ(q.wait_exit(std::chrono::seconds(10)), 0);
    EXPECT_TRUE(q.terminal_restored());
    server.pause_reading(1, false);
}

TEST_F(FaultsE2e, SendingToAServerThatClosedEndsOnlyThatSession) {
    LoopbackServer server;
    q.write_file("big.txt", textin_file(150000));
    start();
    open_session(server, "gone", 1);
    open_session(server, "stays", 2);
    ASSERT_TRUE(line("#gone", "#SESSION 'gone' ACTIVATED."));
    // Text still waits for the server when it drops the connection.
    server.pause_reading(0, true);
    const std::size_t from = q.mark();
    q.type("#textin big.txt\n");
    ASSERT_TRUE(q.wait_for_output("File read - Success.", from, std::chrono::seconds(20)));
    server.close_connection(0, true);
    ASSERT_TRUE(q.wait_for_output("#SESSION 'gone' DIED.", from));
    EXPECT_TRUE(q.wait_for_output("#SESSION 'stays' ACTIVATED.", from));
    EXPECT_TRUE(q.running()) << "SIGPIPE or the failed send ended the client";
    q.type("hello\n");
    EXPECT_TRUE(server.wait_for_text("hello\r\n", 1));
    server.send("stays talks\r\n", 1);
    EXPECT_TRUE(q.wait_for_output("stays talks", from));
    expect_alive("sigpipe");
}

// A plain close (FIN) that the client has not read yet when it sends.
TEST_F(FaultsE2e, LineTypedJustAfterServerClosedDoesNotKillTheClient) {
    LoopbackServer server;
    start();
    open_session(server, "gone", 1);
    open_session(server, "stays", 2);
    ASSERT_TRUE(line("#gone", "#SESSION 'gone' ACTIVATED."));
    const std::size_t from = q.mark();
    server.close_connection(0);
    q.type("one\ntwo\nthree\n");
    ASSERT_TRUE(q.wait_for_output("#SESSION 'gone' DIED.", from));
    EXPECT_TRUE(q.running());
    q.type("#stays hello\n");
    EXPECT_TRUE(server.wait_for_text("hello\r\n", 1));
    expect_alive("fin");
}

// ---- secrets ----

// A password typed in split mode while a snooped session keeps writing must show nowhere: not on
// the screen, not in the session's log, not in the history, not in a #write file.
TEST_F(FaultsE2e, PasswordStaysSecretInSplitModeWhileSnooping) {
    LoopbackServer server;
    start();
    open_session(server, "other", 1);
    open_session(server, "main", 2);
    ASSERT_TRUE(line("#snoop other", "#SNOOPING SESSION 'other'"));
    ASSERT_TRUE(line("#log main.log", "#OK. LOGGING....."));
    ASSERT_TRUE(line("#split", "#Ok, split screen activated."));

    std::size_t from = q.mark();
    server.send("Password: ", 1);
    ASSERT_TRUE(q.wait_for_output("Password: ", from));
    from = q.mark();
    q.type("hunt");
    server.send("other speaks while you type\r\n", 0);
    ASSERT_TRUE(q.wait_for_output("other speaks while you type", from));
    q.type("er2\n");
    ASSERT_TRUE(server.wait_for_text("hunter2\r\n", 1));
    q.type("look\n");
    ASSERT_TRUE(server.wait_for_text("look\r\n", 1));
    ASSERT_TRUE(q.wait_for_output("look", from, std::chrono::seconds(5)));
    ASSERT_TRUE(line("#history", " look "));
    ASSERT_TRUE(line("#write cmds.txt", "#COMMANDO-FILE WRITTEN."));
    q.type("#end\n");
    EXPECT_EQ(q.wait_exit(), 0);
    EXPECT_TRUE(q.terminal_restored());

    const std::string out = q.output();
    for (const char* secret : {"hunter2", "hunt", "er2"}) {
        EXPECT_EQ(out.find(secret, from), std::string::npos) << secret << " on the screen";
    }
    auto file = [&](const std::string& name) {
        std::ifstream in(q.cwd() + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string log = file("main.log");
    EXPECT_NE(log.find("Password: "), std::string::npos) << log;
    EXPECT_NE(log.find("look"), std::string::npos) << log;
    EXPECT_EQ(log.find("hunt"), std::string::npos) << log;
    EXPECT_EQ(file("cmds.txt").find("hunt"), std::string::npos);
}

// ---- exits ----

struct ExitCase {
    const char* name;
    int signal_number;  // 0: the keys below end the client
    const char* keys;
    int status;
};

TEST_F(FaultsE2e, EveryQuitInSplitModeResetsScreenAndTerminal) {
    const std::vector<ExitCase> cases = {
        {"SIGINT", SIGINT, "", 0}, {"SIGTERM", SIGTERM, "", 0}, {"SIGHUP", SIGHUP, "", 0},
        {"#end", 0, "#end\n", 0},  {"#zap", 0, "#zap\n", 0},
    };
    for (const ExitCase& c : cases) {
        PtyProcess p;
        ASSERT_TRUE(p.start()) << c.name;
        ASSERT_TRUE(p.wait_for_output("Thanks to every MUD")) << c.name;
        const std::size_t typed = p.mark();
        p.type("#split\n");
        ASSERT_TRUE(p.wait_for_output("#Ok, split screen activated.", typed)) << c.name;
        // The command's prompt closes its run; a Ctrl-C that still meets the run interrupts it
        // instead of ending the client, so the signal goes again after that answer.
        ASSERT_TRUE(p.wait_for_output("> ", typed)) << c.name;
        const std::size_t from = p.mark();
        std::optional<int> status;
        if (c.signal_number) {
            p.send_signal(c.signal_number);
            status = p.wait_exit(2s);
            if (!status && c.signal_number == SIGINT &&
                p.wait_for_output("#INTERRUPTED - COMMANDS STOPPED.", from, 1s)) {
                p.send_signal(c.signal_number);
                status = p.wait_exit();
            }
        } else {
            p.type(c.keys);
        }
        if (!status) status = p.wait_exit();
        EXPECT_EQ(status, c.status) << c.name;
        const std::string out = p.output().substr(from);
        const bool reset = out.find("\x1b[2J") != std::string::npos ||
                           out.find(std::string(1, '\x1b') + 'c') != std::string::npos;
        EXPECT_TRUE(reset) << c.name << " left the split screen: " << out;
        // The scrolling region goes before the screen is cleared or reset.
        const std::size_t region_reset = out.find("\x1b[r");
        EXPECT_NE(region_reset, std::string::npos) << c.name;
        EXPECT_LT(region_reset,
                  std::min(out.find("\x1b[2J"), out.find(std::string(1, '\x1b') + 'c')))
            << c.name;
        EXPECT_TRUE(p.terminal_restored()) << c.name;
    }
}

// The lowest descriptor number free in a process: every one below it is in use.
int lowest_free_descriptor(pid_t pid) {
    std::set<int> used;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        used.insert(std::stoi(entry.path().filename().string()));
    int lowest = 0;
    while (used.count(lowest))
        ++lowest;
    return lowest;
}

// Out of descriptors, opening a session fails with the reason; the client, its terminal (split
// here) and its open session go on, and once descriptors are free again a session opens.
TEST_F(FaultsE2e, OutOfDescriptorsTheSessionFailsAndTheClientGoesOn) {
    if (SANITIZED_BUILD) GTEST_SKIP() << "the sanitizers' own checks need free descriptors";
    LoopbackServer server;
    start();
    ASSERT_TRUE(line("#split", "#Ok, split screen activated."));
    open_session(server, "a", 1);
    rlimit before{};
    ASSERT_EQ(::prlimit(q.client_pid(), RLIMIT_NOFILE, nullptr, &before), 0);
    rlimit limited = before;
    limited.rlim_cur = static_cast<rlim_t>(lowest_free_descriptor(q.client_pid()));
    ASSERT_EQ(::prlimit(q.client_pid(), RLIMIT_NOFILE, &limited, nullptr), 0);

    const std::size_t from = q.mark();
    q.type("#session {x} {" + server.address() + "}\n");
    ASSERT_TRUE(q.wait_for_output("#ERROR - NO SOCKET: TOO MANY OPEN FILES.", from))
        << q.output().substr(from) << "\nstderr: " << q.error_output();
    EXPECT_TRUE(q.running());
    EXPECT_EQ(q.error_output(), "");
    server.send("a goes on\r\n", 0);
    EXPECT_TRUE(q.wait_for_output("a goes on", from));
    q.type("still here\n");
    EXPECT_TRUE(server.wait_for_text("still here\r\n", 0));

    ASSERT_EQ(::prlimit(q.client_pid(), RLIMIT_NOFILE, &before, nullptr), 0);
    q.type("#session {x} {" + server.address() + "}\n");
    EXPECT_TRUE(server.wait_for_connections(2));
    q.type("#end\n");
    EXPECT_EQ(q.wait_exit(), 0);
    EXPECT_TRUE(q.terminal_restored());
}

}  // namespace
}  // namespace quorle::test
