/*
 * Checks highlighting from the colour list up to a processed session line. A colour list becomes
 * terminal codes, matching text is wrapped in them, and the #highlight and #unhighlight commands
 * guard what enters the list. The lower tests call the builder and the matcher directly, so they
 * also cover colour lists that the command would refuse. The last test runs a line through the
 * pipeline with a highlight typed in a session.
 */
#include "triggers/highlights.h"

#include <gtest/gtest.h>

#include <string>

#include "session/pipeline.h"
#include "triggers/lists.h"
#include "triggers/session_fixture.h"

namespace quorle {
namespace {

using test::SessionFixture;
using test::TestClient;

const std::string ESC = "\x1b";

// The codes bring their own leading semicolons: ";31" gives ESC [;31m, and an empty string gives
// ESC [m on both sides of the text.
std::string wrapped(const std::string& codes, const std::string& text) {
    return ESC + "[" + codes + "m" + text + ESC + "[m";
}

TEST(BuildHighlight, ItemSelectionTable) {
    struct Case {
        const char* list;
        const char* codes;
    };
    // Names may be shortened, and the first name in a fixed order wins: "b" is black (30), while
    // "blu" and "bli" reach blue and blink. Numbers run from 1 to 32 and are read from the leading
    // digits, so "5x" equals "5". An unknown item adds no code, but the text is wrapped all the
    // same. "red ,bold" loses its red because of the blank before the comma.
    const Case cases[] = {
        {"b", ";30"},
        {"bl", ";30"},
        {"blu", ";34"},
        {"bli", ";5"},
        {"l", ";31;1"},
        {"gre", ";32"},
        {"grey", ";37"},
        {"b l", ";41;1"},
        {"", ""},
        {"red,bold", ";31;1"},
        {"light blue", ";34;1"},
        {"5", ";34"},
        {"32", ";47;1"},
        {"1", ";30"},
        {"33", ""},
        {"0", ""},
        {"xyz", ""},
        {"red, bold", ";31;1"},
        {"red ,bold", ";1"},
        {"red,,blue", ";31"},
        {"white", ";37;1"},
        {"b white", ";47;1"},
        {"italic", ";3"},
        {"reverse", ";7"},
        {"faint", ";2"},
        {"5x", ";34"},
        {"12", ";33;1"},
        {"99999999999999", ""},
        {"red,", ";31"},
        {"red, ", ";31;30"},
        {"  cyan", ";36"},
        {"charcoal,b red", ";30;1;41"},
    };
    for (const Case& c : cases) {
        std::string out;
        build_highlight("Bob", out, c.list);
        EXPECT_EQ(out, wrapped(c.codes, "Bob")) << "'" << c.list << "'";
    }
}

// Case and blanks count: "Red", "red " and " red" all fail, while an empty item passes as a
// shortening of any name. Since a list such as "red, bold" is accepted by the command, blanks
// after a comma must be dropped before an item is checked.
TEST(ValidColourItem, Table) {
    for (const char* item : {"", "b", "red", "b light m", "bold", "1", "32", "5x", "rev"})
        EXPECT_TRUE(valid_colour_item(item)) << item;
    for (const char* item : {"0", "33", "xyz", "red ", "Red", ",blue", "-1", " red"})
        EXPECT_FALSE(valid_colour_item(item)) << item;
}

struct Hl {
    const char* pattern;
    const char* colours;
};

// Highlights are inserted alphabetically, so they apply in the order of their patterns and not in
// the order given. "Bob" therefore runs before "[;%1" in the table below, because "B" sorts before
// "[".
std::string highlighted(const std::vector<Hl>& hls, const std::string& line) {
    TestClient tc;
    for (const Hl& h : hls)
        list_insert(tc.client.defaults.highlights, h.pattern, h.colours, "0",
                    ListOrder::ALPHABETICAL);
    std::string text = line;
    apply_highlights(tc.client, text, nullptr);
    return text;
}

TEST(ApplyHighlights, Table) {
    struct Case {
        std::vector<Hl> hls;
        const char* line;
        std::string expected;
    };
    const Case cases[] = {
        {{{"tells you", "red"}}, "Bob tells you hi", "Bob " + wrapped(";31", "tells you") + " hi"},
        {{{"%1 tells you", "red"}}, "Bob tells you hi", wrapped(";31", "Bob tells you") + " hi"},
        {{{"^Bob", "blue"}}, "Bob sees Bob", wrapped(";34", "Bob") + " sees Bob"},
        {{{"zzz", "red"}}, "Bob", "Bob"},
        // A gagged line still gets wrapped, so the pipeline shows it.
        {{{"^.", "red"}}, ".", wrapped(";31", ".")},
        // Both apply; the second is matched against the first one's result.
        {{{"Bob", "red"}, {"hi", "bold"}},
         "Bob says hi",
         wrapped(";31", "Bob") + " says " + wrapped(";1", "hi")},
        // The second is matched against the escape sequences the first one put in.
        {{{"[;%1", "green"}, {"Bob", "red"}}, "Bob", ESC + wrapped(";32", "[;31mBob" + ESC + "[m")},
        // An empty rebuilt text goes at the end of the line.
        {{{"^%1", "red"}}, "", ""},
        {{{"^", "red"}}, "ab", "ab" + wrapped(";31", "")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(highlighted(c.hls, c.line), c.expected) << c.line;
}

// Wrapping in red adds nine bytes, six before the text and three after it. The first line has
// MAX_TEXT - 2 bytes and would grow to MAX_TEXT + 7, so it stays as it was; the second has
// MAX_TEXT - 17 and still fits.
TEST(ApplyHighlights, NeverGrowsPastTheLineBuffer) {
    std::string line(MAX_TEXT - 5, 'a');
    line += "Bob";
    EXPECT_EQ(highlighted({{"Bob", "red"}}, line), line);
    std::string shorter(MAX_TEXT - 20, 'a');
    shorter += "Bob";
    EXPECT_EQ(highlighted({{"Bob", "red"}}, shorter).size(), shorter.size() + 9);
}

TEST(HighlightCommand, DefineListAndRemove) {
    TestClient tc;
    // The colours come first in the command, but the list stores the pattern on the left, as the
    // listing below shows.
    tc.type("#highlight {red} {tells you}");
    EXPECT_EQ(tc.out(), "#Ok. {tells you} is now highlighted red.\n\r");
    tc.type("#highlight {red, bold} {x}");
    EXPECT_EQ(tc.out(), "#Ok. {x} is now highlighted red, bold.\n\r");
    tc.type("#highlight {5} {x}");
    EXPECT_EQ(tc.out(), "#Ok. {x} is now highlighted 5.\n\r");
    // An empty pattern and a trailing comma are both accepted. The empty pattern sorts first in
    // the listing.
    tc.type("#highlight {red,} {}");
    EXPECT_EQ(tc.out(), "#Ok. {} is now highlighted red,.\n\r");
    // Four definitions were made, although "x" was defined twice and only three entries exist.
    EXPECT_EQ(tc.client.defaults.counts[MSG_HIGHLIGHTS], 4);
    tc.type("#highlight");
    EXPECT_EQ(tc.out(),
              "#THESE HIGHLIGHTS HAVE BEEN DEFINED:\n\r{}={red,}\n\r{tells you}={red}\n\r"
              "{x}={5}\n\r> ");
    tc.type("#unhighlight {x}");
    EXPECT_EQ(tc.out(), "Ok. {x} is no longer 5.\n\r");
    // A lone star also matches the empty pattern, so this removes everything that is left.
    tc.type("#unhighlight {*}");
    EXPECT_EQ(tc.out(), "Ok. {} is no longer red,.\n\rOk. {tells you} is no longer red.\n\r");
    tc.type("#unhighlight {*}");
    EXPECT_EQ(tc.out(), "#THAT HIGHLIGHT IS NOT DEFINED.\n\r");
}

TEST(HighlightCommand, InvalidListsShowSixLinesWhateverTheFlag) {
    const std::string rejection =
        "Invalid Highlighting color or effect, valid types are red, blue, cyan, green,\n\r"
        "yellow, magenta, white, grey, black, brown, charcoal, light red, light blue,\n\r"
        "light cyan, light magenta, light green, b red, b blue, b cyan, b green,\n\r"
        "b yellow, b magenta, b white, b grey, b black, b brown, b charcoal, b light\n\r"
        "red, b light blue, b light cyan, b light magenta, b light green, bold,\n\r"
        "faint, blink, italic, reverse, or 1-32\n\r";
    // One bad item refuses the whole list: nothing is stored or counted, even when another item is
    // valid. The message appears with the flag off, so a refused definition does not go unnoticed.
    for (const char* list : {"33", "0", "red ,bold", "xyz,red", "red,xyz", "red,,blue"}) {
        TestClient tc;
        tc.client.switches.message_flags[MSG_HIGHLIGHTS] = 0;
        tc.type(std::string("#highlight {") + list + "} {x}");
        EXPECT_EQ(tc.out(), rejection) << list;
        EXPECT_EQ(list_count(tc.client.defaults.highlights), 0) << list;
        EXPECT_EQ(tc.client.defaults.counts[MSG_HIGHLIGHTS], 0);
    }
}

TEST(HighlightCommand, FlagOffSilencesConfirmations) {
    TestClient tc;
    tc.client.switches.message_flags[MSG_HIGHLIGHTS] = 0;
    tc.type("#highlight {red} {x}");
    tc.type("#unhighlight {x}");
    // Nothing is left to remove by now, and that message is silenced too.
    tc.type("#unhighlight {x}");
    EXPECT_EQ(tc.out(), "");
    EXPECT_EQ(tc.client.defaults.counts[MSG_HIGHLIGHTS], 1);
}

TEST(HighlightPipeline, SessionLinesAreColoured) {
    SessionFixture f;
    Session* s = f.add_session("a");
    f.tc.type("#highlight {red} {tells you}");
    f.tc.out();
    ASSERT_EQ(list_count(s->triggers.highlights), 1);
    std::string line = "Bob tells you hi";
    // The line is changed in place, so the variable passed in holds the coloured text afterwards.
    process_line(f.client(), line, s);
    EXPECT_EQ(line, "Bob " + wrapped(";31", "tells you") + " hi");
}

}  // namespace
}  // namespace quorle
