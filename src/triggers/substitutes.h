// Substitutes, gags and antisubstitutes.
#pragma once

#include <string>
#include <string_view>

namespace quorle {

struct Client;
struct Session;

bool check_antisubstitutes(Client& client, std::string_view line, Session* session);
// Rewrites the line; true when it ends gagged: a gag (a substitute whose replacement is ".")
// applied, and no later substitute rewrote its "." into another text.
bool apply_substitutes(Client& client, std::string& line, Session* session);

Session* cmd_substitute(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_gag(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_unsubstitute(Client& client, std::string& args, Session* session,
                          std::string_view word);
Session* cmd_antisubstitute(Client& client, std::string& args, Session* session,
                            std::string_view word);
Session* cmd_unantisubstitute(Client& client, std::string& args, Session* session,
                              std::string_view word);

}  // namespace quorle
