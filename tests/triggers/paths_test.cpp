/*
 * Exercises path tracking: typed commands whose first word is a defined pathdir are recorded as
 * moves, then undone, forgotten, listed or saved as an alias. Most tests type commands through the
 * client and check up to three results: the session's path list with its move counter, the text
 * shown to the user, and the bytes that reached the loopback game. Pathdirs have to be defined
 * before a move is made, since other words are not recorded. Reading the client's output also
 * empties it, so a bare read discards earlier messages before the next check.
 */
#include "triggers/paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "triggers/lists.h"
#include "triggers/session_fixture.h"

namespace quorle {
namespace {

using test::SessionFixture;
using test::TestClient;

// Lists the recorded directions oldest first; the return side of each entry is left out.
std::vector<std::string> moves(const Session* s) {
    std::vector<std::string> out;
    for (const ListNode& e : s->triggers.path.entries)
        out.push_back(e.left);
    return out;
}

struct PathFixture : ::testing::Test, SessionFixture {
    Session* s = nullptr;
    PathFixture() {
        s = add_session("a");
        // Silenced only while the four directions are defined, then turned on again so tests can
        // check pathdir messages.
        tc.client.switches.message_flags[MSG_PATHDIRS] = 0;
        tc.type("#pathdir {n} {s}");
        tc.type("#pathdir {s} {n}");
        tc.type("#pathdir {e} {w}");
        tc.type("#pathdir {w} {e}");
        tc.client.switches.message_flags[MSG_PATHDIRS] = 1;
        tc.out();
    }
    // Sends a marker line and waits for it, so that everything before it has arrived.
    std::string received_through_marker() {
        // The marker is no pathdir, so sending it leaves the recorded path as it was.
        tc.type("marker");
        server.wait_for_text("marker\r\n");
        return server.received();
    }
};

// The first word alone decides: "n fast" is recorded as "n", while "N" is not recorded because
// case matters. All five commands still go to the game.
TEST_F(PathFixture, RecordsOnlyPathdirFirstWords) {
    for (const char* cmd : {"n", "e", "look", "n fast", "N"})
        tc.type(cmd);
    EXPECT_EQ(moves(s), (std::vector<std::string>{"n", "e", "n"}));
    EXPECT_EQ(s->path_moves, 3);
    EXPECT_EQ(received_through_marker(), "n\r\ne\r\nlook\r\nn fast\r\nN\r\nmarker\r\n");
    tc.out();
    tc.type("#path");
    EXPECT_EQ(tc.out(), "#Path:  n e n \n\r");
}

TEST_F(PathFixture, KeepsTheLastTwoHundredMoves) {
    // The single "e" is the oldest move. With PATH_CAPACITY "n" moves after it, one too many, it
    // must be the one dropped, leaving "n" in front.
    record_move(tc.client, "e", s);
    for (int i = 0; i < PATH_CAPACITY; ++i)
        record_move(tc.client, "n", s);
    EXPECT_EQ(s->path_moves, PATH_CAPACITY);
    EXPECT_EQ(list_count(s->triggers.path), PATH_CAPACITY);
    EXPECT_EQ(s->triggers.path.entries.front().left, "n");
}

// Undoing "e" sends "w", itself a pathdir. Recording it would leave "n", "w" and the path would
// never shrink, so the flag is checked to be back at 1 afterwards.
TEST_F(PathFixture, ReturnSendsTheReturnDirectionWithoutRecordingIt) {
    tc.type("n");
    tc.type("e");
    tc.type("#return");
    EXPECT_EQ(moves(s), (std::vector<std::string>{"n"}));
    EXPECT_EQ(s->path_moves, 1);
    EXPECT_EQ(tc.client.switches.path_recording, 1);
    EXPECT_EQ(received_through_marker(), "n\r\ne\r\nw\r\nmarker\r\n");
    tc.type("#return");
    tc.out();
    tc.type("#return");
    EXPECT_EQ(tc.out(), "#No place to return from!\n\r");
    EXPECT_EQ(s->path_moves, 0);
}

TEST_F(PathFixture, ReturnRunsCommandTexts) {
    // The return side is run as typed input, so the semicolon splits it: "down" is shown locally
    // and only "d" reaches the game.
    tc.type("#pathdir {climb} {#showme down;d}");
    tc.out();
    tc.type("climb");
    tc.type("#return");
    EXPECT_EQ(tc.out(), "down\n\r");
    EXPECT_EQ(received_through_marker(), "climb\r\nd\r\nmarker\r\n");
}

TEST_F(PathFixture, ReturnAfterKillallHasNoPlace) {
    tc.type("n");
    tc.type("#killall");
    tc.out();
    tc.type("#return");
    EXPECT_EQ(tc.out(), "#No place to return from!\n\r");
}

// Forgetting removes the newest move, while marking empties the list and resets the counter with
// it.
TEST_F(PathFixture, UnpathAndMark) {
    tc.type("n");
    tc.type("e");
    tc.type("#unpath");
    EXPECT_EQ(tc.out(), "#Ok.  Forgot that move.\n\r");
    EXPECT_EQ(moves(s), (std::vector<std::string>{"n"}));
    tc.type("#mark");
    EXPECT_EQ(tc.out(), "#Beginning of path marked.\n\r");
    EXPECT_EQ(s->path_moves, 0);
    EXPECT_EQ(list_count(s->triggers.path), 0);
    tc.type("#unpath");
    EXPECT_EQ(tc.out(), "#No move to forget!\n\r");
    tc.type("#path");
    EXPECT_EQ(tc.out(), "#Path:  \n\r");
}

TEST_F(PathFixture, MapRecordsWithoutSending) {
    tc.type("#map n");
    // A word that is no pathdir is dropped silently: no move, no message, nothing sent.
    tc.type("#map look");
    EXPECT_EQ(moves(s), (std::vector<std::string>{"n"}));
    EXPECT_EQ(received_through_marker(), "marker\r\n");
    EXPECT_EQ(tc.out(), "");
}

TEST_F(PathFixture, SavepathDefinesAnAliasOfTheForwardMoves) {
    tc.type("n");
    tc.type("e");
    tc.type("n");
    tc.type("#savepath {back}");
    EXPECT_EQ(tc.out(), "#Ok. {back} aliases {n;e;n}.\n\r");
    const int i = list_find_exact(s->triggers.aliases, "back");
    ASSERT_GE(i, 0);
    EXPECT_EQ(s->triggers.aliases.entries[static_cast<std::size_t>(i)].right, "n;e;n");
    // Saving leaves the path in place, so the error below comes from the missing alias name, not
    // from an empty path.
    EXPECT_EQ(s->path_moves, 3);
    tc.type("#savepath");
    EXPECT_EQ(tc.out(), "#Error: no alias for savepath or no path\n\r");
}

TEST_F(PathFixture, SavepathStopsWhenTheTextIsFull) {
    const std::string dir(100, 'x');
    tc.type("#pathdir {" + dir + "} {y}");
    for (int i = 0; i < 30; ++i)
        record_move(tc.client, dir, s);
    // With alias confirmations off, the overflow error is the only text shown. The alias is still
    // defined, cut after the last whole move.
    tc.client.switches.message_flags[MSG_ALIASES] = 0;
    tc.out();
    tc.type("#savepath {b}");
    EXPECT_EQ(tc.out(), "#Error - buffer  too small to contain alias\n\r");
    const int i = list_find_exact(s->triggers.aliases, "b");
    ASSERT_GE(i, 0);
    const std::string& text = s->triggers.aliases.entries[static_cast<std::size_t>(i)].right;
    // "#alias {b} {" is 12 characters; 20 moves with their separators fit, the 21st does not.
    EXPECT_EQ(text.size(), 20 * 100 + 19);
}

TEST_F(PathFixture, LongPathsWrapAtSeventyCharacters) {
    for (int i = 0; i < 40; ++i)
        record_move(tc.client, i % 2 ? "n" : "e", s);
    tc.type("#path");
    const std::string out = tc.out();
    // 35 moves of two characters fill 70; the rest go on a second line.
    std::string first = "#Path:  ";
    std::string second = "#Path:  ";
    for (int i = 0; i < 40; ++i)
        (i < 35 ? first : second) += i % 2 ? "n " : "e ";
    EXPECT_EQ(out, first + "\n\r" + second + "\n\r");

    tc.type("#mark");
    // A move longer than a whole line is not split. The break comes before it, even though that
    // leaves the first line empty.
    const std::string longdir(75, 'u');
    tc.type("#pathdir {" + longdir + "} {d}");
    record_move(tc.client, longdir, s);
    tc.out();
    tc.type("#path");
    EXPECT_EQ(tc.out(), "#Path:  \n\r#Path:  " + longdir + " \n\r");
}

TEST(PathCommands, NeedASession) {
    TestClient tc;
    // The expected texts are exact, including which of them begin with "#".
    const std::pair<const char*, const char*> cases[] = {
        {"#mark", "#No session active => NO PATH!\n\r"},
        {"#map n", "No session active => NO PATH!\n\r"},
        {"#path", "No session active => NO PATH!\n\r"},
        {"#return", "#No session active => NO PATH!\n\r"},
        {"#unpath", "#No session active => NO PATH!\n\r"},
        {"#savepath {x}", "No session active => NO PATH TO SAVE!\n\r"},
    };
    for (const auto& [cmd, expected] : cases) {
        tc.type(cmd);
        EXPECT_EQ(tc.out(), expected) << cmd;
    }
}

TEST(PathdirCommand, DefineListShowAndFlag) {
    TestClient tc;
    tc.type("#pathdir {n} {s}");
    EXPECT_EQ(tc.out(), "#Ok.  {n} is marked in #path. {s} is it's #return.\n\r");
    tc.type("#pathdir {ne} {sw}");
    tc.type("#pathdir {n} {south}");
    tc.out();
    // The counter goes up on each definition, even one that replaces another: three were typed,
    // but "n" was redefined, so the list holds two.
    EXPECT_EQ(tc.client.defaults.counts[MSG_PATHDIRS], 3);
    EXPECT_EQ(list_count(tc.client.defaults.pathdirs), 2);
    tc.type("#pathdir");
    EXPECT_EQ(tc.out(), "#These PATHDIRS have been defined:\n\r{n}={south}\n\r{ne}={sw}\n\r> ");
    tc.type("#pathdir {n*}");
    EXPECT_EQ(tc.out(), "{n}={south}\n\r{ne}={sw}\n\r> ");
    tc.type("#pathdir {x}");
    EXPECT_EQ(tc.out(), "#That PATHDIR is not defined.\n\r");
    // The flag hides both the failed lookup and the confirmation, yet the new pair is still
    // defined and takes the counter from 3 to 4.
    tc.client.switches.message_flags[MSG_PATHDIRS] = 0;
    tc.type("#pathdir {x}");
    tc.type("#pathdir {w} {e}");
    EXPECT_EQ(tc.out(), "");
    EXPECT_EQ(tc.client.defaults.counts[MSG_PATHDIRS], 4);
}

}  // namespace
}  // namespace quorle
