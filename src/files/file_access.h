// How the client opens the files a player names: files it reads as text (#read, #textin, the
// start-up file) and files it creates (logs, #write, #writesession).
#pragma once

#include <cstdio>
#include <string>

namespace quorle {

enum class TextFileProblem { none, cannot_open, directory, not_regular, too_large };

// Opens a regular file of at most MAX_READ_FILE_BYTES for reading. Anything else is refused
// without reading a byte: a device such as /dev/zero would never end, and a FIFO without a writer
// would block the whole client. Null with `problem` set when refused.
std::FILE* open_text_file(const std::string& path, TextFileProblem& problem);

// Opens a file for writing, emptied first. A new file is readable by its owner only, as logs and
// command files hold private conversations and passwords; an existing file keeps the permissions
// the player gave it.
std::FILE* create_private_file(const std::string& path);

}  // namespace quorle
