// Reads a text file as lines cut into pieces of bounded length, the way every reader of the
// client sees files: a CR right before a LF belongs to the line end, a line longer than the
// bound arrives as several pieces, and a piece stops at a NUL byte as the C text it stands for
// would.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace quorle {

class LineReader {
  public:
    // At most `max_bytes` of the file are read; the rest is as if it were not there.
    LineReader(std::FILE* file, std::size_t max_piece, std::size_t max_bytes = SIZE_MAX)
        : file_(file), max_piece_(max_piece), bytes_left_(max_bytes) {}

    // The next piece without its line end; false at the end of the file.
    bool next(std::string& piece) {
        piece.clear();
        bool got_any = false;
        while (true) {
            int c = peek(0);
            if (c == EOF) return got_any;
            got_any = true;
            if (c == '\n') {
                consume(1);
                break;
            }
            if (c == '\r' && peek(1) == '\n') {
                consume(2);
                break;
            }
            if (piece.size() == max_piece_) break;  // the rest of the line is the next piece
            piece.push_back(static_cast<char>(c));
            consume(1);
            // A line exactly as long as the bound is still one line.
            if (piece.size() == max_piece_) {
                int d = peek(0);
                if (d == '\n') {
                    consume(1);
                    break;
                }
                if (d == '\r' && peek(1) == '\n') {
                    consume(2);
                    break;
                }
                break;
            }
        }
        std::size_t nul = piece.find('\0');
        if (nul != std::string::npos) piece.resize(nul);
        return true;
    }

  private:
    int peek(std::size_t k) {
        while (buffer_.size() - pos_ <= k) {
            if (eof_) return EOF;
            if (pos_ > 0) {
                buffer_.erase(0, pos_);
                pos_ = 0;
            }
            char block[4096];
            std::size_t n = std::fread(block, 1, std::min(sizeof block, bytes_left_), file_);
            bytes_left_ -= n;
            if (n == 0) {
                eof_ = true;
                return EOF;
            }
            buffer_.append(block, n);
        }
        return static_cast<unsigned char>(buffer_[pos_ + k]);
    }
    void consume(std::size_t n) { pos_ += n; }

    std::FILE* file_;
    std::size_t max_piece_;
    std::size_t bytes_left_;
    std::string buffer_;
    std::size_t pos_ = 0;
    bool eof_ = false;
};

}  // namespace quorle
