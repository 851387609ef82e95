// The telnet layer on its own: server byte streams, cut at every position, against the exact
// text handed out (with its prompt ends) and the exact bytes answered.
#include "telnet/telnet.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "support/deflate.h"

namespace quorle {
namespace {

using test::deflate_text;

// Everything the layer hands out, with "<P>" where a block ends at a finished prompt.
std::string drain(TelnetState& t) {
    std::string shown;
    std::string block;
    // Text alone is not enough as the loop condition: a prompt can end with no text before it, as
    // when GA comes first in the stream. Then nothing is pending but prompt_ends still holds an
    // entry, and one more pass is needed to show "<P>".
    while (telnet_pending(t) > 0 || !t.prompt_ends.empty()) {
        // 512 caps a block, so a long text takes several passes, and only a block that stops at a
        // prompt end returns true. The block is reused from pass to pass, so the result is right
        // only because each take replaces its contents.
        const bool prompt = telnet_take_block(t, block, 512);
        shown += block;
        if (prompt) shown += "<P>";
    }
    return shown;
}

// Events are reduced to their kinds here. Tests that need the option number or the payload work on
// a TelnetState directly instead of going through feed().
struct Outcome {
    std::string shown;
    std::string answered;
    std::vector<TelnetEventKind> events;
};

// Runs all pieces through one state, as successive reads of one connection, so a command cut
// between two pieces must be completed from what the state kept.
Outcome feed(const std::vector<std::string>& pieces, TerminalIdentity terminal = {}) {
    TelnetState t;
    t.terminal = terminal;
    t.terminal_known = true;
    Outcome o;
    for (const std::string& piece : pieces) {
        std::size_t used = 0;
        // One call may take fewer bytes than it was given, for instance when inflating reaches its
        // output limit, so the rest is offered again from `used`. The check of `failed` is what
        // ends the loop on a broken stream: a failed state takes 0 bytes and `used` would stand
        // still.
        while (!t.failed && used < piece.size())
            used += telnet_receive(t, piece.data() + used, piece.size() - used);
        // Draining after each piece, not once at the end, also checks that a prompt end stays at
        // its place when the text before it was already taken.
        o.shown += drain(t);
    }
    // Replies are not cleared between pieces, so this is the whole answer to the stream in the
    // order it was made.
    o.answered = t.replies;
    for (const TelnetEvent& e : t.events)
        o.events.push_back(e.kind);
    return o;
}

// Takes ints so that values above 127 can stand in the braces without a narrowing error. Appending
// byte by byte keeps zeros, which the window size needs: 0, 80, 0, 24 gives four bytes.
std::string iac(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes)
        s += static_cast<char>(b);
    return s;
}

// Telnet command bytes. The option numbers in the streams below stay as plain numbers: 1 echo, 3
// SGA, 24 TTYPE, 25 EOR, 31 NAWS, 42 CHARSET, 69 MSDP, 70 MSSP, 86 COMPRESS2, 201 GMCP.
constexpr int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, GA = 249, SE = 240,
              EOR = 239, NOP = 241;

// The name becomes part of the GoogleTest name, so it must be unique in the table and hold only
// letters, digits and underscores.
struct StreamCase {
    const char* name;
    std::string stream;
    std::string shown;
    std::string answered;
};

// Answers follow the state of an option, not the count of commands. In UnknownOptionsRefusedOnce
// both WILL 200 draw DONT and DO 200 draws WONT, since nothing came into force, while the closing
// WONT and DONT draw nothing. In IAC IAC IAC SE the first two bytes are one data byte 255 and the
// last two end the payload. Literals such as "a\xff" are split because the hex escape would
// swallow the b after it.
const StreamCase kStreams[] = {
    {"PlainText", "hello\r\n", "hello\r\n", ""},
    {"EscapedIac", "a" + iac({IAC, IAC}) + "b",
     "a\xff"
     "b",
     ""},
    {"GaEndsPrompt", "HP:100> " + iac({IAC, GA}) + "You are hit.", "HP:100> <P>You are hit.", ""},
    {"EorEndsPrompt", "> " + iac({IAC, EOR}) + "x", "> <P>x", ""},
    {"NopDropped", "a" + iac({IAC, NOP}) + "b", "ab", ""},
    {"SubnegotiationWithEscapedIac",
     iac({IAC, SB, 201}) + "Char.Vitals {\"hp\":100}" + iac({IAC, IAC, IAC, SE}) + "After", "After",
     ""},
    {"WillEcho", iac({IAC, WILL, 1}) + "Secret: ", "Secret: ", iac({IAC, DO, 1})},
    {"WillEchoTwiceAnsweredOnce", iac({IAC, WILL, 1, IAC, WILL, 1}), "", iac({IAC, DO, 1})},
    {"EchoOnAndOff", iac({IAC, WILL, 1, IAC, WONT, 1}), "", iac({IAC, DO, 1, IAC, DONT, 1})},
    {"WillSga", iac({IAC, WILL, 3}), "", iac({IAC, DO, 3})},
    {"DoSga", iac({IAC, DO, 3}), "", iac({IAC, WILL, 3})},
    {"WillEor", iac({IAC, WILL, 25}), "", iac({IAC, DO, 25})},
    {"WillCompress2", iac({IAC, WILL, 86}), "", iac({IAC, DO, 86})},
    {"DoNaws", iac({IAC, DO, 31}), "", iac({IAC, WILL, 31, IAC, SB, 31, 0, 80, 0, 24, IAC, SE})},
    {"DoTtypeAndFourRounds",
     iac({IAC, DO, 24}) + iac({IAC, SB, 24, 1, IAC, SE, IAC, SB, 24, 1, IAC, SE}) +
         iac({IAC, SB, 24, 1, IAC, SE, IAC, SB, 24, 1, IAC, SE}),
     "",
     iac({IAC, WILL, 24}) + iac({IAC, SB, 24, 0}) + "QUORLE" + iac({IAC, SE}) +
         iac({IAC, SB, 24, 0}) + "XTERM-256COLOR" + iac({IAC, SE}) + iac({IAC, SB, 24, 0}) +
         "MTTS 0" + iac({IAC, SE}) + iac({IAC, SB, 24, 0}) + "MTTS 0" + iac({IAC, SE})},
    {"TtypeSendWithoutAgreementIgnored", iac({IAC, SB, 24, 1, IAC, SE}) + "x", "x", ""},
    {"CharsetOfferingUtf8",
     iac({IAC, DO, 42, IAC, SB, 42, 1}) + ";ISO-8859-1;utf-8" + iac({IAC, SE}), "",
     iac({IAC, WILL, 42, IAC, SB, 42, 2}) + "UTF-8" + iac({IAC, SE})},
    {"CharsetWithoutUtf8Rejected",
     iac({IAC, WILL, 42, IAC, SB, 42, 1}) + " ISO-8859-1 US-ASCII" + iac({IAC, SE}), "",
     iac({IAC, DO, 42, IAC, SB, 42, 3, IAC, SE})},
    {"UnknownOptionsRefusedOnce",
     iac({IAC, WILL, 200, IAC, DO, 200, IAC, WILL, 200, IAC, WONT, 200, IAC, DONT, 200}), "",
     iac({IAC, DONT, 200, IAC, WONT, 200, IAC, DONT, 200})},
    {"GmcpMsdpMsspAccepted", iac({IAC, WILL, 201, IAC, WILL, 69, IAC, WILL, 70}), "",
     iac({IAC, DO, 201, IAC, DO, 69, IAC, DO, 70})},
    {"NewEnvironRefused", iac({IAC, DO, 39}), "", iac({IAC, WONT, 39})},
    {"RefusalOfNothingUnanswered", iac({IAC, WONT, 1, IAC, DONT, 31}) + "ok", "ok", ""},
    {"DoEchoRefused", iac({IAC, DO, 1}), "", iac({IAC, WONT, 1})},
    {"SubnegotiationWithoutSeEndsAtTheNextCommand",
     iac({IAC, SB, 201}) + "abc" + iac({IAC, GA}) + "text", "<P>text", ""},
};

class StreamTest : public ::testing::TestWithParam<StreamCase> {};

// However the reads cut the stream, into two pieces or into single bytes, the outcome is the same.
TEST_P(StreamTest, EveryCutGivesTheSameTextAndAnswers) {
    const StreamCase& c = GetParam();
    // The bound is inclusive: cut 0 and cut size() leave one piece empty, which gives the uncut
    // stream as a case too.
    for (std::size_t cut = 0; cut <= c.stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        const Outcome o = feed({c.stream.substr(0, cut), c.stream.substr(cut)});
        EXPECT_EQ(o.shown, c.shown);
        EXPECT_EQ(o.answered, c.answered);
    }
    // Single bytes break a long command at all its inner positions at once, which no cut into two
    // pieces can do.
    std::vector<std::string> bytes;
    for (char ch : c.stream)
        bytes.emplace_back(1, ch);
    const Outcome o = feed(bytes);
    EXPECT_EQ(o.shown, c.shown);
    EXPECT_EQ(o.answered, c.answered);
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamTest, ::testing::ValuesIn(kStreams),
                         [](const auto& info) { return std::string(info.param.name); });

// Text quoted for the wire is read back by a telnet peer as exactly that text: every 255 doubled,
// nothing else touched, whatever surrounds it.
TEST(TelnetLayer, QuotedTextReadsBackAsItWas) {
    // The text with \xfb and \xfa holds command bytes that mean nothing without a 255 before them,
    // so they must stay single. The last text needs its length given, as a plain literal would
    // stop at the NUL.
    const std::string texts[] = {
        "",
        "plain",
        "\xff",
        "\xff\xff",
        "a\xff"
        "b\xff",
        "\xffx\xff",
        "\xfb\x01\xff\xfa",
        "\xe9t\xe9",
        std::string("nul\0\xff", 5),
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(testing::PrintToString(text));
        std::string quoted;
        telnet_quote_text(text, quoted);
        // Only the 255 bytes may add length: "\xff\xff" must grow from 2 to 4 bytes, "plain" must
        // stay at 5.
        std::size_t ffs = 0;
        for (char c : text)
            ffs += c == '\xff';
        EXPECT_EQ(quoted.size(), text.size() + ffs);
        TelnetState t;
        EXPECT_EQ(telnet_receive(t, quoted.data(), quoted.size()), quoted.size());
        EXPECT_EQ(drain(t), text);
        // A 255 left single would be read as the start of a command and could lose text or draw an
        // answer.
        EXPECT_EQ(t.replies, "");
    }
}

TEST(TelnetLayer, EchoEventsFollowTheServer) {
    // Four commands but two changes: the second WILL and the second WONT find the option already
    // in that state and make no event.
    const Outcome o = feed({iac({IAC, WILL, 1, IAC, WILL, 1, IAC, WONT, 1, IAC, WONT, 1})});
    EXPECT_EQ(o.events, (std::vector<TelnetEventKind>{TelnetEventKind::ServerEchoOn,
                                                      TelnetEventKind::ServerEchoOff}));
}

// GMCP and MSDP coming into force are events (the session greets the server then); their
// payloads are handed out only while agreed, MSSP's too.
TEST(TelnetLayer, OutOfBandOptionsAnnounceThemselvesAndTheirPayloads) {
    TelnetState t;
    // "Early" comes before option 201 is agreed and "Late" after it was withdrawn, so neither may
    // appear. The second WILL 201 changes nothing, and MSSP (70) comes into force without an event
    // of its own, though its payload is handed out.
    const std::string stream = iac({IAC, SB, 201}) + "Early" + iac({IAC, SE}) +
                               iac({IAC, WILL, 201, IAC, WILL, 69, IAC, WILL, 70, IAC, WILL, 201}) +
                               iac({IAC, SB, 201}) + "Char.Vitals {}" + iac({IAC, SE}) +
                               iac({IAC, SB, 70, 1}) + "NAME" + iac({2}) + "x" + iac({IAC, SE}) +
                               iac({IAC, WONT, 201, IAC, SB, 201}) + "Late" + iac({IAC, SE});
    telnet_receive(t, stream.data(), stream.size());
    std::vector<std::pair<TelnetEventKind, int>> seen;
    std::vector<std::string> payloads;
    for (const TelnetEvent& e : t.events) {
        seen.emplace_back(e.kind, e.option);
        if (e.kind == TelnetEventKind::Subnegotiation) payloads.push_back(e.payload);
    }
    using K = TelnetEventKind;
    EXPECT_EQ(seen, (std::vector<std::pair<TelnetEventKind, int>>{{K::ServerOptionOn, 201},
                                                                  {K::ServerOptionOn, 69},
                                                                  {K::Subnegotiation, 201},
                                                                  {K::Subnegotiation, 70},
                                                                  {K::ServerOptionOff, 201}}));
    EXPECT_EQ(payloads, (std::vector<std::string>{"Char.Vitals {}", "\x01NAME\x02x"}));
}

TEST(TelnetLayer, NawsAndTtypeTellTheTerminal) {
    TerminalIdentity term;
    term.type = "VT100";
    // The flags add up to the number sent in the third TTYPE round, here 7.
    term.mtts = MTTS_ANSI | MTTS_VT100 | MTTS_UTF8;
    term.columns = 255;  // a size byte of 255 is doubled
    // Sizes go out as two bytes, high byte first: 300 is 1 * 256 + 44, so 1, 44. The 255 columns
    // are 0, 255, and the doubling makes that 0, 255, 255.
    term.rows = 300;
    const Outcome o = feed({iac({IAC, DO, 31, IAC, DO,  24, IAC, SB, 24, 1, IAC, SE,
                                 IAC, SB, 24, 1,   IAC, SE, IAC, SB, 24, 1, IAC, SE})},
                           term);
    EXPECT_EQ(o.answered, iac({IAC, WILL, 31, IAC, SB, 31, 0, 255, 255, 1, 44, IAC, SE}) +
                              iac({IAC, WILL, 24}) + iac({IAC, SB, 24, 0}) + "QUORLE" +
                              iac({IAC, SE}) + iac({IAC, SB, 24, 0}) + "VT100" + iac({IAC, SE}) +
                              iac({IAC, SB, 24, 0}) + "MTTS 7" + iac({IAC, SE}));
}

TEST(TelnetLayer, WindowChangeIsSentOnlyAfterNawsWasAgreed) {
    TelnetState t;
    // Nothing may be sent yet, but the size must be remembered: the answer to DO 31 below carries
    // 100 by 40.
    telnet_window_changed(t, 100, 40);
    EXPECT_EQ(t.replies, "");
    const std::string doit = iac({IAC, DO, 31});
    telnet_receive(t, doit.data(), doit.size());
    EXPECT_EQ(t.replies, iac({IAC, WILL, 31, IAC, SB, 31, 0, 100, 0, 40, IAC, SE}));
    t.replies.clear();
    telnet_window_changed(t, 132, 50);
    EXPECT_EQ(t.replies, iac({IAC, SB, 31, 0, 132, 0, 50, IAC, SE}));
}

// Off asks the server to stop what is in force and refuses everything from then on; on accepts
// again. The server's answers to our refusals are not answered again.
TEST(TelnetLayer, NegotiationOffAndOn) {
    TelnetState t;
    const std::string offers = iac({IAC, WILL, 1, IAC, DO, 31});
    telnet_receive(t, offers.data(), offers.size());
    t.replies.clear();
    t.events.clear();
    telnet_set_negotiation(t, false);
    EXPECT_EQ(t.replies, iac({IAC, DONT, 1, IAC, WONT, 31}));
    // Only echo makes an event when it is switched off here; NAWS ends with just its WONT. ASSERT
    // is used because the next line indexes the vector.
    ASSERT_EQ(t.events.size(), 1u);
    EXPECT_EQ(t.events[0].kind, TelnetEventKind::ServerEchoOff);
    t.replies.clear();
    // The first two commands confirm our refusals and get no answer; the last two are new offers
    // and are refused.
    const std::string answers = iac({IAC, WONT, 1, IAC, DONT, 31, IAC, WILL, 3, IAC, DO, 24});
    telnet_receive(t, answers.data(), answers.size());
    EXPECT_EQ(t.replies, iac({IAC, DONT, 3, IAC, WONT, 24}));
    t.replies.clear();
    // Switching on sends nothing by itself, since the replies checked below hold only the answer
    // to the new offer. Option 3 was refused a moment ago and must now be accepted.
    telnet_set_negotiation(t, true);
    const std::string again = iac({IAC, WILL, 3});
    telnet_receive(t, again.data(), again.size());
    EXPECT_EQ(t.replies, iac({IAC, DO, 3}));
}

// A server toggling an option as fast as it can gets one answer per change, never a loop.
TEST(TelnetLayer, TogglingNeverLoops) {
    TelnetState t;
    std::string stream;
    for (int i = 0; i < 100; ++i)
        stream += iac({IAC, WILL, 3, IAC, WONT, 3});
    telnet_receive(t, stream.data(), stream.size());
    std::string expected;
    for (int i = 0; i < 100; ++i)
        expected += iac({IAC, DO, 3, IAC, DONT, 3});
    EXPECT_EQ(t.replies, expected);
}

TEST(TelnetLayer, EndlessSubnegotiationCostsBoundedMemoryAndTextAfterItShows) {
    TelnetState t;
    const std::string head = iac({IAC, SB, 201});
    telnet_receive(t, head.data(), head.size());
    const std::string chunk(1 << 16, 'x');
    for (int i = 0; i < 64; ++i) {  // 4 MB of payload
        telnet_receive(t, chunk.data(), chunk.size());
        // Capacity is checked, not size, because it shows the memory really held. The factor of
        // two leaves room for the string's growth in steps.
        ASSERT_LE(t.sb_payload.capacity(), 2 * SUBNEGOTIATION_LIMIT);
    }
    EXPECT_EQ(telnet_pending(t), 0u);
    // The end must still be recognised after the payload went over its limit, or "After" would be
    // swallowed as more payload.
    const std::string tail = iac({IAC, SE}) + "After";
    telnet_receive(t, tail.data(), tail.size());
    EXPECT_EQ(drain(t), "After");
}

// Agreement and start in one go: the WILL puts the option in force as it is read, so the start
// that follows is honoured, and the byte after SE is already compressed.
const std::string kStartCompression = iac({IAC, WILL, 86, IAC, SB, 86, IAC, SE});

// Compression starts in the middle of a read and the rest of that read is inflated; when the
// stream ends, plain text goes on - whatever the cuts.
TEST(TelnetCompression, StartsMidReadAndEndsIntoPlainText) {
    // The IAC GA lies inside the compressed part, so telnet commands have to be parsed after
    // inflating. "after" stands behind the end of the zlib data and must be read as plain bytes
    // again.
    const std::string stream = "before " + kStartCompression +
                               deflate_text("inside " + iac({IAC, GA}) + "more\r\n") + "after\r\n";
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        const Outcome o = feed({stream.substr(0, cut), stream.substr(cut)});
        EXPECT_EQ(o.shown, "before inside <P>more\r\nafter\r\n");
        EXPECT_EQ(o.answered, iac({IAC, DO, 86}));
        EXPECT_EQ(o.events, (std::vector<TelnetEventKind>{TelnetEventKind::CompressionStarted,
                                                          TelnetEventKind::CompressionEnded}));
    }
}

TEST(TelnetCompression, NotStartedUnlessAgreed) {
    // The WONT withdraws the option before the start arrives, so the start is ignored and "plain"
    // must not go to the inflater.
    const Outcome o =
        feed({iac({IAC, WILL, 86, IAC, WONT, 86}) + iac({IAC, SB, 86, IAC, SE}) + "plain"});
    EXPECT_EQ(o.shown, "plain");
}

TEST(TelnetCompression, CorruptStreamFailsAfterTheTextBeforeIt) {
    TelnetState t;
    // The stream is left unfinished, so the bytes appended next are read as compressed data. After
    // a finished stream they would count as plain text and nothing would fail.
    std::string good = deflate_text("good line\r\n", false);
    const std::string stream = kStartCompression + good + "\xff\xff\xff\xff garbage";
    std::size_t used = 0;
    while (!t.failed && used < stream.size())
        used += telnet_receive(t, stream.data() + used, stream.size() - used);
    EXPECT_TRUE(t.failed);
    EXPECT_FALSE(t.failure.empty());
    // Text inflated before the error stays available after the failure, while new input is turned
    // away with 0 bytes taken.
    EXPECT_EQ(drain(t), "good line\r\n");
    EXPECT_EQ(telnet_receive(t, "more", 4), 0u);
}

// A stream that inflates a thousandfold is taken in bounded steps: each call makes at most
// INFLATE_OUTPUT_LIMIT (plus one buffer) of text, and nothing is lost.
TEST(TelnetCompression, InflationIsBoundedPerCall) {
    // 20 << 20 is 20,971,520 bytes, and one repeated letter compresses to a tiny part of that.
    const std::string text(20 << 20, 'z');
    const std::string stream = kStartCompression + deflate_text(text);
    TelnetState t;
    std::size_t used = 0;
    std::size_t total = 0;
    std::string block;
    while (used < stream.size() || telnet_pending(t) > 0) {
        used += telnet_receive(t, stream.data() + used, stream.size() - used);
        ASSERT_LE(telnet_pending(t), INFLATE_OUTPUT_LIMIT + 16384 + 512);
        // Emptying the text before the next call makes the limit above measure what a single call
        // added.
        while (telnet_pending(t) > 0) {
            telnet_take_block(t, block, 512);
            ASSERT_EQ(block.find_first_not_of('z'), std::string::npos);
            total += block.size();
        }
    }
    EXPECT_EQ(total, text.size());
    // The end of the zlib stream must have been seen too, not just all of its text.
    EXPECT_FALSE(telnet_compressing(t));
}

}  // namespace
}  // namespace quorle
