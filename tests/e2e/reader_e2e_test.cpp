// A whole evening in reader mode against the real binary at 80x24 and after a resize: every byte
// written is appended (no cursor movement, erase, region or saved cursor), every server line
// shows in order, typing stays readable; and speech through a command writing to a file.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/file_text.h"

namespace quorle::test {
namespace {

using namespace std::chrono_literals;

const std::string WILL_ECHO = "\xff\xfb\x01";
const std::string WONT_ECHO = "\xff\xfc\x01";
const std::string PASSWORD = "hunter2";

// The first escape sequence that is not a colour, or a BS that does not rub out one character
// (BS space BS); empty when there is none.
std::string not_appended(std::string_view out) {
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\b') {
            if (out.substr(i, 3) != "\b \b") return "a lone BS at byte " + std::to_string(i);
            i += 2;
            continue;
        }
        if (out[i] != '\x1b') continue;
        if (i + 1 < out.size() && out[i + 1] == '[') {
            std::size_t end = i + 2;
            while (end < out.size() && !(out[end] >= 0x40 && out[end] <= 0x7e))
                ++end;
            if (end < out.size() && out[end] == 'm') {
                i = end;
                continue;
            }
        }
        return "ESC" + std::string(out.substr(i + 1, 8)) + " at byte " + std::to_string(i);
    }
    return "";
}

class ReaderEvening : public E2eTest {
  protected:
    ReaderEvening() {
        // Lines that tell a long story keep the voice busy, as a slow voice would; a stop is
        // noted.
        q.write_file("speaker.sh",
                     "trap 'echo STOP >> spoken.txt; exit 0' TERM\n"
                     "IFS= read -r l\n"
                     "echo \"$l\" >> spoken.txt\n"
                     "case \"$l\" in *long*) sleep 30 & wait ;; esac\n");
    }
    std::string spoken() const { return read_file(q.cwd() + "/spoken.txt"); }
    // Polls the speech file; bounded.
    bool wait_spoken(const std::string& text) const {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until) {
            if (spoken().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    // Sends server text and waits for `shown` on the screen.
    void serve(LoopbackServer& server, const std::string& text, const std::string& shown) {
        const std::size_t from = q.mark();
        server.send(text);
        ASSERT_TRUE(q.wait_for_output(shown, from))
            << ::testing::PrintToString(q.output().substr(from));
    }
};

TEST_F(ReaderEvening, OnlyAppendsShowsEveryLineInOrderAndSpeaksWhatItShould) {
    LoopbackServer server;
    start({"--reader"});
    ASSERT_TRUE(line("#speech command {exec sh speaker.sh}", "#OK. SPEECH command IS NOW"));
    ASSERT_TRUE(line("#speech on", "#OK. SPEECH IS ON."));
    ASSERT_TRUE(line("#speech lines on", "#OK. EVERY NEW LINE IS SPOKEN."));
    ASSERT_TRUE(line("#gag {noise}", "is now gagged"));
    ASSERT_TRUE(line("#action {^ALARM} {#speak {alarm!} {urgent instead}}", "now"));
    open_session(server, "game", 1);
    const std::size_t playing = q.mark();
    std::vector<std::string> sent;
    auto say = [&](const std::string& text) {
        sent.push_back(text);
        return text + "\r\n";
    };

    // Login with a password the server hides.
    serve(server, say("Welcome to the game.") + "Name: ", "Name: ");
    q.type("alice\r");
    ASSERT_TRUE(server.wait_for_text("alice"));
    serve(server, WILL_ECHO + "Password: ", "Password: ");
    q.type(PASSWORD + "\r");
    ASSERT_TRUE(server.wait_for_text(PASSWORD));
    serve(server, WONT_ECHO + "\r\n" + say("You are in the hall."), "You are in the hall.");

    // Server text while typing: on a line of its own, the typed text after it once.
    {
        const std::size_t from = q.mark();
        q.type("say hel");
        ASSERT_TRUE(q.wait_for_output("say hel", from));
        serve(server, say("Bob arrives."), "\n\rBob arrives.\r\nsay hel");
        q.type("lo\r");
        ASSERT_TRUE(server.wait_for_text("say hello"));
    }

    // A gagged line, a long line that keeps the voice busy, then a flood and an urgent line.
    serve(server, "noise from afar\r\n" + say("A long story begins."), "A long story begins.");
    ASSERT_TRUE(wait_spoken("A long story begins.\n"));
    std::string flood;
    for (int i = 1; i <= 500; ++i)
        flood += say("flood line " + std::to_string(i));
    serve(server, flood + "ALARM fire\r\n", "flood line 500\r\n");
    ASSERT_TRUE(wait_spoken("480 more lines\n")) << spoken();

    // What would draw: a status line, the split screen, a pane, the mapper and its pane.
    ASSERT_TRUE(line("#status {HP $hp}", "STATUS LINE IS NOW"));
    ASSERT_TRUE(line("#split", "#READER MODE IS ON: THE SCREEN IS NOT SPLIT."));
    ASSERT_TRUE(line("#pane {chat} {3} {top} {chat}; #showme pane set", "pane set"));
    ASSERT_TRUE(line("#mapper; #pane {map} {5} {bottom} {map}; #showme map asked", "map asked"));

    q.resize(100, 30);
    std::string last_two = say("After the resize.");
    last_two += say("The newest line.");
    serve(server, last_two, "The newest line.");

    // Review keys: the newest line, the one before, and back to the end.
    {
        const std::size_t from = q.mark();
        q.type("\x1bl");
        ASSERT_TRUE(q.wait_for_output("The newest line.\n\r", from));
        q.type("\x1bp");
        ASSERT_TRUE(q.wait_for_output("After the resize.\n\r", from));
        ASSERT_TRUE(wait_spoken("The newest line.\nAfter the resize.\n")) << spoken();
    }

    const std::string& out = q.output();
    EXPECT_EQ(not_appended(out), "");
    // The typed line reads whole after the server's line broke into it.
    EXPECT_NE(out.find("\n\rBob arrives.\r\nsay hello\n\r"), std::string::npos);
    std::size_t at = 0;
    for (const std::string& text : sent) {
        const std::size_t found = out.find(text + "\r\n", at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << text << "\n"
                                            << ::testing::PrintToString(out.substr(at, 300));
        at = found + text.size();
    }
    for (const std::string& hidden : {PASSWORD, std::string("noise"), std::string("ALARM")})
        EXPECT_EQ(out.find(hidden, playing), std::string::npos) << hidden;

    const std::string voice = spoken();
    for (const char* heard :
         {"Welcome to the game.\n", "Bob arrives.\n",
          "A long story begins.\nSTOP\nalarm!\nflood line 1\n", "flood line 20\n480 more lines\n"})
        EXPECT_NE(voice.find(heard), std::string::npos) << heard << "\n" << voice;
    for (const std::string& unheard : {PASSWORD, std::string("noise"), std::string("say hel"),
                                       std::string("ALARM"), std::string("flood line 21\n")})
        EXPECT_EQ(voice.find(unheard), std::string::npos) << unheard;
}

std::string gmcp(const std::string& text) {
    return "\xff\xfa\xc9" + text + "\xff\xf0";
}

// The vitals key, the status key and the capture buffer key speak and print their text once,
// from game data that a status line would draw as a gauge.
TEST_F(ReaderEvening, VitalsStatusAndBufferKeysSpeakAndPrintOnce) {
    LoopbackServer server;
    start({"--reader"});
    ASSERT_TRUE(line("#speech command {exec sh speaker.sh}", "#OK. SPEECH command IS NOW"));
    ASSERT_TRUE(line("#speech on", "#OK. SPEECH IS ON."));
    ASSERT_TRUE(line("#vitals {HP $[Char.Vitals.hp] of $[Char.Vitals.maxhp]}", "VITALS ARE NOW"));
    ASSERT_TRUE(line("#status {HP <gauge $[Char.Vitals.hp] $[Char.Vitals.maxhp] 10> $hp}",
                     "STATUS LINE IS NOW"));
    ASSERT_TRUE(line("#action {tells you} {#capture {chat}}", "now"));
    open_session(server, "game", 1);
    server.send("\xff\xfb\xc9" + gmcp("Char.Vitals {\"hp\":50,\"maxhp\":100}"));
    ASSERT_TRUE(server.wait_for_text("Core.Supports.Set"));
    serve(server, "Ann tells you: hi\r\nThe room is quiet.\r\n", "The room is quiet.");

    const struct {
        const char* key;
        const char* said;
    } keys[] = {
        {"\x1bv", "HP 50 of 100"},
        {"\x1b"
         "b",
         "Ann tells you: hi"},
        {"\x1bs", "HP #####----- $hp"},
    };
    for (const auto& k : keys) {
        SCOPED_TRACE(k.said);
        const std::size_t from = q.mark();
        q.type(k.key);
        ASSERT_TRUE(q.wait_for_output(std::string(k.said) + "\n\r", from))
            << ::testing::PrintToString(q.output().substr(from));
        ASSERT_TRUE(wait_spoken(std::string(k.said) + "\n")) << spoken();
    }
    // A new value is said the next time the key is pressed; the key goes until it is.
    server.send(gmcp("Char.Vitals {\"hp\":42,\"maxhp\":100}"));
    const std::size_t from = q.mark();
    bool heard = false;
    for (int tries = 0; tries < 50 && !heard; ++tries) {
        q.type("\x1bv");
        heard = q.wait_for_output("HP 42 of 100\n\r", from, 100ms);
    }
    EXPECT_TRUE(heard);
    EXPECT_EQ(not_appended(q.output()), "");
}

// The TTYPE reply's MTTS value carries 64 (screen reader) in reader mode only.
TEST_F(E2eTest, TheTerminalTypeNamesTheScreenReaderInReaderModeOnly) {
    const std::string DO_TTYPE = "\xff\xfd\x18";
    const std::string SEND = "\xff\xfa\x18\x01\xff\xf0";
    for (const bool reader : {true, false}) {
        SCOPED_TRACE(reader ? "reader" : "plain");
        PtyProcess client;
        client.set_env("TERM", "xterm");
        client.set_env("LANG", "C");
        client.set_env("LC_ALL", "");
        client.set_env("LC_CTYPE", "");
        client.set_env("COLORTERM", "");
        ASSERT_TRUE(client.start(reader ? std::vector<std::string>{"--reader"}
                                        : std::vector<std::string>{}));
        ASSERT_TRUE(client.wait_for_output("Thanks to every MUD"));
        LoopbackServer server;
        client.type("#session {game} {" + server.address() + "}\n");
        ASSERT_TRUE(server.wait_for_connections(1));
        server.send(DO_TTYPE);
        ASSERT_TRUE(server.wait_for_text("\xff\xfb\x18"));
        // The third answer is MTTS: ANSI and VT100 (3) in this plain terminal, and 64 more for
        // the screen reader.
        server.send(SEND + SEND + SEND);
        const std::string mtts = reader ? "MTTS 67" : "MTTS 3";
        EXPECT_TRUE(server.wait_for_text(mtts + "\xff\xf0")) << server.received();
    }
}

}  // namespace
}  // namespace quorle::test
