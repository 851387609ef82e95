// The review keys' commands over a session's scrollback: a position of their own that the game
// does not move, the ends of the scrollback, and lines printed once without being recorded.
#include <gtest/gtest.h>

#include <string>

#include "base/screen.h"
#include "reader/reader.h"
#include "session/pipeline.h"
#include "triggers/session_fixture.h"

namespace quorle::test {

namespace {

struct ReviewFixture : SessionFixture, ::testing::Test {
    ReviewFixture() {
        session = add_session("game");
        set_reader_mode(client(), true);
        for (const char* text : {"one", "two", "", "three"})
            print_line(client(), text, session);
        tc.out();
    }
    // What a review command printed, its line end taken off.
    std::string review(const std::string& where) {
        tc.type("#review " + where);
        std::string out = tc.out();
        if (out.size() >= 2 && out.compare(out.size() - 2, 2, "\n\r") == 0)
            out.resize(out.size() - 2);
        return out;
    }
    Session* session = nullptr;
};

TEST_F(ReviewFixture, MovesOnItsOwnAndGoesBackToTheEndOnLast) {
    const std::uint64_t held = session->scrollback.lines.size();
    const struct {
        const char* where;
        const char* said;
    } steps[] = {
        {"current", "three"}, {"previous", "blank"}, {"previous", "two"},
        {"first", "one"},     {"previous", "one"},   {"next", "two"},
    };
    for (const auto& step : steps)
        EXPECT_EQ(review(step.where), step.said) << step.where;

    // The game goes on; the review stays where it was.
    print_line(client(), "four", session);
    tc.out();
    EXPECT_EQ(review("current"), "two");
    EXPECT_EQ(review("last"), "four");
    EXPECT_EQ(review("previous"), "three");
    EXPECT_EQ(review("next"), "four");
    // Once back at the end it follows the newest line again.
    print_line(client(), "five", session);
    tc.out();
    EXPECT_EQ(review("current"), "five");
    EXPECT_EQ(review("next"), "five");
    // Reviewing recorded nothing: the same lines are held, plus the two the game added.
    EXPECT_EQ(session->scrollback.lines.size(), held + 2);
}

TEST_F(ReviewFixture, TheBufferKeyReadsTheNewestLineOfACaptureBuffer) {
    EXPECT_EQ(review("buffer chat"), "#NO LINE IN A BUFFER {chat}.");
    tc.type("#action {tells you} {#capture {chat}}");
    tc.out();
    client().incoming.session = session;
    std::string line = "Ann tells you: hi";
    process_line(client(), line, session);
    client().incoming.session = nullptr;
    tc.out();
    EXPECT_EQ(review("buffer chat"), "Ann tells you: hi");
    EXPECT_EQ(review("buffer"), "Ann tells you: hi");
}

}  // namespace

}  // namespace quorle::test
