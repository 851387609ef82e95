// The integer expression evaluator behind #math and #if.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorle {

struct Client;
struct Session;

// The value, or 0 after an error (whose message has been shown).
std::int32_t evaluate_expression(Client& client, std::string_view text);

Session* cmd_math(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_if(Client& client, std::string& args, Session* session, std::string_view word);

}  // namespace quorle
