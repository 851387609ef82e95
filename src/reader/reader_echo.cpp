#include "reader/reader_echo.h"

#include <string>

#include "app/edit_model.h"
#include "base/client.h"
#include "base/screen.h"
#include "base/text_width.h"

namespace quorle {

namespace {

void write(Client& client, const std::string& bytes) {
    if (client.switches.input_echo && !bytes.empty()) client.platform.write_out(bytes);
}

// The line as it is now, on a line of its own after what the screen shows.
void show_line_again(Client& client) {
    if (!client.switches.input_echo) return;
    std::string out = client.reader.typed_open || client.screen.output_column > 1 ? "\n\r" : "";
    out += client.editor.input_line;
    client.platform.write_out(out);
    client.reader.typed_open = !client.editor.input_line.empty();
    client.screen.output_column = 1;
}

bool narrow_only(const Client& client, std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = char_length(text, pos, client.screen.utf8);
        if (char_width(text, pos, length, client.screen.utf8) != 1) return false;
        pos += length;
    }
    return true;
}

// Text that went in at the end of the line is written on; anywhere else the line is shown again.
void show_added(Client& client, const EditChange& change) {
    const std::string& line = client.editor.input_line;
    if (change.from + change.inserted != line.size()) return show_line_again(client);
    write(client, line.substr(change.from, change.inserted));
    if (client.switches.input_echo) client.reader.typed_open = true;
}

// Text taken from the end of the line is rubbed out a character at a time.
void show_removed(Client& client, const EditChange& change) {
    const bool at_end = change.from == client.editor.input_line.size();
    if (!at_end || !narrow_only(client, change.removed) || !client.reader.typed_open)
        return show_line_again(client);
    const std::size_t count = text_width(change.removed, client.screen.utf8);
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += "\b \b";
    write(client, out);
    if (client.editor.input_line.empty()) client.reader.typed_open = false;
}

}  // namespace

void render_reader_edit(Client& client, const EditChange& change, Session* session) {
    using Kind = EditChange::Kind;
    switch (change.kind) {
        case Kind::none:
        case Kind::moved:
            // The cursor on the screen stays after the text; only the line's own cursor moves.
            return;
        case Kind::typed:
        case Kind::completed:
        case Kind::inserted:
            return show_added(client, change);
        case Kind::backspaced:
        case Kind::erased:
            return change.inserted == 0 && !change.removed.empty() ? show_removed(client, change)
                                                                   : show_line_again(client);
        case Kind::recalled:
        case Kind::redraw:
            return show_line_again(client);
        case Kind::history_left:
            print_line(client, "", session);
            return;
        case Kind::line_erased:
            if (client.reader.typed_open) client.platform.write_out("\n\r");
            client.reader.typed_open = false;
            client.screen.output_column = 1;
            return;
        case Kind::line_done:
            client.screen.input_disturbed = 0;
            client.screen.input_col = 1;
            return;
    }
}

}  // namespace quorle
