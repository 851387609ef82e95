// The exact bytes the line editor writes for whole key sequences, in plain and split mode at
// 80x24: a terminal that saw these bytes yesterday must see them today.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "app/editor.h"
#include "app/keys.h"
#include "base/screen.h"
#include "session/session_record.h"
#include "support/test_client.h"

namespace quorle::test {

namespace {

// Holds the C library's character type locale for one run. LC_CTYPE is state of the whole process,
// so a case that switched it and did not put it back would change how later cases read bytes above
// 0x7f.
struct LocaleScope {
    // Passing false changes nothing: a C program starts in the "C" locale and the destructor goes
    // back to it after each run. Passing true needs a system that provides C.UTF-8, since
    // setlocale otherwise leaves the locale as it was.
    explicit LocaleScope(bool utf8) {
        if (utf8) std::setlocale(LC_CTYPE, "C.UTF-8");
    }
    // Goes back to the fixed "C" locale, not to the one found on entry, so scopes must not be
    // nested: the inner one would end the outer one's UTF-8 setting early.
    ~LocaleScope() { std::setlocale(LC_CTYPE, "C"); }
};

// Stands for a line of output between two batches, as a server line or message would be.
const std::string OUTPUT = "<output>";

// Steps over one character, not one byte. In utf8_editing the split cursor goes from column 6 to 5
// over "b", then to 4 over the three bytes of E_ACUTE.
const std::string LEFT = extended_key(xkey::LEFT);
// At the end of the line this key writes nothing: in arrows_home_end the batch "\x05", RIGHT, LEFT
// adds a single "\b" in plain mode, which is the LEFT.
const std::string RIGHT = extended_key(xkey::RIGHT);
// Moves to the start of the line, as the byte "\x01" does in other batches. Plain mode gets there
// with one "\b" for each column passed.
const std::string HOME = extended_key(xkey::HOME);
// Goes to the end of the line, as "\x05" does. Plain mode writes the text after the cursor again
// to get there, because it has no other way to move right.
const std::string END = extended_key(xkey::END);
// Removes the character at the cursor. It is not the byte "\x7f", which appears by itself in the
// batches and removes the character before the cursor.
const std::string DEL = extended_key(xkey::DELETE);
// Recalls the next older history line. The history case presses it four times with three lines
// stored, and the fourth press must add no bytes.
const std::string UP = extended_key(xkey::UP);
// Goes back towards newer lines. After "newest" comes an empty line, not the "ab" typed before the
// recall, and one more press writes nothing.
const std::string DOWN = extended_key(xkey::DOWN);
// A plain "e" followed by a combining accent: two code points and three bytes that take one
// column. Cursor moves and deletions must treat them as one unit.
const std::string E_ACUTE = "e\xcc\x81";
// Three bytes that take two columns, so plain mode erases it with "\b\b  \b\b". This is the
// character that tells byte counts from column counts in the expected strings.
const std::string SUN = "\xe6\x97\xa5";
// Also three bytes and two columns. Because it differs from SUN, a repaint that keeps or moves the
// wrong one of two neighbouring wide characters changes the output.
const std::string BOOK = "\xe6\x9c\xac";

// Parentheses pick the constructor that takes a count and a character. With braces the two values
// would be taken as a list of characters instead.
std::string rep(std::size_t n, char c) {
    return std::string(n, c);
}

// Repeats a whole string, which rep cannot do: a key such as LEFT is a string of its own, not one
// char. A count of zero or less gives an empty string.
std::string times(int n, const std::string& s) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// One row of the table. drive reads it twice, once for each mode, so the switches and batches are
// shared and only the expected result differs.
struct ByteCase {
    // Becomes the last part of the GoogleTest test name, so it must be unique in the table and
    // hold only letters, digits and underscores.
    const char* name;
    // Sets both the process locale and the client's own screen flag, so that the two agree during
    // a run.
    bool utf8;
    // Stored as the opposite of the client's input_echo switch. With it set, typed keys leave no
    // bytes: the password case expects nothing for "secret", while the recalled "last cmd" and
    // "newest" are still written in full.
    bool echo_off;
    // With this on, plain mode takes the typed line off the screen before a message: "look" is
    // followed by "\b\b\b\b\x1b[K" and then "msg". With it off, "msg" lands straight after "look".
    // When 93 characters stand before the cursor the line has wrapped at 80 columns, so the erase
    // also goes up a row with "\x1b[1A".
    bool redraw;
    // One string for each hand-over, holding typed text, control bytes and extended keys in any
    // mix. A long run in one string is not always painted in one go: the 90 'r's typed in front of
    // the last "o" of the line are inserted one by one, each with its own repaint, since text
    // follows the cursor.
    std::vector<std::string> batches;
    // Every byte written, then "|", the line and "|" and the cursor's byte offset.
    std::string plain;
    // Laid out like plain, and within a row both end in the same line and offset, since the mode
    // affects only what is written. Here the cursor is placed with "\x1b[row;colf". A row holds 79
    // columns of text: the 96 characters of the older history line appear as "older " and 73 'o's
    // on row 22, then 17 'o's from "\x1b[23;1f".
    std::string split;
};

// Every batch goes to the editor as the keyboard thread hands it over: the keys after an Enter
// or a bound key are edited next, the line is not run.
std::string drive(const ByteCase& c, bool split) {
    // Comes first so that it is destroyed last: the locale must be in place before the client
    // handles any text, and must stay until the result has been built.
    LocaleScope locale(c.utf8);
    // Each run gets a client of its own, so the typed line, the history position and the collected
    // output start afresh and the cases can run in any order.
    TestClient t;
    // The client is given this local's address below, so it has to live through every line_editor
    // and print_line call in this function.
    Session session;
    session.name = "x";
    // Index 0 is the most recent line, the one that the first UP or "\x10" brings up.
    session.history[0] = "newest";
    // 96 characters, more than one row holds, so that recall has to wrap. Leaving this line in
    // split mode must clear with "\x1b[J", which reaches the rows below, where the short lines
    // need only "\x1b[K".
    session.history[1] = "older " + std::string(90, 'o');
    session.history[2] = "oldest";
    t.client.active_session = &session;
    // The line that "\x04" brings back. It is set by hand because drive never runs a line that
    // would fill it.
    t.client.editor.previous_line = "last cmd";
    // Two words share the start "no", and "go no" with a tab must give "north". The third is 100
    // characters long, so completing it wraps: after "go north " there is room for "w" and 69 'x's
    // on row 22, and the other 30 go to row 23. With nothing before the cursor, a tab inserts
    // "north".
    t.client.completion.words = {"north", "northeast", "w" + std::string(99, 'x')};
    t.client.screen.utf8 = c.utf8;
    // The field says off and the switch says on, hence the swapped values. Getting this the wrong
    // way round would break nearly every row, not just the password one.
    t.client.switches.input_echo = c.echo_off ? 0 : 1;
    t.client.switches.redraw_on = c.redraw ? 1 : 0;
    // The split state is written straight into the screen fields and no command is run to set it
    // up, so no setup sequences come before the first key's bytes in the expected strings.
    if (split) {
        t.client.screen.split_active = 1;
        // The row just above the input area. Messages are not placed by row number in the expected
        // bytes: they are wrapped in "\x1b[u" and "\x1b[s", which restore and save the output
        // cursor.
        t.client.screen.split_row = 21;
        // On a 24-row screen this leaves rows 22 to 24 for input, 3 * 79 = 237 columns. The 250
        // 'a's of the long line case do not fit, so the editor repaints all three rows with the
        // text moved up by one row.
        t.client.screen.input_row = 22;
        // Counted from 1, as terminal positions are: with "look" typed, the cursor belongs at
        // "\x1b[22;5f".
        t.client.screen.input_col = 1;
    }
    // Order matters, as each batch continues from the line, cursor and screen state left by the
    // one before.
    for (const std::string& batch : c.batches) {
        // Only a batch equal to the whole marker counts as output. The same text inside a longer
        // batch would reach the editor as typed characters.
        if (batch == OUTPUT) {
            // Does not go through the editor, so the row records what a message does to a
            // half-typed line. With redraw off, plain mode does not bring the line back at once:
            // in the edges case two messages with only "\x19" between them follow each other
            // directly, and "\n\rgo north" comes with the next "\x7f".
            print_line(t.client, "msg", nullptr);
            continue;
        }
        // A view into the case's own string, which outlives the loop, so taking consumed keys off
        // the front copies nothing and leaves the table unchanged.
        std::string_view rest = batch;
        // One call may stop before the end of the batch, for instance at an Enter, so the rest is
        // offered again until nothing is left.
        while (!rest.empty()) {
            // Reset for each call, so that a count from the previous call can never be taken off
            // twice.
            std::size_t used = 0;
            // Reports through used how many bytes it took. An Enter leaves the line empty for the
            // keys after it: the password case ends with "pw\r" and expects an empty line with the
            // cursor at 0.
            line_editor(t.client, rest, &session, &used);
            // Relies on used being at least 1, or the loop would not end, and at most rest.size(),
            // which remove_prefix requires.
            rest.remove_prefix(used);
        }
    }
    // The line and cursor are added so that a row also fails when the screen bytes are right but
    // the editor's state is not. The offset counts bytes, not columns: in edges_utf8 the line is
    // 76 'a's, two wide characters of three bytes and a two-byte accent, 76 + 3 + 3 + 2 = 84.
    return t.out() + "|" + t.client.editor.input_line + "|" +
           std::to_string(t.client.editor.cursor(t.client.editor.input_line));
}

// The table of key sequences. Control bytes stand for editing keys, and kill_and_yank shows how
// they combine: "\x0b" cuts "h " from the end of "go north ", "\x01\x19" puts it at the front,
// "\x15" empties the line, and the last "\x19" still inserts "h ". Some literals are broken after
// a hex escape, as in "\xff" followed by "ab", because a hex escape takes in every hex digit after
// it; joining the two pieces would change or break the string.
const std::vector<ByteCase>& cases() {
    // Built on the first call, when the key and character constants above are ready, because
    // objects in one source file are initialised in order. In the plain strings an insertion
    // writes the new character and the tail, then steps back: "hello", two LEFTs and "X" give
    // "hello\b\bXlo\b\b".
    static const std::vector<ByteCase> all = {
        {"ascii",
         false,
         false,
         false,
         {"look north", "\r", "again"},
         "look northagain|again|5",
         "look northagain|again|5"},
        {"utf8_typing",
         true,
         false,
         false,
         {"\xc3\xa9" + SUN + BOOK + E_ACUTE + "z"},
         "\xc3\xa9" + SUN + BOOK + E_ACUTE + "z|\xc3\xa9" + SUN + BOOK + E_ACUTE + "z|12",
         "\xc3\xa9" + SUN + BOOK + E_ACUTE + "z|\xc3\xa9" + SUN + BOOK + E_ACUTE + "z|12"},
        {"wide_at_wrap",
         true,
         false,
         false,
         {std::string(78, 'a') + SUN + BOOK, "\x7f\x7f", SUN, LEFT + "x"},
         rep(78, 'a') + SUN + BOOK + "\b\b  \b\b\b\b  \b\b" + SUN + "\b\bx" + SUN + "\b\b|" +
             rep(78, 'a') + "x" + SUN + "|79",
         rep(78, 'a') + "\x1b[23;1f" + SUN + BOOK + "\x1b[23;1f" + SUN +
             "\x1b[J\x1b[23;3f\x1b[22;1f" + rep(78, 'a') + "\x1b[J\x1b[22;79f\x1b[23;1f" + SUN +
             "\x1b[23;1f\x1b[22;1f" + rep(78, 'a') + "x\x1b[K\x1b[23;1f" + SUN +
             "\x1b[J\x1b[23;1f|" + rep(78, 'a') + "x" + SUN + "|79"},
        {"backspace",
         false,
         false,
         false,
         {"abcd\x7f\x7f", "x\x7f", "\x7f\x7f\x7f\x7f"},
         "abcd\b \b\b \bx\b \b\b \b\b \b||0",
         "abcd\b \b\b \bx\b \b\b \b\b \b||0"},
        {"kill_and_yank",
         false,
         false,
         false,
         {"go north now", "\x17", "\x17\x19", LEFT + LEFT + "\x0b", "\x01\x19", "\x15", "\x19"},

         "go north now\b\b\b   " + rep(9, '\b') + "      \b\b\b\b\b\bnorth \b\b  " + rep(9, '\b') +
             "h go nort\b\b\b\b\b\b\b\nh |h |2",
         "go north now\x1b[22;1fgo north \x1b[J\x1b[22;10f\x1b[22;1fgo "
         "\x1b[J\x1b[22;4f\x1b[22;1fgo north \x1b[J\x1b[22;10f\x1b[22;9f\x1b[22;8f\x1b[22;1fgo "
         "nort\x1b[J\x1b[22;8f\x1b[22;1f\x1b[22;1fh go "
         "nort\x1b[J\x1b[22;3f\x1b[22;1f\x1b[K\x1b[22;1fh \x1b[J\x1b[22;3f|h |2"},
        {"arrows_home_end",
         false,
         false,
         false,
         {"hello", LEFT + LEFT + "X", HOME + "Y", END + "Z", "\x02\x02\x06" + RIGHT + DEL,
          HOME + DEL, "\x05" + RIGHT + LEFT},

         "hello\b\bXlo\b\b\b\b\b\bYhelXlo\b\b\b\b\b\bhelXloZ\b\boZ" + rep(8, '\b') + "helXloZ " +
             rep(8, '\b') + "helXloZ\b|helXloZ|6",
         "hello\x1b[22;5f\x1b[22;4f\x1b[22;1fhelXlo\x1b[J\x1b[22;5f\x1b[22;1f\x1b[22;1fYhelXlo\x1b["
         "J\x1b[22;2f\x1b[22;8fZ\x1b[22;8f\x1b[22;7f\x1b[22;8f\x1b[22;9f\x1b[22;1f\x1b[22;"
         "1fhelXloZ\x1b[J\x1b[22;1f\x1b[22;8f\x1b[22;7f|helXloZ|6"},
        {"history",
         false,
         false,
         false,
         {"ab", UP, UP, UP, UP, DOWN, DOWN, DOWN, DOWN, "\x10", "\x0e", "\x0e"},
         "ab\n\rnewest\n\rolder " + rep(90, 'o') + "\n\roldest\n\rolder " + rep(90, 'o') +
             "\n\rnewest\n\r\n\rnewest\n\r||0",
         "ab\x1b[22;1f\x1b[Knewest\x1b[22;1f\x1b[Kolder " + rep(73, 'o') + "\x1b[23;1f" +
             rep(17, 'o') + "\x1b[22;1f\x1b[Joldest\x1b[22;1f\x1b[Kolder " + rep(73, 'o') +
             "\x1b[23;1f" + rep(17, 'o') +
             "\x1b[22;1f\x1b[Jnewest\x1b[22;1f\x1b[K\x1b[22;1f\x1b[Knewest\x1b[22;1f\x1b[K||0"},
        {"tab_completion",
         false,
         false,
         false,
         {"go no", "\t", " w", "\t", HOME + "\t", "\x15", "nor" + LEFT + "\t"},
         "go north w" + rep(99, 'x') + rep(109, '\b') + "northgo north w" + rep(99, 'x') +
             rep(109, '\b') + "\nnor\brthr\b|northr|5",
         "go north w" + rep(69, 'x') + "\x1b[23;1f" + rep(30, 'x') +
             "\x1b[22;1f\x1b[22;1fnorthgo north w" + rep(64, 'x') + "\x1b[K\x1b[23;1f" +
             rep(35, 'x') +
             "\x1b[J\x1b[22;6f\x1b[22;1f\x1b[Jnor\x1b[22;3f\x1b[22;1fnorthr\x1b[J\x1b[22;6f|northr|"
             "5"},
        {"wrapping_line",
         false,
         false,
         false,
         {std::string(79, 'a') + "bcdef", times(3, LEFT) + "Q", "\x7f", HOME, END,
          std::string(100, 'z'), HOME, RIGHT, END, "\x17", "\x15"},

         rep(79, 'a') + "bcdef\b\b\bQdef\b\b\b\bdef " + rep(85, '\b') + rep(79, 'a') + "bcdef" +
             rep(100, 'z') + rep(184, '\b') + rep(79, 'a') + "bcdef" + rep(100, 'z') +
             rep(184, '\b') + rep(184, ' ') + rep(184, '\b') + "\n||0",
         rep(79, 'a') +
             "\x1b[23;1fbcdef\x1b[23;5f\x1b[23;4f\x1b[23;3f\x1b[23;1fbcQdef\x1b[J\x1b[23;4f\x1b[23;"
             "1fbcdef\x1b[J\x1b[23;3f\x1b[22;1f\x1b[23;6f" +
             rep(74, 'z') + "\x1b[24;1f" + rep(26, 'z') +
             "\x1b[22;1f\x1b[22;2f\x1b[24;27f\x1b[22;1f\x1b[J\x1b[22;1f\x1b[22;1f\x1b[K||0"},
        {"long_line_past_the_input_rows",
         false,
         false,
         false,
         {std::string(250, 'a'), "bc", HOME, "x", END, "\x7f", times(90, LEFT), "\x15"},
         rep(250, 'a') + "bc" + rep(252, '\b') + "x" + rep(250, 'a') + "bc" + rep(252, '\b') +
             rep(250, 'a') + "bc\b " + rep(91, '\b') + "\n||0",
         rep(79, 'a') + "\x1b[23;1f" + rep(79, 'a') + "\x1b[24;1f" + rep(79, 'a') + "\x1b[22;1f" +
             rep(79, 'a') + "\x1b[K\x1b[23;1f" + rep(79, 'a') +
             "\x1b[K\x1b[24;1fa\x1b[J\x1b[24;2f" + rep(12, 'a') + "bc\x1b[22;1f" + rep(79, 'a') +
             "\x1b[K\x1b[23;1f" + rep(79, 'a') + "\x1b[K\x1b[24;1f" + rep(79, 'a') +
             "\x1b[J\x1b[22;1f\x1b[22;1fx" + rep(78, 'a') + "\x1b[K\x1b[23;1f" + rep(79, 'a') +
             "\x1b[K\x1b[24;1f" + rep(79, 'a') + "\x1b[J\x1b[22;2f\x1b[22;1f" + rep(79, 'a') +
             "\x1b[K\x1b[23;1f" + rep(79, 'a') + "\x1b[K\x1b[24;1f" + rep(14, 'a') +
             "bc\x1b[J\x1b[24;17f\x1b[24;1f" + rep(14, 'a') +
             "b\x1b[J\x1b[24;16f\x1b[24;15f\x1b[24;14f\x1b[24;13f\x1b[24;12f\x1b[24;11f\x1b[24;"
             "10f\x1b[24;9f\x1b[24;8f\x1b[24;7f\x1b[24;6f\x1b[24;5f\x1b[24;4f\x1b[24;3f\x1b[24;"
             "2f\x1b[24;1f\x1b[23;79f\x1b[23;78f\x1b[23;77f\x1b[23;76f\x1b[23;75f\x1b[23;74f\x1b["
             "23;73f\x1b[23;72f\x1b[23;71f\x1b[23;70f\x1b[23;69f\x1b[23;68f\x1b[23;67f\x1b[23;"
             "66f\x1b[23;65f\x1b[23;64f\x1b[23;63f\x1b[23;62f\x1b[23;61f\x1b[23;60f\x1b[23;59f\x1b["
             "23;58f\x1b[23;57f\x1b[23;56f\x1b[23;55f\x1b[23;54f\x1b[23;53f\x1b[23;52f\x1b[23;"
             "51f\x1b[23;50f\x1b[23;49f\x1b[23;48f\x1b[23;47f\x1b[23;46f\x1b[23;45f\x1b[23;44f\x1b["
             "23;43f\x1b[23;42f\x1b[23;41f\x1b[23;40f\x1b[23;39f\x1b[23;38f\x1b[23;37f\x1b[23;"
             "36f\x1b[23;35f\x1b[23;34f\x1b[23;33f\x1b[23;32f\x1b[23;31f\x1b[23;30f\x1b[23;29f\x1b["
             "23;28f\x1b[23;27f\x1b[23;26f\x1b[23;25f\x1b[23;24f\x1b[23;23f\x1b[23;22f\x1b[23;"
             "21f\x1b[23;20f\x1b[23;19f\x1b[23;18f\x1b[23;17f\x1b[23;16f\x1b[23;15f\x1b[23;14f\x1b["
             "23;13f\x1b[23;12f\x1b[23;11f\x1b[23;10f\x1b[23;9f\x1b[23;8f\x1b[23;7f\x1b[23;6f\x1b["
             "23;5f\x1b[22;1f\x1b[J||0"},
        {"password",
         false,
         true,
         false,
         {"secret", LEFT + "x", "\x7f", "\x12", "\x04", UP, DOWN, "\x15", "pw\r"},
         "\nlast cmd\n\rnewest\n\r\n||0",
         "\x1b[22;1f\x1b[Klast cmd\x1b[22;1f\x1b[Knewest\x1b[22;1f\x1b[K\x1b[22;1f\x1b[K||0"},
        {"recall_and_redraw_keys",
         false,
         false,
         false,
         {"xy", "\x04", "\x12", "\r", "\x04"},
         "xy\nlast cmd\n\rlast cmd\nlast cmd|last cmd|8",
         "xy\x1b[22;1f\x1b[Klast cmd\x1b[22;1f\x1b[Klast cmd|last cmd|8"},
        {"utf8_editing",
         true,
         false,
         false,
         {"a" + SUN + E_ACUTE + "b", LEFT + LEFT, "\x7f", DEL, "\x17", "\x19", HOME + "\xff\xfe",
          "\x7f" + RIGHT + RIGHT + LEFT},

         "a" + SUN + E_ACUTE + "b\b\b\b\b" + E_ACUTE +
             "b  \b\b\b\b\bab \b\b\bb \b\bab\b\b\xff"
             "ab\b\b\xfe"
             "ab\b\b\bab \b\b\bab\b|\xff"
             "ab|2",
         "a" + SUN + E_ACUTE + "b\x1b[22;5f\x1b[22;4f\x1b[22;1fa" + E_ACUTE +
             "b\x1b[J\x1b[22;2f\x1b[22;1fab\x1b[J\x1b[22;2f\x1b[22;1fb\x1b[J\x1b[22;1f\x1b[22;"
             "1fab\x1b[J\x1b[22;2f\x1b[22;1f\x1b[22;1f\xff"
             "ab\x1b[J\x1b[22;2f\x1b[22;1f\xff\xfe"
             "ab\x1b[J\x1b[22;3f\x1b[22;1f\xff"
             "ab\x1b[J\x1b[22;2f\x1b[22;3f\x1b[22;4f\x1b[22;3f|\xff"
             "ab|2"},
        {"output_between_keys",
         false,
         false,
         false,
         {"look", OUTPUT, "\x7f", OUTPUT, LEFT + "x", OUTPUT, HOME, OUTPUT, "\x12", OUTPUT, "a"},

         "lookmsg\n\r\n\rlook\b "
         "\bmsg\n\r\n\rloo\bxo\bmsg\n\r\n\rloxo\b\b\b\bmsg\n\r\n\rloxo\b\b\b\bmsg\n\r\n\rloxo\b\b\b"
         "\baloxo\b\b\b\b|aloxo|1",
         "look\x1b[umsg\n\r\x1b[s\x1b[22;5f\b "
         "\b\x1b[umsg\n\r\x1b[s\x1b[22;4f\x1b[22;3f\x1b[22;1floxo\x1b[J\x1b[22;4f\x1b[umsg\n\r\x1b["
         "s\x1b[22;4f\x1b[22;1f\x1b[umsg\n\r\x1b[s\x1b[22;1f\x1b[umsg\n\r\x1b[s\x1b[22;1f\x1b[22;"
         "1faloxo\x1b[J\x1b[22;2f|aloxo|1"},
        {"output_between_keys_with_redraw",
         false,
         false,
         true,
         {"look", OUTPUT, "\x7f", LEFT, OUTPUT, "x", std::string(90, 'r'), OUTPUT, "\x15", OUTPUT},

         "look\b\b\b\b\x1b[Kmsg\n\rlook\b "
         "\b\b\r\x1b["
         "Jmsg\n\rloo\bxo\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro\b"
         "ro\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro\br"
         "o\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro"
         "\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro\bro"
         "\bro\bro\bro\bro\bro\b\r\x1b[1A\x1b[Jmsg\n\rlox" +
             rep(90, 'r') + "o\b\nmsg\n\r||0",
         "look\x1b[umsg\n\r\x1b[s\x1b[22;5f\b "
         "\b\x1b[22;3f\x1b[umsg\n\r\x1b[s\x1b[22;3f\x1b[22;1floxo\x1b[J\x1b[22;4f\x1b[22;"
         "1floxro\x1b[J\x1b[22;5f\x1b[22;1floxrro\x1b[J\x1b[22;6f\x1b[22;1floxrrro\x1b[J\x1b[22;"
         "7f\x1b[22;1floxrrrro\x1b[J\x1b[22;8f\x1b[22;1floxrrrrro\x1b[J\x1b[22;9f\x1b[22;"
         "1floxrrrrrro\x1b[J\x1b[22;10f\x1b[22;1floxrrrrrrro\x1b[J\x1b[22;11f\x1b[22;1flox" +
             rep(8, 'r') + "o\x1b[J\x1b[22;12f\x1b[22;1flox" + rep(9, 'r') +
             "o\x1b[J\x1b[22;13f\x1b[22;1flox" + rep(10, 'r') + "o\x1b[J\x1b[22;14f\x1b[22;1flox" +
             rep(11, 'r') + "o\x1b[J\x1b[22;15f\x1b[22;1flox" + rep(12, 'r') +
             "o\x1b[J\x1b[22;16f\x1b[22;1flox" + rep(13, 'r') + "o\x1b[J\x1b[22;17f\x1b[22;1flox" +
             rep(14, 'r') + "o\x1b[J\x1b[22;18f\x1b[22;1flox" + rep(15, 'r') +
             "o\x1b[J\x1b[22;19f\x1b[22;1flox" + rep(16, 'r') + "o\x1b[J\x1b[22;20f\x1b[22;1flox" +
             rep(17, 'r') + "o\x1b[J\x1b[22;21f\x1b[22;1flox" + rep(18, 'r') +
             "o\x1b[J\x1b[22;22f\x1b[22;1flox" + rep(19, 'r') + "o\x1b[J\x1b[22;23f\x1b[22;1flox" +
             rep(20, 'r') + "o\x1b[J\x1b[22;24f\x1b[22;1flox" + rep(21, 'r') +
             "o\x1b[J\x1b[22;25f\x1b[22;1flox" + rep(22, 'r') + "o\x1b[J\x1b[22;26f\x1b[22;1flox" +
             rep(23, 'r') + "o\x1b[J\x1b[22;27f\x1b[22;1flox" + rep(24, 'r') +
             "o\x1b[J\x1b[22;28f\x1b[22;1flox" + rep(25, 'r') + "o\x1b[J\x1b[22;29f\x1b[22;1flox" +
             rep(26, 'r') + "o\x1b[J\x1b[22;30f\x1b[22;1flox" + rep(27, 'r') +
             "o\x1b[J\x1b[22;31f\x1b[22;1flox" + rep(28, 'r') + "o\x1b[J\x1b[22;32f\x1b[22;1flox" +
             rep(29, 'r') + "o\x1b[J\x1b[22;33f\x1b[22;1flox" + rep(30, 'r') +
             "o\x1b[J\x1b[22;34f\x1b[22;1flox" + rep(31, 'r') + "o\x1b[J\x1b[22;35f\x1b[22;1flox" +
             rep(32, 'r') + "o\x1b[J\x1b[22;36f\x1b[22;1flox" + rep(33, 'r') +
             "o\x1b[J\x1b[22;37f\x1b[22;1flox" + rep(34, 'r') + "o\x1b[J\x1b[22;38f\x1b[22;1flox" +
             rep(35, 'r') + "o\x1b[J\x1b[22;39f\x1b[22;1flox" + rep(36, 'r') +
             "o\x1b[J\x1b[22;40f\x1b[22;1flox" + rep(37, 'r') + "o\x1b[J\x1b[22;41f\x1b[22;1flox" +
             rep(38, 'r') + "o\x1b[J\x1b[22;42f\x1b[22;1flox" + rep(39, 'r') +
             "o\x1b[J\x1b[22;43f\x1b[22;1flox" + rep(40, 'r') + "o\x1b[J\x1b[22;44f\x1b[22;1flox" +
             rep(41, 'r') + "o\x1b[J\x1b[22;45f\x1b[22;1flox" + rep(42, 'r') +
             "o\x1b[J\x1b[22;46f\x1b[22;1flox" + rep(43, 'r') + "o\x1b[J\x1b[22;47f\x1b[22;1flox" +
             rep(44, 'r') + "o\x1b[J\x1b[22;48f\x1b[22;1flox" + rep(45, 'r') +
             "o\x1b[J\x1b[22;49f\x1b[22;1flox" + rep(46, 'r') + "o\x1b[J\x1b[22;50f\x1b[22;1flox" +
             rep(47, 'r') + "o\x1b[J\x1b[22;51f\x1b[22;1flox" + rep(48, 'r') +
             "o\x1b[J\x1b[22;52f\x1b[22;1flox" + rep(49, 'r') + "o\x1b[J\x1b[22;53f\x1b[22;1flox" +
             rep(50, 'r') + "o\x1b[J\x1b[22;54f\x1b[22;1flox" + rep(51, 'r') +
             "o\x1b[J\x1b[22;55f\x1b[22;1flox" + rep(52, 'r') + "o\x1b[J\x1b[22;56f\x1b[22;1flox" +
             rep(53, 'r') + "o\x1b[J\x1b[22;57f\x1b[22;1flox" + rep(54, 'r') +
             "o\x1b[J\x1b[22;58f\x1b[22;1flox" + rep(55, 'r') + "o\x1b[J\x1b[22;59f\x1b[22;1flox" +
             rep(56, 'r') + "o\x1b[J\x1b[22;60f\x1b[22;1flox" + rep(57, 'r') +
             "o\x1b[J\x1b[22;61f\x1b[22;1flox" + rep(58, 'r') + "o\x1b[J\x1b[22;62f\x1b[22;1flox" +
             rep(59, 'r') + "o\x1b[J\x1b[22;63f\x1b[22;1flox" + rep(60, 'r') +
             "o\x1b[J\x1b[22;64f\x1b[22;1flox" + rep(61, 'r') + "o\x1b[J\x1b[22;65f\x1b[22;1flox" +
             rep(62, 'r') + "o\x1b[J\x1b[22;66f\x1b[22;1flox" + rep(63, 'r') +
             "o\x1b[J\x1b[22;67f\x1b[22;1flox" + rep(64, 'r') + "o\x1b[J\x1b[22;68f\x1b[22;1flox" +
             rep(65, 'r') + "o\x1b[J\x1b[22;69f\x1b[22;1flox" + rep(66, 'r') +
             "o\x1b[J\x1b[22;70f\x1b[22;1flox" + rep(67, 'r') + "o\x1b[J\x1b[22;71f\x1b[22;1flox" +
             rep(68, 'r') + "o\x1b[J\x1b[22;72f\x1b[22;1flox" + rep(69, 'r') +
             "o\x1b[J\x1b[22;73f\x1b[22;1flox" + rep(70, 'r') + "o\x1b[J\x1b[22;74f\x1b[22;1flox" +
             rep(71, 'r') + "o\x1b[J\x1b[22;75f\x1b[22;1flox" + rep(72, 'r') +
             "o\x1b[J\x1b[22;76f\x1b[22;1flox" + rep(73, 'r') + "o\x1b[J\x1b[22;77f\x1b[22;1flox" +
             rep(74, 'r') + "o\x1b[J\x1b[22;78f\x1b[22;1flox" + rep(75, 'r') +
             "o\x1b[J\x1b[22;79f\x1b[22;1flox" + rep(76, 'r') +
             "\x1b[K\x1b[23;1fo\x1b[J\x1b[23;1f\x1b[22;1flox" + rep(76, 'r') +
             "\x1b[K\x1b[23;1fro\x1b[J\x1b[23;2f\x1b[23;1frro\x1b[J\x1b[23;3f\x1b[23;1frrro\x1b["
             "J\x1b[23;4f\x1b[23;1frrrro\x1b[J\x1b[23;5f\x1b[23;1frrrrro\x1b[J\x1b[23;6f\x1b[23;"
             "1frrrrrro\x1b[J\x1b[23;7f\x1b[23;1frrrrrrro\x1b[J\x1b[23;8f\x1b[23;1f" +
             rep(8, 'r') + "o\x1b[J\x1b[23;9f\x1b[23;1f" + rep(9, 'r') +
             "o\x1b[J\x1b[23;10f\x1b[23;1f" + rep(10, 'r') + "o\x1b[J\x1b[23;11f\x1b[23;1f" +
             rep(11, 'r') + "o\x1b[J\x1b[23;12f\x1b[23;1f" + rep(12, 'r') +
             "o\x1b[J\x1b[23;13f\x1b[23;1f" + rep(13, 'r') + "o\x1b[J\x1b[23;14f\x1b[23;1f" +
             rep(14, 'r') +
             "o\x1b[J\x1b[23;15f\x1b[umsg\n\r\x1b[s\x1b[23;15f\x1b[22;1f\x1b[J\x1b[umsg\n\r\x1b["
             "s\x1b[22;1f||0"},
        {"escape_alt_and_keypad",
         false,
         false,
         false,
         {"\x1b", extended_key('x'), extended_key(xkey::KP0 + 5) + extended_key(xkey::KP_DOT),
          LEFT + extended_key('y'), std::string(75, 'k') + extended_key('q')},

         "^^x5.\b^.\by.\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk."
         "\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk."
         "\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk."
         "\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk.\bk.\b^.\bq.\b|^^x5^y" +
             rep(75, 'k') + "^q.|83",
         "^^x5.\x1b[22;5f\x1b[22;1f^^x5^.\x1b[J\x1b[22;6f\x1b[22;1f^^x5^y.\x1b[J\x1b[22;7f\x1b[22;"
         "1f^^x5^yk.\x1b[J\x1b[22;8f\x1b[22;1f^^x5^ykk.\x1b[J\x1b[22;9f\x1b[22;1f^^x5^ykkk.\x1b["
         "J\x1b[22;10f\x1b[22;1f^^x5^ykkkk.\x1b[J\x1b[22;11f\x1b[22;1f^^x5^ykkkkk.\x1b[J\x1b[22;"
         "12f\x1b[22;1f^^x5^ykkkkkk.\x1b[J\x1b[22;13f\x1b[22;1f^^x5^ykkkkkkk.\x1b[J\x1b[22;14f\x1b["
         "22;1f^^x5^y" +
             rep(8, 'k') + ".\x1b[J\x1b[22;15f\x1b[22;1f^^x5^y" + rep(9, 'k') +
             ".\x1b[J\x1b[22;16f\x1b[22;1f^^x5^y" + rep(10, 'k') +
             ".\x1b[J\x1b[22;17f\x1b[22;1f^^x5^y" + rep(11, 'k') +
             ".\x1b[J\x1b[22;18f\x1b[22;1f^^x5^y" + rep(12, 'k') +
             ".\x1b[J\x1b[22;19f\x1b[22;1f^^x5^y" + rep(13, 'k') +
             ".\x1b[J\x1b[22;20f\x1b[22;1f^^x5^y" + rep(14, 'k') +
             ".\x1b[J\x1b[22;21f\x1b[22;1f^^x5^y" + rep(15, 'k') +
             ".\x1b[J\x1b[22;22f\x1b[22;1f^^x5^y" + rep(16, 'k') +
             ".\x1b[J\x1b[22;23f\x1b[22;1f^^x5^y" + rep(17, 'k') +
             ".\x1b[J\x1b[22;24f\x1b[22;1f^^x5^y" + rep(18, 'k') +
             ".\x1b[J\x1b[22;25f\x1b[22;1f^^x5^y" + rep(19, 'k') +
             ".\x1b[J\x1b[22;26f\x1b[22;1f^^x5^y" + rep(20, 'k') +
             ".\x1b[J\x1b[22;27f\x1b[22;1f^^x5^y" + rep(21, 'k') +
             ".\x1b[J\x1b[22;28f\x1b[22;1f^^x5^y" + rep(22, 'k') +
             ".\x1b[J\x1b[22;29f\x1b[22;1f^^x5^y" + rep(23, 'k') +
             ".\x1b[J\x1b[22;30f\x1b[22;1f^^x5^y" + rep(24, 'k') +
             ".\x1b[J\x1b[22;31f\x1b[22;1f^^x5^y" + rep(25, 'k') +
             ".\x1b[J\x1b[22;32f\x1b[22;1f^^x5^y" + rep(26, 'k') +
             ".\x1b[J\x1b[22;33f\x1b[22;1f^^x5^y" + rep(27, 'k') +
             ".\x1b[J\x1b[22;34f\x1b[22;1f^^x5^y" + rep(28, 'k') +
             ".\x1b[J\x1b[22;35f\x1b[22;1f^^x5^y" + rep(29, 'k') +
             ".\x1b[J\x1b[22;36f\x1b[22;1f^^x5^y" + rep(30, 'k') +
             ".\x1b[J\x1b[22;37f\x1b[22;1f^^x5^y" + rep(31, 'k') +
             ".\x1b[J\x1b[22;38f\x1b[22;1f^^x5^y" + rep(32, 'k') +
             ".\x1b[J\x1b[22;39f\x1b[22;1f^^x5^y" + rep(33, 'k') +
             ".\x1b[J\x1b[22;40f\x1b[22;1f^^x5^y" + rep(34, 'k') +
             ".\x1b[J\x1b[22;41f\x1b[22;1f^^x5^y" + rep(35, 'k') +
             ".\x1b[J\x1b[22;42f\x1b[22;1f^^x5^y" + rep(36, 'k') +
             ".\x1b[J\x1b[22;43f\x1b[22;1f^^x5^y" + rep(37, 'k') +
             ".\x1b[J\x1b[22;44f\x1b[22;1f^^x5^y" + rep(38, 'k') +
             ".\x1b[J\x1b[22;45f\x1b[22;1f^^x5^y" + rep(39, 'k') +
             ".\x1b[J\x1b[22;46f\x1b[22;1f^^x5^y" + rep(40, 'k') +
             ".\x1b[J\x1b[22;47f\x1b[22;1f^^x5^y" + rep(41, 'k') +
             ".\x1b[J\x1b[22;48f\x1b[22;1f^^x5^y" + rep(42, 'k') +
             ".\x1b[J\x1b[22;49f\x1b[22;1f^^x5^y" + rep(43, 'k') +
             ".\x1b[J\x1b[22;50f\x1b[22;1f^^x5^y" + rep(44, 'k') +
             ".\x1b[J\x1b[22;51f\x1b[22;1f^^x5^y" + rep(45, 'k') +
             ".\x1b[J\x1b[22;52f\x1b[22;1f^^x5^y" + rep(46, 'k') +
             ".\x1b[J\x1b[22;53f\x1b[22;1f^^x5^y" + rep(47, 'k') +
             ".\x1b[J\x1b[22;54f\x1b[22;1f^^x5^y" + rep(48, 'k') +
             ".\x1b[J\x1b[22;55f\x1b[22;1f^^x5^y" + rep(49, 'k') +
             ".\x1b[J\x1b[22;56f\x1b[22;1f^^x5^y" + rep(50, 'k') +
             ".\x1b[J\x1b[22;57f\x1b[22;1f^^x5^y" + rep(51, 'k') +
             ".\x1b[J\x1b[22;58f\x1b[22;1f^^x5^y" + rep(52, 'k') +
             ".\x1b[J\x1b[22;59f\x1b[22;1f^^x5^y" + rep(53, 'k') +
             ".\x1b[J\x1b[22;60f\x1b[22;1f^^x5^y" + rep(54, 'k') +
             ".\x1b[J\x1b[22;61f\x1b[22;1f^^x5^y" + rep(55, 'k') +
             ".\x1b[J\x1b[22;62f\x1b[22;1f^^x5^y" + rep(56, 'k') +
             ".\x1b[J\x1b[22;63f\x1b[22;1f^^x5^y" + rep(57, 'k') +
             ".\x1b[J\x1b[22;64f\x1b[22;1f^^x5^y" + rep(58, 'k') +
             ".\x1b[J\x1b[22;65f\x1b[22;1f^^x5^y" + rep(59, 'k') +
             ".\x1b[J\x1b[22;66f\x1b[22;1f^^x5^y" + rep(60, 'k') +
             ".\x1b[J\x1b[22;67f\x1b[22;1f^^x5^y" + rep(61, 'k') +
             ".\x1b[J\x1b[22;68f\x1b[22;1f^^x5^y" + rep(62, 'k') +
             ".\x1b[J\x1b[22;69f\x1b[22;1f^^x5^y" + rep(63, 'k') +
             ".\x1b[J\x1b[22;70f\x1b[22;1f^^x5^y" + rep(64, 'k') +
             ".\x1b[J\x1b[22;71f\x1b[22;1f^^x5^y" + rep(65, 'k') +
             ".\x1b[J\x1b[22;72f\x1b[22;1f^^x5^y" + rep(66, 'k') +
             ".\x1b[J\x1b[22;73f\x1b[22;1f^^x5^y" + rep(67, 'k') +
             ".\x1b[J\x1b[22;74f\x1b[22;1f^^x5^y" + rep(68, 'k') +
             ".\x1b[J\x1b[22;75f\x1b[22;1f^^x5^y" + rep(69, 'k') +
             ".\x1b[J\x1b[22;76f\x1b[22;1f^^x5^y" + rep(70, 'k') +
             ".\x1b[J\x1b[22;77f\x1b[22;1f^^x5^y" + rep(71, 'k') +
             ".\x1b[J\x1b[22;78f\x1b[22;1f^^x5^y" + rep(72, 'k') +
             ".\x1b[J\x1b[22;79f\x1b[22;1f^^x5^y" + rep(73, 'k') +
             "\x1b[K\x1b[23;1f.\x1b[J\x1b[23;1f\x1b[22;1f^^x5^y" + rep(73, 'k') +
             "\x1b[K\x1b[23;1fk.\x1b[J\x1b[23;2f\x1b[23;1fkk.\x1b[J\x1b[23;3f\x1b[23;1fkk^.\x1b["
             "J\x1b[23;4f\x1b[23;1fkk^q.\x1b[J\x1b[23;5f|^^x5^y" +
             rep(75, 'k') + "^q.|83"},
        {"edges",
         false,
         false,
         false,
         {rep(79, 'a') + "bc", "\x7f\x7f\x7f", "\x15", rep(73, 'a') + " north", "\t", "\x15", "go",
          OUTPUT, " no\t", OUTPUT, "\x19", OUTPUT, "\x7f", "\x17", OUTPUT, "\x17\x19"},
         rep(79, 'a') + "bc\b \b\b \b\b \b\n" + rep(73, 'a') +
             " north\ngomsg\n\r northmsg\n\rmsg\n\r\n\rgo north\b \b\b\b\b\b    "
             "\b\b\b\bmsg\n\r\n\rgo \b\b\b   \b\b\bgo |go |3",
         rep(79, 'a') + "\x1b[23;1fbc\b \b\b \b\x1b[22;80f\b \b\x1b[22;1f\x1b[J" + rep(73, 'a') +
             " north\x1b[23;1f\x1b[22;1f\x1b[Jgo\x1b[umsg\n\r\x1b[s\x1b[22;3f "
             "north\x1b[umsg\n\r\x1b[s\x1b[22;9f\x1b[umsg\n\r\x1b[s\x1b[22;9f\b \b\x1b[22;1fgo "
             "\x1b[J\x1b[22;4f\x1b[umsg\n\r\x1b[s\x1b[22;4f\x1b[22;1f\x1b[J\x1b[22;1f\x1b[22;1fgo "
             "\x1b[J\x1b[22;4f|go |3"},
        {"edges_utf8",
         true,
         false,
         false,
         {rep(78, 'a') + SUN + "b", "\x7f\x7f", "\x15", rep(77, 'a') + SUN + SUN + BOOK,
          times(2, LEFT) + "\x7f", "\x01" + DEL, "\x05\xcc\x81"},
         rep(78, 'a') + SUN + "b\b \b\b\b  \b\b\n" + rep(77, 'a') + SUN + SUN + BOOK +
             "\b\b\b\b\b\b" + SUN + BOOK + "  " + rep(83, '\b') + rep(76, 'a') + SUN + BOOK + " " +
             rep(81, '\b') + rep(76, 'a') + SUN + BOOK + "\xcc\x81|" + rep(76, 'a') + SUN + BOOK +
             "\xcc\x81|84",
         rep(78, 'a') + "\x1b[23;1f" + SUN + "b\b \b\x1b[22;1f" + rep(78, 'a') +
             "\x1b[J\x1b[22;79f\x1b[22;1f\x1b[K" + rep(77, 'a') + SUN + "\x1b[23;1f" + SUN + BOOK +
             "\x1b[23;3f\x1b[23;1f\x1b[22;1f" + rep(77, 'a') + SUN + "\x1b[K\x1b[23;1f" + BOOK +
             "\x1b[J\x1b[22;78f\x1b[22;1f\x1b[22;1f" + rep(76, 'a') + SUN + "\x1b[K\x1b[23;1f" +
             BOOK + "\x1b[J\x1b[22;1f\x1b[23;3f\xcc\x81|" + rep(76, 'a') + SUN + BOOK +
             "\xcc\x81|84"},
    };
    // The vector is static, so the reference stays valid until the program ends.
    return all;
}

}  // namespace

// Has no members of its own because drive builds all the state. It exists so that TEST_P can hand
// each ByteCase to both tests below.
class EditorBytes : public ::testing::TestWithParam<ByteCase> {};

// Compares bytes, line and cursor as one string, so a difference in any of the three fails the
// row.
TEST_P(EditorBytes, PlainMode) {
    EXPECT_EQ(drive(GetParam(), false), GetParam().plain);
}

// Runs the whole sequence again on a new client, so its result does not depend on whether the
// plain test ran or passed.
TEST_P(EditorBytes, SplitMode) {
    EXPECT_EQ(drive(GetParam(), true), GetParam().split);
}

// Makes one test per row and mode, named like Keys/EditorBytes.PlainMode/ascii, so one sequence
// can be picked with a filter. A row added to the table is tested in both modes with no further
// code, which is why it needs both expected strings. Without the naming function the tests would
// carry index numbers, which shift when a row is inserted.
INSTANTIATE_TEST_SUITE_P(Keys, EditorBytes, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace quorle::test
