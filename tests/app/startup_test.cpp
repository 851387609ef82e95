/*
 * Checks the calls that start, run and end the client against a TestClient, which records screen
 * writes and turns process exit into a ProcessExit exception. Startup files are real files in a
 * scratch directory, and the network passes run over connections to a local server. Taking t.out()
 * also empties the record, so several tests call it once just to drop the connection messages
 * before the output they compare. Server bytes arrive in their own time, so the tests wait for a
 * connection or a byte count, or repeat passes up to a limit, before judging.
 */
#include "app/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <optional>

#include "base/client.h"
#include "files/file_places.h"
#include "session/connection.h"
#include "session/pipeline.h"
#include "session/relay_fixture.h"
#include "session/session_record.h"
#include "support/loopback_server.h"
#include "support/scratch_dir.h"
#include "support/test_client.h"

namespace quorle::test {

// Every line is one write of 52 bytes: 50 columns and the two-byte line end, so the closing '#'
// sits at index 49.
TEST(Banner, EightLinesOfFifty) {
    TestClient t;
    show_banner(t.client);
    ASSERT_EQ(t.platform.writes.size(), 8u);
    const std::string stars(50, '#');
    EXPECT_EQ(t.platform.writes[0], stars + "\n\r");
    EXPECT_EQ(t.platform.writes[1], "#              Q U O R L E    1.0.0              #\n\r");
    EXPECT_EQ(t.platform.writes[7], stars + "\n\r");
    for (const std::string& w : t.platform.writes) {
        ASSERT_EQ(w.size(), 52u) << w;
        EXPECT_EQ(w.front(), '#');
        EXPECT_EQ(w.substr(49), "#\n\r");
    }
}

// The columns add up: 15 for the border and indent, 12 for the name, 12 for the version and 10
// blanks make 49, which leaves the last of the 50 for the border. Changing one width means
// changing another.
TEST(Banner, SecondLineLayout) {
    TestClient t;
    show_banner(t.client);
    std::string line = t.platform.writes[1];
    EXPECT_EQ(line.substr(0, 15), "#" + std::string(14, ' '));
    EXPECT_EQ(line.substr(15, 12), "Q U O R L E ");
    char version[16];
    // Pads on the left to 12 characters, the width of the version field; a longer text would not
    // fit the slice compared below.
    std::snprintf(version, sizeof version, "%12s", VERSION_TEXT);
    EXPECT_EQ(line.substr(27, 12), version);
    EXPECT_EQ(line.substr(39, 10), std::string(10, ' '));
}

// Each case runs in a fresh directory with its own HOME; the command files add a completion
// word, which tells which file was read.
class StartupFile : public ::testing::Test {
  protected:
    // The stream is a temporary, so the file is flushed and closed by the end of the statement and
    // can be read at once. The parent directory must already exist.
    void write(const std::filesystem::path& path, std::string_view word) {
        std::ofstream(path) << "#tabadd " << word << "\n";
    }
    // Declared before the client, so the directory and HOME are already switched when the client
    // is built, and are put back only after it is destroyed.
    ScratchDir scratch_{"start", ScratchDir::Enter::cwd_and_home};
    TestClient t;
};

// Both files exist, yet only one word arrives: the first file found ends the search, and the two
// are not merged.
TEST_F(StartupFile, CurrentDirectoryFirst) {
    write(".quorlerc", "cwd");
    write(scratch_.home() / ".quorlerc", "home");
    read_startup_file(t.client, {});
    EXPECT_EQ(t.client.completion.words, std::vector<std::string>{"cwd"});
    EXPECT_EQ(t.client.places.home_dir, ".");
    EXPECT_EQ(t.client.switches.verbose_start, 0);
}

TEST_F(StartupFile, ThenHome) {
    write(scratch_.home() / ".quorlerc", "home");
    read_startup_file(t.client, {});
    EXPECT_EQ(t.client.completion.words, std::vector<std::string>{"home"});
    // The home directory is set to where the file was found: HOME here, but "." when the current
    // directory supplied it.
    EXPECT_EQ(t.client.places.home_dir, scratch_.home().string());
}

// After the current directory and HOME: $XDG_CONFIG_HOME/quorle/quorlerc, by default under
// ~/.config.
TEST_F(StartupFile, LastInTheXdgConfigDirectory) {
    const std::filesystem::path config = scratch_.home() / ".config" / "quorle";
    const std::filesystem::path other = scratch_.path() / "xdg";
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(other / "quorle");
    write(config / "quorlerc", "dotconfig");
    write(other / "quorle" / "quorlerc", "xdg");
    struct Case {
        // No value means the variable is unset, which is a different case from a value that is
        // ignored.
        std::optional<std::string> xdg;
        bool home_file;
        std::vector<std::string> words;
    };
    // The case with a home file has to stay last: the loop writes that file and never removes it,
    // so it would win over the XDG folders in later cases.
    const Case cases[] = {
        {std::nullopt, false, {"dotconfig"}},
        {other.string(), false, {"xdg"}},
        {"relative/is/ignored", false, {"dotconfig"}},
        {other.string(), true, {"home"}},
    };
    for (const Case& c : cases) {
        if (c.home_file) write(scratch_.home() / ".quorlerc", "home");
        // Completion words add up within a client, so each case needs a new one.
        TestClient fresh;
        if (c.xdg)
            fresh.client.environment.set("XDG_CONFIG_HOME", *c.xdg);
        else
            fresh.client.environment.unset("XDG_CONFIG_HOME");
        read_startup_file(fresh.client, {});
        EXPECT_EQ(fresh.client.completion.words, c.words) << c.xdg.value_or("unset");
    }
}

// Having no startup file is normal and must not produce a message.
TEST_F(StartupFile, NeitherShowsNothing) {
    read_startup_file(t.client, {});
    EXPECT_TRUE(t.client.completion.words.empty());
    EXPECT_EQ(t.out(), "");
}

// A leading argument that starts with -v turns on the verbose start, and the file name may follow
// it. With "named.rc" first, the name is taken and the later -v has no effect, so verbose stays 0.
TEST_F(StartupFile, Arguments) {
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> words;
        int verbose;
    };
    // The default file is present in every case, so the word "named" alone proves that a named
    // file replaces the search.
    write(".quorlerc", "startup");
    write("named.rc", "named");
    const Case cases[] = {
        {{"-v"}, {"startup"}, 1},
        {{"-v", "named.rc"}, {"named"}, 1},
        {{"-vx", "named.rc"}, {"named"}, 1},
        {{"named.rc"}, {"named"}, 0},
        {{"named.rc", "-v"}, {"named"}, 0},
    };
    for (const Case& c : cases) {
        TestClient fresh;
        read_startup_file(fresh.client, c.arguments);
        EXPECT_EQ(fresh.client.completion.words, c.words) << c.arguments[0];
        EXPECT_EQ(fresh.client.switches.verbose_start, c.verbose) << c.arguments[0];
    }
}

TEST(QuitOnSignal, ClosesSessionsThenSaysFarewell) {
    LoopbackServer server;
    TestClient t;
    t.type("#session x {" + server.address() + "}");
    ASSERT_TRUE(server.wait_for_connections(1));
    ASSERT_EQ(t.client.session_list.size(), 1u);
    t.out();
    // The call ends by throwing from the exit, so reaching the line after it is a failure.
    try {
        quit_on_signal(t.client);
        FAIL() << "quit_on_signal returned";
    } catch (const ProcessExit& e) {
        EXPECT_EQ(e.status, 0);
    }
    std::string out = t.out();
    EXPECT_NE(out.find("#SESSION 'x' DIED."), std::string::npos) << out;
    const std::string farewell =
        "\n\rYour fireball hits QUORLE with full force, causing an immediate death.\n\r"
        "QUORLE is dead! R.I.P.\n\r"
        "Your blood freezes as you hear QUORLE's death cry.\n\r";
    // Keeps the subtraction below from wrapping around when the output is shorter than the
    // farewell.
    ASSERT_GE(out.size(), farewell.size());
    // Compares the tail, so nothing may be written after the farewell, the session's closing
    // message included.
    EXPECT_EQ(out.substr(out.size() - farewell.size()), farewell);
    EXPECT_TRUE(t.client.session_list.empty());
}

// The 17 bytes are the scroll region reset (3), the colour reset (4), the screen clear (4), the
// line end (2) and "Your" (4).
TEST(QuitOnSignal, SplitModeResetsScreenFirst) {
    TestClient t;
    t.client.screen.split_active = 1;
    EXPECT_THROW(quit_on_signal(t.client), ProcessExit);
    EXPECT_EQ(t.out().substr(0, 17), "\x1b[r\x1b[0m\x1b[2J\n\rYour");
}

// Leaving keypad mode takes 2 bytes, the colour reset 4 and the line end 2, which makes 8. Without
// split mode the screen is not cleared.
TEST(QuitOnSignal, KeypadModeGivenBackInPlainMode) {
    TestClient t;
    t.client.screen.keypad_application = true;
    EXPECT_THROW(quit_on_signal(t.client), ProcessExit);
    EXPECT_EQ(t.out().substr(0, 8), "\x1b>\x1b[0m\n\r");
}

TEST(CommandLine, HelpVersionAndOptions) {
    struct Case {
        std::vector<std::string> arguments;
        // -1 lets the start go on with neither text filled, 0 comes with text in out, and 2
        // refuses the arguments with text in err.
        int status;
    };
    const Case cases[] = {
        {{}, -1},          {{"-v"}, -1},       {{"-vx", "file"}, -1},
        {{"file"}, -1},    {{"--help"}, 0},    {{"--version"}, 0},
        {{"-h"}, 2},       {{"--verbose"}, 2}, {{"file", "-v"}, 2},
        {{"-v", "-v"}, 2}, {{"-"}, 2},
    };
    for (const Case& c : cases) {
        std::string out, err;
        EXPECT_EQ(check_command_line(c.arguments, out, err), c.status)
            << (c.arguments.empty() ? "" : c.arguments.back());
        EXPECT_EQ(out.empty(), c.status != 0);
        EXPECT_EQ(err.empty(), c.status != 2);
    }
}

// --help names every folder the help file is looked for in beyond the current one and $HOME,
// as the program really searches them, written plainly.
TEST(CommandLine, HelpNamesTheFoldersSearched) {
    for (const std::string program_dir : {"/opt/game/bin", ""}) {
        SCOPED_TRACE(program_dir);
        TestClient t;
        t.client.places.program_dir = program_dir;
        std::string out, err;
        ASSERT_EQ(check_command_line({"--help"}, out, err, program_dir), 0);
        // The expected folders come from the search function itself, so a folder added there but
        // not to the help text fails here.
        const std::vector<std::string> places = shipped_file_places(t.client, ".qu_help.txt");
        ASSERT_FALSE(places.empty());
        for (const std::string& place : places) {
            // Normalising works on the text alone, so /opt/game need not exist; a path such as
            // /opt/game/bin/../share/quorle becomes /opt/game/share/quorle.
            std::string folder =
                std::filesystem::path(place).parent_path().lexically_normal().string();
            // Drops a trailing slash but keeps the root folder "/" whole.
            if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
            // The indent and the line end are part of the match, so a folder that is only the
            // beginning of a longer path does not count.
            EXPECT_NE(out.find("\n  " + folder + "\n"), std::string::npos) << folder << "\n" << out;
        }
        // The data folder beside the program's bin folder.
        if (!program_dir.empty()) {
            EXPECT_NE(out.find("\n  /opt/game/share/quorle\n"), std::string::npos) << out;
        }
    }
}

TEST(NetworkPass, ShowsServerText) {
    LoopbackServer server;
    TestClient t;
    t.type("#session x {" + server.address() + "}");
    ASSERT_TRUE(server.wait_for_connections(1));
    t.out();
    server.send("Hello there\r\n");
    std::string seen;
    // The text may come late or in pieces, so output is gathered over several passes, with a limit
    // that ends the test if it never comes.
    for (int pass = 0; pass < 20 && seen.find("Hello there") == std::string::npos; ++pass) {
        network_pass(t.client, 250);
        seen += t.out();
    }
    EXPECT_NE(seen.find("Hello there"), std::string::npos) << seen;
}

// Bytes read ahead no longer show on the socket; the pass serves them anyway, one screen write
// per block.
TEST(NetworkPass, ServesEveryBlockReadAhead) {
    LoopbackServer server;
    TestClient t;
    t.type("#session x {" + server.address() + "}");
    ASSERT_TRUE(server.wait_for_connections(1));
    Session* s = t.client.active_session;
    ASSERT_NE(s, nullptr);
    t.out();
    std::string sent;
    for (int i = 0; i < 30; ++i)
        sent += std::string(98, static_cast<char>('a' + i % 26)) + "\r\n";  // 3000 bytes
    server.send(sent);
    std::string seen;
    std::size_t writes = 0;
    for (int pass = 0; pass < 40 && seen.size() < sent.size(); ++pass) {
        network_pass(t.client, 250);
        for (const std::string& write : t.platform.writes)
            EXPECT_LE(write.size(), 512u);
        // Counted before t.out(), which empties the list of writes.
        writes += t.platform.writes.size();
        seen += t.out();
    }
    EXPECT_EQ(seen, sent);
    // Five blocks of 512 bytes hold only 2560, so 3000 bytes need at least six writes.
    EXPECT_GE(writes, 6u);
    EXPECT_EQ(buffered_input(*s), 0u);
}

// Topping up a short rest takes what made the socket readable; the pass must then not wait in a
// receive for bytes that will not come.
TEST(NetworkPass, NeverWaitsOnASocketDrainedByTheTopUp) {
    LoopbackServer server;
    TestClient t;
    t.type("#session x {" + server.address() + "}");
    ASSERT_TRUE(server.wait_for_connections(1));
    Session* s = t.client.active_session;
    ASSERT_NE(s, nullptr);
    t.out();
    const std::string first(1000, 'a'), second(2000, 'b');
    server.send(first);
    // Waiting until all 1000 bytes are there fixes how the first read splits them; otherwise the
    // 488 left over would depend on timing.
    ASSERT_TRUE(wait_for_bytes(s->link.socket, 1000));
    // 512 handed out (held as the start of a line), 488 left over.
    ASSERT_EQ(process_session_input(t.client, s), 0);
    server.send(second);
    ASSERT_TRUE(wait_for_bytes(s->link.socket, 2000));

    // Runs on its own thread so that a pass stuck in a receive shows up as a timeout rather than
    // hanging the test.
    auto pass = std::async(std::launch::async, [&t] { network_pass(t.client, 250); });
    const bool finished = pass.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!finished) server.send("!");  // lets a pass stuck in a receive go on
    pass.wait();
    EXPECT_TRUE(finished) << "the pass waited in a receive on an empty socket";
    // The 512 bytes held earlier must come out first, followed by the 488 left over and the 2000
    // new ones, all from this one pass.
    EXPECT_EQ(t.out(), first + second);
}

TEST(NetworkPass, ClosedServerClosesSession) {
    LoopbackServer server;
    TestClient t;
    t.type("#session x {" + server.address() + "}");
    ASSERT_TRUE(server.wait_for_connections(1));
    server.close_connection();
    for (int pass = 0; pass < 20 && !t.client.session_list.empty(); ++pass)
        network_pass(t.client, 250);
    EXPECT_TRUE(t.client.session_list.empty());
    EXPECT_EQ(t.client.active_session, nullptr);
    EXPECT_TRUE(t.client.closed_sessions.empty());  // reaped at the end of the pass
}

// Nothing orders the wake and the start of the sleep, so a wake that comes first must count too.
// The sleep limit is far above the 10 seconds waited, so finishing in time means the wake ended
// it.
TEST(NetworkPass, WakePipeEndsTheSleepWithoutSessions) {
    TestClient t;
    ASSERT_TRUE(open_wake_pipe(t.client));
    auto pass = std::async(std::launch::async, [&t] { network_pass(t.client, 60000); });
    wake_network_loop(t.client);
    EXPECT_EQ(pass.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The pass must be over before its descriptors are closed, even when the check above failed.
    pass.wait();
    ::close(t.client.loop.wake_fd);
    ::close(t.client.loop.wake_write_fd);
}

}  // namespace quorle::test
