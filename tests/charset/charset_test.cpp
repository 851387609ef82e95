// The charset stage on its own: round trips, sequences cut by reads, invalid bytes and
// characters a charset cannot hold.
#include "charset/charset.h"

#include <gtest/gtest.h>

#include <string>

namespace quorle {
namespace {

struct Sample {
    const char* charset;
    std::string utf8;
    std::string bytes;  // the same text in the charset
};

const Sample SAMPLES[] = {
    {"ISO-8859-1", "caf\u00e9 \u00ff", "caf\xE9 \xFF"},
    {"CP1252", "\u20ac \u201cq\u201d caf\u00e9", "\x80 \x93q\x94 caf\xE9"},
    {"KOI8-R", "\u041f\u0440\u0438\u0432\u0435\u0442", "\xF0\xD2\xC9\xD7\xC5\xD4"},
    {"CP437", "\u2554\u2550\u2557 \u2591\u2592\u2593 \u00e9", "\xC9\xCD\xBB \xB0\xB1\xB2 \x82"},
    {"Shift_JIS", "\u65e5\u672c\u8a9e \uff71", "\x93\xFA\x96\x7B\x8C\xEA \xB1"},
};

class CharsetRoundTrip : public ::testing::TestWithParam<Sample> {};

TEST_P(CharsetRoundTrip, DecodesToUtf8AndEncodesBack) {
    const Sample& s = GetParam();
    CharsetState state;
    ASSERT_TRUE(charset_set(state, s.charset));
    std::string decoded;
    charset_decode(state, s.bytes, decoded);
    EXPECT_EQ(decoded, s.utf8);
    std::string encoded;
    EXPECT_EQ(charset_encode(state, s.utf8, encoded), 0u);
    EXPECT_EQ(encoded, s.bytes);
}

// However a read cuts the bytes, the text comes out whole: once cut in two at every byte, and
// once a byte at a time.
TEST_P(CharsetRoundTrip, SequenceCutAtEveryByteIsJoined) {
    const Sample& s = GetParam();
    for (std::size_t cut = 0; cut <= s.bytes.size(); ++cut) {
        CharsetState state;
        ASSERT_TRUE(charset_set(state, s.charset));
        std::string decoded;
        charset_decode(state, std::string_view(s.bytes).substr(0, cut), decoded);
        charset_decode(state, std::string_view(s.bytes).substr(cut), decoded);
        EXPECT_EQ(decoded, s.utf8) << "cut at " << cut;
        EXPECT_TRUE(state.carry.empty());
    }
    CharsetState state;
    ASSERT_TRUE(charset_set(state, s.charset));
    std::string decoded;
    for (char c : s.bytes)
        charset_decode(state, std::string_view(&c, 1), decoded);
    EXPECT_EQ(decoded, s.utf8);
}

INSTANTIATE_TEST_SUITE_P(Charsets, CharsetRoundTrip, ::testing::ValuesIn(SAMPLES),
                         [](const auto& info) {
                             std::string name;
                             for (const char* p = info.param.charset; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

struct Invalid {
    const char* charset;
    std::string bytes;
    std::string utf8;
};

// Bytes no character of the charset starts with become U+FFFD; what follows them is kept.
TEST(Charset, InvalidBytesBecomeReplacementCharacters) {
    const std::string fffd = "\xEF\xBF\xBD";
    const Invalid cases[] = {
        {"CP1252",
         "a\x81"
         "b",
         "a" + fffd + "b"},
        {"CP1252", "\x81\x8D\x8F", fffd + fffd + fffd},
        // A Shift_JIS lead byte followed by a byte that cannot trail it: the lead is replaced
        // and the blank after it kept.
        {"Shift_JIS", "\x81 x", fffd + " x"},
        {"Shift_JIS", "\xFF", fffd},
        {"EUC-JP", "\xA4\xA2\xFF", "\u3042" + fffd},
    };
    for (const Invalid& c : cases) {
        CharsetState state;
        ASSERT_TRUE(charset_set(state, c.charset));
        std::string out;
        charset_decode(state, c.bytes, out);
        EXPECT_EQ(out, c.utf8) << c.charset;
    }
}

TEST(Charset, TailCutByTheEndOfTheStreamIsReplaced) {
    CharsetState state;
    ASSERT_TRUE(charset_set(state, "Shift_JIS"));
    std::string out;
    charset_decode(state, "ab\x93", out);
    EXPECT_EQ(out, "ab");
    charset_decode(state, "", out, true);
    EXPECT_EQ(out, "ab\xEF\xBF\xBD");
    EXPECT_TRUE(state.carry.empty());
}

TEST(Charset, Utf8PassesThroughUntouched) {
    CharsetState state;
    EXPECT_TRUE(state.passthrough);
    // Even bytes that are no UTF-8: the terminal gets them as the server sent them.
    const std::string bytes = "caf\xC3\xA9 \xE9\xFF\xC3";
    std::string out;
    charset_decode(state, bytes, out);
    EXPECT_EQ(out, bytes);
    out.clear();
    EXPECT_EQ(charset_encode(state, bytes, out), 0u);
    EXPECT_EQ(out, bytes);
    for (const char* name : {"utf8", "UTF-8", "utf_8"}) {
        ASSERT_TRUE(charset_set(state, "KOI8-R"));
        ASSERT_TRUE(charset_set(state, name));
        EXPECT_TRUE(state.passthrough) << name;
        EXPECT_EQ(state.name, name);
    }
}

TEST(Charset, CharactersTheCharsetLacksAreSentAsQuestionMarks) {
    CharsetState state;
    ASSERT_TRUE(charset_set(state, "ISO-8859-1"));
    std::string out;
    EXPECT_EQ(charset_encode(state, "caf\u00e9 \u65e5\u672c \u20ac!", out), 3u);
    EXPECT_EQ(out, "caf\xE9 ?? ?!");
    // Broken UTF-8 typed in (a lone lead byte, a stray continuation) is no character either.
    out.clear();
    EXPECT_EQ(charset_encode(state, "a\xC3z\x80", out), 2u);
    EXPECT_EQ(out, "a?z?");
}

TEST(Charset, StatefulEncodingEndsEachTextInItsInitialState) {
    CharsetState state;
    ASSERT_TRUE(charset_set(state, "ISO-2022-JP"));
    std::string out;
    charset_encode(state, "\u65e5x", out);
    EXPECT_EQ(out, "\x1b$BF|\x1b(Bx");
    out.clear();
    charset_encode(state, "\u65e5", out);
    EXPECT_EQ(out, "\x1b$BF|\x1b(B");
}

TEST(Charset, UnknownOrNonAsciiCharsetsAreRefused) {
    CharsetState state;
    ASSERT_TRUE(charset_set(state, "KOI8-R"));
    for (const char* name : {"", "NO-SUCH-CHARSET", "UTF-16", "UCS-4"})
        EXPECT_FALSE(charset_set(state, name)) << name;
    EXPECT_EQ(state.name, "KOI8-R");
    EXPECT_FALSE(state.passthrough);
    // iconv's other spellings of a name are fine.
    EXPECT_TRUE(charset_set(state, "latin1"));
    EXPECT_TRUE(charset_set(state, "cp437"));
}

}  // namespace
}  // namespace quorle
