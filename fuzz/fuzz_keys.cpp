// Key bytes through the key decoder and the line editor, in plain and split mode, with and
// without UTF-8 and at several window sizes, with resizes between batches. Checks that the
// line stays within its bounds, holds no control bytes, and that the cursor stays on a character
// boundary and, in split mode, on the input rows.
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/editor.h"
#include "app/keys.h"
#include "app/layout.h"
#include "base/limits.h"
#include "base/screen.h"
#include "base/text_width.h"
#include "fuzz_support.h"

using namespace quorle;

namespace {

class SizedPlatform : public fuzz::FuzzPlatform {
  public:
    WindowSize window_size() override { return size; }
    WindowSize size;
};

constexpr WindowSize SIZES[] = {{80, 24}, {120, 40}, {60, 20}, {20, 5}, {2, 3}, {200, 4}};

void check(const Client& client) {
    const std::string& line = client.editor.input_line;
    if (line.size() > MAX_TEXT) std::abort();
    for (char c : line)
        if (static_cast<unsigned char>(c) < 0x20) std::abort();
    const std::size_t cursor = client.editor.cursor(line);
    std::size_t pos = 0;
    while (pos < cursor)
        pos += char_length(line, pos, client.screen.utf8);
    if (pos != cursor || pos > line.size()) std::abort();
    // Windows too small for a divider, an output area and an input row only must not crash.
    const WindowSize window = client.screen.size;
    if (client.screen.split_active && client.switches.input_echo && window.rows >= 4 &&
        window.columns >= 3) {
        if (client.screen.input_row <= client.screen.split_row ||
            client.screen.input_row > client.screen.size.rows)
            std::abort();
        if (client.screen.input_col < 1 || client.screen.input_col > client.screen.size.columns)
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool locale = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
    (void)locale;
    if (size < 1) return 0;
    SizedPlatform platform;
    Client client(platform);
    const std::uint8_t flags = data[0];
    client.screen.utf8 = (flags & 1) != 0;
    platform.size = SIZES[(flags >> 2) % std::size(SIZES)];
    client.screen.size = platform.size;
    client.completion.words = {"north", "northeast", "\xe6\x97\xa5\xe6\x9c\xac", "x"};
    client.editor.previous_line = "kill orc";
    Session session;
    session.history[0] = "look";
    session.history[1] = std::string(300, 'h');
    if (flags & 2) split_screen(client, "");
    std::size_t i = 1;
    while (i < size) {
        const std::size_t length = data[i] % 48;
        ++i;
        if (length == 47) {
            // A resize between batches.
            platform.size = SIZES[(i < size ? data[i] : 0) % std::size(SIZES)];
            window_resized(client);
            check(client);
            ++i;
            continue;
        }
        std::string input(reinterpret_cast<const char*>(data + i), std::min(length, size - i));
        i += input.size();
        DecodedKeys keys = decode_keys(input, true);
        std::string_view batch = keys.keys;
        while (!batch.empty()) {
            std::size_t used = 0;
            line_editor(client, batch, &session, &used);
            check(client);
            batch.remove_prefix(std::max<std::size_t>(used, 1));
        }
    }
    return 0;
}
