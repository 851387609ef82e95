// The charset stage of a session: server bytes in the session's charset in, UTF-8 out, and
// typed UTF-8 back to the server's charset. It knows nothing of the command language. UTF-8,
// the default, passes through untouched.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorle {

// An iconv conversion descriptor, closed with its owner.
class IconvHandle {
  public:
    IconvHandle() = default;
    IconvHandle(const char* to, const char* from);
    ~IconvHandle();
    IconvHandle(IconvHandle&& other) noexcept;
    IconvHandle& operator=(IconvHandle&& other) noexcept;
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;
    bool valid() const { return handle_ != nullptr; }
    void* get() const { return handle_; }

  private:
    void* handle_ = nullptr;
};

inline constexpr std::string_view DEFAULT_CHARSET = "UTF-8";
// Bytes of an unfinished sequence kept for the next read; a longer tail is no sequence.
inline constexpr std::size_t CHARSET_CARRY_LIMIT = 16;

struct CharsetState {
    // The name as the player gave it (iconv's own spelling is accepted in any case).
    std::string name{DEFAULT_CHARSET};
    bool passthrough = true;
    IconvHandle decoder;  // charset -> UTF-8
    IconvHandle encoder;  // UTF-8 -> charset
    // The start of a multi-byte sequence that the last block cut off.
    std::string carry;
};

// True for every spelling of UTF-8 (utf8, UTF-8, utf_8).
bool is_utf8_name(std::string_view name);
// Sets the charset; false (and the state unchanged) when iconv does not know it both ways or it
// cannot carry plain ASCII byte for byte (UTF-16, say).
bool charset_set(CharsetState& state, std::string_view name);
// Appends the UTF-8 form of `in` to `out`. A sequence cut at the end of `in` waits for the next
// call; bytes invalid in the charset become U+FFFD. With `end_of_stream` a waiting tail is
// given up as U+FFFD.
void charset_decode(CharsetState& state, std::string_view in, std::string& out,
                    bool end_of_stream = false);
// Appends `utf8` in the charset to `out`; a character the charset cannot hold (or a byte that
// is no UTF-8) becomes '?'. Returns how many were replaced.
std::size_t charset_encode(CharsetState& state, std::string_view utf8, std::string& out);

}  // namespace quorle
