/*
 * Defines, shows and removes the aliases a session uses. Both commands cut their words out of the
 * argument line with take_argument and then work on the alias list that triggers_of gives for the
 * session. An entry holds the alias name on its left and its text on its right. The messages about
 * single aliases depend on the MSG_ALIASES flag, while the full listing is printed regardless.
 */
#include "triggers/aliases.h"

#include <string>

#include "base/client.h"
#include "base/screen.h"
#include "interp/data_text.h"
#include "interp/scanner.h"
#include "session/session.h"
#include "triggers/lists.h"

namespace quorle {

Session* cmd_alias(Client& client, std::string& args, Session* session, std::string_view) {
    std::string name;
    std::string text;
    std::string_view rest = args;
    rest.remove_prefix(take_argument(client, rest, name, false));
    take_argument(client, rest, text, true);
    // The name is looked up as a typed word: plain. The text keeps its data regions.
    strip_data_marks_in_place(name);

    TriggerList& aliases = triggers_of(client, session).aliases;
    const bool messages = client.switches.message_flags[MSG_ALIASES] != 0;
    if (name.empty()) {
        print_line(client, "#Defined aliases:", session);
        list_show(client, aliases);
        show_prompt(client);
    } else if (text.empty()) {
        // Passing the last index back in makes the search go on behind it, so the loop ends at the
        // first negative result.
        int found = list_find_match(aliases, LIST_HEAD, name);
        if (found >= 0) {
            for (; found >= 0; found = list_find_match(aliases, found, name))
                show_entry(client, aliases.entries[static_cast<std::size_t>(found)]);
            show_prompt(client);
        } else if (messages) {
            print_line(client, "#No match(es) found for {" + name + "}", session);
        }
    } else {
        // The old entry goes first, so defining a name again replaces its text. The exact lookup
        // spares other aliases that the name would match as a pattern.
        list_delete(aliases, list_find_exact(aliases, name));
        list_insert(aliases, name, text, "0", ListOrder::ALPHABETICAL);
        if (messages) print_line(client, "#Ok. {" + name + "} aliases {" + text + "}.", session);
        ++client.defaults.counts[MSG_ALIASES];
    }
    return session;
}

Session* cmd_unalias(Client& client, std::string& args, Session* session, std::string_view) {
    std::string pattern;
    take_argument(client, args, pattern, true);
    TriggerList& aliases = triggers_of(client, session).aliases;
    const bool messages = client.switches.message_flags[MSG_ALIASES] != 0;
    const int removed = list_remove_matching(aliases, pattern, [&](const ListNode& e) {
        if (messages) print_line(client, "#Ok. {" + e.left + "} is no longer an alias.", session);
    });
    if (removed == 0 && messages)
        print_line(client, "#No match(es) found for {" + pattern + "}", nullptr);
    return session;
}

}  // namespace quorle
