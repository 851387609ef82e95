// Key bindings: F1-F12, the keypad keys and Alt-letter run a command line when pressed.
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

// #bind {key} {command line}: binds; #bind {key}: shows one binding; #bind: lists them all.
Session* cmd_bind(Client& client, std::string& args, Session* session, std::string_view word);
// #unbind {key}
Session* cmd_unbind(Client& client, std::string& args, Session* session, std::string_view word);

}  // namespace quorle
