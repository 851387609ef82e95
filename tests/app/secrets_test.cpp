// A password typed after a password prompt goes to the server and nowhere else: not echoed, not
// redrawn after server text (also text of a snooped session), not in the history, not in a log or
// a #write file, in plain and in split mode.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "app/editor.h"
#include "app/keys.h"
#include "session/pipeline.h"
#include "session/session.h"
#include "session/session_record.h"
#include "support/loopback_server.h"
#include "support/scratch_dir.h"
#include "support/test_client.h"

namespace quorle::test {

namespace {

const char* const SECRET = "hunter2";

// Two sessions on loopback servers: "other" (connection 0, snooped) and "main" (connection 1,
// active). A full prompt cycle: the server asks, the keyboard answers.
struct TwoSessions : ::testing::Test {
    LoopbackServer server;
    TestClient t;
    ScratchDir scratch{"secrets"};
    const std::string dir = scratch.path().string();

    void SetUp() override {
        t.type("#session other {" + server.address() + "}");
        t.type("#session main {" + server.address() + "}");
        ASSERT_TRUE(server.wait_for_connections(2));
        t.type("#snoop other");
        t.out();
    }
    Session* session(const char* name) { return find_session(t.client, name); }
    // The server sends `text` on `index`; the client reads and processes it.
    void from_server(const std::string& text, int index, Session* s) {
        server.send(text, index);
        ASSERT_TRUE(wait_readable(s->link.socket));
        process_session_input(t.client, s);
    }
    std::string file(const std::string& name) {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    void keys(std::string_view batch) { handle_key_batch(t.client, batch); }
    // Asks for the password on main, types half of it, lets the snooped session talk, then
    // finishes it. Returns everything shown meanwhile.
    std::string type_password_while_other_talks() {
        Session* main = session("main");
        Session* other = session("other");
        from_server("Password: ", 1, main);
        EXPECT_EQ(t.client.switches.input_echo, 0);
        keys("hunt");
        from_server("other speaks\r\n", 0, other);
        from_server("main speaks\r\n", 1, main);
        keys("er2\r");
        EXPECT_TRUE(server.wait_for_text(std::string(SECRET) + "\r\n", 1));
        return t.out();
    }
};

}  // namespace

TEST_F(TwoSessions, PasswordNeverShownWhileServerTextIsRedrawnAround) {
    struct Mode {
        const char* name;
        bool split;
    };
    for (const Mode mode : {Mode{"plain", false}, Mode{"split", true}}) {
        SCOPED_TRACE(mode.name);
        if (mode.split) {
            t.client.screen.split_active = 1;
            t.client.screen.split_row = 21;
            t.client.screen.input_row = 22;
            t.client.screen.input_col = 1;
        }
        // Redraw would put the typed line back after every server text, if it were not secret.
        t.client.switches.redraw_on = 1;
        const std::string shown = type_password_while_other_talks();
        EXPECT_NE(shown.find("other speaks"), std::string::npos) << shown;
        EXPECT_NE(shown.find("main speaks"), std::string::npos) << shown;
        for (const char* piece : {"hunt", "er2"})
            EXPECT_EQ(shown.find(piece), std::string::npos) << piece << " in " << shown;
        // The next line is an ordinary one again and is echoed.
        EXPECT_EQ(t.client.switches.input_echo, 1);
        keys("look\r");
        EXPECT_NE(t.out().find("look"), std::string::npos);
        ASSERT_TRUE(server.wait_for_text("look\r\n", 1));
    }
}

// Tab still completes a hidden line, but what it adds is as secret as what was typed.
TEST_F(TwoSessions, TabCompletionOfAPasswordShowsNothing) {
    t.client.completion.words = {"hunter2"};
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "split" : "plain");
        if (split) {
            t.client.screen.split_active = 1;
            t.client.screen.split_row = 21;
            t.client.screen.input_row = 22;
            t.client.screen.input_col = 1;
        }
        const std::size_t sent_before = server.received(1).size();
        from_server("Password: ", 1, session("main"));
        ASSERT_EQ(t.client.switches.input_echo, 0);
        t.out();
        keys("hun\t");
        keys("\r");
        const std::string line = "hunter2\r\n";
        ASSERT_TRUE(server.wait_for(
            [&](const std::string& got) { return got.size() >= sent_before + line.size(); }, 1,
            std::chrono::seconds(5)));
        EXPECT_EQ(server.received(1).substr(sent_before), line);
        const std::string shown = t.out();
        for (const char* piece : {"hun", "ter2"})
            EXPECT_EQ(shown.find(piece), std::string::npos) << piece << " in " << shown;
    }
}

TEST_F(TwoSessions, PasswordInNoHistoryLogOrWrittenFile) {
    t.type("#log " + dir + "/main.log");
    keys("north\r");
    type_password_while_other_talks();
    keys("look\r");
    ASSERT_TRUE(server.wait_for_text("look\r\n", 1));
    t.type("#write " + dir + "/all.cmds");
    t.type("#log");

    Session* main = session("main");
    for (const std::string& entry : main->history)
        EXPECT_EQ(entry.find("hunt"), std::string::npos) << entry;
    EXPECT_EQ(main->history[0], "look");
    EXPECT_EQ(main->history[1], "north");
    EXPECT_NE(t.client.editor.previous_line.find("look"), std::string::npos);
    keys("#history\r");
    EXPECT_EQ(t.out().find("hunt"), std::string::npos);

    const std::string log = file("main.log");
    EXPECT_NE(log.find("north"), std::string::npos) << log;
    EXPECT_NE(log.find("Password: "), std::string::npos) << log;
    EXPECT_NE(log.find("look"), std::string::npos) << log;
    EXPECT_EQ(log.find("hunt"), std::string::npos) << log;
    EXPECT_EQ(log.find("er2"), std::string::npos) << log;
    EXPECT_EQ(file("all.cmds").find("hunt"), std::string::npos);
}

// The keyboard always types into the active session, so only its prompt makes the next line
// secret; a prompt from a snooped session leaves the typed line visible.
TEST_F(TwoSessions, PromptOfASnoopedSessionDoesNotHideTheActiveLine) {
    from_server("Password: ", 0, session("other"));
    EXPECT_NE(t.out().find("Password: "), std::string::npos);
    EXPECT_EQ(t.client.switches.input_echo, 1);
    keys("say hi\r");
    EXPECT_NE(t.out().find("say hi"), std::string::npos);
    ASSERT_TRUE(server.wait_for_text("say hi\r\n", 1));
    EXPECT_EQ(session("main")->history[0], "say hi");
}

}  // namespace quorle::test

// ---- side doors: what may come between a password prompt and Enter ----

namespace quorle::test {

namespace {

constexpr char IAC_WILL_ECHO[] = "\xff\xfb\x01";
constexpr char IAC_WONT_ECHO[] = "\xff\xfc\x01";
// What is typed at the prompt: as a command line it would split at ';' and take $pw's value.
const std::string PASSWORD = "hunter2;$pw";

struct SideDoor {
    const char* name;
    const char* setup;                // typed before the prompt comes
    std::vector<std::string> prompt;  // the prompt, one server read per piece
    const char* then;                 // server text after the prompt, before the player types
    std::string keys_first;           // keys pressed before the password
    const char* answered;             // server text once the password went (ends the echo)
};

// Every line the session's scrollback holds, the open one too, joined by '|'.
std::string scrollback_text(const Session* s) {
    std::string all;
    for (std::uint64_t n = s->scrollback.lines.first(); n < s->scrollback.total(); ++n) {
        all += s->scrollback.text(n);
        all += '|';
    }
    return all;
}

// The text sent, without the client's telnet answers (IAC and two bytes).
std::string without_telnet(std::string bytes) {
    for (std::size_t at = bytes.find('\xff'); at != std::string::npos; at = bytes.find('\xff', at))
        bytes.erase(at, 3);
    return bytes;
}

std::string key(unsigned char code) {
    return std::string(1, '\0') + static_cast<char>(code);
}

const SideDoor SIDE_DOORS[] = {
    {"PromptInOneRead", "", {"Password: "}, "", "", ""},
    {"PromptCutAcrossReads", "", {"Pass", "word: "}, "", "", ""},
    {"PromptCutInThreeReads", "", {"Login ok. Passw", "o", "rd: "}, "", "", ""},
    {"ActionOnALineAfterThePrompt",
     "#action {creaks} {#showme heard it}",
     {"Password: "},
     "\r\nThe gate creaks.\r\n",
     "",
     ""},
    {"ActionOnThePromptThatSendsNothing",
     "#action {assword} {#showme asked}",
     {"Password: "},
     "",
     "",
     ""},
    {"BoundKeyPressedFirst",
     "#bind f1 {#showme key pressed}",
     {"Password: "},
     "",
     key(xkey::F1),
     ""},
    {"BoundKeySwitchingAwayAndBack",
     "#bind f2 {#other;#main}",
     {"Password: "},
     "",
     key(xkey::F1 + 1),
     ""},
    {"IgnoreOn", "#ignore", {"Password: "}, "", "", ""},
    {"GagOnThePrompt", "#gag {assword}", {"Password: "}, "", "", ""},
    {"SubstituteOnThePrompt",
     "#substitute {Password:} {Say the word:}",
     {"Password: "},
     "",
     "",
     ""},
    {"SubstituteOnAPromptCutAcrossReads",
     "#substitute {word} {thing}",
     {"Pass", "word: "},
     "",
     "",
     ""},
    {"ServerEchoes", "", {std::string(IAC_WILL_ECHO) + "Secret: "}, "", "", IAC_WONT_ECHO},
    {"PromptWhileServerEchoesThenEchoStops",
     "",
     {std::string(IAC_WILL_ECHO) + "Password: " + IAC_WONT_ECHO},
     "",
     "",
     ""},
};

const char* const LOG_FORMATS[] = {"plain", "stamp", "ansi", "html"};

struct SideDoorTest : ::testing::TestWithParam<std::tuple<SideDoor, const char*>> {
    LoopbackServer server;
    TestClient t;
    ScratchDir scratch{"side-doors"};
    const std::string log_path = scratch.path().string() + "/main.log";

    Session* main() { return find_session(t.client, "main"); }
    void from_server(const std::string& text) {
        server.send(text, 1);
        ASSERT_TRUE(wait_readable(main()->link.socket));
        process_session_input(t.client, main());
    }
    void keys(std::string_view batch) { handle_key_batch(t.client, batch); }
    std::string log() {
        std::ifstream in(log_path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

}  // namespace

// The prompt hides what is typed whatever comes between it and Enter: the password goes to the
// server exactly as typed and shows nowhere: not on the screen, in the scrollback, #search, the
// history (nor a '!' recall) or the log, in any format. The next line is an ordinary one again.
TEST_P(SideDoorTest, PasswordStaysSecret) {
    const auto& [door, format] = GetParam();
    t.type("#session other {" + server.address() + "}");
    t.type("#session main {" + server.address() + "}");
    ASSERT_TRUE(server.wait_for_connections(2));
    t.type("#variable {pw} {LEAKED}");
    t.type(std::string("#log ") + format + " " + log_path);
    if (*door.setup) t.type(door.setup);
    ASSERT_EQ(t.client.switches.input_echo, 1);
    t.out();

    for (const std::string& piece : door.prompt)
        from_server(piece);
    if (*door.then) from_server(door.then);
    keys(door.keys_first);
    EXPECT_EQ(t.client.switches.input_echo, 0) << "typing shows before the password";
    const std::size_t sent_before = server.received(1).size();
    keys(PASSWORD.substr(0, 4));
    keys(PASSWORD.substr(4) + "\r");
    ASSERT_TRUE(server.wait_for_text(PASSWORD + "\r\n", 1));
    std::string shown = t.out();
    if (*door.answered) from_server(door.answered);
    from_server("Welcome!\r\n");
    EXPECT_EQ(t.client.switches.input_echo, 1);
    keys("look\r");
    ASSERT_TRUE(server.wait_for_text("look\r\n", 1));
    EXPECT_EQ(without_telnet(server.received(1).substr(sent_before)), PASSWORD + "\r\nlook\r\n");
    shown += t.out();
    EXPECT_NE(shown.find("Welcome!"), std::string::npos) << shown;
    EXPECT_NE(shown.find("look\n\r"), std::string::npos) << shown;
    t.type("#log");

    const std::string logged = log();
    EXPECT_NE(logged.find("look"), std::string::npos) << logged;
    for (const std::string& where : {shown, logged, scrollback_text(main())}) {
        EXPECT_EQ(where.find("hunt"), std::string::npos) << where;
        EXPECT_EQ(where.find("er2"), std::string::npos) << where;
    }
    for (const std::string& entry : main()->history)
        EXPECT_EQ(entry.find("hunt"), std::string::npos) << entry;
    EXPECT_EQ(t.client.editor.previous_line, "look");

    keys("#search -r hun.er2\r");
    EXPECT_NE(t.out().find("#END OF SEARCH RESULTS (0 MATCHES)."), std::string::npos);
    // Were it in the history, "!hun" would send it again.
    keys("!hun\r");
    ASSERT_TRUE(server.wait_for_text("!hun\r\n", 1));
    EXPECT_EQ(server.received(1).find("hunter2", sent_before + PASSWORD.size()), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Secrets, SideDoorTest,
                         ::testing::Combine(::testing::ValuesIn(SIDE_DOORS),
                                            ::testing::ValuesIn(LOG_FORMATS)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param);
                         });

}  // namespace quorle::test

// ---- a secret line is sent as typed ----

namespace quorle::test {

namespace {

struct HiddenBy {
    const char* name;
    std::string prompt;    // server text that hides typing
    std::string unhidden;  // server text that ends it after the line went
};

const HiddenBy HIDDEN_BY[] = {
    {"PasswordPrompt", "Password: ", ""},
    {"ServerEcho", IAC_WILL_ECHO, IAC_WONT_ECHO},
};

// Each of these means something else as a command line: split, variable, speedwalk, alias,
// history recall, a move for the path, braces, an empty line.
const char* const SECRET_LINES[] = {"se;cret", "pa$pw", "3n2e",  "k orc",   "!!",
                                    "n",       "{x};y", "%0 %1", " spaced", ""};

struct SecretLineTest : ::testing::TestWithParam<HiddenBy> {
    LoopbackServer server;
    TestClient t;

    Session* s() { return t.client.active_session; }
    void from_server(const std::string& text) {
        server.send(text);
        ASSERT_TRUE(wait_readable(s()->link.socket));
        process_session_input(t.client, s());
    }
    void keys(std::string_view batch) { handle_key_batch(t.client, batch); }
    // Waits for `count` line ends sent after `from`, then returns what was sent then.
    std::string sent_after(std::size_t from, std::size_t count) {
        EXPECT_TRUE(server.wait_for([&](const std::string& got) {
            std::size_t ends = 0;
            for (std::size_t at = got.find("\r\n", from); at != std::string::npos;
                 at = got.find("\r\n", at + 2))
                ++ends;
            return ends >= count;
        }));
        return without_telnet(server.received().substr(from));
    }
};

}  // namespace

TEST_P(SecretLineTest, GoesOutExactlyAsTyped) {
    const HiddenBy& hidden = GetParam();
    t.type("#session x {" + server.address() + "}");
    ASSERT_TRUE(server.wait_for_connections(1));
    t.type("#variable {pw} {LEAKED}");
    t.type("#alias {k} {kill}");
    t.type("#pathdir {n} {s}");
    keys("look\r");
    ASSERT_TRUE(server.wait_for_text("look\r\n"));
    t.out();
    for (const char* line : SECRET_LINES) {
        SCOPED_TRACE(line);
        from_server(hidden.prompt);
        ASSERT_EQ(t.client.switches.input_echo, 0);
        const std::size_t from = server.received().size();
        keys(std::string(line) + "\r");
        EXPECT_EQ(sent_after(from, 1), std::string(line) + "\r\n");
        if (!hidden.unhidden.empty()) from_server(hidden.unhidden);
        EXPECT_EQ(t.client.switches.input_echo, 1);
    }
    EXPECT_TRUE(s()->triggers.path.entries.empty());
    EXPECT_EQ(s()->path_moves, 0);
    EXPECT_EQ(s()->history[0], "look");
    EXPECT_EQ(s()->history[1], "");
    EXPECT_EQ(t.out().find("LEAKED"), std::string::npos);
}

// A client command typed while typing is hidden still runs (#telnet off must reach a server that
// echoes), keeps its ';' and variables, and leaves the prompt waiting; '\' sends the rest as is,
// the way to answer with a line that starts with the command character.
TEST_P(SecretLineTest, ClientCommandsStillRunAndThePromptWaits) {
    const HiddenBy& hidden = GetParam();
    t.type("#session x {" + server.address() + "}");
    ASSERT_TRUE(server.wait_for_connections(1));
    t.type("#variable {pw} {value}");
    from_server(hidden.prompt);
    t.out();
    std::size_t from = server.received().size();
    keys("#variable {copy} {done};#showme shown $pw\r");
    EXPECT_NE(t.out().find("shown value"), std::string::npos);
    EXPECT_EQ(t.client.switches.input_echo, 0);
    keys("\\#hash;pw\r");
    EXPECT_EQ(sent_after(from, 1), "#hash;pw\r\n");
    if (!hidden.unhidden.empty()) from_server(hidden.unhidden);
    EXPECT_EQ(t.client.switches.input_echo, 1);
    from = server.received().size();
    keys("say $copy\r");
    EXPECT_EQ(sent_after(from, 1), "say done\r\n");
}

INSTANTIATE_TEST_SUITE_P(Secrets, SecretLineTest, ::testing::ValuesIn(HIDDEN_BY),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace quorle::test

namespace quorle::test {

// A login made by an action on the prompt line answers the prompt: what it sends reaches no log,
// and the next typed line shows again. An action there that sends nothing leaves it waiting.
TEST(ActionOnThePrompt, AnswersItOnlyBySendingALine) {
    LoopbackServer server;
    TestClient t;
    ScratchDir scratch{"autologin"};
    const std::string log_path = scratch.path().string() + "/login.log";
    t.type("#session x {" + server.address() + "}");
    ASSERT_TRUE(server.wait_for_connections(1));
    Session* s = t.client.active_session;
    auto from_server = [&](const std::string& text) {
        server.send(text);
        ASSERT_TRUE(wait_readable(s->link.socket));
        process_session_input(t.client, s);
    };
    t.type("#variable {pw} {hunter2}");
    t.type("#action {Name:} {#showme asked}");
    t.type("#action {assword:} {$pw}");
    t.type("#log " + log_path);

    from_server("Name: ");
    EXPECT_EQ(t.client.switches.input_echo, 1);
    from_server("Password: ");
    ASSERT_TRUE(server.wait_for_text("hunter2\r\n"));
    EXPECT_EQ(t.client.switches.input_echo, 1);
    handle_key_batch(t.client, "look\r");
    ASSERT_TRUE(server.wait_for_text("look\r\n"));
    EXPECT_EQ(s->history[0], "look");

    t.type("#action {assword:} {#showme asked}");
    from_server("Password: ");
    EXPECT_EQ(t.client.switches.input_echo, 0);
    t.type("#log");
    std::ifstream in(log_path, std::ios::binary);
    const std::string logged{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_NE(logged.find("look"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("hunter2"), std::string::npos) << logged;
}

}  // namespace quorle::test
