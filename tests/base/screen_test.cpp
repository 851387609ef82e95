/*
 * Pins down the exact bytes the screen functions write, and the screen state they leave, with and
 * without a split screen. A test sets the screen, switches and editor fields of a TestClient by
 * hand, calls the output functions and compares what out() returns. Since out() also empties the
 * record of writes, a bare t.out() marks where the checked output starts. State carries over
 * between calls on one client, so their order is part of what is checked.
 */
#include "base/screen.h"

#include <gtest/gtest.h>

#include "app/layout.h"
#include "session/session_record.h"
#include "support/loopback_server.h"
#include "support/test_client.h"

namespace quorle::test {

namespace {

// A client in split mode with the divider on row 21 and the input cursor at row 22, column 5.
void make_split(Client& c) {
    // Setting the fields directly, without split_screen, writes nothing, so the expected strings
    // hold only the bytes of the function under test.
    c.screen.split_active = 1;
    c.screen.split_row = 21;
    c.screen.input_row = 22;
    c.screen.input_col = 5;
}

}  // namespace

TEST(PrintLine, PlainAndSplit) {
    TestClient t;
    print_line(t.client, "hello", nullptr);
    EXPECT_EQ(t.platform.writes, std::vector<std::string>{"hello\n\r"});
    EXPECT_EQ(t.client.screen.output_column, 1);
    EXPECT_EQ(t.client.screen.input_disturbed, 1);
    t.out();
    make_split(t.client);
    print_line(t.client, "hello", nullptr);
    // In split mode \x1b[u returns to the saved output position, \x1b[s saves the new one after
    // the text, and \x1b[22;5f puts the cursor back at the input position.
    EXPECT_EQ(t.platform.writes, std::vector<std::string>{"\x1b[uhello\n\r\x1b[s\x1b[22;5f"});
}

TEST(PrintLine, WritesOnlyForActiveSessionWhileEnabled) {
    TestClient t;
    Session active, other;
    t.client.active_session = &active;
    print_line(t.client, "mine", &active);
    print_line(t.client, "theirs", &other);
    EXPECT_EQ(t.out(), "mine\n\r");

    // A written line would leave 1 in both fields, so starting from 0 and 7 shows that a
    // suppressed one touches neither.
    t.client.screen.input_disturbed = 0;
    t.client.screen.output_column = 7;
    t.client.switches.output_enabled = 0;
    print_line(t.client, "quiet", nullptr);
    EXPECT_EQ(t.out(), "");
    EXPECT_EQ(t.client.screen.input_disturbed, 0);
    EXPECT_EQ(t.client.screen.output_column, 7);
}

TEST(PrintLine, RedrawsTypedTextInPlainMode) {
    struct Case {
        bool split;
        int redraw, echo;
        int disturbed;     // 1: output already ran over the typed line
        int start_column;  // where the typed line starts, when known
        std::string line;
        std::string shown;
        int disturbed_after;
    };
    // 100 characters take two 80-column rows, so the cursor ends one row below the start and the
    // erase has to move up with \x1b[1A.
    const std::string wrapped(100, 'w');
    // A start column of 0 means unknown, so the line is erased by its length: four backspaces for
    // "look", then \x1b[K. With column 3, \r and \x1b[2C reach that column before \x1b[J clears
    // from there. Redrawing leaves input_disturbed at 0; it ends at 1 with no typed text, with
    // redraw or echo off, or in split mode.
    const Case cases[] = {
        // The typed line at the cursor is taken off the screen first, then drawn again.
        {false, 1, 1, 0, 0, "look", "\b\b\b\b\x1b[Kmsg\n\rlook", 0},
        {false, 1, 1, 0, 1, "look", "\r\x1b[Jmsg\n\rlook", 0},
        {false, 1, 1, 0, 3, "look", "\r\x1b[2C\x1b[Jmsg\n\rlook", 0},
        // A line that wrapped onto the next row is erased from the row it starts on; one that
        // just fills its row leaves the cursor waiting on that row.
        {false, 1, 1, 0, 1, wrapped, "\r\x1b[1A\x1b[Jmsg\n\r" + wrapped, 0},
        {false, 1, 1, 0, 1, std::string(80, 'f'), "\r\x1b[Jmsg\n\r" + std::string(80, 'f'), 0},
        // Output that already ran over the typed line left nothing at the cursor to erase.
        {false, 1, 1, 1, 1, "look", "msg\n\rlook", 0},
        {false, 1, 1, 0, 0, "", "msg\n\r", 1},
        {false, 0, 1, 0, 1, "look", "msg\n\r", 1},
        {false, 1, 0, 0, 1, "look", "msg\n\r", 1},
        {true, 1, 1, 0, 1, "look", "\x1b[umsg\n\r\x1b[s\x1b[22;5f", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        TestClient t;
        if (c.split) make_split(t.client);
        t.client.switches.redraw_on = c.redraw;
        t.client.switches.input_echo = c.echo;
        t.client.screen.input_disturbed = c.disturbed;
        t.client.editor.typed_start_column = c.start_column;
        t.client.editor.input_line = c.line;
        print_line(t.client, "msg", nullptr);
        EXPECT_EQ(t.out(), c.shown);
        EXPECT_EQ(t.client.screen.input_disturbed, c.disturbed_after);
    }
}

// With #redraw on, a prompt goes where the typed line started and the line follows it; other
// messages and snooped text take the typed line off the screen first.
TEST(PrintLine, RedrawnTypedLineMakesWayForPromptsAndOtherText) {
    TestClient t;
    t.client.switches.redraw_on = 1;
    t.client.editor.input_line = "look";
    t.client.editor.typed_start_column = 1;
    show_prompt(t.client);
    EXPECT_EQ(t.out(), "\r\x1b[J> look");
    // The two characters of "> " push the typed line from column 1 to 3, which is where the next
    // prompt starts erasing.
    EXPECT_EQ(t.client.editor.typed_start_column, 3);
    show_prompt(t.client);
    EXPECT_EQ(t.out(), "\r\x1b[2C\x1b[J> look");

    print_marked_line(t.client, "^#OK EXECUTING SHELL COMMAND.", nullptr);
    // The second prompt moved the start to column 5, hence four steps right. The leading ^ is a
    // placement mark and is not printed, and the typed line is not drawn again.
    EXPECT_EQ(t.out(), "\r\x1b[4C\x1b[J#OK EXECUTING SHELL COMMAND.\n\r");
    EXPECT_EQ(t.client.screen.input_disturbed, 1);

    Session other;
    other.name = "x";
    t.client.screen.input_disturbed = 0;
    t.client.editor.typed_start_column = 1;
    t.client.screen.output_column = 4;
    print_snooped(t.client, "hi\r\n", &other);
    // Erasing from column 1 leaves an empty row, so no \n\r comes before the prefix even though
    // output_column is 4.
    EXPECT_EQ(t.out(), "\r\x1b[Jx% hi\r\n");
    // Where the typed line started is not known: the snooped text starts a row of its own.
    t.client.editor.typed_start_column = 0;
    t.client.screen.output_column = 4;
    print_snooped(t.client, "hi\r\n", &other);
    EXPECT_EQ(t.out(), "\b\b\b\b\x1b[K\n\rx% hi\r\n");

    // Without #redraw the bytes are as they always were.
    t.client.switches.redraw_on = 0;
    show_prompt(t.client);
    print_marked_line(t.client, "!#OK COMMAND EXECUTED.", nullptr);
    EXPECT_EQ(t.out(), "> #OK COMMAND EXECUTED.\n\r");
}

TEST(PrintLine, LongTextWrittenWhole) {
    TestClient t;
    std::string text(3000, 'x');
    print_line(t.client, text, nullptr);
    EXPECT_EQ(t.out(), text + "\n\r");
}

TEST(ShowMessage, InactiveSessionActionsStillSeeIt) {
    LoopbackServer server;
    TestClient t;
    t.type("#session x {" + server.address() + "}");
    ASSERT_TRUE(server.wait_for_connections(1));
    t.type("#action {ping} {pong}");
    Session* x = t.client.active_session;
    ASSERT_NE(x, nullptr);
    t.client.active_session = nullptr;
    t.out();
    show_message(t.client, "ping", x);
    EXPECT_EQ(t.out(), "");
    // The text is not displayed, yet the action matched it and its reply went to the session's own
    // server.
    EXPECT_TRUE(server.wait_for_text("pong"));
}

TEST(ShowPrompt, PlainSplitAndQuiet) {
    TestClient t;
    t.client.switches.output_enabled = 0;
    show_prompt(t.client);
    EXPECT_EQ(t.out(), "> ");
    make_split(t.client);
    t.client.screen.output_column = 1;
    show_prompt(t.client);
    EXPECT_EQ(t.out(), "\x1b[u> \x1b[s\x1b[22;5f");
    EXPECT_EQ(t.client.screen.output_column, 3);
}

TEST(PrintMarkedLine, Placement) {
    struct Case {
        bool split;
        std::string text;
        std::string shown;
    };
    // The first character selects the placement and is not printed. In split mode ^ starts at the
    // saved output position and leaves the cursor in the output area, while ! writes where the
    // cursor is and finishes at the input position. In plain mode both give the same result.
    const Case cases[] = {
        {false, "^#OK EXECUTING SHELL COMMAND.", "#OK EXECUTING SHELL COMMAND.\n\r"},
        {false, "!#OK COMMAND EXECUTED.", "#OK COMMAND EXECUTED.\n\r"},
        {true, "^#OK EXECUTING SHELL COMMAND.", "\x1b[u#OK EXECUTING SHELL COMMAND.\n\r\x1b[s"},
        {true, "!#OK COMMAND EXECUTED.", "#OK COMMAND EXECUTED.\n\r\x1b[s\x1b[22;5f"},
    };
    for (const Case& c : cases) {
        TestClient t;
        if (c.split) make_split(t.client);
        print_marked_line(t.client, c.text, nullptr);
        EXPECT_EQ(t.out(), c.shown);
        EXPECT_EQ(t.client.screen.output_column, 1);
        EXPECT_EQ(t.client.screen.input_disturbed, 1);
    }
}

TEST(PrintMarkedLine, NotWrittenStillDisturbs) {
    TestClient t;
    t.client.switches.output_enabled = 0;
    print_marked_line(t.client, "^quiet", nullptr);
    EXPECT_EQ(t.out(), "");
    // Differs from print_line, which leaves the flag alone when output is disabled.
    EXPECT_EQ(t.client.screen.input_disturbed, 1);
}

TEST(PrintSnooped, PrefixesEveryLine) {
    struct Case {
        const char* name;
        bool split;
        int output_column;
        std::string text;
        std::string shown;
    };
    // \n, \r and \r\n each end a line, and a last line without an ending gets \r\n. Output column
    // 4 means the row is partly filled, so \n\r comes first.
    const Case cases[] = {
        {"two_lines", false, 1, "a\r\nb", "x% a\r\nx% b\r\n"},
        {"single_ends", false, 1, "a\nb\rc\n", "x% a\nx% b\rx% c\n"},
        {"mid_line_output_first_ends_it", false, 4, "a\n", "\n\rx% a\n"},
        {"split_mode_placement", true, 1, "a\n", "\x1b[ux% a\n\x1b[s\x1b[22;5f"},
    };
    for (const Case& c : cases) {
        TestClient t;
        Session s;
        s.name = "x";
        if (c.split) make_split(t.client);
        t.client.screen.output_column = c.output_column;
        t.client.switches.output_enabled = 0;  // snooped text ignores the gate
        print_snooped(t.client, c.text, &s);
        EXPECT_EQ(t.platform.writes.size(), 1u) << c.name;
        EXPECT_EQ(t.out(), c.shown) << c.name;
        EXPECT_EQ(t.client.screen.output_column, 1) << c.name;
    }
}

TEST(SplitScreen, DividerRowFromArgument) {
    struct Case {
        std::string argument;
        int row;
    };
    // Leading spaces are skipped and text after the number is ignored, so "12 7" gives 12. An
    // argument that yields no positive number falls back to row 21.
    const Case cases[] = {{"", 21}, {"0", 21}, {"-4", 21}, {"x", 21}, {"  5", 5}, {"12 7", 12}};
    for (const Case& c : cases) {
        TestClient t;
        t.client.screen.output_column = 1;
        split_screen(t.client, c.argument);
        EXPECT_EQ(t.client.screen.split_row, c.row) << c.argument;
        EXPECT_EQ(t.client.screen.input_row, c.row + 1) << c.argument;
        EXPECT_EQ(t.client.screen.input_col, 1) << c.argument;
        EXPECT_EQ(t.client.screen.split_active, 1) << c.argument;
    }
}

TEST(SplitScreen, ExactBytes) {
    TestClient t;
    split_screen(t.client, "5");
    // For divider row 5 the scroll region is rows 1 to 4, the output position is saved at the
    // region's last row, and input goes to row 6. The notice and the prompt then follow as
    // ordinary split-mode output, each restoring and saving that position.
    EXPECT_EQ(t.out(), "\x1b[2J\x1b[1;4r\x1b[5;1f" + std::string(79, '-') +
                           "\x1b[4;1f\x1b[s\x1b[6;1f" +
                           "\x1b[u#Ok, split screen activated.\n\r\x1b[s\x1b[6;1f" +
                           "\x1b[u> \x1b[s\x1b[6;1f");
    unsplit_screen(t.client);
    // The scroll region is reset with \x1b[r before the clear, and the prompt comes without cursor
    // moves because split mode is already off.
    EXPECT_EQ(t.out(), "\x1b[r\x1b[0m\x1b[2J> ");
    EXPECT_EQ(t.client.screen.split_active, 0);
}

TEST(SplitScreen, ThroughCommands) {
    TestClient t;
    t.type("#split 5");
    EXPECT_EQ(t.client.screen.split_row, 5);
    t.out();
    t.type("#unsplit");
    EXPECT_EQ(t.out(), "\x1b[r\x1b[0m\x1b[2J> ");
}

}  // namespace quorle::test
