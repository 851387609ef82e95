// #record and #replay against a real loopback game: a recording of a game with MCCP, GMCP and a
// password plays back through the live pipeline to the same screen, and holds no secret.
#include "replay/replay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "app/startup.h"
#include "replay/recording.h"
#include "session/relay_fixture.h"
#include "support/deflate.h"
#include "support/file_text.h"
#include "support/scratch_dir.h"

namespace quorle::test {
namespace {

const std::string IAC = "\xff";
const std::string WILL_GMCP = "\xff\xfb\xc9";
const std::string WILL_COMPRESS2 = "\xff\xfb\x56";
// The server's compressed stream begins right after this sequence, so the deflated bytes must
// follow it directly.
const std::string START_COMPRESS2 = "\xff\xfa\x56\xff\xf0";

// Wraps the text as one telnet subnegotiation. The text is not escaped, so it must hold no 0xff
// byte.
std::string gmcp(const std::string& text) {
    return "\xff\xfa\xc9" + text + "\xff\xf0";
}

// Runs network passes until done() holds, or gives up after ten seconds so that a stuck replay
// fails instead of hanging. The condition is asked before the clock, so one met during the last
// pass still counts.
bool pump_until(Client& client, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        network_pass(client, 50);
    }
    return true;
}

// The same triggers for the live game and its replay.
void define_triggers(TestClient& c) {
    // Each trigger leaves its own trace: hungry is shown as HUNGRY, goblin is coloured,
    // Char.Vitals {"hp":9} shows the line vitals {"hp":9}, and an arriving goblin sends a line to
    // the game. Both clients need all four, or their screens differ.
    c.type("#sub {hungry} {HUNGRY}");
    c.type("#highlight {red} {goblin}");
    c.type("#hook {Char.Vitals} {#showme vitals %1}");
    c.type("#action {goblin arrives} {kill goblin}");
}

// The screen from the game's first line to the end of its last.
std::string game_part(const std::string& screen) {
    // The client's messages before and after the game's text differ between a live session and a
    // replay, so they are cut off before comparing. The 8 added below is the length of "The end.",
    // which keeps that text in the result. When either mark is missing, the whole screen comes
    // back so that the failure shows it.
    const std::size_t from = screen.find("Welcome");
    const std::size_t to = screen.find("The end.");
    if (from == std::string::npos || to == std::string::npos) return "(not found) " + screen;
    return screen.substr(from, to + 8 - from);
}

class ReplayTest : public RelayTest {
  protected:
    ScratchDir dir{"replay"};
    // Built from dir, so it must stay declared after it: members are initialised in the order they
    // are declared.
    std::string file = (dir.path() / "game.qrec").string();

    // Plays the game live with the recording on; returns its screen.
    std::string play_live_game() {
        define_triggers(t);
        // This has to come before the session opens: it arms the next session, and the recording
        // then holds the stream from its first byte, which a compressed game needs.
        t.type("#record {" + file + "}");
        Session* s = open("g");
        // Drops the confirmations and the opening messages, so the returned screen starts with
        // what the game sent.
        t.out();
        deliver(s, WILL_GMCP + WILL_COMPRESS2);
        // The prompt has no line end. The line typed after it is a password, and the recording
        // must keep only the fact that one was sent.
        deliver(s, "Welcome, adventurer.\r\nPassword: ");
        t.type("hunter2");
        // Waiting for each answer to arrive keeps the order of the entries fixed, which the test
        // of their kinds relies on.
        EXPECT_TRUE(server.wait_for_text("hunter2\r\n"));
        deliver(s, gmcp("Char.Vitals {\"hp\":10}") + "\r\n");
        t.type("look");
        // The start mark and the packed text come in one delivery, so a single received block
        // changes from plain to compressed in its middle. The text in it sets off the substitute,
        // the hook, the highlight and the action.
        deliver(s, START_COMPRESS2 +
                       deflate_text("You are hungry.\r\n" + gmcp("Char.Vitals {\"hp\":9}") +
                                        "A goblin arrives.\r\nThe end.\r\n",
                                    false));
        // The action's line must reach the server before the hang-up, or its entry could be
        // missing from the recording.
        EXPECT_TRUE(server.wait_for_text("kill goblin\r\n"));
        hang_up(s);
        return t.out();
    }
};

TEST_F(ReplayTest, ARecordedGameReplaysToTheSameScreenWithNoSecretInTheFile) {
    const std::string live = play_live_game();
    const std::string recorded = read_file(file);
    EXPECT_EQ(recorded.find("hunter2"), std::string::npos);
    Recording recording;
    std::string error;
    ASSERT_TRUE(parse_recording(recorded, recording, error)) << error;
    EXPECT_TRUE(recording.complete);
    // One letter for each entry gives the whole course of the game as a string: negotiation,
    // prompt, password, vitals, look, the compressed block and the fired line.
    std::string kinds;
    std::string sent;
    for (const RecordEntry& e : recording.entries) {
        kinds += e.kind;
        if (e.kind == record_kind::SENT) sent += std::string(e.bytes) + ";";
    }
    // Received blocks in order, the password as a bare mark, the typed and the fired lines.
    EXPECT_EQ(kinds, "rrprsrs");
    // The password has an entry of its own kind, so it adds nothing here.
    EXPECT_EQ(sent, "look;kill goblin;");
    // What went before telnet is in it: the negotiation and the compressed bytes, not text.
    EXPECT_EQ(recording.entries[0].bytes, WILL_GMCP + WILL_COMPRESS2);
    EXPECT_EQ(recorded.find("A goblin arrives"), std::string::npos);

    // A fresh client shares no state with the one that played live, so what it shows comes from
    // the file and the triggers defined again.
    TestClient replayer;
    define_triggers(replayer);
    replayer.out();
    replayer.type("#replay {" + file + "} all");
    Client& c = replayer.client;
    // The replay closes its session by itself once the recording is played out, so an empty list
    // means it is done.
    ASSERT_TRUE(pump_until(c, [&] { return c.session_list.empty(); }));
    const std::string replayed = replayer.out();
    // The count takes in the four received entries alone; the two sent lines and the password mark
    // are not blocks.
    EXPECT_NE(replayed.find("#SESSION 'replay' REPLAYS '" + file + "': 4 BLOCKS, ALL AT ONCE.\n\r"),
              std::string::npos)
        << replayed;
    // The action fired again; its line is shown where live it went to the game.
    const std::string would = "#WOULD SEND: kill goblin\n\r";
    // The live screen has no such line, so it is taken out before the two are compared. The
    // recorded look adds nothing to the replay's screen: one left over would make the comparison
    // fail.
    std::string game = game_part(replayed);
    const std::size_t at = game.find(would);
    ASSERT_NE(at, std::string::npos) << replayed;
    game.erase(at, would.size());
    EXPECT_EQ(game, game_part(live)) << live;
    // Two screens on which no trigger fired would be equal too, so these lines check that the hook
    // and the substitute really ran.
    EXPECT_NE(game.find("vitals {\"hp\":9}"), std::string::npos);
    EXPECT_NE(game.find("HUNGRY"), std::string::npos);
}

TEST_F(ReplayTest, StepPlaysOneBlockForEachEnterOnAnEmptyLine) {
    play_live_game();
    TestClient replayer;
    Client& c = replayer.client;
    define_triggers(replayer);
    replayer.type("#replay {" + file + "} step");
    // The empty lines typed below must go to the replay, so it has to be the active session.
    ASSERT_NE(c.active_session, nullptr);
    replayer.out();
    // A block handed over is read in the same pass: the socket pair holds it at once.
    auto passes = [&] {
        for (int i = 0; i < 3; ++i)
            network_pass(c, 10);
        return replayer.out();
    };
    EXPECT_EQ(passes(), "");  // nothing plays before the first Enter
    // The first three of the four blocks, in order. The hook's line ends in \n\r and the game's
    // own \r\n follows it, which gives the four end bytes of the last case.
    const struct {
        std::string shown;  // what the block adds to the screen
    } blocks[] = {
        {""},  // the negotiation
        {"Welcome, adventurer.\r\nPassword: "},
        {"vitals {\"hp\":10}\n\r\r\n"},  // the hook's line, then the line end
    };
    for (const auto& block : blocks) {
        replayer.type("");
        EXPECT_EQ(passes(), block.shown);
    }
    // The fourth Enter plays the compressed block, after which the session closes. Its text
    // therefore runs on into the closing message and is checked in parts, not as a whole.
    replayer.type("");
    ASSERT_TRUE(pump_until(c, [&] { return c.session_list.empty(); }));
    const std::string last = replayer.out();
    EXPECT_NE(last.find("HUNGRY\r\n"), std::string::npos) << last;
    EXPECT_NE(last.find("The end.\r\n#SESSION 'replay' DIED."), std::string::npos) << last;
}

TEST_F(ReplayTest, LinesTypedInAReplayAreShownNotSent) {
    play_live_game();
    TestClient replayer;
    Client& c = replayer.client;
    // With step nothing plays until Enter is pressed on an empty line, so the session stays open
    // while the test types.
    replayer.type("#replay {" + file + "} step");
    replayer.out();
    replayer.type("say hello");
    EXPECT_EQ(replayer.out(), "#WOULD SEND: say hello\n\r");
    // Closes the replay with its blocks still unplayed.
    replayer.type("#zap");
    EXPECT_TRUE(c.session_list.empty());
}

TEST_F(ReplayTest, TheRecordedPaceAndItsMultipleKeepTheGaps) {
    // The only gap is 400 ms, between the first and the second block. The end entry has the second
    // block's time and adds no wait.
    std::string text = recording_header();
    append_record_entry(text, 'r', 0, "first\r\n");
    append_record_entry(text, 'r', 400, "second\r\n");
    append_record_entry(text, 'e', 400, "");
    { std::ofstream(file, std::ios::binary) << text; }
    // At the recorded pace the gap is 400 ms, at speed 4 it is 400 / 4 = 100 ms, and with all
    // there is none. Each bound is 10 ms lower to leave room for the timers.
    const struct {
        std::string speed;
        long at_least_ms;
    } cases[] = {{"", 390}, {"4", 90}, {"all", 0}};
    for (const auto& k : cases) {
        TestClient replayer;
        Client& c = replayer.client;
        // Taken before the command, so the time measured covers the whole replay. Only a lower
        // bound is checked, and a slow machine can only make it longer.
        const auto start = std::chrono::steady_clock::now();
        replayer.type("#replay {" + file + "} " + k.speed);
        ASSERT_TRUE(pump_until(c, [&] { return c.session_list.empty(); })) << k.speed;
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
        EXPECT_GE(took, k.at_least_ms) << k.speed;
        EXPECT_NE(replayer.out().find("first\r\nsecond\r\n"), std::string::npos) << k.speed;
    }
}

TEST_F(ReplayTest, BadFilesAndSpeedsOpenNoSession) {
    { std::ofstream(file, std::ios::binary) << recording_header() << "r 0 10\nshort"; }
    const std::string missing = (dir.path() / "none.qrec").string();
    // The file is cut, holding 5 of the 10 bytes its entry claims. The two cases with a bad speed
    // name it too and still get the message about the speed, so that one comes first.
    const struct {
        std::string command;
        std::string shown;
    } cases[] = {
        {"#replay", "#REPLAY WHAT? #replay {FILE} [SPEED|all|step]\n\r> "},
        {"#replay {" + file + "} fast",
         "#REPLAY SPEED IS A NUMBER ABOVE 0, all OR step; NOT {fast}.\n\r> "},
        {"#replay {" + file + "} 0",
         "#REPLAY SPEED IS A NUMBER ABOVE 0, all OR step; NOT {0}.\n\r> "},
        {"#replay {" + file + "}", "#CANNOT REPLAY '" + file +
                                       "': entry 1 (at byte 19) is cut short: the file was "
                                       "truncated.\n\r> "},
        {"#replay {" + missing + "}",
         "#CANNOT REPLAY '" + missing + "': No such file or directory.\n\r> "},
        {"#replay {" + dir.path().string() + "}",
         "#CANNOT REPLAY '" + dir.path().string() + "': it is no regular file.\n\r> "},
    };
    for (const auto& k : cases) {
        // Drops what is left from before, so that the comparison sees this command's answer alone.
        t.out();
        t.type(k.command);
        EXPECT_EQ(t.out(), k.shown);
        EXPECT_TRUE(client.session_list.empty());
    }
}

TEST_F(ReplayTest, RecordSaysWhatRecordsAndEndsWithTheSession) {
    // The order matters: the third command arms the recording that the fourth reports and that the
    // session opened below takes over.
    const struct {
        std::string command;
        std::string shown;
    } before[] = {
        {"#record", "#NOTHING RECORDS.\n\r> "},
        {"#record off", "#NOTHING RECORDS.\n\r> "},
        {"#record {" + file + "}", "#OK. THE NEXT SESSION OPENED RECORDS TO '" + file + "'.\n\r> "},
        {"#record", "#THE NEXT SESSION OPENED RECORDS TO '" + file + "'.\n\r> "},
    };
    for (const auto& k : before) {
        t.out();
        t.type(k.command);
        EXPECT_EQ(t.out(), k.shown);
    }
    Session* s = open("g");
    deliver(s, "hello\r\n");
    t.out();
    t.type("#record");
    EXPECT_EQ(t.out(), "#SESSION 'g' RECORDS TO '" + file + "'.\n\r> ");
    // A second file is refused while one is being written, and the first goes on: the next command
    // ends it under its own name.
    t.type("#record {other}");
    EXPECT_EQ(t.out(), "#SESSION 'g' RECORDS TO '" + file + "' ALREADY.\n\r> ");
    t.type("#record off");
    EXPECT_EQ(t.out(), "#RECORDING TO '" + file + "' ENDED: 1 BLOCK RECEIVED, 0 LINES SENT.\n\r> ");
    Recording recording;
    std::string error;
    const std::string text = read_file(file);
    ASSERT_TRUE(parse_recording(text, recording, error)) << error;
    EXPECT_TRUE(recording.complete);
    // The one delivery is the one entry; the end entry that #record off wrote shows only in
    // complete.
    ASSERT_EQ(recording.entries.size(), 1u);
    EXPECT_EQ(recording.entries[0].bytes, "hello\r\n");
    // Recording again in the middle of a plain session; the session's end ends it.
    const std::string second = (dir.path() / "second.qrec").string();
    // With a session open and not compressed, recording starts at once in that session instead of
    // waiting for the next.
    t.type("#record {" + second + "}");
    EXPECT_EQ(t.out(), "#OK. SESSION 'g' RECORDS TO '" + second + "'.\n\r> ");
    deliver(s, "more\r\n");
    hang_up(s);
    EXPECT_NE(t.out().find("#RECORDING TO '" + second + "' ENDED: 1 BLOCK RECEIVED"),
              std::string::npos);
    // No #record off was typed here, so complete shows that the end of the session wrote the end
    // entry.
    ASSERT_TRUE(parse_recording(read_file(second), recording, error)) << error;
    EXPECT_TRUE(recording.complete);
}

TEST_F(ReplayTest, ACompressedSessionCannotStartRecordingHalfway) {
    Session* s = open("g");
    deliver(s, WILL_COMPRESS2);
    // From here on the stream can be unpacked only with what came before it. A recording begun now
    // would lack that, so the command is refused.
    deliver(s, START_COMPRESS2 + deflate_text("packed\r\n", false));
    t.out();
    t.type("#record {" + file + "}");
    EXPECT_EQ(t.out(),
              "#SESSION 'g' RECEIVES COMPRESSED TEXT (MCCP): RECORD IT FROM ITS START, WITH "
              "#record {FILE} BEFORE #session.\n\r> ");
    // The refusal must also leave the session without an open recording file.
    EXPECT_FALSE(s->replay.recorder.file);
}

}  // namespace
}  // namespace quorle::test

namespace quorle::test {
namespace {

// Recording a replay gives back the recording: each receive takes what one live receive took,
// and one that topped up a block does so again.
TEST_F(ReplayTest, AReplayRecordedAgainReceivesAsTheLiveSessionDid) {
    std::string text = recording_header();
    append_record_entry(text, 'r', 0, "ghi\r\nPassword: ");
    // Two whole blocks and the start of a third, which the next receive tops up.
    append_record_entry(text, 'r', 9, std::string(1500, 'x') + "\r\n");
    // This entry has the same time as the one before it and must come back as a topping-up, not as
    // a block of its own.
    append_record_entry(text, 't', 9, "yz\r\n");
    append_record_entry(text, 'r', 12, "last\r\n");
    append_record_entry(text, 'e', 12, "");
    { std::ofstream(file, std::ios::binary) << text; }
    const std::string again = (dir.path() / "again.qrec").string();
    TestClient replayer;
    Client& c = replayer.client;
    // Armed before #replay, so the session the replay opens is the one recorded.
    replayer.type("#record {" + again + "}");
    replayer.type("#replay {" + file + "} all");
    ASSERT_TRUE(pump_until(c, [&] { return c.session_list.empty(); }));
    Recording original, recorded;
    std::string error;
    ASSERT_TRUE(parse_recording(text, original, error)) << error;
    const std::string again_text = read_file(again);
    ASSERT_TRUE(parse_recording(again_text, recorded, error)) << error;
    // The loop below indexes both lists by the same number, so unequal sizes must stop the test
    // here.
    ASSERT_EQ(recorded.entries.size(), original.entries.size());
    for (std::size_t i = 0; i < original.entries.size(); ++i) {
        // Kind and bytes must match, but the times are not compared: played all at once, the
        // replay does not keep the recorded gaps.
        EXPECT_EQ(recorded.entries[i].kind, original.entries[i].kind) << i;
        EXPECT_EQ(recorded.entries[i].bytes, original.entries[i].bytes) << i;
    }
}

}  // namespace
}  // namespace quorle::test
