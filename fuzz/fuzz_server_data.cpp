// Server text is data: arbitrary server blocks (lines and GMCP) go through actions, substitutes
// and hooks that insert what they capture into commands, and whatever the text holds, the client
// runs only what the player's definitions name. Checked after every block: no exit, #system only
// as written with the text as one word, no definition, variable, session or switch made or
// changed by the text, and every line sent to the server one the definitions can send.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "interp/data_text.h"
#include "interp/parser.h"
#include "session/pipeline.h"

using namespace quorle;

namespace {

constexpr char SHELL_COMMAND[] = "printf '%s' \"${1}\" >> words";
constexpr char EMPTY_SHELL_COMMAND[] = "printf '%s'  >> words";

// Refuses every shell command but the one the SYS action writes, which must get its text as one
// word with no marks in it.
class CheckingPlatform : public fuzz::FuzzPlatform {
  public:
    int run_shell(const std::string& command, const std::vector<std::string>& words) override {
        // A capture that is empty once mark bytes are dropped inserts nothing.
        const bool empty_capture = command == EMPTY_SHELL_COMMAND && words.empty();
        if (!empty_capture &&
            (command != SHELL_COMMAND || words.size() != 1 || has_data_mark(words[0])))
            std::abort();
        return 0;
    }
};

const char* const DEFINITIONS[] = {
    "#variable {pw} {hunter2}",
    "#variable {leader} {nobody}",
    "#action {%1 tells you %2} {#showme TELL from %1: %2}",
    "#action {%1 asks: %2} {reply %2}",
    "#alias {reply} {tell friend %1}",
    "#action {%1 says 'follow me'} {follow %1}",
    "#action {%1 shouts %2} {#if {1} {say %%2};#loop {1,2} {yell %%1 %0}}",
    "#action {^LEAD %1} {#variable {leader} {%%1}}",
    "#action {^WHO?} {tell $leader}",
    "#action {^HP %1!} {#if {%1 < 100} {drink}}",
    "#action {^SYS %1} {#system printf '%s' %1 >> words}",
    "#substitute {%1 whispers %2} {%2 asks: %1}",
    "#hook {Comm.Say} {say %1}",
    "#hook {Room.Info} {#showme ROOM $[Room.Info.name] %0}",
};

// Every line the definitions can send starts with one of these (the whole line for "drink").
bool allowed_line(std::string_view line) {
    // A hook whose payload is empty sends the bare word.
    if (line == "say") return true;
    for (std::string_view prefix : {"tell ", "follow", "say ", "yell ", "drink"})
        if (line.substr(0, prefix.size()) == prefix) return true;
    return false;
}

// What the server end has received, less the telnet answers, cut into lines at "\n\r".
void check_sent(int fd, std::string& pending) {
    char buf[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) break;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
    }
    std::string text;
    std::size_t i = 0;
    while (i < pending.size()) {
        const unsigned char c = static_cast<unsigned char>(pending[i]);
        if (c != 0xff) {
            text += pending[i++];
            continue;
        }
        if (i + 1 >= pending.size()) break;
        const unsigned char verb = static_cast<unsigned char>(pending[i + 1]);
        if (verb == 0xfa) {  // SB ... IAC SE
            const std::size_t end = pending.find("\xff\xf0", i + 2);
            if (end == std::string::npos) break;
            i = end + 2;
        } else if (verb >= 0xfb) {
            if (i + 2 >= pending.size()) break;
            i += 3;
        } else {
            i += 2;
        }
    }
    pending.erase(0, i);
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\n\r", start)) != std::string::npos; start = end + 2) {
        if (!allowed_line(std::string_view(text).substr(start, end - start))) std::abort();
    }
    // A line still open waits for its end with the next block.
    pending.insert(0, text.substr(start));
}

int list_sizes(const Session& s) {
    return static_cast<int>(
        s.triggers.aliases.entries.size() + s.triggers.actions.entries.size() +
        s.triggers.substitutes.entries.size() + s.triggers.highlights.entries.size() +
        s.triggers.antisubstitutes.entries.size() + s.triggers.hooks.entries.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::enter_jail();
    CheckingPlatform platform;
    Client client(platform);
    client.testing.command_budget = 20000;
    client.testing.loopback_only = true;
    client.switches.message_flags.fill(0);
    try {
        for (const char* line : DEFINITIONS)
            run_input_line(client, line, nullptr);
        fuzz::SocketSession sock(client, "fz");
        Session* s = sock.session;
        const int definitions = list_sizes(*s);
        std::string pending;
        // GMCP on, so that the input can hold GMCP frames.
        const std::string will_gmcp = "\xff\xfb\xc9";
        std::string input = will_gmcp;
        input.append(reinterpret_cast<const char*>(data), size);
        std::size_t pos = 0;
        while (pos < input.size() && !s->closed) {
            const std::size_t n = std::min(input.size() - pos, fuzz::SocketSession::SERVE_PIECE);
            if (!sock.serve(client, input.data() + pos, n)) break;
            pos += n;
            check_sent(sock.server_fd, pending);
            // Nothing the text said changed what the player defined or switched.
            if (list_sizes(*s) != definitions || s->triggers.variables.entries.size() != 2 ||
                client.session_list.size() != 1 || client.switches.command_char != '#' ||
                client.switches.verbatim_on || !client.switches.speedwalk_on ||
                client.switches.echo_on || client.switches.subs_ignored ||
                !client.switches.presub_on || s->ignore_actions)
                std::abort();
        }
        client.reap_closed_sessions();
    } catch (const ProcessExit&) {
        std::abort();  // only #end or #zap could get here, and no definition runs them
    }
    return 0;
}
