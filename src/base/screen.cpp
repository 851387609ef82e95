#include "base/screen.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/client.h"
#include "base/limits.h"
#include "base/typed_line.h"
#include "interp/data_text.h"
#include "interp/references.h"
#include "interp/scanner.h"
#include "reader/reader.h"
#include "scrollback/paging.h"
#include "scrollback/scrollback.h"
#include "session/telnet_session.h"
#include "terminal/terminal_filter.h"
#include "triggers/actions.h"

namespace quorle {

namespace {

constexpr char ESC = '\x1b';

// Output goes to the screen only for the active session (or none) and while not reading quietly.
bool may_print(const Client& client, const Session* session) {
    if (session && session != client.active_session) return false;
    return client.switches.output_enabled != 0;
}

// True when the typed line was drawn again after the message: it then stands intact at the
// cursor, at the start of a row.
bool redraw_after_message(Client& client) {
    if (client.screen.split_active || reader_on(client) || !client.switches.redraw_on ||
        !client.switches.input_echo)
        return false;
    client.platform.write_out(typed_line_again(client));
    client.editor.typed_start_column = 1;
    return !client.editor.input_line.empty();
}

bool is_line_end(char c) {
    return c == '\r' || c == '\n';
}

}  // namespace

namespace {

// Reader mode: the line appended as a whole line of its own, the typed text shown again after
// it. The echo of a typed line ends the row its keys are on.
void write_reader_line(Client& client, std::string_view text, bool echo) {
    std::string out;
    if (echo)
        client.reader.typed_open = false;
    else
        reader_begin_output(client, out, true);
    reader_add_text(client, out, text);
    out += "\n\r";
    reader_end_output(client, out, true);
    client.platform.write_out(out);
    client.screen.output_column = 1;
}

// The part of print_line after the check: the line, where the output goes on.
void write_line(Client& client, std::string_view text, bool echo = false) {
    if (reader_on(client)) return write_reader_line(client, text, echo);
    std::string out;
    out.reserve(text.size() + 32);
    if (client.screen.split_active) {
        out += ESC;
        out += "[u";
        out += text;
        out += "\n\r";
        out += ESC;
        out += "[s";
        append_move(out, client.screen.input_row, client.screen.input_col);
    } else {
        // A typed line that #redraw put back goes first, lest the message run into it.
        out += typed_line_erasure(client);
        out += text;
        out += "\n\r";
    }
    client.platform.write_out(out);
    client.screen.output_column = 1;
    const bool redrawn = redraw_after_message(client);
    client.screen.input_disturbed = redrawn ? 0 : 1;
}

// A paged view keeps the output area: the line waits in the scrollback.
void hold_line(Client& client) {
    show_lines_below(client);
    client.screen.output_column = 1;
    client.screen.input_disturbed = 1;
}

}  // namespace

std::string shown_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == DATA_OPEN) {
            // A value sent out of band (GMCP, MSDP) never passed a session's terminal stage.
            TerminalFilterState safe;
            terminal_filter(safe, data_region_text(text, i), out, 0);
            i = data_region_end(text, i);
        } else {
            if (text[i] != DATA_CLOSE) out += text[i];
            ++i;
        }
    }
    return out;
}

void append_move(std::string& out, int row, int col) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%c[%d;%df", ESC, row, col);
    out += buf;
}

std::string cursor_to(int row, int col) {
    std::string out;
    append_move(out, row, col);
    return out;
}

void append_region(std::string& out, int bottom) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%c[1;%dr", ESC, bottom);
    out += buf;
}

void append_region_rows(std::string& out, int top, int bottom) {
    if (top <= 1) {
        append_region(out, bottom);
        return;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%c[%d;%dr", ESC, top, bottom);
    out += buf;
}

void print_line(Client& client, std::string_view text, Session* session) {
    if (!may_print(client, session)) return;
    // Messages may quote text from outside: the screen and the scrollback get it plain.
    std::string plain;
    if (has_data_mark(text)) {
        plain = shown_text(text);
        text = plain;
    }
    const bool held = client.screen.split_active && client.scrollback.paged && output_held(client);
    record_shown_line(client, session, text);
    if (held) return hold_line(client);
    write_line(client, text);
}

void print_recorded_lines(Client& client, std::string_view lines) {
    if (!may_print(client, nullptr)) return;
    write_line(client, lines);
}

void echo_typed_line(Client& client, std::string_view line, Session* session) {
    if (!may_print(client, session)) return;
    const bool held = client.screen.split_active && client.scrollback.paged && output_held(client);
    Session* shown = session ? session : client.active_session;
    const std::uint64_t before = shown ? shown->scrollback.lines.end() : 0;
    record_shown_line(client, session, line, LINE_TYPED);
    if (shown && shown->scrollback.lines.end() > before) {
        shown->scrollback.echo_line = shown->scrollback.lines.end() - 1;
        shown->scrollback.echo_of = client.scrollback.running_typed;
    }
    if (held) return hold_line(client);
    // In plain mode the keys are on the screen already: only the line end is written.
    write_line(client, client.screen.split_active ? line : std::string_view(), true);
}

void show_message(Client& client, std::string_view text, Session* session) {
    // Actions see the message as the screen shows it, data marks dropped.
    std::string plain;
    if (has_data_mark(text)) {
        plain = shown_text(text);
        text = plain;
    }
    print_line(client, text, session);
    if (session) check_actions(client, text, session);
}

void show_error_line(Client& client, std::string_view line) {
    if (!client.screen.split_active && !reader_on(client)) {
        client.platform.write_err(line);
        return;
    }
    // Standard error would write wherever the cursor stands, which is on the typed line: the
    // split screen shows the message where its output goes on, and keeps it in the scrollback.
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    print_line(client, line, nullptr);
}

void show_prompt(Client& client) {
    // Reader mode keeps messages whole lines: the typed text follows a line end, not "> ".
    if (reader_on(client)) return;
    record_shown(client, nullptr, "> ");
    if (client.screen.split_active && client.scrollback.paged && output_held(client)) {
        client.screen.output_column += 2;
        return;
    }
    if (client.screen.split_active) {
        std::string out;
        out += ESC;
        out += "[u> ";
        out += ESC;
        out += "[s";
        append_move(out, client.screen.input_row, client.screen.input_col);
        client.platform.write_out(out);
        client.screen.output_column += 2;
    } else if (const std::string erasure = typed_line_erasure(client); !erasure.empty()) {
        // The prompt goes where a typed line that #redraw put back started; the line follows.
        const int start = client.editor.typed_start_column;
        client.platform.write_out(erasure + "> " + typed_line_again(client));
        client.editor.typed_start_column =
            start > 0 && start + 2 <= client.screen.size.columns ? start + 2 : 0;
    } else {
        client.platform.write_out("> ");
    }
}

void print_marked_line(Client& client, std::string_view text, Session* session) {
    std::string plain;
    if (has_data_mark(text)) {
        plain = shown_text(text);
        text = plain;
    }
    std::string_view rest = text.empty() ? text : text.substr(1);
    if (may_print(client, session)) {
        // A shell command's output goes on the live screen.
        return_to_live(client);
        record_shown_line(client, session, rest);
        std::string out;
        if (reader_on(client)) {
            reader_begin_output(client, out, true);
            reader_add_text(client, out, rest);
            out += "\n\r";
            reader_end_output(client, out, true);
        } else if (!client.screen.split_active) {
            out += typed_line_erasure(client);
            out += rest;
            out += "\n\r";
        } else if (!text.empty() && text[0] == '^') {
            // The cursor stays in the output area, where a shell command's output then shows.
            out += ESC;
            out += "[u";
            out += rest;
            out += "\n\r";
            out += ESC;
            out += "[s";
        } else {
            out += rest;
            out += "\n\r";
            out += ESC;
            out += "[s";
            append_move(out, client.screen.input_row, client.screen.input_col);
        }
        client.platform.write_out(out);
        client.screen.output_column = 1;
    }
    client.screen.input_disturbed = 1;
}

void print_snooped(Client& client, std::string_view text, Session* session) {
    // The text is in its own session's scrollback; a paged view of another stays as it is.
    if (client.screen.split_active && client.scrollback.paged && output_held(client)) {
        client.screen.output_column = 1;
        return;
    }
    std::string out;
    out.reserve(text.size() * 2 + 64);
    if (client.screen.split_active) {
        out += ESC;
        out += "[u";
    }
    if (reader_on(client)) reader_begin_output(client, out, false);
    // A typed line that #redraw put back goes first; when it started a row, the text starts there.
    const std::string erasure =
        client.screen.split_active ? std::string() : typed_line_erasure(client);
    out += erasure;
    const bool row_start = !erasure.empty() && client.editor.typed_start_column == 1;
    if (client.screen.output_column != 1 && !row_start) out += "\n\r";
    const std::string prefix = (session ? session->name : std::string()) + "% ";
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = pos;
        while (end < text.size() && !is_line_end(text[end]))
            ++end;
        out += prefix;
        out.append(text.substr(pos, end - pos));
        if (end == text.size()) {
            out += "\r\n";  // a last piece without a line end gets one
            pos = end;
            break;
        }
        // The line's own end: one CR or LF, or two such characters in a row.
        std::size_t ends = 1;
        if (end + 1 < text.size() && is_line_end(text[end + 1])) ends = 2;
        out.append(text.substr(end, ends));
        pos = end + ends;
    }
    if (client.screen.split_active) {
        out += ESC;
        out += "[s";
        append_move(out, client.screen.input_row, client.screen.input_col);
    }
    if (reader_on(client)) {
        if (!client.reader.colours) out = without_colours(out);
        reader_end_output(client, out, true);
    }
    if (!out.empty()) client.platform.write_out(out);
    client.screen.output_column = 1;
}

std::string screen_mode_reset(const Client& client) {
    namespace mode = terminal_mode;
    const unsigned modes = client.screen.server_modes;
    std::string out;
    // Raw server text may have left modes on; each one noted is undone, the others are left
    // alone (leaving an alternate screen never entered would move the cursor).
    if (modes & mode::ALTERNATE_SCREEN) out += "\x1b[?1049l";
    if (modes & mode::ORIGIN) out += "\x1b[?6l";
    if (client.screen.split_active) {
        out += "\x1b[r";
    } else if (modes & (mode::SCROLL_REGION | mode::ORIGIN)) {
        // Setting the region homes the cursor: it is put back where the shell goes on.
        out += ESC;
        out += '7';
        out += "\x1b[r";
        out += ESC;
        out += '8';
    }
    if (modes & mode::CURSOR_HIDDEN) out += "\x1b[?25h";
    if (modes & mode::MOUSE) out += "\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1006l\x1b[?1015l";
    if (modes & mode::FOCUS_EVENTS) out += "\x1b[?1004l";
    if (modes & mode::BRACKETED_PASTE) out += "\x1b[?2004l";
    if (modes & mode::CURSOR_KEYS) out += "\x1b[?1l";
    if (client.screen.keypad_application || (modes & mode::KEYPAD)) out += "\x1b>";
    // Colours a server left on would colour the shell; the split screen's exits reset them
    // (and clear the screen) themselves.
    if (!client.screen.split_active) out += "\x1b[0m";
    return out;
}

void leave_screen_modes(Client& client) {
    const std::string out = screen_mode_reset(client);
    if (!out.empty()) client.platform.write_out(out);
}

Session* cmd_showme(Client& client, std::string& args, Session* session, std::string_view) {
    std::string text;
    take_argument(client, args, text, true);
    std::string shown;
    prepare_command_text(client, text, shown, session);
    cut_plain(shown, MAX_TEXT);
    show_message(client, shown, session);
    return session;
}

Session* cmd_bell(Client& client, std::string&, Session* session, std::string_view) {
    client.platform.write_out("\a");
    return session;
}

}  // namespace quorle
