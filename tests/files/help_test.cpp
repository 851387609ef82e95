#include "files/help.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <clocale>
#include <fstream>
#include <string>
#include <vector>

#include "files/files_fixture.h"
#include "interp/parser.h"

namespace quorle {
namespace {

using test::FilesTest;

// Lines "<prefix>1" .. "<prefix>n", each followed by the screen line end.
std::string numbered(const std::string& prefix, int n) {
    std::string out;
    for (int i = 1; i <= n; ++i)
        out += prefix + std::to_string(i) + "\n\r";
    return out;
}

// The file form of what numbered() gives for the screen: the same lines ending in "\n" alone, so
// one prefix and count describe both input and expected output.
std::string file_lines(const std::string& prefix, int n) {
    std::string out;
    for (int i = 1; i <= n; ++i)
        out += prefix + std::to_string(i) + "\n";
    return out;
}

// Carries no prompt, because the topic goes on after the key; SORRY ends with the prompt, as it is
// a whole reply.
const std::string PAUSE = "[ -- Press a key to continue -- ]\n\r";
const std::string SORRY = "#Sorry, no help on that word.\n\r> ";

class Help : public FilesTest {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(path("cwd"));
        std::filesystem::create_directories(path("home"));
        client.places.help_dir = path("cwd");
        client.places.help_data_dir = path("nowhere");
        client.environment.set("HOME", path("home"));
    }

    // The directory must already exist: the output stream creates the file but no folders, and a
    // failed open goes unreported here.
    void write_help(const std::string& where, const std::string& text) {
        write_file(where + "/.qu_help.txt", text);
    }
    // The fixture help file.
    void write_fixture(const std::string& where = "cwd") {
        // Text before the first "~" line is the introduction. ACTION stands before ALIAS so that
        // "a" fits both, SIXTY and TWENTYFIVE try the pause, LONG has lines of 100 and exactly 79
        // characters and one ending in "\r\n", and AFTEREND lies behind the "~*" end marker.
        write_help(where,
                   "Intro one\nIntro two\n\n~ACTION\nact text\n~ALIAS\nalias text\n"
                   "second alias line\n~SIXTY\n" +
                       file_lines("s", 60) + "~TWENTYFIVE\n" + file_lines("t", 25) + "~LONG\n" +
                       std::string(100, 'x') + "\n" + std::string(79, 'y') +
                       "\nafter\r\n~*\n~AFTEREND\nhidden\n");
    }
    // The arguments are passed on unchanged, so a trailing blank reaches the command.
    std::string help(const std::string& args) {
        t.type(args.empty() ? "#help" : "#help " + args);
        return t.out();
    }
};

TEST_F(Help, WithoutArgumentShowsTheIntroduction) {
    write_fixture();
    // The blank line before the first topic belongs to the introduction and is shown too.
    EXPECT_EQ(help(""), "Intro one\n\rIntro two\n\r\n\r> ");
}

TEST_F(Help, TopicsAreFoundByUpperCasedPrefix) {
    write_fixture();
    const std::string alias = "alias text\n\rsecond alias line\n\r> ";
    EXPECT_EQ(help("alias"), alias);
    EXPECT_EQ(help("AL"), alias);
    EXPECT_EQ(help("a"), "act text\n\r> ");  // the first topic in file order
    EXPECT_EQ(help("aliases"), SORRY);       // longer than the topic name
    EXPECT_EQ(help("alias "), SORRY);        // a trailing blank stays part of the word
    EXPECT_EQ(help("nothing"), SORRY);
    EXPECT_EQ(help("afterend"), SORRY);  // topics after the end marker are not searched
}

TEST_F(Help, LongTopicsPauseAfterEvery25Lines) {
    write_fixture();
    // Sixty lines pause after 25 and after 50; the last ten end without a pause, so one of three
    // keys is left.
    t.platform.keys = {'a', 'b', 'c'};
    EXPECT_EQ(
        help("sixty"), numbered("s", 25) + PAUSE +
                           [] {
                               std::string s;
                               // numbered() counts from 1, so the later pages are built here.
                               for (int i = 26; i <= 50; ++i)
                                   s += "s" + std::to_string(i) + "\n\r";
                               return s;
                           }() +
                           PAUSE +
                           [] {
                               std::string s;
                               for (int i = 51; i <= 60; ++i)
                                   s += "s" + std::to_string(i) + "\n\r";
                               return s;
                           }() +
                           "> ");
    EXPECT_EQ(t.platform.keys.size(), 1u);  // two keys read

    // A topic of exactly 25 lines still pauses, although nothing but the prompt follows.
    t.platform.keys = {'a', 'b'};
    EXPECT_EQ(help("twentyfive"), numbered("t", 25) + PAUSE + "> ");
    EXPECT_EQ(t.platform.keys.size(), 1u);
}

TEST_F(Help, LinesAreShownInPiecesOf79) {
    write_fixture();
    // The 100 characters split into 79 and 21. A line of exactly 79 gives one piece with no empty
    // one after it, and the "\r" of the file is not shown.
    EXPECT_EQ(help("long"), std::string(79, 'x') + "\n\r" + std::string(21, 'x') + "\n\r" +
                                std::string(79, 'y') + "\n\rafter\n\r> ");
}

TEST_F(Help, PiecesNeverCutACharacter) {
    // 50 characters of two bytes, then 50 wide characters of two columns.
    std::string accents, wide;
    for (int i = 0; i < 50; ++i)
        accents += "\xc3\xa9";
    for (int i = 0; i < 50; ++i)
        wide += "\xe6\x97\xa5";
    // In columns, the accents line is 50 wide and stays whole. The wide line holds 39 characters,
    // 78 columns, in its first piece, as a fortieth would need 80; at three bytes each the cut
    // falls at byte 117.
    write_help("cwd", "intro\n~WIDE\n" + accents + "\n" + wide + "\n~*\n");
    std::setlocale(LC_CTYPE, "C.UTF-8");
    t.client.screen.utf8 = true;
    EXPECT_EQ(help("wide"),
              accents + "\n\r" + wide.substr(0, 39 * 3) + "\n\r" + wide.substr(39 * 3) + "\n\r> ");
    // The locale is shared by the whole process, so it is set back before going on.
    std::setlocale(LC_CTYPE, "C");
    // Without UTF-8 bytes are characters, as the pieces of 79 bytes have always been.
    t.client.screen.utf8 = false;
    // Counted in bytes, the lines of 100 and 150 split into 79 and 21, and 79 and 71, even though
    // both cuts fall inside a character.
    EXPECT_EQ(help("wide"), accents.substr(0, 79) + "\n\r" + accents.substr(79) + "\n\r" +
                                wide.substr(0, 79) + "\n\r" + wide.substr(79) + "\n\r> ");
}

TEST_F(Help, FileIsLookedForHereThenInHomeThenInTheDataDirectory) {
    // With no file anywhere, the first line names the path in HOME, and the list below gives the
    // places in search order. No program directory is set here, so none is listed.
    EXPECT_EQ(help("x"), "#Help file '" + path("home") +
                             "/.qu_help.txt' not found - no help available.\n\r"
                             "#Looked for it in:\n\r  " +
                             path("cwd") + "/.qu_help.txt\n\r  " + path("home") +
                             "/.qu_help.txt\n\r  " + path("nowhere") + "/.qu_help.txt\n\r> ");

    // Files are added from the last place searched to the first and the older ones stay, so each
    // reply shows the new place winning.
    std::filesystem::create_directories(path("nowhere"));
    write_help("nowhere", "installed\n~*\n");
    EXPECT_EQ(help(""), "installed\n\r> ");
    write_help("home", "from home\n~*\n");
    EXPECT_EQ(help(""), "from home\n\r> ");
    write_help("cwd", "from here\n~*\n");
    EXPECT_EQ(help(""), "from here\n\r> ");
}

TEST_F(Help, WithoutHomeTheMessageNamesTheDataDirectory) {
    client.environment.unset("HOME");
    EXPECT_EQ(help(""), "#Help file '" + path("nowhere") +
                            "/.qu_help.txt' not found - no help available.\n\r"
                            "#Looked for it in:\n\r  " +
                            path("cwd") + "/.qu_help.txt\n\r  " + path("nowhere") +
                            "/.qu_help.txt\n\r> ");
}

// A build folder finds the source tree's file one folder up; an installed tree finds its data
// directory beside its bin directory, wherever it was installed. Both come before the data
// directory chosen at build time, and after the current directory and HOME.
TEST_F(Help, FileIsLookedForBesideTheProgramBeforeTheDataDirectory) {
    std::filesystem::create_directories(path("tree/bin"));
    std::filesystem::create_directories(path("tree/share/quorle"));
    std::filesystem::create_directories(path("nowhere"));
    client.places.program_dir = path("tree/bin");
    const std::string out = help("");
    EXPECT_NE(out.find("  " + path("tree/bin") + "/.qu_help.txt\n\r  " + path("tree/bin") +
                       "/../.qu_help.txt\n\r  " + path("tree/bin") +
                       "/../share/quorle/.qu_help.txt\n\r  " + path("nowhere")),
              std::string::npos)
        << out;
    write_help("nowhere", "built in\n~*\n");
    EXPECT_EQ(help(""), "built in\n\r> ");
    write_help("tree/share/quorle", "installed\n~*\n");
    EXPECT_EQ(help(""), "installed\n\r> ");
    write_help("tree", "source tree\n~*\n");
    EXPECT_EQ(help(""), "source tree\n\r> ");
    write_help("tree/bin", "beside\n~*\n");
    EXPECT_EQ(help(""), "beside\n\r> ");
    write_help("home", "from home\n~*\n");
    EXPECT_EQ(help(""), "from home\n\r> ");
}

// The help file shipped with the client: the layout the reader relies on, and a topic of its own
// for every command word.
TEST(ShippedHelpFile, HasATopicForEveryCommandInTheLayout) {
    std::ifstream in(std::string(QUORLE_SOURCE_DIR) + "/.qu_help.txt", std::ios::binary);
    ASSERT_TRUE(in.good());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_FALSE(lines.empty());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), 79u) << "line " << i + 1;
        EXPECT_EQ(lines[i].find('\r'), std::string::npos) << "line " << i + 1;
        // A line that begins with ~ starts a topic, so a text line must not (a path like ~/x).
        if (lines[i].rfind("~", 0) == 0 && lines[i] != "~*") {
            for (char c : lines[i].substr(1)) {
                EXPECT_TRUE(std::isupper(static_cast<unsigned char>(c)) || c == ' ')
                    << "line " << i + 1 << " reads as a topic: " << lines[i];
            }
        }
    }
    EXPECT_NE(lines[0].rfind("~", 0), 0u) << "the file starts with an introduction";
    EXPECT_EQ(lines.back(), "~*");

    test::TestClient t;
    t.client.places.help_dir = QUORLE_SOURCE_DIR;
    for (int i = 0; i < command_table_size(); ++i) {
        const std::string word = command_table()[i].word;
        t.type("#help " + word);
        const std::string out = t.out();
        // Each topic opens with the command's own usage line.
        EXPECT_EQ(out.rfind("#" + word, 0), 0u) << word << ": " << out.substr(0, 60);
    }
    t.type("#help verbatim");
    EXPECT_EQ(t.out().rfind("#verbatim", 0), 0u);
    t.type("#help tls");
    EXPECT_EQ(t.out().rfind("#session {name} {host port tls}", 0), 0u);
}

}  // namespace
}  // namespace quorle
