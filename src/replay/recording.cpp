/*
 * Builds and reads the recording format: a header line, then entries whose length is given ahead
 * of their bytes. parse_recording walks the whole text with one offset, which take_header and
 * take_number move only past what they accept. It stops at the first fault and puts the reason in
 * `error`; entries read before the fault stay in the result. Since entries are views, the caller's
 * text must outlive them.
 */
#include "replay/recording.h"

#include <charconv>

namespace quorle {

namespace {

// A decimal number ended by `stop` at `at`; false for anything else.
bool take_number(std::string_view data, std::size_t& at, char stop, std::uint64_t& value) {
    const char* first = data.data() + at;
    const char* last = data.data() + data.size();
    // Also turns away an empty rest before anything is read from it.
    if (first == last || *first < '0' || *first > '9') return false;
    const auto [end, ec] = std::from_chars(first, last, value);
    // At most 18 digits, so the largest value, 999999999999999999, still fits the signed 64-bit
    // time that parse_recording casts to.
    if (ec != std::errc() || end == last || *end != stop || end - first > 18) return false;
    at = static_cast<std::size_t>(end - data.data()) + 1;
    return true;
}

bool known_kind(char kind) {
    using namespace record_kind;
    return kind == RECEIVED || kind == TOPPED_UP || kind == SENT || kind == SECRET || kind == END;
}

// Entries count from 1 and bytes from 0: behind the 19-byte header, the first entry is "entry 1
// (at byte 19)".
std::string entry_error(std::size_t number, std::size_t at, std::string_view what) {
    return "entry " + std::to_string(number) + " (at byte " + std::to_string(at) + ") " +
           std::string(what);
}

// Reads the header; false with the reason.
bool take_header(std::string_view data, std::size_t& at, std::string& error) {
    const std::size_t end = data.find('\n');
    const std::string_view line = data.substr(0, end);
    // The magic must be the whole first word, so "QUORLE-RECORDINGS 1" is refused. This comes
    // before the test for a line end, so that a foreign file without one is not called a cut
    // recording.
    if (line.substr(0, RECORDING_MAGIC.size()) != RECORDING_MAGIC ||
        (line.size() > RECORDING_MAGIC.size() && line[RECORDING_MAGIC.size()] != ' ')) {
        error = "it is no quorle recording";
        return false;
    }
    if (end == std::string_view::npos) {
        error = "it ends inside its first line";
        return false;
    }
    std::size_t pos = RECORDING_MAGIC.size() + 1;
    std::uint64_t version = 0;
    // When the line is the magic alone, `pos` already lies past its line end; the size test keeps
    // a number on the next line from passing as the version.
    if (line.size() <= RECORDING_MAGIC.size() || !take_number(data, pos, '\n', version)) {
        error = "its first line names no version";
        return false;
    }
    if (version != RECORDING_VERSION) {
        error = "it is of version " + std::to_string(version) + "; this quorle reads version " +
                std::to_string(RECORDING_VERSION);
        return false;
    }
    at = pos;
    return true;
}

}  // namespace

std::string recording_header() {
    return std::string(RECORDING_MAGIC) + " " + std::to_string(RECORDING_VERSION) + "\n";
}

// Three bytes "abc" at 250 ms give "r 250 3\nabc\n". The length leaves out the closing line end,
// and the bytes may hold line ends of their own. A negative time becomes 0, because the reader
// takes digits only.
void append_record_entry(std::string& out, char kind, std::int64_t ms, std::string_view bytes) {
    out += kind;
    out += ' ';
    out += std::to_string(ms < 0 ? 0 : ms);
    out += ' ';
    out += std::to_string(bytes.size());
    out += '\n';
    out.append(bytes);
    out += '\n';
}

bool parse_recording(std::string_view data, Recording& recording, std::string& error) {
    recording = Recording{};
    std::size_t at = 0;
    if (!take_header(data, at, error)) return false;
    std::int64_t last_ms = 0;
    for (std::size_t number = 1; at < data.size(); ++number) {
        if (recording.complete) {
            error = entry_error(number, at, "follows the end entry");
            return false;
        }
        const std::size_t start = at;
        RecordEntry entry;
        entry.kind = data[at];
        std::uint64_t ms = 0;
        std::uint64_t length = 0;
        // This may step past the end of the data when only one byte is left; the test of `start +
        // 1` below comes before take_number uses the offset.
        at += 2;
        if (!known_kind(entry.kind) || start + 1 >= data.size() || data[start + 1] != ' ' ||
            !take_number(data, at, ' ', ms) || !take_number(data, at, '\n', length)) {
            error = entry_error(number, start, "is no line of kind, time and length");
            return false;
        }
        if (length > RECORDING_ENTRY_LIMIT) {
            error = entry_error(number, start, "claims more bytes than any entry holds");
            return false;
        }
        // One byte more than the length must remain, for the line end: with 4 bytes left, a length
        // of 3 passes and 4 does not. The first comparison keeps the unsigned subtraction in the
        // second from wrapping.
        if (length > data.size() - at || data.size() - at - length < 1) {
            error = entry_error(number, start, "is cut short: the file was truncated");
            return false;
        }
        if (data[at + length] != '\n') {
            error = entry_error(number, start, "does not end where its length says");
            return false;
        }
        entry.ms = static_cast<std::int64_t>(ms);
        // Equal times are fine: several entries may fall in one millisecond.
        if (entry.ms < last_ms) {
            error = entry_error(number, start, "goes back in time");
            return false;
        }
        const bool bare = entry.kind == record_kind::SECRET || entry.kind == record_kind::END;
        if (bare && length != 0) {
            error = entry_error(number, start, "of this kind must hold no bytes");
            return false;
        }
        last_ms = entry.ms;
        entry.bytes = data.substr(at, length);
        at += length + 1;
        // The end entry is not stored, it only sets the flag. A file that stops cleanly between
        // entries still parses, with `complete` left false.
        if (entry.kind == record_kind::END)
            recording.complete = true;
        else
            recording.entries.push_back(entry);
    }
    return true;
}

}  // namespace quorle
