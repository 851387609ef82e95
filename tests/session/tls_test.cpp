// TLS sessions against real TLS servers on 127.0.0.1 with certificates made for each test: the
// certificate checks and their messages, the handshake inside the network loop, and the stream
// after it (ends, garbage, volume).
#include "tls/tls.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <string>

#include "app/startup.h"
#include "base/client.h"
#include "session/connection.h"
#include "session/session.h"
#include "session/session_record.h"
#include "session/transport.h"
#include "support/loopback_server.h"
#include "support/scratch_dir.h"
#include "support/test_client.h"
#include "support/tls_server.h"

namespace quorle::test {
namespace {

using namespace std::chrono_literals;

// The fingerprint in the colon form the client shows.
std::string with_colons(const std::string& hex) {
    std::string text;
    // Every pair but the first gets a colon before it: "0011aa" becomes "00:11:aa", and 64 digits
    // become 95 characters.
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        if (i) text += ':';
        text += hex.substr(i, 2);
    }
    return text;
}

class TlsSessionTest : public ::testing::Test {
  protected:
    // The variables are set before a session is opened, since OpenSSL reads them when it loads its
    // default certificate locations. Setting the directory as well keeps the system's own
    // certificates out. SIGPIPE is ignored so that writing to a connection the server has closed
    // gives an error instead of ending the test program.
    TlsSessionTest() : certs(dir.path()) {
        // The test CA is the only trusted one.
        ::setenv("SSL_CERT_FILE", certs.ca_file().c_str(), 1);
        ::setenv("SSL_CERT_DIR", dir.path().c_str(), 1);
        ::signal(SIGPIPE, SIG_IGN);
    }

    // Runs network passes, collecting the screen, until `done` holds or the time is up.
    bool pump(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // The condition is tested before the clock, so whatever the last pass brought in still
            // counts even if the time ran out during that pass.
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            network_pass(client, 20);
            screen += t.out();
        }
    }
    // Searches everything collected since screen was last cleared, so text that came before the
    // call counts too. Tests that reuse a wording clear screen first.
    bool pump_for_text(std::string_view text, std::chrono::milliseconds timeout = 10s) {
        return pump([&] { return screen.find(text) != std::string::npos; }, timeout);
    }
    // Opens a TLS session with #session and waits for the handshake to end either way.
    // `typed` is a line typed right after, before the handshake can have ended.
    Session* open(const std::string& name, const std::string& address,
                  const std::string& typed = "") {
        t.type("#session {" + name + "} {" + address + "}");
        // No network pass has run since #session, and the handshake advances only in those passes,
        // so this line is certain to be typed while it is still going on.
        if (!typed.empty()) t.type(typed);
        screen += t.out();
        Session* s = find_session(client, name);
        if (!s) return nullptr;
        // The session is looked up by name each time round, because a failed handshake removes it
        // and an old pointer could then be dangling.
        pump([&] { return find_session(client, name) == nullptr || !handshaking(name); });
        // A null result means the session was refused; otherwise the handshake is over and the
        // session is open.
        return find_session(client, name);
    }
    bool handshaking(const std::string& name) {
        Session* s = find_session(client, name);
        // The state is read from the text shown to the player. If that wording changes, this is
        // false from the start and open() returns before the handshake has ended.
        return s && transport_details(*s) == "TLS handshake under way";
    }

    // The order of these members matters: certs is built from dir's path and client refers into t,
    // so dir and t must come before them.
    ScratchDir dir{"tls"};
    TestCertificates certs;
    TestClient t;
    Client& client = t.client;
    std::string screen;
};

TEST(TlsFingerprint, ParsesBothFormsAndRefusesEverythingElse) {
    // Upper and lower case digits are mixed on purpose: both are read, and the formatted result is
    // always upper case.
    const std::string hex = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";
    // The refused texts are each off by little: 31 bytes, 33 bytes, a letter past f, a dash in
    // place of the first colon, and the colon form with its last digit missing.
    struct Case {
        std::string text;
        bool ok;
    } cases[] = {
        {hex, true},
        {with_colons(hex), true},
        {hex.substr(0, 62), false},
        {hex + "00", false},
        {hex.substr(0, 63) + "g", false},
        {with_colons(hex).replace(2, 1, "-"), false},
        {with_colons(hex).substr(0, 94), false},
        {"", false},
    };
    for (const Case& c : cases) {
        auto fp = tls::parse_fingerprint(c.text);
        EXPECT_EQ(fp.has_value(), c.ok) << c.text;
        if (fp) {
            EXPECT_EQ(
                tls::format_fingerprint(*fp),
                with_colons("00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF"));
        }
    }
}

TEST(TlsTransport, WordsAfterThePort) {
    const std::string hex(64, 'a');
    // Two kinds of refusal are kept apart. A word other than tls is returned in unknown and leaves
    // tls false, and of several words only the first is named. A bad fingerprint after tls leaves
    // tls true, sets malformed and gives no pin.
    struct Case {
        std::string port_text;
        bool tls, pinned, malformed;
        std::string unknown;  // the word refused
    } cases[] = {
        {"4000", false, false, false, ""},
        {"4000 anything else", false, false, false, "anything"},
        {"4000 ssl", false, false, false, "ssl"},
        {"4000 tls1.2 " + hex, false, false, false, "tls1.2"},
        // A port followed by letters is the number at its start, as it always was.
        {"4000tls", false, false, false, ""},
        {"4000 tls", true, false, false, ""},
        {"4000  TLS ", true, false, false, ""},
        {"4000 tls " + hex, true, true, false, ""},
        {"4000 tls " + with_colons(hex), true, true, false, ""},
        {"4000 tls xyz", true, false, true, ""},
        {"4000 tls " + hex + " more", true, false, true, ""},
        {"4000 tls " + hex.substr(1), true, false, true, ""},
    };
    for (const Case& c : cases) {
        TransportRequest r = parse_transport(c.port_text);
        EXPECT_EQ(r.tls, c.tls) << c.port_text;
        EXPECT_EQ(r.pin.has_value(), c.pinned) << c.port_text;
        EXPECT_EQ(r.malformed, c.malformed) << c.port_text;
        EXPECT_EQ(r.unknown, c.unknown) << c.port_text;
    }
}

// Every certificate check: what opens, what is refused, and the message that says why.
TEST_F(TlsSessionTest, CertificateChecks) {
    struct Case {
        std::string label;
        std::string names;
        TestCertificates::Kind kind;
        // Both are seconds counted from now: -3600 to 86400 runs from an hour ago to a day ahead,
        // -7200 to -3600 ended an hour ago, and 3600 to 7200 has yet to begin.
        long from, until;
        // The host decides which certificate entry has to match: an IP entry for the address, a
        // DNS entry for the name.
        std::string host;  // "127.0.0.1" or "localhost"
        std::string pin;   // "right", "wrong" or ""
        bool opens;
        std::string reason;  // in the refusal
    } cases[] = {
        {"valid-ip", "IP:127.0.0.1", TestCertificates::Kind::signed_by_ca, -3600, 86400,
         "127.0.0.1", "", true, ""},
        {"valid-name", "DNS:localhost", TestCertificates::Kind::signed_by_ca, -3600, 86400,
         "localhost", "", true, ""},
        {"wrong-ip", "DNS:game.example,IP:127.0.0.2", TestCertificates::Kind::signed_by_ca, -3600,
         86400, "127.0.0.1", "", false, "IP address mismatch"},
        {"wrong-name", "DNS:game.example", TestCertificates::Kind::signed_by_ca, -3600, 86400,
         "localhost", "", false, "hostname mismatch"},
        {"expired", "IP:127.0.0.1", TestCertificates::Kind::signed_by_ca, -7200, -3600, "127.0.0.1",
         "", false, "certificate has expired"},
        {"not-yet", "IP:127.0.0.1", TestCertificates::Kind::signed_by_ca, 3600, 7200, "127.0.0.1",
         "", false, "certificate is not yet valid"},
        {"self", "IP:127.0.0.1", TestCertificates::Kind::self_signed, -3600, 86400, "127.0.0.1", "",
         false, "self-signed certificate"},
        {"self-pinned", "IP:127.0.0.1", TestCertificates::Kind::self_signed, -3600, 86400,
         "127.0.0.1", "right", true, ""},
        // A pin is all that counts: name and dates are not looked at.
        {"expired-pinned", "DNS:game.example", TestCertificates::Kind::self_signed, -7200, -3600,
         "127.0.0.1", "right", true, ""},
        {"self-wrong-pin", "IP:127.0.0.1", TestCertificates::Kind::self_signed, -3600, 86400,
         "127.0.0.1", "wrong", false, "does not match the pinned fingerprint"},
        {"valid-wrong-pin", "IP:127.0.0.1", TestCertificates::Kind::signed_by_ca, -3600, 86400,
         "127.0.0.1", "wrong", false, "does not match the pinned fingerprint"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CertificateFiles files = certs.make(c.label, c.names, c.kind, c.from, c.until);
        const std::string fingerprint = certificate_fingerprint(files.cert);
        // Well formed, so it passes the parser and is refused only when compared with the server's
        // certificate.
        const std::string wrong(64, 'A');
        TlsServer server(files);
        std::string address = c.host + " " + std::to_string(server.port()) + " tls";
        // The right pin is given as bare digits and the wrong one with colons, so both forms pass
        // through #session.
        if (c.pin == "right") address += " " + fingerprint;
        if (c.pin == "wrong") address += " " + with_colons(wrong);
        screen.clear();
        // Typed before the handshake could end: sent only through an accepted TLS session.
        open(c.label, address, "secret " + c.label);
        // Asks the server how the handshake ended on its side, so that success is not judged by
        // the client's word alone.
        const bool handshake_ok = server.wait_handshake();
        Session* s = find_session(client, c.label);
        if (c.opens) {
            ASSERT_TRUE(handshake_ok) << server.handshake_error();
            ASSERT_NE(s, nullptr) << screen;
            EXPECT_EQ(client.active_session, s);
            // The line typed during the handshake was held back and is sent once the certificate
            // is accepted.
            EXPECT_TRUE(server.wait_for_text("secret " + c.label + "\r\n"));
            server.send("Welcome to " + c.label + "\r\n");
            EXPECT_TRUE(pump_for_text("Welcome to " + c.label)) << screen;
            // TLS server names are host names, not addresses, so the name is looked at only in the
            // localhost case.
            if (c.host == "localhost") {
                EXPECT_EQ(server.server_name(), "localhost");
            }
            // The next case must start without an active session: the refused ones expect
            // active_session to be null afterwards.
            close_session(client, s);
            client.active_session = nullptr;
            t.out();
            continue;
        }
        EXPECT_EQ(s, nullptr);
        EXPECT_EQ(client.active_session, nullptr);
        // Without a pin the reason has to follow the colon directly. With a pin only the start of
        // the line is fixed here, and the reason is looked for anywhere on the screen.
        const std::string line = c.pin.empty()
                                     ? "#TLS CERTIFICATE OF '" + c.label + "' REFUSED: " + c.reason
                                     : "#TLS CERTIFICATE OF '" + c.label + "' REFUSED: ";
        EXPECT_NE(screen.find(line), std::string::npos) << screen;
        EXPECT_NE(screen.find(c.reason), std::string::npos) << screen;
        EXPECT_NE(screen.find("NO SESSION OPENED, NOTHING SENT."), std::string::npos);
        // That message belongs to sessions that had opened; a refused one never did.
        EXPECT_EQ(screen.find("DIED"), std::string::npos) << screen;
        // A wrong pin shows both fingerprints for comparison. Without a pin the server's
        // fingerprint is shown together with a complete #session line that pins it.
        if (c.pin == "wrong") {
            EXPECT_NE(screen.find("#PINNED FINGERPRINT:   " + with_colons(wrong)),
                      std::string::npos)
                << screen;
            EXPECT_NE(screen.find("#SERVER'S FINGERPRINT: " + with_colons(fingerprint)),
                      std::string::npos)
                << screen;
        } else {
            EXPECT_NE(screen.find("#SHA-256 FINGERPRINT: " + with_colons(fingerprint)),
                      std::string::npos)
                << screen;
            EXPECT_NE(screen.find("#IF YOU TRUST IT: #session {" + c.label + "} {" + c.host + " " +
                                  std::to_string(server.port()) + " tls " +
                                  with_colons(fingerprint) + "}"),
                      std::string::npos)
                << screen;
        }
        EXPECT_EQ(server.received(), "");
        // received() being empty covers what came through TLS. This looks for the typed line among
        // the raw bytes that arrived after the handshake failed, where it would stand in clear.
        EXPECT_EQ(server.raw_after_failure().find("secret"), std::string::npos);
    }
}

// The pinned form the refusal offers is accepted as it stands.
TEST_F(TlsSessionTest, PinnedFormFromTheRefusalOpens) {
    CertificateFiles files =
        certs.make("self", "IP:127.0.0.1", TestCertificates::Kind::self_signed);
    std::string offered;
    {
        // The inner block ends this server before the second one starts. The second uses the same
        // certificate, so the offered fingerprint still fits, but it listens on a port of its own.
        TlsServer server(files);
        EXPECT_EQ(open("g", server.address() + " tls"), nullptr);
        const std::size_t at = screen.find("#IF YOU TRUST IT: ");
        ASSERT_NE(at, std::string::npos) << screen;
        // "#IF YOU TRUST IT: " is 18 characters long. The client ends lines with \n\r, so cutting
        // at \n leaves no stray \r in the command.
        offered = screen.substr(at + 18, screen.find('\n', at) - at - 18);
    }
    TlsServer server(files);
    // Despite its name this holds the rest of the line from the port on, such as "40001 tls
    // AA:...}". The replacement below takes only the part up to the first space, here five
    // characters, and puts the new port there.
    const std::string old_port = offered.substr(offered.find(' ', offered.find("127.0.0.1")) + 1);
    offered.replace(offered.find(old_port.substr(0, old_port.find(' '))), old_port.find(' '),
                    std::to_string(server.port()));
    t.type(offered);
    screen += t.out();
    // The client moves its side of the handshake only in network_pass, on this same thread. The
    // server is therefore asked in slices of 10 ms, as one long wait would hold up the client it
    // waits for.
    EXPECT_TRUE(pump([&] { return server.wait_handshake(10ms); })) << offered << screen;
    // The server being done does not mean the client is, so the client's side is awaited
    // separately.
    EXPECT_TRUE(pump([&] { return find_session(client, "g") && !handshaking("g"); }));
}

TEST_F(TlsSessionTest, OldProtocolAndPlainServersAreRefusedCleanly) {
    CertificateFiles files =
        certs.make("old", "IP:127.0.0.1", TestCertificates::Kind::signed_by_ca);
    // Lowest and highest version are both TLS 1.1, so the server has nothing newer to agree on.
    TlsServer old(files, {TLS1_1_VERSION, TLS1_1_VERSION});
    EXPECT_EQ(open("old", old.address() + " tls"), nullptr);
    EXPECT_FALSE(old.wait_handshake());
    // Only the start of the message is compared; the reason after the colon is left open.
    EXPECT_NE(screen.find("#TLS HANDSHAKE WITH 'old' FAILED: "), std::string::npos) << screen;

    screen.clear();
    LoopbackServer plain;
    // open() is not used because it would wait for the handshake to end, and the text below has to
    // be written while it is still under way.
    t.type("#session {plain} {" + plain.address() + " tls}");
    ASSERT_TRUE(plain.wait_for_connections(1));
    write_to_mud(client, "password", find_session(client, "plain"));
    // The client expects a TLS record and gets plain text, which makes the handshake fail. The
    // text itself must not reach the screen.
    plain.send("Welcome to a plain game!\r\nBy what name do you wish to be known? ");
    EXPECT_TRUE(pump_for_text("#TLS HANDSHAKE WITH 'plain' FAILED: ")) << screen;
    EXPECT_EQ(find_session(client, "plain"), nullptr);
    EXPECT_EQ(screen.find("Welcome"), std::string::npos);
    EXPECT_EQ(screen.find("DIED"), std::string::npos) << screen;
    // Only the client's hello went out, never the typed text.
    plain.wait_for([](const std::string& got) { return !got.empty(); });
    // The wait before this makes sure there is something to search, as an empty string would pass
    // this check whatever the client did.
    EXPECT_EQ(plain.received().find("password"), std::string::npos);
}

TEST_F(TlsSessionTest, MalformedFingerprintOpensNothing) {
    LoopbackServer server;
    // Three ways to be wrong: far too short, one digit short, and the right length with letters
    // that are not hex digits.
    for (const std::string& fp : {std::string("abc"), std::string(63, 'a'), std::string(64, 'x')}) {
        t.type("#session {x} {" + server.address() + " tls " + fp + "}");
        EXPECT_NE(t.out().find("#TLS WANTS NOTHING OR A SHA-256 FINGERPRINT"), std::string::npos);
        EXPECT_EQ(find_session(client, "x"), nullptr);
    }
    // One server stands for all three attempts, so a connection made by any of them would show up
    // here.
    EXPECT_FALSE(server.wait_for_connections(1, 200ms));
}

// Only tls may follow the port: any other word is refused before a connection is tried, so a
// login never crosses in clear because of a misspelt word. tls in any case, with or without a
// fingerprint, still connects.
TEST_F(TlsSessionTest, OnlyTlsMayFollowThePort) {
    const std::string hex(64, 'a');
    struct Case {
        std::string words;
        bool connects;
    } cases[] = {
        {"ssl", false},        {"tsl", false},
        {"tls1.2", false},     {"TLS?", false},
        {"ssl " + hex, false}, {"starttls", false},
        {"tls", true},         {"TLS", true},
        {"tls " + hex, true},  {"Tls " + with_colons(hex), true},
    };
    int connections = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        LoopbackServer server;
        // The counter rises only when a session opens, so sessions that stay open get different
        // names, while refused attempts simply use the same name again.
        const std::string name = "x" + std::to_string(connections);
        screen.clear();
        t.type("#session {" + name + "} {" + server.address() + " " + c.words + "}");
        screen += t.out();
        if (c.connects) {
            // The handshake with this plain server is left to fail on its own; that is another
            // test.
            EXPECT_TRUE(server.wait_for_connections(1)) << screen;
            EXPECT_EQ(screen.find("#UNKNOWN WORD"), std::string::npos) << screen;
            // No network pass runs in this test, so the handshake cannot have failed yet and the
            // session must still be listed.
            EXPECT_NE(find_session(client, name), nullptr);
            ++connections;
            continue;
        }
        // Only the first word is named in the message: "ssl" followed by a fingerprint gives
        // "ssl".
        const std::string word = c.words.substr(0, c.words.find(' '));
        // The whole screen is compared, so the refusal must be the only output, without "Trying to
        // connect" before it.
        EXPECT_EQ(screen, "#UNKNOWN WORD {" + word +
                              "} AFTER THE PORT: ONLY tls MAY FOLLOW IT. NO SESSION OPENED.\n\r> ");
        EXPECT_EQ(find_session(client, name), nullptr);
        EXPECT_FALSE(server.wait_for_connections(1, 200ms));
    }
    // Four rows are marked as connecting, and each of them must have got that far.
    EXPECT_EQ(connections, 4);
}

// A server that accepts and never answers: the client goes on meanwhile, then gives up.
TEST_F(TlsSessionTest, StalledHandshakeTimesOutWhileTheClientGoesOn) {
    client.testing.tls_handshake_timeout = 3000ms;
    LoopbackServer other;
    t.type("#session {other} {" + other.address() + "}");
    ASSERT_TRUE(other.wait_for_connections(1));
    LoopbackServer silent;
    const auto asked = std::chrono::steady_clock::now();
    t.type("#session {slow} {" + silent.address() + " tls}");
    ASSERT_TRUE(silent.wait_for_connections(1));
    Session* slow = find_session(client, "slow");
    ASSERT_NE(slow, nullptr);
    EXPECT_EQ(client.active_session, slow);
    t.type("north");  // waits for the handshake, then goes with its failure

    // Meanwhile the other session is served and commands run.
    other.send("Other game text\r\n");
    t.type("#snoop other");
    EXPECT_TRUE(pump_for_text("Other game text", 2500ms)) << screen;
    t.type("#showme still here");
    screen += t.out();
    EXPECT_NE(screen.find("still here"), std::string::npos);
    // Unless the machine was too slow to tell, all that happened while the handshake waited.
    if (std::chrono::steady_clock::now() - asked < 2500ms) {
        EXPECT_NE(find_session(client, "slow"), nullptr);
    }

    EXPECT_TRUE(pump_for_text("#TLS HANDSHAKE WITH 'slow' FAILED: no answer within 3 s")) << screen;
    EXPECT_EQ(find_session(client, "slow"), nullptr);
    EXPECT_EQ(client.active_session, find_session(client, "other"));
    EXPECT_EQ(silent.received().find("north"), std::string::npos);
}

// The handshake's deadline goes by the platform's clock: with it standing still the session
// waits, and it fails on the millisecond its time is up.
TEST_F(TlsSessionTest, HandshakeDeadlineFollowsThePlatformClock) {
    t.platform.steady_clock_ms = 5000000;
    LoopbackServer silent;
    t.type("#session {slow} {" + silent.address() + " tls}");
    ASSERT_TRUE(silent.wait_for_connections(1));
    ASSERT_NE(find_session(client, "slow"), nullptr);
    EXPECT_EQ(handshake_wait_ms(client, 60000), 10000);
    t.platform.steady_clock_ms += 9999;
    advance_handshakes(client);
    EXPECT_NE(find_session(client, "slow"), nullptr);
    EXPECT_EQ(handshake_wait_ms(client, 60000), 1);
    t.platform.steady_clock_ms += 1;
    EXPECT_EQ(handshake_wait_ms(client, 60000), 0);
    screen += t.out();
    advance_handshakes(client);
    screen += t.out();
    EXPECT_EQ(find_session(client, "slow"), nullptr);
    EXPECT_NE(screen.find("#TLS HANDSHAKE WITH 'slow' FAILED: no answer within 10 s. NO SESSION "
                          "OPENED, NOTHING SENT."),
              std::string::npos)
        << screen;
}

// Text past the queue's limit closes the session at once, handshake or not: waiting for room
// would hold out the very loop that advances the handshake.
TEST_F(TlsSessionTest, MoreThanTheQueueHoldsTypedDuringTheHandshakeDoesNotHang) {
    client.testing.tls_handshake_timeout = 2000ms;
    LoopbackServer silent;
    t.type("#session {slow} {" + silent.address() + " tls}");
    ASSERT_TRUE(silent.wait_for_connections(1));
    Session* slow = find_session(client, "slow");
    ASSERT_NE(slow, nullptr);
    screen += t.out();
    write_to_mud(client, std::string(SEND_QUEUE_LIMIT + 1, 'x'), slow);
    EXPECT_TRUE(slow->closed);
    screen += t.out();
    EXPECT_NE(
        screen.find("#SERVER OF SESSION 'slow' READS NOTHING: MORE THAN 16 MB WAIT TO BE SENT."),
        std::string::npos)
        << screen;
    EXPECT_EQ(find_session(client, "slow"), nullptr);
    // The server saw only the client's hello (whose random bytes may hold an 'x' or two).
    EXPECT_EQ(silent.received().find(std::string(64, 'x')), std::string::npos);
}

class TlsStreamTest : public TlsSessionTest {
  protected:
    void SetUp() override {
        files = certs.make("game", "IP:127.0.0.1", TestCertificates::Kind::signed_by_ca);
    }
    // The expectation in here does not stop the test, and the result is null if the session was
    // refused, so callers check it themselves.
    Session* connect(TlsServer& server) {
        Session* s = open("game", server.address() + " tls");
        EXPECT_TRUE(server.wait_handshake());
        return s;
    }
    CertificateFiles files;
};

TEST_F(TlsStreamTest, EveryEndingClosesTheSessionAfterItsText) {
    struct Case {
        std::string label;
        std::function<void(TlsServer&)> end;
        bool error_shown;
    } cases[] = {
        {"close_notify", [](TlsServer& s) { s.close(true); }, false},
        {"tcp close", [](TlsServer& s) { s.close(false); }, false},
        // A record cut short by the close: the whole ones before it still show.
        {"mid-record",
         [](TlsServer& s) {
             // The header announces 0x0040 = 64 bytes but only 20 follow before the close. The
             // length 5 is given to the string because the header contains a zero byte, at which a
             // plain literal would end.
             s.send_raw(std::string("\x17\x03\x03\x00\x40", 5) + std::string(20, 'x'));
             s.close(false);
         },
         false},
        // Bytes that are no TLS record, or a record that does not decrypt.
        {"garbage", [](TlsServer& s) { s.send_raw("HTTP/1.0 200 OK\r\n\r\nplain text"); }, true},
        {"bad record",
         [](TlsServer& s) {
             // All 0x0030 = 48 announced bytes are there, so the record is complete and fails only
             // when it is decrypted.
             s.send_raw(std::string("\x17\x03\x03\x00\x30", 5) + std::string(48, '\x5a'));
         },
         true},
        {"huge length",
         [](TlsServer& s) {
             // 0xffff announces 65535 bytes, more than TLS allows in a record, so the header alone
             // is enough for an error.
             s.send_raw(std::string("\x17\x03\x03\xff\xff", 5) + std::string(100, '\0'));
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TlsServer server(files);
        screen.clear();
        // Cleared for each case, or a read error left by an earlier one would satisfy the check
        // below.
        t.platform.err.clear();
        ASSERT_NE(connect(server), nullptr);
        server.send("Last words\r\n");
        c.end(server);
        EXPECT_TRUE(pump_for_text("#SESSION 'game' DIED.")) << screen;
        EXPECT_NE(screen.find("Last words"), std::string::npos) << screen;
        // Text received before the ending must be shown before the message that reports it.
        EXPECT_LT(screen.find("Last words"), screen.find("DIED"));
        EXPECT_EQ(find_session(client, "game"), nullptr);
        if (c.error_shown) {
            EXPECT_NE(t.platform.err.find("read error"), std::string::npos);
        }
        // Frees this case's session before the next one opens under the same name.
        client.reap_closed_sessions();
    }
}

TEST_F(TlsStreamTest, TenMegabytesArriveWhole) {
    TlsServer server(files);
    Session* s = connect(server);
    ASSERT_NE(s, nullptr);
    std::string sent;
    for (int i = 0; sent.size() < (10u << 20); ++i)
        sent += "line " + std::to_string(i) + " " + std::string(40 + i % 50, 'a' + i % 26) + "\r\n";
    server.send(sent + "END-OF-FLOOD\r\n");
    std::string shown;
    ASSERT_TRUE(pump(
        [&] {
            // Each pass moves the new text into shown and searches there, so the end marker is
            // found even if it arrives split over two passes.
            shown += screen;
            screen.clear();
            return shown.find("END-OF-FLOOD") != std::string::npos;
        },
        60s));
    // The screen holds the same text; only its line ends may differ.
    auto text_only = [](const std::string& in) {
        std::string out;
        out.reserve(in.size());
        for (char ch : in)
            if (ch != '\r' && ch != '\n') out += ch;
        return out;
    };
    const std::string expected = text_only(sent);
    const std::string got = text_only(shown);
    // Other output may stand before the flood, so the comparison starts at its first line. It
    // covers only the length of the expected text, which leaves out the end marker.
    const std::size_t at = got.find("line 0 ");
    ASSERT_NE(at, std::string::npos);
    // A plain true or false keeps ten megabytes of text out of the failure message.
    EXPECT_TRUE(got.compare(at, expected.size(), expected) == 0);
    // And the other way: typed text goes out through the same stream.
    write_to_mud(client, "flood-done", s);
    EXPECT_TRUE(server.wait_for_text("flood-done\r\n"));
}

TEST_F(TlsStreamTest, ListingShowsTlsAndItsDetails) {
    TlsServer server(files);
    ASSERT_NE(connect(server), nullptr);
    t.type("#session");
    std::string listing = t.out();
    // Ten spaces put the details under the address column. Cipher names of TLS 1.3 begin with
    // TLS_, so the check holds whichever one is agreed on.
    const std::string details = "          TLSv1.3 TLS_";
    const std::string fingerprint =
        " SHA-256 " + with_colons(certificate_fingerprint(files.cert)) + "\n\r> ";
    // tls appears twice: first as part of the address as it was typed, then as a flag ahead of
    // (active).
    EXPECT_NE(listing.find("game      " + server.address() + " tls (tls) (active)\n\r" + details),
              std::string::npos)
        << listing;
    EXPECT_NE(listing.find(fingerprint), std::string::npos) << listing;
    // Asking for one session by name gives the same details as the full listing.
    t.type("#session game");
    listing = t.out();
    EXPECT_NE(listing.find("(active)\n\r" + details), std::string::npos) << listing;
    EXPECT_NE(listing.find(fingerprint), std::string::npos) << listing;
}

}  // namespace
}  // namespace quorle::test
