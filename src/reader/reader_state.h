// Reader mode and speech: what the client keeps for players who listen to it or read it with a
// screen reader (reader/reader.h, reader/speech.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace quorle {

class SpeechQueue;

// What #speech set, read by the client's threads under the critical section.
struct SpeechSettings {
    // The player asked for speech.
    bool on = false;
    // Every new line of the active session is spoken (#speech lines).
    bool every_line = false;
    // -100 (slowest) to 100; 0 is the backend's own rate.
    int rate = 0;
    std::string voice;
    std::string alert_voice;
    // The command each utterance is written to; empty: speech-dispatcher.
    std::string command;
    // "#SPEECH IS OFF" was said since speech was last asked for.
    bool told_off = false;
};

// The line the review keys stand on, apart from where the game is.
struct ReviewState {
    // False: at the end (the newest line); the next "previous" starts there.
    bool moved = false;
    std::uint64_t line = 0;
};

struct ReaderState {
    // Everything is appended: no cursor movement, no erase, no region, no repaint.
    bool on = false;
    // Colours are written in reader mode (#reader colours).
    bool colours = true;
    // The typed text stands at the end of the last row written, the cursor after it.
    bool typed_open = false;
    // An action asked (#speak ... instead) that the line it fired on be spoken, not shown.
    bool hide_line = false;
    SpeechSettings speech;
    ReviewState review;
    // What the vitals key speaks (#vitals).
    std::string vitals_template;
    // Started the first time speech is asked for; owns the worker thread.
    std::shared_ptr<SpeechQueue> queue;
};

}  // namespace quorle
