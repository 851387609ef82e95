// #record: a session's incoming bytes before telnet, the lines it sends and when, to a file that
// #replay and quorle --replay play (replay/recording.h has the format).
#pragma once

#include <string>
#include <string_view>

namespace quorle {

struct Client;
struct Session;

// Starts recording the session to `path`; false (with the reason shown) when the file cannot be
// written.
bool start_recording(Client& client, Session& session, const std::string& path);
// A session just opened: it records to the file #record named while no session was active.
void start_armed_recording(Client& client, Session& session);
// Writes the end entry and closes the file; with `announce`, says what it holds.
void stop_recording(Client& client, Session& session, bool announce);
// A line the session sends; a secret one is recorded only as the fact that one went.
void record_sent(Client& client, Session& session, std::string_view text, bool secret);

Session* cmd_record(Client& client, std::string& args, Session* session, std::string_view word);

}  // namespace quorle
