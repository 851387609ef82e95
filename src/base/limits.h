// Named sizes of the client.
#pragma once

#include <cstddef>

namespace quorle {

// Interpreter texts hold at most this many characters (a 2048-byte buffer with its zero byte).
inline constexpr std::size_t MAX_TEXT = 2047;
inline constexpr int READ_BLOCK_SIZE = 512;
inline constexpr int HISTORY_SIZE = 30;
inline constexpr int PATH_CAPACITY = 200;
inline constexpr int EXPRESSION_TABLE_SIZE = 100;
// Bound on nested run_input_line calls (self-calling aliases, actions firing actions...).
inline constexpr int MAX_NESTING = 64;
// The largest file #read, #textin and the start-up file take.
inline constexpr std::size_t MAX_READ_FILE_BYTES = std::size_t{16} << 20;
inline constexpr char VERSION_TEXT[] = "1.0.0    ";  // always 9 characters

}  // namespace quorle
