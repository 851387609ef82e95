#include "triggers/lists.h"

#include <cstdlib>

#include "core/client.h"

namespace quorle {

void list_insert(TriggerList&, std::string_view, std::string_view, std::string_view, ListOrder) {}
void list_append(TriggerList&, std::string_view, std::string_view, std::string_view) {}
TriggerList list_copy(const TriggerList&, ListOrder) {
    return {};
}
void list_delete(TriggerList&, int) {}
void list_kill(TriggerList&) {}
int list_count(const TriggerList&) {
    return 0;
}
int list_find_exact(const TriggerList&, std::string_view) {
    return 0;
}
int list_find_match(const TriggerList&, int, std::string_view) {
    return 0;
}
int list_find_alias(const TriggerList&, std::string_view) {
    return 0;
}
void list_show(Client&, const TriggerList&) {}
void list_show_with_priority(Client&, const TriggerList&) {}
void show_entry(Client&, const ListNode&) {}
void show_entry_with_priority(Client&, const ListNode&) {}
bool wildcard_match(std::string_view, std::string_view) {
    return false;
}
bool is_abbreviation(std::string_view, std::string_view) {
    return false;
}
[[noreturn]] void fatal_error(Client&, std::string_view) {
    std::abort();
}
void kill_session_lists(Client&, Session*, bool) {}
Session* cmd_killall(Client&, std::string&, Session* session, std::string_view) {
    return session;
}

}  // namespace quorle
