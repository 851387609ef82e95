#include "triggers/multi_line.h"

#include <algorithm>
#include <utility>

#include "base/client.h"
#include "interp/data_text.h"
#include "interp/scanner.h"
#include "lab/lab.h"
#include "session/session_record.h"
#include "triggers/actions.h"
#include "triggers/lists.h"
#include "triggers/prefilter.h"

namespace quorle {

namespace {

constexpr std::string_view WITHIN = "within";
// Every key holds this between its parts; a pattern without it needs no closer look.
constexpr std::string_view KEY_JOINT = "} within ";

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// The braced group that opens at text[pos], read as the argument scanner reads one (data regions
// whole), into `out`; the position after it, or nullopt when it does not close. Says nothing:
// an open brace is the classic form's to report.
std::optional<std::size_t> take_group(std::string_view text, std::size_t pos, std::string& out) {
    if (pos >= text.size() || text[pos] != '{') return std::nullopt;
    out.clear();
    int depth = 0;
    for (std::size_t i = pos + 1; i < text.size();) {
        const char c = text[i];
        if (c == DATA_OPEN) {
            const std::size_t end = data_region_end(text, i);
            out.append(text.substr(i, end - i));
            i = end;
            continue;
        }
        if (c == '}' && depth == 0) return i + 1;
        if (c == '{') ++depth;
        if (c == '}') --depth;
        out += c;
        ++i;
    }
    return std::nullopt;
}

// "within N" and the blanks around it, from `pos`: the number and the position of the brace that
// opens the next part, or nullopt.
std::optional<std::pair<long, std::size_t>> take_within(std::string_view text, std::size_t pos) {
    pos = skip_blanks(text, pos);
    if (text.substr(pos, WITHIN.size()) != WITHIN) return std::nullopt;
    pos += WITHIN.size();
    if (pos >= text.size() || !is_blank(text[pos])) return std::nullopt;
    pos = skip_blanks(text, pos);
    const std::size_t digits = pos;
    long lines = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        // Anything past the bound is refused as it is; only its being past matters.
        if (lines <= MAX_WITHIN_LINES) lines = lines * 10 + (text[pos] - '0');
        ++pos;
    }
    if (pos == digits) return std::nullopt;
    pos = skip_blanks(text, pos);
    if (pos >= text.size() || text[pos] != '{') return std::nullopt;
    return std::pair{lines, pos};
}

}  // namespace

std::optional<std::size_t> read_multi_line_form(std::string_view text, MultiLineForm& form) {
    form = {};
    std::string part;
    auto end = take_group(text, skip_blanks(text), part);
    if (!end || part.empty()) return std::nullopt;
    form.parts.push_back(part);
    for (auto link = take_within(text, *end); link; link = take_within(text, *end)) {
        const auto after = take_group(text, link->second, part);
        if (!after) break;
        form.within.push_back(link->first);
        form.parts.push_back(part);
        end = after;
    }
    if (form.parts.size() < 2) return std::nullopt;
    return end;
}

const char* multi_line_form_error(const MultiLineForm& form) {
    for (long lines : form.within)
        if (lines < 1 || lines > MAX_WITHIN_LINES) return "#WITHIN TAKES 1 TO 1000 LINES.";
    for (const std::string& part : form.parts)
        if (part.empty()) return "#EVERY PART OF A MULTI-LINE ACTION NEEDS A PATTERN.";
    return nullptr;
}

std::string multi_line_key(const MultiLineForm& form) {
    std::string key = form.parts.front();
    for (std::size_t k = 1; k < form.parts.size(); ++k) {
        key += KEY_JOINT;
        key += std::to_string(form.within[k - 1]);
        key += " {";
        key += form.parts[k];
    }
    return key;
}

bool read_multi_line_key(std::string_view key, MultiLineForm& form) {
    if (key.find(KEY_JOINT) == std::string_view::npos) return false;
    const std::string braced = "{" + std::string(key) + "}";
    const auto end = read_multi_line_form(braced, form);
    return end && *end == braced.size() && !multi_line_form_error(form);
}

namespace {

// The captures of the line's match of one part of the chain, or nullopt when it does not match.
// A profile counts the tries of every part as the action's own.
std::optional<LineCaptures> match_part(Client& client, std::string_view line,
                                       const MultiLineChain& chain, std::size_t part,
                                       Session* session) {
    CaptureRecords places;
    const std::string& pattern = chain.form.parts[part];
    auto attempt = [&] { return match_pattern_places(client, line, pattern, session, places); };
    const bool matched =
        client.lab.profiling ? lab_profiled_try(client, "ACTION", chain.key, attempt) : attempt();
    if (!matched) return std::nullopt;
    LineCaptures got;
    for (std::size_t d = 0; d < places.size(); ++d) {
        if (!places[d].set) continue;
        got.text[d].assign(line.substr(places[d].start, places[d].length));
        got.set[d] = true;
    }
    return got;
}

// A later part's captures go over the earlier ones: one digit in two parts holds the later line's.
void overlay(LineCaptures& onto, const LineCaptures& part) {
    for (std::size_t d = 0; d < part.text.size(); ++d) {
        if (!part.set[d]) continue;
        onto.text[d] = part.text[d];
        onto.set[d] = true;
    }
}

// Reads the chains of the list again when it has changed; an action kept under the same pattern
// keeps its progress.
void follow_list(MultiLineState& state, const TriggerList& list) {
    if (state.list == &list && state.generation == list.generation &&
        state.size == list.entries.size())
        return;
    std::vector<MultiLineChain> chains;
    std::vector<MultiLineProgress> progress;
    for (std::size_t i = 0; i < list.entries.size(); ++i) {
        MultiLineForm form;
        if (!read_multi_line_key(list.entries[i].left, form)) continue;
        MultiLineChain chain{i, list.entries[i].left, std::move(form)};
        const auto was = std::find_if(state.chains.begin(), state.chains.end(),
                                      [&](const MultiLineChain& c) { return c.key == chain.key; });
        progress.push_back(
            was == state.chains.end()
                ? MultiLineProgress{}
                : state.progress[static_cast<std::size_t>(was - state.chains.begin())]);
        chains.push_back(std::move(chain));
    }
    state.list = &list;
    state.generation = list.generation;
    state.size = list.entries.size();
    state.chains = std::move(chains);
    state.progress = std::move(progress);
    list_kill(state.first_parts);
    for (const MultiLineChain& chain : state.chains)
        list_append(state.first_parts, chain.form.parts.front(), "", "");
}

// Marks the chains whose first part the line may match: the prefilter's candidates among the
// first parts, or every chain where the walk tries each pattern in turn (a short list, a profile,
// the prefilter off).
void mark_first_parts(Client& client, MultiLineState& state, std::string_view line,
                      Session* session) {
    constexpr std::size_t SMALL_LIST = 4;
    const bool each =
        client.lab.profiling || !client.prefilter.on || state.chains.size() <= SMALL_LIST;
    state.first_may_match.assign(state.chains.size(), each ? 1 : 0);
    if (each) return;
    prefiltered_candidates(client, state.first_parts, 0, line, session, state.candidates);
    for (const std::uint32_t c : state.candidates)
        state.first_may_match[c] = 1;
}

bool is_chain_at(const MultiLineState& state, int index) {
    const auto at = static_cast<std::size_t>(index);
    const auto it = std::lower_bound(
        state.chains.begin(), state.chains.end(), at,
        [](const MultiLineChain& chain, std::size_t i) { return chain.index < i; });
    return it != state.chains.end() && it->index == at;
}

// %0-%9 as they stood before the walk.
struct ArgumentsBefore {
    std::array<std::string, 10> values;
    std::array<bool, 10> is_data{};
    void take(const Client& client) {
        values = client.interp.argument_values;
        is_data = client.interp.argument_is_data;
    }
    void give(Client& client) const {
        client.interp.argument_values = values;
        client.interp.argument_is_data = is_data;
    }
};

void load_captures(Client& client, const LineCaptures& captures) {
    for (std::size_t d = 0; d < captures.text.size(); ++d) {
        if (!captures.set[d]) continue;
        // A capture is the game's text: it goes into commands as data.
        client.interp.argument_values[d] = captures.text[d];
        client.interp.argument_is_data[d] = true;
    }
}

void note_part(Client& client, const MultiLineChain& chain, const MultiLineProgress& now,
               const LineCaptures& part) {
    if (!client.lab.probe) return;
    std::vector<std::string> shown(part.text.begin(), part.text.end());
    lab_note_captures(client, "ACTION", chain.key, shown,
                      "MATCHED PART " + std::to_string(now.matched) + " OF " +
                          std::to_string(chain.form.parts.size()));
}

// The line moves a chain on that it did not fire: the next part matched, or the first part
// again (which starts over), or one line less to wait.
void move_on(Client& client, const MultiLineChain& chain, MultiLineProgress& p,
             std::string_view line, Session* session, bool first_may_match, bool counts) {
    const MultiLineForm& form = chain.form;
    // A chain that waits for its last part completes only by firing; here the line passed it.
    if (p.matched > 0 && p.matched + 1 < form.parts.size()) {
        if (auto part = match_part(client, line, chain, p.matched, session)) {
            overlay(p.captures, *part);
            p.lines_left = form.within[p.matched];
            ++p.matched;
            note_part(client, chain, p, *part);
            return;
        }
    }
    if (first_may_match) {
        if (auto part = match_part(client, line, chain, 0, session)) {
            p = MultiLineProgress{1, form.within.front(), *part};
            note_part(client, chain, p, *part);
            return;
        }
    }
    if (p.matched > 0 && counts && --p.lines_left <= 0) p = MultiLineProgress{};
}

}  // namespace

namespace {

// The first chain in list order that the line completes, with the captures of all its parts; the
// number of chains when there is none.
std::size_t first_completed(Client& client, const MultiLineState& state, std::string_view line,
                            Session* session, LineCaptures& completed) {
    for (std::size_t c = 0; c < state.chains.size(); ++c) {
        const MultiLineProgress& p = state.progress[c];
        const std::size_t last = state.chains[c].form.parts.size() - 1;
        if (p.matched != last) continue;
        if (auto part = match_part(client, line, state.chains[c], last, session)) {
            completed = p.captures;
            overlay(completed, *part);
            return c;
        }
    }
    return state.chains.size();
}

// The first action whose own pattern matches the line. A chain's pattern text matches only a line
// that holds the joint of its parts, and means nothing there: the walk goes on past it.
int first_single_line(Client& client, const TriggerList& list, const MultiLineState& state,
                      std::string_view line, Session* session, const ArgumentsBefore& before) {
    int found = find_matching_entry(client, list, LIST_HEAD, line, session);
    while (found >= 0 && is_chain_at(state, found)) {
        before.give(client);
        found = find_matching_entry(client, list, found, line, session);
    }
    return found;
}

// find_firing_action with the progress it moves on.
int find_firing_action_in(Client& client, MultiLineState& state, const TriggerList& list,
                          std::string_view line, Session* session) {
    follow_list(state, list);
    // An empty line is what follows the last line end of most blocks: where reads happen to fall
    // must not move anything on, so empty lines are none of the multi-line actions' business.
    if (state.chains.empty() || line.empty())
        return find_matching_entry(client, list, LIST_HEAD, line, session);

    const std::size_t none = state.chains.size();
    LineCaptures completed;
    const std::size_t ready = first_completed(client, state, line, session, completed);
    // %0-%9 go back to what they were when what the walk matched does not fire.
    ArgumentsBefore before;
    if (ready != none || line.find(KEY_JOINT) != line.npos) before.take(client);
    int found = first_single_line(client, list, state, line, session, before);
    std::size_t fired = none;
    if (ready != none &&
        (found < 0 || state.chains[ready].index < static_cast<std::size_t>(found))) {
        before.give(client);
        load_captures(client, completed);
        found = static_cast<int>(state.chains[ready].index);
        fired = ready;
    }

    // Every chain has seen the line before any command runs: those may show lines of their own.
    mark_first_parts(client, state, line, session);
    for (std::size_t c = 0; c < state.chains.size(); ++c) {
        if (c == fired)
            state.progress[c] = MultiLineProgress{};
        else
            move_on(client, state.chains[c], state.progress[c], line, session,
                    state.first_may_match[c] != 0, state.messages == 0);
    }
    if (client.lab.probe) client.lab.probe->pending = describe_pending(state);
    return found;
}

}  // namespace

int find_firing_action(Client& client, const TriggerList& list, std::string_view line,
                       Session* session) {
    if (session && !lab_dry_run(client))
        return find_firing_action_in(client, session->multi_line, list, line, session);
    // A #test that runs nothing leaves the session's progress as it was; without a session no
    // line comes but a tested one.
    MultiLineState scratch;
    if (session) scratch = session->multi_line;
    return find_firing_action_in(client, scratch, list, line, session);
}

MessageLineScope::MessageLineScope(Session* session) : session_(session) {
    if (session_) ++session_->multi_line.messages;
}

MessageLineScope::~MessageLineScope() {
    if (session_) --session_->multi_line.messages;
}

std::vector<std::string> describe_pending(const MultiLineState& state) {
    std::vector<std::string> lines;
    for (std::size_t c = 0; c < state.chains.size(); ++c) {
        const MultiLineProgress& p = state.progress[c];
        if (p.matched == 0) continue;
        std::string text = "#PENDING ACTION {" + strip_data_marks(state.chains[c].key) + "}";
        for (std::size_t d = 0; d < p.captures.text.size(); ++d) {
            if (p.captures.set[d])
                text += " %" + std::to_string(d) + "={" + p.captures.text[d] + "}";
        }
        text += " HAS " + std::to_string(p.matched) + " OF " +
                std::to_string(state.chains[c].form.parts.size()) + " PARTS, " +
                std::to_string(p.lines_left) + (p.lines_left == 1 ? " LINE LEFT" : " LINES LEFT");
        lines.push_back(std::move(text));
    }
    if (lines.empty() && !state.chains.empty())
        lines.emplace_back("#NO MULTI-LINE ACTION IS PENDING.");
    return lines;
}

}  // namespace quorle
