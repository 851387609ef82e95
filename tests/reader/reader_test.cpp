// Reader mode in process: the exact bytes typing and messages write (only appended: no escape
// sequence at all, BS space BS only to rub out the end of the typed line), the split screen
// refused, colours taken off on request, the status read on demand and the MTTS bit.
#include "reader/reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/editor.h"
#include "app/keys.h"
#include "base/screen.h"
#include "session/telnet_session.h"
#include "support/test_client.h"
#include "telnet/telnet.h"

namespace quorle::test {

namespace {

// Stands for a message printed between two batches of keys.
const std::string OUTPUT = "<output>";
// Both keys go to the editor as the byte strings a terminal would send, so a case can list them
// among its batches like typed text.
const std::string LEFT = extended_key(xkey::LEFT);
const std::string DEL = extended_key(xkey::DELETE);

// Each test starts in reader mode on an 80 by 24 screen, every message flag set. The last call
// empties the captured output, so whatever switching the mode printed is not counted in a test's
// expected bytes.
struct ReaderFixture : ::testing::Test {
    ReaderFixture() {
        t.platform.size = {80, 24};
        t.client.screen.size = {80, 24};
        t.client.switches.message_flags.fill(1);
        set_reader_mode(t.client, true);
        t.out();
    }
    // Hands the keys straight to the line editor, without the submitting that `type` does for a
    // command, so the line stays open between batches.
    void keys(const std::string& batch) {
        std::size_t used = 0;
        line_editor(t.client, batch, nullptr, &used);
    }
    TestClient t;
};

// A batch is a run of keys, except that one equal to OUTPUT is printed as a message. `bytes` is
// everything written over all the batches together, not per batch.
struct TypingCase {
    const char* name;
    bool echo_off;
    std::vector<std::string> batches;
    std::string bytes;
};

TEST_F(ReaderFixture, TypingAndMessagesOnlyAppend) {
    // An edit at the end of the line is appended or rubbed out in place: the five letters of
    // "north" cost five BS space BS groups. An edit inside it cannot be, so "abc", LEFT, "x"
    // starts a new row and writes "abxc" whole. After a message the open text is written again, so
    // "ab", message, "c" ends in "abc"; with echo off neither the typing nor its rubbing out
    // writes anything.
    const TypingCase cases[] = {
        {"typed", false, {"abc"}, "abc"},
        {"backspace at the end", false, {"abc\x7f"}, "abc\b \b"},
        {"delete of the last character", false, {"abc", LEFT, DEL}, "abc\b \b"},
        {"word rubbed out", false, {"go north", "\x17"}, "go north\b \b\b \b\b \b\b \b\b \b"},
        {"insert inside the line", false, {"abc", LEFT, "x"}, "abc\n\rabxc"},
        {"cursor moves write nothing", false, {"abc", LEFT, LEFT}, "abc"},
        {"line erased", false, {"ab", "\x15", "c"}, "ab\n\rc"},
        {"message while typing", false, {"ab", OUTPUT, "c"}, "ab\n\r<output>\n\rabc"},
        {"backspace after a message", false, {"ab", OUTPUT, "\x7f"}, "ab\n\r<output>\n\rab\b \b"},
        {"message with nothing typed", false, {OUTPUT}, "<output>\n\r"},
        {"secret typing", true, {"pw", OUTPUT, "\x7f"}, "<output>\n\r"},
        {"redraw key", false, {"ab", "\x12"}, "ab\n\rab"},
    };
    for (const TypingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one client, so the line, the cursor, the open-line flag and the column
        // all go back to a fresh row. A case that ended mid-row would otherwise put an extra line
        // end before the next case's message.
        t.client.editor.input_line.clear();
        t.client.editor.after_cursor = 0;
        t.client.reader.typed_open = false;
        t.client.screen.output_column = 1;
        t.client.switches.input_echo = c.echo_off ? 0 : 1;
        for (const std::string& batch : c.batches) {
            if (batch == OUTPUT)
                print_line(t.client, OUTPUT, nullptr);
            else
                keys(batch);
        }
        // Reading the output also empties it, which leaves the next case only its own bytes.
        EXPECT_EQ(t.out(), c.bytes);
    }
}

TEST_F(ReaderFixture, AMessageAfterAPromptStartsItsOwnLine) {
    // Columns count from 1: the ten characters of the prompt leave the next free column at 11, and
    // a fresh row is column 1.
    t.client.screen.output_column = 11;  // "Password: " left the row open
    print_line(t.client, "#SESSION CLOSED.", nullptr);
    EXPECT_EQ(t.out(), "\n\r#SESSION CLOSED.\n\r");
}

TEST_F(ReaderFixture, TheSplitScreenIsRefusedAndLeftWhenReaderModeGoesOn) {
    t.type("#split");
    EXPECT_EQ(t.client.screen.split_active, 0);
    EXPECT_EQ(t.out(), "#READER MODE IS ON: THE SCREEN IS NOT SPLIT.\n\r");

    // With the mode off the same command must succeed, which gives the next step a split screen to
    // leave.
    t.type("#reader off");
    t.type("#split");
    ASSERT_EQ(t.client.screen.split_active, 1);
    t.out();
    t.type("#reader on");
    EXPECT_EQ(t.client.screen.split_active, 0);
    const std::string after = t.out();
    // Leaving the split screen takes its region off once; the confirmation is then plain.
    EXPECT_NE(after.find("#OK. READER MODE IS ON.\n\r"), std::string::npos);
    t.type("#pane {chat} {3} {top} {chat}");
    EXPECT_EQ(t.out().find('\x1b'), std::string::npos);
}

TEST_F(ReaderFixture, ColoursComeOffOnRequest) {
    // Colours pass through until they are turned off, so the same line is printed before and after
    // the command.
    const std::string red = "\x1b[31mred\x1b[0m text";
    print_line(t.client, red, nullptr);
    EXPECT_EQ(t.out(), red + "\n\r");
    t.type("#reader colours off");
    EXPECT_EQ(t.out(), "#OK. READER MODE SHOWS NO COLOURS.\n\r");
    print_line(t.client, red, nullptr);
    EXPECT_EQ(t.out(), "red text\n\r");
}

TEST_F(ReaderFixture, TheStatusLineIsReadOnceOnDemandWithoutItsColours) {
    t.type("#reader status");
    EXPECT_EQ(t.out(), "#NO STATUS LINE IS SET.\n\r");
    t.type("#variable {hp} {42}");
    t.type("#status {HP $hp}");
    // Setting the status draws nothing with escapes, and this read also clears the output, so the
    // next one holds just the requested line with $hp replaced.
    EXPECT_EQ(t.out().find('\x1b'), std::string::npos);
    t.type("#reader status");
    EXPECT_EQ(t.out(), "HP 42\n\r");
}

TEST_F(ReaderFixture, TheTerminalTypeNamesTheScreenReaderOnlyInReaderMode) {
    EXPECT_EQ(terminal_identity(t.client).mtts & MTTS_SCREEN_READER, MTTS_SCREEN_READER);
    set_reader_mode(t.client, false);
    EXPECT_EQ(terminal_identity(t.client).mtts & MTTS_SCREEN_READER, 0);
}

TEST_F(ReaderFixture, TheReviewAndSpeechKeysAreBoundUnlessThePlayerBoundThem) {
    // The fixture's client is already in reader mode; the player's binding has to exist before the
    // mode goes on, hence a second client.
    TestClient fresh;
    fresh.type("#bind {alt-p} {north}");
    set_reader_mode(fresh.client, true);
    // Alt keys have consecutive codes from ALT_A, so alt-p is ALT_A + 15.
    EXPECT_EQ(fresh.client.editor.bindings.at(xkey::ALT_A + ('p' - 'a')), "north");
    EXPECT_EQ(fresh.client.editor.bindings.at(xkey::ALT_A + ('n' - 'a')), "#review next");
    EXPECT_EQ(fresh.client.editor.bindings.at(xkey::ALT_A + ('v' - 'a')), "#vitals");
}

TEST(WithoutColours, TakesOffEverySequenceAndKeepsTheText) {
    // A sequence cut off by the end of the text is dropped as well. The last input is split in two
    // literals because "\x1b7" would be read as a single hex escape.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain", "plain"},
        {"\x1b[1;31mHP\x1b[0m 5", "HP 5"},
        {"a\x1b[2Kb", "ab"},
        {"cut \x1b[31", "cut "},
        {"\x1b"
         "7saved",
         "saved"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(without_colours(c.in), c.out) << c.in;
}

}  // namespace

}  // namespace quorle::test

namespace quorle::test {

namespace {

// Points libspeechd at a socket nobody listens on, for the test's length.
struct NoDaemon {
    NoDaemon() {
        // The old value is copied before setenv, which may invalidate the pointer getenv returned.
        if (const char* old = std::getenv("SPEECHD_ADDRESS")) saved = old;
        ::setenv("SPEECHD_ADDRESS", "unix_socket:/nonexistent/quorle-test.sock", 1);
    }
    ~NoDaemon() {
        if (saved.empty())
            ::unsetenv("SPEECHD_ADDRESS");
        else
            ::setenv("SPEECHD_ADDRESS", saved.c_str(), 1);
    }
    std::string saved;
};

TEST(SpeechCommands, WithoutABackendTheClientSaysOnceThatSpeechIsOff) {
    // Declared before the client, so it is destroyed after it and the dead address holds for the
    // client's whole life.
    NoDaemon no_daemon;
    TestClient t;
    t.client.switches.message_flags.fill(1);
    t.type("#speak {first}");
    t.type("#speak {second}");
    EXPECT_EQ(t.out(), "#SPEECH IS OFF: #speech on TURNS IT ON.\n\r");
    t.type("#speech on");
    EXPECT_EQ(t.out(),
              "#SPEECH IS OFF: SPEECH-DISPATCHER DOES NOT ANSWER; #speech command {...} SETS A "
              "COMMAND.\n\r> ");
    // The failed start has already been reported, so further speak commands stay silent.
    t.type("#speak {hello}");
    t.type("#speak {again}");
    EXPECT_EQ(t.out(), "");
    t.type("#speech");
    EXPECT_NE(t.out().find("#SPEECH IS OFF (NO BACKEND)"), std::string::npos);
    // Review keys still print the line without speech.
    t.type("#review last");
    EXPECT_EQ(t.out(), "#NOTHING TO REVIEW.\n\r");
}

TEST(SpeechCommands, BadSettingsAreRefusedWithTheirForm) {
    TestClient t;
    const struct {
        const char* typed;
        const char* said;
    } cases[] = {
        {"#speech rate 101", "#SPEECH RATE GOES FROM -100 TO 100.\n\r"},
        {"#speech rate fast", "#SPEECH RATE GOES FROM -100 TO 100.\n\r"},
        {"#speech loud",
         "#SPEECH: ON, OFF, LINES ON|OFF, RATE N, VOICE {V}, ALERT {V}, "
         "COMMAND {C} OR STOP.\n\r"},
        {"#speak {hi} {loudly}", "#SPEAK {TEXT} {URGENT ALERT INSTEAD}: NO OPTION {loudly}.\n\r"},
        {"#review sideways", "#REVIEW: PREVIOUS, NEXT, CURRENT, FIRST, LAST OR BUFFER {NAME}.\n\r"},
        {"#reader loud", "#READER: ON, OFF, COLOURS ON|OFF OR STATUS.\n\r"},
    };
    for (const auto& c : cases) {
        t.type(c.typed);
        std::string out = t.out();
        // Some replies are followed by the "> " prompt; it is cut off so that the table lists
        // messages alone.
        if (out.size() >= 2 && out.compare(out.size() - 2, 2, "> ") == 0)
            out.resize(out.size() - 2);
        EXPECT_EQ(out, c.said) << c.typed;
    }
    // The rejected 101 was neither stored nor clamped to 100.
    EXPECT_EQ(t.client.reader.speech.rate, 0);
}

}  // namespace

}  // namespace quorle::test
