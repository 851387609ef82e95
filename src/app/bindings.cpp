/*
 * Translates between key names and one-byte key codes, and keeps the commands that #bind assigns
 * in client.editor.bindings. Both command handlers take a name, turn it into a code with key_code,
 * then show or change the map; after a change update_keypad_mode scans the map and switches the
 * terminal's keypad if needed. PANE_KEYS supplies commands for the paging keys, but the lookup in
 * it ignores the map, so a caller must search the map first for a player's binding to win.
 */
#include "app/bindings.h"

#include <cctype>

#include "app/keys.h"
#include "app/panes.h"
#include "base/client.h"
#include "base/screen.h"
#include "interp/scanner.h"

namespace quorle {

namespace {

// Indexed by the distance from xkey::KP_PLUS, so the names must stay in the order of the codes.
constexpr const char* KEYPAD_OPERATORS[] = {"kp+", "kp-", "kp*", "kp/", "kp.", "kpenter"};
// Indexed in the same way from xkey::ALT_PAGE_UP.
constexpr const char* ALT_PAGING_KEYS[] = {"alt-pgup", "alt-pgdn", "alt-home", "alt-end"};

struct BuiltInKey {
    unsigned char code;
    const char* command;
    unsigned char without_alt;  // what the key does while no pane is there to page
};

// The panes' paging keys, unless bound otherwise.
constexpr BuiltInKey PANE_KEYS[] = {
    {xkey::ALT_PAGE_UP, "#panepage up", xkey::PAGE_UP},
    {xkey::ALT_PAGE_DOWN, "#panepage down", xkey::PAGE_DOWN},
    {xkey::ALT_HOME, "#panepage next", xkey::HOME},
    {xkey::ALT_END, "#panepage end", xkey::END},
};

const BuiltInKey* built_in_key(int code) {
    for (const BuiltInKey& key : PANE_KEYS)
        if (key.code == code) return &key;
    return nullptr;
}

bool is_keypad(int code) {
    return code >= xkey::KP0 && code <= xkey::KP_ENTER;
}

// Keypad keys send their own sequences only in the keypad's application mode, which is asked
// for while a keypad key is bound and given up when none is, so an unbound keypad keeps its
// usual digits everywhere.
void update_keypad_mode(Client& client) {
    bool wanted = false;
    for (const auto& [code, command] : client.editor.bindings)
        if (is_keypad(code)) wanted = true;
    // The flag holds the mode last asked for, so binding a second keypad key writes nothing to the
    // terminal.
    if (wanted == client.screen.keypad_application) return;
    client.screen.keypad_application = wanted;
    // ESC = selects the application keypad, ESC > the numeric one.
    client.platform.write_out(wanted ? "\x1b=" : "\x1b>");
}

void show_binding(Client& client, int code, const std::string& command) {
    print_line(client, "{" + key_name(code) + "}={" + command + "}", nullptr);
}

void unknown_key(Client& client, const std::string& name, Session* session) {
    print_line(client,
               "#NO KEY CALLED {" + name + "}: F1-F12, KP0-KP9, KP+ KP- KP* KP/ KP. KPENTER, " +
                   "ALT-A..ALT-Z, ALT-PGUP ALT-PGDN ALT-HOME ALT-END.",
               session);
}

}  // namespace

// Names come out in lower case, which key_code relies on when it compares. The code xkey::F1 + 4,
// for example, gives "f5".
std::string key_name(int code) {
    if (code >= xkey::F1 && code < xkey::F1 + 12) return "f" + std::to_string(code - xkey::F1 + 1);
    if (code >= xkey::KP0 && code <= xkey::KP0 + 9) return "kp" + std::to_string(code - xkey::KP0);
    if (code >= xkey::KP_PLUS && code <= xkey::KP_ENTER)
        return KEYPAD_OPERATORS[code - xkey::KP_PLUS];
    // The code is the letter's own byte, so no table is needed.
    if (code >= xkey::ALT_A && code <= xkey::ALT_Z)
        return std::string("alt-") + static_cast<char>(code);
    if (code >= xkey::ALT_PAGE_UP && code <= xkey::ALT_END)
        return ALT_PAGING_KEYS[code - xkey::ALT_PAGE_UP];
    return "";
}

const char* built_in_binding(Client& client, int code) {
    const BuiltInKey* key = built_in_key(code);
    return key && pane_paging_shown(client) ? key->command : nullptr;
}

int key_without_alt(int code) {
    const BuiltInKey* key = built_in_key(code);
    return key ? key->without_alt : code;
}

// Runs every one-byte code through key_name and compares, so the two directions cannot disagree
// and a new key needs adding only there.
int key_code(std::string_view name) {
    std::string lower;
    for (char c : name)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (int code = 0; code < 256; ++code) {
        const std::string known = key_name(code);
        // Codes without a name are skipped; otherwise an empty argument would match the first of
        // them instead of giving -1.
        if (!known.empty() && known == lower) return code;
    }
    return -1;
}

Session* cmd_bind(Client& client, std::string& args, Session* session, std::string_view) {
    std::string name, command;
    std::string_view rest = args;
    rest.remove_prefix(take_argument(client, rest, name, false));
    take_argument(client, rest, command, true);
    auto& bindings = client.editor.bindings;
    if (name.empty()) {
        print_line(client, "#Bound keys:", session);
        for (const auto& [code, text] : bindings)
            show_binding(client, code, text);
        // Only a player with panes has pane keys to learn about; without, #bind reads as before.
        if (!client.panes.panes.empty()) {
            print_line(client, "#Built in, while a pane of a buffer is shown:", session);
            // A paging key the player has bound is already in the list above with its own command.
            for (const BuiltInKey& key : PANE_KEYS)
                if (!bindings.contains(key.code)) show_binding(client, key.code, key.command);
        }
        show_prompt(client);
        return session;
    }
    const int code = key_code(name);
    if (code < 0) {
        unknown_key(client, name, session);
        return session;
    }
    // An empty command asks to see the binding, so #bind cannot store one; #unbind is the way to
    // remove a key.
    if (command.empty()) {
        const auto found = bindings.find(code);
        if (found == bindings.end())
            print_line(client, "#{" + key_name(code) + "} is not bound.", session);
        else
            show_binding(client, code, found->second);
        show_prompt(client);
        return session;
    }
    // Replaces any earlier command for the key.
    bindings[code] = command;
    // Has to follow the change, since the keypad mode is worked out from the map as it now stands.
    update_keypad_mode(client);
    print_line(client, "#Ok. {" + key_name(code) + "} now runs {" + command + "}.", session);
    return session;
}

Session* cmd_unbind(Client& client, std::string& args, Session* session, std::string_view) {
    std::string name;
    take_argument(client, args, name, true);
    const int code = key_code(name);
    if (code < 0) {
        unknown_key(client, name, session);
        return session;
    }
    // erase returns 0 when the key had no binding; the map is then unchanged and the keypad mode
    // needs no update.
    if (client.editor.bindings.erase(code) == 0) {
        print_line(client, "#{" + key_name(code) + "} is not bound.", session);
        return session;
    }
    update_keypad_mode(client);
    print_line(client, "#Ok. {" + key_name(code) + "} is no longer bound.", session);
    return session;
}

}  // namespace quorle
