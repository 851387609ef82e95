// Time per key of the line editor on a long line with the cursor in its middle, in plain and
// split mode, with ASCII and with wide UTF-8 text, and the time of a split-screen redraw after a
// resize. Screen bytes are counted, not written.
//
// Usage: editor_bench [CPU seconds per case, default 1]

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "app/editor.h"
#include "app/keys.h"
#include "app/layout.h"
#include "base/client.h"
#include "base/screen.h"
#include "bench_support.h"

namespace {

using namespace quorle;

// A platform whose window size the benchmark sets.
class SizedPlatform : public bench::CountingPlatform {
  public:
    WindowSize window_size() override { return size; }
    WindowSize size;
};

double cpu_seconds() {
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

struct Result {
    double ns_per_key;
    double bytes_per_key;
};

// Runs `keys` (one key per element, each its own batch as a typist sends them) round after
// round for `seconds` of CPU time.
template <typename Keys>
Result time_keys(Client& client, SizedPlatform& platform, const Keys& keys, double seconds) {
    std::uint64_t done = 0;
    const std::uint64_t bytes_before = platform.out_bytes;
    const double start = cpu_seconds();
    const auto wall = std::chrono::steady_clock::now();
    while (cpu_seconds() - start < seconds) {
        for (const std::string& key : keys)
            line_editor(client, key, nullptr, nullptr);
        done += std::size(keys);
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    return {elapsed * 1e9 / static_cast<double>(done),
            static_cast<double>(platform.out_bytes - bytes_before) / static_cast<double>(done)};
}

void prepare(Client& client, bool split, const std::string& line, std::size_t cursor) {
    client.screen.split_active = 0;
    if (split) split_screen(client, "");
    client.editor.input_line = line;
    client.editor.after_cursor = line.size() - cursor;
    client.screen.input_view_top = 0;
    // Put the screen in the state the keys expect: the line drawn, the cursor in place.
    if (split) client.platform.write_out(render_input_area(client));
}

void run_editor_case(const char* name, bool utf8, bool split, const std::string& line,
                     std::size_t cursor, const std::string& character, double seconds) {
    SizedPlatform platform;
    Client client(platform);
    client.screen.utf8 = utf8;
    client.screen.size = platform.size;
    prepare(client, split, line, cursor);
    // Type a character and take it back: the line keeps its length and the cursor its place.
    const std::string typing[] = {character, "\x7f"};
    const Result typed = time_keys(client, platform, typing, seconds);
    const std::string moving[] = {extended_key(xkey::LEFT), extended_key(xkey::RIGHT)};
    const Result moved = time_keys(client, platform, moving, seconds);
    std::printf("%-34s %9.0f ns/key %7.0f bytes/key   moving: %7.0f ns/key %5.0f bytes/key\n", name,
                typed.ns_per_key, typed.bytes_per_key, moved.ns_per_key, moved.bytes_per_key);
}

void run_resize_case(const char* name, bool utf8, const std::string& line, double seconds) {
    SizedPlatform platform;
    Client client(platform);
    client.screen.utf8 = utf8;
    client.screen.size = platform.size;
    prepare(client, true, line, line.size() / 2);
    const WindowSize sizes[] = {{120, 40}, {60, 20}, {80, 24}};
    std::uint64_t done = 0;
    const std::uint64_t bytes_before = platform.out_bytes;
    const double start = cpu_seconds();
    const auto wall = std::chrono::steady_clock::now();
    while (cpu_seconds() - start < seconds) {
        for (const WindowSize& size : sizes) {
            platform.size = size;
            window_resized(client);
        }
        done += std::size(sizes);
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    std::printf("%-34s %9.0f ns/redraw %5.0f bytes/redraw\n", name,
                elapsed * 1e9 / static_cast<double>(done),
                static_cast<double>(platform.out_bytes - bytes_before) / static_cast<double>(done));
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    const bool have_utf8 = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;

    std::string ascii;
    for (int i = 0; i < 2000; ++i)
        ascii += static_cast<char>('a' + i % 26);
    // A line holds at most 2047 bytes: 680 wide characters of three bytes, 1360 columns.
    std::string wide;
    for (int i = 0; i < 680; ++i)
        wide += "\xe6\x97\xa5";

    std::printf("line editor, 2000-character ASCII line, cursor in the middle:\n");
    run_editor_case("  plain", false, false, ascii, 1000, "x", seconds);
    run_editor_case("  split 80x24", false, true, ascii, 1000, "x", seconds);
    if (have_utf8) {
        std::printf("line editor, 680 wide UTF-8 characters, cursor in the middle:\n");
        run_editor_case("  plain", true, false, wide, 340 * 3, "\xe6\x9c\xac", seconds);
        run_editor_case("  split 80x24", true, true, wide, 340 * 3, "\xe6\x9c\xac", seconds);
    }
    std::printf("split screen redraw after a resize (80x24, 120x40, 60x20 in turn):\n");
    run_resize_case("  2000-character ASCII line", false, ascii, seconds);
    if (have_utf8) run_resize_case("  680 wide UTF-8 characters", true, wide, seconds);
    return 0;
}
