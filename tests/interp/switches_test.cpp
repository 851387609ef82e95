#include "interp/switches.h"

#include <gtest/gtest.h>

#include <string>

#include "base/client.h"
#include "support/test_client.h"

namespace quorle {
namespace {

using test::TestClient;

// Every flag a client starts with, as the table lists them.
std::string flags_of(const Switches& switches) {
    std::string flags;
    for (const SwitchEntry& entry : SWITCH_TABLE)
        flags += std::to_string(switches.*entry.flag);
    return flags;
}

TEST(SwitchTable, AClientStartsWithEveryDefault) {
    TestClient t;
    for (const SwitchEntry& entry : SWITCH_TABLE)
        EXPECT_EQ(t.client.switches.*entry.flag, entry.default_value) << entry.name;
    for (int on : t.client.switches.message_flags)
        EXPECT_EQ(on, 1);
}

// A command of the table toggles its own flag and no other, and tells the new state with the
// printer the table names; typed again it restores the start.
TEST(SwitchTable, EachCommandTogglesItsOwnFlagAlone) {
    for (const SwitchEntry& entry : SWITCH_TABLE) {
        if (!entry.command) continue;
        TestClient t;
        const std::string before = flags_of(t.client.switches);
        const std::string prompt = entry.report == SwitchReport::LINE_AND_PROMPT ? "> " : "";
        const std::string line = std::string("#") + entry.command;
        t.type(line);
        const int now = t.client.switches.*entry.flag;
        EXPECT_EQ(now, 1 - entry.default_value) << line;
        EXPECT_EQ(t.out(), std::string(now ? entry.on_text : entry.off_text) + "\n\r" + prompt)
            << line;
        std::string expected = before;
        expected[&entry - SWITCH_TABLE] = static_cast<char>('0' + now);
        EXPECT_EQ(flags_of(t.client.switches), expected) << line;
        t.type(line);
        EXPECT_EQ(flags_of(t.client.switches), before) << line;
    }
}

}  // namespace
}  // namespace quorle
