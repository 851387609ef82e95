// Timers: commands a session runs once after a delay (#delay) or every so many seconds (#timer),
// named by the player. The network loop runs the due ones and wakes in time for the next.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorle {

struct Client;
struct Session;

struct Timer {
    std::string name;
    std::string commands;
    // The interval of a repeating timer; 0 for a delay, which runs once.
    std::int64_t period_ms = 0;
    // When it runs next, on the platform's steady clock.
    std::int64_t due_ms = 0;
};

// A session's timers, by name; delays and repeating timers share the names.
using TimerList = std::vector<Timer>;

// Intervals are whole milliseconds, from 1 ms up to this.
inline constexpr std::int64_t MAX_TIMER_MS = 1'000'000'000;

enum class SecondsProblem { none, not_a_number, not_positive, too_long };
// Reads "2", "0.5", "1.25" (digits beyond the third decimal are dropped) into milliseconds.
SecondsProblem parse_seconds(std::string_view text, std::int64_t& ms);
// Milliseconds as the seconds they are, as #write and the messages give them: "2", "0.5".
std::string seconds_text(std::int64_t ms);

// Runs every timer that is due, in the order they fell due (the network loop calls it).
void run_due_timers(Client& client);
// The wait the network loop may make without being late for a timer.
int timer_wait_ms(Client& client, int wait_ms);

// The timers of a session that closes, with the time each had left in due_ms, and the same put
// back on a session that reopens: a reconnect takes them over where they stopped.
TimerList take_timers(Client& client, Session& session);
void give_timers(Client& client, Session& session, const TimerList& carried);

Session* cmd_delay(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_timer(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_untimer(Client& client, std::string& args, Session* session, std::string_view word);

}  // namespace quorle
