// Sessions whose servers speak another charset than UTF-8: what triggers, the screen and the log
// see, what the server gets, and how the charset is set, listed, written and negotiated.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "files/command_files.h"
#include "session/relay_fixture.h"
#include "support/file_text.h"
#include "support/scratch_dir.h"

namespace quorle::test {
namespace {

const std::string IAC = "\xff";

class CharsetSessionTest : public RelayTest {
  protected:
    ScratchDir dir{"charset"};
    std::string file(const std::string& name) const { return (dir.path() / name).string(); }
};

// The action's pattern is UTF-8 as typed; the Latin-1 line matches it, and the command it sends
// goes back to the server in Latin-1.
TEST_F(CharsetSessionTest, TriggerOnALatin1ServerMatchesAUtf8Pattern) {
    Session* s = open("old");
    t.out();
    t.type("#charset ISO-8859-1");
    EXPECT_EQ(t.out(), "#OK. SESSION 'old' USES CHARSET ISO-8859-1.\n\r> ");
    t.type("#action {un caf\u00e9 %1} {say encore %1}");
    t.out();
    deliver(s, "Voil\xE0 un caf\xE9 cr\xE8me\r\n");
    EXPECT_EQ(t.out(), "Voil\u00e0 un caf\u00e9 cr\u00e8me\r\n");
    EXPECT_EQ(received(18), "say encore cr\xE8me\r\n");
}

// A character that a charset puts on byte 255 is telnet's IAC on the wire: it goes doubled, or the
// server takes it and what follows for a command and the line is lost or misread.
TEST_F(CharsetSessionTest, ByteTwoFiftyFiveGoesOutDoubled) {
    struct Case {
        const char* charset;
        std::string typed;
        std::string wire;
    };
    const Case cases[] = {
        {"ISO-8859-1", "say \u00ff", "say \xff\xff\r\n"},
        {"ISO-8859-1", "\u00ff\u00ff x \u00ff", "\xff\xff\xff\xff x \xff\xff\r\n"},
        {"KOI8-R", "\u042a!", "\xff\xff!\r\n"},
        // UTF-8 never puts a 255 on the wire: the line goes as it is.
        {"UTF-8", "say \u00ff", "say \xc3\xbf\r\n"},
    };
    Session* s = open("old");
    std::size_t from = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset + (" " + c.typed));
        t.type(std::string("#charset ") + c.charset);
        t.type(c.typed);
        EXPECT_EQ(received(from + c.wire.size()).substr(from), c.wire);
        from += c.wire.size();
    }
    // And an action's reply, which goes out the same way.
    t.type("#charset ISO-8859-1");
    t.type("#action {bonjour} {say \u00ff\u00ff}");
    deliver(s, "bonjour\r\n");
    const std::string reply = "say \xff\xff\xff\xff\r\n";
    EXPECT_EQ(received(from + reply.size()).substr(from), reply);
}

TEST_F(CharsetSessionTest, LogIsWrittenInUtf8) {
    Session* s = open("old");
    t.type("#charset KOI8-R");
    const std::string log = file("koi8.log");
    t.type("#log " + log);
    deliver(s, "\xF0\xD2\xC9\xD7\xC5\xD4\r\n");
    t.type("\u043f\u043e\u043a\u0430");  // typed: logged as typed, sent in KOI8-R
    EXPECT_EQ(received(6), "\xD0\xCF\xCB\xC1\r\n");
    t.type("#log");
    EXPECT_EQ(read_file(log), "\u041f\u0440\u0438\u0432\u0435\u0442\n\u043f\u043e\u043a\u0430\n");
}

// A Shift_JIS character cut by the reads is shown whole, never as two broken halves.
TEST_F(CharsetSessionTest, CharacterCutBetweenReadsIsShownWhole) {
    Session* s = open("jp");
    t.type("#charset Shift_JIS");
    t.out();
    deliver(s, "ab\x93");
    deliver(s,
            "\xFA"
            "c\r\n");
    EXPECT_EQ(t.out(), "ab\u65e5c\r\n");
}

// Bytes a Shift_JIS server may not send show as U+FFFD; the text around them stays. (A byte
// 255 reaches the charset only doubled, as telnet wants it.)
TEST_F(CharsetSessionTest, InvalidBytesShowAsReplacementCharacters) {
    Session* s = open("jp");
    t.type("#charset Shift_JIS");
    t.out();
    deliver(s, "x\xA0y\x80z\xFF\xFF!\r\n");
    EXPECT_EQ(t.out(), "x\uFFFDy\uFFFDz\uFFFD!\r\n");
}

// The first half of a character is still shown when the server closes before the second.
TEST_F(CharsetSessionTest, TailCutByTheServerClosingIsShown) {
    Session* s = open("jp");
    t.type("#charset Shift_JIS");
    t.out();
    deliver(s, "end\x93");
    EXPECT_EQ(t.out(), "end");
    server.close_connection(0);
    ASSERT_TRUE(wait_readable(s->link.socket));
    int result = 0;
    for (int pass = 0; pass < 3 && result == 0; ++pass)
        result = process_session_input(client, s);
    EXPECT_NE(result, 0);
    EXPECT_EQ(t.out().find("\uFFFD"), 0u);
}

TEST_F(CharsetSessionTest, CharactersTheServerCannotTakeAreSentAsQuestionMarksWithOneMessage) {
    open("old");
    t.type("#charset ISO-8859-1");
    t.out();
    t.type("say caf\u00e9 \u65e5\u672c");
    EXPECT_EQ(received(13), "say caf\xE9 ??\r\n");
    EXPECT_EQ(t.out(), "#2 CHARACTERS NOT IN ISO-8859-1 SENT AS '?'.\n\r");
    t.type("say plain");
    EXPECT_EQ(t.out(), "");

    // A whole file sent with #textin gets one message at its end.
    const std::string text = file("text.txt");
    std::ofstream(text) << "\u2603 one\n\u2603 two\ncaf\u00e9\n";
    t.type("#textin " + text);
    EXPECT_EQ(received(24 + 20).substr(24), "? one\r\n? two\r\ncaf\xE9\r\n");
    const std::string out = t.out();
    EXPECT_EQ(out.find("#2 CHARACTERS NOT IN ISO-8859-1 SENT AS '?'.\n\r"), 0u) << out;
    EXPECT_EQ(out.find("NOT IN", 20), std::string::npos) << out;
}

TEST_F(CharsetSessionTest, DefaultAppliesToSessionsOpenedAfterIt) {
    t.type("#charset CP437");
    EXPECT_EQ(t.out(), "#OK. NEW SESSIONS USE CHARSET CP437.\n\r> ");
    Session* art = open("art");
    EXPECT_EQ(art->link.charset.name, "CP437");
    t.type("#charset default KOI8-R");
    EXPECT_EQ(art->link.charset.name, "CP437");
    Session* ru = open("ru", 1);
    EXPECT_EQ(ru->link.charset.name, "KOI8-R");
    t.out();
    t.type("#charset");
    EXPECT_EQ(t.out(),
              "#CHARSET OF SESSION 'ru' IS KOI8-R.\n\r#CHARSET OF NEW SESSIONS IS KOI8-R.\n\r> ");
    t.type("#charset NO-SUCH-THING");
    EXPECT_EQ(t.out(), "#UNKNOWN CHARSET 'NO-SUCH-THING'.\n\r> ");
    EXPECT_EQ(ru->link.charset.name, "KOI8-R");
}

TEST_F(CharsetSessionTest, ListingShowsACharsetOtherThanUtf8) {
    open("a");
    open("b", 1);
    t.type("#charset CP1252");
    t.out();
    t.type("#session");
    const std::string addr = server.address();
    EXPECT_EQ(t.out(),
              "#THESE SESSIONS HAS BEEN DEFINED:\n\r"
              "b         " +
                  addr +
                  " (CP1252) (active)\n\r> "
                  "a         " +
                  addr + "\n\r> > ");
}

// #write keeps the charset; read back without a session it is the default for new sessions.
TEST_F(CharsetSessionTest, WrittenAndReadBack) {
    open("old");
    t.type("#charset ISO-8859-15");
    const std::string saved = file("saved.cmds");
    t.type("#write " + saved);
    t.type("#writesession " + file("own.cmds"));
    EXPECT_NE(read_file(saved).find("#charset {ISO-8859-15}\n"), std::string::npos);
    EXPECT_NE(read_file(file("own.cmds")).find("#charset {ISO-8859-15}\n"), std::string::npos);
    t.type("#zap");
    read_command_file(client, saved, nullptr);
    EXPECT_EQ(client.new_sessions.charset, "ISO-8859-15");

    // Nothing is written for UTF-8.
    TestClient fresh;
    fresh.type("#write " + file("plain.cmds"));
    EXPECT_EQ(read_file(file("plain.cmds")).find("#charset"), std::string::npos);
}

// TELNET CHARSET: the session's charset is offered once the server lets the client speak of
// charsets, and accepted among the ones a server offers.
TEST_F(CharsetSessionTest, TelnetCharsetOffersAndAcceptsTheSessionCharset) {
    Session* s = open("ru");
    t.type("#charset KOI8-R");
    deliver(s, IAC + "\xfd\x2a");  // DO CHARSET
    EXPECT_EQ(received(14), IAC + "\xfb\x2a" + IAC + "\xfa\x2a\x01;KOI8-R" + IAC + "\xf0");
    const std::size_t before = server.received().size();
    deliver(s, IAC + "\xfa\x2a\x01;UTF-8;koi8-r" + IAC + "\xf0");
    EXPECT_EQ(received(before + 12).substr(before), IAC + "\xfa\x2a\x02koi8-r" + IAC + "\xf0");
    // One the server does not offer is rejected.
    const std::size_t later = server.received().size();
    deliver(s, IAC + "\xfa\x2a\x01;UTF-8" + IAC + "\xf0");
    EXPECT_EQ(received(later + 6).substr(later), IAC + "\xfa\x2a\x03" + IAC + "\xf0");
}

}  // namespace
}  // namespace quorle::test
