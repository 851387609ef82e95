// #log records a session's traffic; #textin sends a file's lines to the server untouched.
#include "files/logging.h"

#include <cstdio>
#include <string>

#include "core/client.h"
#include "core/limits.h"
#include "core/screen.h"
#include "files/line_reader.h"
#include "interp/scanner.h"
#include "session/connection.h"
#include "session/session_record.h"

namespace quorle {

void log_server_block(Session* session, std::string_view delivered) {
    if (!session || !session->log_file) return;
    std::string clean;
    clean.reserve(delivered.size());
    for (char c : delivered)
        if (c != '\r' && c != '\0') clean += c;
    if (!clean.empty()) std::fwrite(clean.data(), 1, clean.size(), session->log_file);
    std::fflush(session->log_file);
}

void log_sent_line(Client& client, Session* session, std::string_view line) {
    if (!session || !session->log_file || client.secret_line) return;
    std::string out(line);
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), session->log_file);
    std::fflush(session->log_file);
}

SecretLineScope::SecretLineScope(Client& client, bool secret)
    : client_(client), previous_(client.secret_line) {
    if (secret) client_.secret_line = 1;
}

SecretLineScope::~SecretLineScope() {
    client_.secret_line = previous_;
}

Session* cmd_log(Client& client, std::string& args, Session* session, std::string_view) {
    if (!session) {
        show_message(client, "#THERE'S NO SESSION TO LOG.", nullptr);
    } else if (session->log_file) {
        std::fclose(session->log_file);
        session->log_file = nullptr;
        show_message(client, "#OK. LOGGING TURNED OFF.", session);
    } else if (args.empty()) {
        show_message(client, "#SPECIFY A FILENAME.", session);
    } else {
        // The name is used exactly as given, braces included.
        session->log_file = std::fopen(args.c_str(), "w");
        show_message(client, session->log_file ? "#OK. LOGGING....." : "#COULDN'T OPEN FILE.",
                     session);
    }
    show_prompt(client);
    return session;
}

Session* cmd_textin(Client& client, std::string& args, Session* session, std::string_view) {
    std::string path;
    take_argument(client, args, path, true);
    if (!session) {
        show_message(client, "You can't read any text in without a session being active.", nullptr);
        show_prompt(client);
        return session;
    }
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file) {
        show_message(client, "ERROR: No file exists under that name.\n", nullptr);
        show_prompt(client);
        return session;
    }
    LineReader reader(file, MAX_TEXT);
    std::string line;
    // A failed send closes the session; the rest of the file has nowhere to go. Characters the
    // server's charset lacks are reported once for the whole file.
    ++session->charset_batch;
    while (!session->closed && reader.next(line))
        write_to_mud(client, line, session);
    --session->charset_batch;
    std::fclose(file);
    if (!session->closed) report_unsendable(client, session);
    show_message(client, "File read - Success.\n", nullptr);
    show_prompt(client);
    show_message(client, "\n", nullptr);
    return session;
}

}  // namespace quorle
