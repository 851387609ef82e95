// The link of a session on its own, over a socket pair and with no client: server bytes to text
// and telnet answers however the receives fall, text to wire bytes in each charset, and how the
// link reports its end.
#include "session/link.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

namespace quorle::test {
namespace {

const std::string IAC = "\xff";

// A link on one end of a socket pair; the test plays the server on the other.
class LinkPair {
  public:
    explicit LinkPair(std::string_view charset = "UTF-8") {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        link.socket = fds[0];
        peer = fds[1];
        link.telnet.terminal_known = true;
        EXPECT_TRUE(charset_set(link.charset, charset)) << charset;
    }
    ~LinkPair() {
        if (link.socket >= 0) ::close(link.socket);
        if (peer >= 0) ::close(peer);
    }
    LinkPair(const LinkPair&) = delete;
    LinkPair& operator=(const LinkPair&) = delete;

    void send(std::string_view bytes) {
        ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Reads every block there is to read now, gathering what they held. Returns how the last
    // read ended.
    LinkEnd drain() {
        LinkEnd end = LinkEnd::open;
        while (end == LinkEnd::open && (link_buffered(link) > 0 || readable())) {
            link_read(link, read);
            text += read.text;
            for (const TelnetOutput& out : read.telnet) {
                replies += out.replies;
                for (const TelnetEvent& e : out.events)
                    events.push_back(static_cast<int>(e.kind));
            }
            end = read.end;
        }
        return end;
    }
    bool readable() const {
        pollfd p{link.socket, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }
    // What the server side has received so far.
    std::string received() const {
        std::string got;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

    Link link;
    int peer = -1;
    LinkRead read;
    std::string text;
    std::string replies;
    std::vector<int> events;
};

// Server text in the charset, as it goes on the wire: every 255 doubled.
std::string wire_text(std::string_view charset, std::string_view utf8) {
    CharsetState state;
    EXPECT_TRUE(charset_set(state, charset));
    std::string encoded;
    if (state.passthrough)
        encoded = utf8;
    else
        EXPECT_EQ(charset_encode(state, utf8, encoded), 0u) << charset;
    std::string quoted;
    telnet_quote_text(encoded, quoted);
    return quoted;
}

struct Sample {
    const char* charset;
    const char* utf8;
};
const Sample samples[] = {
    {"UTF-8", "caf\u00e9 \u00ff \u65e5\u672c\u8a9e"},
    {"ISO-8859-1", "caf\u00e9 \u00ff na\u00efve"},
    {"CP1252", "\u20ac 5 caf\u00e9"},
    {"CP437", "\u2554\u2550\u2557 caf\u00e9"},
    {"KOI8-R", "\u041f\u0440\u0438\u0432\u0435\u0442 \u043c\u0438\u0440"},
    {"SHIFT_JIS", "\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8"},
};

// Wherever the receives cut the server's bytes (inside a telnet command, a doubled 255 or a
// multi-byte character), the text, the answers and the events come out the same.
TEST(LinkTest, ServerBytesCutAnywhereGiveTheSameTextAndAnswers) {
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.charset);
        const std::string utf8 = s.utf8;
        // WILL ECHO, DO NAWS and a TTYPE request each get their answer; GA ends a prompt.
        const std::string stream =
            "Welcome " + wire_text(s.charset, utf8) + "\r\n" + IAC + "\xfb\x01" + IAC + "\xfd\x1f" +
            IAC + "\xfd\x18" + std::string(600, 'x') + "\r\n" + IAC + "\xfa\x18\x01" + IAC +
            "\xf0" + "Name: " + IAC + "\xf9" + wire_text(s.charset, utf8) + "\n";
        LinkPair whole(s.charset);
        whole.send(stream);
        ::shutdown(whole.peer, SHUT_WR);
        ASSERT_EQ(whole.drain(), LinkEnd::closed_by_server);
        EXPECT_EQ(whole.text,
                  "Welcome " + utf8 + "\r\n" + std::string(600, 'x') + "\r\nName: " + utf8 + "\n");
        EXPECT_NE(whole.replies.find(IAC + "\xfd\x01"), std::string::npos);      // DO ECHO
        EXPECT_NE(whole.replies.find(IAC + "\xfb\x1f"), std::string::npos);      // WILL NAWS
        EXPECT_NE(whole.replies.find(IAC + "\xfa\x18\x00"), std::string::npos);  // TTYPE IS
        ASSERT_FALSE(whole.events.empty());
        for (std::size_t cut = 1; cut < stream.size(); ++cut) {
            LinkPair pair(s.charset);
            pair.send(stream.substr(0, cut));
            ASSERT_EQ(pair.drain(), LinkEnd::open) << cut;
            pair.send(stream.substr(cut));
            ::shutdown(pair.peer, SHUT_WR);
            ASSERT_EQ(pair.drain(), LinkEnd::closed_by_server) << cut;
            ASSERT_EQ(pair.text, whole.text) << cut;
            ASSERT_EQ(pair.replies, whole.replies) << cut;
            ASSERT_EQ(pair.events, whole.events) << cut;
        }
    }
}

// Typed text leaves in the session's charset with 255 doubled and CR LF; what the charset
// cannot hold goes as '?' and is counted.
TEST(LinkTest, TextGoesOutInTheCharsetWithIacDoubled) {
    const struct {
        const char* charset;
        const char* utf8;
        std::string wire;
        std::size_t unsendable;
    } cases[] = {
        {"UTF-8", "say caf\u00e9", "say caf\xc3\xa9\r\n", 0},
        {"ISO-8859-1", "say \u00ff", "say \xff\xff\r\n", 0},
        {"ISO-8859-1", "caf\u00e9 \u65e5", "caf\xe9 ?\r\n", 1},
        {"CP1252", "\u20ac\u00ff", "\x80\xff\xff\r\n", 0},
        {"CP437", "\u2554\u00e9", "\xc9\x82\r\n", 0},
        {"KOI8-R", "\u041f\u0440\u0438", "\xf0\xd2\xc9\r\n", 0},
        {"SHIFT_JIS", "\u65e5\u672c", "\x93\xfa\x96\x7b\r\n", 0},
        {"UTF-8", "", "\r\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.charset) + " " + c.utf8);
        LinkPair pair(c.charset);
        EXPECT_EQ(link_send_line(pair.link, c.utf8), LinkSend::sent);
        EXPECT_EQ(pair.received(), c.wire);
        EXPECT_EQ(pair.link.charset_unsendable, c.unsendable);
        EXPECT_EQ(pair.link.bytes_sent, c.wire.size());
    }
}

// Negotiation bytes go as they are, 255s and all.
TEST(LinkTest, RawBytesGoAsTheyAre) {
    LinkPair pair("ISO-8859-1");
    const std::string bytes = IAC + "\xfa\xc9" + "Core.Hello {}" + IAC + "\xf0";
    EXPECT_EQ(link_send_raw(pair.link, bytes), LinkSend::sent);
    EXPECT_EQ(pair.received(), bytes);
}

// How a link ends: the server closing, a compressed stream that is corrupt, a dead peer on
// sending; and a server that reads nothing fills the queue to its limit and no further.
TEST(LinkTest, EndsComeBackAsResults) {
    {
        LinkPair pair;
        pair.send("bye\r\n");
        ::close(pair.peer);
        pair.peer = -1;
        EXPECT_EQ(pair.drain(), LinkEnd::closed_by_server);
        EXPECT_EQ(pair.text, "bye\r\n");
        EXPECT_EQ(pair.read.read_error, 0);
    }
    {
        LinkPair pair;
        // WILL COMPRESS2, then a compressed stream that is no zlib stream at all.
        pair.send("before\r\n" + IAC + "\xfb\x56" + IAC + "\xfa\x56" + IAC + "\xf0" +
                  "this is not deflate data at all");
        EXPECT_EQ(pair.drain(), LinkEnd::failed);
        EXPECT_EQ(pair.text, "before\r\n");
        EXPECT_EQ(pair.replies, IAC + "\xfd\x56");  // DO COMPRESS2
        EXPECT_FALSE(pair.read.failure.empty());
        EXPECT_EQ(pair.read.failure, pair.link.telnet.failure);
        // The failure stays: the next read says so again without touching the socket.
        link_read(pair.link, pair.read);
        EXPECT_EQ(pair.read.end, LinkEnd::failed);
    }
    {
        LinkPair pair;
        ::close(pair.peer);
        pair.peer = -1;
        EXPECT_EQ(link_send_line(pair.link, "north"), LinkSend::failed);
    }
    {
        LinkPair pair;
        const std::string chunk(std::size_t{1} << 20, 'x');
        LinkSend result = LinkSend::sent;
        std::size_t sent = 0;
        while (result != LinkSend::queue_over_limit && sent <= SEND_QUEUE_LIMIT + chunk.size()) {
            result = link_send_raw(pair.link, chunk);
            sent += chunk.size();
            // A peer that reads nothing is no dead peer.
            ASSERT_NE(result, LinkSend::failed);
        }
        EXPECT_EQ(result, LinkSend::queue_over_limit);
        EXPECT_GT(link_queued(pair.link), SEND_QUEUE_LIMIT);
        EXPECT_LE(link_queued(pair.link), SEND_QUEUE_LIMIT + chunk.size());
    }
}

// Text that waits keeps its order: what comes later queues behind it, and a flush sends it as
// the server reads. The first byte to wait says so once.
TEST(LinkTest, QueuedTextKeepsItsOrder) {
    LinkPair pair;
    const std::string big(std::size_t{4} << 20, 'a');
    EXPECT_EQ(link_send_raw(pair.link, big), LinkSend::began_waiting);
    ASSERT_GT(link_queued(pair.link), 0u);
    EXPECT_EQ(link_send_line(pair.link, "after"), LinkSend::sent);
    std::string got;
    for (int round = 0; round < 100000 && got.size() < big.size() + 7; ++round) {
        got += pair.received();
        ASSERT_EQ(link_flush(pair.link), LinkSend::sent);
    }
    EXPECT_EQ(link_queued(pair.link), 0u);
    EXPECT_EQ(got.size(), big.size() + 7);
    EXPECT_EQ(got.substr(big.size()), "after\r\n");
    EXPECT_EQ(pair.link.bytes_sent, big.size() + 7);
}

}  // namespace
}  // namespace quorle::test
