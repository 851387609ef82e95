// #log and #textin, and the two log writers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quorle {

struct Client;
struct Session;
struct KeptLog;
struct SessionLog;

// Server bytes as delivered, without CR and NUL, in one write, flushed.
void log_server_block(Client& client, Session* session, std::string_view delivered);
// A sent line followed by LF, flushed. Writes nothing while client.switches.secret_line is set, so
// a password typed after a password prompt never reaches a log.
void log_sent_line(Client& client, Session* session, std::string_view line);
// A line shown for the session, for a log that records shown lines (the ansi and html formats).
void log_shown_line(Session* session, std::string_view line, std::int64_t time);
// A line for a log of lines (a capture buffer's): its time when stamped, html or as it is.
// A failed write closes the log and leaves the reason in log.failure.
void log_line(SessionLog& log, std::string_view line, std::int64_t time);
// Opens a log of lines from #log's format words and a file name; nullptr when it cannot be
// opened. The last owner's release ends it (the end of an html page) and closes it.
std::shared_ptr<SessionLog> open_line_log(Client& client, std::string_view args);
// Shows, once, that a write to the session's log failed and the log was closed; nothing when
// none failed. The log writers call it where they know the client; record_shown calls it
// before it shows the session's next text.
void report_log_failure(Client& client, Session* session);
// Ends the session's log: the line still open, the end of an html page; then closes it.
void close_log(Session* session);
// Takes the session's open log out of it, the line still open written, the file left open;
// null when no log was open.
std::shared_ptr<KeptLog> keep_log(Session* session);
// The session writes on in a kept log (taken from it: whoever resumes it first).
void resume_log(Session* session, KeptLog& kept);
// `time` in local time through strftime's `format` ("[%H:%M:%S] ", say).
std::string local_time_text(std::int64_t time, const char* format);

// Marks the lines run while it lives as secret when `secret` is true (the line was typed while
// local echo was off, or an action fired by a password prompt runs); restores the previous mark
// when it ends. A line written to a server while it is set answers that session's prompt.
class SecretLineScope {
  public:
    SecretLineScope(Client& client, bool secret);
    ~SecretLineScope();
    SecretLineScope(const SecretLineScope&) = delete;
    SecretLineScope& operator=(const SecretLineScope&) = delete;

  private:
    Client& client_;
    int previous_;
};

Session* cmd_log(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_textin(Client& client, std::string& args, Session* session, std::string_view word);

}  // namespace quorle
