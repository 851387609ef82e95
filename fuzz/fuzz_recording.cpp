// parse_recording on arbitrary bytes: it never reads outside them, and what it accepts writes
// back to a file that reads the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "replay/recording.h"

using namespace quorle;

// Parses the input, writes the accepted entries out again and parses that, aborting if the two
// results differ.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Recording recording;
    std::string error;
    if (!parse_recording(text, recording, error)) {
        // A refusal must come with a message.
        if (error.empty()) std::abort();
        return 0;
    }
    std::string written = recording_header();
    std::int64_t last = 0;
    for (const RecordEntry& entry : recording.entries) {
        // Times may repeat but not go back, and as last starts at 0 a negative first time aborts
        // too.
        if (entry.ms < last) std::abort();
        // The entries are views into the input, so even an empty one must point inside it.
        if (entry.bytes.data() < text.data() ||
            entry.bytes.data() + entry.bytes.size() > text.data() + text.size())
            std::abort();
        last = entry.ms;
        append_record_entry(written, entry.kind, entry.ms, entry.bytes);
    }
    // The end record is rebuilt from the complete flag with the last entry's time, or 0 without
    // entries.
    if (recording.complete) append_record_entry(written, record_kind::END, last, "");
    Recording again;
    if (!parse_recording(written, again, error)) std::abort();
    if (again.complete != recording.complete || again.entries.size() != recording.entries.size())
        std::abort();
    for (std::size_t i = 0; i < again.entries.size(); ++i)
        if (again.entries[i].kind != recording.entries[i].kind ||
            again.entries[i].ms != recording.entries[i].ms ||
            again.entries[i].bytes != recording.entries[i].bytes)
            std::abort();
    return 0;
}
