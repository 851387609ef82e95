// match_pattern on an arbitrary pattern and line (split at the first newline).
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "interp/parser.h"
#include "triggers/actions.h"

using namespace quorle;

// Splits the input at its first newline into a pattern and a line and matches them in a client
// that holds two variables; the result is dropped, so a failure shows as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzPlatform platform;
    Client client(platform);
    std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t cut = input.find('\n');
    // Without a newline cut is npos, so min yields 2047 and the line stays empty.
    std::string pattern = input.substr(0, std::min<std::size_t>(cut, 2047));
    std::string line =
        cut == std::string::npos ? std::string() : input.substr(cut + 1, std::string::npos);
    if (line.size() > 2047) line.resize(2047);
    try {
        run_input_line(client, "#variable {a} {x%1y}", nullptr);
        run_input_line(client, "#variable {name} {Bob}", nullptr);
        match_pattern(client, line, pattern, nullptr);
    } catch (const ProcessExit&) {
    }
    return 0;
}
