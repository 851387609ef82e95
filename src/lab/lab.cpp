/*
 * Records which triggers match a tested line, and counts and times the tries of triggers. The
 * noting functions append to the matches of client.lab.probe and do nothing while that pointer is
 * null; lab_holds_action also tells its caller whether to keep the command from running. Profiling
 * does not depend on the probe: lab_profiled_find walks a list in order and collects its figures
 * in the slots of client.lab.profile.
 */
#include "lab/lab.h"

#include <chrono>

#include "interp/data_text.h"
#include "interp/references.h"
#include "triggers/actions.h"
#include "triggers/lists.h"
#include "triggers/multi_line.h"
#include "triggers/trigger_set.h"

namespace quorle {

namespace {

// The slots whose markers the pattern holds: the ones its match sets.
std::array<bool, 10> markers_of(std::string_view pattern) {
    std::array<bool, 10> set{};
    // Writing the bound as p + 1 < size keeps the second read in range and also copes with an
    // empty pattern, where size - 1 would wrap. Only one digit counts: "%1 hits %25" sets slots 1
    // and 2.
    for (std::size_t p = 0; p + 1 < pattern.size(); ++p) {
        if (pattern[p] == '%' && pattern[p + 1] >= '0' && pattern[p + 1] <= '9')
            set[static_cast<std::size_t>(pattern[p + 1] - '0')] = true;
    }
    return set;
}

// The probe is dereferenced unchecked, so callers test it for null first.
LabMatch& add_match(Client& client, std::string_view kind, std::string_view pattern,
                    std::string_view effect) {
    LabMatch& match = client.lab.probe->matches.emplace_back();
    match.kind = kind;
    match.pattern = pattern;
    match.effect = effect;
    return match;
}

// Lists are told apart by address, not content. The list must be the very object held by this
// session's trigger set; a copy would be labelled "LUA ACTION".
std::string_view kind_of_list(Client& client, const TriggerList& list, Session* session) {
    const TriggerSet& set = triggers_of(client, session);
    if (&list == &set.actions) return "ACTION";
    if (&list == &set.substitutes) return "SUBSTITUTE";
    if (&list == &set.antisubstitutes) return "ANTISUBSTITUTE";
    if (&list == &set.highlights) return "HIGHLIGHT";
    return "LUA ACTION";
}

}  // namespace

void lab_note(Client& client, std::string_view kind, std::string_view pattern,
              std::string_view effect) {
    if (!client.lab.probe) return;
    LabMatch& match = add_match(client, kind, pattern, effect);
    match.captured = markers_of(pattern);
    // The values are read from the shared argument slots, so the note must be made before another
    // match overwrites them. Slots without a marker are left out, as this match did not set them.
    for (std::size_t d = 0; d < match.captures.size(); ++d) {
        if (match.captured[d])
            match.captures[d] = strip_data_marks(client.interp.argument_values[d]);
    }
}

void lab_note_captures(Client& client, std::string_view kind, std::string_view pattern,
                       const std::vector<std::string>& captures, std::string_view effect) {
    if (!client.lab.probe) return;
    LabMatch& match = add_match(client, kind, pattern, effect);
    // Both bounds are needed: captures beyond the record's slots are dropped, and slots beyond the
    // given captures keep their initial state.
    for (std::size_t d = 0; d < captures.size() && d < match.captures.size(); ++d) {
        match.captured[d] = !captures[d].empty();
        match.captures[d] = captures[d];
    }
}

bool lab_holds_action(Client& client, std::string_view kind, const ListNode& entry,
                      Session* session) {
    if (!client.lab.probe) return false;
    std::string command;
    prepare_command_text(client, entry.right, command, session);
    cut_plain(command, MAX_TEXT);
    const bool run = client.lab.probe->run;
    lab_note(client, kind, entry.left,
             std::string(run ? "RUNS {" : "WOULD RUN {") + strip_data_marks(command) + "}");
    // With no probe, or with one whose run option is set, the result is false and the caller goes
    // on to run the command.
    return !run;
}

ProfileCounts& lab_profile_slot(Client& client, std::string_view kind, std::string_view pattern) {
    // The separator keeps kind and pattern apart in the key, so that "AB" with "C" and "A" with
    // "BC" get different slots.
    std::string key(kind);
    key += '\x1f';
    key += pattern;
    ProfileCounts& slot = client.lab.profile[key];
    // An empty kind marks a slot that the lookup has just created. lab_profiled_try holds the
    // returned reference while its attempt runs, so the container must keep references valid when
    // slots are added.
    if (slot.kind.empty()) {
        slot.kind = kind;
        slot.pattern = pattern;
    }
    return slot;
}

// The steady clock never runs backwards, so a difference of two readings is never negative. A
// single reading is no time of day.
std::int64_t lab_clock_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int lab_profiled_find(Client& client, const TriggerList& list, int start, std::string_view line,
                      Session* session) {
    const std::string_view kind = kind_of_list(client, list, session);
    const bool lua = kind == "LUA ACTION";
    MultiLineForm form;
    // The search begins after start: -1 begins at entry 0, and passing a returned index back in
    // finds the next match.
    for (std::size_t i = static_cast<std::size_t>(start + 1); i < list.entries.size(); ++i) {
        const ListNode& entry = list.entries[i];
        // A multi-line action is tried part by part, and counted there (triggers/multi_line.h).
        if (kind == "ACTION" && read_multi_line_key(entry.left, form)) continue;
        auto attempt = [&] { return match_pattern(client, line, entry.left, session); };
        // A Lua regex stands in the list as an empty pattern; its own try is counted where the
        // regex runs.
        const bool matched =
            lua && entry.left.empty()
                ? attempt()
                : lab_profiled_try(client,
                                   kind == "SUBSTITUTE" && entry.right == "." ? "GAG" : kind,
                                   entry.left, attempt);
        if (matched) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace quorle
