#include "triggers/prefilter.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "session/pipeline.h"
#include "session/session_record.h"
#include "support/test_client.h"
#include "triggers/actions.h"
#include "triggers/lists.h"

namespace quorle {
namespace {

using test::TestClient;

using Slots = std::array<std::string, 10>;

const Slots fresh_slots{"old0", "old1", "old2", "old3", "old4",
                        "old5", "old6", "old7", "old8", "old9"};

// One step of a walk, with the prefilter on or off: the entry found and every slot afterwards.
struct Step {
    int found;
    Slots slots;
    bool operator==(const Step&) const = default;
};

// The plain walk is find_matching_entry with the switch off; the prefiltered one is called
// directly, because find_matching_entry leaves very short lists to the plain walk.
Step find_with(Client& client, bool prefilter, const TriggerList& list, int start,
               const std::string& line, Session* session) {
    client.prefilter.on = false;
    client.interp.argument_values = fresh_slots;
    const int found = prefilter ? prefiltered_find(client, list, start, line, session)
                                : find_matching_entry(client, list, start, line, session);
    return {found, client.interp.argument_values};
}

// Walks the list as substitutes and highlights do (each search goes on after the entry found
// before) in both modes side by side, and reports the first difference.
void expect_same_walk(Client& client, const TriggerList& list, const std::string& line,
                      Session* session) {
    for (int start = LIST_HEAD;;) {
        const Step plain = find_with(client, false, list, start, line, session);
        const Step filtered = find_with(client, true, list, start, line, session);
        ASSERT_EQ(filtered.found, plain.found) << "line '" << line << "' after entry " << start;
        ASSERT_EQ(filtered.slots, plain.slots) << "line '" << line << "' entry " << plain.found;
        if (plain.found < 0) return;
        start = plain.found;
    }
}

// Patterns and lines over a small alphabet, so that literal runs often occur and patterns often
// match; with anchors, markers (repeated digits too), stray % and ^, and $name references to
// defined and undefined variables (one of which expands to a marker).
class RandomText {
  public:
    explicit RandomText(unsigned seed) : rng_(seed) {}

    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    std::string literal(int max_length) {
        static constexpr std::string_view alphabet = "aab bcZ.";
        std::string s;
        for (int n = below(max_length + 1); n > 0; --n)
            s += alphabet[static_cast<std::size_t>(below(static_cast<int>(alphabet.size())))];
        return s;
    }

    std::string pattern() {
        std::string p;
        if (below(4) == 0) p += '^';
        for (int parts = 1 + below(4); parts > 0; --parts) {
            switch (below(10)) {
                case 0:
                    p += "$v";
                    break;
                case 1:
                    p += "$w";
                    break;
                case 2:
                    p += "$nope";
                    break;
                case 3:
                    p += '%';
                    break;
                case 4:
                    p += '^';
                    break;
                case 5:
                case 6:
                    p += '%';
                    p += static_cast<char>('0' + below(3));
                    break;
                default:
                    p += literal(6);
                    break;
            }
        }
        return p;
    }

    std::string line() {
        std::string s;
        for (int parts = below(6); parts > 0; --parts) {
            switch (below(8)) {
                case 0:
                    s += "$nope";
                    break;
                case 1:
                    s += '%';
                    break;
                case 2:
                    s += '^';
                    break;
                default:
                    s += literal(8);
                    break;
            }
        }
        return s;
    }

  private:
    std::mt19937 rng_;
};

void set_variable(TriggerList& variables, std::string_view name, std::string_view value) {
    list_delete(variables, list_find_exact(variables, name));
    list_insert(variables, name, value, "0", ListOrder::ALPHABETICAL);
}

// Random lists and lines, with the lists and the variables changing between lines so that every
// cached piece (the list's index, the expanded $name patterns) has to follow.
TEST(PrefilterRandom, SameEntriesAndCapturesAsThePlainMatcher) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TestClient tc;
        Session session;
        RandomText random(seed);
        // Odd seeds use the common lists (no session), even seeds a session's lists.
        Session* current = seed % 2 == 0 ? &session : nullptr;
        TriggerList& variables =
            current ? session.triggers.variables : tc.client.defaults.variables;
        TriggerList list;
        // Several 64-entry words of candidates, and now and then a tiny list.
        const int size = seed % 5 == 0 ? 1 + random.below(3) : random.below(200);
        for (int i = 0; i < size; ++i)
            list_insert(list, random.pattern(), "x", "0", ListOrder::ALPHABETICAL);
        set_variable(variables, "v", "ab");
        set_variable(variables, "w", "%1c");

        for (int n = 0; n < 300; ++n) {
            switch (random.below(20)) {
                case 0:
                    set_variable(variables, "v", random.literal(3));
                    break;
                case 1:
                    set_variable(variables, "w", random.pattern());
                    break;
                case 2:
                    list_delete(variables, list_find_exact(variables, "v"));
                    break;
                case 3:
                    list_insert(list, random.pattern(), "x", "0", ListOrder::ALPHABETICAL);
                    break;
                case 4:
                    list_delete(list, random.below(list_count(list) + 1));
                    break;
                default:
                    break;
            }
            expect_same_walk(tc.client, list, random.line(), current);
            if (HasFatalFailure()) return;
        }
    }
}

TEST(PrefilterCases, PatternsWithoutALiteralAndEdgeLines) {
    struct Case {
        const char* pattern;
        std::vector<const char*> lines;
    };
    const Case cases[] = {
        {"^", {"", "x"}},
        {"%0", {"", "x", "anything"}},
        {"^%1", {"", "abc"}},
        {"", {"", "a"}},
        {"%1%2", {"ab", "a"}},
        {"^abc", {"abc", "xabc", "ab"}},
        {"a", {"a", "ba", ""}},
        {"ab", {"ab", "a", "xxab"}},
        {"abc", {"abc", "abx", "zabc"}},
        {"%1 tells you %2", {"Bob tells you hi", "Bob tells you ", "tells you hi"}},
        {"%1 a %2", {"x a y a z"}},
        {"50%", {"50%", "50"}},
        {"a%1a%1a", {"a1a2a", "aaa"}},
        {"\xe9t\xe9", {"l'\xe9t\xe9", "ete"}},
        {"^^x", {"^x", "x"}},
        {"a\\$v", {"a$v", "aab"}},
    };
    for (const Case& c : cases) {
        TestClient tc;
        TriggerList list;
        list_insert(list, c.pattern, "x", "0", ListOrder::ALPHABETICAL);
        // A second entry that is always a candidate, so the walk goes on past the first.
        list_insert(list, "%9", "x", "0", ListOrder::ALPHABETICAL);
        for (const char* line : c.lines) {
            SCOPED_TRACE(std::string("pattern '") + c.pattern + "' line '" + line + "'");
            expect_same_walk(tc.client, list, line, nullptr);
        }
    }
}

// With no two-byte piece the line is looked at every other byte; a piece must still be found at
// either parity, at the very
// start and at the very end of the line, next to one-byte pieces.
TEST(PrefilterCases, LongPiecesFoundAtEveryOffset) {
    const std::vector<std::vector<const char*>> lists = {
        {"abc", "wxyz", "%1 pqrs%2"},
        {"Z", "abc", "klmnop"},
        {"^abcd", "bcd%1", "tuv"},
        {"wxyz", "%1 pqrs%2", "klmnop"},
        {"Z", "wxyz", "klmnop"},
        // Runs of nine bytes and more, looked for by eight-byte windows, beside shorter ones.
        {"abcdefghi", "%1 0123456789ab", "wxyz"},
        {"abcdefghi", "^tuvwxyzABCDEFG"},
    };
    const std::vector<std::string> pieces = {
        "abc", "wxyz",      " pqrs",    "Z",        "klmnop",        "bcd",
        "tuv", "abcdefghi", "abcdefgh", "bcdefghi", " 0123456789ab", "tuvwxyzABCDEFG"};
    for (const auto& patterns : lists) {
        TestClient tc;
        TriggerList list;
        for (const char* pattern : patterns)
            list_append(list, pattern, "x", "0");
        for (const std::string& piece : pieces) {
            for (std::size_t before = 0; before <= 3; ++before) {
                for (std::size_t after = 0; after <= 2; ++after) {
                    const std::string line =
                        std::string(before, '.') + piece + std::string(after, '-');
                    SCOPED_TRACE("line '" + line + "'");
                    expect_same_walk(tc.client, list, line, nullptr);
                }
            }
        }
    }
}

// With many entries only a few are ever handed to the matcher; the ones found must still be the
// first in list order, also when a later one matches earlier in the line.
TEST(PrefilterOrder, FirstMatchInListOrderNotLinePosition) {
    TestClient tc;
    TriggerList list;
    for (int i = 0; i < 500; ++i)
        list_append(list, "zq" + std::to_string(i) + "x", "x", "0");
    list_append(list, "%1 world", "x", "0");
    list_append(list, "hello", "x", "0");
    list_append(list, "zq7x", "x", "0");
    const std::string line = "hello world zq7x zq499x";
    EXPECT_EQ(prefiltered_find(tc.client, list, LIST_HEAD, line, nullptr), 7);
    EXPECT_EQ(prefiltered_find(tc.client, list, 7, line, nullptr), 499);
    EXPECT_EQ(prefiltered_find(tc.client, list, 499, line, nullptr), 500);
    EXPECT_EQ(tc.client.interp.argument_values[1], "hello");
    EXPECT_EQ(prefiltered_find(tc.client, list, 500, line, nullptr), 501);
    EXPECT_EQ(prefiltered_find(tc.client, list, 501, line, nullptr), 502);
    EXPECT_EQ(prefiltered_find(tc.client, list, 502, line, nullptr), -1);
    EXPECT_EQ(prefiltered_find(tc.client, list, 900, line, nullptr), -1);
}

// A list built over the storage of a destroyed one, with as many changes behind it, must not be
// taken for the old list.
TEST(PrefilterCache, FreshListAtAReusedAddressIsRebuilt) {
    TestClient tc;
    std::optional<TriggerList> list;
    list.emplace();
    const TriggerList* first_address = &*list;
    list_insert(*list, "alpha", "x", "0", ListOrder::ALPHABETICAL);
    EXPECT_EQ(prefiltered_find(tc.client, *list, LIST_HEAD, "alpha here", nullptr), 0);

    list.reset();
    list.emplace();
    ASSERT_EQ(&*list, first_address);
    list_insert(*list, "beta", "x", "0", ListOrder::ALPHABETICAL);
    EXPECT_EQ(prefiltered_find(tc.client, *list, LIST_HEAD, "alpha here", nullptr), -1);
    EXPECT_EQ(prefiltered_find(tc.client, *list, LIST_HEAD, "beta here", nullptr), 0);
}

TEST(PrefilterCache, CopiesAssignmentsAndEmptiedListsFollowTheirContents) {
    TestClient tc;
    TriggerList a;
    list_insert(a, "alpha", "x", "0", ListOrder::ALPHABETICAL);
    TriggerList b = list_copy(a, ListOrder::ALPHABETICAL);
    EXPECT_EQ(prefiltered_find(tc.client, a, LIST_HEAD, "alpha", nullptr), 0);
    EXPECT_EQ(prefiltered_find(tc.client, b, LIST_HEAD, "alpha", nullptr), 0);

    list_delete(b, 0);
    list_insert(b, "gamma", "x", "0", ListOrder::ALPHABETICAL);
    EXPECT_EQ(prefiltered_find(tc.client, b, LIST_HEAD, "alpha", nullptr), -1);
    EXPECT_EQ(prefiltered_find(tc.client, b, LIST_HEAD, "gamma", nullptr), 0);
    EXPECT_EQ(prefiltered_find(tc.client, a, LIST_HEAD, "gamma", nullptr), -1);

    a = b;
    EXPECT_EQ(prefiltered_find(tc.client, a, LIST_HEAD, "alpha", nullptr), -1);
    EXPECT_EQ(prefiltered_find(tc.client, a, LIST_HEAD, "gamma", nullptr), 0);

    TriggerList moved = std::move(a);
    EXPECT_EQ(prefiltered_find(tc.client, moved, LIST_HEAD, "gamma", nullptr), 0);

    list_kill(b);
    EXPECT_EQ(prefiltered_find(tc.client, b, LIST_HEAD, "gamma", nullptr), -1);
}

// Many lists in turn: filters are dropped and rebuilt, never mixed up.
TEST(PrefilterCache, ManyListsInTurn) {
    TestClient tc;
    std::vector<TriggerList> lists(150);
    for (std::size_t i = 0; i < lists.size(); ++i)
        list_insert(lists[i], "word" + std::to_string(i) + "!", "x", "0", ListOrder::ALPHABETICAL);
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < lists.size(); ++i) {
            const std::string own = "a word" + std::to_string(i) + "!";
            const std::string other = "a word" + std::to_string((i + 1) % lists.size()) + "!";
            EXPECT_EQ(prefiltered_find(tc.client, lists[i], LIST_HEAD, own, nullptr), 0);
            EXPECT_EQ(prefiltered_find(tc.client, lists[i], LIST_HEAD, other, nullptr), -1);
        }
    }
}

// A set's line steps share one filter: each list still gets the indexes of its own entries, a
// list that is changed rebuilds it for all of them, and another session's set keeps its own.
TEST(PrefilterSharedSet, EachListOfASetFindsItsOwnEntries) {
    TestClient tc;
    Session a;
    Session b;
    for (int i = 0; i < 10; ++i) {
        const std::string n = std::to_string(i);
        list_append(a.triggers.actions, "act" + n + " here", "x", "5");
        list_append(a.triggers.substitutes, "sub" + n + " here", "x", "0");
        list_append(a.triggers.highlights, "hl" + n + " here", "red", "0");
        list_append(b.triggers.actions, "hl" + n + " here", "x", "5");
    }
    const std::string line = "sub3 here, hl7 here and act5 here";
    EXPECT_EQ(prefiltered_find(tc.client, a.triggers.actions, LIST_HEAD, line, &a), 5);
    EXPECT_EQ(prefiltered_find(tc.client, a.triggers.substitutes, LIST_HEAD, line, &a), 3);
    EXPECT_EQ(prefiltered_find(tc.client, a.triggers.highlights, LIST_HEAD, line, &a), 7);
    EXPECT_EQ(prefiltered_find(tc.client, a.triggers.highlights, 7, line, &a), -1);
    EXPECT_EQ(prefiltered_find(tc.client, b.triggers.actions, LIST_HEAD, line, &b), 7);

    list_delete(a.triggers.substitutes, 0);
    EXPECT_EQ(prefiltered_find(tc.client, a.triggers.substitutes, LIST_HEAD, line, &a), 2);
    EXPECT_EQ(prefiltered_find(tc.client, a.triggers.actions, LIST_HEAD, line, &a), 5);
    EXPECT_EQ(prefiltered_find(tc.client, a.triggers.highlights, LIST_HEAD, line, &a), 7);
    // The same walk over a line that changed between two lists.
    EXPECT_EQ(prefiltered_find(tc.client, a.triggers.highlights, LIST_HEAD, "hl2 here", &a), 2);
    EXPECT_EQ(prefiltered_find(tc.client, a.triggers.actions, LIST_HEAD, "hl2 here", &a), -1);
}

// $name patterns follow the variables as the player changes them, per session and in the common
// lists.
TEST(PrefilterVariables, PatternsFollowVariableChanges) {
    TestClient tc;
    tc.type("#variable {who} {Bob}");
    tc.type("#action {$who tells you %1} {#showme got %1}");
    tc.out();
    const TriggerList& actions = tc.client.defaults.actions;
    EXPECT_EQ(prefiltered_find(tc.client, actions, LIST_HEAD, "Bob tells you hi", nullptr), 0);
    EXPECT_EQ(tc.client.interp.argument_values[1], "hi");
    EXPECT_EQ(prefiltered_find(tc.client, actions, LIST_HEAD, "Al tells you hi", nullptr), -1);

    tc.type("#variable {who} {Al}");
    EXPECT_EQ(prefiltered_find(tc.client, actions, LIST_HEAD, "Bob tells you hi", nullptr), -1);
    EXPECT_EQ(prefiltered_find(tc.client, actions, LIST_HEAD, "Al tells you yo", nullptr), 0);
    EXPECT_EQ(tc.client.interp.argument_values[1], "yo");

    tc.type("#unvariable {who}");
    EXPECT_EQ(prefiltered_find(tc.client, actions, LIST_HEAD, "Al tells you hi", nullptr), -1);
    EXPECT_EQ(prefiltered_find(tc.client, actions, LIST_HEAD, "$who tells you hi", nullptr), 0);

    // The same list walked for a session uses that session's variables.
    Session session;
    set_variable(session.triggers.variables, "who", "Cy");
    EXPECT_EQ(prefiltered_find(tc.client, actions, LIST_HEAD, "Cy tells you hi", &session), 0);
    EXPECT_EQ(prefiltered_find(tc.client, actions, LIST_HEAD, "Cy tells you hi", nullptr), -1);
}

// Server lines through every trigger step, once with the prefilter and once without: what is
// shown, what the lines become and the actions' effects (which also change a variable that a
// pattern uses, line by line) are the same.
TEST(PrefilterPipeline, SameOutputWithAndWithoutThePrefilter) {
    auto run = [](bool prefilter) {
        TestClient tc;
        tc.client.prefilter.on = prefilter;
        auto owned = std::make_unique<Session>();
        Session* s = owned.get();
        s->name = "mud";
        tc.client.session_list.push_front(std::move(owned));
        tc.client.active_session = s;
        tc.type("#variable {n} {0}");
        tc.type("#variable {who} {Bob}");
        // Enough entries in every list that each walk goes through the prefilter.
        for (int i = 0; i < 150; ++i)
            tc.type("#action {zq" + std::to_string(i) + "x %1} {#showme never}");
        for (int i = 0; i < 10; ++i) {
            tc.type("#gag {zqgag" + std::to_string(i) + "}");
            tc.type("#highlight {green} {zqhl" + std::to_string(i) + "}");
            tc.type("#antisubstitute {zqanti" + std::to_string(i) + "}");
        }
        tc.type("#action {%1 tells you %2} {#math {n} {$n+1};#showme tell $n from %1: %2}");
        tc.type("#action {^$who arrives} {#variable {who} {Al}}");
        tc.type("#gag {A rat scurries}");
        tc.type("#substitute {%1 shouts %2} {%1: %2}");
        tc.type("#substitute {Al: %1} {[Al] %1}");
        tc.type("#antisubstitute {important}");
        tc.type("#highlight {red} {tells you}");
        tc.type("#highlight {bold} {%1: }");
        tc.type("#highlight {blue} {$who}");
        tc.out();

        const char* const lines[] = {
            "Bob tells you hi",
            "Bob arrives",
            "Al shouts hey",
            "A rat scurries by",
            "important: A rat scurries",
            "Al tells you yo",
            "Bob arrives",
            "",
            "zq7x",
            "nothing to see",
            "Al arrives",
            "x tells you y tells you z",
        };
        std::string shown;
        for (int round = 0; round < 3; ++round) {
            for (const char* text : lines) {
                std::string line = text;
                process_line(tc.client, line, s);
                shown += line;
                shown += '|';
                shown += tc.out();
            }
        }
        return shown;
    };
    const std::string plain = run(false);
    // The run really fired actions, changed the variable and rewrote lines.
    for (const char* seen :
         {"tell 0 from Bob: hi", "tell 1 from Al: yo", "[\x1b[;34mAl\x1b[m] hey"})
        EXPECT_NE(plain.find(seen), std::string::npos) << seen;
    EXPECT_EQ(run(true), plain);
}

TEST(PrefilterSwitch, EnvironmentVariable) {
    struct Case {
        const char* value;  // nullptr: unset
        bool wanted;
    };
    const Case cases[] = {{nullptr, true}, {"", true}, {"0", true}, {"1", false}, {"yes", false}};
    for (const Case& c : cases) {
        Environment environment;
        if (c.value) environment.set("QUORLE_NO_PREFILTER", c.value);
        EXPECT_EQ(prefilter_wanted(environment), c.wanted) << (c.value ? c.value : "(unset)");
    }
}

// A client takes the switch from the environment its platform gives it when it starts.
TEST(PrefilterSwitch, ClientStartsWithItsPlatformsEnvironment) {
    struct OffPlatform : test::TestPlatform {
        Environment environment() override {
            Environment off;
            off.set("QUORLE_NO_PREFILTER", "1");
            return off;
        }
    } off;
    Client client(off);
    EXPECT_FALSE(client.prefilter.on);
}

}  // namespace
}  // namespace quorle
