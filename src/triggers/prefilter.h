// A literal prefilter over trigger lists. Every non-empty literal run of a pattern must occur in
// a line the pattern matches, so each pattern is indexed under one piece (up to eight bytes) of
// one of its runs; one pass over the line finds the pieces it contains, and only those
// patterns, plus the ones with no literal at all, go to the matcher - in list order, so the
// first match, the order of substitutes and highlights and the captures are those of a plain
// walk. A set's actions, antisubstitutes, substitutes and highlights share one filter and one
// pass per line (again after a substitute or highlight changed the line); it is rebuilt on the
// first line after any of them changed, so a file of thousands of definitions builds it once.
// Patterns with $name are expanded with the session's variables and re-expanded when those
// change.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace quorle {

struct Client;
struct Session;
struct TriggerList;

// Index of the first entry after `start` (LIST_HEAD for the whole list) whose pattern matches
// the line, and the captures in argument_values, exactly as a walk with match_pattern gives them.
// The prefilter for the list is built on first use and rebuilt when the list changes.
int prefiltered_find(Client& client, const TriggerList& list, int start, std::string_view line,
                     Session* session);
// The entries from `first` on whose patterns may match the line, in list order, into `out`: the
// ones prefiltered_find would try, for a caller that matches them its own way.
void prefiltered_candidates(Client& client, const TriggerList& list, std::size_t first,
                            std::string_view line, Session* session,
                            std::vector<std::uint32_t>& out);

}  // namespace quorle
