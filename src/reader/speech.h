// Speech: a queue that a worker thread empties into a backend (speech-dispatcher or a command
// that each utterance is written to), so that no thread that reads keys or the network ever
// waits for a voice.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quorle {

struct SpeechSettings;

// How many server lines may wait; more are counted and then spoken as "N more lines".
inline constexpr std::size_t SPEECH_QUEUE_LINES = 20;

struct Utterance {
    std::string text;
    // Interrupts what is being said: the backend is stopped before this is said.
    bool urgent = false;
    // Said with the alert voice.
    bool alert = false;
    // A server line: a flood of these is summarised.
    bool line = false;
    // A summary of `skipped` lines that did not fit in the queue.
    std::uint64_t skipped = 0;
};

class SpeechBackend {
  public:
    virtual ~SpeechBackend() = default;
    // Says the text; may wait while the voice is busy. False when the backend failed.
    virtual bool say(const std::string& text, bool alert) = 0;
    // Stops what is being said. Called from any thread, also while say() waits.
    virtual void stop() = 0;
};

// speech-dispatcher through libspeechd when its daemon answers; empty otherwise (`why` says
// why).
std::unique_ptr<SpeechBackend> open_speech_dispatcher(const SpeechSettings& settings,
                                                      std::string& why);
// A shell command run for each utterance, which it reads as one line on its standard input;
// SPEECH_RATE and SPEECH_VOICE are set for it, and a stop ends it (SIGTERM to its group).
std::unique_ptr<SpeechBackend> open_speech_command(const SpeechSettings& settings);

// "412 more lines".
std::string summary_text(std::uint64_t skipped);

class SpeechQueue {
  public:
    explicit SpeechQueue(std::unique_ptr<SpeechBackend> backend,
                         std::size_t line_limit = SPEECH_QUEUE_LINES);
    ~SpeechQueue();
    SpeechQueue(const SpeechQueue&) = delete;
    SpeechQueue& operator=(const SpeechQueue&) = delete;

    // Never waits for the voice. An urgent utterance goes first and stops the backend at once.
    void push(Utterance utterance);
    // Counts a server line in the summary when lines are being summarised already, so that a
    // flood costs no copy of each line; false when the line is to be pushed.
    bool count_line();
    // Stops the voice and forgets what waits.
    void stop_all();
    // The most utterances that ever waited at once.
    std::size_t max_depth() const;
    // Waits until nothing waits and nothing is being said; false on timeout.
    bool wait_idle(std::chrono::milliseconds timeout) const;

  private:
    void run();
    void add_line(Utterance& utterance);
    bool summarising() const;

    std::unique_ptr<SpeechBackend> backend_;
    const std::size_t line_limit_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<Utterance> waiting_;
    std::size_t lines_waiting_ = 0;
    std::size_t max_depth_ = 0;
    bool busy_ = false;
    bool ending_ = false;
    std::thread worker_;
};

}  // namespace quorle
