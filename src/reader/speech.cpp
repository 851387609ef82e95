#include "reader/speech.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "reader/reader_state.h"

extern char** environ;

namespace quorle {

namespace {

// The command runs once for each utterance and gets it on its standard input; say() waits for
// it to end, so that a voice still speaking holds the queue back, where a flood is summarised.
//
// Speakers are background work: under a flood the client's own threads go first. They are
// started by a launcher thread of idle priority, which they inherit; the queue's worker keeps
// its priority, as it holds the lock that the network thread takes for every line.
class CommandSpeaker : public SpeechBackend {
  public:
    explicit CommandSpeaker(const SpeechSettings& settings)
        : command_(settings.command),
          rate_("SPEECH_RATE=" + std::to_string(settings.rate)),
          voice_("SPEECH_VOICE=" + settings.voice),
          alert_voice_("SPEECH_VOICE=" +
                       (settings.alert_voice.empty() ? settings.voice : settings.alert_voice)) {
        launcher_ = std::thread([this] { launch(); });
    }
    ~CommandSpeaker() override {
        {
            std::lock_guard<std::mutex> lock(job_mutex_);
            ending_ = true;
        }
        job_changed_.notify_all();
        launcher_.join();
    }

    bool say(const std::string& text, bool alert) override {
        Job job{text, alert};
        std::unique_lock<std::mutex> lock(job_mutex_);
        job_ = &job;
        job_changed_.notify_all();
        job_changed_.wait(lock, [&] { return job.done; });
        return job.spoken;
    }

    void stop() override {
        std::lock_guard<std::mutex> lock(pid_mutex_);
        stop_asked_ = true;
        // The whole group, so that what the shell started stops too.
        if (pid_ > 0) ::kill(-pid_, SIGTERM);
    }

  private:
    struct Job {
        const std::string& text;
        bool alert = false;
        bool done = false;
        bool spoken = false;
    };

    void launch() {
        sched_param idle{};
        ::sched_setscheduler(0, SCHED_IDLE, &idle);
        std::unique_lock<std::mutex> lock(job_mutex_);
        for (;;) {
            job_changed_.wait(lock, [this] { return ending_ || job_ != nullptr; });
            if (ending_) return;
            Job* job = std::exchange(job_, nullptr);
            lock.unlock();
            const bool spoken = speak_now(job->text, job->alert);
            lock.lock();
            job->spoken = spoken;
            job->done = true;
            job_changed_.notify_all();
        }
    }

    bool speak_now(const std::string& text, bool alert) {
        {
            std::lock_guard<std::mutex> lock(pid_mutex_);
            stop_asked_ = false;
        }
        int input = -1;
        const pid_t pid = start(alert ? alert_voice_ : voice_, input);
        if (pid <= 0) return false;
        {
            // A stop that came while the speaker started still stops it.
            std::lock_guard<std::mutex> lock(pid_mutex_);
            pid_ = pid;
            if (stop_asked_) ::kill(-pid_, SIGTERM);
        }
        std::string line = text;
        for (char& c : line)
            if (c == '\n' || c == '\r') c = ' ';
        line += '\n';
        write_all(input, line);
        ::close(input);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        std::lock_guard<std::mutex> lock(pid_mutex_);
        pid_ = 0;
        return WIFEXITED(status);
    }

    pid_t start(const std::string& voice, int& input) const {
        int pipe_fds[2];
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
        std::vector<char*> env;
        for (char** e = environ; e && *e; ++e)
            if (std::strncmp(*e, "SPEECH_RATE=", 12) != 0 && std::strncmp(*e, "SPEECH_VOICE=", 13))
                env.push_back(*e);
        env.push_back(const_cast<char*>(rate_.c_str()));
        env.push_back(const_cast<char*>(voice.c_str()));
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
        for (int signal_number : {SIGPIPE, SIGTERM, SIGINT, SIGHUP})
            sigaddset(&defaults, signal_number);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(
            &attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
        const char* argv[] = {"/bin/sh", "-c", command_.c_str(), nullptr};
        pid_t pid = -1;
        const int rc =
            posix_spawn(&pid, "/bin/sh", &actions, &attr, const_cast<char**>(argv), env.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        ::close(pipe_fds[0]);
        if (rc != 0) {
            ::close(pipe_fds[1]);
            return -1;
        }
        input = pipe_fds[1];
        return pid;
    }

    static void write_all(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    const std::string command_;
    const std::string rate_;
    const std::string voice_;
    const std::string alert_voice_;
    // The utterance handed to the launcher, until it has been said.
    std::mutex job_mutex_;
    std::condition_variable job_changed_;
    Job* job_ = nullptr;
    bool ending_ = false;
    std::thread launcher_;
    // The utterance being said, which stop() ends from any thread.
    std::mutex pid_mutex_;
    pid_t pid_ = 0;
    bool stop_asked_ = false;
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

bool SpeechQueue::summarising() const {
    return !waiting_.empty() && waiting_.back().skipped > 0;
}

bool SpeechQueue::count_line() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!summarising()) return false;
    ++waiting_.back().skipped;
    return true;
}

// A line that finds the queue full is counted in a summary at its end, so that what waits
// stays bounded and still in order.
void SpeechQueue::add_line(Utterance& utterance) {
    if (summarising()) {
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
    bool wake = false;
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
        // A busy worker looks at the queue again by itself: a flood costs no wake-ups.
        wake = !busy_;
    }
    // What is being said now stops at once, not when the worker next looks.
    if (urgent) backend_->stop();
    if (wake) changed_.notify_all();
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
