// Speedwalk words and #loop, checked by the exact lines a loopback server receives.
#include "interp/speedwalk.h"

#include <gtest/gtest.h>

#include <string>

#include "base/limits.h"
#include "interp/interp_fixture.h"
#include "triggers/lists.h"

namespace quorle::test {
namespace {

// Checks which words count as speedwalks, then runs speedwalks and #loop commands as typed lines
// and compares what they send. The fixture connects one session to a loopback server, and sent_for
// returns only the bytes caused by one line, using a marker command and a running offset. Text
// shown to the player is read separately from the client, which is how refused ranges and the
// nesting bound are observed.
const std::string WRONG_RANGE = "#Wrong number of arguments in #loop\n\r";

// The letters are n, e, s, w, u and d in lower case. Digits may stand anywhere, even last as in
// ne0, but 12 has no letter and is an ordinary command.
TEST(SpeedwalkWord, OnlyDirectionLettersAndDigitsWithAtLeastOneLetter) {
    struct Case {
        const char* word;
        bool walk;
    } cases[] = {
        {"news", true},   {"sun", true}, {"3n2e", true}, {"0n", true},
        {"ne0", true},    {"12", false}, {"N", false},   {"2x", false},
        {"north", false}, {"", false},   {"n-", false},  {"n e", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_speedwalk_word(c.word), c.walk) << c.word;
}

class WalkAndLoopTest : public InterpTest {
  protected:
    LoopbackServer server;
    Session* main = nullptr;
    void SetUp() override { main = add_session(server, "main"); }
    std::string lines(std::initializer_list<std::string> items) {
        std::string r;
        for (const auto& i : items)
            r += i + "\r\n";
        return r;
    }
    // Runs a typed line and returns what the server received for it; an end marker line
    // afterwards makes "nothing sent" observable.
    std::string sent_for(const std::string& line) {
        // Upper case keeps the marker from being taken as a speedwalk, so it arrives as a plain
        // line.
        static const std::string marker = "EOT\r\n";
        t.type(line);
        t.type("EOT");
        const std::size_t seen = seen_;
        // The length test is needed because the earlier text already ends with a marker after the
        // first call; without it the wait could end before anything new arrived.
        server.wait_for([seen](const std::string& s) {
            return s.size() >= seen + marker.size() &&
                   s.compare(s.size() - marker.size(), marker.size(), marker) == 0;
        });
        const std::string got = server.received();
        // Drops what earlier calls saw and the marker: "3n look" adds 9 bytes and the marker 5, so
        // 14 - 5 = 9 are returned.
        const std::string fresh = got.substr(seen_, got.size() - seen_ - marker.size());
        seen_ = got.size();
        return fresh;
    }
    std::size_t seen_ = 0;
};

// A number repeats the letter after it, so 0n sends nothing and the trailing 0 of ne0 has no
// effect.
TEST_F(WalkAndLoopTest, SpeedwalksSendOneLinePerMove) {
    EXPECT_EQ(sent_for("3n2e"), lines({"n", "n", "n", "e", "e"}));
    EXPECT_EQ(sent_for("nnw"), lines({"n", "n", "w"}));
    EXPECT_EQ(sent_for("0n"), "");
    EXPECT_EQ(sent_for("ne0"), lines({"n", "e"}));
    EXPECT_EQ(sent_for("sun"), lines({"s", "u", "n"}));
    EXPECT_EQ(sent_for("12"), lines({"12"}));
    EXPECT_EQ(sent_for("3n look"), lines({"3n look"}));
    EXPECT_EQ(sent_for("10d"), lines({"d", "d", "d", "d", "d", "d", "d", "d", "d", "d"}));
}

// The moves come to 299997 bytes, so they must not be gathered in a text of limited length.
TEST_F(WalkAndLoopTest, LongSpeedwalkSendsEveryMove) {
    std::string expected;
    for (int i = 0; i < 99999; ++i)
        expected += "n\r\n";
    EXPECT_EQ(sent_for("99999n"), expected);
}

TEST_F(WalkAndLoopTest, LoopRunsUpDownAndOnce) {
    EXPECT_EQ(sent_for("#loop {1,3} {say %0}"), lines({"say 1", "say 2", "say 3"}));
    EXPECT_EQ(sent_for("#loop {3,1} {say %0}"), lines({"say 3", "say 2", "say 1"}));
    EXPECT_EQ(sent_for("#loop {2,2} {say %0}"), lines({"say 2"}));
    // The counter is left in slot 0 after the loop, holding the value of its last pass.
    EXPECT_EQ(client.interp.argument_values[0], "2");
    EXPECT_EQ(sent_for("#loop 1,3 {say %0}"), lines({"say 1", "say 2", "say 3"}));
    EXPECT_EQ(sent_for("#loop {1, 2} {x}"), lines({"x", "x"}));
    EXPECT_EQ(sent_for("#loop {-2,0} {say %0}"), lines({"say -2", "say -1", "say 0"}));
    // The upper bound is the largest 32-bit int, so the loop has to end without stepping past it.
    EXPECT_EQ(sent_for("#loop {2147483646,2147483647} {say %0}"),
              lines({"say 2147483646", "say 2147483647"}));
    // Numbers too large are held at 2147483647; both ends become equal, which gives a single pass.
    EXPECT_EQ(sent_for("#loop {99999999999,99999999999} {say %0}"), lines({"say 2147483647"}));
    EXPECT_EQ(t.out(), "");
}

TEST_F(WalkAndLoopTest, LoopRefusesARangeWithoutTwoNumbers) {
    // A blank before the comma is refused, while one after it is accepted by the previous test.
    for (const char* line : {"#loop {1 ,3} {x}", "#loop {1} {x}", "#loop {} {x}", "#loop {a,3} {x}",
                             "#loop {1,} {x}"}) {
        EXPECT_EQ(sent_for(line), "") << line;
        EXPECT_EQ(t.out(), WRONG_RANGE) << line;
    }
}

TEST_F(WalkAndLoopTest, LoopInsideAnAliasKeepsItsCounterReference) {
    // Inside the braces %0 has one sign too few for the alias expansion and survives for #loop,
    // while %%1 is already replaced by sheep.
    list_insert(main->triggers.aliases, "count", "#loop {1,2} {say %0 of %%1}", "0",
                ListOrder::ALPHABETICAL);
    EXPECT_EQ(sent_for("count sheep"), lines({"say 1 of sheep", "say 2 of sheep"}));
}

TEST_F(WalkAndLoopTest, LoopSpeedwalksAreRecordedInThePath) {
    list_insert(main->triggers.pathdirs, "n", "s", "0", ListOrder::ALPHABETICAL);
    EXPECT_EQ(sent_for("#loop {1,3} {2n}"), lines({"n", "n", "n", "n", "n", "n"}));
    // Moves are counted, not passes: three passes of 2n make six.
    EXPECT_EQ(main->path_moves, 6);
}

TEST_F(WalkAndLoopTest, HugeLoopWhoseBodyRunsAwayStopsAtTheNestingBound) {
    // The alias calls itself until the bound is reached. A single message shows that the loop
    // gives up then instead of starting its remaining passes.
    list_insert(main->triggers.aliases, "again", "again", "0", ListOrder::ALPHABETICAL);
    EXPECT_EQ(sent_for("#loop {1,100000000} {again}"), "");
    EXPECT_EQ(t.out(), "#NESTING TOO DEEP - COMMAND IGNORED.\n\r");
}

TEST(SpeedwalkNoSession, EveryMoveShowsTheNoSessionMessage) {
    TestClient t;
    // 2nw is three moves, and each of them reports the absent session.
    run_speedwalk(t.client, "2nw", nullptr);
    std::string expected;
    for (int i = 0; i < 3; ++i)
        expected += NO_SESSION;
    EXPECT_EQ(t.out(), expected);
}

}  // namespace
}  // namespace quorle::test
