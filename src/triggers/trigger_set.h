// The lists of one owner: a session's own, or the client's common ones that serve while no
// session is current and that every new session starts from.
#pragma once

#include <array>

#include "triggers/lists.h"

namespace quorle {

// The kinds of definition that are counted and confirmed (see message_flags).
enum MessageKind {
    MSG_ALIASES = 0,
    MSG_ACTIONS,
    MSG_SUBSTITUTES,
    MSG_ANTISUBSTITUTES,
    MSG_HIGHLIGHTS,
    MSG_VARIABLES,
    MSG_PATHDIRS,
    MSG_KIND_COUNT
};

struct TriggerSet {
    TriggerList aliases;
    TriggerList actions;
    TriggerList substitutes;
    TriggerList variables;
    TriggerList highlights;
    TriggerList antisubstitutes;
    // The moves walked so far, in the order walked; the common set keeps none.
    TriggerList path;
    TriggerList pathdirs;
    TriggerList hooks;
    // Definitions made since the last #read began, by kind. Only the common set's counters are
    // kept: they count the definitions of every session.
    std::array<int, MSG_KIND_COUNT> counts{};
};

// A kept-sorted list of a set and the order it is kept in; the path, kept in walking order, is
// not among them.
struct SortedListSlot {
    TriggerList TriggerSet::*list;
    ListOrder order;
};
inline constexpr SortedListSlot SORTED_LISTS[] = {
    {&TriggerSet::aliases, ListOrder::ALPHABETICAL},
    {&TriggerSet::actions, ListOrder::BY_PRIORITY},
    {&TriggerSet::substitutes, ListOrder::ALPHABETICAL},
    {&TriggerSet::variables, ListOrder::ALPHABETICAL},
    {&TriggerSet::highlights, ListOrder::ALPHABETICAL},
    {&TriggerSet::antisubstitutes, ListOrder::ALPHABETICAL},
    {&TriggerSet::pathdirs, ListOrder::ALPHABETICAL},
    {&TriggerSet::hooks, ListOrder::BY_PRIORITY},
};

// The set of `session`, or the common set when there is none.
TriggerSet& triggers_of(Client& client, Session* session);

}  // namespace quorle
