// Reopening sessions: #reconnect by hand, and the automatic reconnect with back-off against a
// loopback server that drops the connection, goes away and comes back on its port.
#include "session/reconnect.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/startup.h"
#include "session/relay_fixture.h"
#include "support/file_text.h"
#include "support/scratch_dir.h"

namespace quorle::test {
namespace {

using namespace std::chrono_literals;

class ReconnectTest : public RelayTest {
  protected:
    ScratchDir dir{"reconnect"};

    void SetUp() override {
        // Short waits, so that a test runs in milliseconds; the doubling is what counts.
        client.reconnect.first_delay = 20ms;
        client.reconnect.longest_delay = 80ms;
        ASSERT_TRUE(open_wake_pipe(client));
    }
    void TearDown() override {
        ::close(client.loop.wake_fd);
        ::close(client.loop.wake_write_fd);
        client.loop.wake_fd = client.loop.wake_write_fd = -1;
    }

    std::string file(const std::string& name, const std::string& contents) {
        const std::string path = (dir.path() / name).string();
        std::ofstream(path) << contents;
        return path;
    }

    // Runs the network loop until `done` holds; the output it made is collected in `seen`.
    template <class Done>
    bool run_until(Done done, std::chrono::milliseconds timeout = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            seen += t.out();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            network_pass(client, 10);
        }
    }

    const ClosedSession* closed(const std::string& name) {
        for (const ClosedSession& c : client.reconnect.closed)
            if (c.name == name) return &c;
        return nullptr;
    }

    static std::size_t count(const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos;
             at = text.find(part, at + 1))
            ++n;
        return n;
    }

    std::string seen;
};

// A server that comes back on its old port; the port may take a moment to be free again.
std::unique_ptr<LoopbackServer> server_on(int port) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
        try {
            return std::make_unique<LoopbackServer>(port);
        } catch (const std::runtime_error&) {
            if (std::chrono::steady_clock::now() > deadline) throw;
            wait_readable(-1, 10ms);
        }
    }
}

TEST_F(ReconnectTest, ServerThatDropsAndComesBackIsReconnectedWithBackOff) {
    auto game = std::make_unique<LoopbackServer>();
    const int port = game->port();
    t.type("#session {mud} {" + game->address() + "}");
    ASSERT_TRUE(game->wait_for_connections(1));
    t.out();
    t.type("#charset ISO-8859-1");
    const std::string rc = file("mud.rc", "#nop again\ngreet caf\u00e9\n");
    t.type("#autoreconnect on {" + rc + "}");
    EXPECT_EQ(t.out(),
              "#OK. SESSION 'mud' USES CHARSET ISO-8859-1.\n\r> "
              "#SESSION 'mud' RECONNECTS BY ITSELF: ON, THEN READS " +
                  rc + ".\n\r> ");

    game.reset();  // drops the connection and stops listening
    ASSERT_TRUE(run_until([&] {
        const ClosedSession* c = closed("mud");
        return c && c->reconnect.tries >= 4;
    })) << seen;
    EXPECT_EQ(seen.find("#SESSION 'mud' DIED.\n\r#SESSION 'mud' RECONNECTS IN 1 S.\n\r"), 0u)
        << seen;
    EXPECT_NE(seen.find("#RECONNECT 'mud' TRY 1: ERROR - CONNECTION TO 127.0.0.1 " +
                        std::to_string(port) + " REFUSED. NEXT TRY IN 1 S.\n\r"),
              std::string::npos)
        << seen;
    // 20 ms doubled at each failure, and held at the longest wait.
    EXPECT_EQ(closed("mud")->reconnect.delay, 80ms);
    // One line per try and nothing else: no connecting messages, no socket errors.
    EXPECT_EQ(count(seen, "#RECONNECT 'mud' TRY"),
              static_cast<std::size_t>(closed("mud")->reconnect.tries));
    EXPECT_EQ(seen.find("#Trying to connect"), std::string::npos);
    EXPECT_EQ(t.platform.err.find("connect error"), std::string::npos);

    game = server_on(port);
    ASSERT_TRUE(run_until([&] { return find_session(client, "mud") != nullptr; })) << seen;
    ASSERT_TRUE(game->wait_for_connections(1));
    EXPECT_NE(seen.find("CONNECTED.\n\r"), std::string::npos) << seen;
    Session* back = find_session(client, "mud");
    EXPECT_EQ(client.active_session, back);
    EXPECT_EQ(back->link.charset.name, "ISO-8859-1");
    EXPECT_TRUE(back->reconnect.automatic);
    // The start-up file ran in the new session, and its text went out in the session's charset.
    EXPECT_TRUE(game->wait_for_text("greet caf\xE9\r\n"));
    EXPECT_EQ(closed("mud"), nullptr);
}

TEST_F(ReconnectTest, AutomaticReconnectLeavesTheActiveSessionAlone) {
    open("mud", 0);
    t.type("#autoreconnect on");
    LoopbackServer other;
    Session* chat = open("chat", 0, &other);
    ASSERT_EQ(client.active_session, chat);
    server.close_connection(0);
    ASSERT_TRUE(run_until([&] { return seen.find("TRY 1: CONNECTED.") != std::string::npos; }))
        << seen;
    ASSERT_TRUE(server.wait_for_connections(2));
    EXPECT_EQ(client.active_session, chat);
    EXPECT_NE(seen.find("#RECONNECT 'mud' TRY 1: CONNECTED.\n\r"), std::string::npos) << seen;
}

// Closings that must never be retried by themselves.
TEST_F(ReconnectTest, NoAutomaticReconnectAfterZapWithoutOptInOrAfterAPassword) {
    struct Case {
        const char* name;
        bool automatic;
        bool zap;
        bool password;
        const char* message;
    };
    const Case cases[] = {
        {"zapped", true, true, false, nullptr},
        {"optout", false, false, false, nullptr},
        {"login", true, false, true,
         "#SESSION 'login' CLOSED RIGHT AFTER A PASSWORD - NOT RECONNECTING BY ITSELF."},
    };
    int connection = 0;
    for (const Case& c : cases) {
        Session* s = open(c.name, connection);
        if (c.automatic) t.type("#autoreconnect on");
        if (c.password) {
            deliver(s, "Password: ", connection);
            t.type("wrong");
        }
        t.out();
        if (c.zap)
            t.type("#zap");
        else
            hang_up(s, connection);
        const std::string out = t.out();
        if (c.message) {
            EXPECT_NE(out.find(c.message), std::string::npos) << c.name << out;
        }
        EXPECT_EQ(out.find("RECONNECTS IN"), std::string::npos) << c.name << out;
        ASSERT_NE(closed(c.name), nullptr) << c.name;
        EXPECT_FALSE(closed(c.name)->pending) << c.name;
        ++connection;
    }
    EXPECT_EQ(reconnect_wait_ms(client, 3000), 3000);
}

// The wait doubles while connections keep dropping soon, and starts again from the first after
// a connection that held long enough.
TEST_F(ReconnectTest, DelayDoublesUntilAConnectionHoldsLongEnough) {
    client.reconnect.longest_delay = 5min;
    const struct {
        const char* name;
        std::chrono::milliseconds last_delay;
        std::chrono::milliseconds steady_after;
        std::chrono::milliseconds next;
    } cases[] = {
        {"first", 0ms, 10min, 20ms},
        {"again", 40ms, 10min, 80ms},
        {"capped", 4min, 10min, 5min},
        {"held", 4min, 0ms, 20ms},
    };
    int connection = 0;
    for (const auto& c : cases) {
        Session* s = open(c.name, connection);
        t.type("#autoreconnect on");
        s->reconnect.delay = c.last_delay;
        client.reconnect.steady_after = c.steady_after;
        hang_up(s, connection++);
        ASSERT_NE(closed(c.name), nullptr);
        EXPECT_TRUE(closed(c.name)->pending) << c.name;
        EXPECT_EQ(closed(c.name)->reconnect.delay, c.next) << c.name;
    }
    t.type("#autoreconnect off");
    EXPECT_NE(t.out().find("#OK. NO SESSION RECONNECTS BY ITSELF NOW."), std::string::npos);
    for (const ClosedSession& c : client.reconnect.closed)
        EXPECT_FALSE(c.pending) << c.name;
}

// The back-off goes by the platform's clock: with it standing still nothing is tried, however
// long the loop runs; a try is due to the millisecond, and the next wait is twice as long.
TEST_F(ReconnectTest, BackOffFollowsThePlatformClock) {
    client.reconnect.first_delay = 2s;
    client.reconnect.longest_delay = 5min;
    t.platform.steady_clock_ms = 1000000;
    Session* s = open("mud", 0);
    t.type("#autoreconnect on");
    for (int round = 0; round < 2; ++round) {
        const auto delay = round == 0 ? 2000 : 4000;
        const std::int64_t dropped = t.platform.steady_clock_ms;
        hang_up(s, round);
        ASSERT_NE(closed("mud"), nullptr);
        EXPECT_EQ(reconnect_wait_ms(client, 60000), delay + 1) << round;
        t.platform.steady_clock_ms = dropped + delay - 1;
        EXPECT_EQ(reconnect_wait_ms(client, 60000), 2) << round;
        run_due_reconnects(client);
        EXPECT_EQ(find_session(client, "mud"), nullptr) << round;
        ASSERT_TRUE(closed("mud")->pending) << round;
        t.platform.steady_clock_ms = dropped + delay;
        EXPECT_EQ(reconnect_wait_ms(client, 60000), 0) << round;
        run_due_reconnects(client);
        ASSERT_TRUE(server.wait_for_connections(round + 2)) << round;
        ASSERT_TRUE(run_until([&] { return find_session(client, "mud") != nullptr; })) << seen;
        s = find_session(client, "mud");
    }
}

TEST_F(ReconnectTest, ReconnectByHandReopensWithTheSameAddressAndOptions) {
    TestClient fresh;
    fresh.type("#reconnect");
    EXPECT_EQ(fresh.out(), "#NO CLOSED SESSION TO RECONNECT.\n\r> ");

    Session* s = open("mud", 0);
    t.type("#charset CP437");
    hang_up(s);
    // Definitions made since come with it, as with #session.
    t.type("#alias {k} {kill}");
    t.out();
    t.type("#reconnect nosuch");
    EXPECT_EQ(t.out(), "#NO CLOSED SESSION NAMED 'nosuch'.\n\r> ");
    t.type("#reconnect");
    EXPECT_EQ(t.out(), "#Trying to connect..\n\r");
    ASSERT_TRUE(server.wait_for_connections(2));
    Session* again = find_session(client, "mud");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(client.active_session, again);
    EXPECT_EQ(again->address, server.address());
    EXPECT_EQ(again->link.charset.name, "CP437");
    EXPECT_EQ(list_find_alias(again->triggers.aliases, "k"), 0);
    t.type("#reconnect mud");
    EXPECT_EQ(t.out(), "#THERE'S A SESSION WITH THAT NAME ALREADY.\n\r> ");

    // After #zap too, by name, with a start-up file read in the new session.
    t.type("#zap");
    const std::string rc = file("mud.rc", "#nop\nhello\n");
    t.type("#reconnect mud {" + rc + "}");
    ASSERT_TRUE(server.wait_for_connections(3));
    EXPECT_TRUE(server.wait_for_text("hello\r\n", 2));
    EXPECT_EQ(find_session(client, "mud")->reconnect.startup_file, rc);
}

// What a player makes while playing: one definition of each kind, a walk, a log.
class CarryTest : public ReconnectTest {
  protected:
    std::string log_path;

    void define_everything() {
        for (const char* line :
             {"#alias {k} {kill %1}", "#action {An %1 arrives.} {say hi %1}",
              "#variable {target} {orc}", "#highlight {red} {dragon}", "#gag {spam}",
              "#substitute {goblin} {GOBLIN}", "#antisubstitute {goblin drops}",
              "#hook {Char.*} {#nop}", "#pathdir {up} {down}"})
            t.type(line);
        t.type("n");
        t.type("up");
        log_path = (dir.path() / "g.log").string();
        t.type("#log " + log_path);
        t.out();
    }

    // Everything made by define_everything works in `s`, whose server side is `connection`.
    void expect_everything(Session* s, int connection, const std::string& log_before) {
        t.out();
        t.type("k orc");
        EXPECT_TRUE(server.wait_for_text("kill orc", connection)) << server.received(connection);
        t.type("look $target");
        EXPECT_TRUE(server.wait_for_text("look orc", connection)) << server.received(connection);
        deliver(s, "An elf arrives.\r\n", connection);
        EXPECT_TRUE(server.wait_for_text("say hi elf", connection)) << server.received(connection);
        t.out();
        deliver(s, "spam\r\na goblin\r\ngoblin drops\r\na dragon\r\n", connection);
        const std::string shown = t.out();
        EXPECT_EQ(shown.find("spam"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("a goblin"), std::string::npos) << shown;
        EXPECT_NE(shown.find("GOBLIN"), std::string::npos) << shown;
        EXPECT_NE(shown.find("goblin drops"), std::string::npos) << shown;
        const std::size_t dragon = shown.find("dragon");
        ASSERT_NE(dragon, std::string::npos) << shown;
        EXPECT_NE(shown.rfind("\x1b[", dragon), std::string::npos) << shown;
        // The hook and the pathdir have no server to answer them here; the walk goes back.
        EXPECT_EQ(list_count(s->triggers.hooks), 1);
        EXPECT_EQ(list_find_exact(s->triggers.pathdirs, "up"), 0);
        t.type("#return");
        EXPECT_TRUE(server.wait_for_text("down", connection)) << server.received(connection);
        // The log went on in the same file, after what it held before the drop.
        ASSERT_NE(s->log.file, nullptr);
        const std::string log = read_file(log_path);
        EXPECT_EQ(log.rfind(log_before, 0), 0u) << log;
        EXPECT_NE(log.find("goblin drops", log_before.size()), std::string::npos) << log;
    }
};

// A line the server dropped, then the session opened again by hand or by itself: the same game
// with everything the player had made in it.
TEST_F(CarryTest, ReconnectedSessionKeepsWhatWasMadeInIt) {
    for (const bool automatic : {false, true}) {
        SCOPED_TRACE(automatic ? "automatic" : "#reconnect");
        const int connection = automatic ? 2 : 0;
        Session* s = open("g", connection);
        if (automatic) t.type("#autoreconnect on");
        define_everything();
        deliver(s, "before the drop\r\n", connection);
        const std::string log_before = read_file(log_path);
        ASSERT_NE(log_before.find("before the drop"), std::string::npos) << log_before;
        hang_up(s, connection);
        ASSERT_EQ(find_session(client, "g"), nullptr);
        // Nothing of it leaked into the common lists meanwhile.
        EXPECT_EQ(list_find_alias(client.defaults.aliases, "k"), -1);
        if (automatic)
            ASSERT_TRUE(run_until([&] { return find_session(client, "g") != nullptr; })) << seen;
        else
            t.type("#reconnect");
        ASSERT_TRUE(server.wait_for_connections(connection + 2));
        Session* again = find_session(client, "g");
        ASSERT_NE(again, nullptr);
        expect_everything(again, connection + 1, log_before);
        t.type("#zap");
        t.out();
    }
}

// #zap ends the game: a new #session of that name starts from the common lists, and the
// zapped session's log is ended, not kept.
TEST_F(CarryTest, NewSessionAfterZapStartsFromTheCommonLists) {
    t.type("#alias {common} {hello}");
    Session* s = open("g", 0);
    define_everything();
    t.type("#snoop");
    t.type("#ignore");
    t.type("#zap");
    EXPECT_EQ(s->log.file, nullptr);
    Session* fresh = open("g", 1);
    EXPECT_EQ(list_find_alias(fresh->triggers.aliases, "k"), -1);
    EXPECT_EQ(list_find_alias(fresh->triggers.aliases, "common"), 0);
    for (TriggerList* list :
         {&fresh->triggers.actions, &fresh->triggers.variables, &fresh->triggers.highlights,
          &fresh->triggers.substitutes, &fresh->triggers.antisubstitutes, &fresh->triggers.hooks,
          &fresh->triggers.pathdirs, &fresh->triggers.path})
        EXPECT_EQ(list_count(*list), 0);
    EXPECT_EQ(fresh->snooped, 0);
    EXPECT_EQ(fresh->ignore_actions, 0);
    EXPECT_EQ(fresh->log.file, nullptr);
    EXPECT_EQ(closed("g"), nullptr);
}

// The flags come back too, and a common definition made while the line was down joins the
// session's own (the session's wins where both have a name).
TEST_F(CarryTest, FlagsComeBackAndCommonDefinitionsMadeMeanwhileJoin) {
    t.type("#alias {k} {common kick}");
    Session* s = open("g", 0);
    t.type("#alias {k} {kill %1}");
    t.type("#snoop");
    t.type("#ignore");
    hang_up(s);
    t.type("#alias {hi} {wave}");
    t.type("#reconnect");
    ASSERT_TRUE(server.wait_for_connections(2));
    Session* again = find_session(client, "g");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->snooped, 1);
    EXPECT_EQ(again->ignore_actions, 1);
    t.type("k orc");
    t.type("hi");
    EXPECT_TRUE(server.wait_for_text("wave", 1)) << server.received(1);
    EXPECT_NE(server.received(1).find("kill orc"), std::string::npos) << server.received(1);
    EXPECT_EQ(server.received(1).find("common kick"), std::string::npos) << server.received(1);
}

}  // namespace
}  // namespace quorle::test
