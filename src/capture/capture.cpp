/*
 * Keeps named rings of lines for each session and lets the player list, print, search and log them
 * or be told of new lines. Capturing a server line takes two steps: while a CaptureLineScope is
 * open, cmd_capture only leaves a request, and finish_capture later carries it out. That path and
 * capture_gmcp meet in capture_push, which stores the line, then tells the panes, the buffer's log
 * and the notice code. Rings, logs and notices already given belong to the session, while the GMCP
 * route and the choice of buffers with notices belong to the client and hold across sessions.
 */
#include "capture/capture.h"

#include <algorithm>
#include <charconv>

#include "app/panes.h"
#include "base/client.h"
#include "base/screen.h"
#include "files/logging.h"
#include "interp/scanner.h"
#include "interp/switches.h"
#include "scrollback/search.h"
#include "session/session_record.h"

namespace quorle {

namespace {

// Lines #buffer shows when not told how many.
constexpr std::size_t BUFFER_LINES_SHOWN = 20;

const std::string GMCP_WORD = "gmcp";
const std::string OFF_WORD = "off";
const std::string GAG_WORD = "gag";
const std::string KEEP_WORD = "keep";
const std::string LOG_WORD = "log";
const std::string NOTICE_WORD = "notice";

void show_gmcp_route(Client& client, Session* session) {
    const std::string& name = client.capture.gmcp_buffer;
    print_line(client, name.empty() ? "#CAPTURE GMCP: OFF." : "#CAPTURE GMCP: {" + name + "}",
               session);
}

// With no name this only reports the route. The word off is stored as an empty name, which
// capture_gmcp reads as no route, so a buffer called off cannot be the target.
Session* set_gmcp_route(Client& client, std::string_view rest, Session* session) {
    std::string name;
    take_argument(client, rest, name, true);
    if (name.empty()) {
        show_gmcp_route(client, session);
        return session;
    }
    client.capture.gmcp_buffer = name == OFF_WORD ? std::string() : name;
    if (client.switches.message_flags[MSG_ACTIONS]) show_gmcp_route(client, session);
    return session;
}

void list_buffers(Client& client, Session* session) {
    show_gmcp_route(client, session);
    if (!session) return;
    for (const auto& [name, ring] : session->captures.buffers)
        print_line(client, "#BUFFER {" + name + "}: " + std::to_string(ring.size()) + " LINES",
                   session);
}

// A held line with its time when asked, its colours reset after it so they do not run on.
void show_held_line(Client& client, const StoredLine& line, bool times, Session* session) {
    std::string out = times ? local_time_text(line.time, "[%H:%M:%S] ") : std::string();
    out += line.text;
    if (line.text.find('\x1b') != std::string_view::npos) out += "\x1b[0m";
    print_line(client, out, session);
}

// Accepts only a whole positive number: "12" passes, while "0", "-5", "12x" and a value too large
// for size_t clear `ok`. The returned count means nothing unless `ok` is true.
std::size_t count_of(std::string_view text, bool& ok) {
    std::size_t count = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    ok = error == std::errc() && end == text.data() + text.size() && count > 0;
    return count;
}

// The player looked at the buffer: its next line out of sight gives a notice again.
void seen_buffer(Session& session, std::string_view buffer) {
    const auto found = session.captures.noticed.find(buffer);
    if (found != session.captures.noticed.end()) session.captures.noticed.erase(found);
}

void log_to_buffer_log(Client& client, Session& session, std::string_view buffer,
                       std::string_view line, std::int64_t time) {
    auto& logs = session.captures.logs;
    const auto found = logs.find(buffer);
    if (found == logs.end()) return;
    SessionLog& log = *found->second;
    log_line(log, line, time);
    if (log.failure.empty()) return;
    // The text is built before the erase because `log` refers to an object the map entry may be
    // the last to own. With the entry gone first, later lines find no log and the failure is told
    // once.
    const std::string message = "#LOG OF BUFFER {" + std::string(buffer) + "} FAILED (" +
                                log.failure + ") - LOGGING TURNED OFF.";
    logs.erase(found);
    show_message(client, message, nullptr);
}

// One notice for the lines a buffer gets out of the player's sight, until the player looks.
void notice_out_of_sight(Client& client, Session& session, std::string_view buffer) {
    // Two sets work together: the client's `notices` says which buffers may give one, and the
    // session's `noticed` holds those that have given one since seen_buffer last cleared them.
    if (!client.capture.notices.contains(buffer) || session.captures.noticed.contains(buffer))
        return;
    const bool active = &session == client.active_session;
    if (active && pane_shows_buffer(client, buffer)) return;
    // A notice that cannot be shown now (a command file read quietly) waits for the next line.
    if (!client.switches.output_enabled) return;
    // Marked before the message goes out, so a line that reaches this buffer while it is being
    // shown cannot bring a second notice.
    session.captures.noticed.emplace(buffer);
    std::string text = "#ACTIVITY IN BUFFER {" + std::string(buffer) + "}";
    if (!active) text += " OF SESSION '" + session.name + "'";
    show_message(client, text + ".", nullptr);
}

Session* buffer_log_command(Client& client, const std::string& name, std::string_view rest,
                            Session* session) {
    if (!session) {
        print_line(client, "#THERE'S NO SESSION TO LOG.", nullptr);
        return session;
    }
    auto& logs = session->captures.logs;
    // The command is a toggle: an open log is closed whatever follows the word, so changing the
    // file takes two commands. The buffer need not hold a line yet, since logs are kept apart from
    // the rings.
    if (const auto open = logs.find(name); open != logs.end()) {
        logs.erase(open);
        print_line(client, "#OK. LOGGING OF BUFFER {" + name + "} TURNED OFF.", session);
        return session;
    }
    rest.remove_prefix(skip_blanks(rest));
    if (rest.empty()) {
        print_line(client, "#SPECIFY A FILENAME.", session);
        return session;
    }
    std::shared_ptr<SessionLog> log = open_line_log(client, rest);
    if (!log) {
        print_line(client, "#COULDN'T OPEN FILE.", session);
        return session;
    }
    logs[name] = std::move(log);
    print_line(client, "#OK. LOGGING BUFFER {" + name + "}.....", session);
    return session;
}

// No session or existing buffer is needed, so notices can be set ahead of the first line. An empty
// setting asks for the state and always gets an answer, while a change is confirmed only when
// MSG_ACTIONS is on.
Session* buffer_notice_command(Client& client, const std::string& name, std::string_view rest,
                               Session* session) {
    std::string setting;
    take_argument(client, rest, setting, true);
    auto& notices = client.capture.notices;
    if (setting == "on") {
        notices.insert(name);
    } else if (setting == "off") {
        if (const auto found = notices.find(name); found != notices.end()) notices.erase(found);
    } else if (!setting.empty()) {
        print_line(client, "#Syntax: #buffer {name} notice [on|off]", session);
        return session;
    }
    if (setting.empty() || client.switches.message_flags[MSG_ACTIONS])
        print_line(client,
                   "#BUFFER {" + name + "} NOTICES: " + (notices.contains(name) ? "ON." : "OFF."),
                   session);
    return session;
}

}  // namespace

// Dropping any pending request keeps one left by an earlier line from being applied to this one.
// The previous open state is restored at the end, so a nested scope does not close the outer one.
CaptureLineScope::CaptureLineScope(Client& client)
    : client_(client), was_open_(client.capture.line_open) {
    client.capture.line_open = true;
    client.capture.request.pending = false;
}

CaptureLineScope::~CaptureLineScope() {
    client_.capture.line_open = was_open_;
}

// There is a single request slot, so when several captures are asked for during one line, the last
// one wins. False means no line is open and nothing was stored.
bool request_capture(Client& client, std::string_view buffer, bool keep) {
    if (!client.capture.line_open) return false;
    CaptureRequest& request = client.capture.request;
    request.pending = true;
    request.buffer.assign(buffer);
    request.keep = keep;
    return true;
}

void capture_push(Client& client, Session& session, std::string_view buffer, std::string_view line,
                  bool in_sight) {
    auto& buffers = session.captures.buffers;
    auto found = buffers.find(buffer);
    if (found == buffers.end()) {
        found = buffers.emplace(std::string(buffer), LineRing{}).first;
        // The limits are set before the first push, so the ring is bounded from the start.
        found->second.set_limits(DEFAULT_CAPTURE_LINES, CAPTURE_BYTE_LIMIT);
    }
    const std::int64_t now = client.platform.now();
    found->second.push(line, now, 0);
    // Called after the push, so a pane that reads the ring finds the new line in it. The notice
    // comes last, when the line is already stored and logged.
    panes_source_changed(client, session, buffer);
    if (!session.captures.logs.empty()) log_to_buffer_log(client, session, buffer, line, now);
    if (!in_sight && !client.capture.notices.empty()) notice_out_of_sight(client, session, buffer);
}

const LineRing* find_capture(const Session& session, std::string_view buffer) {
    const auto found = session.captures.buffers.find(buffer);
    return found == session.captures.buffers.end() ? nullptr : &found->second;
}

// The rings are copied line by line, with their times and flags, but the logs are shared, so both
// sets write to the same open files. `noticed` is not carried over, so the copy may give its
// notices afresh.
SessionCaptures copy_captures(const SessionCaptures& captures) {
    SessionCaptures copy;
    copy.logs = captures.logs;
    for (const auto& [name, ring] : captures.buffers) {
        LineRing& to = copy.buffers.emplace(name, LineRing{}).first->second;
        to.set_limits(ring.capacity(), ring.byte_limit());
        // Line numbers run from first() to end() and need not start at 0.
        for (std::uint64_t n = ring.first(); n < ring.end(); ++n) {
            const StoredLine line = ring.at(n);
            to.push(line.text, line.time, line.flags);
        }
    }
    return copy;
}

// Returns true only when the line leaves the main output, which takes split mode and a request
// without keep. In plain mode the line stays even with gag and is tagged instead. The request is
// used up even if the session is missing or closed.
bool finish_capture(Client& client, std::string& line, Session* session, bool gagged) {
    CaptureRequest& request = client.capture.request;
    if (!request.pending) return false;
    request.pending = false;
    if (!session || session->closed) return false;
    const bool leaves = client.screen.split_active && !request.keep;
    const bool in_sight =
        !gagged && !leaves && (session == client.active_session || session->snooped);
    // Stored before the tag is added, so for buffer chat the ring holds "Hello" while the screen
    // line becomes "[chat] Hello".
    capture_push(client, *session, request.buffer, line, in_sight);
    if (client.screen.split_active) return leaves;
    line.insert(0, "[" + request.buffer + "] ");
    return false;
}

void capture_gmcp(Client& client, Session& session, std::string_view package,
                  const OobTree& value) {
    const std::string& buffer = client.capture.gmcp_buffer;
    if (buffer.empty() || package != "Comm.Channel.Text" || !value.is_object()) return;
    const auto text = value.find("text");
    if (text == value.end() || !text->is_string()) return;
    // Servers end the text with a line end of their own.
    std::string line = text->get<std::string>();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    // Passed as out of sight because nothing here prints the line, so it can raise a notice.
    capture_push(client, session, buffer, line, false);
}

Session* cmd_capture(Client& client, std::string& args, Session* session, std::string_view) {
    std::string name;
    std::string_view rest = args;
    rest.remove_prefix(take_argument(client, rest, name, false));
    if (name.empty()) {
        list_buffers(client, session);
        return session;
    }
    // Tested before the option is parsed, since what follows gmcp is a buffer name and not keep or
    // gag.
    if (name == GMCP_WORD) return set_gmcp_route(client, rest, session);
    std::string option;
    take_argument(client, rest, option, true);
    if (!option.empty() && option != GAG_WORD && option != KEEP_WORD) {
        print_line(client, "#Syntax: #capture {buffer} [keep|gag], or #capture gmcp {buffer|off}",
                   session);
        return session;
    }
    // No option counts as keep; only gag asks for the line to be taken away.
    if (!request_capture(client, name, option != GAG_WORD))
        print_line(client, "#CAPTURE: NO SERVER LINE TO CAPTURE.", session);
    return session;
}

Session* cmd_buffer(Client& client, std::string& args, Session* session, std::string_view) {
    std::string name;
    std::string count_text;
    std::string_view rest = args;
    rest.remove_prefix(take_argument(client, rest, name, false));
    // Kept so the count can be read again from its start when more text follows it.
    const std::string_view after_name = rest;
    rest.remove_prefix(take_argument(client, rest, count_text, false));
    if (name.empty()) {
        list_buffers(client, session);
        return session;
    }
    if (count_text == LOG_WORD) return buffer_log_command(client, name, rest, session);
    if (count_text == NOTICE_WORD) return buffer_notice_command(client, name, rest, session);
    // Anything after the count makes it no count.
    if (skip_blanks(rest) < rest.size()) take_argument(client, after_name, count_text, true);
    bool ok = true;
    const std::size_t count = count_text.empty() ? BUFFER_LINES_SHOWN : count_of(count_text, ok);
    if (!ok) {
        print_line(client, "#Syntax: #buffer {name} [count]", session);
        return session;
    }
    const LineRing* ring = session ? find_capture(*session, name) : nullptr;
    if (!ring) {
        print_line(client, "#NO BUFFER {" + name + "}.", session);
        return session;
    }
    seen_buffer(*session, name);
    print_line(client, "#BUFFER {" + name + "}:", session);
    const std::uint64_t from = ring->end() - std::min<std::uint64_t>(count, ring->size());
    for (std::uint64_t n = from; n < ring->end(); ++n)
        show_held_line(client, ring->at(n), true, session);
    return session;
}

void search_capture(Client& client, Session& session, std::string_view buffer,
                    const SearchMatcher& matcher, std::size_t limit, bool times) {
    const LineRing* ring = find_capture(session, buffer);
    if (!ring) {
        print_line(client, "#NO BUFFER {" + std::string(buffer) + "}.", &session);
        return;
    }
    seen_buffer(session, buffer);
    std::vector<std::uint64_t> found;
    std::string plain;
    for (std::uint64_t n = ring->first(); n < ring->end(); ++n) {
        // Matching runs on text without colour codes, so a colour change inside a word does not
        // hide it. The line is later shown with its colours.
        strip_sgr(ring->at(n).text, plain);
        if (matcher.matches(plain)) found.push_back(n);
    }
    const std::size_t shown = limit == 0 ? found.size() : std::min(limit, found.size());
    // Like a scrollback search's, the results are not scrollback lines themselves.
    ++client.scrollback.recording_paused;
    print_line(client, "#SEARCH RESULTS IN BUFFER {" + std::string(buffer) + "}:", nullptr);
    // The newest matches are kept, oldest first: 7 found with limit 3 shows indexes 4 to 6 and
    // ends with "LAST 3 OF 7 MATCHES". A limit of 0 shows all.
    for (std::size_t i = found.size() - shown; i < found.size(); ++i)
        show_held_line(client, ring->at(found[i]), times, nullptr);
    std::string end = "#END OF SEARCH RESULTS (";
    if (shown < found.size()) end += "LAST " + std::to_string(shown) + " OF ";
    end += std::to_string(found.size()) + (found.size() == 1 ? " MATCH)." : " MATCHES).");
    print_line(client, end, nullptr);
    --client.scrollback.recording_paused;
}

}  // namespace quorle
