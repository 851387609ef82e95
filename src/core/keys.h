// Key input on Linux: turning terminal bytes into the keys the line editor knows, and the
// keyboard thread that reads them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorle {

struct Client;

inline constexpr char EXTENDED_KEY_MESSAGE[] = "I don't handle extended keys!!!\n";
// Keys gathered into one batch at most.
inline constexpr std::size_t KEY_BATCH_SIZE = 2048;
// How long to wait for the rest of an escape sequence before a lone ESC counts as the Escape key.
inline constexpr int ESCAPE_WAIT_MS = 30;

struct DecodedKeys {
    // Editor keys in typing order.
    std::string keys;
    // Cursor and function keys found; the editor refuses them.
    int extended = 0;
    // Input bytes used; the rest starts an escape sequence still arriving.
    std::size_t consumed = 0;
};

// Cursor and function keys arrive as CSI (ESC [ ...) or SS3 (ESC O ...) sequences, the Linux
// console's F1-F5 as ESC [ [ x; each counts as one extended key and yields no editor key. A NUL
// byte (Ctrl-Space) counts as an extended key too, since a line cannot hold it. With
// `input_complete` false an unfinished sequence at the end is left unconsumed; with it true an
// ESC that starts no sequence is the Escape key (byte 27).
DecodedKeys decode_keys(std::string_view input, bool input_complete);

// Reads key batches from `input_fd` for the rest of the run and feeds them to the line editor
// under the critical section. Returns only when the input ends.
void keyboard_thread(Client& client, int input_fd);

}  // namespace quorle
