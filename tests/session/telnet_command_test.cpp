// #telnet on a real loopback session: the listing, and negotiation switched off and on.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "session/relay_fixture.h"
#include "session/session.h"
#include "session/telnet_session.h"

namespace quorle::test {
namespace {

class TelnetCommandTest : public RelayTest {};

TEST_F(TelnetCommandTest, ListsOptionsCompressionAndByteCounts) {
    Session* a = open("a");
    // The server offers to echo (WILL ECHO), asks for the window size (DO NAWS) and sends a line:
    // 3 + 3 + 7 = 13 bytes, the count expected below. The letter h is no hex digit, so it ends the
    // \x1f escape.
    deliver(a, "\xff\xfb\x01\xff\xfd\x1fhello\r\n");
    t.out();
    t.type("#telnet");
    const std::string out = t.out();
    EXPECT_NE(out.find("#TELNET NEGOTIATION IS ON FOR SESSION 'a'."), std::string::npos) << out;
    EXPECT_NE(out.find("  ECHO        server: on  client: off\n\r"), std::string::npos) << out;
    EXPECT_NE(out.find("  NAWS        server: off  client: on\n\r"), std::string::npos) << out;
    EXPECT_NE(out.find("  compression: off (streams begun: 0)\n\r"), std::string::npos) << out;
    EXPECT_NE(out.find("  bytes received: 13, after inflation: 13\n\r"), std::string::npos) << out;
}

TEST_F(TelnetCommandTest, OffStopsWhatIsInForceAndRefusesFromThenOn) {
    Session* a = open("a");
    deliver(a, "\xff\xfb\x01\xff\xfd\x1f");
    ASSERT_TRUE(server.wait_for_text("\xff\xfd\x01\xff\xfb\x1f"));
    EXPECT_EQ(client.switches.input_echo, 0);  // the server echoes: typing is secret
    const std::size_t before = server.received().size();

    t.type("#telnet off");
    EXPECT_NE(t.out().find("#TELNET NEGOTIATION IS NOW OFF."), std::string::npos);
    EXPECT_EQ(client.switches.input_echo, 1);
    ASSERT_TRUE(server.wait_for([&](const std::string& got) { return got.size() >= before + 6; }));
    EXPECT_EQ(server.received().substr(before), "\xff\xfe\x01\xff\xfc\x1f");

    // The server's acknowledgements are not answered; a new offer is refused.
    deliver(a, "\xff\xfc\x01\xff\xfe\x1f\xff\xfb\x03");
    ASSERT_TRUE(server.wait_for([&](const std::string& got) { return got.size() >= before + 9; }));
    EXPECT_EQ(server.received().substr(before + 6), "\xff\xfe\x03");

    t.type("#telnet on");
    EXPECT_NE(t.out().find("#TELNET NEGOTIATION IS NOW ON."), std::string::npos);
    deliver(a, "\xff\xfb\x03");
    ASSERT_TRUE(server.wait_for([&](const std::string& got) { return got.size() >= before + 12; }));
    EXPECT_EQ(server.received().substr(before + 9), "\xff\xfd\x03");
}

// Typing is hidden only while the active session's server echoes: switching away, opening
// another session or closing the echoing one shows it again.
TEST_F(TelnetCommandTest, HiddenTypingFollowsTheActiveSession) {
    Session* a = open("a", 0);
    deliver(a, "\xff\xfb\x01", 0);
    EXPECT_EQ(client.switches.input_echo, 0);
    open("b", 1);
    EXPECT_EQ(client.switches.input_echo, 1);
    t.type("#a");
    EXPECT_EQ(client.active_session, a);
    EXPECT_EQ(client.switches.input_echo, 0);
    t.type("#b");
    EXPECT_EQ(client.switches.input_echo, 1);
    t.type("#a");
    EXPECT_EQ(client.switches.input_echo, 0);
    hang_up(a, 0);
    EXPECT_EQ(client.switches.input_echo, 1);
}

TEST_F(TelnetCommandTest, WithoutASessionOrWithABadWord) {
    t.type("#telnet");
    EXPECT_NE(t.out().find("#NO SESSION ACTIVE => NO TELNET."), std::string::npos);
    open("a");
    t.out();
    t.type("#telnet maybe");
    EXPECT_NE(t.out().find("#TELNET: USE #telnet, #telnet on OR #telnet off."), std::string::npos);
}

// A new window size goes to every session that agreed to NAWS; one whose server has gone is
// closed once all the others were told.
TEST(WindowSizeTest, ReachesEverySessionWhenOneServerIsGone) {
    TestClient t;
    int alive[2];
    int dead[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, alive), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, dead), 0);
    Session* a = add_session(t.client, "alive", "pair", alive[0]);
    // Added last, so it comes first in the list the size goes down.
    Session* d = add_session(t.client, "dead", "pair", dead[0]);
    const std::string do_naws = "\xff\xfd\x1f";
    for (auto [s, peer] : {std::pair{a, alive[1]}, std::pair{d, dead[1]}}) {
        ASSERT_EQ(::send(peer, do_naws.data(), do_naws.size(), 0), 3);
        ASSERT_EQ(process_session_input(t.client, s), 0);
    }
    ::close(dead[1]);
    std::string got;
    char buffer[256];
    auto take = [&] {
        for (ssize_t n; (n = ::recv(alive[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
            got.append(buffer, static_cast<std::size_t>(n));
    };
    take();
    got.clear();
    t.platform.size = {100, 30};
    send_window_size_to_sessions(t.client);
    take();
    EXPECT_EQ(got, std::string("\xff\xfa\x1f\x00\x64\x00\x1e\xff\xf0", 9));
    EXPECT_EQ(find_session(t.client, "dead"), nullptr);
    EXPECT_EQ(find_session(t.client, "alive"), a);
    ::close(alive[1]);
    t.client.reap_closed_sessions();
}

}  // namespace
}  // namespace quorle::test
