/*
 * Checks how LineReader splits a stream into lines, and lines over a given bound into several
 * pieces. Each test feeds bytes through an in-memory file and compares the complete list of
 * pieces.
 */
#include "files/line_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace quorle {
namespace {

std::vector<std::string> pieces(const std::string& bytes, std::size_t max_piece) {
    std::string copy = bytes;  // fmemopen wants a writable buffer
    std::FILE* f = ::fmemopen(copy.data(), copy.size(), "r");
    std::vector<std::string> out;
    if (!f) return out;  // an empty buffer: no file, no lines
    // The reader leaves the file open; closing it is up to the caller.
    LineReader reader(f, max_piece);
    for (std::string piece; reader.next(piece);)
        out.push_back(piece);
    std::fclose(f);
    return out;
}

TEST(LineReader, CutsLinesIntoBoundedPieces) {
    using V = std::vector<std::string>;
    struct Case {
        const char* name;
        std::string bytes;
        V expected;
    };
    // The bound is 4. In "abc\r\r\n" the first CR fills the piece "abc\r"; the CR LF left over
    // only ends the line and yields no empty piece.
    const Case cases[] = {
        {"plain lines", "ab\ncd\n", V{"ab", "cd"}},
        {"last line without line end", "ab\ncd", V{"ab", "cd"}},
        {"empty lines stay", "\n\nx\n", V{"", "", "x"}},
        {"CR before LF is part of the line end", "ab\r\ncd\r\n", V{"ab", "cd"}},
        {"other CRs stay", "a\rb\n\r", V{"a\rb", "\r"}},
        {"longer line comes in pieces", "abcdefg\n", V{"abcd", "efg"}},
        {"line as long as the bound is one line", "abcd\nef\n", V{"abcd", "ef"}},
        {"same with CR LF", "abcd\r\nef\n", V{"abcd", "ef"}},
        {"twice the bound", "abcdefgh\nx\n", V{"abcd", "efgh", "x"}},
        {"CR LF right after a full piece", "abc\r\r\nx\n", V{"abc\r", "x"}},
        {"NUL ends the text of a piece", std::string("a\0b\nef\n", 7), V{"a", "ef"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pieces(c.bytes, 4), c.expected) << c.name;
}

// About 32 KB of lines, 8 to 11 bytes each, so line ends fall at shifting offsets. The bound is
// far above any line, so none is split.
TEST(LineReader, ReadsAcrossItsOwnBufferBoundary) {
    std::string bytes;
    for (int i = 0; i < 3000; ++i)
        bytes += "line " + std::to_string(i) + "\r\n";
    const auto got = pieces(bytes, 2047);
    ASSERT_EQ(got.size(), 3000u);
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(got[i], "line " + std::to_string(i));
}

}  // namespace
}  // namespace quorle
