// #replay: a session whose server is a recording (replay/recording.h). The recorded bytes come
// through a socket pair into the session's link, so the replay runs the live pipeline, triggers
// and Lua; nothing goes anywhere, and each line the session would send is shown instead.
#pragma once

#include <string>
#include <string_view>

namespace quorle {

struct Client;
struct Session;

enum class ReplayPace { recorded, all, step };

struct ReplaySpeed {
    ReplayPace pace = ReplayPace::recorded;
    double factor = 1.0;  // for the recorded pace: x factor
};

// "", a number above 0, "all" or "step"; false for anything else.
bool parse_replay_speed(std::string_view text, ReplaySpeed& speed);

// Opens the replay session, made active. Null with the reason in `error` for a file that cannot
// be read or is no recording; `warning` is set for a recording cut short (it still plays).
Session* open_replay(Client& client, const std::string& path, const ReplaySpeed& speed,
                     std::string& error, std::string& warning);

// What a line the session would send shows as.
inline constexpr std::string_view WOULD_SEND_PREFIX = "#WOULD SEND: ";
// A replayed session does not send: the line is shown, marked, and true is returned.
bool replay_shows_send(Client& client, Session& session, std::string_view text);
// Enter on an empty line plays the next block of a replay that goes step by step; true then.
bool replay_takes_enter(Client& client, Session* session);

// Called by the network loop before its wait: each replay hands its session the bytes now due
// and drops what the session sent.
void advance_replays(Client& client);
// The wait the loop may make without missing a replay's next block.
int replay_wait_ms(const Client& client, int wait_ms);

Session* cmd_replay(Client& client, std::string& args, Session* session, std::string_view word);

}  // namespace quorle
