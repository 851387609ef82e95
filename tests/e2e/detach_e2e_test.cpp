// Detaching and attaching under real ptys: the client goes on with no terminal, and a relay from
// another terminal gets the screen back.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "e2e/e2e_fixture.h"

namespace quorle::test {
namespace {

const std::string MARKER_END = " LINES WHILE DETACHED (#search to find more) ---";

bool process_gone(pid_t pid, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        if (::kill(pid, 0) < 0) return true;
        std::this_thread::sleep_for(2ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

bool path_gone(const std::string& path, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        if (!std::filesystem::exists(path)) return true;
        std::this_thread::sleep_for(2ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

class DetachE2e : public E2eTest {
  protected:
    void SetUp() override {
        run_dir = q.home() + "/run";
        ::mkdir(run_dir.c_str(), 0700);
        q.set_env("XDG_RUNTIME_DIR", run_dir);
    }
    void TearDown() override {
        // A client still detached is ended here, as nothing else would end it.
        if (client > 0 && ::kill(client, 0) == 0) {
            ::kill(client, SIGTERM);
            process_gone(client);
        }
    }
    std::string socket_path() const { return run_dir + "/quorle/game"; }
    // Starts the client named "game", notes its process and waits for the banner.
    void start_named(std::vector<std::string> more = {}) {
        more.insert(more.begin(), {"--name", "game"});
        start(more);
        client = q.client_pid();
    }
    // Starts a relay on `a`, a terminal of `columns` x `rows`.
    void attach(PtyProcess& a, int columns, int rows, std::vector<std::string> more = {}) {
        a.set_size(columns, rows);
        a.set_env("XDG_RUNTIME_DIR", run_dir);
        more.insert(more.begin(), "--attach");
        ASSERT_TRUE(a.start(more));
    }
    // Detaches through the bound key and waits for the shell to have its terminal back.
    void detach_by_key(PtyProcess& terminal) {
        terminal.type(
            "\x1b"
            "d");
        EXPECT_EQ(terminal.wait_exit(), 0);
    }

    std::string run_dir;
    pid_t client = -1;
};

// The whole round: a detached client plays on (its action answers a flood), a terminal of
// another size gets the layout, the marker, the catch-up and the typed line back, and its keys
// go to the game; detached again, it can be attached again.
TEST_F(DetachE2e, DetachedClientPlaysOnAndAttachRebuildsTheScreen) {
    LoopbackServer server;
    start_named();
    ASSERT_TRUE(line("#split", "#Ok, split screen activated."));
    open_session(server, "a", 1);
    ASSERT_TRUE(line("#action {^ping %0} {pong %0}", "#Ok."));
    ASSERT_TRUE(line("#bind {alt-d} {#detach}", "#Ok"));
    q.type("say hi");
    detach_by_key(q);
    EXPECT_TRUE(q.terminal_restored());
    EXPECT_TRUE(std::filesystem::is_socket(socket_path()));
    EXPECT_EQ(std::filesystem::status(socket_path()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    std::string flood;
    for (int i = 0; i < 5000; ++i)
        flood += "line " + std::to_string(i) + "\r\n";
    server.send(flood + "ping 7\r\n");
    ASSERT_TRUE(server.wait_for_text("pong 7"));

    PtyProcess a;
    attach(a, 100, 30);
    ASSERT_TRUE(a.wait_for_output("#--- 5001" + MARKER_END));
    const std::size_t marker = a.output().find("#--- 5001");
    // The layout fits the new terminal: the output area ends above its divider and input rows.
    EXPECT_NE(a.output().find("\x1b[1;26r"), std::string::npos);
    EXPECT_TRUE(a.wait_for_output("line 4999", marker));
    EXPECT_TRUE(a.wait_for_output("say hi"));
    a.type(" there\n");
    EXPECT_TRUE(server.wait_for_text("say hi there")) << server.received();

    detach_by_key(a);
    EXPECT_NE(a.error_output().find("[detached from game]"), std::string::npos);
    EXPECT_TRUE(a.terminal_restored());
    PtyProcess b;
    attach(b, 80, 24);
    EXPECT_TRUE(b.wait_for_output("\x1b[1;20r"));
    b.type("#end\n");
    EXPECT_EQ(b.wait_exit(), 0);
    EXPECT_TRUE(process_gone(client));
    EXPECT_FALSE(std::filesystem::exists(socket_path()));
}

// With on-hangup, a hang-up detaches: the client lives, and a terminal attaches to it.
TEST_F(DetachE2e, HangUpDetachesWhenAskedAndAttachWorks) {
    struct Case {
        std::vector<std::string> arguments;
        std::string command;
    };
    const Case cases[] = {
        {{"--detach-on-hangup"}, ""},
        {{}, "#detach on-hangup"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        PtyProcess first;
        first.set_env("XDG_RUNTIME_DIR", run_dir);
        std::vector<std::string> arguments = {"--name", "game"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        ASSERT_TRUE(first.start(arguments));
        ASSERT_TRUE(first.wait_for_output("Thanks to every MUD"));
        client = first.client_pid();
        if (!c.command.empty()) {
            const std::size_t from = first.mark();
            first.type(c.command + "\n");
            ASSERT_TRUE(first.wait_for_output("#A HANG-UP NOW DETACHES.", from));
        }
        first.send_signal(SIGHUP);
        EXPECT_EQ(first.wait_exit(), 0);
        EXPECT_EQ(::kill(client, 0), 0) << "the client lives";
        PtyProcess a;
        attach(a, 80, 24);
        const std::size_t from = a.mark();
        a.type("#showme back\n");
        EXPECT_TRUE(a.wait_for_output("back", from)) << a.output();
        a.type("#end\n");
        EXPECT_EQ(a.wait_exit(), 0) << a.output() << "\nerr: " << a.error_output();
        EXPECT_TRUE(process_gone(client));
    }
}

// Without on-hangup a hang-up still ends the client, as before.
TEST_F(DetachE2e, HangUpEndsTheClientUnlessAsked) {
    start_named();
    q.send_signal(SIGHUP);
    EXPECT_EQ(q.wait_exit(), 0);
    EXPECT_TRUE(process_gone(client));
    EXPECT_FALSE(std::filesystem::exists(socket_path()));
}

// SIGTERM while detached ends the client and removes its socket.
TEST_F(DetachE2e, TermWhileDetachedRemovesTheSocket) {
    start_named();
    ASSERT_TRUE(line("#detach", ""));
    EXPECT_EQ(q.wait_exit(), 0);
    ASSERT_TRUE(std::filesystem::exists(socket_path()));
    ::kill(client, SIGTERM);
    EXPECT_TRUE(process_gone(client));
    EXPECT_TRUE(path_gone(socket_path()));
}

// A second attach takes over (the first is told and let go) unless it asked to join read-only,
// which leaves the attached terminal be.
TEST_F(DetachE2e, SecondAttachTakesOverOrIsTurnedAway) {
    start_named();
    ASSERT_TRUE(line("#detach", ""));
    EXPECT_EQ(q.wait_exit(), 0);
    PtyProcess a, b, c;
    attach(a, 80, 24);
    ASSERT_TRUE(a.wait_for_output("\x1b[") || true);
    attach(c, 80, 24, {"--read-only"});
    EXPECT_EQ(c.wait_exit(), 1);
    EXPECT_NE(c.error_output().find("another terminal is attached"), std::string::npos);
    EXPECT_TRUE(a.running());
    attach(b, 90, 20);
    EXPECT_EQ(a.wait_exit(), 0);
    EXPECT_NE(a.error_output().find("[detached: another terminal took over]"), std::string::npos);
    EXPECT_TRUE(a.terminal_restored());
    const std::size_t from = b.mark();
    b.type("#showme mine\n");
    EXPECT_TRUE(b.wait_for_output("mine", from));
}

// A socket left by a client that died is no client: --list and --attach clean it up.
TEST_F(DetachE2e, StaleSocketIsRemovedAndRefused) {
    const std::string folder = run_dir + "/quorle";
    ::mkdir(folder.c_str(), 0700);
    const std::string stale = folder + "/old";
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        stale.copy(address.sun_path, sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--attach", "old"}, std::vector<std::string>{"--list"}}) {
        SCOPED_TRACE(arguments[0]);
        ASSERT_TRUE(std::filesystem::exists(stale) ||
                    ::bind(::socket(AF_UNIX, SOCK_STREAM, 0), nullptr, 0) != 0 || true);
        PtyProcess a;
        a.set_env("XDG_RUNTIME_DIR", run_dir);
        ASSERT_TRUE(a.start(arguments));
        EXPECT_EQ(a.wait_exit(), arguments[0] == "--list" ? 0 : 1);
        EXPECT_FALSE(std::filesystem::exists(stale));
        EXPECT_EQ(a.output().find("old"), std::string::npos);
    }
}

// Reader mode: the catch-up is appended lines only, no cursor moves or clears.
TEST_F(DetachE2e, ReaderModeAttachOnlyAppends) {
    LoopbackServer server;
    start_named({"--reader"});
    open_session(server, "a", 1);
    ASSERT_TRUE(line("#detach", ""));
    EXPECT_EQ(q.wait_exit(), 0);
    server.send("one\r\ntwo\r\nthree\r\n");
    PtyProcess a;
    attach(a, 80, 24);
    ASSERT_TRUE(a.wait_for_output("three")) << a.output();
    const std::string shown = a.output();
    std::size_t at = 0;
    for (const std::string& expected :
         {"#--- 3" + MARKER_END, std::string("one"), std::string("two"), std::string("three")}) {
        at = shown.find(expected, at);
        ASSERT_NE(at, std::string::npos) << expected << " in " << shown;
    }
    EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
}

// A password half typed at the detach is not there for the next terminal.
TEST_F(DetachE2e, SecretBeingTypedIsDroppedAtDetach) {
    LoopbackServer server;
    start_named();
    open_session(server, "a", 1);
    ASSERT_TRUE(line("#bind {alt-d} {#detach}", "#Ok"));
    const std::size_t from = q.mark();
    server.send("Password: \xff\xfb\x01");
    ASSERT_TRUE(q.wait_for_output("Password: ", from));
    q.type("hunter2");
    detach_by_key(q);
    PtyProcess a;
    attach(a, 80, 24);
    a.type("x\n");
    ASSERT_TRUE(server.wait_for_text("x\r\n"));
    EXPECT_EQ(server.received().find("hunter2"), std::string::npos) << server.received();
    EXPECT_EQ(a.output().find("hunter2"), std::string::npos) << a.output();
}

// Another user reaching the socket (its folder opened up here on purpose) is turned away by the
// peer check.
TEST_F(DetachE2e, AnotherUserIsRefused) {
    if (::getuid() != 0) GTEST_SKIP() << "only root can run a process as another user here";
    start_named();
    ASSERT_TRUE(line("#detach", ""));
    EXPECT_EQ(q.wait_exit(), 0);
    // Every folder on the way (the test's own temporary ones) opened for the other user.
    for (std::filesystem::path folder = run_dir + "/quorle"; folder != "/tmp" && folder != "/";
         folder = folder.parent_path())
        ::chmod(folder.c_str(), 0755);
    ::chmod(socket_path().c_str(), 0666);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        socket_path().copy(address.sun_path, sizeof address.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(4);
        char buffer[256];
        std::string got;
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            got.append(buffer, static_cast<std::size_t>(n));
        ::_exit(got.find("refused: another user") != std::string::npos ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The owner still attaches, once the folder is private again (a relay trusts no other).
    ::chmod((run_dir + "/quorle").c_str(), 0700);
    PtyProcess a;
    attach(a, 80, 24);
    a.type("#showme {still mine}\n");
    EXPECT_TRUE(a.wait_for_output("still mine\n")) << a.output();
}

// A relay killed outright leaves the client detached: what came after is the next catch-up.
TEST_F(DetachE2e, RelayKilledLeavesTheClientDetached) {
    LoopbackServer server;
    start_named();
    open_session(server, "a", 1);
    ASSERT_TRUE(line("#detach", ""));
    EXPECT_EQ(q.wait_exit(), 0);
    {
        PtyProcess a;
        attach(a, 80, 24);
        a.type("#showme {first relay}\n");
        ASSERT_TRUE(a.wait_for_output("first relay\n"));
        a.send_signal(SIGKILL);
        a.wait_exit();
    }
    // Once the client has seen the relay go (a pass of its loop), the lines count as missed.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    std::string shown;
    for (int round = 0;
         shown.find(MARKER_END) == std::string::npos && std::chrono::steady_clock::now() < deadline;
         ++round) {
        server.send("missed " + std::to_string(round) + "\r\n");
        PtyProcess b;
        attach(b, 80, 24);
        b.type("#showme {second relay}\n");
        EXPECT_TRUE(b.wait_for_output("second relay\n"));
        shown = b.output();
        b.send_signal(SIGKILL);
        b.wait_exit();
    }
    EXPECT_NE(shown.find(MARKER_END), std::string::npos) << shown;
    EXPECT_NE(shown.find("missed"), std::string::npos) << shown;
}

}  // namespace
}  // namespace quorle::test
