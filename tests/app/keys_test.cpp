/*
 * Checks how raw terminal bytes become editor keys, and how bindable keys are named. The decoding
 * table passes one input at a time to decode_keys and compares the keys produced, the number of
 * extended keys among them and the number of input bytes used up. Bytes not used up belong to a
 * sequence that may still be completed by later input. The naming test runs key_name and key_code
 * against each other over every one-byte code.
 */
#include "app/keys.h"

#include <gtest/gtest.h>

#include "app/bindings.h"

namespace quorle::test {

struct DecodeCase {
    const char* name;
    std::string input;
    // True when nothing more will follow. An unfinished sequence is then given out as the plain
    // keys it consists of; otherwise it is held back and not counted in `consumed`.
    bool input_complete;
    std::string keys;
    int extended;
    // Counts bytes of `input`, not of `keys`: an arrow sent as ESC [ A uses up 3.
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

// For Alt with a letter the code is the letter itself, so x('x') is Alt-x.
std::string x(unsigned char code) {
    return extended_key(code);
}

// In lone_esc_at_end_waits only 2 of 3 bytes are used, since the ESC could begin a sequence; with
// complete input the same bytes give 3 and a real ESC. ESC before a letter means Alt, but before a
// digit it stays a key of its own. Function key numbers have gaps: 21 is F10 and 23 is F11. Keypad
// letters count up from p for 0, which makes x the 8. The NUL case passes its length because a
// plain C string would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeKeys,
    ::testing::Values(
        DecodeCase{"plain", "look\r", false, "look\r", 0, 5},
        DecodeCase{"control_keys_pass", "\x04\x08\x09\x0e\x10\x12\x15\x7f", false,
                   "\x04\x08\x09\x0e\x10\x12\x15\x7f", 0, 8},
        DecodeCase{"csi_arrows", ESC + "[A" + ESC + "[B" + ESC + "[C" + ESC + "[D", false,
                   x(xkey::UP) + x(xkey::DOWN) + x(xkey::RIGHT) + x(xkey::LEFT), 4, 12},
        DecodeCase{"ss3_arrows_and_f1", ESC + "OA" + ESC + "OP", false, x(xkey::UP) + x(xkey::F1),
                   2, 6},
        DecodeCase{"csi_with_parameters", "a" + ESC + "[15~b" + ESC + "[1;5Cc", false,
                   "a" + x(xkey::F1 + 4) + "b" + x(xkey::RIGHT) + "c", 2, 14},
        // Up and Down with Shift, Alt or Ctrl (xterm), and rxvt's Shift and Ctrl forms; other
        // modifier mixes stay plain arrows.
        DecodeCase{"modified_up_down",
                   ESC + "[1;2A" + ESC + "[1;2B" + ESC + "[1;3A" + ESC + "[1;3B" + ESC + "[1;5A" +
                       ESC + "[1;5B" + ESC + "[1;6A" + ESC + "[a" + ESC + "[b" + ESC + "Oa" + ESC +
                       "Ob",
                   false,
                   x(xkey::SHIFT_UP) + x(xkey::SHIFT_DOWN) + x(xkey::ALT_UP) + x(xkey::ALT_DOWN) +
                       x(xkey::CTRL_UP) + x(xkey::CTRL_DOWN) + x(xkey::UP) + x(xkey::SHIFT_UP) +
                       x(xkey::SHIFT_DOWN) + x(xkey::CTRL_UP) + x(xkey::CTRL_DOWN),
                   11, 54},
        DecodeCase{"linux_console_f1", ESC + "[[A" + "x", false, x(xkey::F1) + "x", 1, 5},
        DecodeCase{"keys_around_sequence", "ab" + ESC + "[Dcd", false, "ab" + x(xkey::LEFT) + "cd",
                   1, 7},
        DecodeCase{"editing_keys",
                   ESC + "[H" + ESC + "[F" + ESC + "[1~" + ESC + "[4~" + ESC + "[3~" + ESC + "[2~" +
                       ESC + "[5~" + ESC + "[6~",
                   false,
                   x(xkey::HOME) + x(xkey::END) + x(xkey::HOME) + x(xkey::END) + x(xkey::DELETE) +
                       x(xkey::INSERT) + x(xkey::PAGE_UP) + x(xkey::PAGE_DOWN),
                   8, 30},
        // Alt with PgUp, PgDn, Home and End has keys of its own; other modifiers are ignored.
        DecodeCase{"alt_paging_keys",
                   ESC + "[5;3~" + ESC + "[6;3~" + ESC + "[1;3H" + ESC + "[1;3F" + ESC + "[5;5~" +
                       ESC + "[1;2F",
                   false,
                   x(xkey::ALT_PAGE_UP) + x(xkey::ALT_PAGE_DOWN) + x(xkey::ALT_HOME) +
                       x(xkey::ALT_END) + x(xkey::PAGE_UP) + x(xkey::END),
                   6, 36},
        DecodeCase{"function_keys",
                   ESC + "[17~" + ESC + "[21~" + ESC + "[23~" + ESC + "[24~" + ESC + "OS", false,
                   x(xkey::F1 + 5) + x(xkey::F1 + 9) + x(xkey::F1 + 10) + x(xkey::F1 + 11) +
                       x(xkey::F1 + 3),
                   5, 23},
        DecodeCase{"keypad_application_mode", ESC + "Ox" + ESC + "Op" + ESC + "Ok" + ESC + "OM",
                   false, x(xkey::KP0 + 8) + x(xkey::KP0) + x(xkey::KP_PLUS) + x(xkey::KP_ENTER), 4,
                   12},
        DecodeCase{"unknown_sequence", ESC + "[Z" + ESC + "[99~", false,
                   x(xkey::UNKNOWN) + x(xkey::UNKNOWN), 2, 8},
        // A number no key has, long enough to overflow an int, is still just an unknown key.
        DecodeCase{"huge_key_number", ESC + "[22222222222222222222223~" + ESC + "[1000000003~",
                   false, x(xkey::UNKNOWN) + x(xkey::UNKNOWN), 2, 39},
        DecodeCase{"lone_esc_at_end_waits", "ab" + ESC, false, "ab", 0, 2},
        DecodeCase{"lone_esc_when_nothing_follows", "ab" + ESC, true, "ab" + ESC, 0, 3},
        DecodeCase{"esc_then_letter_is_alt_letter", ESC + "x", false, x('x'), 1, 2},
        DecodeCase{"esc_then_other_is_escape_key", ESC + "1", false, ESC + "1", 0, 2},
        DecodeCase{"double_esc_then_arrow", ESC + ESC + "[A", false, ESC + x(xkey::UP), 1, 4},
        DecodeCase{"unfinished_csi_waits", "q" + ESC + "[1;", false, "q", 0, 1},
        DecodeCase{"unfinished_csi_gives_up", "q" + ESC + "[", true, "q" + ESC + "[", 0, 3},
        DecodeCase{"unfinished_console_key_waits", ESC + "[[", false, "", 0, 0},
        DecodeCase{"broken_csi_keeps_bytes", ESC + "[1\x01", false, ESC + "[1\x01", 0, 4},
        DecodeCase{"nul_is_unknown_key", std::string("a\0b", 3), false,
                   "a" + x(xkey::UNKNOWN) + "b", 1, 3},
        DecodeCase{"high_bytes_are_keys", "\xe0\xa4", false, "\xe0\xa4", 0, 2},
        DecodeCase{"empty", "", true, "", 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace quorle::test

namespace quorle::test {

// The round trip proves that no two codes share a name, since key_code could return only one of
// them. The total of 58 catches a key that gains or loses its name, so it has to change along with
// the set of bindable keys.
TEST(KeyNames, EveryBindableKeyHasOneNameAndBack) {
    int named = 0;
    for (int code = 0; code < 256; ++code) {
        const std::string name = key_name(code);
        if (name.empty()) {
            continue;
        }
        ++named;
        EXPECT_EQ(key_code(name), code) << name;
    }
    // F1-F12, ten keypad digits, six keypad operators and Enter, Alt-a to Alt-z, Alt with PgUp,
    // PgDn, Home and End.
    EXPECT_EQ(named, 12 + 10 + 6 + 26 + 4);
    EXPECT_EQ(key_code("Alt-PgUp"), xkey::ALT_PAGE_UP);
    EXPECT_EQ(key_code("KP8"), xkey::KP0 + 8);
    // Letter case in a name does not matter here: the capital N still gives the code of the
    // lowercase letter, the one the decoder uses for Alt-n.
    EXPECT_EQ(key_code("Alt-N"), 'n');
    // Numbers just outside the ranges fail, as do keys that exist but cannot be bound, such as Up.
    // The result -1 lies outside the 0 to 255 of real codes.
    for (const char* bad : {"", "f0", "f13", "kp10", "alt-1", "up", "ctrl-a"})
        EXPECT_EQ(key_code(bad), -1) << bad;
}

}  // namespace quorle::test
