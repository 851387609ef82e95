#include "app/editor.h"

#include <algorithm>
#include <string>
#include <utility>

#include "app/bindings.h"
#include "app/edit_model.h"
#include "app/keys.h"
#include "app/status_line.h"
#include "base/client.h"
#include "base/screen.h"
#include "base/text_width.h"
#include "files/history.h"
#include "interp/parser.h"
#include "reader/reader.h"
#include "reader/reader_echo.h"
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

bool utf8(const Client& client) {
    return client.screen.utf8;
}

std::size_t cursor_at(const Client& client) {
    return client.editor.cursor(client.editor.input_line);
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
    ScreenState& screen = client.screen;
    const int old_top = screen.input_view_top;
    if (cursor.row < screen.input_view_top) screen.input_view_top = cursor.row;
    if (cursor.row >= screen.input_view_top + rows) screen.input_view_top = cursor.row - rows + 1;
    if (screen.input_view_top != old_top || from_row < screen.input_view_top)
        from_row = screen.input_view_top;
    const int last_visible = screen.input_view_top + rows - 1;

    const std::string& line = client.editor.input_line;
    const int columns = text_columns(client);
    const int first = first_input_row(client);
    Place place;
    int drawn_row = -1;  // the row whose text is being written
    auto start_row = [&](int row) {
        if (drawn_row >= from_row) out += "\x1b[K";
        drawn_row = row;
        if (row >= from_row && row <= last_visible)
            out += cursor_to(first + row - screen.input_view_top, 1);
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
        const int row = std::max(from_row, screen.input_view_top);
        if (row <= last_visible) out += cursor_to(first + row - screen.input_view_top, 1);
    }
    // The rest of the last row and any rows below it held older text.
    out += "\x1b[J";
    screen.input_rows_shown =
        std::clamp(std::max(place.row, cursor.row) - screen.input_view_top + 1, 1, rows);
    client.screen.input_row = first + cursor.row - screen.input_view_top;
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

// In plain mode output may have run over the typed line: show it again on a fresh line (as it
// stood before the key, with the cursor where it was) before editing it in place.
void refresh_if_disturbed(Client& client, std::string_view line, std::size_t cursor) {
    if (client.screen.split_active || !client.screen.input_disturbed || !client.switches.input_echo)
        return;
    std::string out = "\n\r";
    out += line;
    out.append(static_cast<std::size_t>(text_width(line.substr(cursor), utf8(client))), '\b');
    client.platform.write_out(out);
    client.screen.input_disturbed = 0;
    client.editor.typed_start_column = 1;
}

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
            from = cluster_start(line, from, utf8(client));
        render_plain(client, out, from, old_cursor_cols, old_total_cols);
    }
    client.platform.write_out(out);
}

// Text went in or came out at change.from: the line is drawn again from there.
void show_text_change(Client& client, const EditChange& change) {
    const std::string_view changed =
        change.inserted > 0
            ? std::string_view(client.editor.input_line).substr(change.from, change.inserted)
            : std::string_view(change.removed);
    // Split mode draws the input rows from the line as it is now; only plain mode, which edits
    // in place, needs the line as it was.
    if (client.screen.split_active) return show_change(client, change.from, 0, 0, changed);
    const std::string before = line_before(client.editor.input_line, change);
    refresh_if_disturbed(client, before, change.old_cursor);
    const std::string_view old_line = before;
    const int old_cursor = text_width(old_line.substr(0, change.old_cursor), utf8(client));
    const int old_total = text_width(old_line, utf8(client));
    show_change(client, change.from, old_cursor, old_total, changed);
}

// Clears the input rows and puts the input cursor at the start of the first.
void clear_input_rows(Client& client) {
    // One row of text needs only that row cleared; longer lines leave rows below to clear too.
    client.platform.write_out(cursor_to(first_input_row(client), 1) +
                              (client.screen.input_rows_shown > 1 ? "\x1b[J" : "\x1b[K"));
    client.screen.input_row = first_input_row(client);
    client.screen.input_col = 1;
    client.screen.input_view_top = 0;
    client.screen.input_rows_shown = 1;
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
    ScreenState& screen = client.screen;
    const int wrap_column = text_columns(client) + 1;
    while (screen.input_col + static_cast<int>(text.size()) >= wrap_column) {
        std::size_t fits = screen.input_col < wrap_column ? wrap_column - screen.input_col : 0;
        client.platform.write_out(text.substr(0, fits));
        text.remove_prefix(fits);
        ++screen.input_row;
        client.platform.write_out(cursor_to(screen.input_row, 1));
        screen.input_col = 1;
    }
    client.platform.write_out(text);
    screen.input_col += static_cast<int>(text.size());
    screen.input_rows_shown =
        std::max(screen.input_rows_shown, screen.input_row - first_input_row(client) + 1);
}

// Whether wrapped_write of `text` from the input cursor stays on the input rows.
bool wrapped_write_fits(const Client& client, std::string_view text) {
    if (!narrow_bytes(client, text)) return false;
    const int columns = text_columns(client);
    const int rows_more = (client.screen.input_col - 1 + static_cast<int>(text.size())) / columns;
    return client.screen.input_row + rows_more <= client.screen.size.rows;
}

// A typed character at the end of the line is written where the cursor stands; anywhere else
// the line is drawn again from it.
void show_typed(Client& client, const EditChange& change) {
    ScreenState& screen = client.screen;
    const std::string& line = client.editor.input_line;
    const std::string_view character = std::string_view(line).substr(change.from, change.inserted);
    const int width = char_width(character, 0, character.size(), utf8(client));
    const bool at_end = change.from + change.inserted == line.size();
    const bool wraps = screen.split_active && client.switches.input_echo && width > 0 &&
                       screen.input_col + width - 1 > text_columns(client);
    if (!at_end || (wraps && screen.input_row >= screen.size.rows)) {
        show_text_change(client, change);
        ++screen.output_column;
        return;
    }
    if (wraps) {
        ++screen.input_row;
        screen.input_col = 1;
        client.platform.write_out(cursor_to(screen.input_row, 1));
        screen.input_rows_shown =
            std::max(screen.input_rows_shown, screen.input_row - first_input_row(client) + 1);
    }
    if (client.switches.input_echo) {
        client.platform.write_out(character);
        ++screen.output_column;
    }
    screen.input_col += width;
}

// A Tab's addition at the end of the line is written on; elsewhere the line is drawn again. On
// a hidden line it is as secret as what was typed.
void show_completed(Client& client, const EditChange& change) {
    if (!client.switches.input_echo) return;
    const std::string& line = client.editor.input_line;
    const std::string_view addition = std::string_view(line).substr(change.from, change.inserted);
    const bool split = client.screen.split_active;
    if (change.from + change.inserted != line.size() ||
        (split && client.switches.input_echo && !wrapped_write_fits(client, addition)) ||
        (!split && !narrow_bytes(client, addition))) {
        if (change.inserted > 0) show_text_change(client, change);
        return;
    }
    if (split) {
        wrapped_write(client, addition);
    } else {
        client.platform.write_out(addition);
        client.screen.input_col += static_cast<int>(addition.size());
    }
}

// Backspace over a narrow character at the end of the line rubs it out where it stands.
void show_backspace(Client& client, const EditChange& change) {
    ScreenState& screen = client.screen;
    const std::string& line = client.editor.input_line;
    const bool at_end = change.from == line.size();
    const bool narrow = char_width(change.removed, 0, change.removed.size(), utf8(client)) == 1;
    const bool stays_in_view = !screen.split_active || screen.input_view_top == 0;
    if (!at_end || !narrow || !stays_in_view) {
        show_text_change(client, change);
        return;
    }
    if (!screen.split_active && screen.input_disturbed && client.switches.input_echo) {
        client.platform.write_out("\n\r" + line + change.removed);
        client.editor.typed_start_column = 1;
    }
    screen.input_disturbed = 0;
    std::string sequence;
    if (screen.input_col > 2 || !screen.split_active ||
        screen.input_row == first_input_row(client)) {
        --screen.input_col;
        sequence = "\b \b";
    } else {
        // Column 1 or 2 of a continuation row: back to the end of the row above.
        --screen.input_row;
        screen.input_col = text_columns(client) + 1;
        sequence = "\b \b" + cursor_to(screen.input_row, screen.input_col);
    }
    if (client.switches.input_echo) client.platform.write_out(sequence);
}

// The cursor moved from change.old_cursor to change.from.
void show_move(Client& client, const EditChange& change) {
    const std::size_t from = change.old_cursor;
    const std::size_t to = change.from;
    refresh_if_disturbed(client, client.editor.input_line, from);
    if (!client.switches.input_echo) return;
    ScreenState& screen = client.screen;
    std::string out;
    if (screen.split_active) {
        const Place place = cursor_place(client, to);
        if (place.row < screen.input_view_top ||
            place.row >= screen.input_view_top + input_rows(client)) {
            render_split(client, out, 0);
        } else {
            screen.input_row = first_input_row(client) + place.row - screen.input_view_top;
            screen.input_col = place.col;
            out = cursor_to(screen.input_row, screen.input_col);
        }
    } else if (to < from) {
        const std::string_view passed =
            std::string_view(client.editor.input_line).substr(to, from - to);
        out.append(static_cast<std::size_t>(text_width(passed, utf8(client))), '\b');
        screen.input_col = columns_before(client, to) + 1;
    } else {
        out.append(client.editor.input_line, from, to - from);
        screen.input_col = columns_before(client, to) + 1;
    }
    client.platform.write_out(out);
}

// A recalled line replaces the typed one, with the cursor at its end: a history entry on a
// fresh line of its own, Ctrl-D's line after a bare line feed.
void show_recalled(Client& client, bool from_history) {
    const std::string& line = client.editor.input_line;
    if (client.screen.split_active) {
        clear_input_rows(client);
        if (wrapped_write_fits(client, line)) {
            wrapped_write(client, line);
        } else {
            std::string out;
            render_split(client, out, 0);
            client.platform.write_out(out);
        }
    } else {
        client.platform.write_out((from_history ? "\n\r" : "\n") + line);
        client.editor.typed_start_column = from_history ? 1 : 0;
        client.screen.input_col = text_width(line, utf8(client)) + 1;
    }
}

void show_line_erased(Client& client) {
    if (client.screen.split_active)
        clear_input_rows(client);
    else
        client.platform.write_out("\n");
    client.editor.typed_start_column = 0;
}

void show_redraw(Client& client) {
    if (client.screen.split_active || !client.switches.input_echo) return;
    client.platform.write_out("\n\r" + typed_line_again(client));
    client.screen.input_disturbed = 0;
    client.editor.typed_start_column = 1;
}

// Enter: the next line starts on a clean slate at the first input column.
void show_line_done(Client& client) {
    client.screen.input_disturbed = 0;
    client.screen.input_row = client.screen.split_row + 1;
    client.screen.input_col = 1;
    client.screen.input_view_top = 0;
}

// Draws what one key changed, in plain or split mode, from the editor state and the record of
// what the screen shows (the input cursor, the input rows in use, the first row shown). Every
// byte the editor writes for a key comes from here, so another way of showing the line (one
// that may only append, say) takes the place of this one function.
void render_edit(Client& client, const EditChange& change, Session* session) {
    if (reader_on(client)) return render_reader_edit(client, change, session);
    using Kind = EditChange::Kind;
    switch (change.kind) {
        case Kind::none:
            return;
        case Kind::typed:
            return show_typed(client, change);
        case Kind::completed:
            return show_completed(client, change);
        case Kind::backspaced:
            return show_backspace(client, change);
        case Kind::inserted:
        case Kind::erased:
            return show_text_change(client, change);
        case Kind::moved:
            return show_move(client, change);
        case Kind::recalled:
            return show_recalled(client, change.from_history);
        case Kind::history_left:
            if (client.screen.split_active)
                clear_input_rows(client);
            else
                print_line(client, "", session);
            return;
        case Kind::line_erased:
            return show_line_erased(client);
        case Kind::redraw:
            return show_redraw(client);
        case Kind::line_done:
            return show_line_done(client);
    }
}

// After the echo of a completed line: the input rows it took are cleared for the next one.
void clear_sent_line(Client& client) {
    if (client.screen.split_active) {
        client.platform.write_out(cursor_to(client.screen.split_row + 1, 1) +
                                  (client.screen.input_rows_shown > 1 ? "\x1b[J" : "\x1b[K"));
    }
    client.screen.input_rows_shown = 1;
}

enum class Step { next, line_done, batch_done, bound };

// Applies one editing key to the editor state, then draws what it changed.
Step edit(Client& client, Session* session, EditKey key, std::string_view typed = {}) {
    EditContext context;
    context.utf8 = utf8(client);
    context.history = session ? &session->history : nullptr;
    context.completions = &client.completion.words;
    const EditChange change = apply_key(client.editor, context, key, typed);
    render_edit(client, change, session);
    if (change.kind == EditChange::Kind::line_done) return Step::line_done;
    return change.ends_batch ? Step::batch_done : Step::next;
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

// The editing key an extended key stands for, if any.
bool extended_edit_key(unsigned char code, EditKey& key) {
    switch (code) {
        case xkey::LEFT:
            key = EditKey::left;
            return true;
        case xkey::RIGHT:
            key = EditKey::right;
            return true;
        case xkey::HOME:
            key = EditKey::home;
            return true;
        case xkey::END:
            key = EditKey::end;
            return true;
        case xkey::DELETE:
            key = EditKey::delete_forward;
            return true;
        case xkey::UP:
            key = EditKey::history_older;
            return true;
        case xkey::DOWN:
            key = EditKey::history_newer;
            return true;
        default:
            return false;
    }
}

Step extended_key_pressed(Client& client, unsigned char code, Session* session) {
    const auto bound = client.editor.bindings.find(code);
    if (bound != client.editor.bindings.end()) {
        client.editor.bound_command = bound->second;
        return Step::bound;
    }
    if (const char* command = built_in_binding(client, code)) {
        client.editor.bound_command = command;
        return Step::bound;
    }
    code = static_cast<unsigned char>(key_without_alt(code));
    if (scrollback_key(client, code)) return Step::next;
    if (EditKey key; extended_edit_key(code, key)) return edit(client, session, key);
    if (const char c = keypad_character(code)) {
        if (c == KEY_CR) return edit(client, session, EditKey::enter);
        edit(client, session, EditKey::type, std::string_view(&c, 1));
        return Step::next;
    }
    if (code >= xkey::ALT_A && code <= xkey::ALT_Z) {
        // Unbound, ESC and the letter are what they always were: a caret and the letter.
        const char letter = static_cast<char>(code);
        edit(client, session, EditKey::type, "^");
        edit(client, session, EditKey::type, std::string_view(&letter, 1));
        return Step::next;
    }
    show_error_line(client, EXTENDED_KEY_MESSAGE);
    return Step::next;
}

// The editing key a control byte stands for, if any.
bool control_edit_key(char byte, EditKey& key) {
    switch (byte) {
        case KEY_LF:
        case KEY_CR:
            key = EditKey::enter;
            return true;
        case KEY_DEL:
        case KEY_BACKSPACE:
            key = EditKey::backspace;
            return true;
        case KEY_CTRL_R:
            key = EditKey::redraw;
            return true;
        case KEY_CTRL_D:
            key = EditKey::recall_previous;
            return true;
        case KEY_CTRL_U:
            key = EditKey::erase_line;
            return true;
        case KEY_CTRL_P:
            key = EditKey::history_older;
            return true;
        case KEY_CTRL_N:
            key = EditKey::history_newer;
            return true;
        case KEY_TAB:
            key = EditKey::complete;
            return true;
        case KEY_CTRL_A:
            key = EditKey::home;
            return true;
        case KEY_CTRL_E:
            key = EditKey::end;
            return true;
        case KEY_CTRL_B:
            key = EditKey::left;
            return true;
        case KEY_CTRL_F:
            key = EditKey::right;
            return true;
        case KEY_CTRL_W:
            key = EditKey::kill_word;
            return true;
        case KEY_CTRL_K:
            key = EditKey::kill_to_end;
            return true;
        case KEY_CTRL_Y:
            key = EditKey::yank;
            return true;
        default:
            return false;
    }
}

}  // namespace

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
        EditKey edit_key = EditKey::enter;
        if (key == KEY_EXTENDED) {
            used = i + 1 < batch.size() ? 2 : 1;
            if (used == 2)
                step =
                    extended_key_pressed(client, static_cast<unsigned char>(batch[i + 1]), session);
        } else if (control_edit_key(key, edit_key)) {
            step = edit(client, session, edit_key);
        } else if (static_cast<unsigned char>(key) >= 0x20 || key == KEY_ESC) {
            used = char_length(batch, i, utf8(client));
            edit(client, session, EditKey::type, batch.substr(i, used));
        }
        i += used;
        if (utf8(client)) snap_cursor(client.editor);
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
        clear_sent_line(client);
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
