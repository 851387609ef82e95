// The TCP side of a session: connecting, reading blocks, sending lines.
#pragma once

#include <string>
#include <string_view>

namespace quorle {

struct Client;
struct Session;

// Socket number, or 0 when no connection was made (the reason has been shown).
int connect_to_server(Client& client, std::string_view host, std::string_view port,
                      Session* session);
// Reads one block of at most READ_BLOCK_SIZE bytes; `delivered` receives the bytes without telnet
// command groups. Returns the bytes received, 0 when the connection ended or the read failed.
int read_from_mud(Client& client, std::string& delivered, Session* session);
// Sends text followed by LF CR.
void write_to_mud(Client& client, std::string_view text, Session* session);

}  // namespace quorle
