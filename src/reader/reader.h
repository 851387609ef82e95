// Reader mode: a screen that only appends, for screen readers and braille displays; and the
// client's side of speech (reader/speech.h): what is spoken, the review keys and the vitals key.
#pragma once

#include <string>
#include <string_view>

#include "reader/reader_state.h"

namespace quorle {

struct Client;
struct Session;

inline bool reader_on(const ReaderState& reader) {
    return reader.on;
}
bool reader_on(const Client& client);

// The text without SGR sequences (or any other escape sequence).
std::string without_colours(std::string_view text);

// Output in reader mode, built in `out`: first what takes it off the row of the typed text (a
// line end), and with `whole_line` also off a row that earlier output left unfinished.
void reader_begin_output(Client& client, std::string& out, bool whole_line);
// The text itself, without its colours when #reader colours is off.
void reader_add_text(const Client& client, std::string& out, std::string_view text);
// The typed text so far, shown again once on its own line after the output.
void reader_end_output(Client& client, std::string& out, bool at_row_start);

void set_reader_mode(Client& client, bool on);
// Binds the review and speech keys (#help reader) that the player has not bound.
void add_default_bindings(Client& client);

// After the pipeline's steps on a server line: speaks it when the setting asks, and returns
// whether the line is hidden (gagged, or spoken instead of shown by an action).
bool reader_line_done(Client& client, std::string_view line, Session* session, bool hidden);

// Queues text for the voice (colours and data marks dropped); says once that speech is off
// when no backend speaks.
void speak_text(Client& client, std::string_view text, bool urgent = false, bool alert = false);
// Speaks the text and, in reader mode or without speech, prints it once (kept out of the
// scrollback, so that reviewing does not move what is reviewed).
void speak_and_show(Client& client, std::string_view text);

Session* cmd_reader(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_speech(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_speak(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_review(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_vitals(Client& client, std::string& args, Session* session, std::string_view word);

}  // namespace quorle
