#include "charset/charset.h"

#include <iconv.h>

#include <cerrno>
#include <utility>

namespace quorle {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

iconv_t as_iconv(void* handle) {
    return static_cast<iconv_t>(handle);
}

// Bytes of the UTF-8 character a lead byte starts; 1 for a byte that starts none.
std::size_t utf8_length(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    return 1;
}

// One pass of iconv over `in` into `out`, growing it. Returns the error that stopped it (0 when
// all of `in` went through); `in` is left at the byte that stopped it.
int convert(iconv_t cd, std::string_view& in, std::string& out) {
    while (!in.empty()) {
        const std::size_t old_size = out.size();
        const std::size_t room = in.size() * 4 + 16;
        out.resize(old_size + room);
        char* src = const_cast<char*>(in.data());
        std::size_t src_left = in.size();
        char* dst = out.data() + old_size;
        std::size_t dst_left = room;
        const std::size_t r = ::iconv(cd, &src, &src_left, &dst, &dst_left);
        const int err = r == static_cast<std::size_t>(-1) ? errno : 0;
        out.resize(old_size + (room - dst_left));
        in.remove_prefix(in.size() - src_left);
        if (err == E2BIG) continue;
        if (err != 0) return err;
    }
    return 0;
}

// Ends a stateful encoding's output in its initial state (ISO-2022-JP back to ASCII).
void finish(iconv_t cd, std::string& out) {
    char buffer[32];
    char* dst = buffer;
    std::size_t left = sizeof buffer;
    ::iconv(cd, nullptr, nullptr, &dst, &left);
    out.append(buffer, sizeof buffer - left);
}

}  // namespace

IconvHandle::IconvHandle(const char* to, const char* from) {
    iconv_t cd = ::iconv_open(to, from);
    if (cd != reinterpret_cast<iconv_t>(-1)) handle_ = cd;
}

IconvHandle::~IconvHandle() {
    if (handle_) ::iconv_close(as_iconv(handle_));
}

IconvHandle::IconvHandle(IconvHandle&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

IconvHandle& IconvHandle::operator=(IconvHandle&& other) noexcept {
    if (this != &other) {
        if (handle_) ::iconv_close(as_iconv(handle_));
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

bool is_utf8_name(std::string_view name) {
    std::string plain;
    for (char c : name) {
        if (c == '-' || c == '_') continue;
        plain += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return plain == "UTF8";
}

bool charset_set(CharsetState& state, std::string_view name) {
    if (name.empty()) return false;
    if (is_utf8_name(name)) {
        state.name = name;
        state.passthrough = true;
        state.decoder = IconvHandle();
        state.encoder = IconvHandle();
        state.carry.clear();
        return true;
    }
    const std::string text(name);
    IconvHandle decoder("UTF-8", text.c_str());
    IconvHandle encoder(text.c_str(), "UTF-8");
    if (!decoder.valid() || !encoder.valid()) return false;
    // Telnet, the line ends and '?' need ASCII to stay as it is.
    std::string_view probe = "?az AZ09\n\r";
    std::string ascii;
    if (convert(as_iconv(encoder.get()), probe, ascii) != 0 || ascii != "?az AZ09\n\r")
        return false;
    finish(as_iconv(encoder.get()), ascii);
    state.name = name;
    state.passthrough = false;
    state.decoder = std::move(decoder);
    state.encoder = std::move(encoder);
    state.carry.clear();
    return true;
}

void charset_decode(CharsetState& state, std::string_view in, std::string& out,
                    bool end_of_stream) {
    if (state.passthrough) {
        out.append(in);
        return;
    }
    iconv_t cd = as_iconv(state.decoder.get());
    std::string joined;
    if (!state.carry.empty()) {
        joined.swap(state.carry);
        joined.append(in);
        in = joined;
    }
    while (!in.empty()) {
        const int err = convert(cd, in, out);
        if (err == 0) break;
        if (err == EINVAL && !end_of_stream && in.size() < CHARSET_CARRY_LIMIT) {
            // The rest of the sequence comes with the next read.
            state.carry.assign(in);
            return;
        }
        // An invalid byte, or a cut sequence that can never end: one U+FFFD for its first byte,
        // and the decoder starts again after it.
        out += REPLACEMENT;
        in.remove_prefix(1);
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
}

std::size_t charset_encode(CharsetState& state, std::string_view utf8, std::string& out) {
    if (state.passthrough) {
        out.append(utf8);
        return 0;
    }
    iconv_t cd = as_iconv(state.encoder.get());
    std::size_t replaced = 0;
    while (!utf8.empty()) {
        const int err = convert(cd, utf8, out);
        if (err == 0) break;
        // A character the charset lacks, or broken UTF-8: one '?' for the whole character.
        std::size_t skip =
            std::min(utf8_length(static_cast<unsigned char>(utf8.front())), utf8.size());
        for (std::size_t i = 1; i < skip; ++i)
            if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) skip = i;
        finish(cd, out);
        out += '?';
        ++replaced;
        utf8.remove_prefix(skip);
    }
    finish(cd, out);
    return replaced;
}

}  // namespace quorle
