// Actions that need earlier lines: {A} within N {B} fires on a line matching B that comes at most
// N lines after one matching A, with the captures of both; more parts chain on the same way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "triggers/lists.h"

namespace quorle {

struct Client;
struct Session;

// The most lines a "within" may allow between two parts.
inline constexpr int MAX_WITHIN_LINES = 1000;

// A multi-line action as written: the parts' patterns and, for each part after the first, how
// many lines after the part before it may come (within[k] is for parts[k + 1]).
struct MultiLineForm {
    std::vector<std::string> parts;
    std::vector<long> within;
};

// Reads "{A} within N {B} ..." from the start of `text` into `form`; the position after the last
// part, or nullopt when the text is not that form (it is then a classic action's pattern). An
// empty first part is never that form: "#action {}" lists, whatever follows.
std::optional<std::size_t> read_multi_line_form(std::string_view text, MultiLineForm& form);
// What is wrong with a form that was read, or nullptr when it can be defined.
const char* multi_line_form_error(const MultiLineForm& form);
// The pattern text an action of the form is kept under, "A} within N {B": between the braces
// that the listing and #write put around a pattern it reads as typed.
std::string multi_line_key(const MultiLineForm& form);
// The form kept under an action's pattern text; false for a classic pattern.
bool read_multi_line_key(std::string_view key, MultiLineForm& form);

// %0-%9 as the parts matched so far have captured them.
struct LineCaptures {
    std::array<std::string, 10> text;
    std::array<bool, 10> set{};
};

// How far one multi-line action has come in a session.
struct MultiLineProgress {
    // Parts matched so far; 0 while it waits for its first part.
    std::size_t matched = 0;
    // Lines that may still pass before the next part must have matched.
    long lines_left = 0;
    LineCaptures captures;
};

// A multi-line action of the session's list, where it stands and what it is made of.
struct MultiLineChain {
    std::size_t index = 0;
    std::string key;
    MultiLineForm form;
};

// A session's multi-line actions and how far each has come. The forms are read again from the
// action list whenever it changes; an action still defined under the same pattern keeps its
// progress.
struct MultiLineState {
    const TriggerList* list = nullptr;
    std::uint64_t generation = 0;
    std::size_t size = 0;
    std::vector<MultiLineChain> chains;
    std::vector<MultiLineProgress> progress;  // one per chain
    // The chains' first parts, one entry per chain: every line is searched for them, through the
    // prefilter as the actions are.
    TriggerList first_parts;
    // Per line: the chains whose first part the line may match, and the prefilter's answer.
    std::vector<char> first_may_match;
    std::vector<std::uint32_t> candidates;
    // Set while a client message for the session meets the actions: it may match a part, but
    // only the game's lines count towards "within", so that what actions show (or a tick) among
    // them does not shorten the wait.
    int messages = 0;
};

// Marks the walk of a client message over the session's actions.
class MessageLineScope {
  public:
    explicit MessageLineScope(Session* session);
    ~MessageLineScope();
    MessageLineScope(const MessageLineScope&) = delete;
    MessageLineScope& operator=(const MessageLineScope&) = delete;

  private:
    Session* session_;
};

// #test's report of the multi-line actions under way: one line each, or one line saying none is.
std::vector<std::string> describe_pending(const MultiLineState& state);

}  // namespace quorle
