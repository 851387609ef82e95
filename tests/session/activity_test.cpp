// Sessions the player is not looking at: the one notice when an inactive session receives text,
// what it received shown again on switching to it, the death line naming the session that takes
// over, and a session reconnected by itself while another one is active. Two real loopback
// servers, one per session, and a fresh client typing through the real keyboard path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/editor.h"
#include "app/keys.h"
#include "app/startup.h"
#include "session/relay_fixture.h"
#include "support/black_hole.h"

namespace quorle::test {
namespace {

using namespace std::chrono_literals;

const std::string RESET = "\x1b[0m";

std::string notice(const std::string& name) {
    return "#ACTIVITY IN SESSION '" + name + "'.\n\r";
}

std::string activated(const std::string& name) {
    return "#SESSION '" + name + "' ACTIVATED.\n\r> ";
}

// The numbers of the "line N" texts in `out`, in the order they appear.
std::vector<int> line_numbers(const std::string& out) {
    std::vector<int> numbers;
    for (std::size_t at = out.find("line "); at != std::string::npos;
         at = out.find("line ", at + 1)) {
        std::size_t end = at + 5;
        int n = 0;
        bool digits = false;
        while (end < out.size() && out[end] >= '0' && out[end] <= '9') {
            n = n * 10 + (out[end++] - '0');
            digits = true;
        }
        if (digits) numbers.push_back(n);
    }
    return numbers;
}

std::vector<int> range(int first, int last) {
    std::vector<int> numbers;
    for (int n = first; n <= last; ++n)
        numbers.push_back(n);
    return numbers;
}

// Session a on `server`, then b on `other`, which is active.
class ActivityTest : public RelayTest {
  protected:
    LoopbackServer other;
    Session* a = nullptr;
    Session* b = nullptr;

    void SetUp() override {
        a = open("a", 0);
        b = open("b", 0, &other);
        t.out();
    }

    // A line typed at the keyboard: echoed, then run.
    std::string keys(const std::string& line) {
        t.out();
        handle_key_batch(client, line + "\r");
        return t.out();
    }
    // What a switch by typing the session's name showed after the typed line's echo.
    std::string switch_to(const std::string& name) {
        const std::string out = keys("#" + name);
        const std::string echo = "#" + name + "\n\r";
        // (A paged view holds the echo back.)
        const std::size_t at = out.find(echo);
        return at == std::string::npos ? out : out.substr(at + echo.size());
    }
};

TEST_F(ActivityTest, OneNoticeUntilTheSessionIsActiveAgain) {
    deliver(a, "one\r\n");
    EXPECT_EQ(t.out(), notice("a"));
    deliver(a, "two\r\n");
    EXPECT_EQ(t.out(), "");
    // The active session's own text gives none.
    deliver(b, "for b\r\n", 0, &other);
    EXPECT_EQ(t.out(), "for b\r\n");

    EXPECT_EQ(switch_to("a"), RESET + "one\n\rtwo" + RESET + "\n\r" + activated("a"));
    deliver(a, "seen as it comes\r\n");
    EXPECT_EQ(t.out(), "seen as it comes\r\n");

    // Away again: b, which received nothing, shows nothing; a's next text gives a new notice.
    EXPECT_EQ(switch_to("b"), activated("b"));
    deliver(a, "three\r\n");
    EXPECT_EQ(t.out(), notice("a"));
    deliver(a, "four\r\n");
    EXPECT_EQ(t.out(), "");
    EXPECT_EQ(switch_to("a"), RESET + "three\n\rfour" + RESET + "\n\r" + activated("a"));
}

// Text that shows the player nothing new gives no notice and nothing to catch up.
TEST_F(ActivityTest, NoNoticeForTextThePlayerSawOrThatShowsNothing) {
    struct Case {
        const char* name;
        const char* setup;  // typed in b, the active session
        const char* server;
        const char* shown;  // what the screen shows at once
    };
    const Case cases[] = {
        {"gagged line", "#a #gag {noise}", "noise from a\r\n", ""},
        {"colours alone", "", "\x1b[31m", ""},
        {"the client's own message", "#a #showme hello from the client", "", ""},
        {"snooped session", "#snoop a", "snooped text\r\n", "a% snooped text\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (*c.setup) keys(c.setup);
        t.out();
        if (*c.server) deliver(a, c.server);
        EXPECT_EQ(t.out(), c.shown);
        EXPECT_EQ(switch_to("a"), activated("a"));
        EXPECT_EQ(switch_to("b"), activated("b"));
        if (a->snooped) keys("#snoop a");
    }
}

TEST_F(ActivityTest, CatchUpShowsTheNewestScreenfulThenHowManyMoreWait) {
    struct Case {
        const char* name;
        bool split;
        int lines;
        int width;  // characters of each line
        int first_shown;
        const char* count;  // the line after them, "" for none
    };
    // 80x24: 21 rows in plain mode, 17 on the split screen's 20-row output area (rows for the
    // count line, the activation message and the prompt are kept free).
    const Case cases[] = {
        {"a few lines", false, 5, 10, 1, ""},
        {"exactly a screenful", false, 21, 10, 1, ""},
        {"one line more", false, 22, 10, 2, "#1 MORE LINE IN THE SCROLLBACK (#search).\n\r"},
        {"many more", false, 30, 10, 10, "#9 MORE LINES IN THE SCROLLBACK (#search).\n\r"},
        {"wrapped lines take their rows", false, 12, 100, 3,
         "#2 MORE LINES IN THE SCROLLBACK (#search).\n\r"},
        {"split screen", true, 30, 10, 14, "#13 MORE LINES IN THE SCROLLBACK (#search, PgUp).\n\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.split) keys("#split");
        std::string bytes;
        for (int n = 1; n <= c.lines; ++n) {
            std::string text = "line " + std::to_string(n) + " ";
            text.resize(static_cast<std::size_t>(c.width), '.');
            bytes += text + "\r\n";
        }
        deliver(a, bytes);
        const std::string out = switch_to("a");
        EXPECT_EQ(line_numbers(out), range(c.first_shown, c.lines)) << out;
        const std::string count = c.count;
        const std::size_t count_at = count.empty() ? std::string::npos : out.find(count);
        if (!count.empty()) {
            ASSERT_NE(count_at, std::string::npos) << out;
            // After the lines, before the activation message.
            EXPECT_GT(count_at, out.rfind("line "));
            EXPECT_LT(count_at, out.find("#SESSION 'a' ACTIVATED."));
        } else {
            EXPECT_EQ(out.find("MORE LINE"), std::string::npos) << out;
        }
        switch_to("b");
        if (c.split) keys("#unsplit");
    }
}

// Split mode paged back in the session left: the switch goes back to the live view, which
// draws the missed lines once.
TEST_F(ActivityTest, PagedViewGoesLiveWithTheMissedLinesOnce) {
    keys("#split");
    std::string flood;
    for (int n = 1; n <= 40; ++n)
        flood += "b says " + std::to_string(n) + "\r\n";
    deliver(b, flood, 0, &other);
    handle_key_batch(client, extended_key(xkey::PAGE_UP));
    ASSERT_TRUE(client.scrollback.paged);
    deliver(a, "missed one\r\nmissed two\r\n");
    const std::string out = switch_to("a");
    EXPECT_FALSE(client.scrollback.paged);
    const std::size_t first = out.find("missed two");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find("missed two", first + 1), std::string::npos) << out;
    EXPECT_LT(out.find("missed one"), first);
    EXPECT_EQ(out.find("b says"), std::string::npos) << out;
}

// What the catch-up shows is what the screen would have shown: no gagged line, and only text and
// colours of the server's own.
TEST_F(ActivityTest, CatchUpShowsOnlyWhatTheScreenWouldHaveShown) {
    keys("#a #gag {noise}");
    deliver(a, "noise 1\r\nWelcome \x1b]0;title\x07\x1b[2J\x1b[31mback\x1b[0m\r\nnoise 2\r\n");
    EXPECT_EQ(t.out(), notice("a"));
    EXPECT_EQ(switch_to("a"),
              RESET + "Welcome \x1b[31mback\x1b[0m" + RESET + "\n\r" + activated("a"));
}

// A password prompt that came while the session was away hides the next typed line as one
// that comes while it is active does.
TEST_F(ActivityTest, PasswordPromptMissedMeanwhileHidesTheNextTypedLine) {
    deliver(a, "Welcome!\r\nPassword: ");
    EXPECT_EQ(t.out(), notice("a"));
    EXPECT_EQ(switch_to("a"), RESET + "Welcome!\n\rPassword: " + RESET + "\n\r" + activated("a"));
    EXPECT_EQ(client.switches.input_echo, 0);
    t.out();
    handle_key_batch(client, "Sw0rdfish!\r");
    EXPECT_EQ(t.out().find("Sw0rdfish"), std::string::npos);
    EXPECT_TRUE(server.wait_for_text("Sw0rdfish!\r\n"));
    EXPECT_EQ(client.switches.input_echo, 1);
    // Nor does the secret come back with the next catch-up.
    switch_to("b");
    deliver(a, "\r\nYou are in.\r\n");
    t.out();
    const std::string out = switch_to("a");
    EXPECT_EQ(out.find("Sw0rdfish"), std::string::npos) << out;
    EXPECT_NE(out.find("You are in."), std::string::npos) << out;
}

TEST_F(ActivityTest, DeathLineNamesTheSessionNowActiveThenItsMissedLines) {
    deliver(a, "while you were away\r\n");
    EXPECT_EQ(t.out(), notice("a"));
    other.close_connection(0);
    ASSERT_TRUE(wait_readable(b->link.socket));
    EXPECT_NE(process_session_input(client, b), 0);
    EXPECT_EQ(t.out(), "#SESSION 'b' DIED. SESSION 'a' IS ACTIVE NOW.\n\r" + RESET +
                           "while you were away" + RESET + "\n\r" + activated("a"));
    EXPECT_EQ(client.active_session, a);
    client.reap_closed_sessions();

    // The last session's death names none.
    hang_up(a);
    EXPECT_EQ(t.out(), "#SESSION 'a' DIED.\n\r#THERE'S NO ACTIVE SESSION NOW.\n\r> ");
    client.reap_closed_sessions();
}

TEST_F(ActivityTest, ZapOfTheActiveSessionNamesTheOneTakingOver) {
    deliver(a, "missed\r\n");
    t.out();
    EXPECT_EQ(keys("#zap"),
              "#zap\n\r#ZZZZZZZAAAAAAAAPPPP!!!!!!!!! LET'S GET OUTTA HERE!!!!!!!!\n\r"
              "#SESSION 'b' DIED. SESSION 'a' IS ACTIVE NOW.\n\r" +
                  RESET + "missed" + RESET + "\n\r" + activated("a"));
    client.reap_closed_sessions();
}

// A connect that fails after a while gives the player back the session they came from, with
// what it received meanwhile.
TEST_F(ActivityTest, FailedConnectGoesBackToTheSessionBeforeWithItsMissedLines) {
    BlackHole hole;
    ASSERT_TRUE(hole.full()) << "the listener still lets connections in";
    client.testing.connect_timeout = 300ms;
    ASSERT_TRUE(open_wake_pipe(client));
    keys("#session slow {" + hole.address() + "}");
    ASSERT_EQ(client.active_session, find_session(client, "slow"));
    deliver(b, "while you waited\r\n", 0, &other);
    EXPECT_EQ(t.out(), notice("b"));
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (find_session(client, "slow") && std::chrono::steady_clock::now() < deadline)
        network_pass(client, 20);
    seen = t.out();
    ASSERT_EQ(find_session(client, "slow"), nullptr) << seen;
    EXPECT_EQ(client.active_session, b);
    EXPECT_EQ(seen.find(RESET + "while you waited" + RESET + "\n\r#SESSION 'slow' NOT OPENED"), 0u)
        << seen;
    ::close(client.loop.wake_fd);
    ::close(client.loop.wake_write_fd);
    client.loop.wake_fd = client.loop.wake_write_fd = -1;
}

TEST_F(ActivityTest, SessionReconnectedByItselfIsCaughtUpOnSwitching) {
    client.reconnect.first_delay = 20ms;
    ASSERT_TRUE(open_wake_pipe(client));
    switch_to("a");
    keys("#autoreconnect on");
    switch_to("b");
    std::string seen;
    auto run_until = [&](auto done) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        for (;;) {
            seen += t.out();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            network_pass(client, 10);
        }
    };
    server.close_connection(0);
    ASSERT_TRUE(run_until([&] { return seen.find("TRY 1: CONNECTED.") != std::string::npos; }))
        << seen;
    ASSERT_TRUE(server.wait_for_connections(2));
    EXPECT_EQ(client.active_session, b);
    server.send("Welcome back to the game!\r\nlogin: ", 1);
    ASSERT_TRUE(run_until([&] { return seen.find(notice("a")) != std::string::npos; })) << seen;
    EXPECT_EQ(seen.find("Welcome back"), std::string::npos) << seen;
    EXPECT_EQ(switch_to("a"),
              RESET + "Welcome back to the game!\n\rlogin: " + RESET + "\n\r" + activated("a"));
    ::close(client.loop.wake_fd);
    ::close(client.loop.wake_write_fd);
    client.loop.wake_fd = client.loop.wake_write_fd = -1;
}

}  // namespace
}  // namespace quorle::test
