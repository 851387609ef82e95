/*
 * Shows or sets whether escape sequences from the server pass to the terminal. There are two
 * flags: one in the session's own record, and one in client.new_sessions that add_session copies
 * into each session it makes. Changing the default therefore leaves sessions already open as they
 * are.
 */
#include "session/terminal_command.h"

#include <cctype>

#include "base/client.h"
#include "base/screen.h"
#include "interp/scanner.h"
#include "session/session_record.h"

namespace quorle {

namespace {

constexpr char RISK[] =
    "#RISK: THE SERVER CAN MOVE THE CURSOR, CLEAR OR RESET THE SCREEN, CHANGE TERMINAL MODES, "
    "SET THE WINDOW TITLE AND YOUR CLIPBOARD, AND ASK THE TERMINAL QUESTIONS.";

std::string lower(std::string word) {
    for (char& c : word)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return word;
}

const char* mode_name(bool raw) {
    return raw ? "RAW" : "SAFE";
}

}  // namespace

Session* cmd_terminal(Client& client, std::string& args, Session* session, std::string_view) {
    std::string first;
    std::string second;
    const std::size_t pos = take_argument(client, args, first, false);
    take_argument(client, std::string_view(args).substr(pos), second, true);
    first = lower(first);
    second = lower(second);
    // "default" names the target only when a mode follows it. With no session, a bare "raw" sets
    // the default too.
    const bool for_default = !session || (first == "default" && !second.empty());
    // "default raw" gives "raw" here, while "raw" alone gives itself.
    const std::string word = first == "default" && !second.empty() ? second : first;

    if (word.empty() || (first == "default" && second.empty())) {
        // A lone "default" skips this line and shows only the mode for new sessions.
        if (session && first.empty())
            show_message(client,
                         "#TERMINAL OF SESSION '" + session->name + "' IS " +
                             mode_name(session->terminal.raw) + ".",
                         session);
        show_message(client,
                     std::string("#TERMINAL OF NEW SESSIONS IS ") +
                         mode_name(client.new_sessions.terminal_raw) + ".",
                     session);
    } else if (word != "raw" && word != "safe") {
        show_message(client, "#TERMINAL IS EITHER raw OR safe.", session);
    } else {
        const bool raw = word == "raw";
        std::string message;
        if (for_default) {
            client.new_sessions.terminal_raw = raw;
            message = raw ? "#OK. NEW SESSIONS PASS THEIR ESCAPE SEQUENCES TO THE TERMINAL."
                          : "#OK. NEW SESSIONS SHOW ONLY TEXT AND COLOURS.";
        } else {
            session->terminal.raw = raw;
            message = "#OK. SESSION '" + session->name + "' " +
                      (raw ? "PASSES ITS ESCAPE SEQUENCES TO THE TERMINAL."
                           : "SHOWS ONLY TEXT AND COLOURS.");
        }
        show_message(client, message, session);
        // The warning follows a switch to raw for either target, and comes after the confirmation.
        if (raw) show_message(client, RISK, session);
    }
    show_prompt(client);
    return session;
}

}  // namespace quorle
