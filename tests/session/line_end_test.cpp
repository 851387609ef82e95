// Every line that goes to a server ends in CR LF, the telnet line end, whatever sent it: a game
// that cuts lines at LF must never see a stray CR at the start of the next line (a password that
// arrived as "\rSw0rdfish!" was one character too long).
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/editor.h"
#include "session/pipeline.h"
#include "session/session.h"
#include "session/session_record.h"
#include "support/loopback_server.h"
#include "support/scratch_dir.h"
#include "support/test_client.h"

namespace quorle::test {

namespace {

constexpr char IAC_WILL_ECHO[] = "\xff\xfb\x01";

struct LineEndCase {
    const char* name;
    std::vector<std::string> setup;  // typed before the server speaks
    std::string from_server;         // sent to "main" before the keys
    std::string keys;                // pressed on the keyboard
    std::string main_gets;           // exact bytes "main" (connection 1) receives
    std::string other_gets;          // exact bytes "other" (connection 0) receives
};

// The bytes sent, without the client's telnet answers (IAC and two bytes).
std::string without_telnet(std::string bytes) {
    for (std::size_t at = bytes.find('\xff'); at != std::string::npos; at = bytes.find('\xff', at))
        bytes.erase(at, 3);
    return bytes;
}

struct LineEndTest : ::testing::TestWithParam<LineEndCase> {
    LoopbackServer server;
    TestClient t;
    ScratchDir scratch{"line-end"};

    void SetUp() override {
        std::ofstream(scratch.path() / "in.txt") << "one\ntwo words\n";
        t.type("#session other {" + server.address() + "}");
        t.type("#session main {" + server.address() + "}");
        ASSERT_TRUE(server.wait_for_connections(2));
    }
    // Everything connection `index` received up to and with the closing "say end" line.
    std::string received_through_end(int index) {
        EXPECT_TRUE(server.wait_for_text("say end\r\n", index)) << server.received(index);
        return without_telnet(server.received(index));
    }
};

std::string in_file(const ScratchDir& scratch) {
    return (scratch.path() / "in.txt").string();
}

}  // namespace

TEST_P(LineEndTest, EveryLineEndsInCrLf) {
    const LineEndCase& c = GetParam();
    for (const std::string& line : c.setup) {
        std::string typed = line;
        if (const auto at = typed.find("@FILE"); at != std::string::npos)
            typed.replace(at, 5, in_file(scratch));
        t.type(typed);
    }
    Session* main = find_session(t.client, "main");
    ASSERT_NE(main, nullptr);
    if (!c.from_server.empty()) {
        server.send(c.from_server, 1);
        ASSERT_TRUE(wait_readable(main->link.socket));
        process_session_input(t.client, main);
    }
    handle_key_batch(t.client, c.keys);
    // One more line to both, so that everything before it has arrived and nothing else did.
    t.type("#all say end");

    const std::string main_got = received_through_end(1);
    const std::string other_got = received_through_end(0);
    EXPECT_EQ(main_got, c.main_gets + "say end\r\n");
    EXPECT_EQ(other_got, c.other_gets + "say end\r\n");
    // No line end other than CR LF: every CR is followed by LF, every LF follows a CR.
    for (const std::string& got : {main_got, other_got})
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (got[i] == '\r') {
                EXPECT_TRUE(i + 1 < got.size() && got[i + 1] == '\n') << got;
            }
            if (got[i] == '\n') {
                EXPECT_TRUE(i > 0 && got[i - 1] == '\r') << got;
            }
        }
}

const LineEndCase LINE_ENDS[] = {
    {"TypedLine", {}, "", "look\r", "look\r\n", ""},
    {"EmptyTypedLine", {}, "", "\r", "\r\n", ""},
    {"PasswordAfterWillEcho",
     {},
     std::string(IAC_WILL_ECHO) + "Password: ",
     "Sw0rdfish!\r",
     "Sw0rdfish!\r\n",
     ""},
    {"Textin", {"#textin {@FILE}"}, "", "", "one\r\ntwo words\r\n", ""},
    {"ActionReply",
     {"#action {hungry} {eat bread}"},
     "You are hungry.\r\n",
     "",
     "eat bread\r\n",
     ""},
    {"AliasOfTwoCommands",
     {"#alias {k} {kill %1;get all}"},
     "",
     "k orc\r",
     "kill orc\r\nget all\r\n",
     ""},
    {"AllToTwoSessions", {}, "", "#all say hi\r", "say hi\r\n", "say hi\r\n"},
    {"OtherSessionByName", {}, "", "#other wave\r", "", "wave\r\n"},
    {"Cr", {}, "", "#cr\r", "\r\n\r\n", ""},
    {"Speedwalk", {}, "", "2ne\r", "n\r\nn\r\ne\r\n", ""},
};

INSTANTIATE_TEST_SUITE_P(Wire, LineEndTest, ::testing::ValuesIn(LINE_ENDS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace quorle::test
