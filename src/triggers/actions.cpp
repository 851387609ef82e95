#include "triggers/actions.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "base/client.h"
#include "base/screen.h"
#include "files/logging.h"
#include "interp/data_text.h"
#include "interp/parser.h"
#include "interp/references.h"
#include "interp/scanner.h"
#include "lab/lab.h"
#include "lua/lua_triggers.h"
#include "session/pipeline.h"
#include "session/session.h"
#include "triggers/lists.h"
#include "triggers/multi_line.h"
#include "triggers/prefilter.h"

namespace quorle {

namespace {

bool is_marker(std::string_view pattern, std::size_t p) {
    return pattern[p] == '%' && p + 1 < pattern.size() && pattern[p + 1] >= '0' &&
           pattern[p + 1] <= '9';
}

// How rare a byte is in MUD text, higher is rarer: blanks and common lower-case letters are
// poor places to start a search from.
constexpr std::string_view COMMON_BYTES = " etaoinshrdlcumwfgypbvkjxqz";
constexpr int MAX_RARITY = static_cast<int>(COMMON_BYTES.size());

constexpr std::array<unsigned char, 256> make_rarity() {
    std::array<unsigned char, 256> table{};
    for (auto& r : table)
        r = static_cast<unsigned char>(MAX_RARITY);
    for (std::size_t i = 0; i < COMMON_BYTES.size(); ++i)
        table[static_cast<unsigned char>(COMMON_BYTES[i])] = static_cast<unsigned char>(i);
    return table;
}
constexpr std::array<unsigned char, 256> rarity_table = make_rarity();

constexpr int rarity(char c) {
    return rarity_table[static_cast<unsigned char>(c)];
}

// Where in `run` its rarest byte is: the first of the rarest.
constexpr std::size_t rarest_byte(std::string_view run) {
    std::size_t anchor = 0;
    int best = run.empty() ? MAX_RARITY : rarity(run[0]);
    for (std::size_t i = 1; i < run.size() && best < MAX_RARITY; ++i) {
        const int r = rarity(run[i]);
        if (r > best) {
            anchor = i;
            best = r;
        }
    }
    return anchor;
}

// First position at or after `from` where `run` occurs in `text`, or npos. Scans with memchr
// for the run's byte at `anchor` (its rarest) and compares the whole run only there, which
// keeps the common case (a run that is not in the line) at one pass over the line.
std::size_t find_run_by(std::string_view text, std::size_t from, std::string_view run,
                        std::size_t anchor) {
    if (run.empty()) return from <= text.size() ? from : std::string_view::npos;
    if (from > text.size() || run.size() > text.size() - from) return std::string_view::npos;
    const char key = run[anchor];
    const std::size_t last = text.size() - run.size();  // last possible start
    std::size_t start = from;
    while (start <= last) {
        const void* hit = std::memchr(text.data() + start + anchor, key, last - start + 1);
        if (!hit) return std::string_view::npos;
        start = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) - anchor;
        if (std::memcmp(text.data() + start, run.data(), run.size()) == 0) return start;
        ++start;
    }
    return std::string_view::npos;
}

std::size_t find_run(std::string_view text, std::size_t from, std::string_view run) {
    if (run.empty() || from > text.size() || run.size() > text.size() - from)
        return find_run_by(text, from, run, 0);
    return find_run_by(text, from, run, rarest_byte(run));
}

constexpr std::size_t PROMPT_ANCHOR = rarest_byte(PASSWORD_PROMPT);

}  // namespace

std::size_t literal_run_length(std::string_view pattern, std::size_t p) {
    if (p >= pattern.size()) return 0;
    // Every marker starts with a '%', which patterns seldom hold.
    for (std::size_t end = p; end < pattern.size(); ++end) {
        const void* percent = std::memchr(pattern.data() + end, '%', pattern.size() - end);
        if (!percent) break;
        end = static_cast<std::size_t>(static_cast<const char*>(percent) - pattern.data());
        if (is_marker(pattern, end)) return end - p;
    }
    return pattern.size() - p;
}

namespace {

// The walk of a pattern over a line, noting where each capture lies. Allocates nothing.
// `run_length(p)` is the length of the literal run from p up to the next capture marker.
template <typename RunLength>
bool walk(std::string_view line, std::string_view pattern, bool anchored, RunLength run_length,
          std::array<CaptureRecord, 10>& captures) {
    std::size_t p = 0;
    std::size_t t = 0;

    if (anchored) {
        p = 1;
        const std::size_t n = run_length(p);
        if (line.substr(0, n) != pattern.substr(p, n)) return false;
        p += n;
        t = n;
    } else {
        if (line.empty()) return false;
        const std::size_t n = run_length(p);
        const std::size_t at = find_run(line, 0, pattern.substr(p, n));
        if (at == std::string_view::npos) return false;
        p += n;
        t = at + n;
    }

    while (t < line.size() && p < pattern.size()) {
        // Here the pattern stands at a capture marker.
        const int digit = pattern[p + 1] - '0';
        p += 2;
        CaptureRecord& capture = captures[static_cast<std::size_t>(digit)];
        if (p == pattern.size()) {
            capture = {t, line.size() - t, true};
            t = line.size();
            break;
        }
        const std::size_t n = run_length(p);
        // The first place the run occurs gives the shortest capture.
        const std::size_t at = find_run(line, t, pattern.substr(p, n));
        if (at == std::string_view::npos) return false;
        capture = {t, at - t, true};
        p += n;
        t = at + n;
    }
    return p >= pattern.size();
}

bool walk_pattern(std::string_view line, std::string_view pattern,
                  std::array<CaptureRecord, 10>& captures) {
    if (!has_data(pattern)) {
        const bool anchored = !pattern.empty() && pattern[0] == '^';
        return walk(
            line, pattern, anchored, [&](std::size_t p) { return literal_run_length(pattern, p); },
            captures);
    }
    // A pattern defined from text from outside takes that text literally: a '%1' or a '^' in a
    // data region is only those characters. It is walked as its plain text, with the markers
    // that stand outside the regions.
    std::string plain;
    std::vector<bool> marker;
    for (std::size_t i = 0; i < pattern.size();) {
        if (pattern[i] == DATA_OPEN) {
            const std::string_view inside = data_region_text(pattern, i);
            plain.append(inside);
            marker.resize(plain.size(), false);
            i = data_region_end(pattern, i);
        } else {
            marker.push_back(is_marker(pattern, i));
            plain += pattern[i];
            ++i;
        }
    }
    const bool anchored = pattern[0] == '^';
    auto run_length = [&](std::size_t from) {
        std::size_t end = from;
        while (end < plain.size() && !marker[end])
            ++end;
        return end - from;
    };
    return walk(line, plain, anchored, run_length, captures);
}

}  // namespace

bool pattern_matches(std::string_view line, std::string_view pattern) {
    std::array<CaptureRecord, 10> ignored{};
    return walk_pattern(line, pattern, ignored);
}

// The matcher proper: the captures are positions in the line until the match has succeeded.
bool match_expanded_pattern(Client& client, std::string_view line, std::string_view pattern) {
    std::array<CaptureRecord, 10> captures{};
    if (!walk_pattern(line, pattern, captures)) return false;

    // A line that is itself one of the slots (a message built from %0, say) is copied first, so
    // storing one capture cannot change the text of the next.
    std::string own_copy;
    for (const std::string& slot : client.interp.argument_values) {
        if (!slot.empty() && line.data() >= slot.data() &&
            line.data() < slot.data() + slot.size()) {
            own_copy.assign(line);
            line = own_copy;
            break;
        }
    }
    // A capture is text from a server line or a message: it is inserted as data.
    for (std::size_t d = 0; d < captures.size(); ++d) {
        if (captures[d].set) {
            client.interp.argument_values[d].assign(
                line.substr(captures[d].start, captures[d].length));
            client.interp.argument_is_data[d] = true;
        }
    }
    return true;
}

int match_literal(std::string_view text, std::string_view pattern) {
    const std::size_t n = literal_run_length(pattern, 0);
    if (text.substr(0, n) != pattern.substr(0, n)) return -1;
    return static_cast<int>(n);
}

void expand_pattern(Client& client, std::string_view pattern, std::string& out, Session* session) {
    replace_variables(client, pattern, out, session);
    cut_plain(out, MAX_TEXT);
}

bool match_pattern(Client& client, std::string_view line, std::string_view pattern,
                   Session* session) {
    // Only "$" can change a pattern when variables are replaced; most patterns skip that pass.
    if (pattern.find('$') == std::string_view::npos)
        return match_expanded_pattern(client, line, pattern);
    std::string expanded;
    expand_pattern(client, pattern, expanded, session);
    return match_expanded_pattern(client, line, expanded);
}

bool match_pattern_places(Client& client, std::string_view line, std::string_view pattern,
                          Session* session, CaptureRecords& captures) {
    captures = {};
    if (pattern.find('$') == std::string_view::npos) return walk_pattern(line, pattern, captures);
    std::string expanded;
    expand_pattern(client, pattern, expanded, session);
    return walk_pattern(line, expanded, captures);
}

int find_matching_entry(Client& client, const TriggerList& list, int start, std::string_view line,
                        Session* session) {
    // A few patterns are searched faster one by one (memchr) than by a pass of the prefilter.
    constexpr std::size_t SMALL_LIST = 4;
    if (client.lab.profiling) return lab_profiled_find(client, list, start, line, session);
    if (client.prefilter.on && list.entries.size() > SMALL_LIST)
        return prefiltered_find(client, list, start, line, session);
    for (std::size_t i = static_cast<std::size_t>(start + 1); i < list.entries.size(); ++i) {
        if (match_pattern(client, line, list.entries[i].left, session)) return static_cast<int>(i);
    }
    return -1;
}

bool notice_password_prompt(Client& client, std::string_view text, Session* session) {
    // The fixed pattern has neither markers nor variables, so a plain search is the same match.
    if (!session || session != client.active_session ||
        find_run_by(text, 0, PASSWORD_PROMPT, PROMPT_ANCHOR) == std::string_view::npos)
        return false;
    session->password_prompt = 1;
    client.switches.input_echo = 0;
    return true;
}

namespace {

// The action list alone, for a line no Lua trigger watches.
void check_listed_actions(Client& client, std::string_view line, Session* session) {
    // A tested line is no prompt: it must not hide what the player types.
    const bool prompt_line = !lab_dry_run(client) && notice_password_prompt(client, line, session);

    const TriggerList& actions = triggers_of(client, session).actions;
    const int found = find_firing_action(client, actions, line, session);
    if (found < 0) return;
    const ListNode& entry = actions.entries[static_cast<std::size_t>(found)];
    if (lab_holds_action(client, "ACTION", entry, session)) return;
    fire_action(client, entry.right, session, prompt_line);
}

}  // namespace

void check_actions(Client& client, std::string_view line, Session* session) {
    const MessageLineScope message(session);
    if (lua_watches_lines(client)) {
        // A message for the session: Lua actions see it too, but it cannot be changed.
        std::string copy(line);
        lua_check_actions(client, copy, session);
        return;
    }
    check_listed_actions(client, line, session);
}

bool check_actions(Client& client, std::string& line, Session* session) {
    if (lua_watches_lines(client)) return lua_check_actions(client, line, session);
    check_listed_actions(client, line, session);
    return false;
}

void fire_action(Client& client, std::string_view commands, Session* session, bool prompt_line) {
    // The command is copied out before it runs: it may change the action list or close the session.
    std::string command;
    prepare_command_text(client, commands, command, session);
    cut_plain(command, MAX_TEXT);
    // What the block showed before this line is on the screen before anything the action shows.
    show_block_before_action(client);
    if (client.switches.echo_on && session == client.active_session)
        print_line(client, "[ACTION: " + command + "]", client.active_session);
    // An action fired by the prompt itself may answer it (a login made by an action): what it
    // sends is as secret as a typed password, and a line it sends answers the prompt. Any other
    // action leaves the prompt waiting for the player's line.
    SecretLineScope answer(client, prompt_line);
    const LabProbeAside aside(client);
    // run_input_line bounds the nesting of actions that fire further actions.
    run_input_line(client, command, session);
}

namespace {

// The #action form once the pattern has been read; `rest` holds the commands and the priority.
bool define_pattern_with_priority(Client& client, const std::string& pattern, std::string_view rest,
                                  Session* session, TriggerList& list,
                                  const PriorityListWords& words) {
    std::string command;
    std::string priority;
    rest.remove_prefix(take_argument(client, rest, command, true));
    take_argument(client, rest, priority, true);
    if (priority.empty()) priority = "5";

    const bool messages = client.switches.message_flags[MSG_ACTIONS] != 0;
    if (pattern.empty()) {
        print_line(client, words.listing, session);
        list_show_with_priority(client, list);
        show_prompt(client);
    } else if (command.empty()) {
        int found = list_find_match(list, LIST_HEAD, pattern);
        if (found >= 0) {
            for (; found >= 0; found = list_find_match(list, found, pattern))
                show_entry_with_priority(client, list.entries[static_cast<std::size_t>(found)]);
            show_prompt(client);
        } else if (messages) {
            show_message(client, words.not_defined, session);
        }
    } else {
        list_delete(list, list_find_exact(list, pattern));
        list_insert(list, pattern, command, priority, ListOrder::BY_PRIORITY);
        if (messages)
            print_line(client,
                       "#Ok. {" + pattern + "} now " + words.verb + " {" + command + "} @ {" +
                           priority + "}",
                       session);
        return true;
    }
    return false;
}

}  // namespace

bool define_with_priority(Client& client, std::string& args, Session* session, TriggerList& list,
                          const PriorityListWords& words) {
    std::string pattern;
    std::string_view rest = args;
    rest.remove_prefix(take_argument(client, rest, pattern, false));
    return define_pattern_with_priority(client, pattern, rest, session, list, words);
}

Session* cmd_action(Client& client, std::string& args, Session* session, std::string_view) {
    static constexpr PriorityListWords WORDS{"#Defined actions:", "#That action is not defined.",
                                             "triggers"};
    TriggerList& actions = triggers_of(client, session).actions;
    bool defined = false;
    MultiLineForm form;
    if (const auto end = read_multi_line_form(args, form)) {
        if (const char* error = multi_line_form_error(form)) {
            print_line(client, error, session);
            return session;
        }
        const std::string_view rest = std::string_view(args).substr(*end);
        defined = define_pattern_with_priority(client, multi_line_key(form), rest, session, actions,
                                               WORDS);
    } else {
        defined = define_with_priority(client, args, session, actions, WORDS);
    }
    if (defined) ++client.defaults.counts[MSG_ACTIONS];
    return session;
}

Session* cmd_unaction(Client& client, std::string& args, Session* session, std::string_view) {
    std::string pattern;
    // A multi-line action goes by its parts and windows, as it is listed.
    MultiLineForm form;
    if (read_multi_line_form(args, form))
        pattern = multi_line_key(form);
    else
        take_argument(client, args, pattern, true);
    TriggerList& actions = triggers_of(client, session).actions;
    const bool messages = client.switches.message_flags[MSG_ACTIONS] != 0;
    const int removed = list_remove_matching(actions, pattern, [&](const ListNode& e) {
        if (messages) print_line(client, "#Ok. {" + e.left + "} is no longer a trigger.", nullptr);
    });
    if (removed == 0 && messages)
        print_line(client, "#No match(es) found for {" + pattern + "}", nullptr);
    return session;
}

}  // namespace quorle
