// The line editor's model: what each editing key does to the typed text, the cursor, the yank
// text and the history position. Nothing here knows the terminal; every key reports what it
// changed so that a renderer can draw it.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/limits.h"

namespace quorle {

struct EditorState;

// The editing keys, whatever sequence or control byte typed them.
enum class EditKey {
    type,            // one character, in the text given with it
    backspace,       // the character before the cursor
    delete_forward,  // the character under the cursor and its combining marks
    kill_word,       // Ctrl-W: the word before the cursor, into the yank text
    kill_to_end,     // Ctrl-K: the rest of the line, into the yank text
    yank,            // Ctrl-Y
    erase_line,      // Ctrl-U
    complete,        // Tab: the first completion word the word before the cursor starts
    left,
    right,
    home,
    end,
    recall_previous,  // Ctrl-D: the last line typed with typing shown
    history_older,    // Up, Ctrl-P
    history_newer,    // Down, Ctrl-N
    redraw,           // Ctrl-R
    enter,
};

// What one key did. The line after the change is in the editor state; the line before it is
// that line with `inserted` bytes at `from` taken out and `removed` put back.
struct EditChange {
    enum class Kind {
        none,          // nothing to show
        typed,         // one typed character went in at `from`
        inserted,      // text went in at `from` (Ctrl-Y)
        completed,     // Tab put text in at `from`
        erased,        // `removed` was taken out at `from`
        backspaced,    // the same, by Backspace
        moved,         // only the cursor moved
        recalled,      // the line was replaced by a recalled one, the cursor at its end
        history_left,  // browsing history went past the newest entry: the line is empty
        line_erased,   // Ctrl-U emptied the line
        redraw,        // the line is to be shown again as it is
        line_done,     // Enter: the line moved to completed_line
    };
    Kind kind = Kind::none;
    std::size_t from = 0;
    std::size_t inserted = 0;
    std::string removed;
    // Where the cursor stood before the key (a byte offset).
    std::size_t old_cursor = 0;
    // recalled: a history entry (a fresh line from column 1) rather than Ctrl-D's line.
    bool from_history = false;
    // The key ends the batch: the keys after a found history entry are not edited.
    bool ends_batch = false;
};

// What the keys read besides the editor state.
struct EditContext {
    bool utf8 = false;
    // The session's history, newest first; none without a session.
    const std::array<std::string, HISTORY_SIZE>* history = nullptr;
    const std::vector<std::string>* completions = nullptr;
};

EditChange apply_key(EditorState& editor, const EditContext& context, EditKey key,
                     std::string_view typed = {});

// Invalid bytes typed next to each other can join into one character: the cursor then goes to
// the end of the character it fell into.
void snap_cursor(EditorState& editor);

// The line as it was before `change`, given the line after it.
std::string line_before(const std::string& line, const EditChange& change);

// The end of the character cluster at `pos` (the character and the combining marks after it),
// and the start of the cluster that ends at `pos`.
std::size_t cluster_end(std::string_view line, std::size_t pos, bool utf8);
std::size_t cluster_start(std::string_view line, std::size_t pos, bool utf8);

}  // namespace quorle
