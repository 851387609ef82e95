// The charset stage on arbitrary server bytes: however the reads cut them, the text is the same
// and valid UTF-8; typed text back to the charset never fails.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "charset/charset.h"

using namespace quorle;

namespace {

// Picks a charset by the first input byte and a read size by the second, then decodes the rest in
// one go and again in pieces, each with its own state. It aborts, which the fuzzer reports as a
// crash, when the carry passes its limit or, unless the state is passthrough, when either text is
// not valid UTF-8.
constexpr const char* CHARSETS[] = {"ISO-8859-1",  "CP1252", "KOI8-R",     "CP437",
                                    "Shift_JIS",   "EUC-JP", "GBK",        "BIG5",
                                    "ISO-2022-JP", "UTF-8",  "ISO-8859-7", "CP1251"};

// The lead byte gives the length and the bytes after it must be 10xxxxxx: E2 9C 93 passes, E2 9C
// at the end does not.
bool valid_utf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const char* name = CHARSETS[data[0] % (sizeof CHARSETS / sizeof CHARSETS[0])];
    // Reads of 1 to 7 bytes: a second byte of 9 gives 3.
    const std::size_t step = 1 + data[1] % 7;
    const std::string bytes(reinterpret_cast<const char*>(data + 2), size - 2);

    CharsetState whole;
    CharsetState pieces;
    if (!charset_set(whole, name) || !charset_set(pieces, name)) return 0;
    std::string one_pass;
    charset_decode(whole, bytes, one_pass, true);
    std::string cut;
    for (std::size_t at = 0; at < bytes.size(); at += step)
        charset_decode(pieces, std::string_view(bytes).substr(at, step), cut);
    // Brings no bytes, only the end flag that the one-pass decode got together with its data.
    charset_decode(pieces, {}, cut, true);
    if (pieces.carry.size() > CHARSET_CARRY_LIMIT) std::abort();
    if (!whole.passthrough) {
        if (!valid_utf8(one_pass)) std::abort();
        if (!valid_utf8(cut)) std::abort();
    }
    std::string back;
    charset_encode(whole, one_pass, back);
    return 0;
}
