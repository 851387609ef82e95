// quorle --replay FILE [--commands FILE] [--out FILE]: plays a recording at once with no terminal,
// through the same session, pipeline and triggers as #replay, and writes every line shown as
// plain text, the lines the session would send marked "#WOULD SEND: ".
#pragma once

#include <string>
#include <vector>

namespace quorle {

// The command line asks for a headless replay.
bool is_headless_replay(const std::vector<std::string>& arguments);
// Runs it; the exit status: 0 done, 1 a file that could not be read or written, 2 a wrong
// command line.
int run_headless_replay(const std::vector<std::string>& arguments, const std::string& program_dir);

}  // namespace quorle
