// The recording file of #record and #replay: what a session received before telnet, the lines
// it sent and when, in a versioned format of our own (described in #help record):
//
//   QUORLE-RECORDING 1
//   <kind> <milliseconds> <length>
//   <length bytes>
//   ...
//
// Each entry is a line of three fields, its bytes, and a line end. Kinds: `r` bytes received,
// `t` bytes received at once after the ones before to finish a block they began (so a replay
// cuts blocks where the live session did), `s` a line sent (without its line end), `p` a secret
// line sent (no bytes: only that one went), `e` the end of the recording (no bytes).
// Milliseconds count from the start and never go back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorle {

inline constexpr std::string_view RECORDING_MAGIC = "QUORLE-RECORDING";
inline constexpr int RECORDING_VERSION = 1;
// No one entry holds more; a larger length is a damaged file, not a long receive.
inline constexpr std::size_t RECORDING_ENTRY_LIMIT = std::size_t{64} << 20;

namespace record_kind {
inline constexpr char RECEIVED = 'r';
inline constexpr char TOPPED_UP = 't';
inline constexpr char SENT = 's';
inline constexpr char SECRET = 'p';
inline constexpr char END = 'e';
}  // namespace record_kind

struct RecordEntry {
    char kind = record_kind::RECEIVED;
    std::int64_t ms = 0;
    // Into the text the recording was read from.
    std::string_view bytes;
};

inline bool is_received(char kind) {
    return kind == record_kind::RECEIVED || kind == record_kind::TOPPED_UP;
}

struct Recording {
    std::vector<RecordEntry> entries;
    // The file ends with its `e` entry; a recording cut short (the client died) has none.
    bool complete = false;
};

// "QUORLE-RECORDING 1\n".
std::string recording_header();
// Appends one entry as the file holds it.
void append_record_entry(std::string& out, char kind, std::int64_t ms, std::string_view bytes);
// Reads a whole recording; its entries point into `data`. False with a reason in `error` for a
// file that is no recording, of another version, damaged or cut inside an entry.
bool parse_recording(std::string_view data, Recording& recording, std::string& error);

}  // namespace quorle
