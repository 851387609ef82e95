// Ordered lists of three-text entries behind every kind of definition, their searches and
// listings, and the small shared routines (wildcard match, abbreviation test, fatal error).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorle {

struct Client;
struct Session;

enum class ListOrder { ALPHABETICAL, BY_PRIORITY };

struct ListNode {
    std::string left;
    std::string right;
    std::string priority;
};

// The entries of a list, in order. Each entry has an allocation of its own and the order is a
// vector of pointers: an entry placed among thousands moves pointers, not three texts each.
class ListEntries {
  public:
    template <typename Node>
    class Iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = ListNode;
        using difference_type = std::ptrdiff_t;
        using pointer = Node*;
        using reference = Node&;

        Iterator() = default;
        explicit Iterator(ListNode* const* at) : at_(at) {}
        Node& operator*() const { return **at_; }
        Node* operator->() const { return *at_; }
        Iterator& operator++() {
            ++at_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator was = *this;
            ++at_;
            return was;
        }
        bool operator==(const Iterator&) const = default;

      private:
        ListNode* const* at_ = nullptr;
    };

    ListEntries() = default;
    ListEntries(const ListEntries& other) { *this = other; }
    ListEntries(ListEntries&& other) noexcept : nodes_(std::move(other.nodes_)) {
        other.nodes_.clear();
    }
    ListEntries& operator=(const ListEntries& other) {
        if (this == &other) return *this;
        clear();
        nodes_.reserve(other.size());
        for (const ListNode& e : other)
            push_back(e);
        return *this;
    }
    ListEntries& operator=(ListEntries&& other) noexcept {
        if (this == &other) return *this;
        clear();
        nodes_ = std::move(other.nodes_);
        other.nodes_.clear();
        return *this;
    }
    ~ListEntries() { clear(); }

    std::size_t size() const { return nodes_.size(); }
    bool empty() const { return nodes_.empty(); }
    ListNode& operator[](std::size_t i) { return *nodes_[i]; }
    const ListNode& operator[](std::size_t i) const { return *nodes_[i]; }
    ListNode& front() { return *nodes_.front(); }
    const ListNode& front() const { return *nodes_.front(); }
    ListNode& back() { return *nodes_.back(); }
    const ListNode& back() const { return *nodes_.back(); }
    Iterator<ListNode> begin() { return Iterator<ListNode>(nodes_.data()); }
    Iterator<ListNode> end() { return Iterator<ListNode>(nodes_.data() + nodes_.size()); }
    Iterator<const ListNode> begin() const { return Iterator<const ListNode>(nodes_.data()); }
    Iterator<const ListNode> end() const {
        return Iterator<const ListNode>(nodes_.data() + nodes_.size());
    }

    void push_back(ListNode node) { insert(nodes_.size(), std::move(node)); }
    void insert(std::size_t at, ListNode node) {
        auto owned = std::make_unique<ListNode>(std::move(node));
        nodes_.insert(nodes_.begin() + static_cast<std::ptrdiff_t>(at), owned.get());
        owned.release();
    }
    void erase(std::size_t at) {
        delete nodes_[at];
        nodes_.erase(nodes_.begin() + static_cast<std::ptrdiff_t>(at));
    }
    void clear() {
        for (ListNode* node : nodes_)
            delete node;
        nodes_.clear();
    }
    void shrink_to_fit() { nodes_.shrink_to_fit(); }

  private:
    std::vector<ListNode*> nodes_;
};

// Entries are kept in list order; positions are indexes into `entries`. Every change bumps
// `generation` so that caches built over a list (compiled patterns, prefilters) can notice.
// Entries change only through the list_ functions below, which keep `order` and
// `priorities` true.
struct TriggerList {
    ListEntries entries;
    std::uint64_t generation = 0;
    // The order every entry was placed in; empty while none is known (a list that was appended
    // to). A known order lets places and exact names be found by halving instead of a walk.
    std::optional<ListOrder> order;
    // Left text to priority of every entry of a list kept BY_PRIORITY, where the left text
    // alone does not tell where an entry stands.
    std::unordered_multimap<std::string, std::string> priorities;
};

// The position before the first entry (the head), for list_find_match.
inline constexpr int LIST_HEAD = -1;

void list_insert(TriggerList& list, std::string_view left, std::string_view right,
                 std::string_view priority, ListOrder order);
void list_append(TriggerList& list, std::string_view left, std::string_view right,
                 std::string_view priority);
TriggerList list_copy(const TriggerList& list, ListOrder order);
// Removes the entry at `index`; an index outside the list does nothing.
void list_delete(TriggerList& list, int index);
void list_kill(TriggerList& list);
int list_count(const TriggerList& list);
// Index of the first entry whose left equals text, or -1.
int list_find_exact(const TriggerList& list, std::string_view text);
// Index of the first entry after `start` (LIST_HEAD for the whole list) whose left matches the
// wildcard pattern, or -1.
int list_find_match(const TriggerList& list, int start, std::string_view pattern);
// Removes every entry whose left matches the wildcard pattern, in list order, calling
// before_removal(entry) just before each one goes. Returns how many were removed.
template <typename BeforeRemoval>
int list_remove_matching(TriggerList& list, std::string_view pattern,
                         BeforeRemoval&& before_removal) {
    int removed = 0;
    // After a removal the entry that followed takes the removed one's index: search on from
    // just before it.
    for (int found = list_find_match(list, LIST_HEAD, pattern); found >= 0;
         found = list_find_match(list, found - 1, pattern)) {
        before_removal(list.entries[static_cast<std::size_t>(found)]);
        list_delete(list, found);
        ++removed;
    }
    return removed;
}
// Index of the alias for a typed first word, or -1.
int list_find_alias(const TriggerList& list, std::string_view word);

void list_show(Client& client, const TriggerList& list);
void list_show_with_priority(Client& client, const TriggerList& list);
void show_entry(Client& client, const ListNode& entry);
void show_entry_with_priority(Client& client, const ListNode& entry);

bool wildcard_match(std::string_view pattern, std::string_view text);
bool is_abbreviation(std::string_view word, std::string_view full);

// Writes "ERROR: %s (%d: %s)\n" with errno to standard error and ends the process with 1.
[[noreturn]] void fatal_error(Client& client, std::string_view message);

// #killall when closing is false; release of a closing session's lists when true.
void kill_session_lists(Client& client, Session* session, bool closing);

// Command handler: #killall.
Session* cmd_killall(Client& client, std::string& args, Session* session, std::string_view word);

}  // namespace quorle
