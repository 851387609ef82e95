// The trigger lab's threads through the pipeline: the probe of #test, which sees every trigger
// that matches a line and can keep their commands from running, and the counts of #profile.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/client.h"

namespace quorle {

struct ListNode;
struct TriggerList;

// True while #test walks a line and nothing it finds may run.
inline bool lab_dry_run(const Client& client) {
    return client.lab.probe && !client.lab.probe->run;
}

// Notes a match for #test; its captures are read from %0-%9, those its pattern has markers for.
void lab_note(Client& client, std::string_view kind, std::string_view pattern,
              std::string_view effect);
// The same with captures of their own (a Lua trigger's): the ones not empty are shown.
void lab_note_captures(Client& client, std::string_view kind, std::string_view pattern,
                       const std::vector<std::string>& captures, std::string_view effect);
// Notes an action's match with its commands as they would run; true when they must not run.
bool lab_holds_action(Client& client, std::string_view kind, const ListNode& entry,
                      Session* session);

// Takes the probe away while a tested line's commands run (the run option): the messages they
// show meet the actions too, and those are not the line's matches.
class LabProbeAside {
  public:
    explicit LabProbeAside(Client& client) : client_(client), probe_(client.lab.probe) {
        client.lab.probe = nullptr;
    }
    ~LabProbeAside() { client_.lab.probe = probe_; }
    LabProbeAside(const LabProbeAside&) = delete;
    LabProbeAside& operator=(const LabProbeAside&) = delete;

  private:
    Client& client_;
    LabProbe* probe_;
};

// The profile's counts for one trigger.
ProfileCounts& lab_profile_slot(Client& client, std::string_view kind, std::string_view pattern);
std::int64_t lab_clock_ns();

// One try of a trigger, counted and timed while profiling is on.
template <typename Try>
bool lab_profiled_try(Client& client, std::string_view kind, std::string_view pattern,
                      Try&& attempt) {
    ProfileCounts& slot = lab_profile_slot(client, kind, pattern);
    const std::int64_t start = lab_clock_ns();
    const bool matched = attempt();
    slot.nanoseconds += lab_clock_ns() - start;
    ++slot.tries;
    if (matched) ++slot.matches;
    return matched;
}

// find_matching_entry while profiling: every entry is tried in turn, so each one's own cost
// shows. Same result as the prefiltered walk.
int lab_profiled_find(Client& client, const TriggerList& list, int start, std::string_view line,
                      Session* session);

Session* cmd_test(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_profile(Client& client, std::string& args, Session* session, std::string_view word);

}  // namespace quorle
