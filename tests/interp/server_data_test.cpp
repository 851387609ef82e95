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

#include "core/client.h"
#include "core/pipeline.h"
#include "interp/data_text.h"
#include "interp/parser.h"
#include "session/relay_fixture.h"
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

// JSON string literal for a value.
std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ServerDataTest : public RelayTest {
  protected:
    ScratchDir scratch{"data", ScratchDir::Enter::cwd_and_home};
    Session* s = nullptr;

    void SetUp() override {
        client.message_flags.fill(0);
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
    auto send = [&](const std::string& line) { expected_wire += line + "\n\r"; };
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
        if (!shown.empty()) EXPECT_NE(out.find(shown), std::string::npos) << out;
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

}  // namespace
}  // namespace quorle::test
