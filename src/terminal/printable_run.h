// The end of a run of printable bytes, found sixteen bytes at a time: server text is mostly long
// printable runs, and both the terminal filter and the scrollback walk them.
#pragma once

#include <bit>
#include <cstddef>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorle {

// The end of the run from `i` of bytes that are neither a control character (below 0x20) nor
// DEL; with `ascii_only`, bytes above DEL end the run too.
inline std::size_t printable_run_end(std::string_view s, std::size_t i, bool ascii_only) {
    const std::size_t n = s.size();
#if defined(__SSE2__)
    const __m128i controls = _mm_set1_epi8(0x1F);
    const __m128i del = _mm_set1_epi8(0x7F);
    while (i + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
        // Unsigned: a byte is at most 0x1F when its minimum with 0x1F is the byte, and at least
        // 0x7F when its maximum with 0x7F is.
        const __m128i high =
            ascii_only ? _mm_cmpeq_epi8(_mm_max_epu8(v, del), v) : _mm_cmpeq_epi8(v, del);
        const __m128i stop = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, controls), v), high);
        const int mask = _mm_movemask_epi8(stop);
        if (mask != 0)
            return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
        i += 16;
    }
#endif
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F || (ascii_only && c > 0x7F)) break;
        ++i;
    }
    return i;
}

}  // namespace quorle
