// zlib streams for tests of compressed server text.
#pragma once

#include <zlib.h>

#include <string>

namespace quorle::test {

// A zlib stream of `text`, flushed so that all of it can be inflated; `finish` ends the stream.
inline std::string deflate_text(const std::string& text, bool finish = true,
                                int level = Z_DEFAULT_COMPRESSION) {
    z_stream z{};
    deflateInit(&z, level);
    std::string out(deflateBound(&z, text.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, finish ? Z_FINISH : Z_SYNC_FLUSH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

}  // namespace quorle::test
