// Recorded paths and pathdirs.
#pragma once

#include <string>
#include <string_view>

namespace quorle {

struct Client;
struct Session;

// Appends the pathdir entry named by word to the session's path. Does nothing without a session,
// with recording off, or when word is not a pathdir.
void record_move(Client& client, std::string_view word, Session* session);

// The handlers share one signature and return the session to go on with, which cmd_return may
// change.
Session* cmd_pathdir(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_mark(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_map(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_path(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_return(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_unpath(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_savepath(Client& client, std::string& args, Session* session, std::string_view word);

}  // namespace quorle
