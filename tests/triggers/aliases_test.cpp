/*
 * Checks aliases through typed commands: defining, replacing, listing by wildcard, removing, and
 * keeping a session's aliases apart from the common ones. Without a session the commands work on
 * the client's default list, and with one they work on the session's own. Both the messages and
 * the stored entries are compared, since either could be right while the other is wrong.
 */
#include "triggers/aliases.h"

#include <gtest/gtest.h>

#include <string>

#include "triggers/lists.h"
#include "triggers/session_fixture.h"

namespace quorle {
namespace {

using test::SessionFixture;
using test::TestClient;

TEST(AliasCommand, DefineReplaceListAndShow) {
    TestClient tc;
    tc.type("#alias {k} {kill %1}");
    EXPECT_EQ(tc.out(), "#Ok. {k} aliases {kill %1}.\n\r");
    tc.type("#alias {k} {kick %1}");
    EXPECT_EQ(tc.out(), "#Ok. {k} aliases {kick %1}.\n\r");
    // The second definition replaced the first, so one entry remains, yet the counter below counts
    // both definitions.
    ASSERT_EQ(list_count(tc.client.defaults.aliases), 1);
    EXPECT_EQ(tc.client.defaults.aliases.entries[0].right, "kick %1");
    EXPECT_EQ(tc.client.defaults.counts[MSG_ALIASES], 2);

    tc.type("#alias {kk} {kill kobold}");
    tc.type("#alias {look} {l}");
    tc.out();
    tc.type("#alias");
    EXPECT_EQ(tc.out(),
              "#Defined aliases:\n\r{k}={kick %1}\n\r{kk}={kill kobold}\n\r{look}={l}\n\r> ");
    tc.type("#alias {k*}");
    EXPECT_EQ(tc.out(), "{k}={kick %1}\n\r{kk}={kill kobold}\n\r> ");
    tc.type("#alias {z*}");
    EXPECT_EQ(tc.out(), "#No match(es) found for {z*}\n\r");
}

TEST(AliasCommand, UnaliasRemovesEveryMatchAndStopsAtTheEnd) {
    TestClient tc;
    tc.client.switches.message_flags[MSG_ALIASES] = 0;
    // The three matches are neighbours and "b" ends the list, so the removal must neither skip an
    // entry after deleting one nor run past the last.
    for (const char* name : {"a1", "a2", "a3", "b"})
        tc.type(std::string("#alias {") + name + "} {x}");
    tc.client.switches.message_flags[MSG_ALIASES] = 1;
    tc.type("#unalias {a*}");
    EXPECT_EQ(tc.out(),
              "#Ok. {a1} is no longer an alias.\n\r#Ok. {a2} is no longer an alias.\n\r"
              "#Ok. {a3} is no longer an alias.\n\r");
    tc.type("#unalias {b}");
    EXPECT_EQ(tc.out(), "#Ok. {b} is no longer an alias.\n\r");
    tc.type("#unalias {b}");
    EXPECT_EQ(tc.out(), "#No match(es) found for {b}\n\r");
    EXPECT_EQ(list_count(tc.client.defaults.aliases), 0);
}

TEST(AliasCommand, FlagOffSilencesConfirmationsButStillCounts) {
    TestClient tc;
    tc.client.switches.message_flags[MSG_ALIASES] = 0;
    tc.type("#alias {a} {b}");
    tc.type("#alias {zz}");
    // The second removal finds nothing, and its complaint is silenced like the confirmation of the
    // first.
    tc.type("#unalias {a}");
    tc.type("#unalias {a}");
    EXPECT_EQ(tc.out(), "");
    EXPECT_EQ(tc.client.defaults.counts[MSG_ALIASES], 1);
    tc.type("#alias {q} {r}");
    tc.type("#alias");
    EXPECT_EQ(tc.out(), "#Defined aliases:\n\r{q}={r}\n\r> ");
}

TEST(AliasCommand, SessionAliasesAreSeparateFromCommonOnes) {
    SessionFixture f;
    Session* s = f.add_session("a");
    // The active session receives the alias, and the default list stays empty.
    f.tc.type("#alias {k orc} {kill %1}");
    EXPECT_EQ(list_count(s->triggers.aliases), 1);
    EXPECT_EQ(list_count(f.client().defaults.aliases), 0);
    // Only the first word of the typed command is compared.
    f.tc.type("k troll");
    // "k" selects the alias named "k orc", and the rest of the typed line fills %1, giving "kill
    // troll".
    EXPECT_TRUE(f.server.wait_for_text("kill troll\r\n"));
}

}  // namespace
}  // namespace quorle
