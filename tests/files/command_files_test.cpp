/*
 * Checks how a client's definitions are turned into command-file text, read back through the input
 * path, and reported to the player. The tests type #write, #writesession or #read into a test
 * client, then compare the file text, the lists, the load counters and the shown messages, often
 * with a second, fresh client as the reader. Reading runs the lines of a file as input, so it
 * shares the command character, the output switch and the counters in the client with whatever
 * runs around it. Calling t.out() also empties the collected output, so the tests call it after
 * their setup, before the output they want to check.
 */
#include "files/command_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/limits.h"
#include "files/files_fixture.h"
#include "session/session.h"
#include "triggers/lists.h"

namespace quorle {
namespace {

using test::FilesTest;
using test::LoopbackServer;
using test::TestClient;

// A definition line is the command character, the kind and up to three braced texts, ended by a
// line feed. An empty second or third text loses its braces as well, but the first keeps them, so
// a nameless variable still gives "#variable {}".
TEST(FormatDefinitionLine, EmptyTextsAreLeftOut) {
    TestClient t;
    struct Case {
        const char* kind;
        const char* first;
        const char* second;
        const char* third;
        const char* line;
    };
    // In the highlight case the gap is in the middle: the second text is empty and the third is
    // "1", so the third moves up and the line reads "{red} {1}" with no empty braces between.
    const Case cases[] = {
        {"alias", "k", "kill %1;get all", "", "#alias {k} {kill %1;get all}\n"},
        {"action", "%1 tells", "say {a b}", "5", "#action {%1 tells} {say {a b}} {5}\n"},
        {"antisubstitute", "x", "", "", "#antisubstitute {x}\n"},
        {"variable", "", "", "", "#variable {}\n"},
        {"highlight", "red", "", "1", "#highlight {red} {1}\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format_definition_line(t.client, c.kind, c.first, c.second, c.third), c.line);
    // The leading character comes from the client's switches and is not fixed, so a client that
    // uses '/' writes files that start their lines with '/'.
    t.client.switches.command_char = '/';
    EXPECT_EQ(format_definition_line(t.client, "pathdir", "n", "s", ""), "/pathdir {n} {s}\n");
}

// Compares position by position, so two lists with the same definitions in another order count as
// different. The size check has to come first, because the loop indexes b by the length of a.
bool same_entries(const TriggerList& a, const TriggerList& b) {
    if (a.entries.size() != b.entries.size()) return false;
    for (std::size_t i = 0; i < a.entries.size(); ++i) {
        const ListNode& x = a.entries[i];
        const ListNode& y = b.entries[i];
        if (x.left != y.left || x.right != y.right || x.priority != y.priority) return false;
    }
    return true;
}

class CommandFiles : public FilesTest {
  protected:
    // Every kind of definition, with braces, references and priorities.
    void define_everything() {
        // The aliases are typed out of alphabetical order and some lines leave out their priority
        // or second text, so the written file shows list order and filled-in defaults and not just
        // an echo of the input.
        const char* lines[] = {
            "#alias {k} {kill %1;get all}",
            "#alias {greet} {say {hello there} $name}",
            "#alias {two words} {x}",
            "#action {%1 tells you %2} {#showme %1: %2} {3}",
            "#action {^You are hungry} {eat}",
            "#antisubstitute {^You say}",
            "#substitute {%1 hits you} {OUCH %1}",
            "#gag {spam}",
            "#variable {hp} {50}",
            "#variable {nested} {{a} b}",
            "#highlight {light red,bold} {%1 tells you}",
            "#pathdir {n} {s}",
        };
        for (const char* line : lines)
            t.type(line);
        // Drops the confirmations of the definitions, so that the next t.out() holds only what the
        // test itself causes.
        t.out();
    }
};

// Some lines come back in another form than they were typed: an action without a priority gets
// {5}, an antisubstitute repeats its pattern as second text, and "#gag {spam}" is stored as a
// substitute whose text is ".". The aliases come out as greet, k, two words, although k was typed
// first.
TEST_F(CommandFiles, WriteProducesOneLinePerDefinitionInSectionOrder) {
    define_everything();
    t.type("#write " + path("all.cmds"));
    EXPECT_EQ(t.out(), "#COMMANDO-FILE WRITTEN.\n\r");
    EXPECT_EQ(read_file("all.cmds"),
              "#alias {greet} {say {hello there} $name}\n"
              "#alias {k} {kill %1;get all}\n"
              "#alias {two words} {x}\n"
              "#action {%1 tells you %2} {#showme %1: %2} {3}\n"
              "#action {^You are hungry} {eat} {5}\n"
              "#antisubstitute {^You say} {^You say}\n"
              "#substitute {%1 hits you} {OUCH %1}\n"
              "#substitute {spam} {.}\n"
              "#variable {hp} {50}\n"
              "#variable {nested} {{a} b}\n"
              "#highlight {light red,bold} {%1 tells you}\n"
              "#pathdir {n} {s}\n");
}

TEST_F(CommandFiles, WriteThenReadRecreatesEveryList) {
    define_everything();
    t.type("#write " + path("all.cmds"));

    TestClient fresh;
    fresh.type("#read " + path("all.cmds"));
    const Client& a = client;
    const Client& b = fresh.client;
    EXPECT_TRUE(same_entries(a.defaults.aliases, b.defaults.aliases));
    EXPECT_TRUE(same_entries(a.defaults.actions, b.defaults.actions));
    EXPECT_TRUE(same_entries(a.defaults.antisubstitutes, b.defaults.antisubstitutes));
    EXPECT_TRUE(same_entries(a.defaults.substitutes, b.defaults.substitutes));
    EXPECT_TRUE(same_entries(a.defaults.variables, b.defaults.variables));
    EXPECT_TRUE(same_entries(a.defaults.highlights, b.defaults.highlights));
    EXPECT_TRUE(same_entries(a.defaults.pathdirs, b.defaults.pathdirs));
    // Two empty lists would also compare equal, so this makes sure that something was really
    // loaded.
    EXPECT_EQ(b.defaults.aliases.entries.size(), 3u);

    // Writing what was read gives the same file again.
    fresh.type("#write " + path("again.cmds"));
    EXPECT_EQ(read_file("again.cmds"), read_file("all.cmds"));
}

TEST_F(CommandFiles, LargeFileLoadsInListOrderAndWritesBackTheSame) {
    // Hundreds of actions and aliases in scrambled order, a fifth of them defined again later
    // with another priority or text: the last definition of a name wins and the lists come out
    // in list order (priority text, then pattern; aliases by name).
    std::map<std::string, std::pair<std::string, std::string>>
        actions;  // pattern: priority, command
    std::map<std::string, std::string> aliases;
    std::string file;
    for (int step = 0; step < 1500; ++step) {
        // 7919 shares no factor with 600, so each run of 600 steps visits every n once, and 1500
        // steps define each pattern two or three times. Step 1 gives n = 119 and priority 31 % 13
        // = 5; steps 601 and 1201 define mob119 again with priorities 2 and 12, so it must end up
        // with 12 and "kill 1201".
        const int n = (step * 7919) % 600;
        const std::string priority = std::to_string((step * 31) % 13);
        // A third of the patterns start with '^', which sorts before the 'm' of the others, so
        // entries of equal priority are ordered across both forms.
        const std::string pattern =
            (n % 3 == 0 ? "^" : "") + std::string("mob") + std::to_string(n) + " hits %1";
        const std::string command = "kill " + std::to_string(step);
        file += "#action {" + pattern + "} {" + command + "} {" + priority + "}\n";
        // Assigning through the map overwrites the earlier value, which models the rule that the
        // last definition of a name wins. The aliases below work the same way.
        actions[pattern] = {priority, command};
        // The same scheme with 700 names: step 1 gives 104729 % 700 = 429, so "k429", and each
        // name is defined two or three times in the 1500 steps.
        const std::string name = "k" + std::to_string((step * 104729) % 700);
        file += "#alias {" + name + "} {" + command + "}\n";
        aliases[name] = command;
    }
    write_file("big.cmds", file);
    t.type("#read " + path("big.cmds"));
    t.out();

    // Priority stands first in the tuple and stays a string, so the sort is by text: "10" comes
    // before "2". The pattern breaks ties, and since patterns are unique the command never
    // decides.
    std::vector<std::tuple<std::string, std::string, std::string>> by_priority;
    for (const auto& [pattern, value] : actions)
        by_priority.emplace_back(value.first, pattern, value.second);
    std::sort(by_priority.begin(), by_priority.end());
    std::string expected;
    // The map already iterates by name in text order, which is the alphabetical order expected of
    // the alias list, so no sort is needed here.
    for (const auto& [name, command] : aliases)
        expected += "#alias {" + name + "} {" + command + "}\n";
    for (const auto& [priority, pattern, command] : by_priority)
        expected += "#action {" + pattern + "} {" + command + "} {" + priority + "}\n";
    t.type("#write " + path("out.cmds"));
    EXPECT_EQ(read_file("out.cmds"), expected);
    // The counter counts definitions that were run, not entries that remain: 1500 action lines
    // leave only 600 distinct patterns in the list.
    EXPECT_EQ(client.defaults.counts[MSG_ACTIONS], 1500);

    // Read back into a fresh client, the written file gives the same lists and the same file.
    TestClient fresh;
    fresh.type("#read " + path("out.cmds"));
    EXPECT_TRUE(same_entries(client.defaults.actions, fresh.client.defaults.actions));
    EXPECT_TRUE(same_entries(client.defaults.aliases, fresh.client.defaults.aliases));
    fresh.type("#write " + path("again.cmds"));
    EXPECT_EQ(read_file("again.cmds"), expected);

    // Reading the same file over the loaded lists redefines every entry and changes nothing.
    t.type("#read " + path("out.cmds"));
    EXPECT_TRUE(same_entries(client.defaults.actions, fresh.client.defaults.actions));
    EXPECT_TRUE(same_entries(client.defaults.aliases, fresh.client.defaults.aliases));
}

TEST_F(CommandFiles, WriteWithSessionWritesTheSessionLists) {
    LoopbackServer server;
    // Put into the common list before the session exists. It must not turn up in the file, since a
    // #write given a session takes that session's own lists.
    list_insert(client.defaults.aliases, "common", "x", "0", ListOrder::ALPHABETICAL);
    Session* s = add_session(server, "mud");
    t.type("#alias {mine} {y}");
    t.type("#pathdir {u} {d}");
    t.out();
    EXPECT_EQ(run_input_line(client, "#write " + path("s.cmds"), s), s);
    EXPECT_EQ(read_file("s.cmds"), "#alias {mine} {y}\n#pathdir {u} {d}\n");
}

TEST_F(CommandFiles, WriteSessionLeavesOutWhatTheCommonListsName) {
    LoopbackServer server;
    // These two names in the common lists are what #writesession filters by. The comparison is by
    // name only, so the session's hp is left out even though its value is 2 and not 1, while mp,
    // which has no common namesake, is written.
    list_insert(client.defaults.aliases, "k", "kill", "0", ListOrder::ALPHABETICAL);
    list_insert(client.defaults.variables, "hp", "1", "0", ListOrder::ALPHABETICAL);
    add_session(server, "mud");
    t.type("#alias {k} {kick %1}");  // same word, other text: still left out
    t.type("#alias {x} {y}");
    t.type("#variable {hp} {2}");
    t.type("#variable {mp} {3}");
    t.type("#antisubstitute {^foo}");
    t.type("#action {a} {b} {1}");
    // Path directions are left out by #writesession even when no common entry has that name,
    // unlike #write, which includes them.
    t.type("#pathdir {n} {s}");
    t.out();
    t.type("#writesession " + path("s.cmds"));
    EXPECT_EQ(t.out(), "#COMMANDO-FILE WRITTEN.\n\r");
    EXPECT_EQ(read_file("s.cmds"),
              "#alias {x} {y}\n"
              "#action {a} {b} {1}\n"
              "#antisubstitute {^foo}\n"
              "#variable {mp} {3}\n");
}

// With no session the common lists are written themselves, so the filter against the common names
// does not apply here; otherwise nothing would be left to write. The path directions are still
// left out, and the antisubstitute is written with its pattern once.
TEST_F(CommandFiles, WriteSessionWithoutSessionWritesCommonListsWithoutPathdirs) {
    t.type("#alias {k} {kill}");
    t.type("#antisubstitute {^foo}");
    t.type("#pathdir {n} {s}");
    t.out();
    t.type("#writesession " + path("c.cmds"));
    EXPECT_EQ(read_file("c.cmds"), "#alias {k} {kill}\n#antisubstitute {^foo}\n");
}

// #write repeats the pattern of an antisubstitute and #writesession gives it once, so files of
// both forms exist and have to load into the same entry.
TEST_F(CommandFiles, BothAntisubstituteFormsReadBackAlike) {
    write_file("two.cmds", "#antisubstitute {^foo} {^foo}\n");
    write_file("one.cmds", "#antisubstitute {^foo}\n");
    TestClient a;
    TestClient b;
    a.type("#read " + path("two.cmds"));
    b.type("#read " + path("one.cmds"));
    ASSERT_EQ(a.client.defaults.antisubstitutes.entries.size(), 1u);
    EXPECT_TRUE(same_entries(a.client.defaults.antisubstitutes, b.client.defaults.antisubstitutes));
}

TEST_F(CommandFiles, DefinitionTooLongForOneLineIsLeftOutWithMessage) {
    // "#alias {edge} {" + text + "}" is exactly MAX_TEXT characters: still written and read back.
    const std::string edge(MAX_TEXT - 16, 'e');
    // The fixed part "#alias {edge} {" and the closing brace take 16 characters, so 2031 more make
    // exactly 2047; the line feed is not counted. The name "long" is just as long as "edge", so
    // its text of 2032 makes a line of 2048, one too many.
    list_insert(client.defaults.aliases, "edge", edge, "0", ListOrder::ALPHABETICAL);
    list_insert(client.defaults.aliases, "long", std::string(MAX_TEXT - 15, 'l'), "0",
                ListOrder::ALPHABETICAL);
    // Sorts after the entry that is too long, so its presence in the file shows that one skipped
    // definition does not end the writing.
    list_insert(client.defaults.aliases, "z", "last", "0", ListOrder::ALPHABETICAL);
    t.type("#write " + path("w.cmds"));
    EXPECT_EQ(t.out(),
              "#NOT WRITTEN, LINE TOO LONG: alias {long}\n\r"
              "#COMMANDO-FILE WRITTEN.\n\r");
    EXPECT_EQ(read_file("w.cmds"), "#alias {edge} {" + edge + "}\n#alias {z} {last}\n");

    TestClient fresh;
    fresh.type("#read " + path("w.cmds"));
    ASSERT_EQ(fresh.client.defaults.aliases.entries.size(), 2u);
    EXPECT_EQ(fresh.client.defaults.aliases.entries[0].right, edge);
    EXPECT_EQ(fresh.client.defaults.aliases.entries[1].right, "last");
}

TEST_F(CommandFiles, TooLongMessageShortensALongName) {
    // The name has 50 characters and the message shows the first 40 followed by "...". As the only
    // definition is skipped, the file's text is empty, yet the closing message still appears.
    list_insert(client.defaults.variables, std::string(50, 'n'), std::string(MAX_TEXT, 'v'), "0",
                ListOrder::ALPHABETICAL);
    t.type("#write " + path("w.cmds"));
    EXPECT_EQ(t.out(), "#NOT WRITTEN, LINE TOO LONG: variable {" + std::string(40, 'n') +
                           "...}\n\r#COMMANDO-FILE WRITTEN.\n\r");
    EXPECT_EQ(read_file("w.cmds"), "");
}

TEST_F(CommandFiles, UnopenableFilesShowTheErrorAndKeepTheSession) {
    LoopbackServer server;
    Session* s = add_session(server, "mud");
    const std::string error = "#ERROR - COULDN'T OPEN THAT FILE.\n\r> ";
    // A marker value: a #read that cleared the counters before it had opened its file would leave
    // 0 here. For the same reason the output switch is checked at the end, as a quiet read that
    // failed after turning it off would leave the player without messages.
    client.defaults.counts[MSG_ALIASES] = 7;
    // A #write without a path gives the same error as a path that cannot be opened.
    EXPECT_EQ(run_input_line(client, "#write", s), s);
    EXPECT_EQ(t.out(), error);
    EXPECT_EQ(run_input_line(client, "#writesession " + path("no/such/dir"), s), s);
    EXPECT_EQ(t.out(), error);
    EXPECT_EQ(run_input_line(client, "#read " + path("missing"), s), s);
    EXPECT_EQ(t.out(), error);
    EXPECT_EQ(client.defaults.counts[MSG_ALIASES], 7);
    EXPECT_EQ(client.switches.output_enabled, 1);
}

TEST_F(CommandFiles, QuietReadShowsOnlyTheCharLineAndTheCounts) {
    // Defined before the read, so it must not be counted. The report says 2 because the file
    // defines {a} twice; the list also has 2 entries, but those are {before} and {a}.
    t.type("#alias {before} {x}");
    t.out();
    write_file("q.cmds",
               "#alias {a} {b}\n#alias {a} {c}\n#variable {v} {1}\n#pathdir {x} {y}\n"
               "#action {p} {q}\n#highlight {red} {r}\n#gag {g}\n#antisubstitute {z}\n");
    t.type("#read " + path("q.cmds"));
    // The gag is counted among the substitutes, and path directions have no line in the report.
    EXPECT_EQ(t.out(),
              "#OK. QUORLE-CHAR is now {#}\n\n\r"
              "#OK. 2 ALIASES LOADED.\n\r"
              "#OK. 1 ACTIONS LOADED.\n\r"
              "#OK. 1 ANTISUBS LOADED.\n\r"
              "#OK. 1 SUBSTITUTES LOADED.\n\r"
              "#OK. 1 VARIABLES LOADED.\n\r"
              "#OK. 1 HIGHLIGHTS LOADED.\n\r"
              "> ");
    EXPECT_EQ(client.switches.output_enabled, 1);
    EXPECT_EQ(client.defaults.aliases.entries.size(), 2u);
}

// With verbose_start set, each command's own confirmation is shown and the counts are dropped. The
// line about the command character comes first in both modes.
TEST_F(CommandFiles, VerboseReadShowsEveryConfirmationAndNoCounts) {
    client.switches.verbose_start = 1;
    write_file("v.cmds", "#alias {a} {b}\n#variable {v} {1}\n#pathdir {x} {y}\n");
    t.type("#read " + path("v.cmds"));
    EXPECT_EQ(t.out(),
              "#OK. QUORLE-CHAR is now {#}\n\n\r"
              "#Ok. {a} aliases {b}.\n\r"
              "#Ok. $v is now set to {1}.\n\r"
              "#Ok.  {x} is marked in #path. {y} is it's #return.\n\r"
              "> ");
}

TEST_F(CommandFiles, QuietReadHidesMessagesButNotPrompts) {
    // An empty first line is no command character: the complaint shows even in a quiet read.
    // Without a session both lines give the no-session message (hidden) and its prompt.
    write_file("p.cmds", "\nlook\n");
    t.type("#read " + path("p.cmds"));
    // The empty first line leaves the command character as it was and is then still run as input,
    // so together with "look" it gives two prompts. The third prompt belongs to the typed #read
    // itself.
    EXPECT_EQ(t.out(),
              "#SPECIFY A PROPER QUORLE-CHAR! SOMETHING LIKE # OR /!\n\r"
              "> > "
              "#OK. 0 ALIASES LOADED.\n\r#OK. 0 ACTIONS LOADED.\n\r#OK. 0 ANTISUBS LOADED.\n\r"
              "#OK. 0 SUBSTITUTES LOADED.\n\r#OK. 0 VARIABLES LOADED.\n\r"
              "#OK. 0 HIGHLIGHTS LOADED.\n\r> ");
    EXPECT_EQ(client.switches.command_char, '#');
}

TEST_F(CommandFiles, FirstLineSetsTheCommandCharacterForTheWholeFile) {
    client.switches.command_char = '/';
    t.type("/alias {a} {b}");
    t.type("/write " + path("slash.cmds"));
    EXPECT_EQ(read_file("slash.cmds"), "/alias {a} {b}\n");

    TestClient fresh;
    // The second line uses '/' twice, once after a semicolon, so it loads only if the character
    // taken from the first line holds for the rest of the file. That gives two aliases, {a} and
    // {c}, and one variable.
    write_file("slash2.cmds", read_file("slash.cmds") + "/variable {v} {1};/alias {c} {d}\n");
    fresh.type("#read " + path("slash2.cmds"));
    EXPECT_EQ(fresh.client.switches.command_char, '/');
    EXPECT_EQ(fresh.client.defaults.aliases.entries.size(), 2u);
    EXPECT_EQ(fresh.client.defaults.variables.entries.size(), 1u);
    EXPECT_NE(fresh.out().find("#OK. QUORLE-CHAR is now {/}\n\n\r"), std::string::npos);
}

// The first line both sets the command character and is run as an ordinary input line, so a
// semicolon splits it like any other.
TEST_F(CommandFiles, FirstLineWithTwoCommandsRunsBoth) {
    write_file("f.cmds", "#alias {a} {b};#alias {c} {d}\n");
    t.type("#read " + path("f.cmds"));
    EXPECT_EQ(client.defaults.aliases.entries.size(), 2u);
}

TEST_F(CommandFiles, CarriageReturnsBeforeLineFeedsAreDropped) {
    // The last line has no line feed at its end and must still be run, which is why {c} is
    // expected to be loaded.
    write_file("crlf.cmds", "#alias {a} {b}\r\n#variable {v} {x\ry}\r\n\r\n#alias {c} {d}");
    t.type("#read " + path("crlf.cmds"));
    ASSERT_EQ(client.defaults.aliases.entries.size(), 2u);
    EXPECT_EQ(client.defaults.aliases.entries[0].right, "b");
    EXPECT_EQ(client.defaults.aliases.entries[1].right, "d");
    ASSERT_EQ(client.defaults.variables.entries.size(), 1u);
    EXPECT_EQ(client.defaults.variables.entries[0].right, "x\ry");  // only a CR before LF goes
}

TEST_F(CommandFiles, LongLinesArriveInPiecesOfAtMost2047) {
    LoopbackServer server;
    Session* s = add_session(server, "mud");
    // 3000 characters: 2047 then 953. Exactly 2047 characters: one line, no empty one after it.
    // An empty line in a file is sent as an empty line.
    write_file("long.cmds", std::string(3000, 'x') + "\n" + std::string(MAX_TEXT, 'y') + "\n\nz\n");
    EXPECT_EQ(run_input_line(client, "#read " + path("long.cmds"), s), s);
    // Text that is not a command goes to the server, and each piece gets its own line end, so the
    // cut in the 3000 characters can be seen in what arrives: 2047, then 953.
    const std::string expected = std::string(MAX_TEXT, 'x') + "\r\n" + std::string(953, 'x') +
                                 "\r\n" + std::string(MAX_TEXT, 'y') + "\r\n\r\nz\r\n";
    EXPECT_EQ(received_when(server, expected), expected);
}

TEST_F(CommandFiles, ReadReturnsTheSessionCurrentAfterTheLastLine) {
    LoopbackServer server;
    Session* one = add_session(server, "one");
    Session* two = add_session(server, "two");
    write_file("switch.cmds", "#one\n");
    // The read starts with session two, and the "#one" in the file switches to the other, so the
    // returned pointer has to be passed on; a caller that kept its old one would go on with the
    // wrong session.
    EXPECT_EQ(run_input_line(client, "#read " + path("switch.cmds"), two), one);
    // The rest of the input line goes on with the session the file left current.
    run_input_line(client, "#read " + path("switch.cmds") + ";hello", two);
    EXPECT_EQ(received_when(server, "hello\r\n", 0), "hello\r\n");
    // Checked only after "hello" has arrived on the first connection, so that an empty second
    // connection means the text went elsewhere and not that it is still on its way.
    EXPECT_EQ(server.received(1), "");
}

// The braces keep a path with a space together as one argument and are not part of the file name.
TEST_F(CommandFiles, ReadPathGoesThroughArgumentExtraction) {
    write_file("a b.cmds", "#alias {x} {y}\n");
    t.type("#read {" + path("a b.cmds") + "}");
    EXPECT_EQ(client.defaults.aliases.entries.size(), 1u);
}

TEST_F(CommandFiles, QuietReadInsideAQuietReadTurnsOutputBackOn) {
    write_file("inner.cmds", "#alias {i} {j}\n");
    write_file("outer.cmds", "#read " + path("inner.cmds") + "\n#alias {o} {p}\n");
    t.type("#read " + path("outer.cmds"));
    const std::string out = t.out();
    // The outer file goes on with messages shown after the inner read, and its report counts
    // the definitions since the inner read began.
    EXPECT_NE(out.find("#Ok. {o} aliases {p}.\n\r"), std::string::npos);
    // Both reads report from the same counters: {i} brings the aliases to 1 for the inner report,
    // and {o} then brings them to 2 for the outer one.
    const auto inner = out.find("#OK. 1 ALIASES LOADED.");
    const auto outer = out.find("#OK. 2 ALIASES LOADED.");
    ASSERT_NE(inner, std::string::npos);
    ASSERT_NE(outer, std::string::npos);
    EXPECT_LT(inner, outer);
}

// A file is one run of commands: when a line of it spends the run's budget (or Ctrl-C stops
// it), the rest of the file is left unread, and the reason shows even in a quiet read. Read
// from the start-up (outermost) or from a typed line (nested), alike.
TEST_F(CommandFiles, AStoppedRunLeavesTheRestOfTheFile) {
    write_file("loop.cmds",
               "#alias {before} {x}\n#loop {1,100000000} {#nop}\n#alias {after} {y}\n");
    // Far below the hundred million rounds of the loop, so the budget runs out quickly in the
    // middle of the file, before its last line.
    client.interp.run_command_limit = 1000;
    for (const bool nested : {false, true}) {
        // Both passes use the same client, so the aliases of the first have to go, or the second
        // would pass its checks on leftovers.
        client.defaults.aliases = TriggerList{};
        if (nested)
            t.type("#read " + path("loop.cmds"));
        else
            read_command_file(client, path("loop.cmds"), nullptr);
        const std::string out = t.out();
        EXPECT_NE(out.find("#TOO MANY COMMANDS - COMMANDS STOPPED.\n\r"), std::string::npos)
            << nested << out;
        EXPECT_NE(out.find("#OK. 1 ALIASES LOADED."), std::string::npos) << nested << out;
        // The alias before the loop stays defined and the one after it is never reached: stopping
        // does not undo what already ran.
        ASSERT_EQ(client.defaults.aliases.entries.size(), 1u) << nested;
        EXPECT_EQ(client.defaults.aliases.entries[0].left, "before") << nested;
        // The stop ends with its run: the next typed line starts afresh and is carried out.
        t.type("#showme next");
        EXPECT_EQ(t.out(), "next\n\r") << nested;
    }
}

struct CharCase {
    const char* argument;
    // For a refused argument this is '#', the character that a new client starts with.
    char expected;
    const char* message;
};

TEST(SetCommandChar, AcceptsOnlyPunctuation) {
    // Leading spaces are skipped and only the first character after them counts, so "~x" gives
    // '~'. Letters, digits, an empty argument and a byte outside ASCII are refused with the
    // message and change nothing.
    const CharCase cases[] = {
        {"/", '/', "#OK. QUORLE-CHAR is now {/}\n\n\r"},
        {"  {@}", '@', "#OK. QUORLE-CHAR is now {@}\n\n\r"},
        {"~x", '~', "#OK. QUORLE-CHAR is now {~}\n\n\r"},
        {"a", '#', "#SPECIFY A PROPER QUORLE-CHAR! SOMETHING LIKE # OR /!\n\r"},
        {"5", '#', "#SPECIFY A PROPER QUORLE-CHAR! SOMETHING LIKE # OR /!\n\r"},
        {"", '#', "#SPECIFY A PROPER QUORLE-CHAR! SOMETHING LIKE # OR /!\n\r"},
        {"\xe9", '#', "#SPECIFY A PROPER QUORLE-CHAR! SOMETHING LIKE # OR /!\n\r"},
    };
    for (const CharCase& c : cases) {
        // A new client for each case, so that '#' after a refusal is the untouched default and not
        // the result of an earlier case.
        TestClient t;
        std::string args = c.argument;
        cmd_char(t.client, args, nullptr, "char");
        EXPECT_EQ(t.client.switches.command_char, c.expected) << c.argument;
        EXPECT_EQ(t.out(), c.message) << c.argument;
    }
}

}  // namespace
}  // namespace quorle
