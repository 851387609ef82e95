// How reader mode shows typing: every byte appended, a correction at the end of the line rubbed
// out with BS space BS, any other change shown as the whole line again on a line of its own.
#pragma once

namespace quorle {

struct Client;
struct Session;
struct EditChange;

void render_reader_edit(Client& client, const EditChange& change, Session* session);

}  // namespace quorle
