/*
 * Shows or changes the charset of one session's link or the default for new sessions; the
 * command's words and whether there is a session decide which, and an unknown name changes
 * neither.
 */
#include "session/charset_command.h"

#include "base/client.h"
#include "base/screen.h"
#include "charset/charset.h"
#include "interp/scanner.h"
#include "session/session_record.h"

namespace quorle {

namespace {

// Tries the name on a throwaway state, so the answer is charset_set's own and no link is touched.
bool known_charset(std::string_view name) {
    CharsetState probe;
    return charset_set(probe, name);
}

}  // namespace

Session* cmd_charset(Client& client, std::string& args, Session* session, std::string_view) {
    std::string first;
    std::string second;
    const std::size_t pos = take_argument(client, args, first, false);
    take_argument(client, std::string_view(args).substr(pos), second, true);
    // Without a session a lone name sets the default; with one, "default" must come before the
    // name.
    const bool for_default = !session || (first == "default" && !second.empty());
    const std::string name = first == "default" && !second.empty() ? second : first;

    if (name.empty() || (first == "default" && second.empty())) {
        // A bare #charset in a session prints both lines, "default" alone just the second.
        if (session && first.empty())
            show_message(client,
                         "#CHARSET OF SESSION '" + session->name + "' IS " +
                             session->link.charset.name + ".",
                         session);
        show_message(client, "#CHARSET OF NEW SESSIONS IS " + client.new_sessions.charset + ".",
                     session);
    } else if (!known_charset(name)) {
        show_message(client, "#UNKNOWN CHARSET '" + name + "'.", session);
    } else if (for_default) {
        client.new_sessions.charset = name;
        show_message(client, "#OK. NEW SESSIONS USE CHARSET " + name + ".", session);
    } else {
        // The session cannot be null here, since for_default is true without one.
        link_set_charset(session->link, name);
        show_message(client, "#OK. SESSION '" + session->name + "' USES CHARSET " + name + ".",
                     session);
    }
    show_prompt(client);
    return session;
}

}  // namespace quorle
