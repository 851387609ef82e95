// What a session keeps for #record and #replay (replay/record.h, replay/replay.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace quorle {

// #record: the file the session's traffic goes to while it records.
struct SessionRecorder {
    std::FILE* file = nullptr;
    std::string path;
    // On the platform's monotonic clock: entry times count from here.
    std::int64_t start_ms = 0;
    std::size_t received = 0;
    std::size_t sent = 0;
    // One entry as written, reused.
    std::string entry;
    SessionRecorder() = default;
    SessionRecorder(const SessionRecorder&) = delete;
    SessionRecorder& operator=(const SessionRecorder&) = delete;
    ~SessionRecorder() {
        if (file) std::fclose(file);
    }
};

// The recording a replayed session plays as its server (replay/replay.cpp).
struct ReplayFeed;
struct ReplayFeedDeleter {
    void operator()(ReplayFeed* feed) const;
};

struct SessionReplay {
    SessionRecorder recorder;
    // Set for a session whose server is a recording.
    std::unique_ptr<ReplayFeed, ReplayFeedDeleter> feed;
};

}  // namespace quorle
