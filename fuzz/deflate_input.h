// Fuzz input as a compressed stream, for the targets that feed the inflate stage.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>

namespace quorle::fuzz {

inline std::string deflated(const std::uint8_t* data, std::size_t size) {
    z_stream z{};
    deflateInit(&z, Z_BEST_SPEED);
    std::string out(deflateBound(&z, size) + 64, '\0');
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

}  // namespace quorle::fuzz
