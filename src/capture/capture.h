// Capture buffers: #capture sends the line an action fired on to a named buffer of the session,
// GMCP Comm.Channel.Text can go to one with no action, and #buffer lists what one holds.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "capture/capture_state.h"
#include "oob/oob_protocol.h"

namespace quorle {

struct Client;
struct Session;
struct SearchMatcher;

// Asks that the line being processed go to `buffer`; without `keep` it leaves the output area
// (in split mode: plain mode shows every captured line, named). False when no server line is
// being processed.
bool request_capture(Client& client, std::string_view buffer, bool keep);

// Marks a server line in process: #capture can take it while the scope lasts.
class CaptureLineScope {
  public:
    explicit CaptureLineScope(Client& client);
    ~CaptureLineScope();
    CaptureLineScope(const CaptureLineScope&) = delete;
    CaptureLineScope& operator=(const CaptureLineScope&) = delete;

  private:
    Client& client_;
    bool was_open_;
};

// Called on the finished line (colours in it; `gagged` when it is not to be shown): files it if a
// capture was asked for. Returns true when the line is to leave the output area. In plain mode a
// shown line gets the buffer's name as a prefix.
bool finish_capture(Client& client, std::string& line, Session* session, bool gagged = false);

// Adds a line to a session's buffer, the oldest dropped past DEFAULT_CAPTURE_LINES, and to the
// buffer's log. A line out of sight (`in_sight` false: not shown in the output area) of a buffer
// no pane shows gives the buffer's activity notice, if the player asked for it.
void capture_push(Client& client, Session& session, std::string_view buffer, std::string_view line,
                  bool in_sight = false);
// The buffer of that name, or nullptr.
const LineRing* find_capture(const Session& session, std::string_view buffer);

// A copy line by line, the rings being move-only.
SessionCaptures copy_captures(const SessionCaptures& captures);

// A GMCP message arrived: Comm.Channel.Text goes to the routed buffer, if one is set.
void capture_gmcp(Client& client, Session& session, std::string_view package, const OobTree& value);

// #search -b: lists the lines of a session's buffer that match, the last `limit` (0: all), with
// their times when `times` is set.
void search_capture(Client& client, Session& session, std::string_view buffer,
                    const SearchMatcher& matcher, std::size_t limit, bool times);

Session* cmd_capture(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_buffer(Client& client, std::string& args, Session* session, std::string_view word);

}  // namespace quorle
