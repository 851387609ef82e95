// The pattern matcher shared by every trigger kind, and the actions.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace quorle {

struct Client;
struct Session;

// Matches a line against a pattern (^ anchor, %0-%9 captures, $name expanded first). On success
// the captured pieces are stored in argument_values.
bool match_pattern(Client& client, std::string_view line, std::string_view pattern,
                   Session* session);
// Length of the pattern's literal run at `pattern` if `text` begins with it, else -1.
int match_literal(std::string_view text, std::string_view pattern);
// The pattern with its $name references replaced (the session's variables, or the common ones),
// cut to MAX_TEXT: what match_pattern matches.
void expand_pattern(Client& client, std::string_view pattern, std::string& out, Session* session);
// match_pattern on a pattern that has already been expanded.
bool match_expanded_pattern(Client& client, std::string_view line, std::string_view expanded);
// The same match, leaving %0-%9 alone.
bool pattern_matches(std::string_view line, std::string_view expanded);
// Where a capture of a match lies in the line.
struct CaptureRecord {
    std::size_t start = 0;
    std::size_t length = 0;
    bool set = false;
};
using CaptureRecords = std::array<CaptureRecord, 10>;
// match_pattern for a caller that takes the captures itself: %0-%9 are left alone, and the
// captures are where they lie in the line.
bool match_pattern_places(Client& client, std::string_view line, std::string_view pattern,
                          Session* session, CaptureRecords& captures);
// Length of the literal run that starts at `p` (up to the next %0-%9 marker or the end).
std::size_t literal_run_length(std::string_view pattern, std::size_t p);
// The text whose presence in a line of the active session makes it a password prompt.
inline constexpr std::string_view PASSWORD_PROMPT = "assword:";
// When `text` holds a password prompt and the session is active, marks the prompt as waiting
// (session->password_prompt) and hides typing; true then.
bool notice_password_prompt(Client& client, std::string_view text, Session* session);
// The password-prompt test, then the first matching action fires.
void check_actions(Client& client, std::string_view line, Session* session);
// The pipeline's form, where Lua actions may change the line; true when one gagged it.
bool check_actions(Client& client, std::string& line, Session* session);
// Runs an action's commands for the line that matched; `prompt_line` when that line was a
// password prompt, which makes what it sends secret.
void fire_action(Client& client, std::string_view commands, Session* session, bool prompt_line);

struct TriggerList;
// Index of the first entry after `start` (LIST_HEAD for the whole list) whose pattern matches the
// line by match_pattern, or -1. Every trigger kind walks its list through here; unless
// client.prefilter.on is off the walk goes through the literal prefilter (triggers/prefilter.h),
// which gives the same entry and captures.
int find_matching_entry(Client& client, const TriggerList& list, int start, std::string_view line,
                        Session* session);
// The action that fires on the line: the first in list order whose pattern matches it, where a
// multi-line action (triggers/multi_line.h) matches the line that completes it. The captures of
// what fires are in %0-%9, as find_matching_entry leaves them. Every line moves the multi-line
// actions on (in a #test that runs nothing, a copy of them); one that fires starts over.
int find_firing_action(Client& client, const TriggerList& list, std::string_view line,
                       Session* session);

// What differs between the lists defined as {pattern} {commands} {priority}.
struct PriorityListWords {
    const char* listing;      // heads the listing
    const char* not_defined;  // when no entry matches the pattern asked for
    const char* verb;         // "#Ok. {pattern} now <verb> {commands} @ {priority}"
};
// The shared #action form: lists, shows the matching entries, or defines one (true then).
bool define_with_priority(Client& client, std::string& args, Session* session, TriggerList& list,
                          const PriorityListWords& words);

Session* cmd_action(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_unaction(Client& client, std::string& args, Session* session, std::string_view word);

}  // namespace quorle
