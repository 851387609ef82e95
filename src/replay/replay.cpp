#include "replay/replay.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/client.h"
#include "base/screen.h"
#include "base/wake.h"
#include "interp/data_text.h"
#include "interp/scanner.h"
#include "replay/recording.h"
#include "session/link.h"
#include "session/session.h"
#include "session/session_record.h"

namespace quorle {

struct ReplayFeed {
    std::string path;
    // The file as read; the entries point into it.
    std::string data;
    Recording recording;
    // The entry being handed over, and how much of it the socket took already.
    std::size_t next = 0;
    std::size_t offset = 0;
    // The recording's end of the socket pair; the session holds the other.
    int server_fd = -1;
    ReplaySpeed speed;
    std::int64_t started_ms = 0;
    // Blocks the player asked for (step pace) that have not gone yet.
    std::size_t steps = 0;
    // An entry has gone: a first one is handed over as a fresh receive whatever its kind.
    bool began = false;
    bool ended = false;
    ~ReplayFeed() {
        if (server_fd >= 0) ::close(server_fd);
    }
};

void ReplayFeedDeleter::operator()(ReplayFeed* feed) const {
    delete feed;
}

namespace {

// Recordings are read whole; a larger file is no recording of a game.
constexpr off_t RECORDING_FILE_LIMIT = off_t{1} << 30;
// A packet socket refuses a send larger than its buffer.
constexpr int FEED_BUFFER = 4 << 20;

bool read_whole_file(const std::string& path, std::string& data, std::string& error) {
    // Non-blocking: a FIFO in the file's place must not hold the client.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0;
    if (ok && !S_ISREG(info.st_mode)) error = "it is no regular file", ok = false;
    if (ok && info.st_size > RECORDING_FILE_LIMIT) error = "it is larger than 1 GiB", ok = false;
    if (ok) {
        data.resize(static_cast<std::size_t>(info.st_size));
        std::size_t got = 0;
        while (ok && got < data.size()) {
            const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error = n < 0 ? std::strerror(errno) : "it shrank while read";
                ok = false;
            } else {
                got += static_cast<std::size_t>(n);
            }
        }
    } else if (error.empty()) {
        error = std::strerror(errno);
    }
    ::close(fd);
    return ok;
}

std::string free_session_name(Client& client) {
    std::string name = "replay";
    for (int n = 2; find_session(client, name); ++n)
        name = "replay" + std::to_string(n);
    return name;
}

bool set_nonblocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool is_due(const ReplayFeed& feed, const RecordEntry& entry, std::int64_t now) {
    switch (feed.speed.pace) {
        case ReplayPace::all:
            return true;
        case ReplayPace::step:
            return feed.steps > 0;
        case ReplayPace::recorded:
            break;
    }
    return feed.started_ms +
               static_cast<std::int64_t>(static_cast<double>(entry.ms) / feed.speed.factor) <=
           now;
}

// What the session sent goes nowhere; read so that its sends never wait.
void drop_sent(ReplayFeed& feed) {
    char buffer[4096];
    while (::recv(feed.server_fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
}

// True once the session has taken every byte handed over so far: nothing waits on its socket or
// read ahead in its link.
bool session_took_all(const Session& session) {
    int waiting = 0;
    if (::ioctl(session.link.socket, FIONREAD, &waiting) != 0) return true;
    return waiting == 0 && link_buffered(session.link) == 0;
}

// Hands a received entry to the socket as one message, in pieces of at most a receive's size:
// each receive of the session then takes exactly what one receive took live. False while the
// socket has no room.
bool send_entry(ReplayFeed& feed, const RecordEntry& entry) {
    // An empty packet would read as the end of the stream; an empty entry hands over nothing.
    while (feed.offset < entry.bytes.size()) {
        const std::string_view piece = entry.bytes.substr(feed.offset, READ_AHEAD_SIZE);
        ssize_t n;
        do {
            n = ::send(feed.server_fd, piece.data(), piece.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        if (n < 0) return false;  // full: the session reads, and a later pass goes on
        feed.offset += piece.size();
    }
    feed.offset = 0;
    return true;
}

// Hands over what is due. An entry received live with nothing before it waiting goes once the
// session has taken everything before it (and its time has come); one that topped up a block
// goes right behind the one before, so that the session's top-up finds it as it did live. Blocks,
// prompts and out-of-band events then fall as they fell live.
void feed_due(ReplayFeed& feed, const Session& session, std::int64_t now) {
    const std::vector<RecordEntry>& entries = feed.recording.entries;
    for (;;) {
        while (feed.next < entries.size() && !is_received(entries[feed.next].kind))
            ++feed.next;
        if (feed.next == entries.size()) {
            if (!session_took_all(session)) return;
            // All of it went: the session sees the server close, as at the end of a live game.
            ::shutdown(feed.server_fd, SHUT_WR);
            feed.ended = true;
            return;
        }
        const RecordEntry& entry = entries[feed.next];
        const bool fresh = entry.kind == record_kind::RECEIVED || !feed.began;
        if (fresh && feed.offset == 0 && (!is_due(feed, entry, now) || !session_took_all(session)))
            return;
        if (!send_entry(feed, entry)) return;
        feed.began = true;
        ++feed.next;
        if (fresh && feed.speed.pace == ReplayPace::step) --feed.steps;
    }
}

std::string pace_text(const ReplaySpeed& speed) {
    switch (speed.pace) {
        case ReplayPace::all:
            return "ALL AT ONCE";
        case ReplayPace::step:
            return "ONE BLOCK FOR EACH ENTER ON AN EMPTY LINE";
        case ReplayPace::recorded:
            break;
    }
    if (speed.factor == 1.0) return "AT THE RECORDED PACE";
    char text[32];
    std::snprintf(text, sizeof text, "AT X%g", speed.factor);
    return text;
}

std::size_t blocks_in(const Recording& recording) {
    return static_cast<std::size_t>(
        std::count_if(recording.entries.begin(), recording.entries.end(),
                      [](const RecordEntry& e) { return e.kind == record_kind::RECEIVED; }));
}

}  // namespace

bool parse_replay_speed(std::string_view text, ReplaySpeed& speed) {
    speed = ReplaySpeed{};
    if (text.empty()) return true;
    if (text == "all") {
        speed.pace = ReplayPace::all;
        return true;
    }
    if (text == "step") {
        speed.pace = ReplayPace::step;
        return true;
    }
    double factor = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), factor);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(factor) ||
        factor <= 0 || factor > 1e6)
        return false;
    speed.factor = factor;
    return true;
}

Session* open_replay(Client& client, const std::string& path, const ReplaySpeed& speed,
                     std::string& error, std::string& warning) {
    auto feed = std::unique_ptr<ReplayFeed, ReplayFeedDeleter>(new ReplayFeed);
    feed->path = path;
    feed->speed = speed;
    if (!read_whole_file(path, feed->data, error)) return nullptr;
    if (!parse_recording(feed->data, feed->recording, error)) return nullptr;
    if (!feed->recording.complete) warning = "it has no end entry: it was cut short";
    // Packets keep each entry whole: one receive takes one entry.
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        error = std::string("no socket pair: ") + std::strerror(errno);
        return nullptr;
    }
    feed->server_fd = pair[1];
    set_nonblocking(pair[1]);
    // Room for entries queued behind each other, and for whatever the session sends in one go.
    ::setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &FEED_BUFFER, sizeof FEED_BUFFER);
    ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &FEED_BUFFER, sizeof FEED_BUFFER);
    Session* session = add_session(client, free_session_name(client), "replay " + path, pair[0]);
    feed->started_ms = client.platform.monotonic_ms();
    session->replay.feed = std::move(feed);
    return session;
}

bool replay_shows_send(Client& client, Session& session, std::string_view text) {
    if (!session.replay.feed) return false;
    // A secret stays off the screen, as its typing did.
    const std::string shown = client.switches.secret_line
                                  ? "#WOULD SEND A SECRET LINE."
                                  : std::string(WOULD_SEND_PREFIX).append(text);
    print_line(client, shown, &session);
    return true;
}

bool replay_takes_enter(Client& client, Session* session) {
    if (!session || !session->replay.feed) return false;
    ReplayFeed& feed = *session->replay.feed;
    if (feed.speed.pace != ReplayPace::step) return false;
    if (feed.ended) {
        show_message(client, "#REPLAY OF '" + feed.path + "' HAS NO MORE BLOCKS.", session);
        show_prompt(client);
        return true;
    }
    ++feed.steps;
    wake_network_loop(client);
    return true;
}

void advance_replays(Client& client) {
    const std::int64_t now = client.platform.monotonic_ms();
    for (auto& session : client.session_list) {
        if (!session->replay.feed || session->closed) continue;
        ReplayFeed& feed = *session->replay.feed;
        drop_sent(feed);
        if (!feed.ended) feed_due(feed, *session, now);
    }
}

int replay_wait_ms(const Client& client, int wait_ms) {
    const std::int64_t now = client.platform.monotonic_ms();
    for (const auto& session : client.session_list) {
        const ReplayFeed* feed = session->replay.feed.get();
        if (!feed || feed->ended || feed->speed.pace != ReplayPace::recorded) continue;
        const auto& entries = feed->recording.entries;
        auto next =
            std::find_if(entries.begin() + static_cast<std::ptrdiff_t>(feed->next), entries.end(),
                         [](const RecordEntry& e) { return e.kind == record_kind::RECEIVED; });
        const std::int64_t due =
            next == entries.end()
                ? now
                : feed->started_ms +
                      static_cast<std::int64_t>(static_cast<double>(next->ms) / feed->speed.factor);
        wait_ms = static_cast<int>(std::clamp<std::int64_t>(due - now, 0, wait_ms));
    }
    return wait_ms;
}

Session* cmd_replay(Client& client, std::string& args, Session* session, std::string_view) {
    std::string path;
    std::string speed_text;
    const std::size_t at = take_argument(client, args, path, false);
    take_argument(client, std::string_view(args).substr(at), speed_text, false);
    strip_data_marks_in_place(path);
    strip_data_marks_in_place(speed_text);
    ReplaySpeed speed;
    if (path.empty()) {
        show_message(client, "#REPLAY WHAT? #replay {FILE} [SPEED|all|step]", session);
    } else if (!parse_replay_speed(speed_text, speed)) {
        show_message(client,
                     "#REPLAY SPEED IS A NUMBER ABOVE 0, all OR step; NOT {" + speed_text + "}.",
                     session);
    } else {
        std::string error;
        std::string warning;
        Session* opened = open_replay(client, path, speed, error, warning);
        if (!opened) {
            show_message(client, "#CANNOT REPLAY '" + path + "': " + error + ".", session);
        } else {
            session = opened;
            if (!warning.empty())
                show_message(client, "#REPLAY OF '" + path + "': " + warning + ".", session);
            show_message(client,
                         "#SESSION '" + session->name + "' REPLAYS '" + path +
                             "': " + std::to_string(blocks_in(session->replay.feed->recording)) +
                             " BLOCKS, " + pace_text(speed) + ".",
                         session);
        }
    }
    show_prompt(client);
    return session;
}

}  // namespace quorle
