// The speech queue against a real command backend: a shell script that writes what it is given
// to a file, takes its time over lines that say "long", and notes a stop. And, where the daemon
// can run, one utterance through speech-dispatcher.
#include "reader/speech.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "reader/reader_state.h"
#include "support/file_text.h"
#include "support/scratch_dir.h"

namespace quorle::test {

namespace {

using namespace std::chrono_literals;

// Polls the file until it holds `text`; bounded.
bool wait_for_file_text(const std::string& path, const std::string& text) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
        if (read_file(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

struct SpeakerFixture : ::testing::Test {
    SpeakerFixture() : dir("speech") {
        spoken = (dir.path() / "spoken.txt").string();
        const std::string script = (dir.path() / "speaker.sh").string();
        std::ofstream(script) << "trap 'echo STOP >> " << spoken << "; exit 0' TERM\n"
                              << "IFS= read -r l\n"
                              << "echo \"$SPEECH_VOICE:$l\" >> " << spoken << "\n"
                              << "case \"$l\" in *long*) sleep 30 & wait ;; esac\n";
        // exec: the stop reaches the script itself, not a shell that waits for it.
        settings.command = "exec sh " + script;
    }
    Utterance line(const std::string& text) {
        Utterance u;
        u.text = text;
        u.line = true;
        return u;
    }
    ScratchDir dir;
    std::string spoken;
    SpeechSettings settings;
};

TEST_F(SpeakerFixture, AFloodIsSummarisedBehindALongLineAndAnUrgentLineStopsItFirst) {
    SpeechQueue queue(open_speech_command(settings));
    queue.push(line("a long speech"));
    ASSERT_TRUE(wait_for_file_text(spoken, ":a long speech\n"));
    for (int i = 1; i <= 100; ++i)
        queue.push(line("line " + std::to_string(i)));
    Utterance alarm;
    alarm.text = "alarm";
    alarm.urgent = true;
    queue.push(alarm);
    ASSERT_TRUE(queue.wait_idle(20s));

    std::string expected = ":a long speech\nSTOP\n:alarm\n";
    for (int i = 1; i <= 20; ++i)
        expected += ":line " + std::to_string(i) + "\n";
    expected += ":80 more lines\n";
    EXPECT_EQ(read_file(spoken), expected);
    // Twenty lines, the summary and the urgent line: never more, however long the flood.
    EXPECT_EQ(queue.max_depth(), SPEECH_QUEUE_LINES + 2);
}

TEST_F(SpeakerFixture, BurstsBelowTheLimitAreAllSpokenInOrder) {
    SpeechQueue queue(open_speech_command(settings));
    std::string expected;
    for (int i = 1; i <= 15; ++i) {
        queue.push(line("burst " + std::to_string(i)));
        expected += ":burst " + std::to_string(i) + "\n";
    }
    ASSERT_TRUE(queue.wait_idle(20s));
    EXPECT_EQ(read_file(spoken), expected);
}

TEST_F(SpeakerFixture, AlertsUseTheAlertVoiceAndStopAllForgetsWhatWaits) {
    settings.voice = "calm";
    settings.alert_voice = "sharp";
    SpeechQueue queue(open_speech_command(settings));
    Utterance alert;
    alert.text = "fire";
    alert.alert = true;
    queue.push(line("hello"));
    queue.push(alert);
    ASSERT_TRUE(queue.wait_idle(20s));
    EXPECT_EQ(read_file(spoken), "calm:hello\nsharp:fire\n");

    queue.push(line("another long one"));
    ASSERT_TRUE(wait_for_file_text(spoken, "another long one"));
    queue.push(line("never said"));
    queue.stop_all();
    ASSERT_TRUE(queue.wait_idle(20s));
    EXPECT_EQ(read_file(spoken), "calm:hello\nsharp:fire\ncalm:another long one\nSTOP\n");
}

TEST(SummaryText, CountsTheLines) {
    EXPECT_EQ(summary_text(1), "1 more line");
    EXPECT_EQ(summary_text(412), "412 more lines");
}

// With the daemon started here, one utterance goes through libspeechd.
TEST(SpeechDispatcher, OneUtteranceThroughTheDaemon) {
    if (::access("/usr/bin/speech-dispatcher", X_OK) != 0)
        GTEST_SKIP() << "the speech-dispatcher daemon is not installed (Debian package "
                        "speech-dispatcher); libspeechd has no daemon to talk to";
    ScratchDir dir("speechd");
    // The daemon and libspeechd meet at a socket under XDG_RUNTIME_DIR: the test's own.
    const char* old_runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = old_runtime ? old_runtime : "";
    struct Restore {
        const std::string& saved;
        bool had;
        ~Restore() {
            if (had)
                ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
            else
                ::unsetenv("XDG_RUNTIME_DIR");
        }
    } restore{saved, old_runtime != nullptr};
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    // The daemon forks into the background and ends by itself when idle (-t).
    const std::string start = "speech-dispatcher -d -t 5 >/dev/null 2>&1";
    if (std::system(start.c_str()) != 0) GTEST_SKIP() << "the daemon did not start here";
    // It does not always end by itself: the test ends the daemon it started (its pid file is in
    // the test's runtime folder), so no run leaves one behind.
    struct StopDaemon {
        std::string pid_file;
        // Gone, or a zombie its new parent has not reaped yet.
        static bool ended(pid_t pid) {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string number, name, state;
            return !(stat >> number >> name >> state) || state == "Z";
        }
        ~StopDaemon() {
            auto until = std::chrono::steady_clock::now() + 5s;
            pid_t pid = 0;
            while (pid <= 0 && std::chrono::steady_clock::now() < until) {
                std::ifstream in(pid_file);
                if (!(in >> pid)) std::this_thread::sleep_for(20ms);
            }
            if (pid <= 0) return;
            ::kill(pid, SIGTERM);
            until = std::chrono::steady_clock::now() + 1s;
            while (!ended(pid) && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(20ms);
            if (!ended(pid)) ::kill(pid, SIGKILL);
        }
    } stop{(dir.path() / "speech-dispatcher/pid/speech-dispatcher.pid").string()};
    SpeechSettings settings;
    std::string why;
    std::unique_ptr<SpeechBackend> backend;
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!backend && std::chrono::steady_clock::now() < until) {
        backend = open_speech_dispatcher(settings, why);
        if (!backend) std::this_thread::sleep_for(20ms);
    }
    if (!backend) GTEST_SKIP() << "the daemon started but does not answer: " << why;
    EXPECT_TRUE(backend->say("quorle speaks", false));
}

}  // namespace

}  // namespace quorle::test
