// #speech and #speak, and the server lines that speech follows.
#include <cstdlib>
#include <string>

#include "base/client.h"
#include "base/screen.h"
#include "interp/data_text.h"
#include "interp/references.h"
#include "interp/scanner.h"
#include "reader/reader.h"
#include "reader/speech.h"

namespace quorle {

namespace {

// Used for both ends of the range, -100 to 100. The message in set_rate() spells these numbers
// out, so the two change together.
constexpr int MAX_RATE = 100;

// Said once, the first time speech is asked for and nothing speaks.
void say_off_once(Client& client, bool tried) {
    // told_off keeps a trigger that speaks on many lines from repeating the message each time.
    // start_speech() clears it on success, so a later loss of speech is told again.
    SpeechSettings& speech = client.reader.speech;
    if (speech.told_off) return;
    speech.told_off = true;
    // `tried` is false when something was to be spoken with no queue there, and true when a
    // backend was asked for and did not open.
    if (!tried)
        print_line(client, "#SPEECH IS OFF: #speech on TURNS IT ON.", nullptr);
    else if (speech.command.empty())
        print_line(client,
                   "#SPEECH IS OFF: SPEECH-DISPATCHER DOES NOT ANSWER; #speech command {...} "
                   "SETS A COMMAND.",
                   nullptr);
    else
        print_line(client, "#SPEECH IS OFF: THE SPEECH COMMAND CANNOT RUN.", nullptr);
}

// Opens the backend the settings choose and the queue that feeds it; false when none speaks.
bool start_speech(Client& client) {
    ReaderState& reader = client.reader;
    // The old queue goes before the new backend opens. When this is its last owner, its destructor
    // drops what waits, stops the voice and joins the worker, so two voices do not overlap.
    reader.queue.reset();
    std::unique_ptr<SpeechBackend> backend;
    std::string why;
    // A command wins over speech-dispatcher; setting it back to empty returns to the daemon.
    if (!reader.speech.command.empty())
        backend = open_speech_command(reader.speech);
    else
        backend = open_speech_dispatcher(reader.speech, why);
    if (!backend) return false;
    reader.speech.told_off = false;
    reader.queue = std::make_shared<SpeechQueue>(std::move(backend));
    return true;
}

// A setting changed: a running backend starts again with it.
void restart_if_on(Client& client) {
    // Both backends copy their settings when they are made, so a running one has to be replaced to
    // follow a change. While speech is off the new value is only stored, for the next start.
    if (client.reader.speech.on && !start_speech(client)) {
        // Cleared so that the next changed setting does not try to start the backend again;
        // `#speech on` does.
        client.reader.speech.on = false;
        say_off_once(client, true);
    }
}

void show_settings(Client& client) {
    const SpeechSettings& s = client.reader.speech;
    std::string text = std::string("#SPEECH IS ") + (s.on ? "ON" : "OFF");
    // The command tells which backend runs, because set_value() restarts speech as soon as the
    // command changes.
    text += client.reader.queue ? (s.command.empty() ? " (SPEECH-DISPATCHER)" : " (COMMAND)")
                                : " (NO BACKEND)";
    text += std::string(", LINES ") + (s.every_line ? "ON" : "OFF");
    text += ", RATE " + std::to_string(s.rate);
    text += ", VOICE {" + s.voice + "}, ALERT VOICE {" + s.alert_voice + "}";
    text += ", COMMAND {" + s.command + "}";
    // The count belongs to the present queue and begins again at 0 after a restart. Server lines
    // alone bring it to 21 at most: 20 lines and the one summary behind them.
    if (client.reader.queue)
        text += ", AT MOST " + std::to_string(client.reader.queue->max_depth()) + " WAITED";
    text += ".";
    print_line(client, text, nullptr);
}

bool set_rate(Client& client, const std::string& value) {
    char* end = nullptr;
    const long rate = std::strtol(value.c_str(), &end, 10);
    // An empty value needs its own test, as strtol() reads it as 0 with nothing left over. "50x"
    // stops at the x and is refused, and a number too big for a long comes back as the largest or
    // smallest long, which the range test refuses.
    if (value.empty() || *end != '\0' || rate < -MAX_RATE || rate > MAX_RATE) {
        print_line(client, "#SPEECH RATE GOES FROM -100 TO 100.", nullptr);
        return false;
    }
    client.reader.speech.rate = static_cast<int>(rate);
    return true;
}

// The settings that take a value; true when `word` was one of them.
bool set_value(Client& client, const std::string& word, const std::string& value) {
    SpeechSettings& s = client.reader.speech;
    if (word == "rate") {
        // Still true for a bad rate: the word was known and set_rate() has said what is wrong, so
        // cmd_speech() must not add its usage text. Nothing changed, so nothing restarts.
        if (!set_rate(client, value)) return true;
    } else if (word == "voice") {
        s.voice = value;
    } else if (word == "alert") {
        s.alert_voice = value;
    } else if (word == "command") {
        s.command = value;
    } else {
        return false;
    }
    print_line(client, "#OK. SPEECH " + word + " IS NOW {" + value + "}.", nullptr);
    // After the new value is stored, since the restart reads it from the settings.
    restart_if_on(client);
    return true;
}

void switch_speech(Client& client, bool on) {
    SpeechSettings& speech = client.reader.speech;
    speech.on = on;
    if (!on) {
        client.reader.queue.reset();
        print_line(client, "#OK. SPEECH IS OFF.", nullptr);
        return;
    }
    // Reached also when speech is on already; start_speech() then replaces the running queue with
    // a new one.
    add_default_bindings(client);
    if (!start_speech(client)) {
        speech.on = false;
        // Someone who types `#speech on` gets an answer at each failure, even when the message was
        // given before.
        speech.told_off = false;
        say_off_once(client, true);
        return;
    }
    print_line(client, "#OK. SPEECH IS ON.", nullptr);
}

}  // namespace

// `line` stays false in the utterance, so this text neither counts towards the queue's line limit
// nor gets folded into a summary. An urgent one goes to the front and cuts off the voice.
void speak_text(Client& client, std::string_view text, bool urgent, bool alert) {
    if (!client.reader.queue) {
        say_off_once(client, false);
        return;
    }
    Utterance utterance;
    utterance.text = without_colours(shown_text(text));
    // Tested after the colours are taken out, so text made of colour codes alone is silent too.
    if (utterance.text.find_first_not_of(" \t") == std::string::npos) return;
    utterance.urgent = urgent;
    utterance.alert = alert;
    client.reader.queue->push(std::move(utterance));
}

// True when the line was hidden already or `#speak` took its place with `instead`; such a line is
// not spoken here. False for the others, whether they are spoken or not.
bool reader_line_done(Client& client, std::string_view line, Session* session, bool hidden) {
    ReaderState& reader = client.reader;
    // Read and cleared before the first return, so that the flag holds for one line only and
    // cannot hide the next.
    const bool spoken_instead = reader.hide_line;
    reader.hide_line = false;
    if (hidden || spoken_instead) return true;
    // Only lines that arrive: #test's lines and inactive sessions' lines stay quiet.
    if (!reader.speech.every_line || !reader.queue || session != client.active_session ||
        client.incoming.session != session)
        return false;
    // Blank lines are not spoken, so they are not counted either.
    if (line.find_first_not_of(" \t") == std::string_view::npos) return false;
    // Asked before any text is built, which keeps a flood cheap. The worker may empty the queue
    // between this call and push(), so push() decides again under the lock whether the line fits.
    if (reader.queue->count_line()) return false;
    Utterance utterance;
    utterance.text = without_colours(has_data_mark(line) ? shown_text(line) : std::string(line));
    // A line of colour codes alone passes the first blank test and is caught here.
    if (utterance.text.find_first_not_of(" \t") == std::string::npos) return false;
    utterance.line = true;
    reader.queue->push(std::move(utterance));
    return false;
}

Session* cmd_speech(Client& client, std::string& args, Session* session, std::string_view) {
    std::string word, value;
    std::string_view rest = args;
    // take_argument() gives back how much it used, so `rest` now begins at the value.
    rest.remove_prefix(take_argument(client, rest, word, false));
    take_argument(client, rest, value, true);
    SpeechSettings& s = client.reader.speech;
    if (word.empty()) {
        show_settings(client);
    } else if (word == "on" || word == "off") {
        switch_speech(client, word == "on");
    } else if (word == "lines" && (value == "on" || value == "off")) {
        // Takes effect without a restart, as reader_line_done() looks at it for each line. `lines`
        // with another value falls through to set_value(), which does not know the word, and ends
        // in the usage text.
        s.every_line = value == "on";
        print_line(
            client,
            s.every_line ? "#OK. EVERY NEW LINE IS SPOKEN." : "#OK. NEW LINES ARE NOT SPOKEN.",
            nullptr);
    } else if (word == "stop") {
        // Speech stays on: only what is being said and what waits is dropped, and later lines are
        // spoken again.
        if (client.reader.queue) client.reader.queue->stop_all();
    } else if (!set_value(client, word, value)) {
        print_line(client,
                   "#SPEECH: ON, OFF, LINES ON|OFF, RATE N, VOICE {V}, ALERT {V}, COMMAND {C} "
                   "OR STOP.",
                   nullptr);
    }
    show_prompt(client);
    return session;
}

Session* cmd_speak(Client& client, std::string& args, Session* session, std::string_view) {
    std::string text, options;
    std::string_view rest = args;
    rest.remove_prefix(take_argument(client, rest, text, false));
    take_argument(client, rest, options, true);
    std::string spoken;
    prepare_command_text(client, text, spoken, session);
    bool urgent = false, alert = false;
    std::string_view words = options;
    while (!words.empty()) {
        std::string option;
        const std::size_t used = take_argument(client, words, option, false);
        // Without progress `words` would never get shorter and the loop would not end.
        if (used == 0) break;
        words.remove_prefix(used);
        if (option == "urgent") {
            urgent = true;
        } else if (option == "alert") {
            alert = true;
        } else if (option == "instead") {
            // Only a line being processed can be kept off the screen.
            if (client.capture.line_open) client.reader.hide_line = true;
        } else if (!option.empty()) {
            // An unknown option ends the command before anything is spoken.
            print_line(client, "#SPEAK {TEXT} {URGENT ALERT INSTEAD}: NO OPTION {" + option + "}.",
                       nullptr);
            return session;
        }
    }
    speak_text(client, spoken, urgent, alert);
    return session;
}

}  // namespace quorle
