/*
 * Applies one editing key to the line in EditorState and returns an EditChange from which the
 * screen code can draw the result. apply_key picks a helper, which notes the old cursor and the
 * bytes it takes out, changes input_line, and then places the cursor. The cursor is stored as a
 * distance from the end of the line, so its offset must be read before the text changes and set
 * again afterwards. Bytes that typing or yanking could not fit are counted in `dropped`, which
 * travels with the line until Enter hands both over.
 */
#include "app/edit_model.h"

#include <algorithm>
#include <utility>

#include "base/client.h"
#include "base/text_width.h"

namespace quorle {

namespace {

constexpr char KEY_ESC = 27;

using Kind = EditChange::Kind;

std::size_t cursor_of(const EditorState& editor) {
    return editor.cursor(editor.input_line);
}

// Call after input_line has its new text.
void set_cursor(EditorState& editor, std::size_t pos) {
    // In a 10-byte line, position 4 is stored as 6. A position past the end is clamped and stored
    // as 0, so the subtraction cannot wrap.
    editor.after_cursor = editor.input_line.size() - std::min(pos, editor.input_line.size());
}

EditChange change_of(Kind kind, std::size_t from, std::size_t old_cursor) {
    EditChange change;
    change.kind = kind;
    change.from = from;
    change.old_cursor = old_cursor;
    return change;
}

// Cuts `text` so that a line of `used` bytes stays within MAX_TEXT, never inside a character.
std::string_view fitting_text(std::string_view text, std::size_t used, bool utf8) {
    // A line already at or over the limit leaves no room, rather than a huge unsigned number.
    const std::size_t room = used < MAX_TEXT ? MAX_TEXT - used : 0;
    if (text.size() <= room) return text;
    std::size_t end = 0;
    while (end < text.size()) {
        const std::size_t length = char_length(text, end, utf8);
        // With room for 4 bytes and characters of 3, the first ends at 3 and the second would end
        // at 6, so 3 bytes are kept.
        if (end + length > room) break;
        end += length;
    }
    return text.substr(0, end);
}

// Puts text in at the cursor, which goes after it; what does not fit in a line is dropped, and
// counted so that Enter does not send the line as if it were whole.
EditChange insert_text(EditorState& editor, std::string_view text, bool utf8, Kind kind) {
    const std::size_t asked = text.size();
    text = fitting_text(text, editor.input_line.size(), utf8);
    editor.dropped += asked - text.size();
    // When nothing fits, the change is of kind none, but the loss has already been counted.
    if (text.empty()) return {};
    const std::size_t at = cursor_of(editor);
    editor.input_line.insert(at, text);
    set_cursor(editor, at + text.size());
    EditChange change = change_of(kind, at, at);
    change.inserted = text.size();
    return change;
}

// Takes out bytes [from, to) of the line; the cursor goes to `from`.
EditChange erase_range(EditorState& editor, std::size_t from, std::size_t to, Kind kind) {
    // An empty range changes nothing; Delete at the end of the line ends here.
    if (from >= to) return {};
    EditChange change = change_of(kind, from, cursor_of(editor));
    // Copied before the erase, because line_before needs these bytes to rebuild the old line.
    change.removed = editor.input_line.substr(from, to - from);
    editor.input_line.erase(from, to - from);
    set_cursor(editor, from);
    return change;
}

// For a move, `from` in the result is the new position and old_cursor the one left behind.
EditChange move_to(EditorState& editor, std::size_t to) {
    const std::size_t from = cursor_of(editor);
    if (to == from) return {};
    set_cursor(editor, to);
    return change_of(Kind::moved, to, from);
}

// A typed character: one byte, or a whole code point under a UTF-8 locale.
EditChange type_character(EditorState& editor, std::string_view character) {
    // A line holds at most MAX_TEXT characters; further keys are dropped and counted.
    if (editor.input_line.size() + character.size() > MAX_TEXT) {
        // Counted in bytes, and the character is refused whole, so no part of it enters the line.
        editor.dropped += character.size();
        return {};
    }
    // A lone ESC is stored as a caret, also one byte, so the length check above still holds.
    if (character.size() == 1 && character[0] == KEY_ESC) character = "^";
    const std::size_t at = cursor_of(editor);
    editor.input_line.insert(at, character);
    set_cursor(editor, at + character.size());
    EditChange change = change_of(Kind::typed, at, at);
    change.inserted = character.size();
    return change;
}

EditChange backspace(EditorState& editor, bool utf8) {
    const std::size_t end = cursor_of(editor);
    if (end == 0) return {};
    // Takes one character, not a cluster: after a letter with a combining mark, the first
    // Backspace removes the mark and leaves the letter.
    return erase_range(editor, previous_char_start(editor.input_line, end, utf8), end,
                       Kind::backspaced);
}

// Skips the blanks before the cursor, then the word before them. In "say hi  " with the cursor at
// 8, the first loop stops at 6 and the second at 4, so "hi  " is cut. Only a space separates
// words.
EditChange kill_word(EditorState& editor) {
    const std::string& line = editor.input_line;
    const std::size_t cursor = cursor_of(editor);
    std::size_t start = cursor;
    while (start > 0 && line[start - 1] == ' ')
        --start;
    while (start > 0 && line[start - 1] != ' ')
        --start;
    // Returning here keeps the earlier yank text when there is nothing to cut; otherwise each kill
    // replaces it.
    if (start == cursor) return {};
    editor.yank = line.substr(start, cursor - start);
    return erase_range(editor, start, cursor, Kind::erased);
}

EditChange kill_to_end(EditorState& editor) {
    const std::size_t cursor = cursor_of(editor);
    if (cursor == editor.input_line.size()) return {};
    editor.yank = editor.input_line.substr(cursor);
    return erase_range(editor, cursor, editor.input_line.size(), Kind::erased);
}

EditChange complete_word(EditorState& editor, const EditContext& context) {
    if (!context.completions) return {};
    const std::size_t cursor = cursor_of(editor);
    // Starts one byte before the cursor, so that a blank under the cursor does not count. In "kill
    // ork" with the cursor at 8 it finds 4, and the word is "ork". At cursor 0 a blank at 0 may be
    // found, which the check below rejects.
    const std::size_t blank = editor.input_line.rfind(' ', cursor == 0 ? 0 : cursor - 1);
    std::string_view word = std::string_view(editor.input_line).substr(0, cursor);
    if (blank != std::string::npos && blank < cursor) word.remove_prefix(blank + 1);
    for (const std::string& entry : *context.completions) {
        // The comparison is case-sensitive, and an empty word matches the first entry.
        if (entry.size() < word.size() || entry.compare(0, word.size(), word) != 0) continue;
        // May be empty, when the word is already complete or the line is full; the change is still
        // of kind completed, with `inserted` at 0.
        const std::string addition(fitting_text(std::string_view(entry).substr(word.size()),
                                                editor.input_line.size(), context.utf8));
        editor.input_line.insert(cursor, addition);
        set_cursor(editor, cursor + addition.size());
        EditChange change = change_of(Kind::completed, cursor, cursor);
        change.inserted = addition.size();
        return change;
    }
    return {};
}

// `text` must not be input_line itself, whose contents are moved out before `text` is copied in.
EditChange recall(EditorState& editor, const std::string& text, bool from_history) {
    EditChange change = change_of(Kind::recalled, 0, cursor_of(editor));
    change.removed = std::exchange(editor.input_line, text);
    change.inserted = text.size();
    change.from_history = from_history;
    // The count belonged to the line just replaced.
    editor.dropped = 0;
    set_cursor(editor, text.size());
    return change;
}

// An empty slot counts as no entry, so browsing stops at the first one.
bool history_entry_exists(const EditContext& context, int index) {
    return context.history && index >= 0 && index < HISTORY_SIZE &&
           !(*context.history)[index].empty();
}

EditChange history_older(EditorState& editor, const EditContext& context) {
    // An index of -1 means no entry is being shown, so the first press recalls entry 0. At the
    // oldest entry the index stays put.
    if (!history_entry_exists(context, editor.history_index + 1)) return {};
    ++editor.history_index;
    EditChange change = recall(editor, (*context.history)[editor.history_index], true);
    // line_editor then discards the keys left in the same batch.
    change.ends_batch = true;
    return change;
}

// From index 2 this recalls entry 1; from 0 it empties the line and goes to -1; at -1 it does
// nothing.
EditChange history_newer(EditorState& editor, const EditContext& context) {
    if (!context.history) return {};
    EditChange change;
    if (history_entry_exists(context, editor.history_index - 1)) {
        --editor.history_index;
        change = recall(editor, (*context.history)[editor.history_index], true);
    } else if (editor.history_index == 0) {
        editor.history_index = -1;
        change = change_of(Kind::history_left, 0, cursor_of(editor));
        change.removed = std::exchange(editor.input_line, {});
        set_cursor(editor, 0);
    } else {
        return {};
    }
    change.ends_batch = true;
    return change;
}

EditChange erase_line(EditorState& editor) {
    EditChange change = change_of(Kind::line_erased, 0, cursor_of(editor));
    change.removed = std::exchange(editor.input_line, {});
    // The loss goes with the erased line, so the next one can be sent.
    editor.dropped = 0;
    set_cursor(editor, 0);
    return change;
}

// Hands the line and its dropped count to handle_key_batch, which sends nothing when the count is
// above 0. The history index is left for that caller to reset.
EditChange enter(EditorState& editor) {
    EditChange change = change_of(Kind::line_done, 0, cursor_of(editor));
    editor.completed_line = editor.input_line;
    editor.completed_dropped = std::exchange(editor.dropped, 0);
    change.removed = std::exchange(editor.input_line, {});
    set_cursor(editor, 0);
    return change;
}

}  // namespace

std::size_t cluster_end(std::string_view line, std::size_t pos, bool utf8) {
    if (pos >= line.size()) return pos;
    pos += char_length(line, pos, utf8);
    while (pos < line.size()) {
        const std::size_t length = char_length(line, pos, utf8);
        // Zero width marks a combining character. For "e", a two-byte accent and "x", starting at
        // 0, the position goes to 1, then 3, and stops at the "x".
        if (char_width(line, pos, length, utf8) != 0) break;
        pos += length;
    }
    return pos;
}

std::size_t cluster_start(std::string_view line, std::size_t pos, bool utf8) {
    while (pos > 0) {
        pos = previous_char_start(line, pos, utf8);
        // Steps back over zero-width characters until one with a width is reached; in the same
        // example 3 goes to 1, then 0. A line that begins with a mark ends at 0.
        if (char_width(line, pos, char_length(line, pos, utf8), utf8) != 0) break;
    }
    return pos;
}

EditChange apply_key(EditorState& editor, const EditContext& context, EditKey key,
                     std::string_view typed) {
    const bool utf8 = context.utf8;
    const std::size_t cursor = cursor_of(editor);
    const std::string& line = editor.input_line;
    switch (key) {
        case EditKey::type:
            return type_character(editor, typed);
        case EditKey::backspace:
            return backspace(editor, utf8);
        case EditKey::delete_forward:
            // Unlike the kill keys, this leaves the yank text alone.
            return erase_range(editor, cursor, cluster_end(line, cursor, utf8), Kind::erased);
        case EditKey::kill_word:
            return kill_word(editor);
        case EditKey::kill_to_end:
            return kill_to_end(editor);
        case EditKey::yank:
            // insert_text takes a view of the yank text, which stays valid because only input_line
            // is changed.
            return insert_text(editor, editor.yank, utf8, Kind::inserted);
        case EditKey::erase_line:
            return erase_line(editor);
        case EditKey::complete:
            return complete_word(editor, context);
        case EditKey::left:
            return cursor > 0 ? move_to(editor, cluster_start(line, cursor, utf8)) : EditChange{};
        case EditKey::right:
            return move_to(editor, cluster_end(line, cursor, utf8));
        case EditKey::home:
            return move_to(editor, 0);
        case EditKey::end:
            return move_to(editor, line.size());
        case EditKey::recall_previous:
            return recall(editor, editor.previous_line, false);
        case EditKey::history_older:
            return history_older(editor, context);
        case EditKey::history_newer:
            return history_newer(editor, context);
        case EditKey::redraw:
            return change_of(Kind::redraw, cursor, cursor);
        case EditKey::enter:
            return enter(editor);
    }
    return {};
}

void snap_cursor(EditorState& editor) {
    const std::string& line = editor.input_line;
    std::size_t pos = 0;
    // Walks whole UTF-8 characters until the cursor is reached or passed. If two bytes have joined
    // into one character and the cursor is at 1, the walk goes from 0 to 2 and the cursor moves to
    // 2; on a boundary it stays. Call it only under a UTF-8 locale.
    while (pos < cursor_of(editor))
        pos += char_length(line, pos, true);
    set_cursor(editor, std::min(pos, line.size()));
}

std::string line_before(const std::string& line, const EditChange& change) {
    if (change.kind == Kind::recalled || change.kind == Kind::history_left ||
        change.kind == Kind::line_erased || change.kind == Kind::line_done)
        return change.removed;
    // `line` must be the text right after the change, or the offsets will not fit it. With "abxd",
    // `from` 2, `inserted` 1 and nothing removed, the result is "abd". A move or redraw has
    // nothing in either field and gives the line back unchanged.
    std::string before = line;
    before.replace(change.from, change.inserted, change.removed);
    return before;
}

}  // namespace quorle
