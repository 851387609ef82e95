// The TCP side of a session: connecting, reading blocks, sending lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorle {

struct Client;
struct Session;

// Socket number, or 0 when no connection was made (the reason has been shown).
int connect_to_server(Client& client, std::string_view host, std::string_view port,
                      Session* session);
// Bytes one receive from the server may take; read_from_mud hands them out block by block.
constexpr std::size_t READ_AHEAD_SIZE = 65536;

// Hands out the next block of at most READ_BLOCK_SIZE server bytes, receiving more from the
// socket only once the bytes read ahead are used up; `delivered` receives the block without telnet
// command groups. Returns the bytes of the block, 0 when the connection ended or the read failed.
int read_from_mud(Client& client, std::string& delivered, Session* session);
// Bytes read ahead that no block has handed out yet. The socket no longer shows them as
// readable, so whoever waits on it must look here too.
std::size_t buffered_input(const Session& session);
// Sends text followed by LF CR. What the socket cannot take at once is queued and sent, in
// order, by flush_to_mud as the server reads; only a queue past SEND_QUEUE_LIMIT makes the
// sender wait. A connection found dead closes its session.
void write_to_mud(Client& client, std::string_view text, Session* session);
// One line for the characters write_to_mud had to send as '?' since the last report, if any.
void report_unsendable(Client& client, Session* session);
// Sends the bytes as they are, queued like write_to_mud.
void send_to_mud(Client& client, std::string_view bytes, Session* session);
constexpr std::size_t SEND_QUEUE_LIMIT = std::size_t{16} << 20;
// Bytes waiting in the session's send queue.
std::size_t queued_output(const Session& session);
// Sends as much of the queue as the socket takes without waiting.
void flush_to_mud(Client& client, Session* session);
// Before the connection closes: sends what the socket takes at once and frees the rest.
void drop_queued_output(Session& session);

}  // namespace quorle
