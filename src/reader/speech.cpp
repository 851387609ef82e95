#include "reader/speech.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "reader/reader_state.h"

extern char** environ;

namespace quorle {

namespace {

// A stopped speaker that does not end on SIGTERM within this time gets SIGKILL.
constexpr int STOP_GRACE_MS = 500;

class CommandSpeaker : public SpeechBackend {
  public:
    explicit CommandSpeaker(const SpeechSettings& settings)
        : command_(settings.command),
          rate_(std::to_string(settings.rate)),
          voice_(settings.voice),
          alert_voice_(settings.alert_voice.empty() ? settings.voice : settings.alert_voice) {}
    ~CommandSpeaker() override {
        for (Process& p : processes_)
            end(p, true);
    }

    bool say(const std::string& text, bool alert) override {
        Process& p = processes_[alert && alert_voice_ != voice_ ? 1 : 0];
        if (p.stopped.exchange(false)) end(p, false);
        reap_if_gone(p);
        if (p.fd < 0 && !start(p, alert ? alert_voice_ : voice_)) return false;
        std::string line = text;
        for (char& c : line)
            if (c == '\n' || c == '\r') c = ' ';
        line += '\n';
        if (write_all(p.fd, line)) return true;
        end(p, false);
        return false;
    }

    void stop() override {
        for (Process& p : processes_) {
            std::lock_guard<std::mutex> lock(p.pid_mutex);
            if (p.pid > 0) {
                ::kill(-p.pid, SIGTERM);
                p.stopped = true;
            }
        }
    }

  private:
    struct Process {
        // The pid is read by stop() on other threads; the rest belongs to the worker.
        std::mutex pid_mutex;
        pid_t pid = 0;
        std::atomic<bool> stopped{false};
        int fd = -1;
    };

    bool start(Process& p, const std::string& voice) {
        int pipe_fds[2];
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
        std::vector<std::string> env_texts = {"SPEECH_RATE=" + rate_, "SPEECH_VOICE=" + voice};
        std::vector<char*> env;
        for (char** e = environ; e && *e; ++e)
            if (std::strncmp(*e, "SPEECH_RATE=", 12) != 0 && std::strncmp(*e, "SPEECH_VOICE=", 13))
                env.push_back(*e);
        for (std::string& t : env_texts)
            env.push_back(t.data());
        env.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
        // What a speaker prints would land on the typed line.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGTERM);
        sigaddset(&defaults, SIGINT);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setsigmask(&attr, &none);
        // Its own group, so that a stop reaches what the shell started too.
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(
            &attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
        const char* argv[] = {"/bin/sh", "-c", command_.c_str(), nullptr};
        pid_t pid = 0;
        const int rc =
            posix_spawn(&pid, "/bin/sh", &actions, &attr, const_cast<char**>(argv), env.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        ::close(pipe_fds[0]);
        if (rc != 0) {
            ::close(pipe_fds[1]);
            return false;
        }
        p.fd = pipe_fds[1];
        std::lock_guard<std::mutex> lock(p.pid_mutex);
        p.pid = pid;
        return true;
    }

    static bool write_all(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // A speaker that ended by itself is started again by the next say().
    void reap_if_gone(Process& p) {
        std::lock_guard<std::mutex> lock(p.pid_mutex);
        if (p.pid <= 0) return;
        int status = 0;
        if (::waitpid(p.pid, &status, WNOHANG) != p.pid) return;
        p.pid = 0;
        ::close(p.fd);
        p.fd = -1;
    }

    // Closes the speaker's input and waits for it; a stopped one is not waited for long.
    void end(Process& p, bool gently) {
        if (p.fd >= 0) ::close(p.fd);
        p.fd = -1;
        std::lock_guard<std::mutex> lock(p.pid_mutex);
        if (p.pid <= 0) return;
        if (!gently) ::kill(-p.pid, SIGTERM);
        int status = 0;
        for (int waited = 0; ::waitpid(p.pid, &status, WNOHANG) == 0; waited += 10) {
            if (waited >= STOP_GRACE_MS) {
                ::kill(-p.pid, SIGKILL);
                ::waitpid(p.pid, &status, 0);
                break;
            }
            ::usleep(10000);
        }
        p.pid = 0;
    }

    const std::string command_;
    const std::string rate_;
    const std::string voice_;
    const std::string alert_voice_;
    Process processes_[2];
};

}  // namespace

std::unique_ptr<SpeechBackend> open_speech_command(const SpeechSettings& settings) {
    return std::make_unique<CommandSpeaker>(settings);
}

std::string summary_text(std::uint64_t skipped) {
    return std::to_string(skipped) + (skipped == 1 ? " more line" : " more lines");
}

SpeechQueue::SpeechQueue(std::unique_ptr<SpeechBackend> backend, std::size_t line_limit)
    : backend_(std::move(backend)), line_limit_(line_limit) {
    worker_ = std::thread([this] { run(); });
}

SpeechQueue::~SpeechQueue() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
        waiting_.clear();
    }
    changed_.notify_all();
    backend_->stop();
    worker_.join();
}

// A line that finds the queue full is counted in a summary at its end, so that what waits
// stays bounded and still in order.
void SpeechQueue::add_line(Utterance& utterance) {
    if (!waiting_.empty() && waiting_.back().skipped > 0) {
        ++waiting_.back().skipped;
        return;
    }
    if (lines_waiting_ >= line_limit_) {
        Utterance summary;
        summary.skipped = 1;
        waiting_.push_back(std::move(summary));
        return;
    }
    ++lines_waiting_;
    waiting_.push_back(std::move(utterance));
}

void SpeechQueue::push(Utterance utterance) {
    const bool urgent = utterance.urgent;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ending_) return;
        if (urgent)
            waiting_.push_front(std::move(utterance));
        else if (utterance.line)
            add_line(utterance);
        else
            waiting_.push_back(std::move(utterance));
        max_depth_ = std::max(max_depth_, waiting_.size());
    }
    // What is being said now stops at once, not when the worker next looks.
    if (urgent) backend_->stop();
    changed_.notify_all();
}

void SpeechQueue::stop_all() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        waiting_.clear();
        lines_waiting_ = 0;
    }
    backend_->stop();
    changed_.notify_all();
}

std::size_t SpeechQueue::max_depth() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return max_depth_;
}

bool SpeechQueue::wait_idle(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return waiting_.empty() && !busy_; });
}

void SpeechQueue::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return ending_ || !waiting_.empty(); });
        if (ending_) return;
        Utterance next = std::move(waiting_.front());
        waiting_.pop_front();
        if (next.line) --lines_waiting_;
        busy_ = true;
        lock.unlock();
        if (next.urgent) backend_->stop();
        backend_->say(next.skipped > 0 ? summary_text(next.skipped) : next.text, next.alert);
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

}  // namespace quorle
