// read_command_file on arbitrary file contents.
#include <cstdint>
#include <cstdio>
#include <string>

#include "files/command_files.h"
#include "fuzz_support.h"

using namespace quorle;

// Hands the input to read_command_file through a real file, which "wb" truncates so nothing of an
// earlier input remains.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::enter_jail();
    fuzz::FuzzPlatform platform;
    Client client(platform);
    client.testing.command_budget = 20000;
    client.testing.loopback_only = true;
    std::FILE* f = std::fopen("fuzz-commands", "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    // Closing flushes stdio's buffer, so read_command_file finds the whole input in the file.
    std::fclose(f);
    try {
        Session* s = read_command_file(client, "fuzz-commands", nullptr);
        (void)s;
    } catch (const ProcessExit&) {
    }
    return 0;
}
