#include "core/editor.h"

#include <cstdio>

#include "core/client.h"
#include "core/screen.h"
#include "files/history.h"
#include "interp/parser.h"
#include "session/session_record.h"

namespace quorle {

namespace {

constexpr char KEY_CTRL_D = 4;
constexpr char KEY_BACKSPACE = 8;
constexpr char KEY_TAB = 9;
constexpr char KEY_LF = 10;
constexpr char KEY_CR = 13;
constexpr char KEY_CTRL_N = 14;
constexpr char KEY_CTRL_P = 16;
constexpr char KEY_CTRL_R = 18;
constexpr char KEY_CTRL_U = 21;
constexpr char KEY_ESC = 27;
constexpr char KEY_DEL = 127;
// Columns 1 to 79 of an input row hold text; reaching this column wraps to the next row.
constexpr int WRAP_COLUMN = 80;

std::string cursor_to(int row, int col) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "\x1b[%d;%df", row, col);
    return buffer;
}

// Clears the first input row and puts the input cursor at its start.
void clear_input_row(Client& client) {
    client.platform.write_out(cursor_to(client.split_row + 1, 1) + "\x1b[K");
    client.input_row = client.split_row + 1;
    client.input_col = 1;
}

// Writes text at the input cursor in split mode, going on at column 1 of the next row whenever
// a row is full. The cursor ends after the text.
void wrapped_write(Client& client, std::string_view text) {
    while (client.input_col + static_cast<int>(text.size()) >= WRAP_COLUMN) {
        std::size_t fits = client.input_col < WRAP_COLUMN ? WRAP_COLUMN - client.input_col : 0;
        client.platform.write_out(text.substr(0, fits));
        text.remove_prefix(fits);
        ++client.input_row;
        client.platform.write_out(cursor_to(client.input_row, 1));
        client.input_col = 1;
    }
    client.platform.write_out(text);
    client.input_col += static_cast<int>(text.size());
}

// Replaces the typed text by a recalled one and shows it.
void show_recalled(Client& client, const std::string& text, bool fresh_plain_line_with_cr) {
    client.input_line = text;
    if (client.split_active) {
        clear_input_row(client);
        wrapped_write(client, client.input_line);
    } else {
        client.platform.write_out((fresh_plain_line_with_cr ? "\n\r" : "\n") + client.input_line);
    }
}

bool history_entry_exists(Session* session, int index) {
    return index >= 0 && index < HISTORY_SIZE && !session->history[index].empty();
}

void backspace(Client& client) {
    if (client.input_line.empty()) return;
    if (!client.split_active && client.input_disturbed && client.input_echo)
        client.platform.write_out("\n\r" + client.input_line);
    client.input_disturbed = 0;
    std::string sequence;
    if (client.input_col > 2 || !client.split_active || client.input_row == client.split_row + 1) {
        --client.input_col;
        sequence = "\b \b";
    } else {
        // Column 1 or 2 of a continuation row: back to the end of the row above.
        --client.input_row;
        client.input_col = WRAP_COLUMN;
        sequence = "\b \b" + cursor_to(client.input_row, WRAP_COLUMN);
    }
    if (client.input_echo) client.platform.write_out(sequence);
    client.input_line.pop_back();
}

void complete_word(Client& client) {
    std::size_t blank = client.input_line.rfind(' ');
    std::string_view word = client.input_line;
    if (blank != std::string::npos) word.remove_prefix(blank + 1);
    for (const std::string& entry : client.completion_list) {
        if (entry.compare(0, word.size(), word) != 0 || entry.size() < word.size()) continue;
        std::string addition = entry.substr(word.size());
        // The line keeps within its buffer; whatever would not fit is not appended.
        addition.resize(std::min(addition.size(), MAX_TEXT - client.input_line.size()));
        client.input_line += addition;
        if (client.split_active) {
            wrapped_write(client, addition);
        } else {
            client.platform.write_out(addition);
            client.input_col += static_cast<int>(addition.size());
        }
        return;
    }
}

void type_character(Client& client, char c) {
    // A line holds at most MAX_TEXT characters; further keys are dropped.
    if (client.input_line.size() >= MAX_TEXT) return;
    if (c == KEY_ESC) c = '^';
    if (client.split_active && client.input_echo && client.input_col >= WRAP_COLUMN) {
        ++client.input_row;
        client.input_col = 1;
        client.platform.write_out(cursor_to(client.input_row, 1));
    }
    if (client.input_echo) {
        client.platform.write_out(std::string_view(&c, 1));
        ++client.output_column;
    }
    ++client.input_col;
    client.input_line += c;
}

}  // namespace

int line_editor(Client& client, std::string_view batch, Session* session, std::size_t* consumed) {
    if (client.input_line.empty()) client.input_disturbed = 0;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        char key = batch[i];
        switch (key) {
            case KEY_LF:
            case KEY_CR:
                client.input_disturbed = 0;
                client.input_row = client.split_row + 1;
                client.input_col = 1;
                client.completed_line = client.input_line;
                client.input_line.clear();
                if (consumed) *consumed = i + 1;
                return 1;
            case KEY_DEL:
            case KEY_BACKSPACE:
                backspace(client);
                break;
            case KEY_CTRL_R:
                if (client.split_active || !client.input_echo) break;
                client.platform.write_out("\n\r" + client.input_line);
                client.input_disturbed = 0;
                break;
            case KEY_CTRL_D:
                show_recalled(client, client.previous_line, false);
                break;
            case KEY_CTRL_U:
                if (client.split_active)
                    clear_input_row(client);
                else
                    client.platform.write_out("\n");
                client.input_line.clear();
                break;
            case KEY_CTRL_P:
                if (session && client.history_index < HISTORY_SIZE - 1 &&
                    history_entry_exists(session, client.history_index + 1)) {
                    ++client.history_index;
                    show_recalled(client, session->history[client.history_index], true);
                    if (consumed) *consumed = batch.size();
                    return 0;
                }
                break;
            case KEY_CTRL_N:
                if (!session) break;
                if (client.history_index > 0 &&
                    history_entry_exists(session, client.history_index - 1)) {
                    --client.history_index;
                    show_recalled(client, session->history[client.history_index], true);
                    if (consumed) *consumed = batch.size();
                    return 0;
                }
                if (client.history_index == 0) {
                    client.history_index = -1;
                    client.input_line.clear();
                    if (client.split_active)
                        clear_input_row(client);
                    else
                        print_line(client, "", session);
                    if (consumed) *consumed = batch.size();
                    return 0;
                }
                break;
            case KEY_TAB:
                complete_word(client);
                break;
            default:
                type_character(client, key);
                break;
        }
    }
    if (consumed) *consumed = batch.size();
    return 0;
}

void handle_key_batch(Client& client, std::string_view batch) {
    // Every line of a pasted batch runs, in order, as if it had been typed after the one before.
    while (!batch.empty()) {
        std::size_t used = 0;
        int completed = line_editor(client, batch, client.active_session, &used);
        batch.remove_prefix(used);
        if (!completed) break;

        Session* active = client.active_session;
        std::string line = client.completed_line;
        client.history_index = -1;
        if (client.input_echo) {
            if (active && !line.empty() && line != client.previous_line)
                history_expand(client, line, active);
            print_line(client, client.split_active ? std::string_view(line) : std::string_view(),
                       active);
        }
        if (!line.empty() && client.input_echo) client.previous_line = line;
        if (client.split_active)
            client.platform.write_out(cursor_to(client.split_row + 1, 1) + "\x1b[K");
        client.completed_line = line;
        client.active_session = run_input_line(client, line, client.active_session);
    }
    client.reap_closed_sessions();
}

}  // namespace quorle
