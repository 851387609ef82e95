/*
 * Feeds byte strings to decode_keys and checks which bytes come back as keys, how many sequences
 * were taken out as extended keys and how much input was used up. Each table row becomes one test
 * named after it. The rows cover whole sequences, sequences cut short by the end of the input, and
 * bytes that form no sequence.
 */
#include "core/keys.h"

#include <gtest/gtest.h>

namespace quorle::test {

struct DecodeCase {
    const char* name;
    std::string input;
    // Settles an unfinished sequence at the end: with false it stays unconsumed, so "ab" plus ESC
    // consumes 2; with true its bytes become plain keys and 3 are consumed.
    bool input_complete;
    std::string keys;
    // A refused NUL counts here too: a, NUL, b gives "ab" and 1.
    int extended;
    // Includes bytes taken out of keys: a, ESC[15~, b, ESC[1;5C, c makes 1+5+1+6+1 = 14.
    std::size_t consumed;
};

class DecodeKeys : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeKeys, Table) {
    const DecodeCase& c = GetParam();
    DecodedKeys d = decode_keys(c.input, c.input_complete);
    EXPECT_EQ(d.keys, c.keys);
    EXPECT_EQ(d.extended, c.extended);
    EXPECT_EQ(d.consumed, c.consumed);
}

const std::string ESC = "\x1b";

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeKeys,
    ::testing::Values(
        DecodeCase{"plain", "look\r", false, "look\r", 0, 5},
        DecodeCase{"control_keys_pass", "\x04\x08\x09\x0e\x10\x12\x15\x7f", false,
                   "\x04\x08\x09\x0e\x10\x12\x15\x7f", 0, 8},
        DecodeCase{"csi_arrows", ESC + "[A" + ESC + "[B" + ESC + "[C" + ESC + "[D", false, "", 4,
                   12},
        DecodeCase{"ss3_arrows_and_f1", ESC + "OA" + ESC + "OP", false, "", 2, 6},
        DecodeCase{"csi_with_parameters", "a" + ESC + "[15~b" + ESC + "[1;5Cc", false, "abc", 2,
                   14},
        DecodeCase{"linux_console_f1", ESC + "[[A" + "x", false, "x", 1, 5},
        DecodeCase{"keys_around_sequence", "ab" + ESC + "[Dcd", false, "abcd", 1, 7},
        DecodeCase{"lone_esc_at_end_waits", "ab" + ESC, false, "ab", 0, 2},
        DecodeCase{"lone_esc_when_nothing_follows", "ab" + ESC, true, "ab" + ESC, 0, 3},
        DecodeCase{"esc_then_letter_is_escape_key", ESC + "x", false, ESC + "x", 0, 2},
        DecodeCase{"double_esc_then_arrow", ESC + ESC + "[A", false, ESC, 1, 4},
        DecodeCase{"unfinished_csi_waits", "q" + ESC + "[1;", false, "q", 0, 1},
        DecodeCase{"unfinished_csi_gives_up", "q" + ESC + "[", true, "q" + ESC + "[", 0, 3},
        DecodeCase{"unfinished_console_key_waits", ESC + "[[", false, "", 0, 0},
        DecodeCase{"broken_csi_keeps_bytes", ESC + "[1\x01", false, ESC + "[1\x01", 0, 4},
        DecodeCase{"nul_is_refused", std::string("a\0b", 3), false, "ab", 1, 3},
        DecodeCase{"high_bytes_are_keys", "\xe0\xa4", false, "\xe0\xa4", 0, 2},
        DecodeCase{"empty", "", true, "", 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace quorle::test
