/*
 * Copies the listed process variables into strings the result owns.
 */
#include "base/environment.h"

#include <cstdlib>

namespace quorle {

Environment process_environment() {
    Environment environment;
    // Unset names get no entry, so get() returns nullptr.
    for (const char* name : Environment::NAMES)
        if (const char* value = std::getenv(name)) environment.set(name, value);
    return environment;
}

}  // namespace quorle
