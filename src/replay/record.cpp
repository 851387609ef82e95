/*
 * Writes a session's traffic to a file while the session runs. start_recording opens the file,
 * writes the header and sets a tap on the session's link; received blocks then come in through the
 * tap and sent lines through record_sent, and both end in write_entry, which stamps and flushes
 * them. An open file handle in the recorder is what marks a session as recording, so
 * fail_recording and stop_recording both clear it together with the tap. cmd_record acts on the
 * session it is given or, without one, stores a path that start_armed_recording uses up later.
 */
#include "replay/record.h"

#include <cerrno>
#include <cstring>

#include "base/client.h"
#include "base/screen.h"
#include "files/file_access.h"
#include "interp/data_text.h"
#include "interp/scanner.h"
#include "replay/recording.h"
#include "session/session_record.h"
#include "telnet/telnet.h"

namespace quorle {

namespace {

std::int64_t recording_now(Client& client, const SessionRecorder& recorder) {
    return client.platform.monotonic_ms() - recorder.start_ms;
}

// Needs an open file, since the handle goes straight to fclose. The error comes in as a value, so
// whatever fclose does to errno cannot change the reason shown.
void fail_recording(Client& client, Session& session, int error) {
    SessionRecorder& recorder = session.replay.recorder;
    std::fclose(recorder.file);
    recorder.file = nullptr;
    session.link.tap = nullptr;
    print_line(client,
               "#RECORDING TO '" + recorder.path + "' FAILED: " + std::strerror(error) +
                   ". IT STOPPED; WHAT IT HOLDS HAS NO END ENTRY.",
               nullptr);
}

// Each entry goes out whole and at once, so a client that dies leaves every entry before it.
void write_entry(Client& client, Session& session, char kind, std::string_view bytes) {
    SessionRecorder& recorder = session.replay.recorder;
    if (!recorder.file) return;
    recorder.entry.clear();
    append_record_entry(recorder.entry, kind, recording_now(client, recorder), bytes);
    // A short write need not set errno. Clearing it first keeps an old error from being reported
    // here; if it is still 0 after a failure, EIO stands in.
    errno = 0;
    if (std::fwrite(recorder.entry.data(), 1, recorder.entry.size(), recorder.file) !=
            recorder.entry.size() ||
        std::fflush(recorder.file) != 0)
        fail_recording(client, session, errno != 0 ? errno : EIO);
}

std::string count_text(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A running recording is named before a stored path, so the path for the next session shows only
// when this one does not record.
void show_state(Client& client, Session* session) {
    if (session && session->replay.recorder.file)
        show_message(
            client,
            "#SESSION '" + session->name + "' RECORDS TO '" + session->replay.recorder.path + "'.",
            session);
    else if (!client.new_sessions.record_path.empty())
        show_message(
            client,
            "#THE NEXT SESSION OPENED RECORDS TO '" + client.new_sessions.record_path + "'.",
            session);
    else
        show_message(client, "#NOTHING RECORDS.", session);
}

}  // namespace

// The handle is overwritten without a look at the old one, so the session must not be recording
// yet; cmd_record checks that before it calls.
bool start_recording(Client& client, Session& session, const std::string& path) {
    SessionRecorder& recorder = session.replay.recorder;
    recorder.file = create_private_file(path);
    if (!recorder.file) {
        print_line(client, "#CANNOT WRITE '" + path + "': " + std::strerror(errno) + ".", nullptr);
        return false;
    }
    // Set before the header is written, because fail_recording names this path in its message.
    recorder.path = path;
    recorder.start_ms = client.platform.monotonic_ms();
    recorder.received = recorder.sent = 0;
    const std::string header = recording_header();
    if (std::fwrite(header.data(), 1, header.size(), recorder.file) != header.size() ||
        std::fflush(recorder.file) != 0) {
        fail_recording(client, session, errno != 0 ? errno : EIO);
        return false;
    }
    Session* recorded = &session;
    // The tap goes in only once the header is on file, so no entry can come before it. It holds a
    // pointer to the session, which must therefore stay at its address while the tap is set.
    session.link.tap = [&client, recorded](std::string_view bytes, bool top_up) {
        // Fresh and topped-up receives both count towards the blocks told at the end.
        ++recorded->replay.recorder.received;
        write_entry(client, *recorded, top_up ? record_kind::TOPPED_UP : record_kind::RECEIVED,
                    bytes);
    };
    return true;
}

void start_armed_recording(Client& client, Session& session) {
    if (client.new_sessions.record_path.empty()) return;
    // The path is taken out before the start is tried, so it serves one session only, even when
    // its file cannot be created. A moved-from string has no certain content, hence the explicit
    // clear.
    const std::string path = std::move(client.new_sessions.record_path);
    client.new_sessions.record_path.clear();
    start_recording(client, session, path);
}

void stop_recording(Client& client, Session& session, bool announce) {
    SessionRecorder& recorder = session.replay.recorder;
    if (!recorder.file) return;
    // The end entry needs the file still open. Writing it can fail like any other entry, and then
    // fail_recording has closed the file already, which is why the handle is tested again below.
    write_entry(client, session, record_kind::END, {});
    session.link.tap = nullptr;
    if (!recorder.file) return;  // the end entry failed, and said so
    // fclose gives up the stream whether or not it succeeds, so the handle is cleared in both
    // cases. A failed close is reported even without `announce`.
    const bool closed = std::fclose(recorder.file) == 0;
    recorder.file = nullptr;
    if (!closed) {
        print_line(client, "#RECORDING TO '" + recorder.path + "' FAILED ON CLOSE.", nullptr);
        return;
    }
    if (announce)
        show_message(client,
                     "#RECORDING TO '" + recorder.path +
                         "' ENDED: " + count_text(recorder.received, "BLOCK", "BLOCKS") +
                         " RECEIVED, " + count_text(recorder.sent, "LINE", "LINES") + " SENT.",
                     &session);
}

void record_sent(Client& client, Session& session, std::string_view text, bool secret) {
    SessionRecorder& recorder = session.replay.recorder;
    if (!recorder.file) return;
    ++recorder.sent;
    // The text of a secret line never reaches write_entry. The entry has length 0, and
    // parse_recording refuses a secret entry that holds bytes.
    if (secret)
        write_entry(client, session, record_kind::SECRET, {});
    else
        write_entry(client, session, record_kind::SENT, text);
}

Session* cmd_record(Client& client, std::string& args, Session* session, std::string_view) {
    std::string path;
    take_argument(client, args, path, true);
    strip_data_marks_in_place(path);
    if (path.empty()) {
        show_state(client, session);
    } else if (path == "off") {
        // A running recording is stopped first and a stored path is left alone; a second `off`
        // then clears that path.
        if (session && session->replay.recorder.file) {
            stop_recording(client, *session, true);
        } else if (!client.new_sessions.record_path.empty()) {
            client.new_sessions.record_path.clear();
            show_message(client, "#OK. THE NEXT SESSION RECORDS NOTHING.", session);
        } else {
            show_message(client, "#NOTHING RECORDS.", session);
        }
    } else if (!session) {
        // Only the path is kept, replacing an earlier one. The file is created when a session
        // opens, so a path that cannot be written is reported then and not here.
        client.new_sessions.record_path = path;
        show_message(client, "#OK. THE NEXT SESSION OPENED RECORDS TO '" + path + "'.", nullptr);
    } else if (session->replay.recorder.file) {
        show_message(client,
                     "#SESSION '" + session->name + "' RECORDS TO '" +
                         session->replay.recorder.path + "' ALREADY.",
                     session);
    } else if (telnet_compressing(session->link.telnet)) {
        // The inflater's state is not in the file: a replay could not read what follows.
        show_message(client,
                     "#SESSION '" + session->name +
                         "' RECEIVES COMPRESSED TEXT (MCCP): RECORD IT FROM ITS START, WITH "
                         "#record {FILE} BEFORE #session.",
                     session);
    } else if (start_recording(client, *session, path)) {
        // Success only: start_recording has already shown the reason when it returns false.
        show_message(client, "#OK. SESSION '" + session->name + "' RECORDS TO '" + path + "'.",
                     session);
    }
    show_prompt(client);
    return session;
}

}  // namespace quorle
