/*
 * Switches reader mode and builds output for a screen that is only appended to. For one piece of
 * output, reader_begin_output, reader_add_text and reader_end_output work in that order on the
 * same string: the first leaves the row of the typed text, the last writes that text again below
 * the new output. Between rounds client.reader.typed_open remembers whether typed text stands on
 * the last row. The #reader command sets the client.reader fields these functions read, so a
 * change shows from the next output on.
 */
#include "reader/reader.h"

#include <algorithm>

#include "app/bindings.h"
#include "app/layout.h"
#include "app/status_line.h"
#include "base/client.h"
#include "base/screen.h"
#include "interp/scanner.h"
#include "session/telnet_session.h"

namespace quorle {

namespace {

// The review and speech keys reader mode and speech bring, unless the player bound them.
constexpr struct {
    const char* key;
    const char* command;
} DEFAULT_KEYS[] = {
    {"alt-p", "#review previous"}, {"alt-n", "#review next"}, {"alt-c", "#review current"},
    {"alt-f", "#review first"},    {"alt-l", "#review last"}, {"alt-b", "#review buffer"},
    {"alt-s", "#reader status"},   {"alt-v", "#vitals"},      {"alt-x", "#speech stop"},
};

// Ends a CSI sequence: in ESC[1;31m the digits and the semicolon lie below 0x40, and m (0x6d) is
// the final byte.
bool is_final_byte(char c) {
    return c >= 0x40 && c <= 0x7e;
}

void say_mode(Client& client) {
    print_line(client,
               std::string("#READER MODE IS ") + (client.reader.on ? "ON" : "OFF") +
                   (client.reader.colours ? ", WITH COLOURS." : ", WITHOUT COLOURS."),
               nullptr);
}

void read_status(Client& client) {
    if (client.status.template_text.empty()) {
        print_line(client, "#NO STATUS LINE IS SET.", nullptr);
        return;
    }
    // One column less than the screen, but at least 1: 80 columns give 79, and 0 or 1 give 1.
    const std::string text =
        without_colours(render_status(client, client.status.template_text, client.active_session,
                                      std::max(1, client.screen.size.columns - 1)));
    speak_and_show(client, text);
}

}  // namespace

bool reader_on(const Client& client) {
    return client.reader.on;
}

std::string without_colours(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\x1b') {
            out += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '[') {
            // Steps over the bracket first, since '[' is 0x5b and would itself count as a final
            // byte. The for loop's ++i then passes the real one, so ESC[31mHi leaves Hi. A
            // sequence cut off before its final byte takes the rest of the text with it.
            i += 2;
            while (i < text.size() && !is_final_byte(text[i]))
                ++i;
        } else if (i + 1 < text.size()) {
            ++i;
        }
    }
    return out;
}

void reader_begin_output(Client& client, std::string& out, bool whole_line) {
    // Typed text forces a line end even when whole_line is false, or the output would run on from
    // the player's words.
    if (client.reader.typed_open || (whole_line && client.screen.output_column > 1)) out += "\n\r";
    client.reader.typed_open = false;
}

void reader_add_text(const Client& client, std::string& out, std::string_view text) {
    if (client.reader.colours)
        out += text;
    else
        out += without_colours(text);
}

void reader_end_output(Client& client, std::string& out, bool at_row_start) {
    const std::string& typed = client.editor.input_line;
    // Here typed_open stays false, so the next output adds no line end for typed text.
    if (typed.empty() || !client.switches.input_echo) return;
    if (!at_row_start) out += "\n\r";
    out += typed;
    client.reader.typed_open = true;
    client.screen.input_disturbed = 0;
}

void set_reader_mode(Client& client, bool on) {
    if (on && client.screen.split_active) unsplit_screen(client);
    client.reader.on = on;
    client.reader.typed_open = false;
    if (on) add_default_bindings(client);
    // A server that asks for the terminal type again hears of the screen reader.
    for (auto& session : client.session_list)
        if (session->link.telnet.terminal_known) telnet_identify(client, *session);
}

void add_default_bindings(Client& client) {
    // try_emplace leaves a key that is already bound alone, so this can run again each time the
    // mode is turned on.
    for (const auto& key : DEFAULT_KEYS)
        client.editor.bindings.try_emplace(key_code(key.key), key.command);
}

Session* cmd_reader(Client& client, std::string& args, Session* session, std::string_view) {
    std::string word, value;
    std::string_view rest = args;
    rest.remove_prefix(take_argument(client, rest, word, false));
    take_argument(client, rest, value, false);
    if (word.empty()) {
        say_mode(client);
    } else if (word == "on" || word == "off") {
        set_reader_mode(client, word == "on");
        print_line(client, word == "on" ? "#OK. READER MODE IS ON." : "#OK. READER MODE IS OFF.",
                   nullptr);
    } else if ((word == "colours" || word == "colors") && (value == "on" || value == "off")) {
        client.reader.colours = value == "on";
        print_line(client,
                   client.reader.colours ? "#OK. READER MODE SHOWS COLOURS."
                                         : "#OK. READER MODE SHOWS NO COLOURS.",
                   nullptr);
    } else if (word == "status") {
        read_status(client);
    } else {
        // Also reached by colours without on or off after it.
        print_line(client, "#READER: ON, OFF, COLOURS ON|OFF OR STATUS.", nullptr);
    }
    show_prompt(client);
    return session;
}

}  // namespace quorle
