// The speech-dispatcher backend, built when libspeechd is there.
#include <string>

#include "reader/reader_state.h"
#include "reader/speech.h"

#ifdef QUORLE_HAVE_SPEECHD
#include <libspeechd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#endif

namespace quorle {

#ifdef QUORLE_HAVE_SPEECHD

namespace {

// libspeechd's end-of-speech callbacks carry nothing that could lead back to a speaker, so a
// say() waits about as long as the voice takes to say the text: long enough that a flood waits
// here, where it is summarised, instead of in the daemon for minutes.
std::chrono::milliseconds speaking_time(const std::string& text, int rate) {
    const double per_char_ms = 60.0 * 100.0 / (100.0 + std::clamp(rate, -90, 100));
    return std::chrono::milliseconds(200 + static_cast<long>(per_char_ms * text.size()));
}

class DispatcherSpeaker : public SpeechBackend {
  public:
    DispatcherSpeaker(SPDConnection* connection, const SpeechSettings& settings)
        : connection_(connection),
          rate_(settings.rate),
          voice_(settings.voice),
          alert_voice_(settings.alert_voice) {
        spd_set_voice_rate(connection_, rate_);
        if (!voice_.empty()) spd_set_synthesis_voice(connection_, voice_.c_str());
        current_voice_ = voice_;
    }
    ~DispatcherSpeaker() override { spd_close(connection_); }

    bool say(const std::string& text, bool alert) override {
        const std::string& voice = alert && !alert_voice_.empty() ? alert_voice_ : voice_;
        if (!voice.empty() && voice != current_voice_) {
            spd_set_synthesis_voice(connection_, voice.c_str());
            current_voice_ = voice;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        stopped_ = false;
        if (spd_say(connection_, SPD_TEXT, text.c_str()) < 0) return false;
        done_.wait_for(lock, speaking_time(text, rate_), [this] { return stopped_; });
        return true;
    }

    void stop() override {
        spd_cancel(connection_);
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        done_.notify_all();
    }

  private:
    SPDConnection* connection_;
    const int rate_;
    const std::string voice_;
    const std::string alert_voice_;
    std::string current_voice_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool stopped_ = false;
};

}  // namespace

#endif

std::unique_ptr<SpeechBackend> open_speech_dispatcher(const SpeechSettings& settings,
                                                      std::string& why) {
#ifdef QUORLE_HAVE_SPEECHD
    char* error = nullptr;
    SPDConnection* connection =
        spd_open2("quorle", "main", nullptr, SPD_MODE_THREADED, nullptr, 0, &error);
    if (!connection) {
        why = error ? error : "speech-dispatcher does not answer";
        std::free(error);
        return nullptr;
    }
    return std::make_unique<DispatcherSpeaker>(connection, settings);
#else
    (void)settings;
    why = "built without libspeechd";
    return nullptr;
#endif
}

}  // namespace quorle
