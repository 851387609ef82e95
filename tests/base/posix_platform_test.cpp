#include "base/posix_platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>

namespace quorle {
namespace {

// Points descriptor 1 at a pipe for the life of the fixture, so what the platform writes to the
// screen can be read back.
class ScreenPipe : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::pipe(fds_), 0);
        ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
        ::fcntl(fds_[0], F_SETPIPE_SZ, 1 << 20);  // room for everything a test writes
        saved_ = ::dup(STDOUT_FILENO);
        ASSERT_GE(saved_, 0);
        ASSERT_EQ(::dup2(fds_[1], STDOUT_FILENO), STDOUT_FILENO);
    }
    void TearDown() override {
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    std::string screen() {
        std::string s;
        char buf[65536];
        ssize_t n;
        while ((n = ::read(fds_[0], buf, sizeof buf)) > 0)
            s.append(buf, static_cast<size_t>(n));
        return s;
    }

    int fds_[2] = {-1, -1};
    int saved_ = -1;
    PosixPlatform platform;
};

TEST_F(ScreenPipe, WritesReachTheScreenInOrder) {
    std::string expected;
    for (int i = 0; i < 2000; ++i) {
        std::string piece = std::to_string(i) + (i % 100 == 0 ? std::string(5000, 'x') : "") + ";";
        platform.write_out(piece);
        expected += piece;
    }
    platform.flush_output();
    EXPECT_EQ(platform.output_backlog(), 0u);
    EXPECT_EQ(screen(), expected);
}

// A terminal that reads nothing must not hold up the writer's caller (the network loop or the
// keyboard thread inside the critical section); the bytes wait in order until it reads again.
TEST_F(ScreenPipe, TerminalThatDoesNotReadHoldsUpNoCaller) {
    ASSERT_GT(::fcntl(fds_[0], F_SETPIPE_SZ, 4096), 0);
    std::string expected;
    for (int i = 0; i < 200; ++i)
        expected += std::string(999, static_cast<char>('a' + i % 26)) + "\n";
    auto writing = std::async(std::launch::async, [&] {
        for (std::size_t at = 0; at < expected.size(); at += 1000)
            platform.write_out(std::string_view(expected).substr(at, 1000));
    });
    ASSERT_EQ(writing.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_GT(platform.output_backlog(), 0u);
    EXPECT_FALSE(platform.wait_output_below(0, 0));

    std::string shown;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (shown.size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds_[0], POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) shown += screen();
    }
    EXPECT_EQ(shown, expected);
    EXPECT_TRUE(platform.wait_output_below(0, 5000));
}

TEST_F(ScreenPipe, StandardErrorWaitsForTheScreenTextBeforeIt) {
    platform.write_out("server text");
    platform.write_err("");
    EXPECT_EQ(screen(), "server text");
}

// Where two screens first differ, npos when they are equal: a failure then names a place instead
// of printing both screens into the terminal under test, which may have no room for them.
std::size_t first_difference(const std::string& a, const std::string& b) {
    const auto [at, _] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return a.size() == b.size() && at == a.end() ? std::string::npos
                                                 : static_cast<std::size_t>(at - a.begin());
}

// Descriptor 1 on the slave of a fresh raw pty, read back from the master: a terminal, whose
// writes take what fits and wait for the rest.
class ScreenPty : public ::testing::Test {
  protected:
    void SetUp() override {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(::grantpt(master_), 0);
        ASSERT_EQ(::unlockpt(master_), 0);
        int slave = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        termios raw{};
        ASSERT_EQ(::tcgetattr(slave, &raw), 0);
        ::cfmakeraw(&raw);
        ASSERT_EQ(::tcsetattr(slave, TCSANOW, &raw), 0);
        ::fcntl(master_, F_SETFL, O_NONBLOCK);
        saved_ = ::dup(STDOUT_FILENO);
        ASSERT_GE(saved_, 0);
        ASSERT_EQ(::dup2(slave, STDOUT_FILENO), STDOUT_FILENO);
        ::close(slave);
    }
    void TearDown() override {
        ::close(master_);  // a writer still blocked on the terminal fails and ends
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }
    // Reads the master until `size` bytes came or 10 s passed, at most `per_read` bytes a time.
    std::string read_screen(std::size_t size, std::size_t per_read = 65536) {
        std::string s;
        char buf[65536];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (s.size() < size && std::chrono::steady_clock::now() < deadline) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            ssize_t n = ::read(master_, buf, std::min(per_read, sizeof buf));
            if (n > 0) s.append(buf, static_cast<size_t>(n));
        }
        return s;
    }

    int master_ = -1;
    int saved_ = -1;
    PosixPlatform platform;
};

// A terminal read in small bites fills now and then, and pieces pile up behind a write that
// waits.
TEST_F(ScreenPty, WritesReachTheTerminalInOrderWhetherItKeepsUpOrNot) {
    std::string expected;
    for (int i = 0; i < 40000; ++i)
        expected += std::to_string(i) + ";";
    auto reading =
        std::async(std::launch::async, [&] { return read_screen(expected.size(), 700); });
    std::size_t at = 0;
    for (int i = 0; at < expected.size(); ++i) {
        const std::size_t size = 1 + static_cast<std::size_t>(i * 7919) % 5000;
        platform.write_out(std::string_view(expected).substr(at, size));
        at += size;
    }
    EXPECT_EQ(first_difference(reading.get(), expected), std::string::npos);
    EXPECT_TRUE(platform.wait_output_below(0, 5000));
}

TEST_F(ScreenPty, TerminalThatDoesNotReadHoldsUpNoCaller) {
    std::string expected;
    for (int i = 0; i < 300; ++i)
        expected += std::string(999, static_cast<char>('a' + i % 26)) + "\n";
    auto writing = std::async(std::launch::async, [&] {
        for (std::size_t at = 0; at < expected.size(); at += 1000)
            platform.write_out(std::string_view(expected).substr(at, 1000));
    });
    // Reading on after a failure lets a caller that was held up end.
    EXPECT_EQ(writing.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_GT(platform.output_backlog(), 0u);
    EXPECT_EQ(first_difference(read_screen(expected.size()), expected), std::string::npos);
    EXPECT_TRUE(platform.wait_output_below(0, 5000));
}

// Points descriptor 0 at a pipe for the life of the fixture: the keys the platform reads are
// what the test writes.
class KeyboardPipe : public ScreenPipe {
  protected:
    void SetUp() override {
        ScreenPipe::SetUp();
        ASSERT_EQ(::pipe(keys_), 0);
        saved_in_ = ::dup(STDIN_FILENO);
        ASSERT_GE(saved_in_, 0);
        ASSERT_EQ(::dup2(keys_[0], STDIN_FILENO), STDIN_FILENO);
    }
    void TearDown() override {
        ::dup2(saved_in_, STDIN_FILENO);
        ::close(saved_in_);
        ::close(keys_[0]);
        if (keys_[1] >= 0) ::close(keys_[1]);
        ScreenPipe::TearDown();
    }
    void type(std::string_view text) {
        ASSERT_EQ(::write(keys_[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void end_input() {
        ::close(keys_[1]);
        keys_[1] = -1;
    }

    int keys_[2] = {-1, -1};
    int saved_in_ = -1;
};

TEST_F(KeyboardPipe, KeysAreReadAsTheyComeAndEndWithTheInput) {
    char buffer[8];
    EXPECT_FALSE(platform.keys_waiting(0));
    EXPECT_FALSE(platform.keys_waiting(20));
    type("ab");
    EXPECT_TRUE(platform.keys_waiting(5000));
    ASSERT_EQ(platform.read_keys(buffer, 1), 1u);
    EXPECT_EQ(buffer[0], 'a');
    ASSERT_EQ(platform.read_keys(buffer, sizeof buffer), 1u);
    EXPECT_EQ(buffer[0], 'b');
    EXPECT_FALSE(platform.keys_waiting(0));
    end_input();
    // The end of input is something to read: a read that says so.
    EXPECT_TRUE(platform.keys_waiting(0));
    EXPECT_EQ(platform.read_keys(buffer, sizeof buffer), 0u);
}

}  // namespace
}  // namespace quorle
