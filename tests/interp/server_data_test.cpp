// Text from a server is data: captures of actions and substitutes, hook payloads and GMCP values
// reach the commands the player wrote as literal text. A real loopback server sends the lines and
// receives what the client sends; #system runs a real shell in a scratch directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/client.h"
#include "interp/data_text.h"
#include "interp/parser.h"
#include "session/pipeline.h"
#include "session/relay_fixture.h"
#include "support/file_text.h"
#include "support/scratch_dir.h"

namespace quorle::test {
namespace {

// Runs a #system command as the client's platform does: /bin/sh -c, the words as $1, $2...
int run_real_shell(const std::string& command, const std::vector<std::string>& words) {
    std::vector<std::string> args{"sh", "-c", command};
    if (!words.empty()) args.emplace_back("sh");
    args.insert(args.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execv("/bin/sh", argv.data());
        ::_exit(127);
    }
    int status = -1;
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0) {
    }
    return status;
}

std::string gmcp(const std::string& text) {
    return "\xff\xfa\xc9" + text + "\xff\xf0";
}

class ServerDataTest : public RelayTest {
  protected:
    ScratchDir scratch{"data", ScratchDir::Enter::cwd_and_home};
    Session* s = nullptr;

    void SetUp() override {
        client.switches.message_flags.fill(0);
        // Where the shell writes the words it got, one per line.
        const std::string words_file = (scratch.path() / "words").string();
        const std::string definitions[] = {
            "#variable {pw} {hunter2}",
            "#variable {leader} {nobody}",
            // The example of #help action.
            "#action {%1 tells you %2} {#showme TELL from %1: %2}",
            "#action {%1 asks: %2} {reply %2}",
            "#alias {reply} {tell friend %1}",
            "#action {%1 says 'follow me'} {follow %1}",
            "#action {%1 shouts %2} {#if {1} {say %%2};#loop {1,2} {yell %%1 %0}}",
            "#action {%1 goes %2} {%2}",
            "#action {^LEAD %1} {#variable {leader} {%%1}}",
            "#action {^WHO?} {tell $leader}",
            "#action {^HP %1!} {#if {%1 < 100} {drink}}",
            "#action {^SYS %1} {#system printf '%s\\\\n' %1 >> " + words_file + "}",
            "#substitute {%1 whispers %2} {%2 asks: %1}",
            "#hook {Comm.Say} {say %1}",
            "#hook {Room.Info} {#showme ROOM $[Room.Info.name] %0}",
        };
        for (const std::string& d : definitions)
            t.type(d);
        s = open("m");
        ASSERT_NE(s, nullptr);
        deliver(s, "\xff\xfb\xc9");  // WILL GMCP
        // The answer and the greeting have all arrived before a test looks at what follows.
        ASSERT_TRUE(server.wait_for_text("\"Comm.Channel 1\"]\xff\xf0"));
        sent_before = server.received().size();
        t.out();
    }

    // What the server received since SetUp, once `expected` bytes of it have come.
    std::string sent_since_setup(std::size_t expected) {
        server.wait_for(
            [&](const std::string& got) { return got.size() >= sent_before + expected; });
        return server.received().substr(sent_before);
    }
    // Runs the shell commands #system was given, for real, in the scratch directory.
    void run_shell_commands() {
        ASSERT_EQ(t.platform.shell_commands.size(), t.platform.shell_words.size());
        for (std::size_t i = 0; i < t.platform.shell_commands.size(); ++i)
            run_real_shell(t.platform.shell_commands[i], t.platform.shell_words[i]);
    }
    bool nothing_injected() {
        for (const char* name : {"pwned", "pwned2", "pwned3"})
            if (std::filesystem::exists(scratch.path() / name)) return false;
        return true;
    }

    std::size_t sent_before = 0;
};

// Pieces of hostile server text. None holds the literal words of a pattern above, so every
// line fires exactly the trigger its template names.
const std::vector<std::string> HOSTILE = {
    ";",
    "{",
    "}",
    "$",
    "%",
    "#",
    "%1",
    "%%2",
    "$pw",
    "$$pw",
    "$(touch pwned)",
    "`touch pwned2`",
    "\\",
    "\\;",
    "n;e",
    "3n2e",
    "#system touch pwned3",
    "#end",
    "}{",
    "\"",
    "'",
    " ",
    "x",
    "north",
    ";#end",
    "{;}",
    "$[Room.Info.name]",
    "#3 #end",
    "\\%1",
    "%0",
    "\x0e",
    "\x0f",
    "#showme",
    "~",
    "&&",
    "|",
};

std::string hostile_text(std::mt19937& random, bool non_empty) {
    std::uniform_int_distribution<int> count(non_empty ? 1 : 0, 5);
    std::uniform_int_distribution<std::size_t> pick(0, HOSTILE.size() - 1);
    std::string out;
    for (int n = count(random); n > 0; --n)
        out += HOSTILE[pick(random)];
    if (non_empty && strip_data_marks(out).find_first_not_of(' ') == std::string::npos) out += "x";
    return out;
}

TEST_F(ServerDataTest, RandomServerTextRunsOnlyWhatThePlayerWrote) {
    std::mt19937 random(27);
    std::string expected_wire;
    std::vector<std::string> expected_words;
    std::string leader = "nobody";
    auto send = [&](const std::string& line) { expected_wire += line + "\r\n"; };
    for (int round = 0; round < 160; ++round) {
        // Mark bytes from the server are in the mix: they must stay harmless too.
        const std::string a = hostile_text(random, false);
        const std::string b = hostile_text(random, true);
        std::string line;
        std::string shown;
        switch (round % 10) {
            case 0:
                line = a + " tells you " + b;
                shown = "TELL from " + strip_data_marks(a) + ": " + strip_data_marks(b) + "\n\r";
                break;
            case 1:
                line = a + " asks: " + b;
                send("tell friend " + strip_data_marks(b));
                break;
            case 2:
                line = a + " says 'follow me'";
                send(strip_data_marks(a).empty() ? "follow" : "follow " + strip_data_marks(a));
                break;
            case 3:
                line = a + " shouts " + b;
                send("say " + strip_data_marks(b));
                for (int i = 1; i <= 2; ++i) {
                    std::string yell = "yell";
                    if (!strip_data_marks(a).empty()) yell += " " + strip_data_marks(a);
                    send(yell + " " + std::to_string(i));
                }
                break;
            case 4:
                line = a + " goes " + b;
                send(strip_data_marks(b));
                break;
            case 5:
                line = "LEAD " + b;
                leader = strip_data_marks(b);
                break;
            case 6:
                line = "WHO?";
                send("tell " + leader);
                break;
            case 7:
                line = b + " whispers " + a;
                // The substitute makes "a asks: b", which fires the reply action.
                if (!a.empty()) send("tell friend " + strip_data_marks(b));
                break;
            case 8:
                line = "SYS " + b;
                expected_words.push_back(strip_data_marks(b));
                break;
            case 9:
                line = "HP " + std::to_string(round) + "!";
                if (round < 100) send("drink");
                break;
        }
        SCOPED_TRACE("line: " + line);
        deliver(s, line + "\r\n");
        const std::string out = t.out();
        if (!shown.empty()) {
            EXPECT_NE(out.find(shown), std::string::npos) << out;
        }
        EXPECT_EQ(out.find("#UNKNOWN"), std::string::npos) << out;
        EXPECT_EQ(out.find("#OK. $"), std::string::npos) << out;
        ASSERT_FALSE(s->closed);
    }
    EXPECT_EQ(sent_since_setup(expected_wire.size()), expected_wire);
    run_shell_commands();
    std::string words_written;
    for (const std::string& w : expected_words)
        words_written += w + "\n";
    EXPECT_EQ(read_file(scratch.path() / "words"), words_written);
    EXPECT_TRUE(nothing_injected());
}

// The attacks of the report, each with the fixture's triggers: the server text, an optional typed
// line after it, what the server must get and what the screen must show.
TEST_F(ServerDataTest, ReportedAttacksStayText) {
    const std::string out_file = (scratch.path() / "out").string();
    t.type("#action {^RUN %1} {#system printf '%s' $1 > " + out_file + "}");
    t.type("#action {^QUOTED %1} {#system printf '%s' \"%1\" '%1' \\%1 $%1 >> " + out_file + "}");
    t.out();
    struct Case {
        std::string from_server;
        std::string typed;
        std::string wire;
        std::string screen;
    };
    const Case cases[] = {
        // The example of #help action, and #end through it.
        {"Bob tells you hi;#system touch pwned\r\n", "", "",
         "TELL from Bob: hi;#system touch pwned\n\r"},
        {"Ann tells you bye;#end\r\n", "", "", "TELL from Ann: bye;#end\n\r"},
        // {reply %2}, and a substitute that feeds it.
        {"Ann asks: hi;#end\r\n", "", "tell friend hi;#end\r\n", ""},
        {"x;#end whispers Ann\r\n", "", "tell friend x;#end\r\n", ""},
        // A player called $pw: the capture is not expanded again.
        {"$pw says 'follow me'\r\n", "", "follow $pw\r\n", ""},
        // {%%2} with a closing brace in the text.
        {"x shouts }{#end}\r\n", "", "say }{#end}\r\nyell x 1\r\nyell x 2\r\n", ""},
        // A speedwalk and a command word from the server are one line of text.
        {"x goes 3n2e\r\n", "", "3n2e\r\n", ""},
        {"x goes #end\r\n", "", "#end\r\n", ""},
        // A variable set from a capture inserts text later too.
        {"LEAD ;#end\r\n", "", "", ""},
        {"WHO?\r\n", "", "tell ;#end\r\n", ""},
        // GMCP: a hook's %1, and a typed $[...] that holds a command.
        {gmcp("Comm.Say {\"text\":\"x;#end\"}"), "", "say {\"text\":\"x;#end\"}\r\n", ""},
        {gmcp("Room.Info {\"name\":\"Hall;#system touch pwned\"}"), "#showme $[Room.Info.name]", "",
         "Hall;#system touch pwned\n\r"},
        {gmcp("Room.Info {\"name\":\"{$pw}\"}"), "say $[Room.Info.name];n", "say {$pw}\r\nn\r\n",
         "ROOM {$pw} Room.Info\n\r"},
        // A line end in the text sends no second line.
        {gmcp("Room.Info {\"name\":\"a\\nquit\"}"), "say $[Room.Info.name]", "say a quit\r\n", ""},
        {gmcp("Comm.Say {\"text\":\r\n\"quit\"}"), "", "say {\"text\":  \"quit\"}\r\n", ""},
        // $N drops ';' as it always did, and $(...) reaches the shell as text.
        {"RUN $(touch pwned);`touch pwned2`\r\n", "", "", ""},
        {"QUOTED it's \"$(touch pwned3)\"\r\n", "", "", ""},
        // Mark bytes from the server cannot open or close anything.
        {"\x0f\x0e tells you \x0f;#end\x0e{\r\n", "", "", "TELL from : ;#end{\n\r"},
    };
    std::string wire;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from_server + " / " + c.typed);
        deliver(s, c.from_server);
        if (!c.typed.empty()) t.type(c.typed);
        const std::string out = t.out();
        wire += c.wire;
        EXPECT_EQ(sent_since_setup(wire.size()), wire);
        if (!c.screen.empty()) {
            EXPECT_NE(out.find(c.screen), std::string::npos) << out;
        }
        ASSERT_FALSE(s->closed);
    }
    // Both #system commands got the text as words, and only as words.
    ASSERT_EQ(t.platform.shell_words.size(), 2u);
    EXPECT_EQ(t.platform.shell_words[0], std::vector<std::string>{"$(touch pwned)`touch pwned2`"});
    // Each reference suits its place: in double quotes, in single quotes, after a '$'. "\\%1" is
    // the player's own escape: a literal %1.
    EXPECT_EQ(t.platform.shell_commands[1],
              "printf '%s' \"${1}\" ''\"${2}\"'' %1 $\"\"\"${3}\" >> " + out_file);
    run_shell_commands();
    const std::string text = "it's \"$(touch pwned3)\"";
    EXPECT_EQ(read_file(out_file), "$(touch pwned)`touch pwned2`" + text + text + "%1$" + text);
    EXPECT_TRUE(nothing_injected());
}

// Game data never passed a session's terminal stage: wherever it is shown, only its text and
// colours reach the screen.
TEST_F(ServerDataTest, GameDataShowsOnlyTextAndColours) {
    const std::string hostile =
        "\\u001b]52;c;cHduZWQ=\\u0007\\u001b[2J\\u001b[31mHall\\u001b[0m\\u009b6n";
    deliver(s, gmcp("Room.Info {\"name\":\"" + hostile + "\"}"));
    const std::string shown = "\x1b[31mHall\x1b[0m";
    for (const char* typed : {"#showme $[Room.Info.name]", "#gmcp Room.Info.name"}) {
        SCOPED_TRACE(typed);
        t.out();
        t.type(typed);
        const std::string out = t.out();
        EXPECT_NE(out.find(shown), std::string::npos) << out;
        for (const char* removed : {"\x1b]", "\x1b[2J", "\xc2\x9b", "\x07"})
            EXPECT_EQ(out.find(removed), std::string::npos) << out;
    }
}

// What the player typed keeps its meaning byte for byte: ';' between typed commands, variables
// the player set, alias arguments, speedwalks.
TEST_F(ServerDataTest, PlayerTextKeepsItsMeaning) {
    t.type("#variable {go} {n;e}");
    t.type("$go;2s");
    t.type("reply {a;b} c");
    t.type("#showme $pw {x;y}");
    // The alias argument is the player's: its ';' splits the expansion, as it always did.
    const std::string wire = "n\r\ne\r\ns\r\ns\r\ntell friend a\r\nb\r\n";
    EXPECT_EQ(sent_since_setup(wire.size()), wire);
    EXPECT_NE(t.out().find("hunter2 {x;y}\n\r"), std::string::npos);
}

}  // namespace
}  // namespace quorle::test
