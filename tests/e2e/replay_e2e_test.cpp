// quorle --replay without a terminal: standard input from /dev/null and pipes for the output. The
// output of a fixture recording is fixed by files under tests/replay/fixtures, and so is the
// difference two command files make.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/file_text.h"
#include "support/scratch_dir.h"

namespace quorle::test {
namespace {

const std::string FIXTURES = std::string(QUORLE_SOURCE_DIR) + "/tests/replay/fixtures/";

void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

struct Outcome {
    std::optional<int> status;  // empty when it did not end in time (it is killed then)
    std::string out;
    std::string err;
};

// Runs a program with no terminal anywhere, reading both pipes until it ends (bounded).
Outcome run_program(const std::vector<std::string>& arguments) {
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        ::setsid();  // no controlling terminal either
        std::vector<char*> argv;
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    Outcome result;
    pollfd fds[] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* into[] = {&result.out, &result.err};
    int open = 2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        if (::poll(fds, 2, 100) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                into[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    if (open > 0) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (open == 0 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    for (const pollfd& p : fds)
        if (p.fd >= 0) ::close(p.fd);
    return result;
}

Outcome replay(const std::string& recording, const std::vector<std::string>& more = {}) {
    std::vector<std::string> arguments = {QUORLE_BINARY, "--replay", recording};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return run_program(arguments);
}

TEST(ReplayEndToEnd, HeadlessOutputOfTheFixtureIsFixed) {
    for (const std::string name : {"fighter", "watcher"}) {
        SCOPED_TRACE(name);
        const Outcome r = replay(FIXTURES + "game.qrec", {"--commands", FIXTURES + name + ".rc"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, read_file(FIXTURES + name + ".txt"));
        // Plain text: no escape sequence and no carriage return is left.
        EXPECT_EQ(r.out.find_first_of("\x1b\r"), std::string::npos);
    }
}

TEST(ReplayEndToEnd, TwoCommandFilesDifferAsTheFixtureSays) {
    ScratchDir dir("replay-diff");
    const std::string a = (dir.path() / "a.txt").string();
    const std::string b = (dir.path() / "b.txt").string();
    ASSERT_EQ(
        replay(FIXTURES + "game.qrec", {"--commands", FIXTURES + "fighter.rc", "--out", a}).status,
        0);
    ASSERT_EQ(
        replay(FIXTURES + "game.qrec", {"--out", b, "--commands", FIXTURES + "watcher.rc"}).status,
        0);
    const Outcome diff = run_program({"/usr/bin/diff", a, b});
    EXPECT_EQ(diff.status, 1);
    EXPECT_EQ(diff.out, read_file(FIXTURES + "fighter-watcher.diff"));
    // The same file twice makes no difference.
    ASSERT_EQ(
        replay(FIXTURES + "game.qrec", {"--commands", FIXTURES + "fighter.rc", "--out", b}).status,
        0);
    EXPECT_EQ(read_file(a), read_file(b));
}

TEST(ReplayEndToEnd, BadFilesAndCommandLinesEndWithAMessageAndAStatus) {
    ScratchDir dir("replay-bad");
    const std::string game = read_file(FIXTURES + "game.qrec");
    const std::string truncated = (dir.path() / "truncated.qrec").string();
    write_file(truncated, game.substr(0, game.find("Password") + 4));
    const std::string garbage = (dir.path() / "garbage.qrec").string();
    write_file(garbage,
               "\x7f"
               "ELF not a recording at all");
    const std::string uncut = (dir.path() / "uncut.qrec").string();
    write_file(uncut, game.substr(0, game.find("e 6000")));
    const std::string missing = (dir.path() / "missing.qrec").string();
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string err;
    } cases[] = {
        {{truncated},
         1,
         "quorle: cannot replay '" + truncated +
             "': entry 3 (at byte 109) is cut short: the file was truncated.\n"},
        {{garbage}, 1, "quorle: cannot replay '" + garbage + "': it is no quorle recording.\n"},
        {{missing}, 1, "quorle: cannot replay '" + missing + "': No such file or directory.\n"},
        {{FIXTURES + "game.qrec", "--commands", missing},
         1,
         "quorle: cannot read the command file '" + missing + "'\n"},
        {{FIXTURES + "game.qrec", "--out", dir.path().string()},
         1,
         "quorle: cannot write '" + dir.path().string() + "': Is a directory\n"},
        {{FIXTURES + "game.qrec", "--speed"},
         2,
         "quorle: unknown option '--speed' after --replay\n"},
        {{FIXTURES + "game.qrec", "--out"}, 2, "quorle: --out needs a file\n"},
        {{}, 2, "quorle: --replay needs a recording\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments.back());
        std::vector<std::string> arguments = {QUORLE_BINARY, "--replay"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const Outcome r = run_program(arguments);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
        EXPECT_EQ(r.out, "");
    }
    // A recording without its end entry (the client died) still plays, with a warning.
    const Outcome r = replay(uncut);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "quorle: '" + uncut +
                         "': it has no end entry: it was cut short; it plays as far as it goes.\n");
    EXPECT_NE(r.out.find("The goblin says 'Shiny!'"), std::string::npos);
}

}  // namespace
}  // namespace quorle::test
