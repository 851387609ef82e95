// Where the files the client ships (help, completion words) are found once the current
// directory and $HOME have none: beside the program, one folder up from it (a build folder in
// the source tree), then the installed data directory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorle {

struct Client;

// Paths of `file_name` in those places, in the order to try them.
std::vector<std::string> shipped_file_places(const Client& client, std::string_view file_name);
// The folders of those places for a program in `program_dir` (empty: unknown) and the installed
// data directory, written plainly and each once, as --help names them.
std::vector<std::string> shipped_file_folders(const std::string& program_dir);
// The directory of the running program, from /proc/self/exe; empty when unknown.
std::string program_directory();
// $XDG_CONFIG_HOME/quorle/quorlerc, or ~/.config/quorle/quorlerc; empty without either.
std::string xdg_startup_file(const Client& client);

}  // namespace quorle
