// What used to freeze the whole client, against the real binary under a pseudo-terminal: files
// that never end or block, a loop that runs for half a minute, a pathological search. Each must
// answer at once (or at Ctrl-C) and leave the client taking keys.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "e2e/e2e_fixture.h"
#include "support/loopback_server.h"

namespace quorle::test {
namespace {

using Clock = std::chrono::steady_clock;

const char* const FAREWELL =
    "\n\rYour fireball hits QUORLE with full force, causing an immediate death.\n\r"
    "QUORLE is dead! R.I.P.\n\r"
    "Your blood freezes as you hear QUORLE's death cry.\n\r";

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class RunawayE2e : public E2eTest {
  protected:
    // The time from typing a line to its answer on the screen, in milliseconds; negative when no
    // answer came.
    double answer_ms(const std::string& text, const std::string& expected) {
        const std::size_t from = q.mark();
        const auto start = Clock::now();
        q.type(text + "\n");
        if (!q.wait_for_output(expected, from, std::chrono::seconds(20))) return -1;
        return ms_since(start);
    }
    // The keyboard answers, well within the time the freezes took (32 s for the loop).
    void expect_keys_answer(const std::string& tag) {
        const double ms = answer_ms("#showme ping-" + tag, "ping-" + tag);
        EXPECT_GE(ms, 0) << tag;
        EXPECT_LT(ms, 3000) << tag;
        std::printf("[ figure ] %s: keystroke answered in %.1f ms\n", tag.c_str(), ms);
    }
};

TEST_F(RunawayE2e, ReadAndTextinOfFilesThatNeverEndOrBlockAnswerAtOnce) {
    LoopbackServer server;
    start();
    ASSERT_EQ(::mkfifo((q.cwd() + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((q.cwd() + "/dir").c_str(), 0700), 0);
    open_session(server, "mud", 1);
    const struct {
        const char* line;
        const char* answer;
    } cases[] = {
        {"#read /dev/zero", "#ERROR - THAT IS NOT A REGULAR FILE."},
        {"#textin /dev/zero", "ERROR: That is not a regular file."},
        {"#read fifo", "#ERROR - THAT IS NOT A REGULAR FILE."},
        {"#textin fifo", "ERROR: That is not a regular file."},
        {"#read dir", "#ERROR - THAT IS A DIRECTORY, NOT A FILE."},
    };
    for (const auto& c : cases) {
        const double ms = answer_ms(c.line, c.answer);
        EXPECT_GE(ms, 0) << c.line << q.output();
        EXPECT_LT(ms, 3000) << c.line;
        expect_keys_answer(c.line);
    }
    EXPECT_EQ(server.received(), "");
    EXPECT_TRUE(q.running());
}

// The start-up file is read the same way, whether named on the command line or found.
TEST_F(RunawayE2e, AStartUpFileThatIsNoRegularFileIsRefused) {
    start({"/dev/zero"});
    ASSERT_TRUE(q.wait_for_output("#ERROR - THAT IS NOT A REGULAR FILE."));
    expect_keys_answer("argument");

    PtyProcess found;
    ASSERT_EQ(::mkfifo((found.cwd() + "/.quorlerc").c_str(), 0600), 0);
    ASSERT_TRUE(found.start());
    ASSERT_TRUE(found.wait_for_output("#ERROR - THAT IS NOT A REGULAR FILE."));
    const std::size_t from = found.mark();
    found.type("#showme found-ping\n");
    EXPECT_TRUE(found.wait_for_output("found-ping", from));
}

// Ctrl-C stops a running loop and the client goes on; at rest Ctrl-C still ends it.
TEST_F(RunawayE2e, CtrlCInterruptsARunningLoopAndAtRestEndsTheClient) {
    start();
    for (int round = 0; round < 3; ++round) {
        const std::size_t from = q.mark();
        // The marker is shown by the run itself, so the loop runs once it is on the screen.
        q.type("#showme loop-running;#loop {1,100000000} {#nop};#showme not-reached\n");
        ASSERT_TRUE(q.wait_for_output("loop-running\n", from));
        const auto pressed = Clock::now();
        q.type("\x03");
        ASSERT_TRUE(
            q.wait_for_output("#INTERRUPTED - COMMANDS STOPPED.", from, std::chrono::seconds(20)))
            << q.output().substr(from);
        const double stop_ms = ms_since(pressed);
        std::printf("[ figure ] round %d: Ctrl-C stopped the loop in %.1f ms\n", round, stop_ms);
        EXPECT_LT(stop_ms, 1500);  // past 2 s the signal thread would have ended the client
        ASSERT_TRUE(q.running());
        expect_keys_answer("after-interrupt-" + std::to_string(round));
        // The typed line's echo holds the word; what the run showed does not.
        EXPECT_EQ(q.output().find("not-reached", q.output().find("loop-running\n", from)),
                  std::string::npos);
    }
    const std::size_t from = q.mark();
    q.type("\x03");
    EXPECT_EQ(q.wait_exit(), 0);
    EXPECT_NE(q.output().find(FAREWELL, from), std::string::npos) << q.output().substr(from);
    EXPECT_TRUE(q.terminal_restored());
}

// A pattern that backtracks exponentially on every line of a full scrollback: the search gives
// up on those lines and ends within its time, and the keyboard answers right after.
TEST_F(RunawayE2e, ACatastrophicRegexSearchEndsWithItsMessage) {
    LoopbackServer server;
    start();
    open_session(server, "mud", 1);
    std::string flood;
    const std::string line = std::string(400, 'a') + "!\r\n";
    for (int i = 0; i < 20000; ++i)
        flood += line;
    flood += "flood-end\r\n";
    const std::size_t from = q.mark();
    // Sent from a thread: the client shows the flood only as fast as the terminal is read here.
    std::thread sender([&server, &flood] { server.send(flood, 0); });
    const bool ended = q.wait_for_output("flood-end", from, std::chrono::seconds(60));
    sender.join();
    ASSERT_TRUE(ended);
    const double ms = answer_ms("#search -r {(a+)+$}", "#END OF SEARCH RESULTS (");
    std::printf("[ figure ] catastrophic search answered in %.1f ms\n", ms);
    EXPECT_GE(ms, 0) << q.output().substr(from);
    EXPECT_LT(ms, 5000);
    EXPECT_NE(q.output().find("#SEARCH: THE PATTERN WAS TOO COSTLY FOR ", from), std::string::npos);
    expect_keys_answer("after-search");
}

}  // namespace
}  // namespace quorle::test
