// Game data out of band through real loopback sessions: the greeting, values read through
// $[...] in commands, hooks, malformed payloads, MSSP, sending, and saving hooks and the status
// template.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "oob/oob_protocol.h"
#include "session/relay_fixture.h"
#include "support/scratch_dir.h"

namespace quorle::test {
namespace {

// Plays both ends of a telnet connection: the loopback server pushes hand-built option frames
// through the client's input pipeline, typed lines drive the commands, and the checks compare
// exact screen text or exact bytes the server got. The frame builders below feed deliver() and
// also spell out the bytes expected back. Tests on OobTest start with session m already past
// negotiation; those on RelayTest need the time before it, so they open their session themselves.
// Taking the screen output empties it, so a test drains it before the step it compares, while the
// server's received bytes pile up and are compared by total length or offset.
const std::string IAC = "\xff";
// IAC SE, the telnet mark that ends a subnegotiation; both frame builders append it.
const std::string SE = "\xff\xf0";
const std::string WILL_GMCP = "\xff\xfb\xc9";
const std::string WILL_MSDP = "\xff\xfb\x45";
const std::string WILL_MSSP = "\xff\xfb\x46";

// The text goes in raw between IAC SB 201 and IAC SE. Nothing doubles a 0xff byte, so the text
// must not hold one.
std::string gmcp(const std::string& text) {
    return "\xff\xfa\xc9" + text + SE;
}
// MSDP written readably: ^ = VAR, = = VAL, { } = TABLE, [ ] = ARRAY.
std::string msdp(const std::string& readable, char option = '\x45') {
    // MSSP uses the same VAR and VAL bytes, so passing '\x46' builds an MSSP frame. For example
    // "^HEALTH=50" becomes ff fa 45 01 HEALTH 02 50 ff f0. The six marker characters have no
    // escape, so names and values cannot contain them.
    std::string out = std::string("\xff\xfa") + option;
    for (char c : readable) {
        switch (c) {
            case '^':
                out += '\x01';
                break;
            case '=':
                out += '\x02';
                break;
            case '{':
                out += '\x03';
                break;
            case '}':
                out += '\x04';
                break;
            case '[':
                out += '\x05';
                break;
            case ']':
                out += '\x06';
                break;
            default:
                out += c;
        }
    }
    return out + SE;
}

class OobTest : public RelayTest {
  protected:
    Session* s = nullptr;
    void SetUp() override {
        s = open("m");
        // open() only records a non-fatal failure for a missing session; this assertion ends the
        // set-up before deliver() would dereference the null pointer, and gtest then skips the
        // test body.
        ASSERT_NE(s, nullptr);
        deliver(s, WILL_GMCP + WILL_MSDP + WILL_MSSP);
        t.out();
        // The answers and the greeting have all arrived before a test looks at what follows.
        ASSERT_TRUE(server.wait_for_text("\"Comm.Channel 1\"]" + SE));
    }
    // Runs a typed line and returns what it showed.
    std::string typed(const std::string& line) {
        // The result holds everything shown since the last t.out(), not just this line's output,
        // so leftovers from earlier steps must be drained first.
        t.type(line);
        return t.out();
    }
};

TEST_F(RelayTest, GmcpIsGreetedWithHelloAndTheModuleList) {
    Session* m = open("m");
    deliver(m, WILL_GMCP);
    t.out();
    // IAC DO 201 accepts the offer, then come the two greeting packages in this order.
    const std::string expected =
        "\xff\xfd\xc9" + gmcp("Core.Hello {\"client\":\"quorle\",\"version\":\"1.0.0\"}") +
        gmcp(
            "Core.Supports.Set [\"Char 1\",\"Char.Vitals 1\",\"Char.Status 1\",\"Room 1\","
            "\"Comm.Channel 1\"]");
    EXPECT_EQ(received(expected.size()), expected);

    // A new list goes to the server at once and to later greetings.
    t.type("#gmcpmodules {Char 1, Room 1,IRE.Rift 1}");
    // The typed list has uneven spacing after its commas; the echo shows it evened out, and the
    // JSON sent has no spaces between entries.
    EXPECT_EQ(t.out(), "#GMCP MODULES: {Char 1, Room 1, IRE.Rift 1}\n\r");
    const std::string update = gmcp("Core.Supports.Set [\"Char 1\",\"Room 1\",\"IRE.Rift 1\"]");
    // received() waits for at least this many bytes but returns all of them, so the comparison
    // covers the whole stream from the first byte, not just the update.
    EXPECT_EQ(received(expected.size() + update.size()), expected + update);
}

TEST_F(RelayTest, MsdpReportsNamedBeforeAndAfterAgreement) {
    t.type("#msdpreport {HEALTH MANA}");
    EXPECT_EQ(t.out(), "#MSDP REPORTS: {HEALTH, MANA}\n\r");
    Session* m = open("m");
    deliver(m, WILL_MSDP);
    // Names given before any session existed are held until the server offers MSDP, then go out as
    // one REPORT variable with two values.
    const std::string first = "\xff\xfd\x45" + msdp("^REPORT=HEALTH=MANA");
    EXPECT_EQ(received(first.size()), first);
    t.type("#msdpreport ROOM");
    // Only the added name is sent; HEALTH and MANA are not reported a second time.
    const std::string second = msdp("^REPORT=ROOM");
    EXPECT_EQ(received(first.size() + second.size()), first + second);
}

TEST_F(OobTest, ValuesReadThroughTheReferenceForm) {
    deliver(s, gmcp("Char.Vitals {\"hp\":42,\"maxhp\":120,\"name\":\"Bob\"}") +
                   gmcp("Room.Info {\"exits\":[\"north\",\"east\"],\"num\":7}"));
    // Array items are reached by an index counted from zero, so exits.1 is the second exit, east.
    EXPECT_EQ(
        typed("#showme {hp $[Char.Vitals.hp]/$[Char.Vitals.maxhp] exit $[Room.Info.exits.1]}"),
        "hp 42/120 exit east\n\r");
    t.type("#math {x} {$[Char.Vitals.hp] * 2 + $[Room.Info.num]}");
    // 42 * 2 + 7 = 91, so values from two packages work as numbers in one expression.
    EXPECT_EQ(typed("#showme $x"), "91\n\r");
    EXPECT_EQ(typed("#if {$[Char.Vitals.hp] < 50} {#showme low} {#showme fine}"), "low\n\r");
    // Unknown paths read as empty; $name keeps its meaning; forms that are no path stay.
    EXPECT_EQ(typed("#showme {[$[Char.Vitals.mana]] [$[No.Such]] $[1] $[ x] $[}"),
              "[] [] $[1] $[ x] $[\n\r");
    t.type("#variable {Char} {v}");
    t.out();
    // Without brackets the variable name ends at the dot: $Char.Vitals is the value v followed by
    // the plain text .Vitals.
    EXPECT_EQ(typed("#showme {$Char $Char.Vitals $[Char.Vitals.name]}"), "v v.Vitals Bob\n\r");
    // Inside braces one more $ is needed, as for variables.
    t.type("#alias {hpnow} {#showme {now $$[Char.Vitals.hp] later $[Char.Vitals.hp]}}");
    t.out();
    deliver(s, gmcp("Char.Vitals {\"hp\":7}"));
    // hp was 42 when the alias was defined and 7 when it runs. Both references show 7, so the
    // definition froze neither of them.
    EXPECT_EQ(typed("hpnow"), "now 7 later 7\n\r");
}

TEST_F(OobTest, MsdpNestedTablesAndArraysReadLikeGmcp) {
    deliver(s, msdp("^HEALTH=50^ROOM={^EXITS={^n=1}^ITEMS=[={^name=sword}={^name=shield}]}"));
    // A second frame adds MANA without clearing what the first one set; HEALTH still reads 50
    // below.
    deliver(s, msdp("^MANA=9"));
    EXPECT_EQ(typed("#showme {$[MSDP.HEALTH] $[MSDP.MANA] $[MSDP.ROOM.EXITS.n] "
                    "$[MSDP.ROOM.ITEMS.1.name]}"),
              "50 9 1 shield\n\r");
    EXPECT_EQ(typed("#gmcp MSDP.ROOM.ITEMS"),
              "MSDP.ROOM.ITEMS:\n\r  0:\n\r    name: sword\n\r  1:\n\r    name: shield\n\r> ");
}

TEST_F(OobTest, VitalsAtAHighRateKeepTheLatestAndFireEveryTime) {
    t.type("#variable n 0");
    t.type("#hook {Char.Vitals} {#math n $n+1}");
    t.out();
    std::string flood;
    for (int i = 1; i <= 3000; ++i)
        flood += gmcp("Char.Vitals {\"hp\":" + std::to_string(i) + ",\"maxhp\":3000}");
    client.switches.message_flags[MSG_VARIABLES] = 0;
    deliver(s, flood + "done\r\n");
    EXPECT_EQ(t.out(), "done\r\n");
    EXPECT_EQ(typed("#showme {$n $[Char.Vitals.hp]}"), "3000 3000\n\r");
}

// A server sending ever new names: with the default bounds the store stops at 10 000 names, says
// so once, goes on taking new values for the names it holds, and hooks still fire for the rest.
TEST_F(OobTest, FloodOfNewNamesStopsAtTheBoundWithOneMessage) {
    t.type("#variable n 0");
    t.type("#hook {Pkg*} {#math n $n+1}");
    t.out();
    client.switches.message_flags[MSG_VARIABLES] = 0;
    std::string flood;
    for (int i = 0; i < 12000; ++i) {
        flood += gmcp("Pkg" + std::to_string(i) + ".Info {\"v\":" + std::to_string(i) + "}");
        // In pieces the socket holds at once.
        if (flood.size() > 30000 || i == 11999) {
            deliver(s, flood);
            flood.clear();
        }
    }
    deliver(s, "done\r\n");
    EXPECT_EQ(t.out(),
              "#GAME DATA FROM 'm' IS FULL: AT MOST 10000 NAMES AND 8 MB ARE KEPT, THE REST IS "
              "DROPPED.\n\rdone\r\n");
    const OobStore& store = *s->oob.store;
    EXPECT_EQ(store.names, OOB_MAX_NAMES);
    EXPECT_EQ(store.packages.size(), OOB_MAX_NAMES);
    EXPECT_LE(store.bytes, OOB_MAX_BYTES);
    EXPECT_EQ(typed("#showme {$n $[Pkg0.Info.v] $[Pkg9998.Info.v] [$[Pkg11000.Info.v]]}"),
              "12000 0 9998 []\n\r");

    // MSDP variables count against the same bound, and nothing more is said.
    deliver(s, gmcp("Pkg0.Info {\"v\":\"again\"}") + msdp("^NEW=1") + "after\r\n");
    EXPECT_EQ(t.out(), "after\r\n");
    EXPECT_EQ(typed("#showme {$[Pkg0.Info.v] [$[MSDP.NEW]]}"), "again []\n\r");
    EXPECT_EQ(store.names, OOB_MAX_NAMES);
}

// The byte bound holds for MSDP tables as for GMCP packages: a few large values fill it, the
// message comes once, whichever session is active.
TEST_F(OobTest, LargeValuesStopAtTheByteBound) {
    client.oob.max_bytes = 256 * 1024;
    const std::string value(10000, 'x');
    // Opening another session makes that one active, while the data below still arrives on
    // connection 0. The message must therefore name m, the session the data came from.
    t.type("#session other {" + server.address() + "}");
    ASSERT_TRUE(server.wait_for_connections(2));
    t.out();
    // 40 rounds of two 10000-byte values offer 800000 bytes against a bound of 262144, which has
    // room for the text of 26 values at most.
    for (int i = 0; i < 40; ++i)
        deliver(s, msdp("^BIG" + std::to_string(i) + "=" + value) +
                       gmcp("Big" + std::to_string(i) + " \"" + value + "\""));
    EXPECT_EQ(t.out(),
              "#GAME DATA FROM 'm' IS FULL: AT MOST 10000 NAMES AND 262144 BYTES ARE KEPT, THE "
              "REST IS DROPPED.\n\r");
    EXPECT_LE(s->oob.store->bytes, 256u * 1024);
    // The lower limit shows that the store really filled up, rather than refusing values long
    // before the bound.
    EXPECT_GT(s->oob.store->bytes, 200u * 1024);
    EXPECT_LT(s->oob.store->packages.size(), 25u);
}

TEST_F(OobTest, HooksFireInListOrderWithPackageAndPayload) {
    // The hooks are defined out of order on purpose: the last argument is the priority, and the
    // lowest number fires first.
    t.type("#hook {Char.*} {#showme prefix %0} {2}");
    t.type("#hook {char.vitals} {#showme exact %0 $1} {1}");
    t.type("#hook {Room.*} {#showme room} {3}");
    t.type("#hook {*} {#showme any} {9}");
    t.out();
    deliver(s, gmcp("Char.Vitals {\"hp\":1}"));
    // The lower-case pattern matches Char.Vitals, so case does not count. %0 is the package name
    // as the server wrote it, and $1 is the raw payload.
    EXPECT_EQ(t.out(), "exact Char.Vitals {\"hp\":1}\n\rprefix Char.Vitals\n\rany\n\r");
    deliver(s, msdp("^HEALTH=3"));
    EXPECT_EQ(t.out(), "any\n\r");
    // Removing {Char.*} takes out the hook with that very pattern; char.vitals, which it would
    // match as a wildcard, stays and fires below.
    EXPECT_EQ(typed("#unhook {Char.*}"), "#Ok. {Char.*} is no longer a hook.\n\r");
    deliver(s, gmcp("Char.Vitals {\"hp\":1}"));
    EXPECT_EQ(t.out(), "exact Char.Vitals {\"hp\":1}\n\rany\n\r");
    EXPECT_EQ(typed("#hook"),
              "#Defined hooks:\n\r{char.vitals}={#showme exact %0 $1} @ {1}\n\r"
              "{Room.*}={#showme room} @ {3}\n\r{*}={#showme any} @ {9}\n\r> ");
    EXPECT_EQ(typed("#killall"), "Lists cleared.\n\r> ");
    deliver(s, gmcp("Char.Vitals {\"hp\":1}"));
    EXPECT_EQ(t.out(), "");
}

TEST_F(OobTest, MalformedPayloadsShowOneLineAndChangeNothing) {
    // Good values come first, so that the check after the loop can tell whether a bad frame
    // overwrote them.
    deliver(s, gmcp("Char.Vitals {\"hp\":5}") + msdp("^HEALTH=5"));
    t.type("#hook {*} {#showme fired}");
    t.out();
    // Each case pairs a broken frame with the one line it must show. The fourth starts with a
    // valid HEALTH=1 before its unclosed table, so it tests that a frame is taken whole or not at
    // all.
    const struct {
        std::string bytes;
        std::string line;
    } cases[] = {
        {gmcp("Char.Vitals {\"hp\":"), "#GMCP FROM 'm' IGNORED: bad JSON in Char.Vitals.\n\r"},
        {gmcp(" {}"), "#GMCP FROM 'm' IGNORED: no package name.\n\r"},
        {msdp("^HEALTH"), "#MSDP FROM 'm' IGNORED: variable without a value.\n\r"},
        {msdp("^HEALTH=1^ROOM={^a=1"), "#MSDP FROM 'm' IGNORED: table not closed.\n\r"},
        {msdp("=NAME", '\x46'), "#MSSP FROM 'm' IGNORED: no variable first.\n\r"},
    };
    for (const auto& c : cases) {
        deliver(s, c.bytes + "text\r\n");
        // The plain text behind the bad frame still shows, so parsing picks up again right after
        // it, and the missing "fired" proves that no hook ran.
        EXPECT_EQ(t.out(), c.line + "text\r\n");
    }
    // HEALTH is still 5, not the 1 from the half-good frame, and ROOM.a reads as empty, which
    // leaves the trailing space.
    EXPECT_EQ(typed("#showme {$[Char.Vitals.hp] $[MSDP.HEALTH] $[MSDP.ROOM.a]}"), "5 5 \n\r");
    EXPECT_EQ(typed("#oobwarn"), "#OK. MALFORMED GAME DATA IS NOW IGNORED QUIETLY.\n\r");
    for (const auto& c : cases) {
        deliver(s, c.bytes + "text\r\n");
        EXPECT_EQ(t.out(), "text\r\n");
    }
}

TEST_F(OobTest, PackageSplitAcrossReadsArrivesOnce) {
    t.type("#hook {Room.Info} {#showme room $[Room.Info.name]}");
    t.out();
    // The doubled backslash puts a JSON escape on the wire, six plain characters, which must come
    // out as the two UTF-8 bytes c3 a9.
    const std::string frame = gmcp("Room.Info {\"name\":\"Hall\\u00e9\"}");
    // The cuts fall after IAC, after SB, two letters into the package name, in the middle, just
    // before the closing IAC, and between IAC and SE.
    for (std::size_t cut : {std::size_t{1}, std::size_t{2}, std::size_t{5}, frame.size() / 2,
                            frame.size() - 2, frame.size() - 1}) {
        SCOPED_TRACE(cut);
        deliver(s, frame.substr(0, cut));
        // Even with the complete payload in, nothing may fire until the final SE arrives.
        EXPECT_EQ(t.out(), "");
        deliver(s, frame.substr(cut));
        EXPECT_EQ(t.out(), "room Hall\xc3\xa9\n\r");
    }
}

TEST_F(OobTest, MsspShowsWithItsCommandAndInTheSessionListing) {
    EXPECT_EQ(typed("#mssp"), "#NO MSSP FROM SESSION 'm'.\n\r> ");
    deliver(s, msdp("^NAME=Dark Tower^PLAYERS=12^UPTIME=1700000000^CODEBASE=tbaMUD", '\x46'));
    EXPECT_EQ(typed("#mssp"),
              "#MSSP OF SESSION 'm':\n\r  NAME               Dark Tower\n\r"
              "  PLAYERS            12\n\r  UPTIME             1700000000\n\r"
              "  CODEBASE           tbaMUD\n\r> ");
    // The session listing picks out NAME, PLAYERS and UPTIME; CODEBASE shows only in the full
    // #mssp output.
    EXPECT_EQ(
        typed("#session m"),
        "m         " + server.address() +
            " (active)\n\r          MSSP: NAME=Dark Tower, PLAYERS=12, UPTIME=1700000000\n\r> ");
    EXPECT_EQ(typed("#showme $[MSSP.PLAYERS]"), "12\n\r");
}

TEST_F(OobTest, SendingGmcpChecksTheJson) {
    // The greeting is already in the received bytes, so every later check skips this many.
    const std::size_t before = server.received().size();
    // The outer braces delimit the argument and are stripped; the inner pair belongs to the JSON
    // object.
    EXPECT_EQ(typed("#gmcpsend {Comm.Channel.Say} {{\"text\":\"hi\"}}"), "");
    const std::string sent = gmcp("Comm.Channel.Say {\"text\":\"hi\"}");
    EXPECT_EQ(received(before + sent.size()).substr(before), sent);
    EXPECT_EQ(typed("#gmcpsend {Core.Ping}"), "");
    // 14 is the length of the whole frame: 3 bytes of opening, 9 for Core.Ping and 2 for IAC SE.
    // Without JSON there is no trailing space after the name.
    EXPECT_EQ(received(before + sent.size() + 14).substr(before + sent.size()), gmcp("Core.Ping"));
    EXPECT_EQ(typed("#gmcpsend {Core.Ping} {oops}"), "#GMCP NOT SENT: bad JSON.\n\r");
    EXPECT_EQ(typed("#gmcpsend"), "#Syntax: #gmcpsend <package> [json]\n\r");
}

TEST_F(RelayTest, GmcpSendWithoutAgreementSendsNothing) {
    // The server never offers GMCP here, so the command must refuse instead of sending a frame.
    open("m");
    t.out();
    t.type("#gmcpsend {Core.Ping}");
    EXPECT_EQ(t.out(), "#GMCP IS NOT ON FOR SESSION 'm'.\n\r");
}

TEST_F(OobTest, ShowingTreesOfOnePackageOrAll) {
    EXPECT_EQ(typed("#gmcp"), "#NO GAME DATA FROM THIS SESSION YET.\n\r> ");
    deliver(s, gmcp("Char.Vitals {\"hp\":1}") + gmcp("Core.Ping"));
    // A package that came without a payload is still listed, as a bare name with nothing under it.
    EXPECT_EQ(typed("#gmcp"), "Char.Vitals:\n\r  hp: 1\n\rCore.Ping:\n\r> ");
    // The lookup ignores case, and the label repeats the path as typed, not as the server spelled
    // it.
    EXPECT_EQ(typed("#gmcp char.vitals.hp"), "char.vitals.hp: 1\n\r> ");
    EXPECT_EQ(typed("#gmcp Room"), "#NO GAME DATA AT {Room}.\n\r> ");
}

TEST_F(RelayTest, HooksAndTheStatusTemplateWriteAndReadBack) {
    ScratchDir dir("oob");
    const std::string path = (dir.path() / "saved.qu").string();
    t.type("#hook {Char.Vitals} {#showme {hp $$[Char.Vitals.hp]}} {3}");
    t.type("#hook {Room.*} {look}");
    t.type("#status {HP <gauge $[Char.Vitals.hp] $[Char.Vitals.maxhp] 10> $[Room.Info.name]}");
    t.type("#write " + path);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(),
              "#hook {Char.Vitals} {#showme {hp $$[Char.Vitals.hp]}} {3}\n"
              "#hook {Room.*} {look} {5}\n"
              "#status {HP <gauge $[Char.Vitals.hp] $[Char.Vitals.maxhp] 10> $[Room.Info.name]}\n");

    // Sessions copy the common hooks; reading the file back gives the same definitions.
    Session* m = open("m");
    EXPECT_EQ(list_count(m->triggers.hooks), 2);
    t.type("#unhook *");
    t.type("#unstatus");
    EXPECT_EQ(list_count(m->triggers.hooks), 0);
    EXPECT_EQ(client.status.template_text, "");
    t.type("#read " + path);
    t.out();
    ASSERT_EQ(list_count(m->triggers.hooks), 2);
    EXPECT_EQ(m->triggers.hooks.entries[0].right, "#showme {hp $$[Char.Vitals.hp]}");
    EXPECT_EQ(client.status.template_text,
              "HP <gauge $[Char.Vitals.hp] $[Char.Vitals.maxhp] 10> $[Room.Info.name]");
    deliver(m, WILL_GMCP + gmcp("Char.Vitals {\"hp\":3}"));
    EXPECT_EQ(t.out(), "hp 3\n\r");
}

}  // namespace
}  // namespace quorle::test
