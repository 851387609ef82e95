// A TLS session opened by the start-up file of the real binary, against a TLS server on
// 127.0.0.1 whose test CA reaches the client through SSL_CERT_FILE.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "e2e/e2e_fixture.h"
#include "support/scratch_dir.h"
#include "support/tls_server.h"

namespace quorle::test {
namespace {

TEST_F(E2eTest, StartupFileOpensATlsSession) {
    ScratchDir dir{"tls-e2e"};
    TestCertificates certs(dir.path());
    // The child inherits them: the test CA is the only trusted one.
    ::setenv("SSL_CERT_FILE", certs.ca_file().c_str(), 1);
    ::setenv("SSL_CERT_DIR", dir.path().c_str(), 1);
    TlsServer server(certs.make("game", "IP:127.0.0.1", TestCertificates::Kind::signed_by_ca));
    q.write_file(q.home() + "/.quorlerc",
                 "#session {game} {" + server.address() + " tls}\nhello from the file\n");
    start();
    ASSERT_TRUE(server.wait_handshake()) << server.handshake_error();
    // The line the file sent before the handshake ended went out through TLS.
    EXPECT_TRUE(server.wait_for_text("hello from the file\r\n"));
    server.send("Welcome, traveller\r\n");
    EXPECT_TRUE(q.wait_for_output("Welcome, traveller"));
    EXPECT_TRUE(line("#session", "game      " + server.address() + " tls (tls) (active)"));
    q.type("look\n");
    EXPECT_TRUE(server.wait_for_text("look\r\n"));
}

}  // namespace
}  // namespace quorle::test
