// process_session_input on arbitrary server blocks, with every trigger kind defined.

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "interp/parser.h"
#include "session/pipeline.h"

using namespace quorle;

// Sets up the definitions first, with no session, then connects one and feeds it the input as
// server output. The replies are drained by a thread, so a full socket buffer does not hold the
// client up.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::enter_jail();
    fuzz::FuzzPlatform platform;
    Client client(platform);
    client.testing.command_budget = 20000;
    client.testing.loopback_only = true;
    try {
        const char* setup[] = {
            "#variable {who} {Bob}",
            "#action {%1 tells you %2} {#showme heard %2 from %1} {2}",
            "#action {^$who arrives} {say hi $who}",
            "#action {assword:} {#nop}",
            "#substitute {%1 hits you} {%1 tickles you}",
            "#gag {spam}",
            "#gag {^junk %0}",
            "#antisubstitute {safe}",
            "#highlight {red,bold} {%1 tells you}",
            "#highlight {light blue} {dragon}",
            "#highlight {5,b red} {^}",
        };
        for (const char* line : setup)
            run_input_line(client, line, nullptr);
        fuzz::SocketSession sock(client, "fz");
        sock.start_drain();
        // The first byte picks the switches so both trigger orders are explored.
        if (size > 0) {
            // A first byte of 5 turns presub_on on, leaves subs_ignored off and sets split_active.
            client.switches.presub_on = data[0] & 1;
            client.switches.subs_ignored = (data[0] >> 1) & 1;
            client.screen.split_active = (data[0] >> 2) & 1;
            // The split flag is set directly, without split_screen, so the input position is given
            // by hand.
            client.screen.input_row = 23;
            client.screen.input_col = 1;
            // The switch byte is not served: a one-byte input sends nothing.
            ++data;
            --size;
        }
        // Goes out in pieces of at most 700 bytes, so 1500 bytes arrive as 700, 700 and 100.
        sock.serve_all(client, data, size);
        client.reap_closed_sessions();
    } catch (const ProcessExit&) {
    }
    return 0;
}
