// The recording file: what the writer makes reads back whole, and every damaged or cut file is
// refused with a reason that says where.
#include "replay/recording.h"

#include <gtest/gtest.h>

#include <string>

namespace quorle {
namespace {

// Two entries may share a time, as those at 15 and at 2000 do. The damaged-file cases cut this
// text and expect fixed byte numbers, so a change to the first entry here moves them.
std::string sample() {
    std::string text = recording_header();
    // The count of 9 is needed because the bytes hold a NUL, where a plain literal would end. The
    // entry takes 6 bytes for its first line, 9 of data and 1 closing line end, so the next starts
    // at byte 19 + 16 = 35.
    append_record_entry(text, record_kind::RECEIVED, 0, std::string("\xff\xfb\xc9Hi\r\n\0x", 9));
    append_record_entry(text, record_kind::SENT, 15, "look");
    append_record_entry(text, record_kind::SECRET, 15, "");
    // Line ends inside the data must not be taken for the end of the entry; the length decides
    // that.
    append_record_entry(text, record_kind::RECEIVED, 2000, "line\nwith its own ends\n");
    append_record_entry(text, record_kind::TOPPED_UP, 2000, "and more\r");
    append_record_entry(text, record_kind::END, 2001, "");
    return text;
}

TEST(RecordingTest, EntriesReadBackAsWrittenWithAnyBytes) {
    const std::string text = sample();
    EXPECT_EQ(text.substr(0, 19), "QUORLE-RECORDING 1\n");
    // The length counts the data alone, 4 for look, and an empty entry still has its closing line
    // end, hence the two in a row.
    EXPECT_NE(text.find("s 15 4\nlook\np 15 0\n\n"), std::string::npos);
    Recording recording;
    std::string error;
    ASSERT_TRUE(parse_recording(text, recording, error)) << error;
    EXPECT_TRUE(recording.complete);
    // Six entries were appended, but the end entry only sets complete and is not listed.
    ASSERT_EQ(recording.entries.size(), 5u);
    const struct {
        char kind;
        std::int64_t ms;
        std::string bytes;
    } expected[] = {
        {'r', 0, std::string("\xff\xfb\xc9Hi\r\n\0x", 9)}, {'s', 15, "look"},         {'p', 15, ""},
        {'r', 2000, "line\nwith its own ends\n"},          {'t', 2000, "and more\r"},
    };
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(recording.entries[i].kind, expected[i].kind) << i;
        EXPECT_EQ(recording.entries[i].ms, expected[i].ms) << i;
        EXPECT_EQ(recording.entries[i].bytes, expected[i].bytes) << i;
    }
}

TEST(RecordingTest, AFileCutBetweenEntriesReadsButIsNotComplete) {
    std::string text = sample();
    text.erase(text.find("e 2001"));
    Recording recording;
    std::string error;
    ASSERT_TRUE(parse_recording(text, recording, error)) << error;
    EXPECT_FALSE(recording.complete);
    EXPECT_EQ(recording.entries.size(), 5u);
}

TEST(RecordingTest, DamagedFilesAreRefusedWithWhereAndWhy) {
    const std::string good = sample();
    const std::string header = recording_header();
    // Entry numbers count from 1 and byte numbers from the start of the file. The header takes 19
    // bytes, so entry 1 is at 19; after the 8 bytes of an r 5 1 entry the next is at 27.
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"", "it is no quorle recording"},
        {"hello world\n", "it is no quorle recording"},
        {"QUORLE-RECORDINGS 1\n", "it is no quorle recording"},
        {"QUORLE-RECORDING 1", "it ends inside its first line"},
        {"QUORLE-RECORDING x\n", "its first line names no version"},
        {"QUORLE-RECORDING\n", "its first line names no version"},
        {"QUORLE-RECORDING 2\n", "it is of version 2; this quorle reads version 1"},
        {header + "x 0 1\na\n", "entry 1 (at byte 19) is no line of kind, time and length"},
        {header + "r0 1\na\n", "entry 1 (at byte 19) is no line of kind, time and length"},
        {header + "r -1 1\na\n", "entry 1 (at byte 19) is no line of kind, time and length"},
        {header + "r 0 1 \na\n", "entry 1 (at byte 19) is no line of kind, time and length"},
        {header + "r", "entry 1 (at byte 19) is no line of kind, time and length"},
        {header + "r 0 99999999999\n", "entry 1 (at byte 19) claims more bytes than any entry"},
        // Cut inside an entry: in its bytes, before its line end, inside its first line.
        {good.substr(0, good.find("look") + 2), "entry 2 (at byte 35) is cut short"},
        {good.substr(0, good.find("look") + 4), "entry 2 (at byte 35) is cut short"},
        {good.substr(0, good.find("s 15") + 3), "entry 2 (at byte 35) is no line of kind"},
        {header + "r 0 2\nabc\n", "entry 1 (at byte 19) does not end where its length says"},
        {header + "r 5 1\na\nr 4 1\nb\n", "entry 2 (at byte 27) goes back in time"},
        {header + "p 0 1\na\n", "entry 1 (at byte 19) of this kind must hold no bytes"},
        {header + "e 0 0\n\nr 1 1\na\n", "entry 2 (at byte 26) follows the end entry"},
    };
    for (const auto& c : cases) {
        Recording recording;
        std::string error;
        EXPECT_FALSE(parse_recording(c.text, recording, error)) << c.text;
        // Only the start of the message is compared, so a case may leave out the rest of a longer
        // reason.
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.text;
    }
}

}  // namespace
}  // namespace quorle
