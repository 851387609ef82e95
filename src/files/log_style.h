// How a session's log is written: the format words given to #log, and the log itself.
#pragma once

#include <cstdio>
#include <string>

namespace quorle {

// Colours and effects in force, as SGR sequences left them (for the html log).
struct SgrState {
    int fg = -1;  // 0-15, or -1: default or fg_rgb
    int bg = -1;
    std::string fg_rgb;  // "#rrggbb" for 256-colour and true-colour sequences
    std::string bg_rgb;
    bool bold = false;
    bool faint = false;
    bool italic = false;
    bool underline = false;
    bool reverse = false;
};

struct LogStyle {
    // ansi and html record what the player was shown (the scrollback's lines) with colours;
    // without them the log records the traffic, as it always has.
    bool ansi = false;
    bool html = false;
    // Each line starts with the time.
    bool stamp = false;
    // The traffic log is at the start of a line (where a stamp goes).
    bool at_line_start = true;
    // Colours carried from one html line to the next.
    SgrState colours;
    bool shown_lines() const { return ansi || html; }
};

// A session's #log: the open file, how it is written, and why a write failed (the log is closed
// then) until the failure is reported.
struct SessionLog {
    std::FILE* file = nullptr;
    LogStyle style;
    std::string failure;
};

}  // namespace quorle
