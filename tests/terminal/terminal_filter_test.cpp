// The terminal stage on its own: which server bytes reach the terminal, whatever the reads.
#include "terminal/terminal_filter.h"

#include <gtest/gtest.h>

#include <string>

namespace quorle::test {
namespace {

constexpr std::int64_t NOW = 1000;

std::string filter_whole(std::string_view in, bool raw = false) {
    TerminalFilterState state;
    state.raw = raw;
    std::string out;
    terminal_filter(state, in, out, NOW);
    return out;
}

struct FilterCase {
    const char* name;
    std::string in;
    std::string shown;
};

const std::string ESC = "\x1b";

const FilterCase kCases[] = {
    // What passes.
    {"PlainText", "You see a hall.", "You see a hall."},
    {"LineEndsTabBackspace", "a\r\nb\tc\bd\n", "a\r\nb\tc\bd\n"},
    {"Sgr16", ESC + "[1;31mred" + ESC + "[0m " + ESC + "[m",
     ESC + "[1;31mred" + ESC + "[0m " + ESC + "[m"},
    {"Sgr256", ESC + "[38;5;196;48;5;21mx", ESC + "[38;5;196;48;5;21mx"},
    {"SgrTrueColour", ESC + "[38;2;10;20;30mx", ESC + "[38;2;10;20;30mx"},
    {"SgrColonForms", ESC + "[38:2::10:20:30m" + ESC + "[38:5:9mx",
     ESC + "[38:2::10:20:30m" + ESC + "[38:5:9mx"},
    {"Utf8Text", "caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80",
     "caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80"},
    // Continuation bytes in 0x80-0x9F belong to the character: U+011C, U+2014, U+1F600.
    {"Utf8ContinuationsInC1Range", "\xc4\x9c\xe2\x80\x94\xf0\x9f\x98\x80",
     "\xc4\x9c\xe2\x80\x94\xf0\x9f\x98\x80"},
    // Bytes of another charset that no UTF-8 character starts or goes on with show as before.
    {"Latin1BytesAboveC1", "caf\xe9 na\xefve \xff", "caf\xe9 na\xefve \xff"},
    {"OneBelKept", "ding\x07!", "ding\x07!"},

    // Control strings.
    {"Osc52Clipboard", "a" + ESC + "]52;c;cm0gLXJmIH4K\x07" + "b", "ab"},
    {"OscTitleSt", "a" + ESC + "]2;;#system touch x;" + ESC + "\\b", "ab"},
    {"OscHyperlink", ESC + "]8;;http://x/" + ESC + "\\link" + ESC + "]8;;" + ESC + "\\", "link"},
    {"Dcs", "a" + ESC + "P1$qm" + ESC + "\\b", "ab"},
    {"DcsSixel", "a" + ESC + "Pq#0;2;0;0;0#0~~@@" + ESC + "\\b", "ab"},
    {"Apc", "a" + ESC + "_Gf=100;AAAA" + ESC + "\\b", "ab"},
    {"Pm", "a" + ESC + "^private" + ESC + "\\b", "ab"},
    {"Sos", "a" + ESC + "Xstring" + ESC + "\\b", "ab"},
    {"StringEndedByCan", "a" + ESC + "]0;t\x18" + "b", "ab"},
    // ESC and a byte other than a backslash end the string and start a new sequence.
    {"StringEndedByNewSequence", "a" + ESC + "]0;t" + ESC + "[31mb", "a" + ESC + "[31mb"},
    // A string never ended stops at the line end, and the text after it shows.
    {"UnendedStringStopsAtLineEnd", ESC + "]0;title\r\nnext line", "\r\nnext line"},

    // Other escape sequences.
    {"CursorPositionReport", "a" + ESC + "[6nb", "ab"},
    {"TitleReport", "a" + ESC + "[21tb", "ab"},
    {"TerminalReset", "a" + ESC + "cb", "ab"},
    {"ScrollRegion", "a" + ESC + "[1;24rb", "ab"},
    {"EraseDisplay", ESC + "[2J" + ESC + "[Hx", "x"},
    {"CursorMoves", ESC + "[10;5fx" + ESC + "[3A" + ESC + "[K", "x"},
    {"PrivateModes", ESC + "[?1049h" + ESC + "[?25l" + ESC + "[?1000;1006hx" + ESC + "[?2004h",
     "x"},
    {"DeviceAttributesQuery", ESC + "[c" + ESC + "[>c" + ESC + "[=cx", "x"},
    {"SaveRestoreCursor", ESC + "7" + ESC + "8" + ESC + "[s" + ESC + "[ux", "x"},
    {"CharsetDesignation", ESC + "(0lqk" + ESC + "(B", "lqk"},
    {"ScreenAlignment", ESC + "#8x", "x"},
    {"EightBitControls", ESC + " Gx", "x"},
    {"KeypadMode", ESC + "=x" + ESC + ">", "x"},
    // 'm' with a private marker or an intermediate is no colour (modifyOtherKeys, say).
    {"PrivateM", ESC + "[>4;2mx" + ESC + "[?1m", "x"},
    {"IntermediateM", ESC + "[1 mx", "x"},
    {"TooLongSgr", ESC + "[" + std::string(80, '1') + "mx", "x"},
    // A byte that cannot be in a sequence ends it and shows as text.
    {"CsiCutByUtf8", ESC + "[1\xc3\xa9", "\xc3\xa9"},
    {"CsiCancelled", ESC + "[31\x18x", "x"},
    {"EscRestartsSequence", ESC + "[1" + ESC + "[31mx", ESC + "[31mx"},
    // Terminals carry out a control inside a sequence and go on with it.
    {"LineEndInsideCsi", ESC + "[3\n1mx", "\n" + ESC + "[31mx"},
    {"DelInsideCsiIgnored",
     ESC + "[3\x7f"
           "1mx",
     ESC + "[31mx"},

    // C1 controls, as UTF-8 code points and as stray bytes.
    {"C1AsUtf8",
     "a\xc2\x9b"
     "6nb\xc2\x9d"
     "0;t\xc2\x9c"
     "c\xc2\x85",
     "a6nb0;tc"},
    {"C1StrayBytes",
     "a\x9b"
     "6nb\x90q\x9c",
     "a6nbq"},
    {"C1AfterBrokenCharacter",
     "\xe2\x80"
     "A\xe2\x9b"
     "B",
     "\xe2"
     "A\xe2"
     "B"},
    {"OverlongC1", "\xc0\x9b\xe0\x82\x9b", "\xc0\xe0"},
    {"StrayContinuationsAboveC1", "\xa0\xbf", "\xa0\xbf"},

    // Other control bytes.
    {"ControlBytesDropped",
     std::string("a\0\x01\x0b\x0c\x0e\x1f\x7f"
                 "b",
                 9),
     "ab"},
    {"LoneEscAtEnd", "a" + ESC, "a"},
};

class FilterTable : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterTable, WholeBlock) {
    const FilterCase& c = GetParam();
    EXPECT_EQ(filter_whole(c.in), c.shown);
}

// However the server's reads cut the text, what shows is the same.
TEST_P(FilterTable, CutAtEveryByte) {
    const FilterCase& c = GetParam();
    for (std::size_t cut = 0; cut <= c.in.size(); ++cut) {
        TerminalFilterState state;
        std::string out;
        terminal_filter(state, std::string_view(c.in).substr(0, cut), out, NOW);
        terminal_filter(state, std::string_view(c.in).substr(cut), out, NOW);
        EXPECT_EQ(out, c.shown) << "cut at " << cut;
    }
    TerminalFilterState state;
    std::string out;
    for (char byte : c.in)
        terminal_filter(state, std::string_view(&byte, 1), out, NOW);
    EXPECT_EQ(out, c.shown) << "byte by byte";
}

TEST_P(FilterTable, RawPassesEverything) {
    const FilterCase& c = GetParam();
    EXPECT_EQ(filter_whole(c.in, true), c.in);
}

INSTANTIATE_TEST_SUITE_P(Sequences, FilterTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Long printable runs are taken many bytes at a time: any byte value at any place in one must be
// met as it is when the bytes come one by one.
TEST(TerminalFilter, EveryByteInsideALongRunAsByteByByte) {
    const std::string run = "The quick brown fox jumps over the lazy dog, 0123456789!";
    for (int value = 0; value < 256; ++value) {
        for (std::size_t at = 0; at <= run.size(); at += 3) {
            std::string in = run;
            in.insert(at, 1, static_cast<char>(value));
            in += "\r\n" + run;
            TerminalFilterState state;
            std::string one_by_one;
            for (char byte : in)
                terminal_filter(state, std::string_view(&byte, 1), one_by_one, NOW);
            ASSERT_EQ(filter_whole(in), one_by_one) << "byte " << value << " at " << at;
        }
    }
}

TEST(TerminalFilter, BellAtMostOncePerSecond) {
    TerminalFilterState state;
    std::string out;
    terminal_filter(state,
                    "a\x07\x07"
                    "b\x07",
                    out, NOW);
    terminal_filter(state,
                    "\x07"
                    "c",
                    out, NOW);
    EXPECT_EQ(out,
              "a\x07"
              "bc");
    out.clear();
    terminal_filter(state,
                    "\x07\x07"
                    "d",
                    out, NOW + 1);
    EXPECT_EQ(out,
              "\x07"
              "d");
}

TEST(TerminalFilter, SwitchingModesKeepsTheParse) {
    // A sequence begun in one mode is finished in the other without leaking its start.
    TerminalFilterState state;
    std::string out;
    terminal_filter(state, "a" + ESC + "]0;ti", out, NOW);
    state.raw = true;
    terminal_filter(state,
                    "tle\x07"
                    "b",
                    out, NOW);
    EXPECT_EQ(out,
              "atle\x07"
              "b");
    state.raw = false;
    out.clear();
    terminal_filter(state, "c" + ESC + "[?25lx", out, NOW);
    EXPECT_EQ(out, "cx");
}

struct NotesCase {
    const char* name;
    std::string in;
    unsigned modes;
    bool layout;
};

namespace mode = terminal_mode;

const NotesCase kNotes[] = {
    {"PlainText", "hello\r\n" + ESC + "[31mred", 0, false},
    {"Region", ESC + "[1;24r", mode::SCROLL_REGION, true},
    {"Reset", ESC + "c", 0, true},
    {"SoftReset", ESC + "[!p", mode::SCROLL_REGION, true},
    {"EraseDisplay", ESC + "[2J", 0, true},
    {"SavedCursor", ESC + "7" + ESC + "[s", 0, true},
    {"AlternateScreen", ESC + "[?1049h", mode::ALTERNATE_SCREEN, true},
    {"CursorAndMouseInOne", ESC + "[?25;1000;1006l", mode::CURSOR_HIDDEN | mode::MOUSE, false},
    {"PasteFocusKeys", ESC + "[?2004h" + ESC + "[?1004h" + ESC + "[?1h" + ESC + "=",
     mode::BRACKETED_PASTE | mode::FOCUS_EVENTS | mode::CURSOR_KEYS | mode::KEYPAD, false},
    {"Origin", ESC + "[?6h", mode::ORIGIN, true},
    {"PublicModeIsNotPrivate", ESC + "[25l" + ESC + "[4h", 0, false},
    {"InsideStringNothing", ESC + "]0;[?1049h\x07", 0, false},
};

class NotesTable : public ::testing::TestWithParam<NotesCase> {};

TEST_P(NotesTable, RawTextNotesWhatItMaySet) {
    const NotesCase& c = GetParam();
    TerminalFilterState state;
    state.raw = true;
    std::string out;
    TerminalNotes notes = terminal_filter(state, c.in, out, NOW);
    EXPECT_EQ(notes.modes, c.modes);
    EXPECT_EQ(notes.layout, c.layout);
    // Cut anywhere, the two halves note the same between them.
    for (std::size_t cut = 0; cut <= c.in.size(); ++cut) {
        TerminalFilterState cut_state;
        cut_state.raw = true;
        const TerminalNotes first =
            terminal_filter(cut_state, std::string_view(c.in).substr(0, cut), out, NOW);
        const TerminalNotes second =
            terminal_filter(cut_state, std::string_view(c.in).substr(cut), out, NOW);
        EXPECT_EQ(first.modes | second.modes, c.modes) << "cut at " << cut;
        EXPECT_EQ(first.layout || second.layout, c.layout) << "cut at " << cut;
    }
    // The safe mode lets none of it through, so it notes nothing.
    TerminalFilterState safe;
    notes = terminal_filter(safe, c.in, out, NOW);
    EXPECT_EQ(notes.modes, 0u);
    EXPECT_FALSE(notes.layout);
}

INSTANTIATE_TEST_SUITE_P(Sequences, NotesTable, ::testing::ValuesIn(kNotes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorle::test
