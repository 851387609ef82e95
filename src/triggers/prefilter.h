// A literal prefilter over a trigger list. Every non-empty literal run of a pattern must occur in
// a line the pattern matches, so each pattern is indexed under one short piece (up to four bytes)
// of one of its runs; one pass over the line finds the pieces it contains, and only those
// patterns, plus the ones with no literal at all, go to the matcher - in list order, so the
// first match, the order of substitutes and highlights and the captures are those of a plain
// walk. Patterns with $name are expanded with the session's variables and re-expanded when
// those change.
#pragma once

#include <string_view>

namespace quorle {

struct Client;
struct Session;
struct TriggerList;

// Index of the first entry after `start` (LIST_HEAD for the whole list) whose pattern matches
// the line, and the captures in argument_values, exactly as a walk with match_pattern gives them.
// The prefilter for the list is built on first use and rebuilt when the list changes.
int prefiltered_find(Client& client, const TriggerList& list, int start, std::string_view line,
                     Session* session);

}  // namespace quorle
