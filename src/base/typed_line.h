// The typed line as plain mode leaves it on screen, for the printers that write around it: drawn
// again after output, or taken off before it.
#pragma once

#include <string>

namespace quorle {

struct Client;

// Plain mode: the typed line written again after output, with the cursor put back where it
// stands in the line.
std::string typed_line_again(const Client& client);

// Plain mode with #redraw on: the bytes that take the typed line off the screen, with the cursor
// where it started, so that output written next cannot run into it; empty when no typed line
// stands at the cursor. The writer draws it again after its output.
std::string typed_line_erasure(const Client& client);

}  // namespace quorle
