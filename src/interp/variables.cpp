/*
 * Stores the user's variables as entries of a TriggerList and runs the commands that set, show,
 * remove and case-convert them. The commands cut their arguments with take_argument and work on
 * the list that triggers_of picks for the session. Setting goes through set_variable, which
 * reports nothing on success itself, and then confirm_set, which counts and announces the change.
 * The MSG_VARIABLES flag silences confirmations and "not defined" messages, but not listings or
 * syntax errors.
 */
#include "interp/variables.h"

#include "base/client.h"
#include "base/screen.h"
#include "interp/data_text.h"
#include "interp/scanner.h"
#include "triggers/lists.h"

namespace quorle {

namespace {

TriggerList& variable_list(Client& client, Session* session) {
    return triggers_of(client, session).variables;
}

bool variable_messages(const Client& client) {
    return client.switches.message_flags[MSG_VARIABLES] != 0;
}

// The count goes up before the flag is checked, so silenced definitions are counted too, as is
// setting an existing name again.
void confirm_set(Client& client, Session* session, std::string_view name, std::string_view value) {
    ++client.defaults.counts[MSG_VARIABLES];
    if (!variable_messages(client)) return;
    std::string message = "#Ok. $";
    message.append(name);
    message += " is now set to {";
    message.append(value);
    message += "}.";
    print_line(client, message, session);
}

Session* change_case(Client& client, std::string& args, Session* session, bool upper) {
    std::string name;
    std::string text;
    std::size_t pos = take_argument(client, args, name, false);
    // The scan goes on where the name ended. For "x {abc}" pos is 1, and the blank before the
    // brace is skipped by take_argument; for "{x}{abc}" pos is 3. The position never exceeds the
    // length of args, so substr cannot throw.
    take_argument(client, std::string_view(args).substr(pos), text, true);
    if (name.empty() || text.empty()) {
        print_line(client,
                   upper ? "#Syntax: #toupper <var> <text>" : "#Syntax: #tolower <var> <text>",
                   session);
        return session;
    }
    // Plain ASCII only: bytes above 127 are left alone whatever the locale says.
    for (char& c : text) {
        // Testing upper in both conditions keeps the second line from undoing the first. For 'b'
        // the sum is 98 - 97 + 65 = 66, which is 'B'.
        if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    set_variable(client, session, name, text);
    confirm_set(client, session, name, text);
    return session;
}

}  // namespace

void set_variable(Client& client, Session* session, std::string_view name, std::string_view value) {
    // The name is plain, so $name finds it; the value keeps its data regions, so text from
    // outside stays data wherever $name inserts it.
    const std::string plain_name = strip_data_marks(name);
    TriggerList& list = variable_list(client, session);
    // The old entry goes before the new one is inserted, so setting a name twice does not leave
    // two entries. Since value is read only after this, it must not be a view into the list
    // itself.
    list_delete(list, list_find_exact(list, plain_name));
    list_insert(list, plain_name, value, "0", ListOrder::ALPHABETICAL);
}

Session* cmd_variable(Client& client, std::string& args, Session* session, std::string_view) {
    std::string name;
    std::string value;
    std::size_t pos = take_argument(client, args, name, false);
    take_argument(client, std::string_view(args).substr(pos), value, true);
    TriggerList& list = variable_list(client, session);

    if (name.empty()) {
        print_line(client, "#THESE VARIABLES HAVE BEEN SET:", session);
        list_show(client, list);
        show_prompt(client);
        return session;
    }
    // An empty value means "show", so "#variable x {}" lists what matches x and does not set x to
    // nothing.
    if (value.empty()) {
        int index = list_find_match(list, LIST_HEAD, name);
        if (index < 0) {
            if (variable_messages(client))
                print_line(client, "#THAT VARIABLE IS NOT DEFINED.", session);
            return session;
        }
        // Each hit is the starting point of the next search, so the name works as a pattern that
        // can show several variables. A negative index ends the walk.
        for (; index >= 0; index = list_find_match(list, index, name))
            show_entry(client, list.entries[index]);
        show_prompt(client);
        return session;
    }
    set_variable(client, session, name, value);
    confirm_set(client, session, name, value);
    return session;
}

Session* cmd_unvariable(Client& client, std::string& args, Session* session, std::string_view) {
    std::string pattern;
    // The rest form is used, so an unbraced pattern may contain spaces.
    take_argument(client, args, pattern, true);
    TriggerList& list = variable_list(client, session);
    const int removed = list_remove_matching(list, pattern, [&](const ListNode& e) {
        if (variable_messages(client))
            print_line(client, "#Ok. $" + e.left + " is no longer a variable.", session);
    });
    if (removed == 0 && variable_messages(client))
        print_line(client, "#THAT VARIABLE IS NOT DEFINED.", session);
    return session;
}

Session* cmd_toupper(Client& client, std::string& args, Session* session, std::string_view) {
    return change_case(client, args, session, true);
}

Session* cmd_tolower(Client& client, std::string& args, Session* session, std::string_view) {
    return change_case(client, args, session, false);
}

}  // namespace quorle
