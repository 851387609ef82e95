/*
 * Exercises recall of earlier input lines, their recording and their listing. Each recall builds a
 * client and a session, passes a typed line to history_expand, which rewrites the line in place,
 * then checks the line and the history slots. Slot 0 is the newest entry, so each recorded line
 * moves the older ones up by one. The listing tests fill the same slots through history_add and
 * compare the printed text whole.
 */
#include "files/history.h"

#include <gtest/gtest.h>

#include "session/session_record.h"
#include "support/test_client.h"

namespace quorle::test {

namespace {

// Slots 0 to 14 filled; the interesting ones carry recognisable texts.
void fill_history(Session& s) {
    // Slots 15 and up stay empty; the case that recalls !20 depends on that.
    for (int i = 0; i < 15; ++i)
        s.history[i] = "entry " + std::to_string(i);
    s.history[0] = "look";
    // Two entries start with "kill", here and in slot 5, so a prefix search shows which one it
    // meets first.
    s.history[1] = "kill rat";
    s.history[3] = "three";
    s.history[5] = "kill orc";
    s.history[12] = "twelve";
}

}  // namespace

struct ExpandCase {
    // Becomes the suffix of the generated test name, so it must be unique and hold only letters,
    // digits and underscores.
    const char* name;
    std::string typed;
    std::string expected;
};

class HistoryExpand : public ::testing::TestWithParam<ExpandCase> {};

TEST_P(HistoryExpand, RecallsAndRecords) {
    TestClient t;
    Session s;
    fill_history(s);
    std::string line = GetParam().typed;
    history_expand(t.client, line, &s);
    EXPECT_EQ(line, GetParam().expected);
    // What gets recorded is the expanded line, not the typed one; after a failed recall the two
    // are the same.
    EXPECT_EQ(s.history[0], GetParam().expected);
    // The former newest entry sits exactly one slot higher, so one call records one entry.
    EXPECT_EQ(s.history[1], "look");
    EXPECT_EQ(t.out(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryExpand,
    ::testing::Values(
        ExpandCase{"plain_line_unchanged", "north", "north"}, ExpandCase{"bang_bang", "!!", "look"},
        ExpandCase{"bang_bang_with_rest", "!! north", "look north"},
        ExpandCase{"leading_white_space_dropped", " \t!!", "look"},
        ExpandCase{"white_space_kept_without_bang", "  north", "  north"},
        ExpandCase{"number", "!3", "three"}, ExpandCase{"two_digit_number", "!12", "twelve"},
        ExpandCase{"number_with_rest", "!5x", "kill orcx"},
        ExpandCase{"leading_zeros", "!003", "three"}, ExpandCase{"number_30_fails", "!30", "!30"},
        ExpandCase{"number_99_fails", "!99", "!99"},
        ExpandCase{"huge_number_fails", "!123456789012345678901", "!123456789012345678901"},
        ExpandCase{"empty_slot_fails", "!20", "!20"},
        ExpandCase{"prefix_newest_first", "!ki", "kill rat"},
        ExpandCase{"prefix_drops_nothing_else", "!kill o", "kill orc"},
        ExpandCase{"prefix_case_matters", "!KI", "!KI"},
        ExpandCase{"prefix_not_found", "!zz", "!zz"}, ExpandCase{"lone_bang", "!", "look"},
        ExpandCase{"bang_later_in_line", "say hi!", "say hi!"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HistoryExpandEmpty, FailedRecallIsRecordedAsTyped) {
    TestClient t;
    Session s;
    std::string line = "!!";
    history_expand(t.client, line, &s);
    EXPECT_EQ(line, "!!");
    EXPECT_EQ(s.history[0], "!!");
    line = "!";
    history_expand(t.client, line, &s);
    EXPECT_EQ(line, "!!");  // the lone ! recalls the newest entry, the recorded "!!"
}

TEST(HistoryExpandLimits, LongExpansionIsCut) {
    TestClient t;
    Session s;
    s.history[0] = std::string(2000, 'a');
    // The expansion would be 2100 characters long. The cut takes the excess off the end: the
    // recalled text stays whole and only MAX_TEXT - 2000 of the b's remain.
    std::string line = "!!" + std::string(100, 'b');
    history_expand(t.client, line, &s);
    EXPECT_EQ(line.size(), MAX_TEXT);
    EXPECT_EQ(line, std::string(2000, 'a') + std::string(MAX_TEXT - 2000, 'b'));
}

TEST(HistoryAdd, KeepsThirtyNewestFirst) {
    Session s;
    for (int i = 1; i <= 31; ++i)
        history_add(&s, "line " + std::to_string(i));
    EXPECT_EQ(s.history[0], "line 31");
    EXPECT_EQ(s.history[29], "line 2");
    for (int i = 0; i < HISTORY_SIZE; ++i)
        EXPECT_EQ(s.history[i], "line " + std::to_string(31 - i));
}

TEST(HistoryCommand, ListsOldestFirst) {
    TestClient t;
    Session s;
    s.name = "x";
    t.client.active_session = &s;
    history_add(&s, "look");
    history_add(&s, "kill orc");
    for (int i = 0; i < 9; ++i)
        history_add(&s, "n");
    std::string args;
    EXPECT_EQ(cmd_history(t.client, args, &s, "history"), &s);
    std::string expected = "10 look \n\r 9 kill orc \n\r";
    // Numbers are padded to two columns, and each is the slot that !number would recall.
    for (int i = 8; i >= 0; --i)
        expected += " " + std::to_string(i) + " n \n\r";
    EXPECT_EQ(t.out(), expected + "> ");
}

TEST(HistoryCommand, WithoutSession) {
    TestClient t;
    std::string args;
    EXPECT_EQ(cmd_history(t.client, args, nullptr, "history"), nullptr);
    EXPECT_EQ(t.out(), "#NO SESSION ACTIVE => NO HISTORY DUMMY!\n\r> ");
}

TEST(HistoryCommand, InactiveSessionListsNothingButPrompt) {
    TestClient t;
    Session s;
    history_add(&s, "look");
    std::string args;
    cmd_history(t.client, args, &s, "history");
    EXPECT_EQ(t.out(), "> ");
}

}  // namespace quorle::test
