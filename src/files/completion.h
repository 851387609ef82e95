// The tab completion word list.
#pragma once

#include <string>
#include <string_view>

namespace quorle {

struct Client;
struct Session;

// Replaces the whole list, including words added by hand; it ends up empty when no file opens.
void load_completion_words(Client& client);

Session* cmd_tablist(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_tabadd(Client& client, std::string& args, Session* session, std::string_view word);
// Removes one exact match from memory; the file keeps the word.
Session* cmd_tabdelete(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_retab(Client& client, std::string& args, Session* session, std::string_view word);

}  // namespace quorle
