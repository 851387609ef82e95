// Telnet against the real binary: the server's ECHO hides what is typed, NAWS follows the
// terminal's window, and MCCP v2 streams start, end, break and flood.
#include <gtest/gtest.h>
#include <signal.h>
#include <zlib.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "e2e/e2e_fixture.h"
#include "support/deflate.h"
#include "support/file_text.h"

namespace quorle::test {
namespace {

const std::string IAC = "\xff";
const std::string WILL_ECHO = "\xff\xfb\x01";
const std::string WONT_ECHO = "\xff\xfc\x01";
const std::string DO_ECHO = "\xff\xfd\x01";
const std::string DONT_ECHO = "\xff\xfe\x01";
const std::string WILL_COMPRESS2 = "\xff\xfb\x56";
const std::string DO_COMPRESS2 = "\xff\xfd\x56";
const std::string START_COMPRESSION = "\xff\xfa\x56\xff\xf0";

std::string naws(int columns, int rows) {
    std::string s = "\xff\xfa\x1f";
    s += static_cast<char>(columns >> 8);
    s += static_cast<char>(columns & 0xFF);
    s += static_cast<char>(rows >> 8);
    s += static_cast<char>(rows & 0xFF);
    return s + "\xff\xf0";
}

class TelnetE2e : public E2eTest {};

// While the server echoes, every typed line is secret: not on the screen, not in the log, not
// in the history. Once it stops, typing shows again.
TEST_F(TelnetE2e, ServerEchoHidesTypedLinesUntilItStops) {
    LoopbackServer server;
    start();
    open_session(server, "m", 1);
    ASSERT_TRUE(line("#log " + q.cwd() + "/m.log", "> "));
    std::size_t mark = q.output().size();
    server.send(WILL_ECHO + "Secret: ");
    ASSERT_TRUE(q.wait_for_output("Secret: ", mark));
    ASSERT_TRUE(server.wait_for_text(DO_ECHO));

    q.type("hunter2\r");
    ASSERT_TRUE(server.wait_for_text("hunter2\r\n"));
    q.type("again\r");
    ASSERT_TRUE(server.wait_for_text("again\r\n"));

    server.send(WONT_ECHO + "Welcome!\r\n");
    ASSERT_TRUE(q.wait_for_output("Welcome!\r\n", mark));
    ASSERT_TRUE(server.wait_for_text(DONT_ECHO));
    q.type("look\r");
    ASSERT_TRUE(server.wait_for_text("look\r\n"));
    ASSERT_TRUE(q.wait_for_output("look", mark));
    ASSERT_TRUE(line("#history", "look"));
    ASSERT_TRUE(line("#log", "> "));

    const std::string shown = q.output().substr(mark);
    EXPECT_EQ(shown.find("hunter2"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("again"), std::string::npos) << shown;
    const std::string log = read_file(q.cwd() + "/m.log");
    EXPECT_NE(log.find("look"), std::string::npos) << log;
    EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
    EXPECT_EQ(log.find("again"), std::string::npos) << log;
}

// NAWS tells the window size at once and again after the terminal is resized; TTYPE names the
// client, then the terminal ($TERM is xterm here), then MTTS.
TEST_F(TelnetE2e, WindowSizeAtConnectAndAfterResizeAndTerminalType) {
    LoopbackServer server;
    start();
    open_session(server, "m", 1);
    server.send("\xff\xfd\x1f\xff\xfd\x18");
    ASSERT_TRUE(server.wait_for_text("\xff\xfb\x1f" + naws(80, 24) + "\xff\xfb\x18"));

    q.resize(132, 50);
    ASSERT_TRUE(server.wait_for_text(naws(132, 50)));

    const std::string send_ttype = "\xff\xfa\x18\x01\xff\xf0";
    const std::string is = std::string("\xff\xfa\x18\x00", 4);
    server.send(send_ttype + send_ttype + send_ttype);
    ASSERT_TRUE(server.wait_for_text(is + "QUORLE\xff\xf0" + is + "XTERM\xff\xf0" + is + "MTTS "));
}

TEST_F(TelnetE2e, CompressionStartsMidReadAndEndsIntoPlainText) {
    LoopbackServer server;
    start();
    open_session(server, "m", 1);
    const std::size_t mark = q.output().size();
    server.send("plain before\r\n" + WILL_COMPRESS2 + START_COMPRESSION +
                deflate_text("compressed\r\n", true) + "plain after\r\n");
    EXPECT_TRUE(q.wait_for_output("plain before\r\ncompressed\r\nplain after\r\n", mark));
    EXPECT_TRUE(server.wait_for_text(DO_COMPRESS2));
    ASSERT_TRUE(line("#telnet", "after inflation"));
    const std::string listing = q.output().substr(mark);
    const std::size_t row = listing.find("  COMPRESS2 ");
    ASSERT_NE(row, std::string::npos) << listing;
    EXPECT_NE(listing.substr(row, listing.find('\n', row) - row).find("server: on"),
              std::string::npos)
        << listing;
    EXPECT_NE(listing.find("compression: off (streams begun: 1)"), std::string::npos) << listing;
}

// A corrupt stream: the text before the fault shows, one message, that session closes, and the
// client and the other session go on.
TEST_F(TelnetE2e, CorruptStreamClosesOnlyItsSession) {
    LoopbackServer server;
    start();
    open_session(server, "other", 1);
    open_session(server, "bad", 2);
    const std::size_t mark = q.output().size();
    server.send(WILL_COMPRESS2 + START_COMPRESSION + deflate_text("last words\r\n", false) +
                    "\x13\x37 not a zlib stream at all",
                1);
    EXPECT_TRUE(q.wait_for_output("last words\r\n", mark));
    EXPECT_TRUE(q.wait_for_output("#COMPRESSED DATA FROM SESSION 'bad' IS CORRUPT", mark));
    EXPECT_TRUE(q.wait_for_output("#SESSION 'bad' DIED.", mark));
    q.type("still here\r");
    EXPECT_TRUE(server.wait_for_text("still here\r\n", 0));
    server.send("other talks\r\n", 0);
    EXPECT_TRUE(q.wait_for_output("other talks\r\n", mark));
    EXPECT_TRUE(q.running());
}

// 50 MB of text through one compressed stream reach the screen byte for byte.
TEST_F(TelnetE2e, FiftyMegabyteFloodThroughCompressionLosesNothing) {
    LoopbackServer server;
    start();
    open_session(server, "m", 1);
    std::string flood;
    flood.reserve(51 << 20);
    for (int i = 0; flood.size() < (50u << 20); ++i)
        flood += "line " + std::to_string(i) + " of the flood, with some words to fill it up\r\n";
    flood += "FLOOD END\r\n";
    const std::string wire = WILL_COMPRESS2 + START_COMPRESSION + deflate_text(flood, true, 1);
    const std::size_t mark = q.output().size();
    std::thread sender([&] { server.send(wire); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(100);
    while (q.output().size() < mark + flood.size() && std::chrono::steady_clock::now() < deadline)
        q.wait_for_output("\x01", q.output().size(), std::chrono::milliseconds(50));
    sender.join();
    ASSERT_EQ(q.output().size() - mark, flood.size());
    EXPECT_TRUE(q.output().compare(mark, flood.size(), flood) == 0);
}

}  // namespace
}  // namespace quorle::test
