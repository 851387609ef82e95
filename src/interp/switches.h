// The client's switches: what each is, its default, and the command that toggles it.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "triggers/trigger_set.h"

namespace quorle {

struct Client;
struct Session;

struct Switches {
    // Every flag starts at its SWITCH_TABLE default.
    Switches();

    // Starts a client command (#char, a command file's first line).
    char command_char = '#';
    // A line starting with it is sent as is.
    static constexpr char verbatim_char = '\\';
    int verbatim_on;
    int speedwalk_on;
    int echo_on;
    int input_echo;
    // Set while a line typed with local echo off (a password) is being run: nothing of it may
    // reach a log. See SecretLineScope in files/logging.h.
    int secret_line;
    int presub_on;
    int subs_ignored;
    int redraw_on;
    int output_enabled;
    int verbose_start;
    int path_recording;
    // Confirmation messages of the definition commands, by kind; all start on.
    std::array<int, MSG_KIND_COUNT> message_flags;
};

// How a switch command tells the new state: with show_message and the current session, or
// with print_line and a prompt.
enum class SwitchReport { NONE, MESSAGE, LINE_AND_PROMPT };

struct SwitchEntry {
    const char* name;
    // The command that toggles it; null for a switch the client sets itself.
    const char* command;
    int Switches::*flag;
    int default_value;
    const char* help;
    const char* on_text;
    const char* off_text;
    SwitchReport report;
};

inline constexpr SwitchEntry SWITCH_TABLE[] = {
    {"verbatim_on", "verbatim", &Switches::verbatim_on, 0, "whole lines are sent as is",
     "#All text is now sent 'as is'.", "#Text is no longer sent 'as is'.",
     SwitchReport::LINE_AND_PROMPT},
    {"speedwalk_on", "speedwalk", &Switches::speedwalk_on, 1, "speedwalk words are walked",
     "#SPEEDWALK IS NOW ON.", "#SPEEDWALK IS NOW OFF.", SwitchReport::MESSAGE},
    {"echo_on", "echo", &Switches::echo_on, 0, "fired actions are shown", "#ECHO IS NOW ON.",
     "#ECHO IS NOW OFF.", SwitchReport::MESSAGE},
    {"subs_ignored", "togglesubs", &Switches::subs_ignored, 0,
     "substitutes and antisubstitutes are skipped", "#SUBSTITUTES ARE NOW IGNORED.",
     "#SUBSTITUTES ARE NO LONGER IGNORED.", SwitchReport::MESSAGE},
    {"presub_on", "presub", &Switches::presub_on, 1, "actions see the substituted line",
     "#ACTIONS ARE NOW PROCESSED ON SUBSTITUTED BUFFER.",
     "#ACTIONS ARE NO LONGER DONE ON SUBSTITUTED BUFFER.", SwitchReport::MESSAGE},
    {"redraw_on", "redraw", &Switches::redraw_on, 0, "the typed line is redrawn after server text",
     "#Ok. I now redraw input line when text arrives.", "#Ok. I no longer redraw the input line.",
     SwitchReport::LINE_AND_PROMPT},
    {"input_echo", nullptr, &Switches::input_echo, 1, "typed keys are echoed", nullptr, nullptr,
     SwitchReport::NONE},
    {"secret_line", nullptr, &Switches::secret_line, 0, "a hidden line is being run", nullptr,
     nullptr, SwitchReport::NONE},
    {"output_enabled", nullptr, &Switches::output_enabled, 1, "client messages are shown", nullptr,
     nullptr, SwitchReport::NONE},
    {"verbose_start", nullptr, &Switches::verbose_start, 0,
     "command files are read with their messages", nullptr, nullptr, SwitchReport::NONE},
    {"path_recording", nullptr, &Switches::path_recording, 1, "moves are recorded in the path",
     nullptr, nullptr, SwitchReport::NONE},
};

inline Switches::Switches() {
    for (const SwitchEntry& entry : SWITCH_TABLE)
        this->*entry.flag = entry.default_value;
    message_flags.fill(1);
}

// The kinds #message reaches, in the order its argument is matched; pathdir confirmations stay
// on.
struct MessageKindName {
    const char* name;
    MessageKind kind;
};
inline constexpr MessageKindName MESSAGE_KIND_NAMES[] = {
    {"aliases", MSG_ALIASES},         {"actions", MSG_ACTIONS},
    {"substitutes", MSG_SUBSTITUTES}, {"antisubstitutes", MSG_ANTISUBSTITUTES},
    {"highlights", MSG_HIGHLIGHTS},   {"variables", MSG_VARIABLES},
};

// Toggles the switch and reports its new state as its SWITCH_TABLE entry says.
void toggle_switch(Client& client, int Switches::*flag, Session* session);
void toggle_verbatim(Client& client);

// The handler of a switch command.
template <int Switches::*FLAG>
Session* cmd_toggle(Client& client, std::string&, Session* session, std::string_view) {
    toggle_switch(client, FLAG, session);
    return session;
}
inline constexpr auto* cmd_speedwalk = &cmd_toggle<&Switches::speedwalk_on>;
inline constexpr auto* cmd_echo = &cmd_toggle<&Switches::echo_on>;
inline constexpr auto* cmd_togglesubs = &cmd_toggle<&Switches::subs_ignored>;
inline constexpr auto* cmd_presub = &cmd_toggle<&Switches::presub_on>;
inline constexpr auto* cmd_redraw = &cmd_toggle<&Switches::redraw_on>;

Session* cmd_ignore(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_message(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_info(Client& client, std::string& args, Session* session, std::string_view word);

}  // namespace quorle
