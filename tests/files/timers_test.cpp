// #delay, #timer and #untimer against real sessions on a loopback server. The steady clock is
// set by hand, so what runs when is exact; the end-to-end test checks the real loop's timing.
#include "files/timers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "app/startup.h"
#include "base/client.h"
#include "session/relay_fixture.h"
#include "session/session.h"
#include "support/scratch_dir.h"

namespace quorle::test {
namespace {

TEST(ParseSeconds, ReadsWholeAndFractionalSecondsAndNamesWhatIsWrong) {
    struct Case {
        const char* text;
        SecondsProblem problem;
        std::int64_t ms;
    };
    const Case cases[] = {
        {"2", SecondsProblem::none, 2000},
        {"0.5", SecondsProblem::none, 500},
        {"1.25", SecondsProblem::none, 1250},
        {".5", SecondsProblem::none, 500},
        {"3.", SecondsProblem::none, 3000},
        {"0.001", SecondsProblem::none, 1},
        {"1.23456", SecondsProblem::none, 1234},  // below a thousandth is dropped
        {"1000000", SecondsProblem::none, MAX_TIMER_MS},
        {"", SecondsProblem::not_a_number, 0},
        {"abc", SecondsProblem::not_a_number, 0},
        {"2s", SecondsProblem::not_a_number, 0},
        {"1.2.3", SecondsProblem::not_a_number, 0},
        {".", SecondsProblem::not_a_number, 0},
        {"-", SecondsProblem::not_a_number, 0},
        {" 2", SecondsProblem::not_a_number, 0},
        {"0", SecondsProblem::not_positive, 0},
        {"0.0004", SecondsProblem::not_positive, 0},
        {"-1", SecondsProblem::not_positive, 0},
        {"-99999999999999999999", SecondsProblem::not_positive, 0},
        {"1000000.001", SecondsProblem::too_long, 0},
        {"99999999999999999999", SecondsProblem::too_long, 0},
    };
    for (const Case& c : cases) {
        std::int64_t ms = 0;
        EXPECT_EQ(parse_seconds(c.text, ms), c.problem) << c.text;
        EXPECT_EQ(ms, c.ms) << c.text;
    }
    // What #write gives reads back as the same time.
    for (const std::int64_t ms : {std::int64_t{1000}, std::int64_t{500}, std::int64_t{1250},
                                  std::int64_t{1}, std::int64_t{60010}, MAX_TIMER_MS}) {
        std::int64_t back = 0;
        EXPECT_EQ(parse_seconds(seconds_text(ms), back), SecondsProblem::none) << ms;
        EXPECT_EQ(back, ms);
    }
    EXPECT_EQ(seconds_text(2000), "2");
    EXPECT_EQ(seconds_text(500), "0.5");
    EXPECT_EQ(seconds_text(1250), "1.25");
    EXPECT_EQ(seconds_text(1), "0.001");
    EXPECT_EQ(seconds_text(60010), "60.01");
}

class Timers : public RelayTest {
  protected:
    ScratchDir dir{"timers"};

    void SetUp() override { t.platform.steady_clock_ms = 100000; }

    // The clock moves to `ms` after the start and the due timers run, as the network loop would.
    void run_at(std::int64_t ms) {
        t.platform.steady_clock_ms = 100000 + ms;
        run_due_timers(client);
    }
    // Sends a last line from `s` and returns all that connection `index` received, once that
    // line is there: whatever the timers sent went out before it.
    std::string all_received(Session* s, int index = 0, LoopbackServer* at = nullptr) {
        LoopbackServer& to = at ? *at : server;
        run_input_line(client, "end of test", s);
        EXPECT_TRUE(to.wait_for_text("end of test\r\n", index)) << to.received(index);
        return to.received(index);
    }
    std::string path(const std::string& name) const { return (dir.path() / name).string(); }
};

TEST_F(Timers, BadInputIsRefusedWithAMessageAndDefinesNothing) {
    struct Case {
        const char* line;
        const char* message;
    };
    const Case cases[] = {
        {"#timer {} {2} {say}", "#NAME THE TIMER: #timer {name} {seconds} {commands}."},
        {"#delay {} {2} {say}", "#NAME THE DELAY: #delay {name} {seconds} {commands}."},
        {"#timer {x} {abc} {say}", "#{abc} IS NOT A NUMBER OF SECONDS, SUCH AS 2 OR 0.5."},
        {"#delay {x} {1,5} {say}", "#{1,5} IS NOT A NUMBER OF SECONDS, SUCH AS 2 OR 0.5."},
        {"#timer {x} {0} {say}", "#THE SECONDS MUST BE ABOVE 0, NOT {0}."},
        {"#delay {x} {-2} {say}", "#THE SECONDS MUST BE ABOVE 0, NOT {-2}."},
        {"#timer {x} {0.0001} {say}", "#THE SECONDS MUST BE ABOVE 0, NOT {0.0001}."},
        {"#timer {x} {2000000} {say}", "#AT MOST 1000000 SECONDS, NOT {2000000}."},
        {"#timer {x} {2}", "#WHAT SHOULD {x} RUN? #timer {name} {seconds} {commands}."},
        {"#delay {x} {2} {}", "#WHAT SHOULD {x} RUN? #delay {name} {seconds} {commands}."},
        {"#timer {x}", "#No match(es) found for {x}"},
        {"#untimer {x}", "#No match(es) found for {x}"},
    };
    open("mud");
    t.out();
    for (const Case& c : cases) {
        t.type(c.line);
        EXPECT_EQ(t.out(), std::string(c.message) + "\n\r") << c.line;
    }
    EXPECT_TRUE(client.active_session->timers.empty());

    // Without a session there is nothing to run them in.
    t.type("#zap");
    t.out();
    for (const char* line : {"#timer {x} {2} {say}", "#delay", "#untimer x"}) {
        t.type(line);
        EXPECT_EQ(t.out(), "#NO SESSION ACTIVE => NO TIMERS!\n\r") << line;
    }
}

TEST_F(Timers, ListingShowsTimersAndDelaysByNameWithTheTimeLeft) {
    open("mud");
    t.out();
    t.type("#timer {hp} {2} {#showme HP $hp}");
    t.type("#delay {stand} {0.5} {stand;look}");
    t.type("#timer {one} {1} {x}");
    EXPECT_EQ(t.out(),
              "#Ok. {hp} runs {#showme HP $hp} every 2 seconds.\n\r"
              "#Ok. {stand} runs {stand;look} once, in 0.5 seconds.\n\r"
              "#Ok. {one} runs {x} every 1 second.\n\r");
    t.platform.steady_clock_ms += 260;
    const std::string all =
        "#Defined timers:\n\r"
        "{hp}={#showme HP $hp} every 2 s, next in 1.8 s\n\r"
        "{one}={x} every 1 s, next in 0.8 s\n\r"
        "{stand}={stand;look} once, in 0.3 s\n\r> ";
    t.type("#timer");
    EXPECT_EQ(t.out(), all);
    t.type("#delay");
    EXPECT_EQ(t.out(), all);
    t.type("#timer {*n*}");
    EXPECT_EQ(t.out(),
              "{one}={x} every 1 s, next in 0.8 s\n\r"
              "{stand}={stand;look} once, in 0.3 s\n\r> ");

    // One name for both kinds: a delay replaces the timer of its name.
    t.type("#delay {hp} {3} {flee}");
    t.out();
    t.type("#timer hp");
    EXPECT_EQ(t.out(), "{hp}={flee} once, in 3 s\n\r> ");

    // #message actions quiets the confirmations, not the listing.
    t.type("#message actions");
    t.out();
    t.type("#timer {quiet} {5} {x}");
    t.type("#untimer {quiet}");
    EXPECT_EQ(t.out(), "");
}

// A delay runs once at its time; a timer every interval from when it was set, once only when
// the loop was held up for several intervals; both stop when removed.
TEST_F(Timers, DelayRunsOnceAndTimerEveryIntervalUntilRemoved) {
    Session* s = open("mud");
    t.type("#delay {once} {0.5} {say once}");
    t.type("#timer {rep} {0.2} {say rep}");
    EXPECT_EQ(timer_wait_ms(client, 3000), 200);
    t.out();
    run_at(199);
    run_at(200);
    EXPECT_EQ(timer_wait_ms(client, 3000), 200);
    run_at(450);  // the timer fell due at 400: the next is due at 600, not 650
    EXPECT_EQ(timer_wait_ms(client, 3000), 50);
    run_at(500);  // the delay
    EXPECT_EQ(timer_wait_ms(client, 3000), 100);
    EXPECT_EQ(timer_wait_ms(client, 20), 20);
    run_at(2000);  // held up: once, and the next interval counts from now
    run_at(2199);
    EXPECT_EQ(timer_wait_ms(client, 3000), 1);
    run_at(2200);
    t.type("#timer");
    EXPECT_EQ(t.out().find("{once}"), std::string::npos);
    t.type("#untimer {r*}");
    EXPECT_EQ(t.out(), "#Ok. {rep} is no longer a timer.\n\r");
    EXPECT_EQ(timer_wait_ms(client, 3000), 3000);
    run_at(10000);
    EXPECT_EQ(all_received(s),
              "say rep\r\n"
              "say rep\r\nsay once\r\n"
              "say rep\r\n"
              "say rep\r\n"
              "end of test\r\n");
}

// The commands run as typed, in their own session whichever is active: variables are read when
// they run, and a delay may set itself again.
TEST_F(Timers, CommandsRunAsTypedInTheirOwnSession) {
    Session* mud = open("mud", 0);
    t.type("#variable {hp} {10}");
    t.type("#delay {again} {1} {say $hp;#delay {again} {1} {say again}}");
    LoopbackServer other;
    Session* chat = open("chat", 0, &other);
    ASSERT_EQ(client.active_session, chat);
    run_input_line(client, "#variable {hp} {7}", mud);
    run_at(1000);
    run_at(2000);
    run_at(3000);
    // Text a server sent stays text when a timer set by an action runs it later.
    run_input_line(client, "#action {%1 arrives} {#delay {greet} {1} {say hi %%1}}", mud);
    deliver(mud, "Bob;#zap arrives\r\n");
    run_at(4000);
    ASSERT_NE(find_session(client, "mud"), nullptr);
    EXPECT_EQ(all_received(mud), "say 7\r\nsay again\r\nsay hi Bob;#zap\r\nend of test\r\n");
    EXPECT_EQ(all_received(chat, 0, &other), "end of test\r\n");
}

TEST_F(Timers, WriteSavesThemAndReadSetsThemAgain) {
    Session* s = open("mud");
    t.type("#timer {rep} {2.5} {say {a;b}}");
    t.type("#delay {once} {10} {say once}");
    t.platform.steady_clock_ms += 4000;
    t.type("#write " + path("t.cmds"));
    std::ifstream in(path("t.cmds"), std::ios::binary);
    const std::string file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The delay with the time it has left.
    EXPECT_NE(file.find("#delay {once} {6} {say once}\n#timer {rep} {2.5} {say {a;b}}\n"),
              std::string::npos)
        << file;
    t.type("#writesession " + path("s.cmds"));
    std::ifstream in2(path("s.cmds"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in2), std::istreambuf_iterator<char>()),
              file);

    t.type("#untimer *");
    t.type("#read " + path("t.cmds"));
    t.out();
    t.type("#timer");
    EXPECT_EQ(t.out(),
              "#Defined timers:\n\r"
              "{once}={say once} once, in 6 s\n\r"
              "{rep}={say {a;b}} every 2.5 s, next in 2.5 s\n\r> ");
    run_at(4000 + 2500);
    run_at(4000 + 6000);
    EXPECT_EQ(all_received(s), "say {a;b}\r\nsay {a;b}\r\nsay once\r\nend of test\r\n");
}

// A dropped line and #reconnect: the timers go on with the time they had left, not counting the
// time the session was away. #zap stops them, and a new #session of the name has none.
TEST_F(Timers, ReconnectTakesThemOverAndZapStopsThem) {
    Session* s = open("g", 0);
    t.type("#timer {rep} {2} {say rep}");
    t.type("#delay {once} {5} {say once}");
    run_at(1500);
    hang_up(s);
    ASSERT_EQ(find_session(client, "g"), nullptr);
    run_at(60000);  // nothing runs while the session is away
    t.type("#reconnect");
    ASSERT_TRUE(server.wait_for_connections(2));
    Session* again = find_session(client, "g");
    ASSERT_NE(again, nullptr);
    t.out();
    t.type("#timer");
    EXPECT_EQ(t.out(),
              "#Defined timers:\n\r"
              "{once}={say once} once, in 3.5 s\n\r"
              "{rep}={say rep} every 2 s, next in 0.5 s\n\r> ");
    run_at(60500);
    run_at(63500);
    EXPECT_EQ(all_received(again, 1), "say rep\r\nsay rep\r\nsay once\r\nend of test\r\n");
    EXPECT_EQ(server.received(0), "");

    // A timer of one session that sends through another stops with its own session.
    LoopbackServer other;
    Session* b = open("b", 0, &other);
    run_input_line(client, "#timer {relay} {1} {#b say hi}", again);
    run_at(64500);
    run_input_line(client, "#zap", again);
    ASSERT_EQ(find_session(client, "g"), nullptr);
    run_at(70000);
    EXPECT_EQ(all_received(b, 0, &other), "say hi\r\nend of test\r\n");
    Session* fresh = open("g", 2);
    EXPECT_TRUE(fresh->timers.empty());

    // #killall takes them too.
    t.type("#timer {x} {1} {say x}");
    t.type("#killall");
    EXPECT_TRUE(fresh->timers.empty());
}

// The automatic reconnect takes them over the same way.
TEST_F(Timers, AutomaticReconnectTakesThemOverToo) {
    using namespace std::chrono_literals;
    ASSERT_TRUE(open_wake_pipe(client));
    // The test clock stands still: the first try is due at once.
    client.reconnect.first_delay = 0ms;
    Session* s = open("g", 0);
    t.type("#autoreconnect on");
    t.type("#timer {rep} {2} {say rep}");
    run_at(500);
    hang_up(s);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!find_session(client, "g") && std::chrono::steady_clock::now() < deadline)
        network_pass(client, 10);
    ASSERT_TRUE(server.wait_for_connections(2));
    Session* again = find_session(client, "g");
    ASSERT_NE(again, nullptr);
    t.out();
    t.type("#timer");
    EXPECT_EQ(t.out(), "#Defined timers:\n\r{rep}={say rep} every 2 s, next in 1.5 s\n\r> ");
    run_at(2000);
    EXPECT_EQ(all_received(again, 1), "say rep\r\nend of test\r\n");
    ::close(client.loop.wake_fd);
    ::close(client.loop.wake_write_fd);
    client.loop.wake_fd = client.loop.wake_write_fd = -1;
}

}  // namespace
}  // namespace quorle::test
