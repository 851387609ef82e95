/*
 * Runs the actions, aliases, timers and tasks of scripts, and gives Lua the functions that define
 * them. A line enters through lua_check_actions, which skips it early when no action or task can
 * want it, fires the Lua actions around the matching #action, and then wakes the tasks waiting for
 * such a line. Removing a trigger only marks it; lua_sweep erases it once no walk runs, so
 * callbacks may define and remove while their caller still holds references. Timers and tasks sit
 * in vectors that a callback can move, so they are looked up by id again after Lua code ran.
 */
#include "lua/lua_triggers.h"

// Must stand before the include: it makes the plain pcre2_ names mean the library's 8-bit
// functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <lua.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/client.h"
#include "base/limits.h"
#include "base/screen.h"
#include "files/timers.h"
#include "interp/data_text.h"
#include "lab/lab.h"
#include "lua/lua_markup.h"
#include "lua/lua_state.h"
#include "session/session.h"
#include "triggers/actions.h"
#include "triggers/lists.h"
#include "triggers/prefilter.h"

namespace quorle {

// Owns a compiled pattern and one block of match data that every match with it reuses. A nested
// match on the same pattern overwrites the offsets, which does no harm because regex_matches has
// by then turned them into views of the text.
struct LuaRegex {
    pcre2_code* code = nullptr;
    pcre2_match_data* match = nullptr;
    ~LuaRegex() {
        pcre2_match_data_free(match);
        pcre2_code_free(code);
    }
};

namespace {

constexpr std::size_t CAPTURES = LUA_CAPTURES;

// Lua raises its errors with longjmp, which skips C++ destructors: the functions the API calls
// raise only while no C++ object of theirs is alive.

// Compiles a pattern; raises a Lua error (holding nothing) when it is not a valid one.
pcre2_code* compile_regex(lua_State* L, const char* pattern, std::size_t size) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    // The flags read the pattern and the text as UTF-8 but let the text hold invalid bytes: a
    // match then cannot span them, where the call would otherwise fail for the whole line.
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), size,
                                     PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
    if (!code) {
        // A plain array, as luaL_error jumps out of this function and would skip the destructor of
        // a string. Lua copies the text into its own message before the jump.
        PCRE2_UCHAR text[256];
        pcre2_get_error_message(error, text, sizeof text);
        luaL_error(L, "bad regular expression at %d: %s", static_cast<int>(offset),
                   reinterpret_cast<const char*>(text));
    }
    return code;
}

// Takes over the compiled code. Null stays null, and a trigger or task without a regex is matched
// in the action language.
std::shared_ptr<LuaRegex> own_regex(pcre2_code* code) {
    if (!code) return nullptr;
    auto regex = std::make_shared<LuaRegex>();
    regex->code = code;
    // Sized from the pattern, the match data has room for all its groups, so a successful match
    // returns a positive count and not the 0 that means too little room.
    regex->match = pcre2_match_data_create_from_pattern(code, nullptr);
    return regex;
}

// pcre2_match returns one more than the highest group that took part. For `(a)|(b)` on "b" that is
// 3: captures 0 and 2 are "b", and group 1, being unset, stays empty. Groups past the tenth entry
// are dropped. Without a match `captures` keeps what it held.
bool regex_matches(LuaRegex& regex, std::string_view text, LuaCaptures& captures) {
    const int rc = pcre2_match(regex.code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                               0, 0, regex.match, nullptr);
    if (rc < 0) return false;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(regex.match);
    captures = {};
    for (int i = 0; i < rc && i < static_cast<int>(CAPTURES); ++i) {
        if (ovector[2 * i] == PCRE2_UNSET) continue;
        captures[static_cast<std::size_t>(i)] =
            text.substr(ovector[2 * i], ovector[2 * i + 1] - ovector[2 * i]);
    }
    return true;
}

// The action language's match, with its captures kept out of %0-%9: a Lua pattern must not
// change what the command language's next command reads there.
bool pattern_captures(Client& client, std::string_view text, const std::string& pattern,
                      Session* session, LuaCaptures& captures) {
    CaptureRecords places;
    if (!match_pattern_places(client, text, pattern, session, places)) return false;
    for (std::size_t i = 0; i < CAPTURES; ++i)
        captures[i] =
            places[i].set ? text.substr(places[i].start, places[i].length) : std::string_view();
    return true;
}

bool matches(Client& client, const std::string& pattern, const std::shared_ptr<LuaRegex>& regex,
             std::string_view text, Session* session, LuaCaptures& captures) {
    if (regex) return regex_matches(*regex, text, captures);
    return pattern_captures(client, text, pattern, session, captures);
}

// Gone for every walk from now on; swept from the maps once no walk or call runs.
void mark_removed(LuaState& state, LuaTrigger& trigger) {
    trigger.removed = true;
    ++state.removed_pending;
}

// An empty name fits any line, even one without a session; a given name needs a session and never
// fits a null one.
bool session_fits(const std::string& wanted, const Session* session) {
    return wanted.empty() || (session && session->name == wanted);
}

// Timers and tasks keep a session by name and not by pointer, as it may close before they run. The
// name is looked up again with find_session at that time.
std::string session_name(LuaState& state) {
    Session* s = state.session;
    return s && !s->closed ? s->name : std::string();
}

// Keeps a line's object live for the functions it is handed to, in the storage of its depth.
class LiveLine {
  public:
    // The storage is reused from line to line, so everything but the kept buffers is set anew, and
    // the fresh serial tells this line from the one that lay here before. refresh needs `raw` to
    // be set, so it comes after it.
    LiveLine(LuaState& state, std::string& raw, Session* session)
        : state_(state), line(storage(state)) {
        line.raw = &raw;
        line.session = session;
        line.gagged = false;
        line.serial = state.next_line_serial++;
        line.refresh();
        state.lines.push_back(&line);
    }
    ~LiveLine() { state_.lines.pop_back(); }
    LiveLine(const LiveLine&) = delete;
    LiveLine& operator=(const LiveLine&) = delete;

  private:
    // The number of live lines is the index of the free slot: an outermost line takes 0, one
    // handled inside its callback takes 1. A deque is needed because adding a slot at its end
    // leaves references to the outer lines valid.
    static LuaLine& storage(LuaState& state) {
        if (state.line_storage.size() <= state.lines.size()) state.line_storage.emplace_back();
        return state.line_storage[state.lines.size()];
    }
    LuaState& state_;

  public:
    LuaLine& line;
};

// Counts a walk over the trigger maps, so that nothing is swept from under it.
class Walk {
  public:
    explicit Walk(LuaState& state) : state_(state) { ++state.walking; }
    ~Walk() {
        // When a protected call is still running, the sweep is left to the end of the outermost
        // CallLevel.
        if (--state_.walking == 0 && state_.depth == 0) lua_sweep(state_);
    }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

  private:
    LuaState& state_;
};

// What a protected call needs to build a line object for a task's wake-up: the building
// allocates, and may fail only inside the protection.
struct LineCall {
    LuaState* state;
    LuaLine* line;
    const LuaCaptures* captures;
    lua_State* thread;  // the line object goes onto its stack
};

// Runs under lua_pcall with a pointer to the caller's LineCall, which stays alive as the call
// returns before give_line does. The object is built on the main stack and then moved, so a
// failure while building leaves the task's stack as it was.
int give_line_protected(lua_State* L) {
    const auto& call = *static_cast<const LineCall*>(lua_touserdata(L, 1));
    lua_push_line(*call.state, *call.line, *call.captures);
    lua_xmove(L, call.thread, 1);
    return 0;
}

// A line's function is called on its line object directly, which is made before the
// protected call and so must not be refused: it may pass the memory limit (by the size of one
// line), which holds for everything a script makes.
class PastTheLimit {
  public:
    explicit PastTheLimit(LuaState& state) : state_(state) { state.past_limit = true; }
    ~PastTheLimit() { state_.past_limit = false; }
    PastTheLimit(const PastTheLimit&) = delete;
    PastTheLimit& operator=(const PastTheLimit&) = delete;

  private:
    LuaState& state_;
};

bool call_with_line(LuaState& state, int function, LuaLine& line, const LuaCaptures& captures,
                    const LuaCallName& what) {
    // The line's session is the default for API calls made by the function; the outer one comes
    // back afterwards, as calls nest when a callback causes another line.
    Session* outer = state.session;
    state.session = line.session;
    lua_rawgeti(state.L, LUA_REGISTRYINDEX, function);
    {
        // The scope ends before the protected call on purpose: what the function itself allocates
        // is held to the limit again.
        const PastTheLimit past(state);
        lua_push_line(state, line, captures);
    }
    const bool ok = lua_protected_call(state, 1, 0, what);
    state.session = outer;
    return ok;
}

// Puts a line object on a task's stack; false when the state has no room for it.
bool give_line(LuaState& state, lua_State* thread, LuaLine& line, const LuaCaptures& captures) {
    LineCall call{&state, &line, &captures, thread};
    lua_pushcfunction(state.L, give_line_protected);
    lua_pushlightuserdata(state.L, &call);
    // On failure the comma expression pops Lua's error message, to keep the stack level, and
    // yields false.
    return lua_pcall(state.L, 1, 0, 0) == LUA_OK || (lua_pop(state.L, 1), false);
}

// The captures as #test shows them, made only for the probe.
std::vector<std::string> capture_texts(const LuaCaptures& captures) {
    std::vector<std::string> texts(captures.begin(), captures.end());
    for (std::string& text : texts)
        strip_data_marks_in_place(text);
    return texts;
}

// Returns whether the walk may go on: false once the function closed the line's session. A probe
// that does not run functions only notes the match and lets the walk continue, so it shows the
// later matches too.
bool fire_one(LuaState& state, LuaLine& line, LuaTrigger& trigger, const LuaCaptures& captures) {
    Client& client = state.client;
    if (client.lab.probe) {
        const bool run = client.lab.probe->run;
        lab_note_captures(client, "LUA ACTION " + std::to_string(trigger.id), trigger.pattern,
                          capture_texts(captures),
                          run ? "CALLS ITS FUNCTION" : "WOULD CALL ITS FUNCTION");
        if (!run) return true;
    }
    // Marked before the call, so that a line shown by the function cannot fire the same one-shot
    // action again. The node itself survives the call, since the caller's walk holds off the
    // sweep.
    if (trigger.once) mark_removed(state, trigger);
    const LabProbeAside aside(client);
    call_with_line(state, trigger.function, line, captures, LuaCallName("ACTION", trigger));
    return !(line.session && line.session->closed);
}

// Fires the Lua actions whose priority lies in [from, to) (no bound where unset) on the line,
// one by one through the map.
void walk_actions(LuaState& state, LuaLine& line, const std::optional<std::string>& from,
                  const std::optional<std::string>& to) {
    LuaCaptures captures;
    // Ids start at 1, so the key (priority, 0) sorts before every action of that priority and the
    // lower bound is inclusive. Priorities compare as text: "10" comes before "5".
    auto it = from ? state.actions.lower_bound({*from, 0}) : state.actions.begin();
    // Callbacks may add to the map during this loop: insertion leaves the iterator valid, and an
    // action added further on in the order is still reached by this walk.
    for (; it != state.actions.end(); ++it) {
        if (to && it->first.first >= *to) break;
        LuaTrigger& trigger = it->second;
        if (trigger.removed || !session_fits(trigger.session, line.session)) continue;
        auto attempt = [&] {
            return matches(state.client, trigger.pattern, trigger.regex, line.text, line.session,
                           captures);
        };
        if (!(state.client.lab.profiling
                  ? lab_profiled_try(state.client, "LUA ACTION", trigger.pattern, attempt)
                  : attempt()))
            continue;
        if (!fire_one(state, line, trigger, captures)) return;
    }
}

// Entry i of the list, key i and trigger i belong together, so the three are filled in one loop
// and in map order. The trigger pointers hold until a node is erased, and lua_sweep then marks the
// list stale. A regex goes in as an empty pattern, as its text is not in the action language.
void rebuild_action_list(LuaState& state) {
    list_kill(state.action_list);
    state.action_keys.clear();
    state.action_triggers.clear();
    for (auto& [key, trigger] : state.actions) {
        if (trigger.removed) continue;
        list_append(state.action_list, trigger.regex ? "" : trigger.pattern, "", key.first);
        state.action_keys.push_back(key);
        state.action_triggers.push_back(&trigger);
    }
    state.action_list_stale = false;
}

// The entries of the action list in [first, end) that may match the text: all of a short list,
// the prefilter's candidates of a longer one (as find_matching_entry walks #action).
void action_candidates(LuaState& state, std::size_t first, std::size_t end, std::string_view text,
                       Session* session, std::vector<std::uint32_t>& out) {
    constexpr std::size_t SMALL_LIST = 4;
    Client& client = state.client;
    // While profiling every pattern is tried, so that each one's own cost shows.
    if (client.prefilter.on && !client.lab.profiling &&
        state.action_list.entries.size() > SMALL_LIST) {
        prefiltered_candidates(client, state.action_list, first, text, session, out);
        // The prefilter is given only a start, so the indexes past the range are cut off here.
        // Cutting from the back relies on the indexes standing in ascending order.
        while (!out.empty() && out.back() >= end)
            out.pop_back();
        return;
    }
    out.clear();
    for (std::size_t i = first; i < end; ++i)
        out.push_back(static_cast<std::uint32_t>(i));
}

// The same through the literal prefilter: one pass over the line gives the patterns whose
// literals it holds, and only those are matched. After a function ran, the rest are looked for
// again: it may have changed the line or the variables a pattern holds.
void fire_actions(LuaState& state, LuaLine& line, const std::optional<std::string>& from,
                  const std::optional<std::string>& to) {
    // A walk inside a callback keeps the outer walk's list as it is.
    if (state.action_list_stale && state.walking > 1) return walk_actions(state, line, from, to);
    // Reached only by the outermost walk, so no other loop is reading the vectors being refilled.
    // An action that a callback defines during this walk marks the list stale again and is first
    // seen when fire_actions is next entered.
    if (state.action_list_stale) rebuild_action_list(state);
    const auto& keys = state.action_keys;
    // Turns a priority into the index of the first entry not below it. With the keys ("3",7),
    // ("5",2), ("5",9), "5" gives 1: as `to` it ends the range after the first entry, as `from` it
    // starts it at the second.
    auto bound = [&](const std::optional<std::string>& p, std::size_t otherwise) {
        if (!p) return otherwise;
        const auto at =
            std::lower_bound(keys.begin(), keys.end(), std::make_pair(*p, std::int64_t{0}));
        return static_cast<std::size_t>(at - keys.begin());
    };
    const std::size_t end = bound(to, keys.size());
    // Each nesting level of walks has its own candidate list, numbered from 0. A nested walk may
    // add one while this reference is in use, which a deque allows.
    while (state.candidates.size() < static_cast<std::size_t>(state.walking))
        state.candidates.emplace_back();
    std::vector<std::uint32_t>& candidates =
        state.candidates[static_cast<std::size_t>(state.walking - 1)];
    Client& client = state.client;
    LuaCaptures captures;
    // nothing_to_fire may have found this walk's first candidates already.
    bool found = std::exchange(state.candidates_found, false) && state.walking == 1 && !from && !to;
    // Each round matches the candidates from `first` on and stops at the first that fires. With
    // end 6 and candidates 1 and 4, a hit on 1 starts a new search at 2; if 4 then does not match,
    // `first` is still 6 and the loop ends.
    for (std::size_t first = bound(from, 0); first < end;) {
        // The candidates handed over serve the first round only; after a function ran, the line
        // may be another.
        if (!std::exchange(found, false))
            action_candidates(state, first, end, line.text, line.session, candidates);
        // Assumes that nothing will fire; a hit below sets the place to go on from instead.
        first = end;
        for (const std::uint32_t i : candidates) {
            LuaTrigger& trigger = *state.action_triggers[i];
            if (trigger.removed || !session_fits(trigger.session, line.session)) continue;
            auto attempt = [&] {
                return matches(client, trigger.pattern, trigger.regex, line.text, line.session,
                               captures);
            };
            if (!(client.lab.profiling
                      ? lab_profiled_try(client, "LUA ACTION", trigger.pattern, attempt)
                      : attempt()))
                continue;
            if (!fire_one(state, line, trigger, captures)) return;
            first = i + 1;
            break;
        }
    }
}

// True when the line can fire no Lua action and wakes no task: the prefilter finds none of the
// actions' literals in its text without colours. Such a line, most of a flood, then costs one
// pass of the prefilter and no line object.
bool nothing_to_fire(LuaState& state, std::string_view line, Session* session) {
    // Inside a walk the first candidate list belongs to the outermost one and must not be
    // overwritten.
    if (state.walking > 0) return false;
    if (std::any_of(state.tasks.begin(), state.tasks.end(),
                    [](const LuaTask& t) { return t.waiting_line; }))
        return false;
    std::string_view text = line;
    // Only a line with an escape byte is copied; any other is looked at where it stands.
    if (line.find('\x1b') != std::string_view::npos) {
        strip_colour_codes(line, state.plain_scratch);
        text = state.plain_scratch;
    }
    if (state.action_list_stale) rebuild_action_list(state);
    if (state.candidates.empty()) state.candidates.emplace_back();
    std::vector<std::uint32_t>& candidates = state.candidates.front();
    action_candidates(state, 0, state.action_triggers.size(), text, session, candidates);
    // Candidates are not yet matches, so the line still goes the full way, and fire_actions takes
    // this list over as its first round. It fits there because no Lua code runs in between. A list
    // too short for the prefilter comes back whole, so the shortcut then works only when it is
    // empty.
    state.candidates_found = !candidates.empty();
    return candidates.empty();
}

// The pointer holds only until a task is added or dropped, which any Lua code can cause; look the
// task up again after running some.
LuaTask* find_task(LuaState& state, std::int64_t id) {
    for (LuaTask& task : state.tasks)
        if (task.id == id) return &task;
    return nullptr;
}

void drop_timer(LuaState& state, std::int64_t id) {
    auto& timers = state.timers;
    auto it =
        std::find_if(timers.begin(), timers.end(), [id](const LuaTimer& t) { return t.id == id; });
    if (it == timers.end()) return;
    // A task's wake-up has -1 here and no registry reference to give back.
    if (it->function >= 0) luaL_unref(state.L, LUA_REGISTRYINDEX, it->function);
    timers.erase(it);
}

// Releasing the reference lets Lua collect the thread. The timer of a plain wait is not recorded
// in the task and stays behind; when due it finds no task with its id and does nothing, and as ids
// are not reused it cannot wake another.
void drop_task(LuaState& state, std::int64_t id) {
    auto it = std::find_if(state.tasks.begin(), state.tasks.end(),
                           [id](const LuaTask& t) { return t.id == id; });
    if (it == state.tasks.end()) return;
    if (it->timeout_timer) drop_timer(state, it->timeout_timer);
    luaL_unref(state.L, LUA_REGISTRYINDEX, it->thread_ref);
    state.tasks.erase(it);
}

// Resumes a task with `nargs` values on its thread's stack; a task that ended goes.
void resume_task(LuaState& state, std::int64_t id, int nargs) {
    LuaTask* task = find_task(state, id);
    if (!task) return;
    Session* outer = state.session;
    state.session = find_session(state.client, task->session);
    // Copied out because `task` may dangle once the thread has run: the script can start tasks,
    // which moves the vector.
    lua_State* thread = task->thread;
    const int status = lua_resume_protected(state, thread, nargs, "TASK " + std::to_string(id));
    state.session = outer;
    // A yield means the task waits again. A normal end and an error both finish it, and if the
    // script has dropped the task already, drop_task finds nothing.
    if (status != LUA_YIELD) drop_task(state, id);
}

// The text wait_for matches: a line that came in pieces across reads is seen whole. It is kept
// for every line, as the next piece may continue it.
std::string_view text_for_waits(LuaState& state, const LuaLine& line) {
    if (!line.session) return line.text;
    // The entry is keyed by session and collects pieces: after "Enter na" without a line end,
    // prompt_tail is not empty and "me:" makes it "Enter name:". An empty prompt_tail starts the
    // text afresh. Only the last MAX_TEXT bytes are kept, and the view returned is good until the
    // entry next changes.
    std::string& joined = state.unfinished[line.session];
    if (line.session->prompt_tail.empty()) joined.clear();
    joined += line.text;
    if (joined.size() > MAX_TEXT) joined.erase(0, joined.size() - MAX_TEXT);
    return joined;
}

// Wakes the tasks whose wait_for pattern the line matches, each with the line.
void wake_waiting_tasks(LuaState& state, LuaLine& line) {
    // Done before looking for waiting tasks, so that a first piece is remembered even when the
    // wait begins after it.
    const std::string_view joined = text_for_waits(state, line);
    // Ids and not pointers, as resuming a task can move or drop others. A task that calls wait_for
    // again when woken is in this list once, so the same line does not wake it twice.
    std::vector<std::int64_t> waiting;
    for (const LuaTask& task : state.tasks)
        if (task.waiting_line && session_fits(task.session, line.session))
            waiting.push_back(task.id);
    if (waiting.empty()) return;
    // The tasks may show lines of the session, which changes the joined text.
    const std::string text(joined);
    LuaCaptures captures;
    for (std::int64_t id : waiting) {
        LuaTask* task = find_task(state, id);
        // A task woken earlier in this loop may have removed this one.
        if (!task || !task->waiting_line) continue;
        if (!matches(state.client, task->pattern, task->regex, text, line.session, captures))
            continue;
        task->waiting_line = false;
        // The timeout must go before the task runs: left in place, it would later resume the task
        // out of whatever it waits for by then.
        if (task->timeout_timer) drop_timer(state, task->timeout_timer);
        task->timeout_timer = 0;
        if (!give_line(state, task->thread, line, captures)) continue;
        resume_task(state, id, 1);
        if (line.session && line.session->closed) return;
    }
}

// The options table of action/alias at `index`: priority, session, once, regex. The texts
// stay on the Lua stack (at its top, in this order) while they are used.
struct TriggerOptions {
    // Plain pointers and not strings, because a Lua error raised while the options are read or the
    // regex is compiled would skip destructors.
    const char* priority = "5";
    const char* session = "";
    bool once = false;
    bool regex = false;
};

// Every path that returns leaves exactly two values on the stack, the priority below the session.
// They keep the texts behind the pointers from being collected, so callers must not pop them
// early.
TriggerOptions read_options(lua_State* L, int index) {
    TriggerOptions options;
    if (lua_isnoneornil(L, index)) {
        lua_pushstring(L, options.priority);
        lua_pushstring(L, options.session);
        return options;
    }
    luaL_checktype(L, index, LUA_TTABLE);
    lua_getfield(L, index, "once");
    options.once = lua_toboolean(L, -1);
    lua_getfield(L, index, "regex");
    options.regex = lua_toboolean(L, -1);
    lua_pop(L, 2);
    if (lua_getfield(L, index, "priority") != LUA_TNIL) {
        // Pushes the text above the original value, which is then removed. The number 5 becomes
        // "5" but 5.0 becomes "5.0", which sorts after it.
        options.priority = luaL_tolstring(L, -1, nullptr);
        lua_remove(L, -2);
    } else {
        lua_pop(L, 1);
        lua_pushstring(L, options.priority);
    }
    if (lua_getfield(L, index, "session") != LUA_TNIL) {
        options.session = luaL_checkstring(L, -1);
    } else {
        lua_pop(L, 1);
        lua_pushstring(L, options.session);
    }
    return options;
}

// Shared by actions and aliases; the member pointer picks the map. The order matters: argument
// checks, options, regex and registry reference can all raise a Lua error, so they come before the
// first C++ object with a destructor.
int define_trigger(lua_State* L, LuaTriggerMap LuaState::*map) {
    LuaState& state = lua_state_of(L);
    std::size_t size = 0;
    const char* pattern = luaL_checklstring(L, 1, &size);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    const TriggerOptions options = read_options(L, 3);
    pcre2_code* code = options.regex ? compile_regex(L, pattern, size) : nullptr;
    // Only a state out of memory fails here, and the compiled pattern is then lost.
    lua_pushvalue(L, 2);
    const int function = luaL_ref(L, LUA_REGISTRYINDEX);
    LuaTrigger trigger;
    trigger.pattern.assign(pattern, size);
    trigger.regex = own_regex(code);
    trigger.session = options.session;
    trigger.once = options.once;
    trigger.id = state.next_id++;
    trigger.function = function;
    // Taken out first, as the trigger is moved away in the statement that also needs the id for
    // its key.
    const std::int64_t id = trigger.id;
    (state.*map).emplace(std::make_pair(std::string(options.priority), id), std::move(trigger));
    state.action_list_stale = true;
    lua_pushinteger(L, id);
    return 1;
}

int api_action(lua_State* L) {
    return define_trigger(L, &LuaState::actions);
}

int api_alias(lua_State* L) {
    return define_trigger(L, &LuaState::aliases);
}

// Looks at every entry because the map is keyed by priority first and the caller knows only the
// id.
bool remove_trigger(LuaState& state, LuaTriggerMap& map, std::int64_t id) {
    for (auto& [key, trigger] : map) {
        if (key.second == id && !trigger.removed) {
            mark_removed(state, trigger);
            return true;
        }
    }
    return false;
}

int api_remove(lua_State* L) {
    LuaState& state = lua_state_of(L);
    const std::int64_t id = luaL_checkinteger(L, 1);
    // Ids come from one counter shared by triggers, timers and tasks, so the kinds are tried in
    // turn until one has it. Another call with the same id finds the trigger marked and gives
    // false.
    bool removed =
        remove_trigger(state, state.actions, id) || remove_trigger(state, state.aliases, id);
    for (auto* handlers : {&state.gmcp_handlers, &state.event_handlers}) {
        if (removed) break;
        auto handler = std::find_if(handlers->begin(), handlers->end(),
                                    [id](const LuaTrigger& h) { return h.id == id && !h.removed; });
        if (handler != handlers->end()) {
            mark_removed(state, *handler);
            removed = true;
        }
    }
    if (!removed) {
        // Timers without a function are the wake-ups of tasks; skipping them keeps a script from
        // cutting off a task's wait by a timer id.
        auto timer =
            std::find_if(state.timers.begin(), state.timers.end(),
                         [id](const LuaTimer& t) { return t.id == id && t.function >= 0; });
        if (timer != state.timers.end()) {
            drop_timer(state, id);
            removed = true;
        }
    }
    if (!removed) {
        // A task that waits goes; one that runs now ends when it next waits or returns.
        LuaTask* task = find_task(state, id);
        // Only a suspended thread may be dropped. Releasing the one that is running, or one
        // waiting for a call it made to return, would take away a stack still in use.
        if (task && task->thread != L && lua_status(task->thread) == LUA_YIELD) {
            drop_task(state, id);
            removed = true;
        }
    }
    // Depth 1 is the very call that remove runs in, so outside a walk the entry can go at once.
    // Otherwise it stays marked until the outermost walk or call ends.
    if (state.walking == 0 && state.depth <= 1) lua_sweep(state);
    lua_pushboolean(L, removed);
    return 1;
}

std::int64_t seconds_arg(lua_State* L, int index) {
    const lua_Number seconds = luaL_checknumber(L, index);
    // Rounds to the nearest millisecond: 0.0012 gives 1.7 and so 1, while 0.0004 gives 0.9,
    // becomes 0 and is refused. The result is at least 1, which leaves 0 free to mean "no period"
    // and "no timeout".
    const std::int64_t ms = static_cast<std::int64_t>(seconds * 1000.0 + 0.5);
    luaL_argcheck(L, ms >= 1 && ms <= MAX_TIMER_MS, index, "seconds out of range");
    return ms;
}

// Either `function` is a registry reference and `task` is 0, or `function` is -1 and `task` is the
// one to wake. The timer remembers the session current now, for its callback to act on later. The
// due time is on the monotonic clock, so setting the system clock does not shift it.
std::int64_t add_timer(LuaState& state, std::int64_t ms, std::int64_t period, int function,
                       std::int64_t task) {
    LuaTimer timer;
    timer.id = state.next_id++;
    timer.due_ms = state.client.platform.monotonic_ms() + ms;
    timer.period_ms = period;
    timer.function = function;
    timer.task = task;
    timer.session = session_name(state);
    state.timers.push_back(std::move(timer));
    return state.timers.back().id;
}

int start_timer(lua_State* L, bool repeat) {
    LuaState& state = lua_state_of(L);
    const std::int64_t ms = seconds_arg(L, 1);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_pushvalue(L, 2);
    const int function = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushinteger(L, add_timer(state, ms, repeat ? ms : 0, function, 0));
    return 1;
}

int api_after(lua_State* L) {
    return start_timer(L, false);
}

int api_every(lua_State* L) {
    return start_timer(L, true);
}

// The task starts at once and runs up to its first wait before its id is returned; the id comes
// back even when the task has already ended.
int api_task(lua_State* L) {
    LuaState& state = lua_state_of(L);
    luaL_checktype(L, 1, LUA_TFUNCTION);
    const int nargs = lua_gettop(L) - 1;
    lua_State* thread = lua_newthread(L);
    // The reference keeps the thread from being collected, and taking it pops the thread, so the
    // function and its arguments are on top again. For task(f, "a", 2) nargs is 2 and three values
    // move over.
    const int thread_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_xmove(L, thread, nargs + 1);
    LuaTask task;
    task.id = state.next_id++;
    task.session = session_name(state);
    task.thread = thread;
    task.thread_ref = thread_ref;
    const std::int64_t id = task.id;
    state.tasks.push_back(std::move(task));
    resume_task(state, id, nargs);
    lua_pushinteger(L, id);
    return 1;
}

// Compares the thread itself, so a coroutine that a task makes is refused: its yield would go to
// whoever resumed it and not to the client. A call that cannot yield is refused too. luaL_error
// does not return, so the last line is there for the compiler alone.
LuaTask& running_task(lua_State* L) {
    LuaState& state = lua_state_of(L);
    for (LuaTask& task : state.tasks)
        if (task.thread == L && lua_isyieldable(L)) return task;
    luaL_error(L, "wait and wait_for work only inside a task (quorle.task)");
    return state.tasks.front();
}

int api_wait(lua_State* L) {
    LuaTask& task = running_task(L);
    const std::int64_t ms = seconds_arg(L, 1);
    add_timer(lua_state_of(L), ms, 0, -1, task.id);
    // Leaves through a jump on a yield, with no C++ object alive. The values given to the later
    // resume become the results of the call: none for a plain wait.
    return lua_yield(L, 0);
}

int api_wait_for(lua_State* L) {
    // Keeps the id and not the reference: reading the options can run metamethods, which may start
    // tasks and move the vector, so the task is looked up again below.
    const std::int64_t id = running_task(L).id;
    LuaState& state = lua_state_of(L);
    std::size_t size = 0;
    const char* pattern = luaL_checklstring(L, 1, &size);
    const std::int64_t timeout = lua_isnoneornil(L, 2) ? 0 : seconds_arg(L, 2);
    const TriggerOptions options = read_options(L, 3);
    pcre2_code* code = options.regex ? compile_regex(L, pattern, size) : nullptr;
    {
        LuaTask& task = *find_task(state, id);
        task.pattern.assign(pattern, size);
        task.regex = own_regex(code);
        // This changes the task's session for good: later resumes make it the current one as well,
        // not just this wait.
        if (*options.session) task.session = options.session;
        task.timeout_timer = timeout ? add_timer(state, timeout, 0, -1, task.id) : 0;
        task.waiting_line = true;
    }
    // The block above has ended, so nothing with a destructor is skipped by the jump.
    return lua_yield(L, 0);
}

void run_timer(LuaState& state, std::int64_t id, std::int64_t due, std::int64_t now) {
    auto it = std::find_if(state.timers.begin(), state.timers.end(),
                           [id](const LuaTimer& t) { return t.id == id; });
    // The list of due timers was made before any of them ran. One removed since is gone, and one
    // that has run in the meantime has another due time; both are skipped.
    if (it == state.timers.end() || it->due_ms != due) return;
    // A copy, as the erase below and the callback can both invalidate the entry.
    const LuaTimer timer = *it;
    if (timer.period_ms == 0) {
        // Erased before it runs, so a callback that removes its own id finds no timer and the
        // function's reference is released once, at the end.
        state.timers.erase(it);
    } else {
        // Keeps the beat when slightly late and drops missed beats when very late. With period
        // 1000 and due 5000, at 5300 the next is 6000; at 7200 that is past already, so it becomes
        // 8200.
        it->due_ms += timer.period_ms;
        if (it->due_ms <= now) it->due_ms = now + timer.period_ms;
    }
    if (timer.task) {
        LuaTask* task = find_task(state, timer.task);
        if (!task) return;
        // A wait_for that timed out returns nil.
        const bool timed_out = task->waiting_line && task->timeout_timer == id;
        task->waiting_line = false;
        task->timeout_timer = 0;
        if (timed_out) lua_pushnil(task->thread);
        resume_task(state, timer.task, timed_out ? 1 : 0);
        return;
    }
    Session* outer = state.session;
    state.session = find_session(state.client, timer.session);
    lua_rawgeti(state.L, LUA_REGISTRYINDEX, timer.function);
    lua_protected_call(state, 0, 0, "TIMER " + std::to_string(id));
    state.session = outer;
    if (timer.period_ms == 0) luaL_unref(state.L, LUA_REGISTRYINDEX, timer.function);
}

}  // namespace

void lua_register_trigger_api(lua_State* L) {
    static const luaL_Reg functions[] = {
        {"action", api_action}, {"alias", api_alias},       {"remove", api_remove},
        {"after", api_after},   {"every", api_every},       {"task", api_task},
        {"wait", api_wait},     {"wait_for", api_wait_for}, {nullptr, nullptr}};
    luaL_setfuncs(L, functions, 0);
}

// Counts actions marked removed but not yet swept as well; that costs a useless look at the line
// and nothing more.
bool lua_watches_lines(const Client& client) {
    const LuaState* state = client.lua.get();
    if (!state || !state->L) return false;
    if (!state->actions.empty()) return true;
    return std::any_of(state->tasks.begin(), state->tasks.end(),
                       [](const LuaTask& t) { return t.waiting_line; });
}

// The client's Lua state must exist. Lua actions and the one #action that fires share an order by
// priority: with Lua actions at "3", "5" and "7" and the #action at "5", "3" goes first, then the
// #action, then "5" and "7". The result tells whether a function gagged the line.
bool lua_check_actions(Client& client, std::string& line, Session* session) {
    LuaState& state = *client.lua;
    const bool prompt_line = !lab_dry_run(client) && notice_password_prompt(client, line, session);
    auto gone = [&] { return session && session->closed; };
    const TriggerList& list = triggers_of(client, session).actions;
    int found = find_firing_action(client, list, line, session);
    if (found < 0 && nothing_to_fire(state, line, session)) return false;
    // Declared before the live line, so it is destroyed after it: the line has left the stack of
    // live lines when the sweep may run.
    const Walk walk(state);
    LiveLine live(state, line, session);
    LuaLine& lua_line = live.line;

    std::optional<std::string> priority;
    if (found >= 0) priority = list.entries[static_cast<std::size_t>(found)].priority;
    if (priority) {
        // Kept to see whether the functions changed the line; if they did, the earlier match says
        // nothing about the new text.
        const std::string seen = line;
        fire_actions(state, lua_line, std::nullopt, priority);
        if (gone()) return lua_line.gagged;
        // What ran before may have changed the line or the list: the #action is found again.
        const TriggerList& now = triggers_of(client, session).actions;
        if (line != seen || &now != &list)
            found = find_matching_entry(client, now, LIST_HEAD, line, session);
        if (found >= 0 &&
            !lab_holds_action(client, "ACTION", now.entries[static_cast<std::size_t>(found)],
                              session)) {
            // A copy, because the commands may delete or change the action they come from.
            const std::string commands = now.entries[static_cast<std::size_t>(found)].right;
            fire_action(client, commands, session, prompt_line);
            if (gone()) return lua_line.gagged;
        }
        if (client.lua.get() != &state) return false;
        // The commands may have altered the line, and the plain text must follow it before the
        // remaining patterns are matched.
        lua_line.refresh();
    }
    // Starts at the #action's own priority, so its equals run after it. Without an #action both
    // bounds are unset and this one call covers every action.
    fire_actions(state, lua_line, priority, std::nullopt);
    if (gone()) return lua_line.gagged;
    // A tested line wakes no task: the wait goes on for the server's own line.
    if (lab_dry_run(client)) return lua_line.gagged;
    wake_waiting_tasks(state, lua_line);
    return lua_line.gagged;
}

// Runs only the first alias, in priority order, that fits the session and matches the whole input,
// such as "go north" from the word "go" and the arguments "north". False means that none took it.
// The captures point into `text`, so it has to stay unchanged until the line object is made.
bool lua_run_alias(Client& client, std::string_view word, std::string_view args, Session* session) {
    LuaState* state = client.lua.get();
    if (!state || !state->L || state->aliases.empty()) return false;
    std::string text = plain_line(word);
    if (!args.empty()) text += ' ' + plain_line(args);
    const Walk walk(*state);
    LuaCaptures captures;
    for (auto& [key, trigger] : state->aliases) {
        if (trigger.removed || !session_fits(trigger.session, session)) continue;
        if (!matches(client, trigger.pattern, trigger.regex, text, session, captures)) continue;
        if (trigger.once) mark_removed(*state, trigger);
        LiveLine live(*state, text, session);
        call_with_line(*state, trigger.function, live.line, captures,
                       LuaCallName("ALIAS", trigger));
        // Leaving right after the call means that the loop does not depend on what the function
        // did to the map.
        return true;
    }
    return false;
}

void lua_run_due_timers(Client& client) {
    LuaState* state = client.lua.get();
    if (!state || !state->L || state->timers.empty()) return;
    const std::int64_t now = client.platform.monotonic_ms();
    // Pairs sort by due time, then by id, so timers due together run in the order they were made.
    // Timers that a callback adds are not in this list and wait for a later pass.
    std::vector<std::pair<std::int64_t, std::int64_t>> due;  // (due, id)
    for (const LuaTimer& t : state->timers)
        if (t.due_ms <= now) due.emplace_back(t.due_ms, t.id);
    std::sort(due.begin(), due.end());
    for (const auto& [when, id] : due)
        run_timer(*state, id, when, now);
}

// Shortens the wait to the nearest timer: from 1000, a timer due in 300 gives 300 and one overdue
// by 20 gives 0. The comparison is made in 64 bits, so a far timer does not overflow the int.
int lua_timer_wait_ms(const Client& client, int wait_ms) {
    const LuaState* state = client.lua.get();
    if (!state || state->timers.empty()) return wait_ms;
    const std::int64_t now = client.platform.monotonic_ms();
    for (const LuaTimer& t : state->timers)
        wait_ms = static_cast<int>(
            std::max<std::int64_t>(0, std::min<std::int64_t>(t.due_ms - now, wait_ms)));
    return wait_ms;
}

// Lets a caller keep an id across a callback, where a pointer into the vector could go bad.
const LuaTrigger* live_handler(const std::vector<LuaTrigger>& handlers, std::int64_t id) {
    for (const LuaTrigger& h : handlers)
        if (h.id == id) return h.removed ? nullptr : &h;
    return nullptr;
}

// Cheap when nothing is marked, as it runs after every outermost call. It refuses to work under a
// walk but does not look at the call depth; that is for its callers to check.
void lua_sweep(LuaState& state) {
    if (state.walking > 0 || !state.L || state.removed_pending == 0) return;
    state.removed_pending = 0;
    for (LuaTriggerMap* map : {&state.actions, &state.aliases}) {
        for (auto it = map->begin(); it != map->end();) {
            if (!it->second.removed) {
                ++it;
                continue;
            }
            luaL_unref(state.L, LUA_REGISTRYINDEX, it->second.function);
            it = map->erase(it);
            // The list holds pointers to the erased nodes, so it must be rebuilt before its next
            // use.
            state.action_list_stale = true;
        }
    }
    for (auto* handlers : {&state.gmcp_handlers, &state.event_handlers}) {
        // The references go first: after the erase nothing would know them any more and the
        // functions could not be collected.
        for (const LuaTrigger& h : *handlers)
            if (h.removed) luaL_unref(state.L, LUA_REGISTRYINDEX, h.function);
        std::erase_if(*handlers, [](const LuaTrigger& h) { return h.removed; });
    }
}

void lua_show_definitions(LuaState& state) {
    Client& client = state.client;
    auto show_triggers = [&](const char* kind, const LuaTriggerMap& map) {
        for (const auto& [key, t] : map) {
            if (t.removed) continue;
            std::string line = std::string("#LUA ") + kind + " " + std::to_string(t.id) + " {" +
                               t.pattern + "} @ {" + key.first + "}";
            if (t.regex) line += " REGEX";
            if (t.once) line += " ONCE";
            if (!t.session.empty()) line += " FOR {" + t.session + "}";
            print_line(client, line, nullptr);
        }
    };
    show_triggers("ACTION", state.actions);
    show_triggers("ALIAS", state.aliases);
    const std::int64_t now = client.platform.monotonic_ms();
    for (const LuaTimer& t : state.timers) {
        // Wake-ups of tasks are left out here; their tasks are listed below.
        if (t.function < 0) continue;
        print_line(client,
                   "#LUA " + std::string(t.period_ms ? "EVERY " : "AFTER ") + std::to_string(t.id) +
                       ": NEXT IN " + seconds_text(std::max<std::int64_t>(t.due_ms - now, 0)) +
                       " S",
                   nullptr);
    }
    for (const LuaTask& t : state.tasks)
        print_line(
            client,
            "#LUA TASK " + std::to_string(t.id) +
                (t.waiting_line ? ": WAITING FOR {" + t.pattern + "}" : std::string(": WAITING")),
            nullptr);
}

}  // namespace quorle
