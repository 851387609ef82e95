/*
 * Packs messages for the stream socket between relay and client, and takes them apart again. A
 * stream keeps no message borders, so a receiver feeds whatever bytes arrive to FrameReader and
 * calls next until it returns false. The sender builds frames with append_frame and passes them to
 * send_fully.
 */
#include "detach/frames.h"

#include <sys/socket.h>

#include <cerrno>

namespace quorle {

// An empty payload still gives one frame, of length 0, because the body runs before the test.
// 70000 bytes become two frames, of 65535 and 4465; the reader does not join them again.
void append_frame(std::string& out, char kind, std::string_view payload) {
    do {
        const std::string_view part = payload.substr(0, MAX_FRAME_PAYLOAD);
        out += kind;
        out += static_cast<char>(part.size() >> 8);
        out += static_cast<char>(part.size() & 0xff);
        out += part;
        payload.remove_prefix(part.size());
    } while (!payload.empty());
}

std::string encode_size(WindowSize size) {
    std::string out;
    for (int value : {size.columns, size.rows}) {
        out += static_cast<char>((value >> 8) & 0xff);
        out += static_cast<char>(value & 0xff);
    }
    return out;
}

bool decode_size(std::string_view payload, WindowSize& size) {
    if (payload.size() != 4) return false;
    // Without the unsigned cast, where char is signed, a width of 200 (0x00c8) would decode as
    // -56.
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(payload[i]); };
    const int columns = at(0) << 8 | at(1);
    const int rows = at(2) << 8 | at(3);
    if (columns == 0 || rows == 0) return false;
    size = {columns, rows};
    return true;
}

bool FrameReader::next(char& kind, std::string& payload) {
    const std::size_t have = buffer_.size() - start_;
    if (have < 3) return false;
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(buffer_[start_ + i]); };
    const std::size_t length = static_cast<std::size_t>(at(1)) << 8 | at(2);
    // A frame still incomplete stays in the buffer untouched until more is fed.
    if (have < 3 + length) return false;
    kind = buffer_[start_];
    payload.assign(buffer_, start_ + 3, length);
    start_ += 3 + length;
    // Taken bytes go once they are the bigger part, so the buffer never grows with the stream.
    if (start_ * 2 >= buffer_.size()) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    return true;
}

bool send_fully(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace quorle
