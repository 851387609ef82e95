// The small one-step commands that belong to no subsystem: #system, #boss, #version, #wizlist.
#include "files/small_commands.h"

#include <cstdio>
#include <string>
#include <vector>

#include "base/client.h"
#include "base/limits.h"
#include "base/screen.h"
#include "interp/data_text.h"
#include "interp/scanner.h"

namespace quorle {

namespace {

// The shell command for a #system text. Text from outside never reaches the shell as syntax:
// each data region becomes a reference to a positional parameter ("${1}", "${2}"...) that holds
// the text, so the shell only ever expands it, as one word, and never reads it. The reference is
// written to suit the quoting the player's text has there: quoted itself outside quotes, bare
// inside double quotes, and between closed and reopened single quotes inside single quotes.
std::string shell_command_for(std::string_view text, std::vector<std::string>& words) {
    // The quoting state follows only the player's own characters, as data regions are skipped
    // whole. For example, echo followed by a region holding hi becomes echo "${1}", with hi as the
    // first entry of words.
    enum class Quote { NONE, SINGLE, DOUBLE };
    Quote quote = Quote::NONE;
    bool escaped = false;
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == DATA_OPEN) {
            words.emplace_back(data_region_text(text, i));
            // The number is the size after the append, so the first region is ${1}. This holds
            // only if words is empty on entry, as it is in cmd_system. The braces keep a tenth
            // region whole: $10 would be read as $1 followed by a 0.
            const std::string reference = "${" + std::to_string(words.size()) + "}";
            // A backslash or a '$' just before the text would join it: neither applies to it.
            if (escaped) {
                // escaped is set only just after a backslash was copied, so the last character of
                // out is that backslash. Left in, it would escape the opening quote or the '$' of
                // the reference.
                out.pop_back();
                escaped = false;
            }
            // This comes after the backslash is dropped, since that can leave a '$' at the end.
            // Inside double quotes, '$' followed by ${1} would be read as $$, the shell's process
            // id, and a plain {1}; the added pair closes and reopens the quotes between them. In
            // single quotes a '$' is plain text and needs nothing.
            if (quote != Quote::SINGLE && !out.empty() && out.back() == '$') out += "\"\"";
            // Each form leaves the shell in the quoting it had before the reference, so quote
            // stays unchanged. In single quotes, 'a plus a region gives 'a'"${1}"' and the
            // player's own closing quote still fits.
            if (quote == Quote::NONE)
                out += "\"" + reference + "\"";
            else if (quote == Quote::DOUBLE)
                out += reference;
            else
                out += "'\"" + reference + "\"'";
            // Jumps over the whole region, so a quote or backslash inside it cannot change the
            // state kept for the player's text.
            i = data_region_end(text, i);
            continue;
        }
        ++i;
        // A close mark met here is dropped without touching the state, so a backslash before it
        // still applies to the next character.
        if (c == DATA_CLOSE) continue;
        out += c;
        // The character after a backslash is copied but cannot open or close a quote.
        if (escaped) {
            escaped = false;
        } else if (quote == Quote::SINGLE) {
            // A backslash is plain text inside single quotes, so this case must come before the
            // backslash test; only another single quote ends the quoting.
            if (c == '\'') quote = Quote::NONE;
        } else if (c == '\\') {
            escaped = true;
        } else if (quote == Quote::DOUBLE) {
            // A single quote inside double quotes is plain text and changes nothing.
            if (c == '"') quote = Quote::NONE;
        } else if (c == '\'') {
            quote = Quote::SINGLE;
        } else if (c == '"') {
            quote = Quote::DOUBLE;
        }
    }
    return out;
}

}  // namespace

Session* cmd_system(Client& client, std::string& args, Session* session, std::string_view) {
    std::string text;
    take_argument(client, args, text, true);
    std::vector<std::string> words;
    const std::string command = shell_command_for(text, words);
    // The test is on the built command: a text made of one data region, even an empty one, gives
    // "${1}" and is still run.
    if (command.empty()) {
        print_line(client, "#EXECUTE WHAT COMMAND?", session);
    } else {
        print_marked_line(client, "^#OK EXECUTING SHELL COMMAND.", session);
        // The command gets the usual keypad; a program it runs may also set the keypad back to
        // digits, so bound keypad keys ask for their own sequences again after it.
        const bool keypad = client.screen.keypad_application;
        // ESC > selects the numeric keypad and ESC = the application keypad. The flag is read once
        // before the run, so both writes go together.
        if (keypad) client.platform.write_out("\x1b>");
        client.platform.run_shell(command, words);
        if (keypad) client.platform.write_out("\x1b=");
        print_marked_line(client, "!#OK COMMAND EXECUTED.", session);
    }
    show_prompt(client);
    return session;
}

Session* cmd_boss(Client& client, std::string&, Session* session, std::string_view) {
    for (int k = 0; k < 50; ++k) {
        char buf[128];
        std::snprintf(buf, sizeof buf,
                      "in-order traverse of tree starting from node %d resulted in %d red nodes\n",
                      k, 50 - k);
        print_line(client, buf, nullptr);
    }
    // The character read is discarded and does not become input.
    client.platform.read_one_char();
    return session;
}

Session* cmd_version(Client& client, std::string&, Session* session, std::string_view) {
    print_line(client, std::string("#You are using QUORLE ") + VERSION_TEXT + "\n\r", nullptr);
    show_prompt(client);
    return session;
}

Session* cmd_wizlist(Client& client, std::string&, Session* session, std::string_view) {
    // The parentheses matter: with braces this would be a string of two characters, the one with
    // code 74 and '='.
    const std::string frame(74, '=');
    print_line(client, frame, session);
    print_line(client, "  QUORLE owes its life to the players who tried it in early versions,",
               session);
    print_line(client, "  to everyone who sent in a bug report, a patch or an idea,", session);
    print_line(client, "  to the builders of the games it was made to play,", session);
    print_line(client, "  and to the QUORLE developers who put it all together.", session);
    print_line(client, "            Enjoy!!!  And keep those suggestions coming in!!\n\r", session);
    print_line(client, "                       The Management...", session);
    print_line(client, frame, session);
    return session;
}

}  // namespace quorle
