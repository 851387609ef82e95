// Key bindings: F1-F12, the keypad keys, Alt-letter and Alt with PgUp, PgDn, Home or End run a
// command line when pressed. The Alt keys with PgUp... page the panes unless bound otherwise.
#pragma once

#include <string>
#include <string_view>

namespace quorle {

struct Client;
struct Session;

// The name of a bindable key ("f1", "kp8", "kp+", "kpenter", "alt-n"); empty for other codes.
std::string key_name(int code);
// The extended key code a name stands for (any case); -1 when no bindable key has that name.
int key_code(std::string_view name);

// The command a key runs when not bound: the panes' paging keys while a pane of a buffer is
// shown; nullptr otherwise.
const char* built_in_binding(Client& client, int code);
// What an unbound paging key does while no pane pages: the key without Alt; any other code as is.
int key_without_alt(int code);

// #bind {key} {command line}: binds; #bind {key}: shows one binding; #bind: lists them all.
Session* cmd_bind(Client& client, std::string& args, Session* session, std::string_view word);
// #unbind {key}
Session* cmd_unbind(Client& client, std::string& args, Session* session, std::string_view word);

}  // namespace quorle
