/*
 * Checks how the tab completion word list is loaded from a word file, shown, extended and trimmed.
 * Tests put word files in a scratch directory or set the list directly, call the loader or a
 * command handler, then compare both client.completion.words and the exact screen text. Output
 * gathers in the test client until t.out() takes it, so a test that skips a message must still
 * call t.out() before its next comparison. Most tests call the handlers directly with a null
 * session; the last one types the commands, so that parsing is covered too.
 */
#include "files/completion.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/scratch_dir.h"
#include "support/test_client.h"

namespace quorle::test {

namespace {

// Runs each test in a fresh directory with its own HOME, so the word files are the test's own.
class CompletionFiles : public ::testing::Test {
  protected:
    // Binary mode keeps "\r\n" as written. The temporary stream is closed at the end of the
    // statement, so the whole text is on disk before a loader opens the file.
    void write(const std::filesystem::path& path, std::string_view text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    std::filesystem::path home() { return scratch_.home(); }
    std::string list() {
        std::string args;
        cmd_tablist(t.client, args, nullptr, "tablist");
        return t.out();
    }
    // Handlers take their arguments by non-const reference, so the by-value parameter gives them a
    // string of their own to change, and callers can pass literals.
    Session* run(Session* (*handler)(Client&, std::string&, Session*, std::string_view),
                 std::string args) {
        return handler(t.client, args, nullptr, "");
    }

    // Members are built in declaration order and destroyed in reverse, so this must stay above the
    // client: the directory and HOME then outlast it.
    ScratchDir scratch_{"tab", ScratchDir::Enter::cwd_and_home};
    TestClient t;
};

// Right-aligns a word in 25 columns: "a" gets 24 blanks before it. The size test keeps the
// unsigned subtraction from wrapping for a longer word, which stays whole and unpadded.
std::string field(std::string_view word) {
    return std::string(word.size() < 25 ? 25 - word.size() : 0, ' ') + std::string(word);
}

}  // namespace

TEST_F(CompletionFiles, LoadsCurrentDirectoryFileInOrder) {
    // Five words are due: the blank line counts as an empty word, the CR before a line feed is
    // dropped, and the last line needs no line end.
    write("tab.txt", "north\nnortheast\n\nsay hello there\r\nlast");
    write(home() / ".tab.txt", "fromhome\n");
    load_completion_words(t.client);
    EXPECT_EQ(t.client.completion.words,
              (std::vector<std::string>{"north", "northeast", "", "say hello there", "last"}));
    EXPECT_EQ(t.out(), "tab.txt file loaded.\n\n\r> \n\n\r");
}

TEST_F(CompletionFiles, FallsBackToHome) {
    write(home() / ".tab.txt", "fromhome\n");
    load_completion_words(t.client);
    EXPECT_EQ(t.client.completion.words, std::vector<std::string>{"fromhome"});
    EXPECT_EQ(t.out(), "tab.txt file loaded.\n\n\r> \n\n\r");
}

// Without a word file here or in HOME, the one shipped beside the program (or one folder up
// from it) or in the data directory serves.
TEST_F(CompletionFiles, ThenBesideTheProgramAndInTheDataDirectory) {
    const std::filesystem::path tree = scratch_.path() / "tree";
    std::filesystem::create_directories(tree / "bin");
    std::filesystem::create_directories(tree / "data");
    t.client.places.program_dir = (tree / "bin").string();
    t.client.places.help_data_dir = (tree / "data").string();
    // Rows run from the lowest priority to the highest. Files from earlier rounds stay in place,
    // so each new one must win over all those before it; in another order an earlier file would
    // hide the new one.
    const struct {
        std::filesystem::path file;
        const char* word;
    } cases[] = {
        {tree / "data" / "tab.txt", "data"},
        {tree / "tab.txt", "up"},
        {tree / "bin" / "tab.txt", "beside"},
        {home() / ".tab.txt", "home"},
    };
    for (const auto& c : cases) {
        write(c.file, std::string(c.word) + "\n");
        load_completion_words(t.client);
        EXPECT_EQ(t.client.completion.words, std::vector<std::string>{c.word});
    }
}

TEST_F(CompletionFiles, NoFileLeavesEmptyList) {
    // A leftover word shows that a failed load empties the list instead of keeping the old one.
    t.client.completion.words = {"old"};
    load_completion_words(t.client);
    EXPECT_TRUE(t.client.completion.words.empty());
    EXPECT_EQ(t.out(), "no tab.txt file, no completion list\n\n\r");
    EXPECT_EQ(list(), "Sorry.. But you have no words in your tab completion file\n\r");
}

TEST_F(CompletionFiles, LongLineGivesSeveralWords) {
    // The line is cut at MAX_TEXT characters and the remaining 10 become the next word, so nothing
    // is lost.
    write("tab.txt", std::string(MAX_TEXT + 10, 'a') + "\n");
    load_completion_words(t.client);
    ASSERT_EQ(t.client.completion.words.size(), 2u);
    EXPECT_EQ(t.client.completion.words[0].size(), MAX_TEXT);
    EXPECT_EQ(t.client.completion.words[1], std::string(10, 'a'));
}

TEST_F(CompletionFiles, RetabForgetsAddedWords) {
    write("tab.txt", "north\n");
    load_completion_words(t.client);
    run(cmd_tabadd, "extra");
    t.out();
    run(cmd_retab, "");
    EXPECT_EQ(t.client.completion.words, std::vector<std::string>{"north"});
    EXPECT_EQ(t.out(), "tab.txt file loaded.\n\n\r> \n\n\r");
}

TEST_F(CompletionFiles, ListThreeToARow) {
    struct Case {
        std::vector<std::string> words;
        std::string shown;
    };
    const std::string w30(30, 'w');
    // Seven words break after the third and sixth, and the short last row gets its own line end.
    // Six words end on a full row, which must not add a second one. An empty word still fills 25
    // columns, and a 30-letter word is neither cut nor padded.
    const Case cases[] = {
        {{"a", "b", "c", "d", "e", "f", "g"},
         field("a") + field("b") + field("c") + "\n\r" + field("d") + field("e") + field("f") +
             "\n\r" + field("g") + "\n\r> "},
        {{"a", "b", "c", "d", "e", "f"},
         field("a") + field("b") + field("c") + "\n\r" + field("d") + field("e") + field("f") +
             "\n\r> "},
        {{"", w30, "x"}, std::string(25, ' ') + w30 + field("x") + "\n\r> "},
        {{"only"}, field("only") + "\n\r> "},
    };
    for (const Case& c : cases) {
        t.client.completion.words = c.words;
        EXPECT_EQ(list(), c.shown);
    }
}

TEST_F(CompletionFiles, AddAndDelete) {
    run(cmd_tabadd, "{two words}");
    EXPECT_EQ(t.out(), "#New word {two words} added to tab completion list.\n\r> ");
    run(cmd_tabadd, "north");
    run(cmd_tabadd, "north");
    t.out();
    EXPECT_EQ(t.client.completion.words, (std::vector<std::string>{"two words", "north", "north"}));

    struct Step {
        Session* (*handler)(Client&, std::string&, Session*, std::string_view);
        std::string args;
        std::string shown;
        std::vector<std::string> left;
    };
    // Steps share one list, so each starts from what the previous one left. "North" misses because
    // case counts, deleting "north" takes away one of its two copies, and an already empty list
    // has a message different from that for an unknown word.
    const Step steps[] = {
        {cmd_tabadd,
         "",
         "Sorry, you must have some word to add.\n\r> ",
         {"two words", "north", "north"}},
        {cmd_tabdelete,
         "",
         "#Sorry, you must have some word to delete.\n\r> ",
         {"two words", "north", "north"}},
        {cmd_tabdelete, "North", "Word not found in list.\n\r> ", {"two words", "north", "north"}},
        {cmd_tabdelete, "north", "#Tab word deleted.\n\r> ", {"two words", "north"}},
        {cmd_tabdelete, "{two words}", "#Tab word deleted.\n\r> ", {"north"}},
        {cmd_tabdelete, "north", "#Tab word deleted.\n\r> ", {}},
        {cmd_tabdelete, "north", "#There are no words for you to delete!\n\r> ", {}},
    };
    for (const Step& s : steps) {
        run(s.handler, s.args);
        EXPECT_EQ(t.out(), s.shown) << s.args;
        EXPECT_EQ(t.client.completion.words, s.left) << s.args;
    }
}

TEST_F(CompletionFiles, CommandsThroughTheParser) {
    t.type("#tabadd {go home}");
    // A shortened command word must reach the listing command, and the braces above keep "go home"
    // as one word.
    t.type("#tabl");
    EXPECT_EQ(t.out(), "#New word {go home} added to tab completion list.\n\r> " +
                           field("go home") + "\n\r> ");
}

}  // namespace quorle::test
