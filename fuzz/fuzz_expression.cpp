// evaluate_expression on arbitrary texts.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "interp/expression.h"

using namespace quorle;

// Evaluates at most the first 2047 bytes of the input with a new client, and takes a ProcessExit
// as a normal end.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzPlatform platform;
    Client client(platform);
    std::string text(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 2047));
    try {
        evaluate_expression(client, text);
    } catch (const ProcessExit&) {
    }
    return 0;
}
