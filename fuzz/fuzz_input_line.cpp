// run_input_line on arbitrary lines, with a connected session and some definitions.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "interp/parser.h"

using namespace quorle;

// Makes an alias, an action, a variable and a path pair before any session exists, then runs the
// input line by line, the session each line returns becoming the active one for the next.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::enter_jail();
    fuzz::FuzzPlatform platform;
    Client client(platform);
    client.testing.command_budget = 20000;
    client.testing.loopback_only = true;
    Session* s = nullptr;
    try {
        run_input_line(client, "#alias {k} {kill %1;get all}", nullptr);
        run_input_line(client, "#action {%1 tells you %2} {say %2 back;#math x {$x+1}} {3}",
                       nullptr);
        run_input_line(client, "#variable {hp} {50}", nullptr);
        run_input_line(client, "#pathdir {n} {s}", nullptr);
        fuzz::SocketSession sock(client, "fz");
        sock.start_drain();
        s = sock.session;
        std::string input(reinterpret_cast<const char*>(data), size);
        std::size_t start = 0;
        // Each input line is one typed line.
        while (start <= input.size()) {
            // For "a\n" start reaches 2, the input's size, so an empty last line runs too; an
            // empty input also runs one empty line.
            std::size_t end = input.find('\n', start);
            if (end == std::string::npos) end = input.size();
            // Bytes past 2047 are dropped, not run as another line, since start moves on past the
            // newline.
            std::string line = input.substr(start, std::min<std::size_t>(end - start, 2047));
            client.active_session = run_input_line(client, line, client.active_session);
            client.reap_closed_sessions();
            start = end + 1;
        }
    } catch (const ProcessExit&) {
    }
    (void)s;
    return 0;
}
