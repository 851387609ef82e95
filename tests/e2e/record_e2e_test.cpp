// #record and #replay typed on a real terminal: a game with MCCP, GMCP and a password typed while
// typing is hidden is recorded, the secret never reaches the file, and the recording plays back
// one block per Enter on an empty line through the keyboard's own path.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "e2e/e2e_fixture.h"
#include "support/deflate.h"
#include "support/file_text.h"

namespace quorle::test {
namespace {

const std::string WILL_GMCP = "\xff\xfb\xc9";
const std::string WILL_COMPRESS2 = "\xff\xfb\x56";
const std::string DO_GMCP = "\xff\xfd\xc9";
const std::string DO_COMPRESS2 = "\xff\xfd\x56";
const std::string START_COMPRESS2 = "\xff\xfa\x56\xff\xf0";

std::string gmcp(const std::string& text) {
    return "\xff\xfa\xc9" + text + "\xff\xf0";
}

using RecordEndToEnd = E2eTest;

TEST_F(RecordEndToEnd, ATypedPasswordIsNotRecordedAndTheReplayStepsOnEnter) {
    LoopbackServer server;
    start();
    ASSERT_TRUE(line("#hook {Char.Vitals} {#showme vitals %1}", "{Char.Vitals}"));
    ASSERT_TRUE(
        line("#record {game.qrec}", "#OK. THE NEXT SESSION OPENED RECORDS TO 'game.qrec'."));
    open_session(server, "g", 1);
    server.send(WILL_GMCP + WILL_COMPRESS2);
    ASSERT_TRUE(server.wait_for_text(DO_GMCP));
    ASSERT_TRUE(server.wait_for_text(DO_COMPRESS2));
    std::size_t from = q.mark();
    server.send("Welcome, adventurer.\r\nPassword: ");
    ASSERT_TRUE(q.wait_for_output("Password: ", from));
    q.type("hunter2\n");
    ASSERT_TRUE(server.wait_for_text("hunter2\r\n"));
    from = q.mark();
    server.send(START_COMPRESS2 + deflate_text("You are in a clearing.\r\n" +
                                                   gmcp("Char.Vitals {\"hp\":7}") + "The end.\r\n",
                                               false));
    ASSERT_TRUE(q.wait_for_output("The end.", from));
    ASSERT_TRUE(q.wait_for_output("vitals {\"hp\":7}", from));
    from = q.mark();
    server.close_connection();
    ASSERT_TRUE(q.wait_for_output(
        "#RECORDING TO 'game.qrec' ENDED: 3 BLOCKS RECEIVED, 1 LINE SENT.", from));
    const std::string recorded = read_file(q.cwd() + "/game.qrec");
    EXPECT_EQ(recorded.substr(0, 19), "QUORLE-RECORDING 1\n");
    EXPECT_EQ(recorded.find("hunter2"), std::string::npos);
    EXPECT_NE(recorded.find("\np "), std::string::npos);

    // The same client replays it, a block for each Enter on an empty line.
    ASSERT_TRUE(line("#replay {game.qrec} step",
                     "#SESSION 'replay' REPLAYS 'game.qrec': 3 BLOCKS, "
                     "ONE BLOCK FOR EACH ENTER ON AN EMPTY LINE."));
    // The first block is the negotiation alone and shows nothing.
    q.type("\n");
    from = q.mark();
    q.type("\n");
    ASSERT_TRUE(q.wait_for_output("Welcome, adventurer.\r\nPassword: ", from));
    EXPECT_EQ(q.output().find("You are in a clearing.", from), std::string::npos);
    // The last block: the session then sees the end of the recording as a server's close.
    from = q.mark();
    q.type("\n");
    ASSERT_TRUE(q.wait_for_output("The end.\r\n#SESSION 'replay' DIED.", from));
    EXPECT_NE(q.output().find("vitals {\"hp\":7}", from), std::string::npos);
    // The replay sent nothing: the server saw one connection and the lines typed live.
    EXPECT_EQ(server.received().find("hunter2\r\n") + 9, server.received().size());
}

}  // namespace
}  // namespace quorle::test
