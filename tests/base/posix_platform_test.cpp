#include "base/posix_platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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

// Descriptors 0, 1 and 2 pointed at other files for the life of the object.
class Redirect {
  public:
    Redirect(int in, int out, int err) {
        for (int fd : {0, 1, 2})
            saved_[fd] = ::dup(fd);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
    }
    ~Redirect() {
        for (int fd : {0, 1, 2}) {
            ::dup2(saved_[fd], fd);
            ::close(saved_[fd]);
        }
    }
    Redirect(const Redirect&) = delete;
    Redirect& operator=(const Redirect&) = delete;

  private:
    int saved_[3] = {-1, -1, -1};
};

// Reads a pty master until `size` bytes came or 5 s passed.
std::string read_master(int master, std::size_t size) {
    std::string s;
    char buf[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (s.size() < size && std::chrono::steady_clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) s.append(buf, static_cast<std::size_t>(n));
    }
    return s;
}

// The output settings while raw and once restored, and all the screen showed of screen text, an
// error and more screen text written in raw mode, and of a line written after the restore.
struct RawModeScreen {
    tcflag_t raw_oflag = 0;
    tcflag_t restored_oflag = 0;
    std::string screen;
};

const std::string RAW_TEXT = "one\ntwo\r\n\n";
const std::string RAW_TAIL = std::string(70000, 'x') + "\nend";  // more than the pty holds

RawModeScreen write_in_raw_mode(int master, int slave, int out_fd, int err_fd,
                                std::size_t screen_size) {
    RawModeScreen seen;
    auto reading = std::async(std::launch::async, [&] { return read_master(master, screen_size); });
    {
        const Redirect redirect(slave, out_fd, err_fd);
        PosixPlatform platform;
        platform.enter_raw_mode();
        termios now{};
        ::tcgetattr(slave, &now);
        seen.raw_oflag = now.c_oflag;
        platform.write_out(RAW_TEXT);
        platform.write_err("oops\n");
        platform.write_out(RAW_TAIL);
        platform.flush_output();
        platform.restore_terminal();
        ::tcgetattr(slave, &now);
        seen.restored_oflag = now.c_oflag;
        platform.write_out("back\n");
        platform.flush_output();
    }
    seen.screen = reading.get();
    return seen;
}

std::string as_is(std::string s) {
    return s;
}

std::string with_crlf(std::string s) {
    std::string out;
    for (char c : s)
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

std::string upper_with_crlf(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return with_crlf(s);
}

// A fresh pty with output settings `oflag` and no echo.
bool open_pty(int& master, int& slave, tcflag_t oflag) {
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
    termios settings{};
    ::tcgetattr(slave, &settings);
    settings.c_oflag = oflag;
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(slave, TCSANOW, &settings);
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    return true;
}

// With the newline translation as the terminal's only output processing, raw mode takes it over:
// the screen gets the very bytes the terminal would have made. Any other processing stays the
// terminal's.
TEST(RawModeOutput, TheScreenGetsTheBytesTheTerminalWouldHaveMade) {
    struct Case {
        const char* name;
        tcflag_t oflag;
        bool processing_off_while_raw;
        std::string (*screen)(std::string);
    };
    const Case cases[] = {
        {"newline translation", OPOST | ONLCR, true, with_crlf},
        {"no processing", 0, true, as_is},
        {"processing without newlines", OPOST, false, as_is},
        {"upper case too", OPOST | ONLCR | OLCUC, false, upper_with_crlf},
    };
    for (const Case& c : cases) {
        int master = -1, slave = -1;
        ASSERT_TRUE(open_pty(master, slave, c.oflag)) << c.name;
        const std::string expected =
            c.screen(RAW_TEXT) + c.screen("oops\n") + c.screen(RAW_TAIL) + c.screen("back\n");
        const RawModeScreen seen = write_in_raw_mode(master, slave, slave, slave, expected.size());
        EXPECT_EQ((seen.raw_oflag & OPOST) == 0, c.processing_off_while_raw) << c.name;
        EXPECT_EQ(seen.restored_oflag, c.oflag) << c.name;
        EXPECT_EQ(first_difference(seen.screen, expected), std::string::npos) << c.name;
        ::close(slave);
        ::close(master);
    }
}

// Standard error on a file of its own gets its bytes as they are.
TEST(RawModeOutput, ErrorsOnAPipeGetNoCarriageReturns) {
    int master = -1, slave = -1;
    ASSERT_TRUE(open_pty(master, slave, OPOST | ONLCR));
    int errors[2];
    ASSERT_EQ(::pipe(errors), 0);
    const std::string expected = with_crlf(RAW_TEXT) + with_crlf(RAW_TAIL) + with_crlf("back\n");
    const RawModeScreen seen = write_in_raw_mode(master, slave, slave, errors[1], expected.size());
    EXPECT_EQ(first_difference(seen.screen, expected), std::string::npos);
    char buf[64] = {};
    const ssize_t n = ::read(errors[0], buf, sizeof buf);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), "oops\n");
    for (int fd : {errors[0], errors[1], slave, master})
        ::close(fd);
}

// Screen text sent to a file instead of the terminal gets its bytes as they are, and the
// terminal keeps its own processing.
TEST(RawModeOutput, ScreenTextOnAPipeGetsNoCarriageReturns) {
    int master = -1, slave = -1;
    ASSERT_TRUE(open_pty(master, slave, OPOST | ONLCR));
    int screen[2];
    ASSERT_EQ(::pipe(screen), 0);
    ::fcntl(screen[0], F_SETFL, O_NONBLOCK);
    ::fcntl(screen[1], F_SETPIPE_SZ, 1 << 20);
    const RawModeScreen seen = write_in_raw_mode(master, slave, screen[1], slave, 6);
    EXPECT_NE(seen.raw_oflag & OPOST, 0u);
    EXPECT_EQ(seen.screen, "oops\r\n");
    std::string piped(RAW_TEXT.size() + RAW_TAIL.size() + 10, '\0');
    const ssize_t n = ::read(screen[0], piped.data(), piped.size());
    piped.resize(static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    EXPECT_EQ(first_difference(piped, RAW_TEXT + RAW_TAIL + "back\n"), std::string::npos);
    for (int fd : {screen[0], screen[1], slave, master})
        ::close(fd);
}

}  // namespace
}  // namespace quorle
