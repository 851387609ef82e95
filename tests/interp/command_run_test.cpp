// Command runs: the budget that stops a runaway loop or chain by itself, and the interrupt that
// Ctrl-C requests from the signal thread.
#include "interp/command_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "interp/interp_fixture.h"
#include "triggers/lists.h"

namespace quorle::test {
namespace {

using namespace std::chrono_literals;

const std::string TOO_MANY = "#TOO MANY COMMANDS - COMMANDS STOPPED.\n\r";
const std::string TOO_LONG = "#COMMANDS RAN TOO LONG - COMMANDS STOPPED.\n\r";
const std::string INTERRUPTED = "#INTERRUPTED - COMMANDS STOPPED.\n\r";

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class CommandRunTest : public InterpTest {
  protected:
    void alias(const std::string& name, const std::string& text) {
        list_insert(client.defaults.aliases, name, text, "0", ListOrder::ALPHABETICAL);
    }
};

// Each runaway form stops at the command budget with one message, nothing after the stop runs
// (neither the rest of its line nor of the chain), and the next line runs as usual.
TEST_F(CommandRunTest, RunawayRunsStopAtTheCommandBudget) {
    // 2^24 commands without ever nesting deeper than 25.
    const char* letters = "abcdefghijklmnopqrstuvwxy";
    for (int i = 0; i < 24; ++i)
        alias(std::string(1, letters[i]), std::string(1, letters[i + 1]) + ";" + letters[i + 1]);
    alias("y", "#nop");
    struct Case {
        const char* line;
    } cases[] = {
        {"#loop {1,100000000} {#nop};#showme after"},
        {"#loop {100000000,1} {#nop %0};#showme after"},
        {"#100000000 {#nop};#showme after"},
        {"#2000000000 #nop;#showme after"},
        {"a;#showme after"},
        {"#loop {1,1000000} {#loop {1,1000000} {#nop}};#showme after"},
    };
    client.interp.run_command_limit = 5000;
    for (const Case& c : cases) {
        t.type(c.line);
        const std::string out = t.out();
        EXPECT_EQ(out, TOO_MANY) << c.line;
        t.type("#showme next");
        EXPECT_EQ(t.out(), "next\n\r") << c.line;
    }
    // A loop spends one command per pass: the stop comes at the pass past the budget.
    t.type("#loop {1,100000000} {#nop}");
    t.out();
    EXPECT_EQ(client.interp.argument_values[0], "5000");
}

TEST_F(CommandRunTest, ASpeedwalkSpendsOneCommandPerStep) {
    client.interp.run_command_limit = 100;
    t.type("99999999n;#showme after");
    const std::string out = t.out();
    EXPECT_EQ(count_of(out, NO_SESSION), 99u);
    EXPECT_EQ(count_of(out, TOO_MANY), 1u);
    EXPECT_EQ(out.find("after"), std::string::npos);
}

TEST_F(CommandRunTest, ARunWithinItsBudgetIsUntouched) {
    client.interp.run_command_limit = 1001;
    t.type("#loop {1,1000} {#nop};#showme done");
    EXPECT_EQ(t.out(), "done\n\r");
    EXPECT_EQ(client.interp.argument_values[0], "1000");
}

TEST_F(CommandRunTest, ARunStopsAtItsTimeBudget) {
    client.interp.run_time_limit = 50ms;
    const auto start = std::chrono::steady_clock::now();
    t.type("#loop {1,2000000000} {#nop};#showme after");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(t.out(), TOO_LONG);
    // Generous: the stop comes at the first look at the clock past 50 ms.
    EXPECT_LT(took, 5s);
    t.type("#showme next");
    EXPECT_EQ(t.out(), "next\n\r");
}

// The signal thread's side of Ctrl-C, played by a thread: it asks once the run is active and
// waits for the request to be taken.
TEST_F(CommandRunTest, AnInterruptStopsTheWholeRunOnce) {
    std::atomic<bool> taken{false};
    std::thread interrupter([&] {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!client.interp.command_run_active && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        client.interp.interrupt_requested = true;
        while (client.interp.interrupt_requested && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        taken = !client.interp.interrupt_requested;
    });
    t.type("#loop {1,2000000000} {#loop {1,3} {#nop}};#showme after");
    interrupter.join();
    EXPECT_TRUE(taken);
    EXPECT_EQ(t.out(), INTERRUPTED);
    EXPECT_EQ(client.interp.command_run_active, 0);
    EXPECT_FALSE(client.interp.interrupt_requested);
    t.type("#showme next");
    EXPECT_EQ(t.out(), "next\n\r");
}

// A request that comes as the run ends, too late to stop a command, is taken all the same: it
// must not stay behind and stop the next run at its first command.
TEST_F(CommandRunTest, AnInterruptAtTheEndOfARunIsTakenThere) {
    client.interp.interrupt_requested = false;
    {
        CommandRun run(client);
        EXPECT_EQ(client.interp.command_run_active, 1);
        client.interp.interrupt_requested = true;
    }
    EXPECT_EQ(t.out(), INTERRUPTED);
    EXPECT_FALSE(client.interp.interrupt_requested);
    EXPECT_EQ(client.interp.command_run_active, 0);
    t.type("#showme next");
    EXPECT_EQ(t.out(), "next\n\r");
}

}  // namespace
}  // namespace quorle::test
