// Timers: a session runs the commands of a delay once, and those of a repeating timer every
// interval, as if typed. They live in the session and stop with it; a reconnect takes them over.
#include "files/timers.h"

#include <algorithm>
#include <string>
#include <vector>

#include "app/status_line.h"
#include "base/client.h"
#include "base/screen.h"
#include "base/wake.h"
#include "interp/data_text.h"
#include "interp/parser.h"
#include "interp/scanner.h"
#include "lua/lua_triggers.h"
#include "session/session_record.h"
#include "triggers/lists.h"

namespace quorle {

namespace {

constexpr char NO_TIMERS[] = "#NO SESSION ACTIVE => NO TIMERS!";

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

TimerList::iterator find_timer(TimerList& timers, std::string_view name) {
    return std::find_if(timers.begin(), timers.end(),
                        [name](const Timer& t) { return t.name == name; });
}

// Puts the timer in its place by name, over one of the same name.
void place_timer(TimerList& timers, Timer timer) {
    auto same = find_timer(timers, timer.name);
    if (same != timers.end()) {
        *same = std::move(timer);
        return;
    }
    auto at =
        std::lower_bound(timers.begin(), timers.end(), timer.name,
                         [](const Timer& t, const std::string& name) { return t.name < name; });
    timers.insert(at, std::move(timer));
}

// Time left, rounded up to a tenth of a second, as the listing gives it.
std::string left_text(std::int64_t left_ms) {
    if (left_ms <= 0) return "0";
    return seconds_text((left_ms + 99) / 100 * 100);
}

std::string seconds_words(std::int64_t ms) {
    return seconds_text(ms) + (ms == 1000 ? " second" : " seconds");
}

void show_timer(Client& client, const Timer& timer, std::int64_t now) {
    std::string line = "{" + timer.name + "}={" + timer.commands + "} ";
    if (timer.period_ms > 0)
        line += "every " + seconds_text(timer.period_ms) + " s, next in ";
    else
        line += "once, in ";
    line += left_text(timer.due_ms - now) + " s";
    print_line(client, line, nullptr);
}

std::string usage(std::string_view word) {
    return "#" + std::string(word) + " {name} {seconds} {commands}";
}

// #delay and #timer: define, list all, or list those whose name matches.
Session* define_timer(Client& client, std::string& args, Session* session, bool repeating) {
    if (!session) {
        show_message(client, NO_TIMERS, nullptr);
        return session;
    }
    std::string name;
    std::string seconds;
    std::string commands;
    std::string_view rest = args;
    rest.remove_prefix(take_argument(client, rest, name, false));
    rest.remove_prefix(take_argument(client, rest, seconds, false));
    take_argument(client, rest, commands, true);
    // A name is looked up as typed, and the seconds read as a number: both plain. The commands
    // keep their data regions, so text from outside stays text when they run.
    strip_data_marks_in_place(name);
    strip_data_marks_in_place(seconds);

    TimerList& timers = session->timers;
    const bool messages = client.switches.message_flags[MSG_ACTIONS] != 0;
    const std::int64_t now = client.platform.monotonic_ms();
    const char* word = repeating ? "timer" : "delay";
    if (name.empty() && seconds.empty() && commands.empty()) {
        print_line(client, "#Defined timers:", session);
        for (const Timer& t : timers)
            show_timer(client, t, now);
        show_prompt(client);
        return session;
    }
    if (name.empty()) {
        show_message(
            client,
            "#NAME THE " + std::string(repeating ? "TIMER" : "DELAY") + ": " + usage(word) + ".",
            session);
        return session;
    }
    if (seconds.empty() && commands.empty()) {
        bool found = false;
        for (const Timer& t : timers) {
            if (!wildcard_match(name, t.name)) continue;
            show_timer(client, t, now);
            found = true;
        }
        if (found)
            show_prompt(client);
        else if (messages)
            print_line(client, "#No match(es) found for {" + name + "}", session);
        return session;
    }
    std::int64_t ms = 0;
    switch (parse_seconds(seconds, ms)) {
        case SecondsProblem::none:
            break;
        case SecondsProblem::not_a_number:
            show_message(client, "#{" + seconds + "} IS NOT A NUMBER OF SECONDS, SUCH AS 2 OR 0.5.",
                         session);
            return session;
        case SecondsProblem::not_positive:
            show_message(client, "#THE SECONDS MUST BE ABOVE 0, NOT {" + seconds + "}.", session);
            return session;
        case SecondsProblem::too_long:
            show_message(
                client,
                "#AT MOST " + seconds_text(MAX_TIMER_MS) + " SECONDS, NOT {" + seconds + "}.",
                session);
            return session;
    }
    if (commands.empty()) {
        show_message(client, "#WHAT SHOULD {" + name + "} RUN? " + usage(word) + ".", session);
        return session;
    }
    place_timer(timers, Timer{name, commands, repeating ? ms : 0, now + ms});
    if (messages)
        print_line(client,
                   "#Ok. {" + name + "} runs {" + commands + "} " +
                       (repeating ? "every " : "once, in ") + seconds_words(ms) + ".",
                   session);
    // The network loop may be waiting past the new deadline.
    wake_network_loop(client);
    return session;
}

}  // namespace

SecondsProblem parse_seconds(std::string_view text, std::int64_t& ms) {
    std::size_t i = 0;
    const bool negative = i < text.size() && text[i] == '-';
    if (negative) ++i;
    std::int64_t whole = 0;
    std::size_t digits = 0;
    bool huge = false;
    for (; i < text.size() && is_digit(text[i]); ++i, ++digits) {
        whole = whole * 10 + (text[i] - '0');
        if (whole > MAX_TIMER_MS) {
            huge = true;
            whole = MAX_TIMER_MS;
        }
    }
    std::int64_t thousandths = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        int place = 0;
        for (; i < text.size() && is_digit(text[i]); ++i, ++digits, ++place)
            if (place < 3) thousandths = thousandths * 10 + (text[i] - '0');
        for (; place < 3; ++place)
            thousandths *= 10;
    }
    if (digits == 0 || i != text.size()) return SecondsProblem::not_a_number;
    if (huge) return negative ? SecondsProblem::not_positive : SecondsProblem::too_long;
    const std::int64_t value = whole * 1000 + thousandths;
    if (negative || value <= 0) return SecondsProblem::not_positive;
    if (value > MAX_TIMER_MS) return SecondsProblem::too_long;
    ms = value;
    return SecondsProblem::none;
}

std::string seconds_text(std::int64_t ms) {
    std::string text = std::to_string(ms / 1000);
    if (const std::int64_t part = ms % 1000; part != 0) {
        std::string fraction = std::to_string(1000 + part).substr(1);
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += '.' + fraction;
    }
    return text;
}

void run_due_timers(Client& client) {
    lua_run_due_timers(client);
    const std::int64_t now = client.platform.monotonic_ms();
    struct Due {
        Session* session;
        std::string name;
        std::int64_t due_ms;
    };
    std::vector<Due> due;
    for (auto& s : client.session_list)
        for (const Timer& t : s->timers)
            if (t.due_ms <= now) due.push_back({s.get(), t.name, t.due_ms});
    if (due.empty()) return;
    std::stable_sort(due.begin(), due.end(),
                     [](const Due& a, const Due& b) { return a.due_ms < b.due_ms; });
    for (const Due& d : due) {
        // Commands that ran before may have closed the session or changed its timers; a timer
        // that is no longer the one that fell due waits for its own time.
        if (d.session->closed) continue;
        TimerList& timers = d.session->timers;
        auto it = find_timer(timers, d.name);
        if (it == timers.end() || it->due_ms != d.due_ms) continue;
        const std::string commands = it->commands;
        if (it->period_ms == 0) {
            // Gone before it runs, so that its commands may set it again.
            timers.erase(it);
        } else {
            // A loop held up for longer than an interval runs the timer once, not once for
            // every interval missed.
            it->due_ms += it->period_ms;
            if (it->due_ms <= now) it->due_ms = now + it->period_ms;
        }
        run_input_line(client, commands, d.session);
    }
    // The commands may have changed what the status line shows.
    status_refresh(client);
    client.reap_closed_sessions();
}

int timer_wait_ms(Client& client, int wait_ms) {
    wait_ms = lua_timer_wait_ms(client, wait_ms);
    const std::int64_t now = client.platform.monotonic_ms();
    for (auto& s : client.session_list)
        for (const Timer& t : s->timers)
            wait_ms = static_cast<int>(
                std::max<std::int64_t>(0, std::min<std::int64_t>(t.due_ms - now, wait_ms)));
    return wait_ms;
}

TimerList take_timers(Client& client, Session& session) {
    const std::int64_t now = client.platform.monotonic_ms();
    TimerList taken = std::move(session.timers);
    session.timers.clear();
    for (Timer& t : taken)
        t.due_ms = std::max<std::int64_t>(t.due_ms - now, 0);
    return taken;
}

void give_timers(Client& client, Session& session, const TimerList& carried) {
    const std::int64_t now = client.platform.monotonic_ms();
    for (Timer t : carried) {
        t.due_ms += now;
        place_timer(session.timers, std::move(t));
    }
    if (!carried.empty()) wake_network_loop(client);
}

Session* cmd_delay(Client& client, std::string& args, Session* session, std::string_view) {
    return define_timer(client, args, session, false);
}

Session* cmd_timer(Client& client, std::string& args, Session* session, std::string_view) {
    return define_timer(client, args, session, true);
}

Session* cmd_untimer(Client& client, std::string& args, Session* session, std::string_view) {
    if (!session) {
        show_message(client, NO_TIMERS, nullptr);
        return session;
    }
    std::string pattern;
    take_argument(client, args, pattern, true);
    strip_data_marks_in_place(pattern);
    const bool messages = client.switches.message_flags[MSG_ACTIONS] != 0;
    TimerList& timers = session->timers;
    std::vector<Timer> removed;
    for (auto it = timers.begin(); it != timers.end();) {
        if (wildcard_match(pattern, it->name)) {
            removed.push_back(std::move(*it));
            it = timers.erase(it);
        } else {
            ++it;
        }
    }
    // Shown once the list is settled: a message could fire actions that change it.
    if (messages) {
        for (const Timer& t : removed)
            print_line(
                client,
                "#Ok. {" + t.name + "} is no longer a " + (t.period_ms > 0 ? "timer." : "delay."),
                session);
        if (removed.empty())
            print_line(client, "#No match(es) found for {" + pattern + "}", nullptr);
    }
    return session;
}

}  // namespace quorle
