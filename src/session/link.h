// The byte path of one session, between its socket and UTF-8 text, in both directions: socket,
// TLS, read-ahead, inflation and telnet, charset, and the send queue. It knows nothing of
// sessions, the screen or the command language: what happens comes back as results, and the
// session code acts on them once a block is done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "charset/charset.h"
#include "telnet/telnet.h"
#include "tls/tls.h"

namespace quorle {

// Bytes one receive from the server may take; link_read hands them out block by block.
constexpr std::size_t READ_AHEAD_SIZE = 65536;
constexpr std::size_t SEND_QUEUE_LIMIT = std::size_t{16} << 20;
constexpr std::size_t TELNET_ANSWER_LIMIT = std::size_t{64} << 10;

// The TLS side of a link, with what the messages of a failed handshake name.
struct TlsState {
    std::unique_ptr<tls::Connection> connection;
    std::int64_t deadline_ms = 0;  // on the platform's monotonic clock
    bool handshaking = true;
    bool wants_write = false;
    std::string name;
    std::string host;
    std::string port;
    std::optional<tls::Fingerprint> pin;
    // The session current when this one was asked for, by name: it may close meanwhile.
    std::string previous;
};
using TlsStatePtr = std::unique_ptr<TlsState>;

// Telnet answers that wait in the send queue because the server does not read. Positions count
// every byte ever handed to the socket, so an answer waits while it ends past `bytes_sent`.
struct WaitingAnswers {
    // Where each waiting answer ends, with its size, oldest first.
    std::deque<std::pair<std::uint64_t, std::size_t>> ends;
    std::size_t bytes = 0;
    // The last answer queued for each kind and option, and where it ends.
    std::unordered_map<unsigned, std::pair<std::string, std::uint64_t>> last;
};

struct Link {
    int socket = -1;
    // Set while the connect is under way: nothing is received or sent before it ends.
    bool connecting = false;
    // Set for a TLS link; null for a plain one.
    TlsStatePtr tls;
    // Server bytes received ahead of the blocks handed out so far: [read_ahead_start,
    // read_ahead_end) of read_ahead is still to come. One receive fills many blocks.
    std::string read_ahead;
    std::size_t read_ahead_start = 0;
    std::size_t read_ahead_end = 0;
    TelnetState telnet;
    // Server bytes to UTF-8 and typed text back.
    CharsetState charset;
    // Characters sent as '?' not reported yet.
    std::size_t charset_unsendable = 0;
    // Whether the last block, and the one before it, filled READ_BLOCK_SIZE: a line may go on.
    int previous_block_full = 0;
    int block_was_full = 0;
    // Text for the server its socket has not taken yet: [send_queue_start, end) is still to go.
    std::string send_queue;
    std::size_t send_queue_start = 0;
    // Bytes the socket has taken so far, and the telnet answers among those still queued.
    std::uint64_t bytes_sent = 0;
    WaitingAnswers answers;
    // Reused for each block's charset conversion.
    std::string converted;
    // Sees every receive as it came, before telnet (#record), and whether it topped up a block
    // begun with earlier bytes; empty when nothing records.
    std::function<void(std::string_view, bool)> tap;
};

enum class LinkEnd : std::uint8_t { open, closed_by_server, failed };

// What one stretch of server bytes asked of the client: answers first, then events, as the
// telnet layer made them.
struct TelnetOutput {
    std::string replies;
    std::vector<TelnetEvent> events;
};

// What one link_read made.
struct LinkRead {
    // The block in UTF-8 (its size in server bytes is `bytes`).
    std::string text;
    std::size_t bytes = 0;
    bool prompt = false;  // it ends at a finished prompt (GA or EOR)
    bool full = false;    // it filled READ_BLOCK_SIZE: its last line may go on in the next one
    std::vector<TelnetOutput> telnet;
    LinkEnd end = LinkEnd::open;
    // A receive that failed (errno), and the reason a telnet stream failed.
    int read_error = 0;
    std::string failure;
};

// Sets the charset of the link's text, which is also the one telnet's CHARSET offers; false (and
// nothing changed) for one the charset stage cannot use.
bool link_set_charset(Link& link, std::string_view name);

// Reads one block: from the read-ahead, receiving more only once it is used up, through TLS,
// inflation and telnet to the charset. Only a call with nothing at all to hand out waits for the
// socket. `read.text` keeps its capacity from call to call.
void link_read(Link& link, LinkRead& read);
// Bytes read ahead that no block has handed out yet (a failed stream counts as one). The socket
// no longer shows them as readable, so whoever waits on it must look here too.
std::size_t link_buffered(const Link& link);
// True when a receive now would not wait.
bool link_ready(Link& link);

enum class LinkSend : std::uint8_t {
    sent,                // all of it went, or it waits behind text already queued
    began_waiting,       // what the socket did not take is the first to wait: watch it for room
    failed,              // the connection is gone
    queue_over_limit,    // more than SEND_QUEUE_LIMIT waits
    answers_over_limit,  // more than TELNET_ANSWER_LIMIT of telnet answers wait
};
inline bool link_trouble(LinkSend result) {
    return result != LinkSend::sent && result != LinkSend::began_waiting;
}

// A line of text: to the charset (unsendable characters counted), every 255 doubled, CR LF.
LinkSend link_send_line(Link& link, std::string_view text);
// Bytes as they are (negotiation the client starts itself).
LinkSend link_send_raw(Link& link, std::string_view bytes);
// Telnet answers: one that has to wait is not queued while the same answer to the same option
// still waits, so a server asking without reading cannot make the queue grow.
LinkSend link_send_answers(Link& link, std::string_view answers);
// Sends as much of the queue as the socket takes without waiting.
LinkSend link_flush(Link& link);
std::size_t link_queued(const Link& link);
// Nothing waiting goes: for a link that never opened.
void link_forget_queue(Link& link);
// Before the socket closes: sends what it takes at once and frees the rest.
void link_drop_queue(Link& link);

}  // namespace quorle
