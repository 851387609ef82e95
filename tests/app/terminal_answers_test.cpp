// What a terminal writes back on its own (reports, answers) is never typed and never reported as
// an unknown key.
#include <gtest/gtest.h>

#include <future>

#include "app/keys.h"
#include "support/test_client.h"

namespace quorle::test {
namespace {

const std::string ESC = "\x1b";
const std::string ST = ESC + "\\";

struct AnswerCase {
    const char* name;
    std::string input;
    std::string keys;  // what is typed
};

const AnswerCase kAnswers[] = {
    {"CursorPosition", "a" + ESC + "[12;40Rb", "ab"},
    {"ExtendedCursorPosition", "a" + ESC + "[?12;40;1Rb", "ab"},
    {"DeviceAttributes", ESC + "[?64;1;2;6;9;15;16;17;18;21;22;28;29c" + ESC + "[>41;380;0cx", "x"},
    {"DeviceStatus", ESC + "[0nx", "x"},
    {"TitleReportBel", "a" + ESC + "]l;#system touch X;\x07" + "b", "ab"},
    {"TitleReportSt", "a" + ESC + "]l;#system touch X;" + ST + "b", "ab"},
    {"LabelReport", ESC + "]L;#end;" + ST + "x", "x"},
    {"ColourReport", ESC + "]11;rgb:0000/0000/0000" + ST + "x", "x"},
    {"ClipboardReport", ESC + "]52;c;O2VuZDs=\x07x", "x"},
    {"DcsReplies",
     ESC + "P1$r0;1m" + ST + ESC + "P>|XTerm(390)" + ST + ESC + "P!|00000000" + ST + "x", "x"},
    {"GraphicsReply", ESC + "_Gi=1;OK" + ST + "x", "x"},
    {"ModeReports", ESC + "[?2004;2$y" + ESC + "[4;2$yx", "x"},
    {"WindowReports", ESC + "[8;24;80t" + ESC + "[3;10;20tx", "x"},
    {"SgrMouse", ESC + "[<0;10;5M" + ESC + "[<0;10;5mx", "x"},
    {"X10Mouse", ESC + "[M !!x", "x"},
    {"FocusEvents", ESC + "[I" + ESC + "[Ox", "x"},
    {"PasteMarks", ESC + "[200~north" + ESC + "[201~", "north"},
    // The same answers with 8-bit controls, as a UTF-8 terminal encodes them.
    {"EightBitAnswers",
     "a\xc2\x9b"
     "12;40R\xc2\x9dl;#system touch X;\xc2\x9c\xc2\x90"
     "1$r0m\xc2\x9c"
     "b",
     "ab"},
};

class Answers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(Answers, DroppedSilently) {
    const AnswerCase& c = GetParam();
    const DecodedKeys d = decode_keys(c.input, true);
    EXPECT_EQ(d.keys, c.keys);
    EXPECT_EQ(d.extended, 0);
    EXPECT_EQ(d.consumed, c.input.size());
}

// The answer arrives cut at any byte: its rest is still dropped.
TEST_P(Answers, CutAtEveryByte) {
    const AnswerCase& c = GetParam();
    for (std::size_t cut = 1; cut < c.input.size(); ++cut) {
        KeyReportState reports;
        std::string pending = c.input.substr(0, cut);
        DecodedKeys first = decode_keys(pending, false, reports);
        pending.erase(0, first.consumed);
        pending += c.input.substr(cut);
        const DecodedKeys second = decode_keys(pending, true, reports);
        EXPECT_EQ(first.keys + second.keys, c.keys) << "cut at " << cut;
    }
}

INSTANTIATE_TEST_SUITE_P(Reports, Answers, ::testing::ValuesIn(kAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TerminalAnswers, KeysThatLookAlikeStayKeys) {
    // Alt-], Alt-P and ESC [ alone with nothing after them are still keys, as is an unknown
    // key (which keeps its message).
    EXPECT_EQ(decode_keys(ESC + "]", true).keys, ESC + "]");
    EXPECT_EQ(decode_keys(ESC + "Px", true).keys, ESC + "Px");
    EXPECT_EQ(decode_keys(ESC + "[", true).keys, ESC + "[");
    const DecodedKeys unknown = decode_keys(ESC + "[99~" + ESC + "[Z", true);
    EXPECT_EQ(unknown.extended, 2);
    EXPECT_EQ(unknown.keys, extended_key(xkey::UNKNOWN) + extended_key(xkey::UNKNOWN));
}

TEST(TerminalAnswers, LongAnswerAcrossReadsAndAnAnswerCutShort) {
    KeyReportState reports;
    // A title far longer than a batch, its end in a later read.
    DecodedKeys d = decode_keys("ab" + ESC + "]l" + std::string(5000, 'x'), false, reports);
    EXPECT_EQ(d.keys, "ab");
    d = decode_keys(std::string(3000, 'y') + ";#system touch X;" + ST + "c", false, reports);
    EXPECT_EQ(d.keys, "c");
    // An answer that never ends is over at the player's Enter, which still counts.
    d = decode_keys(ESC + "]l;#end", false, reports);
    EXPECT_EQ(d.keys, "");
    d = decode_keys("look\r", false, reports);
    EXPECT_EQ(d.keys, "\r");
    d = decode_keys("look\r", false, reports);
    EXPECT_EQ(d.keys, "look\r");
    // A CSI answer longer than any key, cut when its wait ran out.
    d = decode_keys(ESC + "[?64;1;2;6;9;15;16;17;18;21", true, reports);
    EXPECT_EQ(d.keys, "");
    d = decode_keys(";22;28;29cz", false, reports);
    EXPECT_EQ(d.keys, "z");
}

// Through the keyboard thread: no message, nothing typed.
TEST(TerminalAnswers, KeyboardThreadTypesNoneOfIt) {
    TestClient t;
    t.platform.type_keys("ab" + ESC + "[12;40R" + ESC + "]l;#system touch X;" + ST + ESC +
                         "[?62;22c" + "c" + ESC + "[2~");
    auto thread = std::async(std::launch::async, [&t] { keyboard_thread(t.client); });
    ASSERT_EQ(thread.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(t.client.editor.input_line, "abc");
    // Only the real unknown key (Insert) is reported.
    EXPECT_EQ(t.platform.err, "I don't handle extended keys!!!\n");
}

}  // namespace
}  // namespace quorle::test
