#include "base/typed_line.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "base/client.h"
#include "base/text_width.h"
#include "reader/reader.h"

namespace quorle {

std::string typed_line_again(const Client& client) {
    std::string out = client.editor.input_line;
    const std::size_t cursor =
        std::min(client.editor.cursor(client.editor.input_line), client.editor.input_line.size());
    out.append(static_cast<std::size_t>(text_width(
                   std::string_view(client.editor.input_line).substr(cursor), client.screen.utf8)),
               '\b');
    return out;
}

std::string typed_line_erasure(const Client& client) {
    // Output that disturbed the line already left it behind.
    if (client.screen.split_active || reader_on(client) || !client.switches.redraw_on ||
        !client.switches.input_echo || client.screen.input_disturbed ||
        client.editor.input_line.empty())
        return {};
    const std::size_t cursor = client.editor.cursor(client.editor.input_line);
    const int before = text_width(std::string_view(client.editor.input_line).substr(0, cursor),
                                  client.screen.utf8);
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

}  // namespace quorle
