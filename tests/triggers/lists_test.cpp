/*
 * Checks the ordered list that the trigger commands store their entries in, together with the
 * searches, wildcard matching and printing built on it. Entries are kept either by priority and
 * then pattern, or by pattern alone, and the searches must stay right after every insertion,
 * removal, copy and move. One test compares the list with a simple model over thousands of random
 * steps; the others use small lists whose order can be worked out by hand. The last ones cover the
 * fatal error and the clearing of a session's lists.
 */
#include "triggers/lists.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_client.h"
#include "triggers/session_fixture.h"

namespace quorle {
namespace {

using test::TestClient;

// Returns the patterns in list order, so that one comparison checks both the contents and the
// sequence.
std::vector<std::string> lefts(const TriggerList& list) {
    std::vector<std::string> out;
    for (const ListNode& e : list.entries)
        out.push_back(e.left);
    return out;
}

std::vector<std::string> priorities(const TriggerList& list) {
    std::vector<std::string> out;
    for (const ListNode& e : list.entries)
        out.push_back(e.priority);
    return out;
}

// Priorities are strings: "10" sorts before "2" because "1" is less than "2", whatever the numbers
// say.
TEST(ListOrder, PrioritiesCompareAsText) {
    TriggerList list;
    list_insert(list, "a", "x", "5", ListOrder::BY_PRIORITY);
    list_insert(list, "b", "x", "10", ListOrder::BY_PRIORITY);
    list_insert(list, "c", "x", "2", ListOrder::BY_PRIORITY);
    EXPECT_EQ(priorities(list), (std::vector<std::string>{"10", "2", "5"}));
}

// The four entries at "5" sort among themselves by pattern, between the "1" and the "7".
TEST(ListOrder, EqualPrioritiesSortByPattern) {
    TriggerList list;
    for (const char* left : {"m", "z", "a", "q"})
        list_insert(list, left, "x", "5", ListOrder::BY_PRIORITY);
    list_insert(list, "k", "x", "1", ListOrder::BY_PRIORITY);
    list_insert(list, "n", "x", "7", ListOrder::BY_PRIORITY);
    EXPECT_EQ(lefts(list), (std::vector<std::string>{"k", "a", "m", "q", "z", "n"}));
}

// list_insert does not replace an equal entry; it puts the new one in front, so a search for the
// first match finds the newest. Commands that replace must delete the old entry themselves.
TEST(ListOrder, NewEntryGoesBeforeAnEqualOne) {
    TriggerList list;
    list_insert(list, "a", "old", "5", ListOrder::BY_PRIORITY);
    list_insert(list, "a", "new", "5", ListOrder::BY_PRIORITY);
    ASSERT_EQ(list_count(list), 2);
    EXPECT_EQ(list.entries[0].right, "new");

    TriggerList alpha;
    list_insert(alpha, "a", "old", "0", ListOrder::ALPHABETICAL);
    list_insert(alpha, "a", "new", "0", ListOrder::ALPHABETICAL);
    EXPECT_EQ(alpha.entries[0].right, "new");
}

TEST(ListOrder, AlphabeticalIsBytewiseAndCaseSensitive) {
    TriggerList list;
    // With signed bytes 0xe9 would be negative and sort near the front. Capitals come before small
    // letters because "B" is 0x42 and "a" is 0x61.
    for (const char* left : {"b", "B", "a", "\xe9t\xe9", "ab", ""})
        list_insert(list, left, "", "0", ListOrder::ALPHABETICAL);
    // Bytes above 127 compare as unsigned, so they sort last.
    EXPECT_EQ(lefts(list), (std::vector<std::string>{"", "B", "a", "ab", "b", "\xe9t\xe9"}));
}

TEST(ListOps, AppendCopyDeleteKillAndGeneration) {
    TriggerList list;
    std::uint64_t gen = list.generation;
    // Reports whether the generation has changed since the last call and remembers the new value,
    // so each check covers only the steps just before it.
    auto bumped = [&] {
        const bool changed = list.generation != gen;
        gen = list.generation;
        return changed;
    };
    // Appending ignores order: "z" stays ahead of "a" until the copy below is sorted.
    list_append(list, "z", "1", "0");
    EXPECT_TRUE(bumped());
    list_append(list, "a", "2", "0");
    EXPECT_TRUE(bumped());
    EXPECT_EQ(lefts(list), (std::vector<std::string>{"z", "a"}));

    TriggerList copy = list_copy(list, ListOrder::ALPHABETICAL);
    EXPECT_EQ(lefts(copy), (std::vector<std::string>{"a", "z"}));
    // The value "2" moved together with its pattern "a" when the copy was sorted.
    EXPECT_EQ(copy.entries[0].right, "2");

    // An index outside the list, including the -1 of a failed search, does nothing and leaves the
    // generation alone. A search result can therefore be passed on without a test.
    list_delete(list, 5);
    list_delete(list, -1);
    EXPECT_FALSE(bumped());
    EXPECT_EQ(list_count(list), 2);
    list_delete(list, 0);
    EXPECT_TRUE(bumped());
    EXPECT_EQ(lefts(list), (std::vector<std::string>{"a"}));

    list_insert(list, "m", "", "0", ListOrder::ALPHABETICAL);
    EXPECT_TRUE(bumped());
    list_kill(list);
    EXPECT_TRUE(bumped());
    EXPECT_EQ(list_count(list), 0);
    EXPECT_EQ(list_count(copy), 2);  // the copy owns its own entries
}

// What the lists must hold after any run of definitions: a redefinition drops the first entry
// of that name, and the new entry goes before the first entry it does not follow, found by
// walking the whole list.
struct ModelList {
    std::vector<ListNode> entries;
    ListOrder order;

    // Walks from the front, so with equal names the first index is returned, the same answer
    // list_find_exact must give.
    int find(const std::string& left) const {
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].left == left) return static_cast<int>(i);
        return -1;
    }
    void define(const std::string& left, const std::string& right, const std::string& priority) {
        // The old entry goes before the walk starts, or the position found could be measured
        // against an entry that is about to vanish.
        if (const int at = find(left); at >= 0) entries.erase(entries.begin() + at);
        std::size_t i = 0;
        // Stops at the first entry that is greater than or equal to the new one, so a new entry
        // lands in front of an equal one. If none is, i ends at the size and the entry goes last.
        for (; i < entries.size(); ++i) {
            const ListNode& e = entries[i];
            if (order == ListOrder::ALPHABETICAL
                    ? e.left >= left
                    : e.priority > priority || (e.priority == priority && e.left >= left))
                break;
        }
        entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(i), {left, right, priority});
    }
};

// Compares all three fields position by position, so a wrong order fails just as a wrong value
// does.
bool same_as_model(const TriggerList& list, const ModelList& model) {
    if (list.entries.size() != model.entries.size()) return false;
    for (std::size_t i = 0; i < list.entries.size(); ++i) {
        const ListNode& a = list.entries[i];
        const ListNode& b = model.entries[i];
        if (a.left != b.left || a.right != b.right || a.priority != b.priority) return false;
    }
    return true;
}

TEST(ListOrder, BulkDefinitionsKeepTheOrderOfOneByOneWalks) {
    // Many definitions in shuffled order with few names, so that redefinitions (same name, new
    // or equal priority), equal priorities, two-digit priorities and removals are all common.
    for (ListOrder order : {ListOrder::BY_PRIORITY, ListOrder::ALPHABETICAL}) {
        // A fixed seed gives the same sequence of numbers on every run, so a failing step can be
        // reached again.
        std::uint32_t seed = 12345;
        auto next = [&seed](std::uint32_t n) {
            seed = seed * 1103515245u + 12345u;
            // The upper bits are used because the low bits of this kind of generator repeat after
            // a short cycle.
            return (seed >> 16) % n;
        };
        TriggerList list;
        ModelList model{{}, order};
        for (int step = 0; step < 3000; ++step) {
            // Allows 800 different names, 400 numbers with or without the suffix, so 3000 steps
            // are bound to meet many of them again.
            const std::string left = "p" + std::to_string(next(400)) + (next(2) ? " %1" : "");
            const std::string priority = std::to_string(next(12));
            // The text differs at each step, so an old entry that should have been replaced cannot
            // pass for the new one.
            const std::string right = "r" + std::to_string(step);
            // About one step in ten removes instead of defining. The name may be absent; then
            // found is -1, list_delete does nothing, and the model is left alone as well.
            if (next(10) == 0) {
                const int found = list_find_exact(list, left);
                ASSERT_EQ(found, model.find(left)) << left;
                list_delete(list, found);
                if (found >= 0) model.entries.erase(model.entries.begin() + found);
                continue;
            }
            ASSERT_EQ(list_find_exact(list, left), model.find(left)) << left;
            // Deleting and then inserting matches the model's define, which also drops the old
            // entry first. Without the deletion, equal names would pile up in the list.
            list_delete(list, list_find_exact(list, left));
            list_insert(list, left, right,
                        order == ListOrder::ALPHABETICAL ? std::string("0") : priority, order);
            model.define(left, right, order == ListOrder::ALPHABETICAL ? "0" : priority);
            // Comparing after each definition makes the failure name the step that broke the
            // order, not a later one.
            ASSERT_TRUE(same_as_model(list, model)) << "step " << step;
        }
        EXPECT_EQ(list_find_exact(list, "absent"), -1);

        // A copy in the same order is the same list and stays searchable.
        TriggerList copy = list_copy(list, order);
        EXPECT_TRUE(same_as_model(copy, model));
        for (const ListNode& e : model.entries)
            ASSERT_EQ(list_find_exact(copy, e.left), model.find(e.left)) << e.left;
        // Clearing must also reset whatever the search relies on; a name that was at the front a
        // moment ago may no longer be found.
        list_kill(list);
        EXPECT_EQ(list_find_exact(list, model.entries.front().left), -1);
    }
}

TEST(ListFind, ExactFindsTheFirstOfEqualNames) {
    // Only list_insert itself, without the removal a definition does first, makes two entries of
    // one name; the first one in list order is the one found.
    TriggerList list;
    // By priority and then pattern the order becomes a at 3, a at 5, b at 5 and a at 7, so the
    // equal names are not all next to each other.
    list_insert(list, "b", "x", "5", ListOrder::BY_PRIORITY);
    list_insert(list, "a", "later", "7", ListOrder::BY_PRIORITY);
    list_insert(list, "a", "first", "3", ListOrder::BY_PRIORITY);
    list_insert(list, "a", "middle", "5", ListOrder::BY_PRIORITY);
    ASSERT_EQ(lefts(list), (std::vector<std::string>{"a", "a", "b", "a"}));
    EXPECT_EQ(list_find_exact(list, "a"), 0);
    list_delete(list, 0);
    EXPECT_EQ(list.entries[static_cast<std::size_t>(list_find_exact(list, "a"))].right, "middle");
    // What remains is b at 5 and a at 7, so the search must step over "b" and return 1.
    list_delete(list, 0);
    EXPECT_EQ(list_find_exact(list, "a"), 1);
    EXPECT_EQ(list_find_exact(list, "b"), 0);

    // Entries placed in two orders, or appended, are still found by name.
    TriggerList mixed;
    // The result is m, z, c, which follows neither order as a whole. A search that relied on
    // sorting alone could miss an entry here.
    list_insert(mixed, "z", "", "1", ListOrder::BY_PRIORITY);
    list_insert(mixed, "m", "", "0", ListOrder::ALPHABETICAL);
    list_append(mixed, "c", "", "9");
    for (const char* name : {"z", "m", "c"})
        EXPECT_EQ(mixed.entries[static_cast<std::size_t>(list_find_exact(mixed, name))].left, name);
    EXPECT_EQ(list_find_exact(mixed, "q"), -1);
}

TEST(ListOps, EntriesCopyDeepAndMoveWhole) {
    TriggerList list;
    for (const char* left : {"c", "a", "b"})
        list_insert(list, left, std::string("r") + left, "0", ListOrder::ALPHABETICAL);

    // Changing and deleting in the copy must leave the original with its three entries and their
    // values.
    TriggerList copy = list;
    copy.entries[0].right = "changed";
    list_delete(copy, 1);
    EXPECT_EQ(lefts(list), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(list.entries[0].right, "ra");
    EXPECT_EQ(lefts(copy), (std::vector<std::string>{"a", "c"}));

    copy = list;
    EXPECT_EQ(lefts(copy), lefts(list));
    TriggerList moved = std::move(copy);
    EXPECT_EQ(lefts(moved), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(copy.entries.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty
    // Moves onto a list that already holds entries; they must be replaced by the new ones, and the
    // search must still work afterwards.
    moved = std::move(list);
    EXPECT_EQ(moved.entries.back().right, "rc");
    EXPECT_EQ(list_find_exact(moved, "b"), 1);
}

TEST(ListFind, ExactAndWildcardWalk) {
    TriggerList list;
    for (const char* left : {"kill", "kick", "look", "k"})
        list_insert(list, left, "", "0", ListOrder::ALPHABETICAL);
    // Sorted, the names are k, kick, kill, look, which puts "kick" at 1. "ki" is only the start of
    // a name and does not count as exact.
    EXPECT_EQ(list_find_exact(list, "kick"), 1);
    EXPECT_EQ(list_find_exact(list, "ki"), -1);
    std::vector<std::string> found;
    // Each search continues after the index passed in. LIST_HEAD starts before the first entry,
    // and a negative result ends the walk.
    for (int i = list_find_match(list, LIST_HEAD, "k*"); i >= 0; i = list_find_match(list, i, "k*"))
        found.push_back(list.entries[static_cast<std::size_t>(i)].left);
    EXPECT_EQ(found, (std::vector<std::string>{"k", "kick", "kill"}));
    EXPECT_EQ(list_find_match(list, LIST_HEAD, "x*"), -1);
}

TEST(ListFind, AliasByFirstWord) {
    struct Case {
        std::vector<const char*> names;
        const char* word;
        const char* expected;  // nullptr: none
    };
    // The word must equal the alias name up to its first blank: "go" finds "go north", but neither
    // "gon" nor "k" for "kill" finds anything. A hyphen does not end a word, so "go-east" is
    // passed over.
    const Case cases[] = {
        {{"go north"}, "go", "go north"},
        {{"go north"}, "gon", nullptr},
        {{"go", "go north"}, "go", "go"},
        {{"k orc"}, "k", "k orc"},
        {{"kill"}, "k", nullptr},
        {{"a", "b"}, "b", "b"},
        {{"gox", "go north"}, "go", "go north"},  // "go north" sorts before "gox"
        {{}, "x", nullptr},
        {{"go-east", "go north"}, "go", "go north"},
    };
    for (const Case& c : cases) {
        TriggerList list;
        for (const char* n : c.names)
            list_insert(list, n, "text", "0", ListOrder::ALPHABETICAL);
        const int i = list_find_alias(list, c.word);
        if (!c.expected) {
            EXPECT_EQ(i, -1) << c.word;
        } else {
            // Stops the test before a -1 could be turned into a huge index on the next line.
            ASSERT_GE(i, 0) << c.word;
            EXPECT_EQ(list.entries[static_cast<std::size_t>(i)].left, c.expected) << c.word;
        }
    }
}

TEST(ListFind, AliasSearchStopsAtTheFirstGreaterName) {
    // An unsorted list shows where the walk stops: "b" sorts after "a", so "a x" is never seen.
    TriggerList list;
    // Pushed straight into the entries, because list_insert would sort them and put "a x" first.
    list.entries.push_back({"b", "", "0"});
    list.entries.push_back({"a x", "", "0"});
    EXPECT_EQ(list_find_alias(list, "a"), -1);
}

TEST(Wildcard, Table) {
    struct Case {
        const char* pattern;
        const char* text;
        bool expected;
    };
    // The whole text must match. A single star may match nothing, but "a**" needs something after
    // the "a", and "**" fails on an empty text. A backslash makes the next star or backslash
    // literal and stands for itself at the end of a pattern. The question mark has no special
    // meaning.
    const Case cases[] = {
        {"a*", "a", true},      {"a**", "a", false},      {"a**", "ab", true},
        {"*", "", true},        {"", "x", false},         {"", "", true},
        {"a\\*b", "a*b", true}, {"a\\*b", "axb", false},  {"*b", "abcb", true},
        {"*b", "abc", false},   {"a*c*e", "abcde", true}, {"a*c*e", "abde", false},
        {"abc", "ab", false},   {"ab", "abc", false},     {"A*", "abc", false},
        {"?", "x", false},      {"\\\\", "\\", true},     {"a\\", "a\\", true},
        {"a\\", "a", false},    {"**", "", false},        {"*x*", "yxy", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wildcard_match(c.pattern, c.text), c.expected)
            << "'" << c.pattern << "' on '" << c.text << "'";
}

// The first pattern needs a final "b" that the text lacks. A matcher that tried every way of
// sharing the letters among the stars would hardly come to an end.
TEST(Wildcard, ManyStarsOnALongTextFinish) {
    const std::string text(200, 'a');
    EXPECT_FALSE(wildcard_match("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", text));
    EXPECT_TRUE(wildcard_match("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*", text));
}

// An empty string shortens any word, the full word counts as its own abbreviation, and anything
// longer or in another case fails.
TEST(Abbreviation, Table) {
    EXPECT_TRUE(is_abbreviation("act", "action"));
    EXPECT_TRUE(is_abbreviation("action", "action"));
    EXPECT_FALSE(is_abbreviation("actions", "action"));
    EXPECT_TRUE(is_abbreviation("", "action"));
    EXPECT_TRUE(is_abbreviation("", ""));
    EXPECT_FALSE(is_abbreviation("Act", "action"));
    EXPECT_FALSE(is_abbreviation("x", ""));
}

TEST(ListShow, EntryFormats) {
    TestClient tc;
    TriggerList list;
    list_insert(list, "b", "2", "7", ListOrder::BY_PRIORITY);
    list_insert(list, "a", "1", "7", ListOrder::BY_PRIORITY);
    // Printing the list itself adds no prompt. Equal priorities leave the pattern to decide the
    // order, so "a" comes first.
    list_show(tc.client, list);
    EXPECT_EQ(tc.out(), "{a}={1}\n\r{b}={2}\n\r");
    list_show_with_priority(tc.client, list);
    EXPECT_EQ(tc.out(), "{a}={1} @ {7}\n\r{b}={2} @ {7}\n\r");
    // With output switched off, the same call leaves nothing in the captured output.
    tc.client.switches.output_enabled = 0;
    list_show(tc.client, list);
    EXPECT_EQ(tc.out(), "");
}

TEST(FatalError, WritesErrnoLineAndExitsWithOne) {
    TestClient tc;
    // Set just before the call, because the message reports the errno value current at that
    // moment.
    errno = ENOMEM;
    try {
        fatal_error(tc.client, "couldn't connect");
        FAIL() << "fatal_error returned";
    } catch (const ProcessExit& e) {
        EXPECT_EQ(e.status, 1);
    }
    // The system's own text is asked for at run time, since its wording differs between platforms.
    // The line goes to the error stream and ends in a plain newline.
    EXPECT_EQ(tc.platform.err, "ERROR: couldn't connect (" + std::to_string(ENOMEM) + ": " +
                                   std::strerror(ENOMEM) + ")\n");
}

TEST(KillAll, WithoutSessionKeepsCommonLists) {
    TestClient tc;
    list_insert(tc.client.defaults.aliases, "a", "b", "0", ListOrder::ALPHABETICAL);
    std::string args;
    // A null session means the common lists, which the command refuses to clear; the alias must
    // still be there.
    cmd_killall(tc.client, args, nullptr, "killall");
    EXPECT_EQ(tc.out(), "Can't clean the common lists (yet):\n\r> ");
    EXPECT_EQ(list_count(tc.client.defaults.aliases), 1);
}

TEST(KillAll, ClearsEverySessionList) {
    test::SessionFixture f;
    Session* s = f.add_session("a");
    // Fills each of the session's lists so that one missed by the clearing shows up in the second
    // loop.
    for (TriggerList* l : {&s->triggers.aliases, &s->triggers.actions, &s->triggers.variables,
                           &s->triggers.highlights, &s->triggers.substitutes,
                           &s->triggers.antisubstitutes, &s->triggers.path, &s->triggers.pathdirs})
        list_insert(*l, "x", "y", "0", ListOrder::ALPHABETICAL);
    // The move counter belongs to the path list and must return to zero with it.
    s->path_moves = 1;
    // An action in the default list must survive, since the command clears only the session it was
    // given.
    list_insert(f.client().defaults.actions, "x", "y", "5", ListOrder::BY_PRIORITY);
    std::string args;
    EXPECT_EQ(cmd_killall(f.client(), args, s, "killall"), s);
    EXPECT_EQ(f.tc.out(), "Lists cleared.\n\r> ");
    for (TriggerList* l : {&s->triggers.aliases, &s->triggers.actions, &s->triggers.variables,
                           &s->triggers.highlights, &s->triggers.substitutes,
                           &s->triggers.antisubstitutes, &s->triggers.path, &s->triggers.pathdirs})
        EXPECT_EQ(list_count(*l), 0);
    EXPECT_EQ(s->path_moves, 0);
    EXPECT_EQ(list_count(f.client().defaults.actions), 1);

    // Closing frees silently.
    list_insert(s->triggers.aliases, "x", "y", "0", ListOrder::ALPHABETICAL);
    // Called directly with true as the last argument, the same clearing prints no "Lists cleared."
    // line.
    kill_session_lists(f.client(), s, true);
    EXPECT_EQ(f.tc.out(), "");
    EXPECT_EQ(list_count(s->triggers.aliases), 0);
}

}  // namespace
}  // namespace quorle
