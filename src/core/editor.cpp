#include "core/editor.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "core/client.h"
#include "core/keys.h"
#include "core/screen.h"
#include "core/text_width.h"
#include "files/history.h"
#include "interp/parser.h"
#include "scrollback/paging.h"
#include "session/session_record.h"
#include "session/telnet_session.h"

namespace quorle {

namespace {

constexpr char KEY_EXTENDED = 0;
constexpr char KEY_CTRL_A = 1;
constexpr char KEY_CTRL_B = 2;
constexpr char KEY_CTRL_D = 4;
constexpr char KEY_CTRL_E = 5;
constexpr char KEY_CTRL_F = 6;
constexpr char KEY_BACKSPACE = 8;
constexpr char KEY_TAB = 9;
constexpr char KEY_LF = 10;
constexpr char KEY_CTRL_K = 11;
constexpr char KEY_CR = 13;
constexpr char KEY_CTRL_N = 14;
constexpr char KEY_CTRL_P = 16;
constexpr char KEY_CTRL_R = 18;
constexpr char KEY_CTRL_U = 21;
constexpr char KEY_CTRL_W = 23;
constexpr char KEY_CTRL_Y = 25;
constexpr char KEY_ESC = 27;
constexpr char KEY_DEL = 127;

std::string cursor_to(int row, int col) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "\x1b[%d;%df", row, col);
    return buffer;
}

bool utf8(const Client& client) {
    return client.screen.utf8;
}

std::size_t cursor_at(const Client& client) {
    return client.editor.cursor(client.editor.input_line);
}

// Call after input_line has its new text.
void set_cursor(Client& client, std::size_t pos) {
    client.editor.after_cursor =
        client.editor.input_line.size() - std::min(pos, client.editor.input_line.size());
}

// Columns of an input row that hold text: one less than the window, so the cursor always has a
// column of its own after a full row.
int text_columns(const Client& client) {
    return std::max(1, client.screen.size.columns - 1);
}

int first_input_row(const Client& client) {
    return client.screen.split_row + 1;
}

int input_rows(const Client& client) {
    return std::max(1, client.screen.size.rows - client.screen.split_row);
}

// Where a character goes in split mode: the row of the laid-out line (0 is the first) and the
// column (1 is the first).
struct Place {
    int row = 0;
    int col = 1;
};

// A character of width `width` that does not fit in what is left of the row starts the next
// one; wide characters are never cut.
void advance(Place& place, int width, int columns) {
    if (width > 0 && place.col + width - 1 > columns) {
        ++place.row;
        place.col = 1;
    }
    place.col += width;
}

// The place just after the text before byte `end` (no wrap taken for what follows).
Place place_after(const Client& client, std::size_t end) {
    const std::string& line = client.editor.input_line;
    const int columns = text_columns(client);
    Place place;
    for (std::size_t pos = 0; pos < end;) {
        const std::size_t length = char_length(line, pos, utf8(client));
        advance(place, char_width(line, pos, length, utf8(client)), columns);
        pos += length;
    }
    return place;
}

// The place where the cursor stands: on the character at `pos`, or after the last one.
Place cursor_place(const Client& client, std::size_t pos) {
    Place place = place_after(client, pos);
    const std::string& line = client.editor.input_line;
    if (pos < line.size()) {
        const std::size_t length = char_length(line, pos, utf8(client));
        const int width = char_width(line, pos, length, utf8(client));
        if (width > 0 && place.col + width - 1 > text_columns(client)) {
            ++place.row;
            place.col = 1;
        }
    }
    return place;
}

// Columns from the start of the line to byte `pos` (plain mode, where the terminal wraps).
int columns_before(const Client& client, std::size_t pos) {
    return text_width(std::string_view(client.editor.input_line).substr(0, pos), utf8(client));
}

// Split mode: draws the input rows from laid-out row `from_row` on, scrolling the view so the
// cursor's row shows, and puts the cursor in place.
void render_split(Client& client, std::string& out, int from_row) {
    const Place cursor = cursor_place(client, cursor_at(client));
    const int rows = input_rows(client);
    EditorState& editor = client.editor;
    const int old_top = editor.view_top;
    if (cursor.row < editor.view_top) editor.view_top = cursor.row;
    if (cursor.row >= editor.view_top + rows) editor.view_top = cursor.row - rows + 1;
    if (editor.view_top != old_top || from_row < editor.view_top) from_row = editor.view_top;
    const int last_visible = editor.view_top + rows - 1;

    const std::string& line = client.editor.input_line;
    const int columns = text_columns(client);
    const int first = first_input_row(client);
    Place place;
    int drawn_row = -1;  // the row whose text is being written
    auto start_row = [&](int row) {
        if (drawn_row >= from_row) out += "\x1b[K";
        drawn_row = row;
        if (row >= from_row && row <= last_visible)
            out += cursor_to(first + row - editor.view_top, 1);
    };
    for (std::size_t pos = 0; pos < line.size();) {
        const std::size_t length = char_length(line, pos, utf8(client));
        const int width = char_width(line, pos, length, utf8(client));
        advance(place, width, columns);
        const int row = place.row;
        if (row > last_visible) break;
        if (row != drawn_row) start_row(row);
        if (row >= from_row) out.append(line, pos, length);
        pos += length;
    }
    if (drawn_row < from_row) {
        // Nothing written on the rows from `from_row` on: they are cleared from their start.
        const int row = std::max(from_row, editor.view_top);
        if (row <= last_visible) out += cursor_to(first + row - editor.view_top, 1);
    }
    // The rest of the last row and any rows below it held older text.
    out += "\x1b[J";
    editor.rows_shown = std::clamp(std::max(place.row, cursor.row) - editor.view_top + 1, 1, rows);
    client.screen.input_row = first + cursor.row - editor.view_top;
    client.screen.input_col = cursor.col;
    out += cursor_to(client.screen.input_row, client.screen.input_col);
}

// Plain mode: redraws the line from byte `from` on, given where the cursor stood and how wide
// the line was before the change; the cursor ends where the editor has put it.
void render_plain(Client& client, std::string& out, std::size_t from, int old_cursor_cols,
                  int old_total_cols) {
    const int from_cols = columns_before(client, from);
    out.append(static_cast<std::size_t>(std::max(0, old_cursor_cols - from_cols)), '\b');
    const std::string_view tail = std::string_view(client.editor.input_line).substr(from);
    out += tail;
    const int new_total = from_cols + text_width(tail, utf8(client));
    const int blanks = std::max(0, old_total_cols - new_total);
    out.append(static_cast<std::size_t>(blanks), ' ');
    const int cursor_cols = columns_before(client, cursor_at(client));
    out.append(static_cast<std::size_t>(new_total + blanks - cursor_cols), '\b');
    client.screen.input_col = cursor_cols + 1;
}

// In plain mode output may have run over the typed line: show it again on a fresh line, with
// the cursor where it was, before editing it in place.
void refresh_if_disturbed(Client& client) {
    if (client.screen.split_active || !client.screen.input_disturbed || !client.switches.input_echo)
        return;
    std::string out = "\n\r" + client.editor.input_line;
    const int after = text_width(
        std::string_view(client.editor.input_line).substr(cursor_at(client)), utf8(client));
    out.append(static_cast<std::size_t>(after), '\b');
    client.platform.write_out(out);
    client.screen.input_disturbed = 0;
    client.editor.typed_start_column = 1;
}

std::size_t cluster_start(const Client& client, std::size_t pos);

bool has_zero_width(const Client& client, std::string_view text) {
    if (!utf8(client)) return false;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = char_length(text, pos, true);
        if (char_width(text, pos, length, true) == 0) return true;
        pos += length;
    }
    return false;
}

// The text from byte `from` on changed (the cursor already moved); old_* describe the line
// before the change. Redraws what changed.
void show_change(Client& client, std::size_t from, int old_cursor_cols, int old_total_cols,
                 std::string_view changed) {
    if (!client.switches.input_echo) return;
    std::string out;
    if (client.screen.split_active) {
        render_split(client, out, place_after(client, from).row);
    } else {
        // A combining mark added or taken away changes the character it sits on: that one is
        // written again, whole.
        const std::string_view line = client.editor.input_line;
        if (from > 0 &&
            (has_zero_width(client, changed) ||
             (from < line.size() &&
              char_width(line, from, char_length(line, from, utf8(client)), utf8(client)) == 0)))
            from = cluster_start(client, from);
        render_plain(client, out, from, old_cursor_cols, old_total_cols);
    }
    client.platform.write_out(out);
}

// Clears the input rows and puts the input cursor at the start of the first.
void clear_input_rows(Client& client) {
    // One row of text needs only that row cleared; longer lines leave rows below to clear too.
    client.platform.write_out(cursor_to(first_input_row(client), 1) +
                              (client.editor.rows_shown > 1 ? "\x1b[J" : "\x1b[K"));
    client.screen.input_row = first_input_row(client);
    client.screen.input_col = 1;
    client.editor.view_top = 0;
    client.editor.rows_shown = 1;
}

// True when `text` is single-column bytes only, so that byte counts are columns.
bool narrow_bytes(const Client& client, std::string_view text) {
    if (!utf8(client)) return true;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Writes text at the input cursor in split mode, going on at column 1 of the next row whenever
// a row is full. The cursor ends after the text. Only for single-column bytes that fit on the
// input rows.
void wrapped_write(Client& client, std::string_view text) {
    const int wrap_column = text_columns(client) + 1;
    while (client.screen.input_col + static_cast<int>(text.size()) >= wrap_column) {
        std::size_t fits =
            client.screen.input_col < wrap_column ? wrap_column - client.screen.input_col : 0;
        client.platform.write_out(text.substr(0, fits));
        text.remove_prefix(fits);
        ++client.screen.input_row;
        client.platform.write_out(cursor_to(client.screen.input_row, 1));
        client.screen.input_col = 1;
    }
    client.platform.write_out(text);
    client.screen.input_col += static_cast<int>(text.size());
    client.editor.rows_shown =
        std::max(client.editor.rows_shown, client.screen.input_row - first_input_row(client) + 1);
}

// Whether wrapped_write of `text` from the input cursor stays on the input rows.
bool wrapped_write_fits(const Client& client, std::string_view text) {
    if (!narrow_bytes(client, text)) return false;
    const int columns = text_columns(client);
    const int rows_more = (client.screen.input_col - 1 + static_cast<int>(text.size())) / columns;
    return client.screen.input_row + rows_more <= client.screen.size.rows;
}

// Replaces the typed text by a recalled one and shows it, with the cursor at its end.
void show_recalled(Client& client, const std::string& text, bool fresh_plain_line_with_cr) {
    client.editor.input_line = text;
    client.editor.dropped = 0;
    set_cursor(client, text.size());
    if (client.screen.split_active) {
        clear_input_rows(client);
        if (wrapped_write_fits(client, client.editor.input_line)) {
            wrapped_write(client, client.editor.input_line);
        } else {
            std::string out;
            render_split(client, out, 0);
            client.platform.write_out(out);
        }
    } else {
        client.platform.write_out((fresh_plain_line_with_cr ? "\n\r" : "\n") +
                                  client.editor.input_line);
        client.editor.typed_start_column = fresh_plain_line_with_cr ? 1 : 0;
        client.screen.input_col = text_width(client.editor.input_line, utf8(client)) + 1;
    }
}

bool history_entry_exists(Session* session, int index) {
    return index >= 0 && index < HISTORY_SIZE && !session->history[index].empty();
}

// Removes bytes [from, to) of the line; the cursor goes to `from`.
void erase_range(Client& client, std::size_t from, std::size_t to) {
    if (from >= to) return;
    refresh_if_disturbed(client);
    const int old_cursor = columns_before(client, cursor_at(client));
    const int old_total = text_width(client.editor.input_line, utf8(client));
    const std::string removed = client.editor.input_line.substr(from, to - from);
    client.editor.input_line.erase(from, to - from);
    set_cursor(client, from);
    show_change(client, from, old_cursor, old_total, removed);
}

// Cuts `text` so that a line of `used` bytes stays within MAX_TEXT, never inside a character.
std::string_view fitting_text(const Client& client, std::string_view text, std::size_t used) {
    const std::size_t room = used < MAX_TEXT ? MAX_TEXT - used : 0;
    if (text.size() <= room) return text;
    std::size_t end = 0;
    while (end < text.size()) {
        const std::size_t length = char_length(text, end, utf8(client));
        if (end + length > room) break;
        end += length;
    }
    return text.substr(0, end);
}

// Inserts text at the cursor, which goes after it.
void insert_at_cursor(Client& client, std::string_view text) {
    const std::size_t asked = text.size();
    text = fitting_text(client, text, client.editor.input_line.size());
    client.editor.dropped += asked - text.size();
    if (text.empty()) return;
    refresh_if_disturbed(client);
    const std::size_t at = cursor_at(client);
    const int old_cursor = columns_before(client, at);
    const int old_total = text_width(client.editor.input_line, utf8(client));
    client.editor.input_line.insert(at, text);
    set_cursor(client, at + text.size());
    show_change(client, at, old_cursor, old_total, text);
}

void backspace(Client& client) {
    if (cursor_at(client) == 0) return;
    const std::size_t end = cursor_at(client);
    const std::size_t start = previous_char_start(client.editor.input_line, end, utf8(client));
    const bool at_end = end == client.editor.input_line.size();
    const bool narrow = char_width(client.editor.input_line, start, end - start, utf8(client)) == 1;
    const bool stays_in_view = !client.screen.split_active || client.editor.view_top == 0;
    if (!at_end || !narrow || !stays_in_view) {
        erase_range(client, start, end);
        return;
    }
    if (!client.screen.split_active && client.screen.input_disturbed &&
        client.switches.input_echo) {
        client.platform.write_out("\n\r" + client.editor.input_line);
        client.editor.typed_start_column = 1;
    }
    client.screen.input_disturbed = 0;
    std::string sequence;
    if (client.screen.input_col > 2 || !client.screen.split_active ||
        client.screen.input_row == first_input_row(client)) {
        --client.screen.input_col;
        sequence = "\b \b";
    } else {
        // Column 1 or 2 of a continuation row: back to the end of the row above.
        --client.screen.input_row;
        client.screen.input_col = text_columns(client) + 1;
        sequence = "\b \b" + cursor_to(client.screen.input_row, client.screen.input_col);
    }
    if (client.switches.input_echo) client.platform.write_out(sequence);
    client.editor.input_line.erase(start);
    set_cursor(client, start);
}

void complete_word(Client& client) {
    const std::size_t cursor = cursor_at(client);
    const std::size_t blank = client.editor.input_line.rfind(' ', cursor == 0 ? 0 : cursor - 1);
    std::string_view word = std::string_view(client.editor.input_line).substr(0, cursor);
    if (blank != std::string::npos && blank < cursor) word.remove_prefix(blank + 1);
    for (const std::string& entry : client.completion.words) {
        if (entry.size() < word.size() || entry.compare(0, word.size(), word) != 0) continue;
        const std::string addition(fitting_text(client, std::string_view(entry).substr(word.size()),
                                                client.editor.input_line.size()));
        if (cursor != client.editor.input_line.size() ||
            (client.screen.split_active && client.switches.input_echo &&
             !wrapped_write_fits(client, addition)) ||
            (!client.screen.split_active && !narrow_bytes(client, addition))) {
            insert_at_cursor(client, addition);
            return;
        }
        client.editor.input_line += addition;
        set_cursor(client, client.editor.input_line.size());
        if (client.screen.split_active) {
            wrapped_write(client, addition);
        } else {
            client.platform.write_out(addition);
            client.screen.input_col += static_cast<int>(addition.size());
        }
        return;
    }
}

// A typed character: one byte, or a whole code point under a UTF-8 locale.
void type_character(Client& client, std::string_view character) {
    // A line holds at most MAX_TEXT characters; further keys are dropped, and counted so that
    // Enter does not send the line as if it were whole.
    if (client.editor.input_line.size() + character.size() > MAX_TEXT) {
        client.editor.dropped += character.size();
        return;
    }
    if (character.size() == 1 && character[0] == KEY_ESC) character = "^";
    const int width = char_width(character, 0, character.size(), utf8(client));
    const bool at_end = cursor_at(client) == client.editor.input_line.size();
    const bool wraps = client.screen.split_active && client.switches.input_echo && width > 0 &&
                       client.screen.input_col + width - 1 > text_columns(client);
    if (!at_end || (wraps && client.screen.input_row >= client.screen.size.rows)) {
        insert_at_cursor(client, character);
        ++client.screen.output_column;
        return;
    }
    if (wraps) {
        ++client.screen.input_row;
        client.screen.input_col = 1;
        client.platform.write_out(cursor_to(client.screen.input_row, 1));
        client.editor.rows_shown = std::max(client.editor.rows_shown,
                                            client.screen.input_row - first_input_row(client) + 1);
    }
    if (client.switches.input_echo) {
        client.platform.write_out(character);
        ++client.screen.output_column;
    }
    client.screen.input_col += width;
    client.editor.input_line += character;
    set_cursor(client, client.editor.input_line.size());
}

// Moves the cursor to byte `to`.
void move_cursor(Client& client, std::size_t to) {
    const std::size_t from = cursor_at(client);
    if (to == from) return;
    refresh_if_disturbed(client);
    set_cursor(client, to);
    if (!client.switches.input_echo) return;
    std::string out;
    if (client.screen.split_active) {
        const Place place = cursor_place(client, to);
        const EditorState& editor = client.editor;
        if (place.row < editor.view_top || place.row >= editor.view_top + input_rows(client)) {
            render_split(client, out, 0);
        } else {
            client.screen.input_row = first_input_row(client) + place.row - editor.view_top;
            client.screen.input_col = place.col;
            out = cursor_to(client.screen.input_row, client.screen.input_col);
        }
    } else if (to < from) {
        const std::string_view passed =
            std::string_view(client.editor.input_line).substr(to, from - to);
        out.append(static_cast<std::size_t>(text_width(passed, utf8(client))), '\b');
        client.screen.input_col = columns_before(client, to) + 1;
    } else {
        out.append(client.editor.input_line, from, to - from);
        client.screen.input_col = columns_before(client, to) + 1;
    }
    client.platform.write_out(out);
}

// The end of the character cluster at `pos`: the character and the combining marks after it.
std::size_t cluster_end(const Client& client, std::size_t pos) {
    const std::string& line = client.editor.input_line;
    if (pos >= line.size()) return pos;
    pos += char_length(line, pos, utf8(client));
    while (pos < line.size()) {
        const std::size_t length = char_length(line, pos, utf8(client));
        if (char_width(line, pos, length, utf8(client)) != 0) break;
        pos += length;
    }
    return pos;
}

// The start of the cluster that ends at `pos`.
std::size_t cluster_start(const Client& client, std::size_t pos) {
    const std::string& line = client.editor.input_line;
    while (pos > 0) {
        pos = previous_char_start(line, pos, utf8(client));
        if (char_width(line, pos, char_length(line, pos, utf8(client)), utf8(client)) != 0) break;
    }
    return pos;
}

void kill_word_before_cursor(Client& client) {
    const std::string& line = client.editor.input_line;
    std::size_t start = cursor_at(client);
    while (start > 0 && line[start - 1] == ' ')
        --start;
    while (start > 0 && line[start - 1] != ' ')
        --start;
    if (start == cursor_at(client)) return;
    client.editor.yank = line.substr(start, cursor_at(client) - start);
    erase_range(client, start, cursor_at(client));
}

void kill_to_end(Client& client) {
    if (cursor_at(client) == client.editor.input_line.size()) return;
    client.editor.yank = client.editor.input_line.substr(cursor_at(client));
    erase_range(client, cursor_at(client), client.editor.input_line.size());
}

// The character an unbound keypad key types; 0 for none.
char keypad_character(unsigned char code) {
    if (code >= xkey::KP0 && code <= xkey::KP0 + 9)
        return static_cast<char>('0' + code - xkey::KP0);
    switch (code) {
        case xkey::KP_PLUS:
            return '+';
        case xkey::KP_MINUS:
            return '-';
        case xkey::KP_STAR:
            return '*';
        case xkey::KP_SLASH:
            return '/';
        case xkey::KP_DOT:
            return '.';
        case xkey::KP_ENTER:
            return KEY_CR;
        default:
            return 0;
    }
}

// Invalid bytes typed next to each other can join into one character: the cursor then goes to
// the end of the character it fell into.
void snap_cursor(Client& client) {
    const std::string& line = client.editor.input_line;
    std::size_t pos = 0;
    while (pos < cursor_at(client))
        pos += char_length(line, pos, true);
    set_cursor(client, std::min(pos, line.size()));
}

enum class Step { next, line_done, batch_done, bound };

Step previous_history(Client& client, Session* session) {
    if (session && client.editor.history_index < HISTORY_SIZE - 1 &&
        history_entry_exists(session, client.editor.history_index + 1)) {
        ++client.editor.history_index;
        show_recalled(client, session->history[client.editor.history_index], true);
        return Step::batch_done;
    }
    return Step::next;
}

Step next_history(Client& client, Session* session) {
    if (!session) return Step::next;
    if (client.editor.history_index > 0 &&
        history_entry_exists(session, client.editor.history_index - 1)) {
        --client.editor.history_index;
        show_recalled(client, session->history[client.editor.history_index], true);
        return Step::batch_done;
    }
    if (client.editor.history_index == 0) {
        client.editor.history_index = -1;
        client.editor.input_line.clear();
        set_cursor(client, 0);
        if (client.screen.split_active)
            clear_input_rows(client);
        else
            print_line(client, "", session);
        return Step::batch_done;
    }
    return Step::next;
}

Step complete_line(Client& client) {
    client.screen.input_disturbed = 0;
    client.screen.input_row = client.screen.split_row + 1;
    client.screen.input_col = 1;
    client.editor.completed_line = client.editor.input_line;
    client.editor.completed_dropped = std::exchange(client.editor.dropped, 0);
    client.editor.input_line.clear();
    set_cursor(client, 0);
    client.editor.view_top = 0;
    return Step::line_done;
}

Step extended_key_pressed(Client& client, unsigned char code, Session* session) {
    const auto bound = client.editor.bindings.find(code);
    if (bound != client.editor.bindings.end()) {
        client.editor.bound_command = bound->second;
        return Step::bound;
    }
    if (scrollback_key(client, code)) return Step::next;
    const std::size_t cursor = cursor_at(client);
    switch (code) {
        case xkey::LEFT:
            if (cursor > 0) move_cursor(client, cluster_start(client, cursor));
            return Step::next;
        case xkey::RIGHT:
            move_cursor(client, cluster_end(client, cursor));
            return Step::next;
        case xkey::HOME:
            move_cursor(client, 0);
            return Step::next;
        case xkey::END:
            move_cursor(client, client.editor.input_line.size());
            return Step::next;
        case xkey::DELETE:
            erase_range(client, cursor, cluster_end(client, cursor));
            return Step::next;
        case xkey::UP:
            return previous_history(client, session);
        case xkey::DOWN:
            return next_history(client, session);
        default:
            break;
    }
    if (const char c = keypad_character(code)) {
        if (c == KEY_CR) return complete_line(client);
        type_character(client, std::string_view(&c, 1));
        return Step::next;
    }
    if (code >= xkey::ALT_A && code <= xkey::ALT_Z) {
        // Unbound, ESC and the letter are what they always were: a caret and the letter.
        const char letter = static_cast<char>(code);
        type_character(client, "^");
        type_character(client, std::string_view(&letter, 1));
        return Step::next;
    }
    show_error_line(client, EXTENDED_KEY_MESSAGE);
    return Step::next;
}

}  // namespace

std::string typed_line_again(const Client& client) {
    std::string out = client.editor.input_line;
    const std::size_t cursor = std::min(cursor_at(client), client.editor.input_line.size());
    out.append(static_cast<std::size_t>(text_width(
                   std::string_view(client.editor.input_line).substr(cursor), utf8(client))),
               '\b');
    return out;
}

std::string typed_line_erasure(const Client& client) {
    // Output that disturbed the line already left it behind.
    if (client.screen.split_active || !client.switches.redraw_on || !client.switches.input_echo ||
        client.screen.input_disturbed || client.editor.input_line.empty())
        return {};
    const std::size_t cursor = cursor_at(client);
    const int before = columns_before(client, cursor);
    const int start = client.editor.typed_start_column;
    const int columns = client.screen.size.columns;
    std::string out;
    if (start < 1 || columns < 1) {
        // Where the line starts is not known: back over it on the cursor's row.
        out.assign(static_cast<std::size_t>(before), '\b');
        out += "\x1b[K";
        return out;
    }
    // The row of the line the cursor is on; a cursor after the last column of a row waits there
    // until something more is written.
    const int offset = start - 1 + before;
    int row = offset / columns;
    if (row > 0 && offset % columns == 0 && cursor == client.editor.input_line.size()) --row;
    out = "\r";
    if (row > 0) out += "\x1b[" + std::to_string(row) + "A";
    if (start > 1) out += "\x1b[" + std::to_string(start - 1) + "C";
    out += "\x1b[J";
    return out;
}

std::string render_input_area(Client& client) {
    std::string out;
    if (client.screen.split_active) render_split(client, out, 0);
    return out;
}

int line_editor(Client& client, std::string_view batch, Session* session, std::size_t* consumed) {
    if (client.editor.input_line.empty()) {
        client.screen.input_disturbed = 0;
        client.editor.dropped = 0;
        // What is typed now starts wherever output left the cursor.
        client.editor.typed_start_column = 0;
    }
    std::size_t i = 0;
    auto finish = [&](std::size_t used, int result) {
        if (consumed) *consumed = used;
        return result;
    };
    while (i < batch.size()) {
        const char key = batch[i];
        std::size_t used = 1;
        Step step = Step::next;
        const std::size_t cursor = cursor_at(client);
        switch (key) {
            case KEY_LF:
            case KEY_CR:
                step = complete_line(client);
                break;
            case KEY_DEL:
            case KEY_BACKSPACE:
                backspace(client);
                break;
            case KEY_CTRL_R: {
                if (client.screen.split_active || !client.switches.input_echo) break;
                client.platform.write_out("\n\r" + typed_line_again(client));
                client.screen.input_disturbed = 0;
                client.editor.typed_start_column = 1;
                break;
            }
            case KEY_CTRL_D:
                show_recalled(client, client.editor.previous_line, false);
                break;
            case KEY_CTRL_U:
                if (client.screen.split_active)
                    clear_input_rows(client);
                else
                    client.platform.write_out("\n");
                client.editor.input_line.clear();
                client.editor.dropped = 0;
                client.editor.typed_start_column = 0;
                set_cursor(client, 0);
                break;
            case KEY_CTRL_P:
                step = previous_history(client, session);
                break;
            case KEY_CTRL_N:
                step = next_history(client, session);
                break;
            case KEY_TAB:
                complete_word(client);
                break;
            case KEY_CTRL_A:
                move_cursor(client, 0);
                break;
            case KEY_CTRL_E:
                move_cursor(client, client.editor.input_line.size());
                break;
            case KEY_CTRL_B:
                if (cursor > 0) move_cursor(client, cluster_start(client, cursor));
                break;
            case KEY_CTRL_F:
                move_cursor(client, cluster_end(client, cursor));
                break;
            case KEY_CTRL_W:
                kill_word_before_cursor(client);
                break;
            case KEY_CTRL_K:
                kill_to_end(client);
                break;
            case KEY_CTRL_Y:
                insert_at_cursor(client, client.editor.yank);
                break;
            case KEY_EXTENDED:
                used = i + 1 < batch.size() ? 2 : 1;
                if (used == 2)
                    step = extended_key_pressed(client, static_cast<unsigned char>(batch[i + 1]),
                                                session);
                break;
            default:
                if (static_cast<unsigned char>(key) < 0x20 && key != KEY_ESC) break;
                used = char_length(batch, i, utf8(client));
                type_character(client, batch.substr(i, used));
                break;
        }
        i += used;
        if (utf8(client)) snap_cursor(client);
        switch (step) {
            case Step::next:
                break;
            case Step::line_done:
                return finish(i, 1);
            case Step::batch_done:
                return finish(batch.size(), 0);
            case Step::bound:
                return finish(i, 2);
        }
    }
    return finish(batch.size(), 0);
}

void handle_key_batch(Client& client, std::string_view batch) {
    // Every line of a pasted batch runs, in order, as if it had been typed after the one before.
    while (!batch.empty()) {
        std::size_t used = 0;
        int completed = line_editor(client, batch, client.active_session, &used);
        batch.remove_prefix(used);
        if (completed == 2) {
            // A bound key runs its command line as an alias would, leaving the typed line be.
            const std::string command = client.editor.bound_command;
            client.active_session = run_input_line(client, command, client.active_session);
            update_typing_echo(client);
            continue;
        }
        if (!completed) break;

        Session* active = client.active_session;
        std::string line = client.editor.completed_line;
        const std::size_t dropped = std::exchange(client.editor.completed_dropped, 0);
        client.editor.history_index = -1;
        // Enter on an empty line takes a paged view back to the live one, and nothing else.
        if (line.empty() && client.screen.split_active && client.scrollback.paged) {
            return_to_live(client);
            continue;
        }
        client.scrollback.running_typed = ++client.scrollback.typed_count;
        if (client.switches.input_echo) {
            if (active && !line.empty() && line != client.editor.previous_line && dropped == 0)
                history_expand(client, line, active);
            echo_typed_line(client, line, active);
        }
        if (!line.empty() && client.switches.input_echo && dropped == 0)
            client.editor.previous_line = line;
        if (client.screen.split_active) {
            client.platform.write_out(cursor_to(client.screen.split_row + 1, 1) +
                                      (client.editor.rows_shown > 1 ? "\x1b[J" : "\x1b[K"));
        }
        client.editor.rows_shown = 1;
        client.editor.completed_line = line;
        if (dropped > 0) {
            // Part of the line was lost at the editor's bound: rather than send a cut line as
            // if it were whole, nothing is sent, and the player is told why.
            show_message(client,
                         "#LINE NOT SENT: " + std::to_string(line.size() + dropped) +
                             " BYTES, BUT A LINE HOLDS AT MOST " + std::to_string(MAX_TEXT) + ".",
                         nullptr);
            show_prompt(client);
        } else {
            client.active_session = run_typed_line(client, line, client.active_session);
        }
        // Whatever the line did, the typing echo and the catch-up follow the session now active.
        update_typing_echo(client);
        client.scrollback.running_typed = 0;
    }
    // The line may have changed a value the status line shows.
    status_refresh(client);
    client.reap_closed_sessions();
}

}  // namespace quorle
