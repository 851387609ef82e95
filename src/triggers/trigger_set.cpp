/*
 * Hands out, by reference, a session's own trigger set or the client's common one.
 */
#include "triggers/trigger_set.h"

#include "base/client.h"
#include "session/session_record.h"

namespace quorle {

TriggerSet& triggers_of(Client& client, Session* session) {
    return session ? session->triggers : client.defaults;
}

}  // namespace quorle
