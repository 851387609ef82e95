// The editor model alone: what the editing keys do to the text, the cursor, the yank text and
// the history position, with no terminal anywhere.
#include "app/edit_model.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "base/client.h"

namespace quorle::test {

namespace {

// LC_CTYPE belongs to the whole process, so the destructor puts "C" back whichever way the test
// ends, and a UTF-8 case does not change how the next one sees characters.
struct LocaleScope {
    explicit LocaleScope(bool utf8) {
        if (utf8) std::setlocale(LC_CTYPE, "C.UTF-8");
    }
    ~LocaleScope() { std::setlocale(LC_CTYPE, "C"); }
};

using K = EditKey;
using Kind = EditChange::Kind;

// Only K::type is given text in these tests; the default lets the other keys be written as just
// {K::left}.
struct Press {
    EditKey key;
    std::string typed = {};
};

// Each character of `text` typed in turn (bytes; whole code points under UTF-8 are typed as
// one Press).
std::vector<Press> typing(const std::string& text) {
    // Splits by byte, so it suits ASCII text only: a character of several bytes would arrive in
    // pieces.
    std::vector<Press> out;
    for (char c : text)
        out.push_back({K::type, std::string(1, c)});
    return out;
}

// Lets a case write typed text followed by editing keys. The right side has to be spelled out as a
// std::vector<Press>, because a bare braced list cannot be an operand of +.
std::vector<Press> operator+(std::vector<Press> a, const std::vector<Press>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An "e" followed by a combining accent: two code points in three bytes that the cursor has to
// treat as one character.
const std::string E_ACUTE = "e\xcc\x81";
// One code point of three bytes; the completion limit test counts on that length.
const std::string SUN = "\xe6\x97\xa5";

// The state expected after all keys were pressed. The cursor is an offset from the start of the
// line, equal to the line's size when it stands at the end.
struct ModelCase {
    const char* name;
    bool utf8;
    std::vector<Press> keys;
    std::string line;
    std::size_t cursor;
    std::string yank = "";
    Kind last = Kind::none;  // what the last key reported
};

// An editor with three history entries, newest first, and two completions that share a prefix. The
// remaining history slots are empty strings, which is how the end of the history is recognised.
struct Model {
    EditorState editor;
    std::array<std::string, HISTORY_SIZE> history{"newest", "older", "oldest"};
    std::vector<std::string> completions{"north", "northeast"};
    EditContext context;

    explicit Model(bool utf8) {
        context.utf8 = utf8;
        // The context points into this object, so a copied Model would still use the history and
        // completions of the original.
        context.history = &history;
        context.completions = &completions;
        editor.previous_line = "last cmd";
    }
    // Applies a key and checks that its report gives back the line before it.
    EditChange press(const Press& p) {
        // Taken before the key is applied, so every press in every test also checks that the
        // reported change is enough to rebuild the old line, whatever else the test looks at.
        const std::string before = editor.input_line;
        EditChange change = apply_key(editor, context, p.key, p.typed);
        EXPECT_EQ(line_before(editor.input_line, change), before);
        // Comes after the check above; the cursors expected by the UTF-8 cases are those left by
        // this call.
        if (context.utf8) snap_cursor(editor);
        return change;
    }
    std::size_t cursor() const { return editor.cursor(editor.input_line); }
};

}  // namespace

class EditModel : public ::testing::TestWithParam<ModelCase> {};

TEST_P(EditModel, Table) {
    const ModelCase& c = GetParam();
    // Set before the first key is applied, and declared before the model so that it is undone
    // after the model is gone.
    LocaleScope locale(c.utf8);
    Model m(c.utf8);
    // Keeps the report of the final key only; the earlier ones are checked just by press.
    EditChange last;
    for (const Press& p : c.keys)
        last = m.press(p);
    EXPECT_EQ(m.editor.input_line, c.line);
    EXPECT_EQ(m.cursor(), c.cursor);
    EXPECT_EQ(m.editor.yank, c.yank);
    EXPECT_EQ(last.kind, c.last);
}

// Some cases traced: in "abcdef" three steps left put the cursor at 3, so kill_to_end yanks "def",
// and yanking at 0 gives "defabc" with the cursor at 3. In "go no x" two steps left reach 5, just
// behind "no"; completion takes "north", listed before "northeast", and adds three bytes, so the
// cursor ends at 8. In "kill orc  " the two blanks and "orc" go, leaving 5. The names become part
// of the test names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Keys, EditModel,
    ::testing::Values(
        ModelCase{"typing_inserts_at_cursor", false,
                  typing("abc") + std::vector<Press>{{K::left}, {K::type, "X"}}, "abXc", 3, "",
                  Kind::typed},
        ModelCase{"escape_types_a_caret", false, {{K::type, "\x1b"}}, "^", 1, "", Kind::typed},
        ModelCase{"backspace_at_start_changes_nothing", false,
                  typing("ab") + std::vector<Press>{{K::home}, {K::backspace}}, "ab", 0, "",
                  Kind::none},
        ModelCase{"backspace_in_middle", false,
                  typing("abcd") + std::vector<Press>{{K::left}, {K::left}, {K::backspace}}, "acd",
                  1, "", Kind::backspaced},
        ModelCase{"backspace_takes_a_whole_wide_character",
                  true,
                  {{K::type, "a"}, {K::type, SUN}, {K::backspace}},
                  "a",
                  1,
                  "",
                  Kind::backspaced},
        ModelCase{"delete_takes_the_character_and_its_marks",
                  true,
                  {{K::type, "a"},
                   {K::type, "e"},
                   {K::type, "\xcc\x81"},
                   {K::type, "b"},
                   {K::left},
                   {K::left},
                   {K::delete_forward}},
                  "ab",
                  1,
                  "",
                  Kind::erased},
        ModelCase{"delete_at_end_changes_nothing", false,
                  typing("ab") + std::vector<Press>{{K::delete_forward}}, "ab", 2, "", Kind::none},
        ModelCase{"left_and_right_step_over_clusters",
                  true,
                  {{K::type, "a"},
                   {K::type, "e"},
                   {K::type, "\xcc\x81"},
                   {K::left},
                   {K::left},
                   {K::right}},
                  "a" + E_ACUTE,
                  1,
                  "",
                  Kind::moved},
        ModelCase{"home_at_start_is_no_move", false, {{K::home}}, "", 0, "", Kind::none},
        ModelCase{"kill_word_takes_blanks_and_the_word", false,
                  typing("kill orc  ") + std::vector<Press>{{K::kill_word}}, "kill ", 5, "orc  ",
                  Kind::erased},
        ModelCase{"kill_word_at_start_keeps_the_yank", false,
                  typing("ab cd") + std::vector<Press>{{K::kill_word}, {K::home}, {K::kill_word}},
                  "ab ", 0, "cd", Kind::none},
        ModelCase{"kill_to_end_then_yank_at_start", false,
                  typing("abcdef") +
                      std::vector<Press>{
                          {K::left}, {K::left}, {K::left}, {K::kill_to_end}, {K::home}, {K::yank}},
                  "defabc", 3, "def", Kind::inserted},
        ModelCase{"yank_of_nothing_changes_nothing", false,
                  typing("a") + std::vector<Press>{{K::yank}}, "a", 1, "", Kind::none},
        ModelCase{"tab_completes_the_word_before_the_cursor", false,
                  typing("go no x") + std::vector<Press>{{K::left}, {K::left}, {K::complete}},
                  "go north x", 8, "", Kind::completed},
        ModelCase{"tab_on_a_whole_word_adds_nothing", false,
                  typing("north") + std::vector<Press>{{K::complete}}, "north", 5, "",
                  Kind::completed},
        ModelCase{"tab_without_a_match", false, typing("zz") + std::vector<Press>{{K::complete}},
                  "zz", 2, "", Kind::none},
        ModelCase{"ctrl_d_brings_back_the_previous_line", false,
                  typing("xy") + std::vector<Press>{{K::left}, {K::recall_previous}}, "last cmd", 8,
                  "", Kind::recalled},
        ModelCase{"ctrl_u_empties_the_line", false,
                  typing("abc") + std::vector<Press>{{K::erase_line}}, "", 0, "",
                  Kind::line_erased},
        ModelCase{"redraw_changes_nothing", false,
                  typing("abc") + std::vector<Press>{{K::left}, {K::redraw}}, "abc", 2, "",
                  Kind::redraw},
        ModelCase{"enter_empties_the_line", false, typing("look") + std::vector<Press>{{K::enter}},
                  "", 0, "", Kind::line_done}),
    [](const auto& info) { return std::string(info.param.name); });

// Index 0 is the newest entry and -1 means that the history is not being walked.
TEST(EditModelHistory, OlderAndNewerWalkTheEntries) {
    Model m(false);
    struct Step {
        EditKey key;
        std::string line;
        int index;
        Kind kind;
        bool ends_batch;
    };
    // The first recall overwrites this text, and stepping past the newest entry later gives an
    // empty line, not the "a" again.
    m.press({K::type, "a"});
    const Step steps[] = {
        {K::history_older, "newest", 0, Kind::recalled, true},
        {K::history_older, "older", 1, Kind::recalled, true},
        {K::history_older, "oldest", 2, Kind::recalled, true},
        {K::history_older, "oldest", 2, Kind::none, false},  // an empty slot ends the history
        {K::history_newer, "older", 1, Kind::recalled, true},
        {K::history_newer, "newest", 0, Kind::recalled, true},
        {K::history_newer, "", -1, Kind::history_left, true},
        {K::history_newer, "", -1, Kind::none, false},
    };
    // The steps share one model, so each starts from the state the one before it left and their
    // order matters.
    for (const Step& s : steps) {
        const EditChange change = m.press({s.key});
        EXPECT_EQ(m.editor.input_line, s.line);
        EXPECT_EQ(m.cursor(), s.line.size());
        EXPECT_EQ(m.editor.history_index, s.index);
        EXPECT_EQ(change.kind, s.kind);
        EXPECT_EQ(change.ends_batch, s.ends_batch);
        // K::recall_previous reports Kind::recalled as well, so the kind alone does not tell that
        // a line came from the history.
        if (s.kind == Kind::recalled) {
            EXPECT_TRUE(change.from_history);
        }
    }
}

// With a null history both keys have to leave the text and the index alone.
TEST(EditModelHistory, NoHistoryWithoutASession) {
    Model m(false);
    m.context.history = nullptr;
    m.press({K::type, "a"});
    EXPECT_EQ(m.press({K::history_older}).kind, Kind::none);
    EXPECT_EQ(m.press({K::history_newer}).kind, Kind::none);
    EXPECT_EQ(m.editor.input_line, "a");
    EXPECT_EQ(m.editor.history_index, -1);
}

TEST(EditModelLimits, KeysPastTheBoundAreDroppedAndCounted) {
    Model m(false);
    // One byte below the bound: "b" still fits and fills the line, "c" is the first key to be
    // dropped.
    m.editor.input_line.assign(MAX_TEXT - 1, 'a');
    EXPECT_EQ(m.press({K::type, "b"}).kind, Kind::typed);
    EXPECT_EQ(m.press({K::type, "c"}).kind, Kind::none);
    EXPECT_EQ(m.editor.dropped, 1u);
    // A yank keeps what fits and counts the rest.
    m.press({K::backspace});
    m.press({K::backspace});
    // The two backspaces left room for two bytes, so "xy" goes in and "z" is dropped, which raises
    // the count from 1 to 2.
    m.editor.yank = "xyz";
    m.press({K::yank});
    EXPECT_EQ(m.editor.input_line.size(), MAX_TEXT);
    EXPECT_EQ(m.editor.input_line.substr(MAX_TEXT - 2), "xy");
    EXPECT_EQ(m.editor.dropped, 2u);
    // Enter hands the count to the completed line; Ctrl-U forgets it.
    m.press({K::enter});
    EXPECT_EQ(m.editor.completed_dropped, 2u);
    EXPECT_EQ(m.editor.dropped, 0u);
    // Enter has already set the count to zero, so a new value is needed to show that erase_line
    // clears it.
    m.editor.dropped = 5;
    m.press({K::erase_line});
    EXPECT_EQ(m.editor.dropped, 0u);
}

TEST(EditModelLimits, CompletionIsCutToTheBoundWithoutSplittingACharacter) {
    LocaleScope locale(true);
    Model m(true);
    // The context points at the vector and not at its elements, so assigning new contents is
    // enough.
    m.completions = {"n" + SUN + SUN};
    m.editor.input_line.assign(MAX_TEXT - 5, 'a');
    // The blank makes "n" a word of its own. The line is now MAX_TEXT - 3 long, while the
    // completion would add six bytes, so only the first three-byte character goes in.
    m.editor.input_line += " n";
    const EditChange change = m.press({K::complete});
    EXPECT_EQ(change.kind, Kind::completed);
    EXPECT_EQ(change.inserted, 3u);  // one of the two characters fits
    EXPECT_EQ(m.editor.input_line.size(), MAX_TEXT);
    // Unlike a yank, a completion that is cut short does not count what was left out.
    EXPECT_EQ(m.editor.dropped, 0u);
}

}  // namespace quorle::test
