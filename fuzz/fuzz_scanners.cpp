// The argument scanners and the reference replacement on arbitrary texts.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "interp/references.h"
#include "interp/scanner.h"

using namespace quorle;

// Data marks around text from outside take no room in an interpreter text.
static std::size_t plain_size(const std::string& text) {
    std::size_t n = 0;
    // For the bytes 0e 'a' 'b' 0f the result is 2, though the string holds 4.
    for (char c : text)
        if (c != '\x0e' && c != '\x0f') ++n;
    return n;
}

// Each scanner returns an offset into the text, which must not pass its end, and what it extracts
// may not be longer than the text. The replacements may grow the text, so they are held to a fixed
// 2047 instead.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzPlatform platform;
    Client client(platform);
    std::string text(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 2047));
    std::string out;
    try {
        std::size_t p = skip_blanks(text);
        if (p > text.size()) __builtin_trap();
        for (bool whole : {false, true}) {
            p = take_argument(client, text, out, whole);
            if (p > text.size() || out.size() > text.size()) __builtin_trap();
        }
        p = take_word(text, out);
        if (p > text.size() || out.size() > text.size()) __builtin_trap();
        p = take_rest(text, out);
        if (p > text.size() || out.size() > text.size()) __builtin_trap();
        p = take_command_rest(text, out);
        if (p > text.size() || out.size() > text.size()) __builtin_trap();
        // In-place extraction must work as the parser uses it.
        std::string inplace = text;
        // Source and destination are one string here; the result goes unchecked, so only a crash
        // or a sanitizer report shows a fault.
        take_rest(inplace, inplace);
        // Argument 1 is the text itself, so a text full of %1 can ask for far more than 2047
        // bytes: 1023 references of 2047 bytes each.
        client.interp.argument_values[1] = text;
        client.interp.argument_values[2] = "a;b";
        replace_arguments(client, text, out);
        if (plain_size(out) > 2047) __builtin_trap();
        replace_variables(client, text, out, nullptr);
        if (plain_size(out) > 2047) __builtin_trap();
        prepare_command_text(client, text, out, nullptr);
        if (plain_size(out) > 2047) __builtin_trap();
    } catch (const ProcessExit&) {
    }
    return 0;
}
