// The switch commands, #message and #info.
#include "interp/switches.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/client.h"
#include "base/screen.h"
#include "interp/scanner.h"
#include "session/session_record.h"
#include "triggers/lists.h"

namespace quorle {

namespace {

// Any nonzero value counts as on: 0 becomes 1, while 1 or 5 becomes 0. The new state is returned
// so that callers can pick their text in the same expression.
int toggle(int& flag) {
    flag = flag ? 0 : 1;
    return flag;
}

// Compares member pointers row by row and returns a reference into the constant table, which stays
// valid for the whole run. A flag without a row ends the process, so a new switch needs its
// SWITCH_TABLE row before toggle_switch is called for it.
const SwitchEntry& entry_of(int Switches::*flag) {
    for (const SwitchEntry& entry : SWITCH_TABLE)
        if (entry.flag == flag) return entry;
    std::abort();  // every flag has its entry
}

}  // namespace

void toggle_switch(Client& client, int Switches::*flag, Session* session) {
    const SwitchEntry& entry = entry_of(flag);
    // The flag flips before the text is chosen, so the text tells the new state: speedwalk_on at
    // its default 1 becomes 0 and yields off_text. Rows with SwitchReport::NONE have null texts,
    // so their flags must not be passed here.
    const char* text = toggle(client.switches.*entry.flag) ? entry.on_text : entry.off_text;
    if (entry.report == SwitchReport::MESSAGE) {
        show_message(client, text, session);
        return;
    }
    // This branch passes no session on, whatever the caller gave, so toggle_verbatim can hand in
    // null.
    print_line(client, text, nullptr);
    show_prompt(client);
}

void toggle_verbatim(Client& client) {
    toggle_switch(client, &Switches::verbatim_on, nullptr);
}

Session* cmd_ignore(Client& client, std::string&, Session* session, std::string_view) {
    if (!session) {
        show_message(client, "#No session active => Nothing to ignore!", nullptr);
        return session;
    }
    // This flag belongs to the session and not to Switches, so it has no table row and its texts
    // stand here.
    show_message(client,
                 toggle(session->ignore_actions) ? "#ACTIONS ARE IGNORED FROM NOW ON."
                                                 : "#ACTIONS ARE NO LONGER IGNORED.",
                 session);
    return session;
}

Session* cmd_message(Client& client, std::string& args, Session* session, std::string_view) {
    std::string kind;
    take_argument(client, args, kind, true);
    // The first name that fits wins and the search ends there, so for an argument that fits
    // several names the table order decides.
    for (const MessageKindName& named : MESSAGE_KIND_NAMES) {
        if (!is_abbreviation(kind, named.name)) continue;
        const int on = toggle(client.switches.message_flags[named.kind]);
        print_line(client,
                   std::string("#Ok. messages concerning ") + named.name + " are now " +
                       (on ? "ON." : "OFF."),
                   session);
        return session;
    }
    print_line(client, "#Invalid message type to toggle.", session);
    return session;
}

Session* cmd_info(Client& client, std::string&, Session* session, std::string_view) {
    auto count_line = [&](const char* label, const TriggerList& list) {
        print_line(client, std::string(label) + std::to_string(list_count(list)), session);
    };
    const TriggerSet& lists = triggers_of(client, session);
    print_line(client, "You have defined the following:", session);
    count_line("Actions : ", lists.actions);
    count_line("Aliases : ", lists.aliases);
    count_line("Substitutes : ", lists.substitutes);
    count_line("Antisubstitutes : ", lists.antisubstitutes);
    count_line("Variables : ", lists.variables);
    count_line("Highlights : ", lists.highlights);
    const Switches& on = client.switches;
    char buf[160];
    std::snprintf(buf, sizeof buf, "Echo : %d (1 - on, 0 - off)    Speedwalking : %d   Redraw: %d",
                  on.echo_on, on.speedwalk_on, on.redraw_on);
    print_line(client, buf, session);
    // Without a session there is no ignore flag to read, so 0 is shown. A 1 after "Toggle Subs"
    // means that substitutes are being skipped.
    std::snprintf(buf, sizeof buf, "Toggle Subs: %d   Ignore Actions : %d   PreSub-ing: %d",
                  on.subs_ignored, session ? session->ignore_actions : 0, on.presub_on);
    print_line(client, buf, session);
    show_prompt(client);
    return session;
}

}  // namespace quorle
