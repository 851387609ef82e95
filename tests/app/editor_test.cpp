/*
 * Plays key batches into line_editor and checks the exact bytes written, the line left behind and
 * the cursor or screen position. A fixture supplies a client and a session with known history; a
 * first batch may set the scene, its output is drained with out(), and then the batch under test
 * is typed. Tables cover plain and split mode, and separate tests follow what carries over between
 * batches, such as history browsing, the length limit and the redraw done by print_line.
 */
#include "app/editor.h"

#include <gtest/gtest.h>

#include <clocale>

#include "app/keys.h"
#include "base/screen.h"
#include "session/session_record.h"
#include "support/test_client.h"

namespace quorle::test {

namespace {

// A client in the state every editor case starts from: a session with three history entries,
// a remembered previous line and two completion words.
struct EditorFixture {
    TestClient t;
    Session session;

    explicit EditorFixture(bool split) {
        session.name = "x";
        session.history[0] = "newest";
        session.history[1] = "older";
        session.history[2] = "oldest";
        t.client.active_session = &session;
        t.client.editor.previous_line = "last cmd";
        // The order matters, because Tab takes the first word that fits: "no" becomes north, not
        // northeast. The third word is 100 characters long, so completing it has to cross the end
        // of an input row, which takes 79.
        t.client.completion.words = {"north", "northeast", "w" + std::string(99, 'x')};
        // Rows and columns count from 1, and typing starts just below the split: four letters
        // typed from column 1 leave input_col at 5.
        if (split) {
            t.client.screen.split_active = 1;
            t.client.screen.split_row = 21;
            t.client.screen.input_row = 22;
            t.client.screen.input_col = 1;
        }
    }
    int edit(std::string_view keys, std::size_t* consumed = nullptr) {
        return line_editor(t.client, keys, &session, consumed);
    }
};

}  // namespace

struct EditCase {
    const char* name;
    bool split;
    std::string before;  // keys typed first; their output is not part of the case
    std::string batch;
    std::string written;
    std::string input_line;
    int result = 0;
    std::string completed = "";
    int row = 0;  // expected input_row / input_col in split mode
    int col = 0;
    bool echo_off = false;
    // Raises input_disturbed between the two batches. In plain mode a backspace then writes the
    // whole line afresh before it erases; in split mode it only erases.
    bool disturbed = false;
};

class LineEditor : public ::testing::TestWithParam<EditCase> {};

// The order counts: echo is switched first so that the setup keys are silent too, their output is
// drained so that only the batch is compared, and the disturbance comes last so that the batch
// meets it.
TEST_P(LineEditor, Table) {
    const EditCase& c = GetParam();
    EditorFixture f(c.split);
    if (c.echo_off) f.t.client.switches.input_echo = 0;
    f.edit(c.before);
    f.t.out();
    if (c.disturbed) f.t.client.screen.input_disturbed = 1;
    std::size_t consumed = 0;
    EXPECT_EQ(f.edit(c.batch, &consumed), c.result);
    EXPECT_EQ(f.t.out(), c.written);
    EXPECT_EQ(f.t.client.editor.input_line, c.input_line);
    if (c.result) {
        EXPECT_EQ(f.t.client.editor.completed_line, c.completed);
    }
    if (c.split) {
        EXPECT_EQ(f.t.client.screen.input_row, c.row);
        EXPECT_EQ(f.t.client.screen.input_col, c.col);
    }
}

// The longest text that stays on one input row. From column 1 it leaves input_col at 80, and the
// next echoed character goes to column 1 of the row below.
const std::string A79(79, 'a');
const std::string W99 = std::string(99, 'x');

// A found history entry swallows the rest of its batch, so the zz and Enter after Ctrl-P never
// reach the line, while Ctrl-N with nothing to browse lets the "a" through. Some strings are split
// in two because a hex escape takes every hex digit that follows: "\x0ea" would not be Ctrl-N and
// a. With echo off, Ctrl-U still writes its newline.
INSTANTIATE_TEST_SUITE_P(
    Plain, LineEditor,
    ::testing::Values(
        EditCase{"typed", false, "", "look", "look", "look"},
        EditCase{"enter_cr", false, "", "look\r", "look", "", 1, "look"},
        EditCase{"enter_lf", false, "lo", "ok\n", "ok", "", 1, "look"},
        EditCase{"enter_on_empty_line", false, "", "\r", "", "", 1, ""},
        EditCase{"backspace_del", false, "", "lookk\x7f", "lookk\b \b", "look"},
        EditCase{"backspace_bs", false, "ab", "\b", "\b \b", "a"},
        EditCase{"backspace_on_empty_line", false, "", "\x7f\x7f", "", ""},
        EditCase{"backspace_after_disturbance_redraws", false, "look", "\x7f", "\n\rlook\b \b",
                 "loo", 0, "", 0, 0, false, true},
        EditCase{"ctrl_r_redraws", false, "ab", "\x12", "\n\rab", "ab"},
        EditCase{"ctrl_d_recalls_previous", false, "xy", "\x04", "\nlast cmd", "last cmd"},
        EditCase{"ctrl_u_erases", false, "abc", "\x15", "\n", ""},
        EditCase{"ctrl_p_shows_newest_and_ends_batch", false, "ab", "\x10zz\r", "\n\rnewest",
                 "newest"},
        EditCase{"ctrl_n_when_not_browsing_does_nothing", false, "",
                 "\x0e"
                 "a",
                 "a", "a"},
        EditCase{"tab_completes_first_match", false, "go no", "\t", "rth", "go north"},
        EditCase{"tab_on_whole_word_adds_nothing", false, "go north", "\t", "", "go north"},
        EditCase{"tab_after_blank_adds_first_word", false, "go ", "\t", "north", "go north"},
        EditCase{"tab_on_empty_line_adds_first_word", false, "", "\t", "north", "north"},
        EditCase{"tab_without_match", false, "zz", "\tq", "q", "zzq"},
        EditCase{"tab_is_case_sensitive", false, "No", "\t", "", "No"},
        EditCase{"esc_shows_caret", false, "",
                 "\x1b"
                 "a",
                 "^a", "^a"},
        EditCase{"password_not_echoed", false, "", "secret\x7f\x12\r", "", "", 1, "secre", 0, 0,
                 true},
        EditCase{"password_recall_keys_still_write", false, "", "\x15", "\n", "", 0, "", 0, 0,
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

// Bytes and position must agree. In tab_uses_wrapped_write the w and 78 x's fill row 22 and the
// other 21 go to row 23, leaving column 22. Clearing a line on one row takes \x1b[K, but a wrapped
// one needs \x1b[J to reach the rows below. Without echo nothing wraps: 80 hidden characters just
// count the column up to 81.
INSTANTIATE_TEST_SUITE_P(
    Split, LineEditor,
    ::testing::Values(
        EditCase{"typed", true, "", "look", "look", "look", 0, "", 22, 5},
        EditCase{"enter_resets_position", true, A79 + "bc", "\r", "", "", 1, A79 + "bc", 22, 1},
        EditCase{"eightieth_character_wraps", true, A79, "b", "\x1b[23;1fb", A79 + "b", 0, "", 23,
                 2},
        EditCase{"backspace_wraps_back_and_next_key_wraps_again", true, A79 + "b",
                 "\x7f"
                 "c",
                 "\b \b\x1b[22;80f\x1b[23;1fc", A79 + "c", 0, "", 23, 2},
        EditCase{"backspace_on_first_row", true, "ab", "\x7f", "\b \b", "a", 0, "", 22, 2},
        EditCase{"backspace_does_not_redraw", true, "ab", "\x7f", "\b \b", "a", 0, "", 22, 2, false,
                 true},
        EditCase{"ctrl_r_ignored", true, "ab", "\x12", "", "ab", 0, "", 22, 3},
        EditCase{"ctrl_d_recalls_on_cleared_row", true, "xyz", "\x04", "\x1b[22;1f\x1b[Klast cmd",
                 "last cmd", 0, "", 22, 9},
        EditCase{"ctrl_u_clears_row", true, "abc", "\x15", "\x1b[22;1f\x1b[K", "", 0, "", 22, 1},
        EditCase{"ctrl_u_clears_every_row_used", true, A79 + "abc", "\x15", "\x1b[22;1f\x1b[J", "",
                 0, "", 22, 1},
        EditCase{"ctrl_p_shows_newest", true, "ab", "\x10", "\x1b[22;1f\x1b[Knewest", "newest", 0,
                 "", 22, 7},
        EditCase{"tab_uses_wrapped_write", true, "", "w\t",
                 "w" + W99.substr(0, 78) + "\x1b[23;1f" + W99.substr(78), "w" + W99, 0, "", 23, 22},
        EditCase{"password_wraps_nothing", true, A79, "b", "", A79 + "b", 0, "", 22, 81, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Three letters and the carriage return make 4 keys; "two\r" is left for the caller to pass in
// again. The line end is not echoed here.
TEST(LineEditorBatch, EnterReportsTheKeysItUsed) {
    EditorFixture f(false);
    std::size_t consumed = 0;
    EXPECT_EQ(f.edit("one\rtwo\r", &consumed), 1);
    EXPECT_EQ(consumed, 4u);
    EXPECT_EQ(f.t.client.editor.completed_line, "one");
    EXPECT_EQ(f.t.out(), "one");
}

// Ctrl-P, four letters and Enter make 6 keys, all reported as used although "more" is dropped. A
// caller that goes on from `consumed` finds nothing left to run.
TEST(LineEditorBatch, FoundHistoryEntryConsumesWholeBatch) {
    EditorFixture f(false);
    std::size_t consumed = 0;
    EXPECT_EQ(f.edit("\x10more\r", &consumed), 0);
    EXPECT_EQ(consumed, 6u);
}

// One fixture lives through all steps, so each row starts from the line and index the row before
// it left. Index 0 is the newest entry and -1 means not browsing. The fourth Ctrl-P finds no older
// entry and stays at 2; Ctrl-N from 0 empties the line and returns to -1.
TEST(LineEditorHistory, BrowsingOlderAndNewer) {
    EditorFixture f(false);
    struct Step {
        const char* key;
        std::string written;
        std::string line;
        int index;
    };
    // Each key is its own batch since a found entry ends the batch.
    const Step steps[] = {
        {"\x10", "\n\rnewest", "newest", 0},
        {"\x10", "\n\rolder", "older", 1},
        {"\x10", "\n\roldest", "oldest", 2},
        {"\x10", "", "oldest", 2},
        {"\x0e", "\n\rolder", "older", 1},
        {"\x0e", "\n\rnewest", "newest", 0},
        {"\x0e", "\n\r", "", -1},
        {"\x0e", "", "", -1},
    };
    for (const Step& s : steps) {
        f.edit(s.key);
        EXPECT_EQ(f.t.out(), s.written);
        EXPECT_EQ(f.t.client.editor.input_line, s.line);
        EXPECT_EQ(f.t.client.editor.history_index, s.index);
    }
}

TEST(LineEditorHistory, SplitModeNewerToEmptyClearsRow) {
    EditorFixture f(true);
    f.edit("\x10");
    f.t.out();
    f.edit("\x0e");
    EXPECT_EQ(f.t.out(), "\x1b[22;1f\x1b[K");
    EXPECT_EQ(f.t.client.editor.input_line, "");
    EXPECT_EQ(f.t.client.editor.history_index, -1);
}

// A history key that finds nothing does not end the batch, unlike one that finds an entry, so the
// letter typed after it is still echoed.
TEST(LineEditorHistory, NothingWithoutSessionOrHistory) {
    EditorFixture f(false);
    EXPECT_EQ(line_editor(f.t.client,
                          "\x10\x0e"
                          "a",
                          nullptr, nullptr),
              0);
    EXPECT_EQ(f.t.out(), "a");
    Session empty;
    f.t.client.editor.input_line.clear();
    EXPECT_EQ(line_editor(f.t.client,
                          "\x10"
                          "b",
                          &empty, nullptr),
              0);
    EXPECT_EQ(f.t.out(), "b");
    EXPECT_EQ(f.t.client.editor.history_index, -1);
}

TEST(LineEditorLimits, LineStopsAtMaxText) {
    EditorFixture f(false);
    f.edit(std::string(MAX_TEXT, 'a'));
    f.t.out();
    f.edit("bc");
    EXPECT_EQ(f.t.out(), "");
    EXPECT_EQ(f.t.client.editor.input_line.size(), MAX_TEXT);
    // Rebuilds a full line ending in a word Tab could complete. Turning n into north would take
    // four more characters, and the line may not grow by even one.
    f.t.client.editor.input_line.resize(MAX_TEXT - 2);
    f.t.client.editor.input_line += " n";
    f.edit("\t");
    EXPECT_EQ(f.t.client.editor.input_line.size(), MAX_TEXT);
}

// Three echoed letters move the column from 1 to 4; the backspace after them does not bring it
// back to 3.
TEST(LineEditorOutput, EchoedKeysAdvanceOutputColumn) {
    EditorFixture f(false);
    f.t.client.screen.output_column = 1;
    f.edit("abc\x7f");
    EXPECT_EQ(f.t.client.screen.output_column, 4);
}

}  // namespace quorle::test

namespace quorle::test {

namespace {

// Under a UTF-8 locale for the cases that need one, back to C afterwards.
struct LocaleScope {
    explicit LocaleScope(bool utf8) {
        if (utf8) std::setlocale(LC_CTYPE, "C.UTF-8");
    }
    // The locale is shared by the whole process, so without this a UTF-8 case would leave its
    // locale in force for the tests that run next.
    ~LocaleScope() { std::setlocale(LC_CTYPE, "C"); }
};

const std::string LEFT = extended_key(xkey::LEFT);
const std::string RIGHT = extended_key(xkey::RIGHT);
const std::string HOME = extended_key(xkey::HOME);
const std::string DEL = extended_key(xkey::DELETE);
const std::string UP = extended_key(xkey::UP);
const std::string ANY = "<any>";  // bytes not checked

}  // namespace

struct KeyCase {
    const char* name;
    bool utf8;
    bool split;
    std::string before;
    std::string batch;
    std::string written;
    std::string line;
    // A byte offset, not a count of characters or columns: after the two-byte \xc3\xa9 and two
    // three-byte characters it is 8.
    std::size_t cursor;
    int row = 0;  // split mode: input_row / input_col afterwards
    int col = 0;
};

class EditorKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(EditorKeys, Table) {
    const KeyCase& c = GetParam();
    LocaleScope locale(c.utf8);
    EditorFixture f(c.split);
    f.t.client.screen.utf8 = c.utf8;
    f.edit(c.before);
    f.t.out();
    f.edit(c.batch);
    if (c.written != ANY) {
        EXPECT_EQ(f.t.out(), c.written);
    }
    EXPECT_EQ(f.t.client.editor.input_line, c.line);
    EXPECT_EQ(f.t.client.editor.cursor(f.t.client.editor.input_line), c.cursor);
    if (c.split) {
        EXPECT_EQ(f.t.client.screen.input_row, c.row);
        EXPECT_EQ(f.t.client.screen.input_col, c.col);
    }
    EXPECT_EQ(f.t.platform.err, "");
}

// Length and width differ: this string is three bytes in one column, SUN and BOOK three bytes in
// two. Cursors count bytes, the backspaces written count columns.
const std::string E_ACUTE = "e\xcc\x81";  // e and a combining acute accent
const std::string SUN = "\xe6\x97\xa5";   // a wide character
const std::string BOOK = "\xe6\x9c\xac";  // another

// An insertion inside the line writes the new text and the rest of the line, then steps back over
// that rest: "helo" with Left and l gives \b, "lo", \b. When the line shrinks, a blank covers the
// freed column, so removing b from "abcd" writes "cd " and three backspaces. Backspace takes a
// combining mark off alone, while Delete takes the character with its marks.
INSTANTIATE_TEST_SUITE_P(
    Plain, EditorKeys,
    ::testing::Values(
        KeyCase{"left_then_insert", false, false, "helo", LEFT + "l", "\blo\b", "hello", 4},
        KeyCase{"ctrl_a_and_ctrl_e", false, false, "abc", "\x01\x05", "\b\b\babc", "abc", 3},
        KeyCase{"ctrl_b_ctrl_f", false, false, "abc", "\x02\x02\x06", "\b\bb", "abc", 2},
        KeyCase{"backspace_in_middle", false, false, "abcd", LEFT + LEFT + "\x7f",
                "\b\b\bcd \b\b\b", "acd", 1},
        KeyCase{"delete_under_cursor", false, false, "abc", HOME + DEL, "\b\b\bbc \b\b\b", "bc", 0},
        KeyCase{"delete_at_end_does_nothing", false, false, "abc", DEL, "", "abc", 3},
        KeyCase{"ctrl_w_then_ctrl_y", false, false, "go north", "\x17\x19",
                "\b\b\b\b\b     \b\b\b\b\bnorth", "go north", 8},
        KeyCase{"ctrl_w_takes_blanks_and_word", false, false, "kill orc  ", "\x17",
                "\b\b\b\b\b     \b\b\b\b\b", "kill ", 5},
        KeyCase{"ctrl_k_then_yank_at_start", false, false, "abcdef",
                LEFT + LEFT + LEFT + "\x0b\x01\x19", "\b\b\b   \b\b\b\b\b\bdefabc\b\b\b", "defabc",
                3},
        KeyCase{"unbound_control_bytes_never_enter", false, false, "",
                "a\x03\x07\x0c\x0f\x11\x13\x14\x16\x18\x1a\x1c\x1d\x1e\x1f"
                "b",
                "ab", "ab", 2},
        KeyCase{"up_is_ctrl_p", false, false, "ab", UP, "\n\rnewest", "newest", 6},
        KeyCase{"tab_completes_word_before_cursor", false, false, "go no x", LEFT + LEFT + "\t",
                "\b\brth x\b\b", "go north x", 8},
        KeyCase{"keypad_digit_types_when_unbound", false, false, "",
                extended_key(xkey::KP0 + 8) + extended_key(xkey::KP_PLUS), "8+", "8+", 2},
        KeyCase{"alt_letter_unbound_is_caret_and_letter", false, false, "", extended_key('x'), "^x",
                "^x", 2},
        KeyCase{"bytes_are_characters_without_utf8", false, false, SUN, "\x7f", "\b \b",
                SUN.substr(0, 2), 2},
        KeyCase{"utf8_typed_whole", true, false, "", "\xc3\xa9" + SUN + BOOK,
                "\xc3\xa9" + SUN + BOOK, "\xc3\xa9" + SUN + BOOK, 8},
        KeyCase{"utf8_backspace_wide", true, false, "\xc3\xa9" + SUN + BOOK, "\x7f", "\b\b  \b\b",
                "\xc3\xa9" + SUN, 5},
        KeyCase{"utf8_backspace_combining_mark_redraws_its_base", true, false, E_ACUTE, "\x7f",
                "\be", "e", 1},
        KeyCase{"utf8_left_over_wide_then_insert", true, false, "a" + SUN + "b", LEFT + LEFT + "x",
                "\b\b\bx" + SUN + "b\b\b\b", "ax" + SUN + "b", 2},
        KeyCase{"utf8_delete_takes_character_and_its_marks", true, false, "a" + E_ACUTE, LEFT + DEL,
                "\b\ba \b", "a", 1},
        KeyCase{"utf8_invalid_bytes_are_one_column_each", true, false, "", "\xff\xfe\x7f",
                "\xff\xfe\b \b", "\xff", 1},
        KeyCase{"utf8_ctrl_w_whole_characters", true, false, "go " + SUN + BOOK, "\x17",
                "\b\b\b\b    \b\b\b\b", "go ", 3},
        KeyCase{"utf8_tab_never_splits", true, false, SUN, "\t", "", SUN, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// Leaves one free column in the row, which a two-column character cannot use.
const std::string A78(78, 'a');

// After 78 letters the wide character goes whole to row 23, so the cursor is at byte 81 but column
// 3. Rows 22 to 24 hold 3 * 79 = 237 characters; a line of 300 needs a fourth row, so the view
// scrolls and the last 63 characters end on row 24 at column 64.
INSTANTIATE_TEST_SUITE_P(
    Split, EditorKeys,
    ::testing::Values(KeyCase{"left_then_insert", false, true, "abc", LEFT + "x",
                              "\x1b[22;3f\x1b[22;1fabxc\x1b[J\x1b[22;4f", "abxc", 3, 22, 4},
                      KeyCase{"home_from_second_row", false, true, A79 + "bc", HOME, "\x1b[22;1f",
                              A79 + "bc", 0, 22, 1},
                      KeyCase{"left_stays_on_second_row", false, true, A79 + "bc",
                              HOME + "\x05" + LEFT + LEFT, ANY, A79 + "bc", 79, 23, 1},
                      KeyCase{"wide_character_not_cut_at_wrap", true, true, A78, SUN,
                              "\x1b[23;1f" + SUN, A78 + SUN, 81, 23, 3},
                      KeyCase{"backspace_after_wrapped_wide", true, true, A78 + SUN, "\x7f",
                              "\x1b[22;1f" + A78 + "\x1b[J\x1b[22;79f", A78, 78, 22, 79},
                      KeyCase{"long_line_scrolls_the_input_rows", false, true,
                              std::string(300, 'a'), "", "", std::string(300, 'a'), 300, 24, 64},
                      KeyCase{"home_on_long_line_shows_its_start", false, true,
                              std::string(300, 'a'), HOME, ANY, std::string(300, 'a'), 0, 22, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Each of the three keys puts one message on err and nothing in the line, and the batch goes on,
// so the c after them is still typed.
TEST(EditorKeysMessages, UnboundExtendedKeysRefused) {
    EditorFixture f(false);
    f.edit("ab" + extended_key(xkey::F1) + extended_key(xkey::INSERT) +
           extended_key(xkey::UNKNOWN) + "c");
    EXPECT_EQ(f.t.client.editor.input_line, "abc");
    std::string three;
    for (int i = 0; i < 3; ++i)
        three += EXTENDED_KEY_MESSAGE;
    EXPECT_EQ(f.t.platform.err, three);
}

}  // namespace quorle::test

namespace quorle::test {

// Two Left keys put the cursor at byte 2 of "look". Two backspaces reach the start of the row, and
// two more after the redraw return to the same place, so the x lands between "lo" and "ok".
TEST(EditorRedraw, TypedLineShownAgainWithCursorInPlace) {
    EditorFixture f(false);
    f.t.client.switches.redraw_on = 1;
    f.edit("look" + LEFT + LEFT);
    f.t.out();
    print_line(f.t.client, "msg", nullptr);
    // The typed line goes first: back over it from the cursor, then the rest of its row.
    EXPECT_EQ(f.t.out(), "\b\b\x1b[Kmsg\n\rlook\b\b");
    // The next key edits the line where the cursor stands.
    f.edit("x");
    EXPECT_EQ(f.t.client.editor.input_line, "loxok");
    // A line set from elsewhere, on a fresh client, has the cursor at its end.
    EditorFixture g(false);
    g.t.client.switches.redraw_on = 1;
    g.t.client.editor.input_line = "north";
    print_line(g.t.client, "msg", nullptr);
    EXPECT_EQ(g.t.out(), "\b\b\b\b\b\x1b[Kmsg\n\rnorth");
}

}  // namespace quorle::test
