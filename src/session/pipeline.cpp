#include "session/pipeline.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "app/layout.h"
#include "base/client.h"
#include "base/screen.h"
#include "base/typed_line.h"
#include "capture/capture.h"
#include "files/logging.h"
#include "lua/lua_events.h"
#include "map/mapper.h"
#include "reader/reader.h"
#include "scrollback/paging.h"
#include "scrollback/scrollback.h"
#include "session/activity.h"
#include "session/connection.h"
#include "session/link.h"
#include "session/session.h"
#include "session/session_record.h"
#include "session/telnet_session.h"
#include "terminal/terminal_filter.h"
#include "triggers/actions.h"
#include "triggers/highlights.h"
#include "triggers/substitutes.h"

namespace quorle {

namespace {

bool is_line_end(char c) {
    return c == '\r' || c == '\n';
}

// The password-prompt test sees the server's own text of the line so far, before any trigger
// step can change or hide it, and whatever #ignore says. What earlier blocks showed of the same
// line (its tail) is joined to it, so a prompt cut across reads is seen whole.
void watch_for_password_prompt(Client& client, Session* session, std::string_view line) {
    if (session != client.active_session) return;
    const std::string& tail = session->prompt_tail;
    if (!tail.empty()) {
        std::string joint = tail;
        joint.append(line.substr(0, PASSWORD_PROMPT.size() - 1));
        if (notice_password_prompt(client, joint, session)) return;
    }
    notice_password_prompt(client, line, session);
}

// The tail after `piece` is shown without a line end: no more than a prompt cut short.
std::string tail_after(const Session* session, std::string_view piece) {
    const std::size_t keep = PASSWORD_PROMPT.size() - 1;
    if (piece.size() >= keep) return std::string(piece.substr(piece.size() - keep));
    std::string tail = session->prompt_tail;
    tail.append(piece);
    if (tail.size() > keep) tail.erase(0, tail.size() - keep);
    return tail;
}

// Only what the session's terminal stage lets through goes on to the lines, the scrollback and
// the screen; the modes raw text may have set are remembered for the exit.
TerminalNotes filter_for_terminal(Client& client, Session& session, std::string& block) {
    std::string& shown = client.incoming.filtered;
    shown.clear();
    // The text ends at a NUL, as it always has.
    const std::string_view text(block.c_str());
    // Raw text could move the cursor, which reader mode never does.
    const bool raw = session.terminal.raw;
    if (reader_on(client)) session.terminal.raw = false;
    const TerminalNotes notes =
        terminal_filter(session.terminal, text, shown, client.platform.now());
    session.terminal.raw = raw;
    block.swap(shown);
    client.screen.server_modes |= notes.modes;
    return notes;
}

// Reader mode: server text starts on a row of its own when typed text stands on the last one,
// and the typed text is shown again after it.
void write_reader_text(Client& client, std::string_view text) {
    std::string& out = client.incoming.out;
    out.clear();
    reader_begin_output(client, out, false);
    reader_add_text(client, out, text);
    reader_end_output(client, out, is_line_end(text.back()));
    client.platform.write_out(out);
}

// Shows text of a block (all of it, or the lines before a firing action): to the scrollback,
// then to the active session's screen, or with name prefixes to a snooper's. The caller sets
// output_column for the active session. True when text went to the screen.
bool show_text(Client& client, Session* session, std::string_view text, bool layout_broken) {
    bool written = false;
    if (!text.empty()) record_shown(client, session, text);
    if (session == client.active_session) {
        if (client.screen.split_active && client.scrollback.paged && output_held(client)) {
            // A paged view stays where it is; the text waits in the scrollback.
            if (!text.empty()) show_lines_below(client);
        } else if (client.screen.split_active) {
            std::string& out = client.incoming.out;
            out.assign("\x1b[u");
            out += text;
            out += "\x1b[s\x1b[";
            out += std::to_string(client.screen.input_row);
            out += ';';
            out += std::to_string(client.screen.input_col);
            out += 'f';
            client.platform.write_out(out);
        } else if (!text.empty() && reader_on(client)) {
            write_reader_text(client, text);
            written = true;
        } else if (!text.empty()) {
            // A typed line that #redraw put back on the screen goes, lest the text run into it.
            std::string& out = client.incoming.out;
            out = typed_line_erasure(client);
            if (out.empty()) {
                client.platform.write_out(text);
            } else {
                out += text;
                client.platform.write_out(out);
            }
            written = true;
        }
        if (!text.empty()) client.screen.input_disturbed = 1;
    } else if (session->snooped && !text.empty()) {
        print_snooped(client, text, session);
        client.screen.input_disturbed = 1;
        written = true;
    }
    if (session != client.active_session && !text.empty())
        note_inactive_text(client, *session, text);
    // Raw text that reached the screen may have broken the split screen: it is drawn again.
    const bool shown = session == client.active_session || session->snooped;
    if (layout_broken && shown && client.screen.split_active &&
        !(client.scrollback.paged && output_held(client)))
        restore_split_layout(client);
    return written;
}

// Marks the block that process_session_input walks, for the actions that fire inside it.
class IncomingBlockScope {
  public:
    IncomingBlockScope(Client& client, Session* session, bool layout_broken) : client_(client) {
        client.incoming.session = session;
        client.incoming.layout_broken = layout_broken;
    }
    ~IncomingBlockScope() { client_.incoming.session = nullptr; }
    IncomingBlockScope(const IncomingBlockScope&) = delete;
    IncomingBlockScope& operator=(const IncomingBlockScope&) = delete;

  private:
    Client& client_;
};

}  // namespace

void show_block_before_action(Client& client) {
    Session* session = client.incoming.session;
    std::string& text = client.incoming.text;
    if (!session || session->closed || text.empty()) return;
    show_text(client, session, text, client.incoming.layout_broken);
    if (session == client.active_session) {
        // Counted as the whole block's column is: bytes after the last line end.
        const std::size_t end = text.find_last_of("\r\n");
        if (end == std::string::npos)
            client.screen.output_column += static_cast<int>(text.size());
        else
            client.screen.output_column = static_cast<int>(text.size() - end);
    }
    text.clear();
}

bool process_line(Client& client, std::string& line, Session* session) {
    const bool actions_on = !(session && session->ignore_actions);
    // Any step may run commands that close the session; stop as soon as one has.
    auto gone = [&] { return session && session->closed; };
    bool gagged = false;
    const CaptureLineScope capturing(client);
    if (session && session->map.watching_lines) {
        map_check_line(client, session, line);
        if (gone()) return gagged;
    }

    if (!client.switches.presub_on && actions_on) {
        if (check_actions(client, line, session)) gagged = true;
        if (gone()) return gagged;
    }
    if (!client.switches.subs_ignored) {
        if (!check_antisubstitutes(client, line, session))
            gagged = apply_substitutes(client, line, session);
        if (gone()) return gagged;
    }
    if (client.switches.presub_on && actions_on) {
        if (check_actions(client, line, session)) gagged = true;
        if (gone()) return gagged;
    }
    apply_highlights(client, line, session);
    const bool hidden = finish_capture(client, line, session, gagged) || gagged;
    return reader_line_done(client, line, session, hidden);
}

namespace {

void report_read_error(Client& client, int error) {
    show_error_line(client, std::string("read error ") + std::strerror(error) + "\n");
}

// Acts on what came with a block, in the order it came: answers first, as a greeting sent on an
// event must follow the DO that agreed to it, then the events. After a send that failed nothing
// more is sent; the trouble is returned for the caller to act on once the block is shown.
LinkSend act_on_telnet(Client& client, Session* session, const LinkRead& read) {
    for (const TelnetOutput& out : read.telnet) {
        const LinkSend sent = link_send_answers(session->link, out.replies);
        if (link_trouble(sent)) return sent;
        act_on_send(client, session, sent);
        telnet_handle_events(client, session, out.events);
        if (session->closed) return LinkSend::sent;
    }
    // Hooks may have negotiated again.
    if (!read.telnet.empty()) telnet_apply(client, session);
    return LinkSend::sent;
}

// Reads one block of the session into `delivered` and acts on what came with it. Returns the
// server bytes of the block (at least 1 while the link is open), 0 when the link ended. A send
// that failed on the way is left in `trouble`.
int read_block(Client& client, std::string& delivered, Session* session, LinkSend& trouble) {
    trouble = LinkSend::sent;
    if (!session->link.telnet.terminal_known) telnet_identify(client, *session);
    // Built per block without allocating: its text is the caller's buffer.
    LinkRead read;
    read.text.swap(delivered);
    link_read(session->link, read);
    read.text.swap(delivered);
    client.incoming.at_prompt = read.prompt;
    if (read.read_error != 0) report_read_error(client, read.read_error);
    trouble = act_on_telnet(client, session, read);
    if (read.end == LinkEnd::open) return std::max<int>(1, static_cast<int>(read.bytes));
    if (!read.failure.empty()) telnet_report_failure(client, session, read.failure);
    return 0;
}

// Closes the session the block came from, for the reason it ended.
void end_session(Client& client, Session* session, LinkSend trouble) {
    if (link_trouble(trouble)) {
        act_on_send(client, session, trouble);
        return;
    }
    const bool was_active = client.active_session == session;
    close_session(client, session);
    if (was_active) client.active_session = activate_next_session(client);
}

// Cuts the block into lines at CR or LF and runs each through process_line; what is to be shown
// gathers in `text`, and `line` keeps the last line when it has no end yet. `column` counts the
// characters shown since the last line end. False when a line's commands closed the session.
bool cut_lines(Client& client, Session* session, const std::string& block, std::string& line,
               std::string& text, int& column) {
    // A line longer than the line buffer goes on as pieces of at most MAX_TEXT characters,
    // each processed and shown like a prompt, so no server text is dropped.
    auto flush_piece = [&] {
        watch_for_password_prompt(client, session, line);
        std::string tail = tail_after(session, line);
        const bool gagged = process_line(client, line, session);
        if (session->closed) return false;
        session->prompt_tail.swap(tail);
        if (!gagged) text += line;
        line.clear();
        return true;
    };

    // The block is NUL-terminated at `size` either way: by the NUL that ends its text or by the
    // string's own terminator.
    const std::size_t end = block.find('\0');
    const std::size_t size = end == std::string::npos ? block.size() : end;
    const char* data = block.c_str();
    std::size_t i = 0;
    while (i < size) {
        const std::size_t stop = i + std::strcspn(data + i, "\r\n");
        while (i < stop) {
            if (line.size() >= MAX_TEXT && !flush_piece()) return false;
            const std::size_t n = std::min(stop - i, MAX_TEXT - line.size());
            line.append(data + i, n);
            column += static_cast<int>(n);
            i += n;
        }
        if (i == size) break;
        const char c = data[i];
        watch_for_password_prompt(client, session, line);
        const bool gagged = process_line(client, line, session);
        if (session->closed) return false;
        session->prompt_tail.clear();
        // Two line ends in a row are one line end.
        const bool pair = i + 1 < size && is_line_end(data[i + 1]);
        if (!gagged) {
            text += line;
            text += c;
            if (pair) text += data[i + 1];
        }
        i += pair ? 2 : 1;
        line.clear();
        column = 0;
    }

    watch_for_password_prompt(client, session, line);
    if (session->link.block_was_full) {
        // More of this line may follow in the next block.
        session->partial_line.assign(line);
        column = 0;
    } else {
        std::string tail = tail_after(session, line);
        const bool gagged = process_line(client, line, session);
        if (session->closed) return false;
        session->prompt_tail.swap(tail);
        if (!gagged) text += line;
    }
    return true;
}

// Where the output stands once the block is shown; with #redraw on, the typed line that the
// block's text disturbed is drawn again after it.
void after_block_shown(Client& client, Session* session, bool written, int column) {
    const bool active = session == client.active_session;
    if (active) client.screen.output_column = 1 + column;
    if (client.screen.split_active || reader_on(client) || !client.switches.redraw_on ||
        !client.screen.input_disturbed || !client.switches.input_echo)
        return;
    if (!client.editor.input_line.empty()) client.platform.write_out(typed_line_again(client));
    client.screen.input_disturbed = 0;
    client.screen.output_column = static_cast<int>(client.editor.input_line.size());
    // Known only where this text left the cursor at the start of a row.
    client.editor.typed_start_column = written && (!active || column == 0) ? 1 : 0;
}

}  // namespace

int read_from_mud(Client& client, std::string& delivered, Session* session) {
    delivered.clear();
    if (!session || session->closed) return 0;
    LinkSend trouble = LinkSend::sent;
    const int bytes = read_block(client, delivered, session, trouble);
    if (!link_trouble(trouble)) return bytes;
    act_on_send(client, session, trouble);
    return 0;
}

int process_session_input(Client& client, Session* session) {
    if (!session || session->closed) return 1;

    LinkSend trouble = LinkSend::sent;
    auto finish = [&] {
        end_session(client, session, trouble);
        return 1;
    };

    std::string& block = client.incoming.block;
    block.clear();
    const bool open = read_block(client, block, session, trouble) != 0;
    // A hook run by an out-of-band event may have closed the session.
    if (session->closed) return 1;
    // A line that waited for the rest of a full block is shown before the session goes, as an
    // empty last block would show it; otherwise the close would swallow it.
    if (!open && (!session->link.previous_block_full || session->partial_line.empty()))
        return finish();

    if (open && session->log.file) log_server_block(client, session, block);
    const TerminalNotes terminal = filter_for_terminal(client, *session, block);
    const IncomingBlockScope walking(client, session, terminal.layout);

    std::string& line = client.incoming.line;
    line.clear();
    if (session->link.previous_block_full) line.assign(session->partial_line);
    // What the block shows, without the split-screen placement.
    std::string& text = client.incoming.text;
    text.clear();
    int column = 0;  // characters since the last line end shown

    if (!cut_lines(client, session, block, line, text, column)) return 1;

    const bool written = show_text(client, session, text, terminal.layout);
    if (open && client.incoming.at_prompt) {
        lua_prompt_event(client, session, line);
        if (session->closed) return 1;
    }
    after_block_shown(client, session, written, column);
    // A send that failed with the block's answers ends the session once the block is shown.
    return open && !link_trouble(trouble) ? 0 : finish();
}

}  // namespace quorle
