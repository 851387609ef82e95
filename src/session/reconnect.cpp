/*
 * Keeps a bounded list of closed sessions and opens them again, by command or by timed tries whose
 * wait doubles up to a limit. What a session should keep is taken with take_carry and handed to
 * remember_closed_session, which may also set a due time. reconnect_wait_ms shortens the loop's
 * wait to that time, and run_due_reconnects makes the try. Both ways share reopen; a connect still
 * under way gets a copy of the record for its later outcome. The list in client.reconnect holds
 * one record per name, newest last, and a failed automatic try returns to it.
 */
#include "session/reconnect.h"

#include <algorithm>
#include <vector>

#include "base/client.h"
#include "base/screen.h"
#include "capture/capture.h"
#include "charset/charset.h"
#include "files/command_files.h"
#include "files/logging.h"
#include "interp/scanner.h"
#include "map/mapper.h"
#include "session/connection.h"
#include "session/session.h"
#include "session/session_record.h"
#include "session/telnet_session.h"

namespace quorle {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

// Rounds up to whole seconds, so a short wait never reads as 0: 2000 ms gives "2 S", 2001 ms gives
// "3 S".
std::string seconds_text(milliseconds delay) {
    return std::to_string((delay.count() + 999) / 1000) + " S";
}

// The newest closed session of that name, or the newest of all for an empty name.
ClosedSession* find_closed(Client& client, std::string_view name) {
    auto& closed = client.reconnect.closed;
    // Records are added at the back, so walking backwards meets the newest first. The pointer
    // returned goes into the deque and must not be used after a record is erased.
    for (auto it = closed.rbegin(); it != closed.rend(); ++it)
        if (name.empty() || it->name == name) return &*it;
    return nullptr;
}

void forget_closed(Client& client, std::string_view name) {
    std::erase_if(client.reconnect.closed,
                  [name](const ClosedSession& c) { return c.name == name; });
}

// Opens the session again as #session would, then gives it back what it had: charset, the
// terminal's mode, its definitions, timers, flags, path and log, the automatic reconnect and its
// start-up file. Null when no connection was made.
Session* reopen(Client& client, const ClosedSession& record, Session* current) {
    Session* opened = open_session(client, record.name, record.address, current);
    // Three results count as not opened: null, the session we came from, or one with another name.
    // Without this check the carried state would be laid over a session that was already running.
    if (!opened || opened == current || opened->name != record.name) return nullptr;
    link_set_charset(opened->link, record.charset);
    opened->terminal.raw = record.terminal_raw;
    // The carry is null when nothing was kept; the session then stays with what open_session gave
    // it.
    if (record.carry) give_carry(client, *opened, *record.carry);
    opened->reconnect.automatic = record.reconnect.automatic;
    opened->reconnect.startup_file = record.reconnect.startup_file;
    return opened;
}

std::string try_head(const ClosedSession& record) {
    return "#RECONNECT '" + record.name + "' TRY " + std::to_string(record.reconnect.tries) + ": ";
}

Session* read_startup(Client& client, Session* opened) {
    if (opened->reconnect.startup_file.empty()) return opened;
    // A copy, because the commands in the file run while the name is in use and may change or
    // close the session that holds it. The session returned can differ from `opened`.
    const std::string file = opened->reconnect.startup_file;
    return read_command_file(client, file, opened);
}

}  // namespace

// Wraps the platform's millisecond count in a time_point so that waits can be added and compared.
// Compare it only with other times made here, not with steady_clock::now().
SteadyTime reconnect_now(const Client& client) {
    return SteadyTime(std::chrono::milliseconds(client.platform.monotonic_ms()));
}

std::shared_ptr<SessionCarry> take_carry(Client& client, Session& session, bool with_log) {
    auto carry = std::make_shared<SessionCarry>();
    carry->triggers = std::move(session.triggers);
    carry->timers = take_timers(client, session);
    // A moved-from set is valid but its content is unspecified; assigning a fresh one is what
    // makes the lists reliably empty. The captures below get the same treatment.
    session.triggers = TriggerSet{};
    carry->path_moves = session.path_moves;
    carry->snooped = session.snooped;
    carry->ignore_actions = session.ignore_actions;
    carry->captures = std::move(session.captures);
    session.captures = SessionCaptures{};
    carry->map = map_settings(session);
    if (with_log) carry->log = keep_log(&session);
    return carry;
}

namespace {

// The closed session's entries placed over the common lists the reopened session started from:
// one of the same name is replaced, so a common definition made while the line was down still
// comes along. Copies, not moves: should this reopening fail to connect, the record keeps them.
void place_over(TriggerList& list, const TriggerList& carried, ListOrder order) {
    if (list.entries.empty()) {
        list = list_copy(carried, order);
        return;
    }
    for (const ListNode& e : carried.entries) {
        // Deletes until no entry with this left side remains, as one delete removes a single
        // match. With a common "n" meaning "north" and a carried "n" meaning "nod", only "nod"
        // stays, while a common "s" that was not carried is untouched.
        for (int at = list_find_exact(list, e.left); at >= 0; at = list_find_exact(list, e.left))
            list_delete(list, at);
        list_insert(list, e.left, e.right, e.priority, order);
    }
}

}  // namespace

void give_carry(Client& client, Session& session, const SessionCarry& carry) {
    // The table pairs each list's member pointer with its sort order, so a list missing from it is
    // not restored by this loop. The path is handled apart because it must not be sorted.
    for (const SortedListSlot& slot : SORTED_LISTS)
        place_over(session.triggers.*slot.list, carry.triggers.*slot.list, slot.order);
    give_timers(client, session, carry.timers);
    // The path is the walk so far, in the order walked.
    list_kill(session.triggers.path);
    for (const ListNode& move : carry.triggers.path.entries)
        list_append(session.triggers.path, move.left, move.right, move.priority);
    session.path_moves = carry.path_moves;
    session.snooped = carry.snooped;
    session.ignore_actions = carry.ignore_actions;
    session.captures = copy_captures(carry.captures);
    map_restore_settings(client, session, carry.map);
    // The log is the one part handed over rather than copied: KeptLog cannot be copied, and all
    // copies of the record share it.
    if (carry.log) resume_log(&session, *carry.log);
}

void remember_closed_session(Client& client, const Session& session,
                             std::shared_ptr<SessionCarry> carry) {
    ReconnectState& state = client.reconnect;
    // Any older record of the same name goes first, which keeps names unique in the list.
    forget_closed(client, session.name);
    ClosedSession record;
    record.name = session.name;
    record.address = session.address;
    record.charset = session.link.charset.name;
    record.reconnect = session.reconnect;
    record.terminal_raw = session.terminal.raw;
    record.carry = std::move(carry);
    const SessionReconnect& r = session.reconnect;
    const SteadyTime now = reconnect_now(client);
    if (r.automatic && !r.closed_by_player) {
        // The window's end is excluded: with 10 s, a drop after 9.9 s is held back and one after
        // exactly 10 s is retried. The record is still stored, so #reconnect by hand works.
        if (r.secret_sent && now - r.secret_sent_at < state.password_window) {
            // Most likely a wrong password: trying again by itself would only repeat it.
            show_message(client,
                         "#SESSION '" + session.name +
                             "' CLOSED RIGHT AFTER A PASSWORD - NOT RECONNECTING BY ITSELF.",
                         nullptr);
        } else {
            // A delay of 0 marks a connection no automatic try led to, so it starts at
            // first_delay. With the defaults, quick drops wait 2, 4, 8 seconds and so on to 256,
            // then 300 as 512 is capped; ten minutes connected brings it back to 2.
            const bool steady = r.delay.count() == 0 || now - r.connected_at >= state.steady_after;
            const milliseconds delay =
                steady ? state.first_delay : std::min(r.delay * 2, state.longest_delay);
            record.reconnect.delay = delay;
            record.reconnect.tries = steady ? 0 : r.tries;
            record.pending = true;
            record.due = now + delay;
            show_message(
                client,
                "#SESSION '" + session.name + "' RECONNECTS IN " + seconds_text(delay) + ".",
                nullptr);
        }
    }
    // These two flags describe the connection that just ended, so they are cleared before the
    // record is stored.
    record.reconnect.closed_by_player = false;
    record.reconnect.secret_sent = false;
    state.closed.push_back(std::move(record));
    if (state.closed.size() > CLOSED_SESSIONS_KEPT) state.closed.pop_front();
}

void forget_closed_session(Client& client, std::string_view name) {
    forget_closed(client, name);
}

void run_due_reconnects(Client& client) {
    ReconnectState& state = client.reconnect;
    const SteadyTime now = reconnect_now(client);
    // The due records are copied out and removed before any connecting starts, because reopening
    // and failing both change state.closed and would invalidate an iteration over it. A failed try
    // puts its record back.
    std::vector<ClosedSession> due;
    for (ClosedSession& c : state.closed)
        if (c.pending && c.due <= now) due.push_back(c);
    if (due.empty()) return;
    for (const ClosedSession& c : due)
        forget_closed(client, c.name);

    for (ClosedSession& record : due) {
        // Opened again by hand meanwhile: nothing left to do.
        if (find_session(client, record.name)) continue;
        ++record.reconnect.tries;
        Session* previous = client.active_session;
        state.quiet = true;
        // Cleared for each record, so that a failure without a reason of its own does not report
        // the previous one's.
        state.failure.clear();
        Session* opened = reopen(client, record, previous);
        state.quiet = false;
        if (!opened) {
            reopening_failed(client, record, true, state.failure);
            continue;
        }
        // The new session inherits the back-off, so another early drop doubles this delay instead
        // of starting at first_delay.
        opened->reconnect.delay = record.reconnect.delay;
        opened->reconnect.tries = record.reconnect.tries;
        // The player stays where they are; only with no session at all does it become active.
        if (previous && !previous->closed && client.active_session != previous) {
            client.active_session = previous;
            update_typing_echo(client);
        }
        // A connect still under way tells its outcome when it ends.
        if (PendingConnect* pending = opened->connecting.get()) {
            // The pending connect needs its own copy, since `record` lives only as long as this
            // function.
            pending->reopening = record;
            pending->automatic = true;
            continue;
        }
        reopening_connected(client, opened, record, true);
    }
}

void reopening_connected(Client& client, Session* opened, const ClosedSession& record,
                         bool automatic) {
    if (!automatic) return;  // #reconnect already read the start-up file
    show_message(client, try_head(record) + "CONNECTED.", nullptr);
    show_prompt(client);
    // Worked out before the start-up file runs, since its commands may switch sessions. Only when
    // no other session was active does the one the file ends in become active.
    const bool alone = !client.active_session || client.active_session == opened;
    Session* after = read_startup(client, opened);
    if (alone && client.active_session != after) {
        client.active_session = after;
        update_typing_echo(client);
    }
}

void reopening_failed(Client& client, ClosedSession record, bool automatic, std::string reason) {
    ReconnectState& state = client.reconnect;
    if (automatic) {
        // The try that failed had waited record.reconnect.delay, so the next waits twice that:
        // after 2 s comes 4 s, up to longest_delay.
        const milliseconds delay = std::min(record.reconnect.delay * 2, state.longest_delay);
        record.reconnect.delay = delay;
        record.pending = true;
        record.due = reconnect_now(client) + delay;
        if (reason.empty()) reason = "#Couldn't connect";
        // The '#' is dropped because try_head already supplies one. "#Couldn't connect" on the
        // first try for 'x' becomes "#RECONNECT 'x' TRY 1: Couldn't connect. NEXT TRY IN 4 S." A
        // reason of just "#" is empty after this, hence the check before back().
        if (reason.front() == '#') reason.erase(0, 1);
        if (!reason.empty() && reason.back() != '.') reason += '.';
        show_message(client,
                     try_head(record) + reason + " NEXT TRY IN " + seconds_text(delay) + ".",
                     nullptr);
    } else {
        // #reconnect by hand: the reason was shown; the session can be asked for again.
        record.pending = false;
        show_message(client,
                     "#SESSION '" + record.name + "' NOT OPENED: " + reason + " NOTHING SENT.",
                     nullptr);
    }
    show_prompt(client);
    forget_closed(client, record.name);
    state.closed.push_back(std::move(record));
    if (state.closed.size() > CLOSED_SESSIONS_KEPT) state.closed.pop_front();
}

int reconnect_wait_ms(const Client& client, int wait_ms) {
    const SteadyTime now = reconnect_now(client);
    for (const ClosedSession& c : client.reconnect.closed) {
        if (!c.pending) continue;
        // The cast drops any fraction of a millisecond and the added one makes up for it, so the
        // loop does not wake before the try is due. With 1500 ms left, a wait of 5000 becomes
        // 1501; an overdue try gives 0.
        const auto left = c.due <= now ? 0 : duration_cast<milliseconds>(c.due - now).count() + 1;
        wait_ms = static_cast<int>(std::min<long long>(wait_ms, left));
    }
    return wait_ms;
}

Session* cmd_reconnect(Client& client, std::string& args, Session* session, std::string_view) {
    std::string name;
    std::string file;
    const std::size_t pos = take_argument(client, args, name, false);
    take_argument(client, std::string_view(args).substr(pos), file, true);
    if (!name.empty() && find_session(client, name)) {
        show_message(client, "#THERE'S A SESSION WITH THAT NAME ALREADY.", session);
        show_prompt(client);
        return session;
    }
    ClosedSession* found = find_closed(client, name);
    if (!found) {
        show_message(client,
                     name.empty() ? "#NO CLOSED SESSION TO RECONNECT."
                                  : "#NO CLOSED SESSION NAMED '" + name + "'.",
                     session);
        show_prompt(client);
        return session;
    }
    // With no name given, the check above was skipped, so the newest record's own name has to be
    // tested here.
    if (find_session(client, found->name)) {
        show_message(client, "#THERE'S A SESSION WITH THAT NAME ALREADY.", session);
        show_prompt(client);
        return session;
    }
    if (!file.empty()) found->reconnect.startup_file = file;
    // Opened by hand: any automatic try waiting for it is off, and its back-off starts afresh.
    found->pending = false;
    // A copy, because opening the session may remove the record `found` points to. It is made
    // after the new start-up file is stored, so that it includes it.
    const ClosedSession record = *found;
    Session* opened = reopen(client, record, session);
    // The list is not touched on this path, so the command can be given again.
    if (!opened) return session;
    forget_closed(client, record.name);
    // Should the connect still under way fail, the session can be asked for again.
    if (PendingConnect* pending = opened->connecting.get()) pending->reopening = record;
    return read_startup(client, opened);
}

Session* cmd_autoreconnect(Client& client, std::string& args, Session* session, std::string_view) {
    std::string word;
    std::string file;
    const std::size_t pos = take_argument(client, args, word, false);
    take_argument(client, std::string_view(args).substr(pos), file, true);
    // Without a session, "off" cancels every waiting try. The records stay, and so does their
    // `automatic` setting, which a reopening by hand restores.
    if (!session) {
        if (word == "off") {
            for (ClosedSession& c : client.reconnect.closed)
                c.pending = false;
            show_message(client, "#OK. NO SESSION RECONNECTS BY ITSELF NOW.", nullptr);
        } else {
            show_message(client, "#NO SESSION ACTIVE => NO AUTOMATIC RECONNECT.", nullptr);
        }
        show_prompt(client);
        return session;
    }
    SessionReconnect& r = session->reconnect;
    if (word == "on" || word == "off") {
        r.automatic = word == "on";
        // Without a file argument the earlier one is kept, even for "off", so a later plain "on"
        // uses it again.
        if (!file.empty()) r.startup_file = file;
    } else if (!word.empty()) {
        show_message(client,
                     "#AUTORECONNECT: USE #autoreconnect, #autoreconnect on {file} OR "
                     "#autoreconnect off.",
                     session);
        show_prompt(client);
        return session;
    }
    // With no word given, nothing was changed and this line just reports the setting, for example
    // "#SESSION 'x' RECONNECTS BY ITSELF: ON, THEN READS login."
    std::string message = "#SESSION '" + session->name + "' RECONNECTS BY ITSELF: ";
    message += r.automatic ? "ON" : "OFF";
    if (!r.startup_file.empty()) message += ", THEN READS " + r.startup_file;
    show_message(client, message + ".", session);
    show_prompt(client);
    return session;
}

}  // namespace quorle
