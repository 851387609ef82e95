// What an attached terminal's relay and the client say over their Unix socket: frames of a kind
// byte, a two-byte big-endian length and the payload.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/platform.h"

namespace quorle {

enum FrameKind : char {
    // Relay to client, first: 't' (take over) or 'r' (join read-only), then the window size.
    FRAME_HELLO = 'h',
    FRAME_KEYS = 'k',    // typed bytes
    FRAME_SIZE = 's',    // the relay's terminal changed size
    FRAME_OUTPUT = 'o',  // client to relay: screen bytes
    FRAME_NOTICE = 'n',  // client to relay: a last line for the player, then the socket closes
};

inline constexpr std::size_t MAX_FRAME_PAYLOAD = 0xffff;

// Appends one or more frames (long payloads are split) to `out`.
void append_frame(std::string& out, char kind, std::string_view payload);
std::string encode_size(WindowSize size);
// False when the payload is no size.
bool decode_size(std::string_view payload, WindowSize& size);

// Takes bytes as they come and hands out whole frames.
class FrameReader {
  public:
    void feed(std::string_view bytes) { buffer_.append(bytes); }
    // The next whole frame; false when none is complete yet.
    bool next(char& kind, std::string& payload);

  private:
    std::string buffer_;
    std::size_t start_ = 0;
};

// Writes all of `bytes` to a socket, going on after partial writes; false when it failed.
bool send_fully(int fd, std::string_view bytes);

}  // namespace quorle
