/*
 * Checks when text written through PosixPlatform reaches descriptor 1: at once normally, and while
 * output is held, on release, once enough has piled up, or when write_err is called. Each screen()
 * call drains the pipe, so an expectation covers just the bytes written since the previous call.
 */
#include "core/posix_platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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
        // Keeps the real standard output open under another number, since dup2 closes what
        // descriptor 1 held; TearDown puts it back.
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
        // The write end stays open, so an empty pipe gives no end of file; the non-blocking read
        // returns -1 instead and ends the loop.
        while ((n = ::read(fds_[0], buf, sizeof buf)) > 0)
            s.append(buf, static_cast<size_t>(n));
        return s;
    }

    int fds_[2] = {-1, -1};
    int saved_ = -1;
    PosixPlatform platform;
};

TEST_F(ScreenPipe, HeldWritesAppearInOrderWhenReleased) {
    platform.write_out("before ");
    EXPECT_EQ(screen(), "before ");
    platform.hold_output();
    platform.write_out("one ");
    platform.write_out("two");
    EXPECT_EQ(screen(), "");
    platform.release_output();
    EXPECT_EQ(screen(), "one two");
    platform.write_out("after");
    EXPECT_EQ(screen(), "after");
}

TEST_F(ScreenPipe, LargeHeldOutputIsWrittenWithoutWaitingForTheRelease) {
    platform.hold_output();
    platform.write_out(std::string(40000, 'a'));
    EXPECT_EQ(screen(), "");
    // Brings the held text to 80000 bytes, which all comes out before the release, though 40000
    // alone stayed held.
    platform.write_out(std::string(40000, 'b'));
    EXPECT_EQ(screen(), std::string(40000, 'a') + std::string(40000, 'b'));
    platform.write_out("c");
    platform.release_output();
    EXPECT_EQ(screen(), "c");
}

TEST_F(ScreenPipe, StandardErrorWritesTheHeldScreenTextFirst) {
    platform.hold_output();
    platform.write_out("server text");
    // Even an empty error text pushes out what is held, leaving nothing for the release.
    platform.write_err("");
    EXPECT_EQ(screen(), "server text");
    platform.release_output();
    EXPECT_EQ(screen(), "");
}

}  // namespace
}  // namespace quorle
