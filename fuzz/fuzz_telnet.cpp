// The telnet layer on arbitrary server bytes cut at arbitrary places, plain and through MCCP2
// inflation (a valid stream of fuzzed text, and fuzzed bytes taken as a compressed stream).

#include <cstdint>
#include <cstdlib>
#include <string>

#include "deflate_input.h"
#include "telnet/telnet.h"

using namespace quorle;
using quorle::fuzz::deflated;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t mode = data[0];
    const std::size_t step = 1 + data[1] % 97;  // how the reads cut the stream
    data += 2;
    size -= 2;

    std::string stream;
    if (mode & 1) {
        // Plain front, then a compressed stream of the back, then plain again.
        const std::size_t half = size / 2;
        stream.assign(reinterpret_cast<const char*>(data), half);
        stream += "\xff\xfb\x56\xff\xfa\x56\xff\xf0";
        stream += deflated(data + half, size - half);
        stream += "tail\r\n";
    } else if (mode & 2) {
        // The fuzzed bytes themselves as the compressed stream.
        stream = "\xff\xfb\x56\xff\xfa\x56\xff\xf0";
        stream.append(reinterpret_cast<const char*>(data), size);
    } else {
        stream.assign(reinterpret_cast<const char*>(data), size);
    }

    TelnetState t;
    t.terminal_known = true;
    if (mode & 4) telnet_set_negotiation(t, false);
    std::string block;
    std::size_t pos = 0;
    int round = 0;
    while (pos < stream.size() && !t.failed) {
        const std::size_t n = std::min(step, stream.size() - pos);
        std::size_t used = 0;
        while (used < n && !t.failed) {
            const std::size_t took = telnet_receive(t, stream.data() + pos + used, n - used);
            used += took;
            if (telnet_pending(t) > INFLATE_OUTPUT_LIMIT + 16384 + 512 + n) std::abort();
            while (telnet_pending(t) > 0 || !t.prompt_ends.empty()) {
                telnet_take_block(t, block, 512);
                if (block.size() > 512) std::abort();
            }
            if (took == 0 && !t.failed && !telnet_compressing(t)) std::abort();
        }
        pos += used;
        if (t.sb_payload.size() > SUBNEGOTIATION_LIMIT) std::abort();
        if ((mode & 8) && ++round % 7 == 0) telnet_window_changed(t, round, 300 - round);
        if ((mode & 16) && round % 11 == 5) telnet_set_negotiation(t, round % 2 == 0);
        t.replies.clear();
        t.events.clear();
    }
    return 0;
}
