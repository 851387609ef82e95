/*
 * Sets the test platform's clock by hand and runs the tick check, so the second at which each
 * message appears is exact. The phase start and the period belong to the client and are shared by
 * its sessions, while each session has its own tick_on switch. The remaining tests cover the
 * commands that read or change this state, and a tick whose actions close the sessions being
 * checked.
 */
#include "files/ticker.h"

#include <gtest/gtest.h>

#include <string>

#include "files/files_fixture.h"
#include "triggers/lists.h"

namespace quorle {
namespace {

using test::FilesTest;
using test::LoopbackServer;

class Ticker : public FilesTest {
  protected:
    // Runs one check with the clock `seconds` after the phase start.
    std::string check_at(int seconds) {
        // Relative to the phase start, so a test may jump ahead or go back between checks.
        t.platform.clock = client.ticker.start_time + seconds;
        tick_check(client);
        return t.out();
    }
};

TEST_F(Ticker, AnnouncesTheWarningAndTheTickOnlyInTheirSeconds) {
    LoopbackServer server;
    Session* s = add_session(server, "mud");
    s->tick_on = 1;
    client.ticker.start_time = 5000;
    // Cleared here so that the 1 expected after the first check must come from that check.
    client.ticker.tick_interrupt = 0;

    EXPECT_EQ(check_at(1), "");
    EXPECT_EQ(client.ticker.seconds_to_tick, 74);
    EXPECT_EQ(client.ticker.tick_interrupt, 1);
    EXPECT_EQ(check_at(65), "#10 SECONDS TO TICK!!!\n\r");
    EXPECT_EQ(client.ticker.seconds_to_tick, 10);
    // Nine seconds are left: the warning belongs to the one second with exactly ten left.
    EXPECT_EQ(check_at(66), "");
    EXPECT_EQ(check_at(75), "#TICK!!!\n\r");
    // On the tick itself the count is already that of the next period, 75 and not 0.
    EXPECT_EQ(client.ticker.seconds_to_tick, 75);
    // 215 seconds is two full periods of 75 plus 65, so ten are left again.
    EXPECT_EQ(check_at(150 + 65), "#10 SECONDS TO TICK!!!\n\r");
    EXPECT_EQ(check_at(0), "#TICK!!!\n\r");

    // #tick reports the value of the latest check, not a new one.
    EXPECT_EQ(check_at(3), "");
    // Moves the clock without a check. The count stays at 75 - 3 = 72, where a new one would give
    // 52.
    t.platform.clock += 20;
    t.type("#tick");
    EXPECT_EQ(t.out(), "THERE'S NOW 72 SECONDS TO NEXT TICK.\n\r");
}

TEST_F(Ticker, SizeTenAnnouncesOnlyTicks) {
    LoopbackServer server;
    add_session(server, "mud")->tick_on = 1;
    client.ticker.start_time = 100;
    // With this size each tick second also has ten seconds to the next tick, so both messages
    // would fit; the tick must win.
    client.ticker.tick_period = 10;
    EXPECT_EQ(check_at(20), "#TICK!!!\n\r");
}

TEST_F(Ticker, OnlySessionsWithTheTickerOnHearIt) {
    LoopbackServer server;
    Session* off = add_session(server, "off");
    Session* quiet = add_session(server, "quiet");  // on, but not the active session
    Session* active = add_session(server, "active");
    quiet->tick_on = 1;
    active->tick_on = 1;
    (void)off;
    // The inactive session's actions still see its messages.
    run_input_line(client, "#action {#TICK!!!} {tock}", quiet);
    // Gives the switched-off session an action too, so its silence shows that the tick never
    // reached it.
    run_input_line(client, "#action {#TICK!!!} {tack}", off);
    t.out();
    client.ticker.start_time = 0;
    // Two sessions have the ticker on, but the text is shown once, for the active one.
    EXPECT_EQ(check_at(75), "#TICK!!!\n\r");
    EXPECT_EQ(received_when(server, "tock\r\n", 1), "tock\r\n");
    EXPECT_EQ(server.received(0), "");
    // The active session has no action of its own, and those of the others must not fire in it.
    EXPECT_EQ(server.received(2), "");
}

TEST_F(Ticker, AnActionThatClosesSessionsDuringTheCheckIsSafe) {
    LoopbackServer server;
    Session* older = add_session(server, "older");
    Session* newer = add_session(server, "newer");
    older->tick_on = 1;
    newer->tick_on = 1;
    // Each session's tick closes itself; the check must step over the closed records.
    run_input_line(client, "#action {#TICK!!!} {#zap}", older);
    run_input_line(client, "#action {#TICK!!!} {#zap}", newer);
    client.ticker.start_time = 0;
    check_at(75);
    EXPECT_TRUE(client.session_list.empty());
    EXPECT_TRUE(client.closed_sessions.empty());  // reaped at the end of the check
    EXPECT_EQ(client.active_session, nullptr);
}

TEST_F(Ticker, TickerCommands) {
    LoopbackServer server;
    const std::string no_session = "#NO SESSION ACTIVE => NO TICKER!\n\r";
    client.ticker.start_time = 42;
    t.platform.clock = 1000;
    for (const char* command : {"#tick", "#tickon", "#tickoff", "#tickset"}) {
        t.type(command);
        EXPECT_EQ(t.out(), no_session) << command;
    }
    // The clock stands at 1000, so 42 shows that the refused #tickset left the phase alone.
    EXPECT_EQ(client.ticker.start_time, 42);

    Session* s = add_session(server, "mud");
    EXPECT_EQ(s->tick_on, 0);
    t.type("#tick");
    EXPECT_EQ(t.out(), "MY TICKER IS OFF! DUNNO SECONDS TO TICK\n\r");
    t.type("#tickon");
    EXPECT_EQ(t.out(), "#TICKER IS NOW ON.\n\r");
    EXPECT_EQ(s->tick_on, 1);
    t.type("#tickoff");
    EXPECT_EQ(t.out(), "#TICKER IS NOW OFF.\n\r");
    EXPECT_EQ(s->tick_on, 0);
    // Prints nothing and moves the phase start to the current clock, even though the ticker was
    // just switched off.
    t.type("#tickset");
    EXPECT_EQ(t.out(), "");
    EXPECT_EQ(client.ticker.start_time, 1000);
}

TEST_F(Ticker, TicksizeArguments) {
    struct Case {
        const char* line;
        int period;
        const char* message;
    };
    // Leading digits count and the rest is ignored, so 60x gives 60 and 000x gives 0, which is
    // refused. A brace is not a digit, so {60} is no number. Values too large for an int end at
    // 2147483647.
    const Case cases[] = {
        {"#ticksize 60x", 60, "#OK NEW TICKSIZE SET\n\r"},
        {"#ticksize", 75, "#SET THE TICK-SIZE TO WHAT?\n\r"},
        {"#ticksize x60", 75, "#SPECIFY A NUMBER!!!!TRYING TO CRASH ME EH?\n\r"},
        {"#ticksize {60}", 75, "#SPECIFY A NUMBER!!!!TRYING TO CRASH ME EH?\n\r"},
        {"#ticksize 0", 75, "#A TICK-SIZE OF 0 IS NOT POSSIBLE - IT STAYS 75.\n\r"},
        {"#ticksize 000x", 75, "#A TICK-SIZE OF 0 IS NOT POSSIBLE - IT STAYS 75.\n\r"},
        {"#ticksize 99999999999", 2147483647, "#OK NEW TICKSIZE SET\n\r"},
    };
    for (const Case& c : cases) {
        test::TestClient fresh;
        fresh.platform.clock = 777;
        fresh.type(c.line);
        EXPECT_EQ(fresh.out(), c.message) << c.line;
        EXPECT_EQ(fresh.client.ticker.tick_period, c.period) << c.line;
        // An accepted size also restarts the phase at the clock, 777; a refused one leaves 0. This
        // test of the period works because no accepted row uses 75.
        EXPECT_EQ(fresh.client.ticker.start_time, c.period != 75 ? 777 : 0) << c.line;
    }
}

TEST_F(Ticker, NewTicksizeRestartsThePhase) {
    LoopbackServer server;
    add_session(server, "mud")->tick_on = 1;
    t.platform.clock = 9000;
    t.type("#ticksize 30");
    t.out();
    // Exactly one new period after the size was set at 9000.
    t.platform.clock = 9030;
    tick_check(client);
    EXPECT_EQ(t.out(), "#TICK!!!\n\r");
}

}  // namespace
}  // namespace quorle
