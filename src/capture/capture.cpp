#include "capture/capture.h"

#include <algorithm>
#include <charconv>

#include "app/panes.h"
#include "base/client.h"
#include "base/screen.h"
#include "files/logging.h"
#include "interp/scanner.h"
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

void show_gmcp_route(Client& client, Session* session) {
    const std::string& name = client.capture.gmcp_buffer;
    print_line(client, name.empty() ? "#CAPTURE GMCP: OFF." : "#CAPTURE GMCP: {" + name + "}",
               session);
}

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

std::size_t count_of(std::string_view text, bool& ok) {
    std::size_t count = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    ok = error == std::errc() && end == text.data() + text.size() && count > 0;
    return count;
}

}  // namespace

CaptureLineScope::CaptureLineScope(Client& client)
    : client_(client), was_open_(client.capture.line_open) {
    client.capture.line_open = true;
    client.capture.request.pending = false;
}

CaptureLineScope::~CaptureLineScope() {
    client_.capture.line_open = was_open_;
}

bool request_capture(Client& client, std::string_view buffer, bool keep) {
    if (!client.capture.line_open) return false;
    CaptureRequest& request = client.capture.request;
    request.pending = true;
    request.buffer.assign(buffer);
    request.keep = keep;
    return true;
}

void capture_push(Client& client, Session& session, std::string_view buffer,
                  std::string_view line) {
    auto& buffers = session.captures.buffers;
    auto found = buffers.find(buffer);
    if (found == buffers.end()) {
        found = buffers.emplace(std::string(buffer), LineRing{}).first;
        found->second.set_limits(DEFAULT_CAPTURE_LINES, CAPTURE_BYTE_LIMIT);
    }
    found->second.push(line, client.platform.now(), 0);
    panes_source_changed(client, session, buffer);
}

const LineRing* find_capture(const Session& session, std::string_view buffer) {
    const auto found = session.captures.buffers.find(buffer);
    return found == session.captures.buffers.end() ? nullptr : &found->second;
}

SessionCaptures copy_captures(const SessionCaptures& captures) {
    SessionCaptures copy;
    for (const auto& [name, ring] : captures.buffers) {
        LineRing& to = copy.buffers.emplace(name, LineRing{}).first->second;
        to.set_limits(ring.capacity(), ring.byte_limit());
        for (std::uint64_t n = ring.first(); n < ring.end(); ++n) {
            const StoredLine line = ring.at(n);
            to.push(line.text, line.time, line.flags);
        }
    }
    return copy;
}

bool finish_capture(Client& client, std::string& line, Session* session) {
    CaptureRequest& request = client.capture.request;
    if (!request.pending) return false;
    request.pending = false;
    if (!session || session->closed) return false;
    capture_push(client, *session, request.buffer, line);
    if (client.screen.split_active) return !request.keep;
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
    capture_push(client, session, buffer, line);
}

Session* cmd_capture(Client& client, std::string& args, Session* session, std::string_view) {
    std::string name;
    std::string_view rest = args;
    rest.remove_prefix(take_argument(client, rest, name, false));
    if (name.empty()) {
        list_buffers(client, session);
        return session;
    }
    if (name == GMCP_WORD) return set_gmcp_route(client, rest, session);
    std::string option;
    take_argument(client, rest, option, true);
    if (!option.empty() && option != GAG_WORD && option != KEEP_WORD) {
        print_line(client, "#Syntax: #capture {buffer} [keep|gag], or #capture gmcp {buffer|off}",
                   session);
        return session;
    }
    if (!request_capture(client, name, option != GAG_WORD))
        print_line(client, "#CAPTURE: NO SERVER LINE TO CAPTURE.", session);
    return session;
}

Session* cmd_buffer(Client& client, std::string& args, Session* session, std::string_view) {
    std::string name;
    std::string count_text;
    std::string_view rest = args;
    rest.remove_prefix(take_argument(client, rest, name, false));
    take_argument(client, rest, count_text, true);
    if (name.empty()) {
        list_buffers(client, session);
        return session;
    }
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
    std::vector<std::uint64_t> found;
    std::string plain;
    for (std::uint64_t n = ring->first(); n < ring->end(); ++n) {
        strip_sgr(ring->at(n).text, plain);
        if (matcher.matches(plain)) found.push_back(n);
    }
    const std::size_t shown = limit == 0 ? found.size() : std::min(limit, found.size());
    // Like a scrollback search's, the results are not scrollback lines themselves.
    ++client.scrollback.recording_paused;
    print_line(client, "#SEARCH RESULTS IN BUFFER {" + std::string(buffer) + "}:", nullptr);
    for (std::size_t i = found.size() - shown; i < found.size(); ++i)
        show_held_line(client, ring->at(found[i]), times, nullptr);
    std::string end = "#END OF SEARCH RESULTS (";
    if (shown < found.size()) end += "LAST " + std::to_string(shown) + " OF ";
    end += std::to_string(found.size()) + (found.size() == 1 ? " MATCH)." : " MATCHES).");
    print_line(client, end, nullptr);
    --client.scrollback.recording_paused;
}

}  // namespace quorle
