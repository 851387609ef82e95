/*
 * Matches the name of an arriving package against a session's hooks and runs the commands of those
 * that take it. Matching commands are first copied out of the list, then run one after another
 * with the package and payload as arguments. The two command handlers edit the list that the
 * firing pass reads.
 */
#include "triggers/hooks.h"

#include <string>
#include <vector>

#include "base/client.h"
#include "base/screen.h"
#include "interp/parser.h"
#include "interp/references.h"
#include "interp/scanner.h"
#include "lab/lab.h"
#include "session/session_record.h"
#include "triggers/actions.h"
#include "triggers/lists.h"

namespace quorle {

namespace {

// Folds ASCII letters only, whatever the locale; other bytes must match exactly.
char fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool hook_matches(std::string_view pattern, std::string_view package) {
    // Greedy match with one backtrack point: the last star seen.
    std::size_t p = 0, s = 0, star = std::string_view::npos, resume = 0;
    while (s < package.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = s;
        } else if (p < pattern.size() && fold(pattern[p]) == fold(package[s])) {
            ++p;
            ++s;
        } else if (star != std::string_view::npos) {
            // The last star takes one more character and the rest of the pattern is tried again
            // after it: "a*bc" on "abbc" fails at the second b, then matches with the star holding
            // the first.
            p = star + 1;
            s = ++resume;
        } else {
            return false;
        }
    }
    // The package is used up, so only stars may remain: "Char.*" takes "Char." but not "Char".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

void fire_hooks(Client& client, Session* session, std::string_view package,
                std::string_view payload) {
    if (!session || session->triggers.hooks.entries.empty()) return;
    // The commands may change the hooks; the ones that matched on arrival all run.
    std::vector<std::string> commands;
    for (const ListNode& hook : session->triggers.hooks.entries) {
        auto attempt = [&] { return hook_matches(hook.left, package); };
        if (client.lab.profiling ? lab_profiled_try(client, "HOOK", hook.left, attempt) : attempt())
            commands.push_back(hook.right);
    }
    std::string text;
    // Both arguments are set again for each command, so a change made by one does not reach the
    // next.
    for (const std::string& command : commands) {
        // Both come from the server: they are inserted as data.
        client.interp.argument_values[0].assign(package.substr(0, MAX_TEXT));
        client.interp.argument_values[1].assign(payload.substr(0, MAX_TEXT));
        client.interp.argument_is_data[0] = true;
        client.interp.argument_is_data[1] = true;
        prepare_command_text(client, command, text, session);
        run_input_line(client, text, session);
        // The session is read after the command ran, so its record must outlive a close until
        // here.
        if (session->closed) return;
    }
}

Session* cmd_hook(Client& client, std::string& args, Session* session, std::string_view) {
    static constexpr PriorityListWords WORDS{"#Defined hooks:", "#That hook is not defined.",
                                             "runs"};
    define_with_priority(client, args, session, triggers_of(client, session).hooks, WORDS);
    return session;
}

Session* cmd_unhook(Client& client, std::string& args, Session* session, std::string_view) {
    std::string pattern;
    take_argument(client, args, pattern, true);
    TriggerList& hooks = triggers_of(client, session).hooks;
    const bool messages = client.switches.message_flags[MSG_ACTIONS] != 0;
    // This goes through wildcard_match, which heeds case, unlike hook_matches: "char.*" does not
    // remove "Char.*".
    const int removed = list_remove_matching(hooks, pattern, [&](const ListNode& e) {
        if (messages) print_line(client, "#Ok. {" + e.left + "} is no longer a hook.", nullptr);
    });
    if (removed == 0 && messages)
        print_line(client, "#No match(es) found for {" + pattern + "}", nullptr);
    return session;
}

}  // namespace quorle
