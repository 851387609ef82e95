// Searching a session's scrollback: #search, and #scrollback for its size.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorle {

struct Client;
struct Session;
struct Scrollback;

// How long one search may look through the scrollback, so that none holds the keyboard longer
// than a keystroke may wait, even when every line costs a regular expression its whole match
// limit. An ordinary search of a full scrollback takes a small part of it.
inline constexpr auto SEARCH_TIME_LIMIT = std::chrono::milliseconds(80);

// A compiled PCRE2 pattern with its match data and limits (scrollback/search.cpp).
struct CompiledRegex;

// A pattern of the action language (%0-%9 match any text, ^ anchors at the start; no captures
// are stored) or a regular expression (PCRE2, Perl syntax, searched anywhere in the line).
struct SearchMatcher {
    bool regex = false;
    std::string pattern;   // $name already replaced for the action language
    bool literal = false;  // a regular expression that is plain text
    std::shared_ptr<CompiledRegex> compiled;
    // Lines a regular expression gave up on at its limits (they count as not matching).
    mutable std::size_t too_costly = 0;
    bool matches(std::string_view plain_line) const;
};

// Builds a matcher; for a faulty regular expression returns null and sets `error`.
std::shared_ptr<SearchMatcher> make_matcher(std::string_view pattern, bool regex,
                                            std::string& error);

// Whether line `number` of `buffer` is a match: its text without colours matches, and it is not
// the echo of a typed search command. `plain` is room for the text without colours.
bool line_matches(const Scrollback& buffer, std::uint64_t number, const SearchMatcher& matcher,
                  std::string& plain);

// Numbers of the lines of `buffer` (the open one included) that are matches (line_matches),
// oldest first; at most the last `limit` of them (0: all). `total` gets the count of all. At
// `deadline` the search stops where it is; `unsearched` gets the number of older lines left.
std::vector<std::uint64_t> find_lines(
    const Scrollback& buffer, const SearchMatcher& matcher, std::size_t limit,
    std::size_t* total = nullptr,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max(),
    std::size_t* unsearched = nullptr);

// #search [-r] [-t] [-n count] [-b buffer] {pattern}
Session* cmd_search(Client& client, std::string& args, Session* session, std::string_view word);
// #scrollback [lines]
Session* cmd_scrollback(Client& client, std::string& args, Session* session, std::string_view word);

}  // namespace quorle
