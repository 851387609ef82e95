/*
 * Does no work on sessions or lines, and reports sessions as open.
 */
#include "core/pipeline.h"

#include <cstdlib>

#include "core/client.h"

namespace quorle {

int process_session_input(Client&, Session*) {
    return 0;
}
void process_line(Client&, std::string&, Session*) {}

}  // namespace quorle
