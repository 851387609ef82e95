// Sessions as the player meets them: opening, listing, switching, snooping, #all, what the
// servers receive, and sessions ending from the server's side.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/startup.h"
#include "session/relay_fixture.h"
#include "support/scratch_dir.h"
#include "triggers/lists.h"

namespace quorle::test {
namespace {

using SessionTest = RelayTest;

// Two sessions on one server: a (connection 0, older) and b (connection 1, newest, active).
class TwoSessionTest : public RelayTest {
  protected:
    // Plain pointers into client.session_list, which owns the sessions. A session that closes
    // stays readable through them until client.reap_closed_sessions() runs, so tests look at its
    // fields first and reap last.
    Session* a = nullptr;
    Session* b = nullptr;
    // The order matters: b is opened last, which makes it the active session, and the connection
    // indexes follow the order of opening. The final t.out() discards the connecting messages, so
    // each test compares just its own output.
    void SetUp() override {
        a = open("a", 0);
        b = open("b", 1);
        t.out();
    }
    std::string address() const { return "{" + server.address() + "}"; }
};

// The whole output is compared, so an extra "ACTIVATED" line, as printed when switching by name,
// would fail here.
TEST_F(SessionTest, OpeningMakesTheSessionActiveWithoutActivationMessage) {
    t.type("#session main {" + server.address() + "}");
    EXPECT_EQ(t.out(), "#Trying to connect..\n\r");
    ASSERT_TRUE(server.wait_for_connections(1));
    ASSERT_EQ(client.session_list.size(), 1u);
    Session* s = client.session_list.front().get();
    EXPECT_EQ(client.active_session, s);
    EXPECT_EQ(s->name, "main");
    EXPECT_EQ(s->address, server.address());
}

// The pipe has to exist before the session is opened, since the byte looked for is written during
// the opening.
TEST_F(SessionTest, OpeningWakesTheNetworkLoop) {
    ASSERT_TRUE(open_wake_pipe(client));
    open("a");
    // A zero timeout means the byte must already be in the pipe once open has returned. EXPECT
    // rather than ASSERT lets the descriptors below be closed even when this fails.
    EXPECT_TRUE(wait_readable(client.loop.wake_fd, std::chrono::milliseconds(0)));
    ::close(client.loop.wake_fd);
    ::close(client.loop.wake_write_fd);
    client.loop.wake_fd = client.loop.wake_write_fd = -1;
}

// Names are padded to ten columns, so "b" is followed by nine spaces. Each entry ends with its own
// prompt, and the command adds one more at the end.
TEST_F(TwoSessionTest, ListingShowsEverySessionNewestFirst) {
    const std::string addr = server.address();
    t.type("#session");
    EXPECT_EQ(t.out(),
              "#THESE SESSIONS HAS BEEN DEFINED:\n\r"
              "b         " +
                  addr +
                  " (active)\n\r> "
                  "a         " +
                  addr +
                  "\n\r> "
                  "> ");
}

TEST_F(TwoSessionTest, ListingLineFlags) {
    const std::string addr = server.address();
    a->snooped = 1;
    // An open file in log.file is enough for the "(logging)" mark; going through #log would add
    // output of its own.
    a->log.file = std::tmpfile();
    t.type("#session a");
    EXPECT_EQ(t.out(), "a         " + addr + " (snooped) (logging)\n\r> ");
    b->snooped = 1;
    t.type("#session b");
    EXPECT_EQ(t.out(), "b         " + addr + " (active) (snooped)\n\r> ");
    // Asking for one session's line, even by name, does not switch to it: a was listed above and b
    // is still active.
    EXPECT_EQ(client.active_session, b);
}

// The name has 13 characters, more than the ten-column field, so no space is left between it and
// the address.
TEST_F(SessionTest, LongNameIsNotCut) {
    open("averylongname");
    t.out();
    t.type("#session averylongname");
    EXPECT_EQ(t.out(), "averylongname" + server.address() + " (active)\n\r> ");
}

TEST_F(TwoSessionTest, UnknownAndDuplicateNames) {
    t.type("#session c");
    EXPECT_EQ(t.out(), "#THAT SESSION IS NOT DEFINED.\n\r> ");
    t.type("#session a " + address());
    EXPECT_EQ(t.out(), "#THERE'S A SESSION WITH THAT NAME ALREADY.\n\r> ");
    // Names are compared exactly.
    t.type("#session A");
    EXPECT_EQ(t.out(), "#THAT SESSION IS NOT DEFINED.\n\r> ");
    EXPECT_EQ(client.session_list.size(), 2u);
    EXPECT_EQ(client.active_session, b);
}

TEST_F(SessionTest, NewSessionCopiesTheCommonListsOfThatMoment) {
    client.switches.message_flags.fill(0);
    t.type("#alias {k} {kill %1}");
    // The two actions are typed with the higher number first, 7 before 3, so the order checked
    // below comes from the priority and not from the order of typing.
    t.type("#action {zz} {x} {7}");
    t.type("#action {aa} {y} {3}");
    t.type("#variable {hp} {50}");
    Session* s = open("a");
    // Added to the common lists after the session was made: not seen by it.
    client.active_session = nullptr;
    // With no session active the alias goes to client.defaults; with s active it would land in the
    // session's own list and prove nothing about the copy.
    t.type("#alias {later} {x}");

    EXPECT_EQ(list_find_exact(s->triggers.aliases, "k"), 0);
    EXPECT_EQ(list_find_exact(s->triggers.aliases, "later"), -1);
    ASSERT_EQ(s->triggers.actions.entries.size(), 2u);
    EXPECT_EQ(s->triggers.actions.entries[0].left, "aa");  // kept in priority order
    EXPECT_EQ(s->triggers.actions.entries[1].left, "zz");
    EXPECT_EQ(list_find_exact(s->triggers.variables, "hp"), 0);
    EXPECT_TRUE(s->triggers.path.entries.empty());

    // The copies are the session's own.
    list_insert(s->triggers.aliases, "mine", "x", "", ListOrder::ALPHABETICAL);
    EXPECT_EQ(list_find_exact(client.defaults.aliases, "mine"), -1);
}

TEST_F(TwoSessionTest, TypedTextReachesTheActiveSession) {
    t.type("say hello");
    t.type("#3 {look}");
    // 29 bytes are 11 for "say hello" and three times 6 for "look", each with its line end.
    EXPECT_EQ(received(29, 1), "say hello\r\nlook\r\nlook\r\nlook\r\n");
    EXPECT_EQ(server.received(0), "");
}

// The semicolon ends the #a command: "say hi" goes to a, while "wave" is a command of its own and
// goes to b, which stayed active throughout.
TEST_F(TwoSessionTest, SessionFormRunsInTheNamedSessionWithoutSwitching) {
    t.type("#a say hi;wave");
    EXPECT_EQ(received(8, 0), "say hi\r\n");
    EXPECT_EQ(received(6, 1), "wave\r\n");
    EXPECT_EQ(client.active_session, b);
    EXPECT_EQ(t.out(), "");
}

TEST_F(TwoSessionTest, SwitchingByName) {
    t.type("#a");
    EXPECT_EQ(t.out(), "#SESSION 'a' ACTIVATED.\n\r> ");
    EXPECT_EQ(client.active_session, a);
    t.type("look");
    EXPECT_EQ(received(6, 0), "look\r\n");
}

// Both sessions define $me differently, so the text must be expanded anew in each session;
// expanding it once beforehand would send the same word to both.
TEST_F(TwoSessionTest, AllRunsTheTextInEverySession) {
    client.switches.message_flags.fill(0);
    t.type("#a #variable {me} {alpha}");
    t.type("#b #variable {me} {beta}");
    t.type("#all {say $me}");
    EXPECT_EQ(received(12, 0), "say alpha\r\n");
    EXPECT_EQ(received(11, 1), "say beta\r\n");
    EXPECT_EQ(client.active_session, b);
}

TEST_F(SessionTest, AllWithoutSessions) {
    t.type("#all look");
    EXPECT_EQ(t.out(), "BUT THERE ISN'T ANY SESSION AT ALL!\n\r");
}

// Each #zap takes a session out of the list that #all is walking, so the walk must not depend on
// that list staying unchanged. Both sessions can still be read afterwards because nothing is freed
// before the reap.
TEST_F(TwoSessionTest, AllSurvivesClosingTheSessionsItWalks) {
    t.type("#all #zap");
    EXPECT_TRUE(a->closed);
    EXPECT_TRUE(b->closed);
    EXPECT_TRUE(client.session_list.empty());
    EXPECT_EQ(client.active_session, nullptr);
    client.reap_closed_sessions();
}

// Without a name #snoop toggles the active session, here b; with a name it toggles that one,
// whichever is active.
TEST_F(TwoSessionTest, Snoop) {
    t.type("#snoop");
    EXPECT_EQ(t.out(), "#SNOOPING SESSION 'b'\n\r");
    EXPECT_EQ(b->snooped, 1);
    t.type("#snoop");
    EXPECT_EQ(t.out(), "#UNSNOOPING SESSION 'b'\n\r");
    EXPECT_EQ(b->snooped, 0);
    t.type("#snoop a");
    EXPECT_EQ(t.out(), "#SNOOPING SESSION 'a'\n\r");
    EXPECT_EQ(a->snooped, 1);
    t.type("#snoop c");
    EXPECT_EQ(t.out(), "#NO SESSION WITH THAT NAME!\n\r");
}

TEST_F(SessionTest, SnoopWithoutSession) {
    t.type("#snoop");
    EXPECT_EQ(t.out(), "#NO SESSION ACTIVE => NO SNOOPING\n\r");
}

TEST_F(SessionTest, ServerCloseOfTheOnlySession) {
    Session* a = open("a");
    t.out();
    // A result other than 0 from process_session_input reports that the session ended; the same
    // value stops the loop in deliver.
    EXPECT_NE(hang_up(a), 0);
    EXPECT_EQ(t.out(), "#SESSION 'a' DIED.\n\r#THERE'S NO ACTIVE SESSION NOW.\n\r> ");
    EXPECT_TRUE(a->closed);
    EXPECT_TRUE(client.session_list.empty());
    EXPECT_EQ(client.active_session, nullptr);
    client.reap_closed_sessions();
}

TEST_F(TwoSessionTest, ServerCloseOfTheActiveSessionActivatesTheNewestRemaining) {
    t.type("#session c " + address());
    ASSERT_TRUE(server.wait_for_connections(3));
    Session* c = find_session(client, "c");
    // Opening c made it active, so b is chosen again before it is dropped. That leaves a and c,
    // and c must be picked as the newer of the two.
    t.type("#b");
    t.out();
    EXPECT_NE(hang_up(b, 1), 0);
    EXPECT_EQ(t.out(),
              "#SESSION 'b' DIED. SESSION 'c' IS ACTIVE NOW.\n\r#SESSION 'c' ACTIVATED.\n\r> ");
    EXPECT_EQ(client.active_session, c);
    client.reap_closed_sessions();
    t.type("look");
    EXPECT_EQ(received(6, 2), "look\r\n");
}

TEST_F(TwoSessionTest, ServerCloseOfAnInactiveSessionKeepsTheActiveOne) {
    EXPECT_NE(hang_up(a, 0), 0);
    // Nothing is activated in its place, so the notice stands alone, with no prompt after it.
    EXPECT_EQ(t.out(), "#SESSION 'a' DIED.\n\r");
    EXPECT_EQ(client.active_session, b);
    ASSERT_EQ(client.session_list.size(), 1u);
    client.reap_closed_sessions();
}

TEST_F(TwoSessionTest, ClosingClosesTheLog) {
    const std::string path = ::testing::TempDir() + "quorle_session_close.log";
    t.type("#log " + path);
    t.out();
    ASSERT_NE(b->log.file, nullptr);
    EXPECT_NE(hang_up(b, 1), 0);
    // The log is closed together with the session, not at the later reap, so b can still be
    // inspected here.
    EXPECT_EQ(b->log.file, nullptr);
    std::remove(path.c_str());
}

TEST_F(TwoSessionTest, FailedSendClosesOnlyThatSession) {
    server.close_connection(1, true);  // b's server resets the connection
    // Waits until the reset has reached the client's socket; typed earlier, the text could still
    // be accepted by the socket and the send would not fail. No input is processed here, so it is
    // the send that discovers the loss.
    ASSERT_TRUE(wait_readable(b->link.socket));
    t.type("hello");
    EXPECT_EQ(t.out(),
              "#SESSION 'b' DIED. SESSION 'a' IS ACTIVE NOW.\n\r#SESSION 'a' ACTIVATED.\n\r> ");
    EXPECT_TRUE(b->closed);
    // The closed session must not stay active: it is freed when the client reaps.
    ASSERT_EQ(client.active_session, a);
    client.reap_closed_sessions();
    t.type("still there");
    // Comparing all that a received also shows that "hello", typed for b, was not passed on to it.
    EXPECT_EQ(received(13, 0), "still there\r\n");
}

// Whatever command made the failing send, the rest of its line was meant for the dead server and
// must not go to the session activated in its place.
class FailedSendInALine : public TwoSessionTest, public ::testing::WithParamInterface<const char*> {
  protected:
    ScratchDir scratch{"failed-send"};
};

// Each parameter is a line whose first send fails. The word FILE in it is replaced by the path of
// a one-line text file, since the path is not known when the parameters are listed.
TEST_P(FailedSendInALine, StopsTheRestOfTheLine) {
    const std::string file = (scratch.path() / "lines.txt").string();
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("from the file\n", f);
    std::fclose(f);
    std::string line = GetParam();
    if (const std::size_t at = line.find("FILE"); at != std::string::npos)
        line.replace(at, 4, file);

    server.close_connection(1, true);
    ASSERT_TRUE(wait_readable(b->link.socket));
    t.type(line);
    EXPECT_TRUE(b->closed);
    // The closed session must not stay active: it is freed when the client reaps.
    ASSERT_EQ(client.active_session, a);
    client.reap_closed_sessions();
    t.type("marker");
    // The marker is typed last, so anything that leaked to a would arrive ahead of it: a stray
    // "two" would make the text start with "two\r\n" and fail the comparison.
    EXPECT_EQ(received(8, 0), "marker\r\n") << line;
}

// The failing send comes in turn from plain text, #cr, a file read by #textin and a repeat. In the
// last case both the remaining repeats and the "two" after them must be dropped.
INSTANTIATE_TEST_SUITE_P(Commands, FailedSendInALine,
                         ::testing::Values("one;two;#3 three", "#cr;two", "#textin FILE;two",
                                           "#3 one;two"));

}  // namespace
}  // namespace quorle::test
