/*
 * Runs a line through the substitutes of its session, or of the common set when there is no
 * session, and carries out the commands that list, add and remove them. A gag is an ordinary
 * substitute whose replacement is ".", so both kinds share one list and one pass, and cmd_gag only
 * rewrites its arguments for cmd_substitute. Antisubstitutes are a separate list that
 * apply_substitutes does not consult: a caller that wants them respected has to ask
 * check_antisubstitutes first.
 */
#include "triggers/substitutes.h"

#include <string>

#include "base/client.h"
#include "base/screen.h"
#include "interp/data_text.h"
#include "interp/references.h"
#include "interp/scanner.h"
#include "lab/lab.h"
#include "session/session.h"
#include "triggers/actions.h"
#include "triggers/lists.h"

namespace quorle {

namespace {

// The whole stored replacement has to be the one character; ".." or ". " is ordinary text.
bool is_gag(std::string_view replacement) {
    return replacement == ".";
}

}  // namespace

bool check_antisubstitutes(Client& client, std::string_view line, Session* session) {
    const TriggerList& antis = triggers_of(client, session).antisubstitutes;
    // One matching entry is enough, so the search is not continued; a negative index means that
    // none matched.
    const int found = find_matching_entry(client, antis, LIST_HEAD, line, session);
    if (found >= 0 && client.lab.probe)
        lab_note(client, "ANTISUBSTITUTE", antis.entries[static_cast<std::size_t>(found)].left, "");
    return found >= 0;
}

// A single pass in list order: the search resumes behind the entry just applied, so no entry is
// applied twice and a replacement that matches its own pattern cannot loop. With {a} giving "b"
// and {b} giving "c", the line "a" becomes "b" and then "c". A replacement becomes the entire
// line, not just the part that matched.
bool apply_substitutes(Client& client, std::string& line, Session* session) {
    const TriggerList& subs = triggers_of(client, session).substitutes;
    if (subs.entries.empty()) return false;  // most lines of most sessions
    std::string replaced;
    // A flag beside the text, so that a server line that is just "." stays a line.
    bool gagged = false;
    // Each substitute sees the line as the ones before it left it.
    for (int i = find_matching_entry(client, subs, LIST_HEAD, line, session); i >= 0;
         i = find_matching_entry(client, subs, i, line, session)) {
        const ListNode& entry = subs.entries[static_cast<std::size_t>(i)];
        const std::string& replacement = entry.right;
        const bool gag = is_gag(replacement);
        // From the second round on this holds the line as it was before the last swap, so it is
        // emptied before new text goes in.
        replaced.clear();
        prepare_command_text(client, replacement, replaced, session);
        // The new line is server text again, shown and matched as plain text; what later
        // triggers capture from it is data once more.
        strip_data_marks_in_place(replaced);
        // Noted before the cut below, so the note carries the replacement at its full length.
        if (client.lab.probe)
            lab_note(client, gag ? "GAG" : "SUBSTITUTE", entry.left,
                     gag ? "" : "MAKES {" + replaced + "}");
        // Bounds the text before the next pattern is matched against it, not just once at the end.
        if (replaced.size() > MAX_TEXT) replaced.resize(MAX_TEXT);
        line.swap(replaced);
        // Other text from a later entry lifts an earlier gag. An entry that is no gag but whose
        // prepared text comes out as "." leaves the flag as it was: it neither gags nor lifts a
        // gag.
        if (gag)
            gagged = true;
        else if (line != ".")
            gagged = false;
    }
    return gagged;
}

// What is given selects the action: no pattern lists everything, a pattern alone shows the entries
// it finds, and both define a substitute. The arguments are read through a view, so args itself
// stays unchanged.
Session* cmd_substitute(Client& client, std::string& args, Session* session, std::string_view) {
    std::string pattern;
    std::string replacement;
    std::string_view rest = args;
    rest.remove_prefix(take_argument(client, rest, pattern, false));
    take_argument(client, rest, replacement, true);

    TriggerList& subs = triggers_of(client, session).substitutes;
    const bool messages = client.switches.message_flags[MSG_SUBSTITUTES] != 0;
    if (pattern.empty()) {
        print_line(client, "#THESE SUBSTITUTES HAVE BEEN DEFINED:", session);
        list_show(client, subs);
        show_prompt(client);
    } else if (replacement.empty()) {
        int found = list_find_match(subs, LIST_HEAD, pattern);
        if (found >= 0) {
            for (; found >= 0; found = list_find_match(subs, found, pattern))
                show_entry(client, subs.entries[static_cast<std::size_t>(found)]);
            show_prompt(client);
        } else if (messages) {
            print_line(client, "#THAT SUBSTITUTE IS NOT DEFINED.", nullptr);
        }
    } else {
        // The entry with exactly this pattern goes first, so a redefinition replaces it instead of
        // adding a second one. Inserting first would let the lookup find the new entry.
        list_delete(subs, list_find_exact(subs, pattern));
        list_insert(subs, pattern, replacement, "0", ListOrder::ALPHABETICAL);
        // Counted in the common set whichever set took the entry, and also when messages are
        // switched off.
        ++client.defaults.counts[MSG_SUBSTITUTES];
        if (messages) {
            if (is_gag(replacement))
                print_line(client, "#Ok. {" + pattern + "} is now gagged.", nullptr);
            else
                print_line(client, "#Ok. {" + replacement + "} now replaces {" + pattern + "}.",
                           nullptr);
        }
    }
    return session;
}

// Builds the argument text of a substitute: "foo bar" becomes "{foo bar}  .", the braces keeping
// the words together as one pattern, while "{foo}" becomes "{foo} .".
Session* cmd_gag(Client& client, std::string& args, Session* session, std::string_view word) {
    std::string text;
    if (args.empty() || args[0] != '{')
        text = "{" + args + "} ";
    else
        text = args;
    text += " .";
    return cmd_substitute(client, text, session, word);
}

Session* cmd_unsubstitute(Client& client, std::string& args, Session* session, std::string_view) {
    std::string pattern;
    take_argument(client, args, pattern, true);
    TriggerList& subs = triggers_of(client, session).substitutes;
    const bool messages = client.switches.message_flags[MSG_SUBSTITUTES] != 0;
    // Gags are removed here too, as they are in the same list; the callback needs the entry's
    // replacement to choose the wording.
    const int removed = list_remove_matching(subs, pattern, [&](const ListNode& e) {
        if (messages)
            print_line(
                client,
                "#Ok. {" + e.left +
                    (is_gag(e.right) ? "} is no longer gagged." : "} is no longer substituted."),
                nullptr);
    });
    if (removed == 0 && messages) print_line(client, "#THAT SUBSTITUTE IS NOT DEFINED.", nullptr);
    return session;
}

Session* cmd_antisubstitute(Client& client, std::string& args, Session* session, std::string_view) {
    std::string pattern;
    take_argument(client, args, pattern, true);
    TriggerList& antis = triggers_of(client, session).antisubstitutes;
    if (pattern.empty()) {
        show_message(client, "#THESE ANTISUBSTITUTES HAS BEEN DEFINED:", session);
        list_show(client, antis);
        show_prompt(client);
        return session;
    }
    list_delete(antis, list_find_exact(antis, pattern));
    // There is no replacement to store, so the pattern fills both sides of the entry; matches are
    // reported by the left one.
    list_insert(antis, pattern, pattern, "0", ListOrder::ALPHABETICAL);
    ++client.defaults.counts[MSG_ANTISUBSTITUTES];
    if (client.switches.message_flags[MSG_ANTISUBSTITUTES])
        print_line(client, "Ok. Any line with {" + pattern + "} will not be subbed.", nullptr);
    return session;
}

Session* cmd_unantisubstitute(Client& client, std::string& args, Session* session,
                              std::string_view) {
    std::string pattern;
    take_argument(client, args, pattern, true);
    TriggerList& antis = triggers_of(client, session).antisubstitutes;
    const bool messages = client.switches.message_flags[MSG_ANTISUBSTITUTES] != 0;
    const int removed = list_remove_matching(antis, pattern, [&](const ListNode& e) {
        if (messages)
            print_line(client, "#Ok. Lines with {" + e.left + "} will now be subbed.", nullptr);
    });
    if (removed == 0 && messages)
        print_line(client, "#THAT ANTISUBSTITUTE IS NOT DEFINED.", nullptr);
    return session;
}

}  // namespace quorle
