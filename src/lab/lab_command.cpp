// #test and #profile.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/screen.h"
#include "interp/data_text.h"
#include "interp/scanner.h"
#include "lab/lab.h"
#include "lua/lua_state.h"
#include "session/pipeline.h"
#include "triggers/actions.h"
#include "triggers/lists.h"
#include "triggers/multi_line.h"
#include "triggers/trigger_set.h"

namespace quorle {

namespace {

// Puts the probe over the pipeline and %0-%9 back as they were: a test leaves no captures
// behind for the commands after it.
class ProbeScope {
  public:
    // The copies of the capture values and flags are taken in the initialiser list, before the
    // body installs the probe, so they hold the state from before the test. The scope keeps the
    // probe's address, so the probe must outlive it.
    ProbeScope(Client& client, LabProbe& probe)
        : client_(client),
          values_(client.interp.argument_values),
          data_(client.interp.argument_is_data) {
        client.lab.probe = &probe;
    }
    // Runs on every way out of the block, an exception included, so client.lab.probe is never left
    // pointing at a probe that has gone.
    ~ProbeScope() {
        client_.lab.probe = nullptr;
        client_.interp.argument_values = values_;
        client_.interp.argument_is_data = data_;
    }
    // A copy would restore the saved captures a second time, at its own end, and could undo
    // changes made in between.
    ProbeScope(const ProbeScope&) = delete;
    ProbeScope& operator=(const ProbeScope&) = delete;

  private:
    Client& client_;
    decltype(InterpState::argument_values) values_;
    decltype(InterpState::argument_is_data) data_;
};

// Gives, for example, "#ACTION {%1 hits} %1={Bob} say hi". A slot is listed by its captured flag,
// not by its length, so a capture that matched empty text still shows as %1={}.
std::string describe(const LabMatch& match) {
    std::string text = "#" + match.kind + " {" + strip_data_marks(match.pattern) + "}";
    for (std::size_t d = 0; d < match.captures.size(); ++d) {
        if (match.captured[d]) text += " %" + std::to_string(d) + "={" + match.captures[d] + "}";
    }
    if (!match.effect.empty()) text += " " + match.effect;
    return text;
}

// The literal parts of a pattern: the runs between its markers, the anchor left out.
std::vector<std::string> literal_parts(std::string_view pattern) {
    std::vector<std::string> parts;
    if (!pattern.empty() && pattern[0] == '^') pattern.remove_prefix(1);
    for (std::size_t p = 0; p < pattern.size();) {
        const std::size_t n = literal_run_length(pattern, p);
        if (n > 0) parts.emplace_back(pattern.substr(p, n));
        // Steps over the run and the two bytes of the marker after it. For "%1 hits %2", p goes
        // from 0 to 2, then the run " hits " of 6 bytes is kept and p becomes 10, the end. Past a
        // last run with no marker, p overshoots the size and the loop ends.
        p += n + 2;
    }
    return parts;
}

struct Candidate {
    std::string kind;
    std::string pattern;
    std::size_t found = 0;  // parts the line holds
    std::size_t parts = 0;
    std::size_t bytes = 0;  // their length: more of the pattern in the line is closer
};

// Scores a pattern by looking for each literal part anywhere in the line. Order and overlap are
// not checked, so a pattern can show all its parts found and still not match.
void consider(Client& client, std::vector<Candidate>& out, std::string_view kind,
              const std::string& pattern, std::string_view line, Session* session) {
    // A multi-line action's parts are each a pattern of their own.
    MultiLineForm form;
    if (!read_multi_line_key(pattern, form)) form.parts = {pattern};
    std::vector<std::string> parts;
    for (const std::string& part : form.parts) {
        std::string expanded;
        expand_pattern(client, part, expanded, session);
        // The stripped text is a temporary, but literal_parts returns strings of its own, so the
        // parts outlive it.
        for (std::string& literal : literal_parts(strip_data_marks(expanded)))
            parts.push_back(std::move(literal));
    }
    Candidate c{std::string(kind), pattern, 0, parts.size(), 0};
    for (const std::string& part : parts) {
        if (line.find(part) == std::string_view::npos) continue;
        ++c.found;
        c.bytes += part.size();
    }
    // A pattern made of markers alone has no parts, so it is dropped here too.
    if (c.found > 0) out.push_back(std::move(c));
}

void show_closest(Client& client, std::string_view line, Session* session) {
    std::vector<Candidate> found;
    const TriggerSet& set = triggers_of(client, session);
    for (const ListNode& e : set.actions.entries)
        consider(client, found, "ACTION", e.left, line, session);
    for (const ListNode& e : set.antisubstitutes.entries)
        consider(client, found, "ANTISUBSTITUTE", e.left, line, session);
    // A substitute whose replacement is a single "." is labelled as a gag.
    for (const ListNode& e : set.substitutes.entries)
        consider(client, found, e.right == "." ? "GAG" : "SUBSTITUTE", e.left, line, session);
    for (const ListNode& e : set.highlights.entries)
        consider(client, found, "HIGHLIGHT", e.left, line, session);
    if (client.lua) {
        // Regex actions are skipped because literal_parts splits on the markers of ordinary
        // patterns; entries flagged as removed can still be in the container.
        for (const auto& [key, t] : client.lua->actions)
            if (!t.removed && !t.regex)
                consider(client, found, "LUA ACTION " + std::to_string(t.id), t.pattern, line,
                         session);
    }
    if (found.empty()) {
        print_line(client, "#NO PATTERN HAS A PART OF THIS LINE.", nullptr);
        return;
    }
    // Ranked by matched bytes, not by number of parts: one part of 12 bytes beats three of 2. The
    // stable sort keeps equal scores in the order the lists were read above, actions first and Lua
    // actions last.
    std::stable_sort(found.begin(), found.end(),
                     [](const Candidate& a, const Candidate& b) { return a.bytes > b.bytes; });
    constexpr std::size_t SHOWN = 5;
    if (found.size() > SHOWN) found.resize(SHOWN);
    for (const Candidate& c : found)
        print_line(client,
                   "#CLOSEST: " + c.kind + " {" + strip_data_marks(c.pattern) + "} (" +
                       std::to_string(c.found) + " OF " + std::to_string(c.parts) + " PARTS)",
                   nullptr);
}

enum class TestMode { dry, run, refused };

// The line to test and whether its commands run: "{line} run", "{line}", or a bare line.
TestMode read_test_args(Client& client, std::string_view args, std::string& line) {
    // Without an opening brace the whole argument is the line, so this form cannot ask for a run:
    // a trailing "run" is part of the text.
    if (args.empty() || args[0] != '{') {
        line = plain_line(args);
        return line.empty() ? TestMode::refused : TestMode::dry;
    }
    std::string option;
    std::string_view rest = args;
    rest.remove_prefix(take_argument(client, rest, line, false));
    take_argument(client, rest, option, true);
    line = plain_line(line);
    if (line.empty()) return TestMode::refused;
    if (option.empty()) return TestMode::dry;
    // Any other word is refused, so a mistyped option does not pass for a dry run.
    return is_abbreviation(option, "run") ? TestMode::run : TestMode::refused;
}

}  // namespace

Session* cmd_test(Client& client, std::string& args, Session* session, std::string_view) {
    // Commands run by a test can reach #test again. A second scope would clear the probe pointer
    // when it ended, while the outer walk still needed it.
    if (client.lab.probe) {
        print_line(client, "#A TEST IS ALREADY RUNNING.", nullptr);
        return session;
    }
    LabProbe probe;
    std::string line;
    const TestMode mode = read_test_args(client, args, line);
    if (mode == TestMode::refused) {
        print_line(client, "#USE #TEST {LINE} OR #TEST {LINE} RUN.", nullptr);
        return session;
    }
    probe.run = mode == TestMode::run;
    // process_line gets line itself and may rewrite it; this copy keeps what was asked for the
    // messages below.
    const std::string tested = line;
    bool gagged = false;
    {
        // The block ends the scope before anything is printed, so the results are shown with the
        // probe off and the captures restored.
        const ProbeScope scope(client, probe);
        gagged = process_line(client, line, session);
    }
    // The session may have been closed during the walk; the results are then dropped and the
    // active session is handed back.
    if (session && session->closed) return client.active_session;
    for (const LabMatch& match : probe.matches)
        print_line(client, describe(match), nullptr);
    if (probe.matches.empty()) {
        print_line(client, "#NOTHING MATCHED {" + tested + "}", nullptr);
        show_closest(client, tested, session);
    }
    for (const std::string& pending : probe.pending)
        print_line(client, pending, nullptr);
    print_line(client, gagged ? std::string("#SHOWN: NOTHING (GAGGED)") : "#SHOWN: " + line,
               nullptr);
    show_prompt(client);
    return session;
}

namespace {

// Milliseconds to three decimals: 1234567 gives "1.235".
std::string time_text(std::int64_t nanoseconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(nanoseconds) / 1e6);
    return text;
}

void show_profile(Client& client) {
    std::vector<const ProfileCounts*> rows;
    // The rows point into the map, so its entries must stay in place until the printing is done.
    for (const auto& [key, counts] : client.lab.profile)
        rows.push_back(&counts);
    constexpr std::size_t TOP = 20;
    const std::size_t shown = std::min(rows.size(), TOP);
    // Orders just the rows to be shown; the rest stay unsorted behind them.
    std::partial_sort(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(shown), rows.end(),
                      [](const ProfileCounts* a, const ProfileCounts* b) {
                          if (a->nanoseconds != b->nanoseconds)
                              return a->nanoseconds > b->nanoseconds;
                          // The map has no fixed order, so equal times are settled by name to keep
                          // the listing repeatable.
                          return a->kind + a->pattern < b->kind + b->pattern;
                      });
    print_line(client,
               std::string("#PROFILE (") + (client.lab.profiling ? "ON" : "OFF") + "), THE TOP " +
                   std::to_string(TOP) + " BY TIME:",
               nullptr);
    if (rows.empty()) print_line(client, "#NOTHING COUNTED YET.", nullptr);
    for (std::size_t i = 0; i < shown; ++i) {
        const ProfileCounts& c = *rows[i];
        print_line(client,
                   "#" + c.kind + " {" + strip_data_marks(c.pattern) +
                       "}: " + std::to_string(c.tries) + " TRIES, " + std::to_string(c.matches) +
                       " MATCHES, " + time_text(c.nanoseconds) + " MS",
                   nullptr);
    }
}

}  // namespace

Session* cmd_profile(Client& client, std::string& args, Session* session, std::string_view) {
    std::string word;
    take_argument(client, args, word, true);
    if (word.empty()) {
        show_profile(client);
    } else if (word == "on" || word == "off") {
        // Switching on or off leaves the counts alone, so profiling can resume where it stopped;
        // reset clears them without touching the switch.
        client.lab.profiling = word == "on";
        print_line(client,
                   std::string("#PROFILING IS NOW ") + (client.lab.profiling ? "ON." : "OFF."),
                   nullptr);
    } else if (is_abbreviation(word, "reset")) {
        client.lab.profile.clear();
        print_line(client, "#PROFILE COUNTS CLEARED.", nullptr);
    } else {
        print_line(client, "#USE #PROFILE, #PROFILE ON, #PROFILE OFF OR #PROFILE RESET.", nullptr);
    }
    show_prompt(client);
    return session;
}

}  // namespace quorle
