// The line editor: keys go through the model (app/edit_model.h), and every byte that shows
// them is drawn here.
#pragma once

#include <string>
#include <string_view>

#include "base/typed_line.h"

namespace quorle {

struct Client;
struct Session;

// Applies a batch of key bytes to the input line. Returns 1 when Enter completed a line (then in
// completed_line), 2 when a bound key was pressed (its command line in editor.bound_command).
// `consumed` receives how many keys of the batch were used, so the caller can go on with the keys
// after an Enter.
int line_editor(Client& client, std::string_view batch, Session* session, std::size_t* consumed);

// Split mode: the bytes that draw the typed line on the input rows for the current layout, with
// the cursor in place (after a resize). Empty in plain mode.
std::string render_input_area(Client& client);

// Everything the keyboard thread does with one batch inside the critical section: edit, and for
// every completed line the history step, the echo and run_typed_line.
void handle_key_batch(Client& client, std::string_view batch);

}  // namespace quorle
