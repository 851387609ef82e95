// The TLS read path of a session after a real handshake: the server sends part of the input as
// proper TLS records and the rest as raw bytes on the socket (garbage, cut records, forged
// headers), then closes; the session must end cleanly whatever arrives.
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "session/connection.h"
#include "session/pipeline.h"
#include "session/session_record.h"
#include "session/transport.h"

using namespace quorle;

namespace {

// One self-signed server identity for the whole run; the client pins it.
struct Identity {
    SSL_CTX* ctx = nullptr;
    tls::Fingerprint fingerprint{};

    Identity() {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, key);
        X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("fuzz"), -1, -1, 0);
        X509_set_issuer_name(cert, X509_get_subject_name(cert));
        X509_sign(cert, key, EVP_sha256());
        unsigned int size = 0;
        X509_digest(cert, EVP_sha256(), fingerprint.data(), &size);
        ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx, cert);
        SSL_CTX_use_PrivateKey(ctx, key);
        SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Identity identity;
    if (size == 0) return 0;
    fuzz::FuzzPlatform platform;
    Client client(platform);
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) std::abort();
    try {
        TlsStatePtr state =
            begin_tls(client, sv[0], "fz", "127.0.0.1", "4000", identity.fingerprint, nullptr);
        if (!state) std::abort();
        Session* s = add_session(client, "fz", "127.0.0.1 4000 tls", sv[0]);
        s->link.tls = std::move(state);

        SSL* server = SSL_new(identity.ctx);
        SSL_set_fd(server, sv[1]);
        ::fcntl(sv[1], F_SETFL, ::fcntl(sv[1], F_GETFL) | O_NONBLOCK);
        bool accepted = false;
        for (int step = 0; step < 1000 && !s->closed; ++step) {
            advance_handshakes(client);
            if (!accepted) accepted = SSL_accept(server) == 1;
            if (accepted && transport_details(*s).rfind("TLS handshake", 0) != 0) break;
        }
        if (!accepted || s->closed) std::abort();  // a handshake with itself must work

        // The first byte says how much of the rest goes out as records.
        const std::size_t sealed = std::min<std::size_t>(size - 1, data[0] * 8u);
        const std::uint8_t* rest = data + 1;
        if (sealed > 0) SSL_write(server, rest, static_cast<int>(sealed));
        std::size_t raw = size - 1 - sealed;
        const std::uint8_t* bytes = rest + sealed;
        while (raw > 0) {
            ssize_t n = ::send(sv[1], bytes, raw, MSG_NOSIGNAL);
            if (n <= 0) break;
            bytes += n;
            raw -= static_cast<std::size_t>(n);
        }
        ::shutdown(sv[1], SHUT_WR);
        // The stream ends, so every read below finishes.
        for (int block = 0; block < 100000 && !s->closed; ++block) {
            if (buffered_input(*s) == 0 && !transport_ready(*s)) {
                pollfd p{s->link.socket, POLLIN, 0};
                ::poll(&p, 1, 100);
                if (!transport_ready(*s)) continue;
            }
            process_session_input(client, s);
        }
        if (!s->closed) std::abort();  // the end of the stream must end the session
        client.reap_closed_sessions();
        SSL_free(server);
    } catch (const ProcessExit&) {
    }
    ::close(sv[1]);
    return 0;
}
