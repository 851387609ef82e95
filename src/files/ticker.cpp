// The ticker: announces the server's periodic tick, and a warning ten seconds before it, in every
// session whose ticker is on. Period and phase are shared by all sessions.
#include "files/ticker.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "base/client.h"
#include "base/screen.h"

namespace quorle {

namespace {

constexpr char NO_TICKER[] = "#NO SESSION ACTIVE => NO TICKER!";

}  // namespace

[[noreturn]] void tick_thread(Client& client) {
    while (true) {
        client.platform.sleep_ms(2000);
        tick_check(client);
    }
}

void tick_check(Client& client) {
    // Raised before waiting for the critical section, so a socket wait that the check cuts short
    // is known to be void.
    client.ticker.tick_interrupt = 1;
    CriticalSection guard(client.critical);
    if (client.ticker.tick_period <= 0) return;  // #ticksize never lets this happen
    const std::int64_t elapsed = client.platform.now() - client.ticker.start_time;
    client.ticker.seconds_to_tick =
        client.ticker.tick_period - static_cast<int>(elapsed % client.ticker.tick_period);
    const bool tick = client.ticker.seconds_to_tick == client.ticker.tick_period;
    if (tick || client.ticker.seconds_to_tick == 10) {
        // Actions fired by the announcements may close sessions; closed records stay readable
        // until the reap below.
        std::vector<Session*> sessions;
        for (auto& s : client.session_list)
            sessions.push_back(s.get());
        for (Session* s : sessions)
            if (!s->closed && s->tick_on)
                show_message(client, tick ? "#TICK!!!" : "#10 SECONDS TO TICK!!!", s);
    }
    client.reap_closed_sessions();
}

Session* cmd_tick(Client& client, std::string&, Session* session, std::string_view) {
    if (!session) {
        show_message(client, NO_TICKER, nullptr);
    } else if (session->tick_on) {
        show_message(client,
                     "THERE'S NOW " + std::to_string(client.ticker.seconds_to_tick) +
                         " SECONDS TO NEXT TICK.",
                     session);
    } else {
        show_message(client, "MY TICKER IS OFF! DUNNO SECONDS TO TICK", session);
    }
    return session;
}

Session* cmd_tickon(Client& client, std::string&, Session* session, std::string_view) {
    if (!session) {
        show_message(client, NO_TICKER, nullptr);
        return session;
    }
    session->tick_on = 1;
    show_message(client, "#TICKER IS NOW ON.", session);
    return session;
}

Session* cmd_tickoff(Client& client, std::string&, Session* session, std::string_view) {
    if (!session) {
        show_message(client, NO_TICKER, nullptr);
        return session;
    }
    session->tick_on = 0;
    show_message(client, "#TICKER IS NOW OFF.", session);
    return session;
}

Session* cmd_tickset(Client& client, std::string&, Session* session, std::string_view) {
    if (!session) {
        show_message(client, NO_TICKER, nullptr);
        return session;
    }
    client.ticker.start_time = client.platform.now();
    return session;
}

Session* cmd_ticksize(Client& client, std::string& args, Session* session, std::string_view) {
    if (args.empty()) {
        show_message(client, "#SET THE TICK-SIZE TO WHAT?", session);
        return session;
    }
    if (args[0] < '0' || args[0] > '9') {
        show_message(client, "#SPECIFY A NUMBER!!!!TRYING TO CRASH ME EH?", session);
        return session;
    }
    std::int64_t value = 0;
    for (std::size_t i = 0; i < args.size() && args[i] >= '0' && args[i] <= '9'; ++i)
        value = std::min<std::int64_t>(value * 10 + (args[i] - '0'), INT_MAX);
    if (value == 0) {
        // A period of 0 has no ticks and would divide by zero in the check.
        show_message(client,
                     "#A TICK-SIZE OF 0 IS NOT POSSIBLE - IT STAYS " +
                         std::to_string(client.ticker.tick_period) + ".",
                     session);
        return session;
    }
    client.ticker.tick_period = static_cast<int>(value);
    client.ticker.start_time = client.platform.now();
    show_message(client, "#OK NEW TICKSIZE SET", session);
    return session;
}

}  // namespace quorle
