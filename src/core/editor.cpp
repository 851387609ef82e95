#include "core/editor.h"

#include <cstdlib>

#include "core/client.h"

namespace quorle {

int line_editor(Client&, std::string_view, Session*, std::size_t*) {
    return 0;
}
void handle_key_batch(Client&, std::string_view) {}

}  // namespace quorle
