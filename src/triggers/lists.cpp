#include "triggers/lists.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/client.h"
#include "base/screen.h"
#include "session/session_record.h"

namespace quorle {

namespace {

// Generations come from one process-wide counter, so no two states of any two lists share a
// number: a cache keyed on (list, generation) cannot mistake a fresh list at a reused address,
// or a copy, for the list it was built over.
std::atomic<std::uint64_t> generation_counter{0};

void bump_generation(TriggerList& list) {
    list.generation = generation_counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Whether `e` stands before a new entry (left, priority). Alphabetical lists compare the left
// texts; lists by priority compare the priority texts, ties by left. Priorities are compared as
// texts on purpose: "10" sorts before "2". A new entry goes before an equal one.
bool precedes(const ListNode& e, std::string_view left, std::string_view priority,
              ListOrder order) {
    if (order == ListOrder::ALPHABETICAL) return std::string_view(e.left) < left;
    const int c = std::string_view(e.priority).compare(priority);
    return c < 0 || (c == 0 && std::string_view(e.left) < left);
}

// Index of the first entry that a new (left, priority) must precede.
std::size_t place_of(const TriggerList& list, std::string_view left, std::string_view priority,
                     ListOrder order) {
    auto before = [&](const ListNode& e) { return precedes(e, left, priority, order); };
    // A list kept in this order is searched by halving, so that reading a file of thousands of
    // definitions does not walk the list once for each of them.
    if (list.order == order) {
        std::size_t low = 0;
        std::size_t high = list.entries.size();
        while (low < high) {
            const std::size_t middle = low + (high - low) / 2;
            if (before(list.entries[middle]))
                low = middle + 1;
            else
                high = middle;
        }
        return low;
    }
    std::size_t i = 0;
    while (i < list.entries.size() && before(list.entries[i]))
        ++i;
    return i;
}

int find_exact_by_walk(const TriggerList& list, std::string_view text) {
    for (std::size_t i = 0; i < list.entries.size(); ++i) {
        if (list.entries[i].left == text) return static_cast<int>(i);
    }
    return -1;
}

// Whole-text match of pattern[p..] against text[t..]. `failed` remembers the (p, t) pairs known
// not to match, so patterns with many stars stay polynomial instead of trying every split.
bool wildcard_from(std::string_view pattern, std::size_t p, std::string_view text, std::size_t t,
                   std::vector<bool>& failed) {
    const std::size_t width = text.size() + 1;
    while (p < pattern.size()) {
        const char pc = pattern[p];
        if (pc == '*') {
            if (t == text.size()) return p + 1 == pattern.size();
            if (failed[p * width + t]) return false;
            // Longest tail first: the empty tail at the very end, then back to the current place.
            for (std::size_t start = text.size() + 1; start-- > t;) {
                if (wildcard_from(pattern, p + 1, text, start, failed)) return true;
            }
            failed[p * width + t] = true;
            return false;
        }
        // A backslash makes the next pattern character literal; a backslash that ends the
        // pattern stands for itself.
        if (pc == '\\' && p + 1 < pattern.size()) ++p;
        if (t == text.size() || text[t] != pattern[p]) return false;
        ++p;
        ++t;
    }
    return t == text.size();
}

}  // namespace

void list_insert(TriggerList& list, std::string_view left, std::string_view right,
                 std::string_view priority, ListOrder order) {
    if (list.entries.empty()) {
        list.order = order;
        list.priorities.clear();
    }
    const std::size_t at = place_of(list, left, priority, order);
    list.entries.insert(at, ListNode{std::string(left), std::string(right), std::string(priority)});
    if (list.order != order) {
        // Placed into a list of another order: it has none any more.
        list.order.reset();
        list.priorities.clear();
    } else if (order == ListOrder::BY_PRIORITY) {
        list.priorities.emplace(left, priority);
    }
    bump_generation(list);
}

void list_append(TriggerList& list, std::string_view left, std::string_view right,
                 std::string_view priority) {
    list.entries.push_back(ListNode{std::string(left), std::string(right), std::string(priority)});
    list.order.reset();
    list.priorities.clear();
    bump_generation(list);
}

TriggerList list_copy(const TriggerList& list, ListOrder order) {
    TriggerList copy;
    if (list.entries.empty()) return copy;
    // Already in this order with no two equal entries: inserting one by one would rebuild the
    // same list.
    bool same = list.order == order;
    for (std::size_t i = 1; same && i < list.entries.size(); ++i) {
        const ListNode& e = list.entries[i];
        same = precedes(list.entries[i - 1], e.left, e.priority, order);
    }
    if (same) {
        copy.entries = list.entries;
        copy.order = list.order;
        copy.priorities = list.priorities;
        bump_generation(copy);
        return copy;
    }
    for (const ListNode& e : list.entries)
        list_insert(copy, e.left, e.right, e.priority, order);
    return copy;
}

void list_delete(TriggerList& list, int index) {
    if (index < 0 || index >= static_cast<int>(list.entries.size())) return;
    const ListNode& e = list.entries[static_cast<std::size_t>(index)];
    if (list.order == ListOrder::BY_PRIORITY) {
        auto [from, to] = list.priorities.equal_range(e.left);
        for (; from != to; ++from) {
            if (from->second == e.priority) {
                list.priorities.erase(from);
                break;
            }
        }
    }
    list.entries.erase(static_cast<std::size_t>(index));
    bump_generation(list);
}

void list_kill(TriggerList& list) {
    list.entries.clear();
    list.entries.shrink_to_fit();
    list.order.reset();
    list.priorities = {};
    bump_generation(list);
}

int list_count(const TriggerList& list) {
    return static_cast<int>(list.entries.size());
}

int list_find_exact(const TriggerList& list, std::string_view text) {
    if (!list.order) return find_exact_by_walk(list, text);
    // The first entry of that name is where a new entry of that name would go: alphabetical
    // lists need only the name, lists by priority the smallest priority it has.
    std::string_view priority;
    if (*list.order == ListOrder::BY_PRIORITY) {
        auto [from, to] = list.priorities.equal_range(std::string(text));
        if (from == to) return -1;
        priority = from->second;
        for (++from; from != to; ++from) {
            if (std::string_view(from->second) < priority) priority = from->second;
        }
    }
    const std::size_t at = place_of(list, text, priority, *list.order);
    if (at < list.entries.size() && list.entries[at].left == text) return static_cast<int>(at);
    return -1;
}

int list_find_match(const TriggerList& list, int start, std::string_view pattern) {
    for (std::size_t i = static_cast<std::size_t>(start + 1); i < list.entries.size(); ++i) {
        if (wildcard_match(pattern, list.entries[i].left)) return static_cast<int>(i);
    }
    return -1;
}

int list_find_alias(const TriggerList& list, std::string_view word) {
    const std::size_t n = word.size();
    for (std::size_t i = 0; i < list.entries.size(); ++i) {
        std::string_view left = list.entries[i].left;
        const int c = left.substr(0, n).compare(word);
        if (c > 0) return -1;  // sorted: nothing later can begin with the word
        if (c == 0 && (left.size() == n || left[n] == ' ')) return static_cast<int>(i);
    }
    return -1;
}

void show_entry(Client& client, const ListNode& entry) {
    std::string line;
    line.reserve(entry.left.size() + entry.right.size() + 5);
    line += '{';
    line += entry.left;
    line += "}={";
    line += entry.right;
    line += '}';
    print_line(client, line, nullptr);
}

void show_entry_with_priority(Client& client, const ListNode& entry) {
    std::string line;
    line += '{';
    line += entry.left;
    line += "}={";
    line += entry.right;
    line += "} @ {";
    line += entry.priority;
    line += '}';
    print_line(client, line, nullptr);
}

void list_show(Client& client, const TriggerList& list) {
    for (const ListNode& e : list.entries)
        show_entry(client, e);
}

void list_show_with_priority(Client& client, const TriggerList& list) {
    for (const ListNode& e : list.entries)
        show_entry_with_priority(client, e);
}

bool wildcard_match(std::string_view pattern, std::string_view text) {
    if (pattern.find('*') == std::string_view::npos) {
        std::vector<bool> none;
        return wildcard_from(pattern, 0, text, 0, none);
    }
    std::vector<bool> failed(pattern.size() * (text.size() + 1), false);
    return wildcard_from(pattern, 0, text, 0, failed);
}

bool is_abbreviation(std::string_view word, std::string_view full) {
    return full.size() >= word.size() && full.substr(0, word.size()) == word;
}

[[noreturn]] void fatal_error(Client& client, std::string_view message) {
    const int err = errno;
    std::string line = "ERROR: ";
    line += message;
    line += " (";
    line += std::to_string(err);
    line += ": ";
    line += std::strerror(err);
    line += ")\n";
    // Leave no scroll region or colour behind on the player's terminal.
    leave_screen_modes(client);
    client.platform.write_err(line);
    if (client.screen.split_active) client.platform.write_out("\x1b[0m\x1b[2J");
    client.platform.exit_process(1);
    std::abort();  // exit_process never returns; this keeps the promise visible to the compiler
}

void kill_session_lists(Client& client, Session* session, bool closing) {
    if (!session) {
        if (!closing) {
            show_message(client, "Can't clean the common lists (yet):", nullptr);
            show_prompt(client);
        }
        return;
    }
    for (const SortedListSlot& slot : SORTED_LISTS)
        list_kill(session->triggers.*slot.list);
    list_kill(session->triggers.path);
    session->timers.clear();
    if (closing) return;
    session->path_moves = 0;
    show_message(client, "Lists cleared.", session);
    show_prompt(client);
}

Session* cmd_killall(Client& client, std::string&, Session* session, std::string_view) {
    kill_session_lists(client, session, false);
    return session;
}

}  // namespace quorle
