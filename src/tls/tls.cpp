/*
 * Runs the client side of TLS with OpenSSL over a socket that the caller has already connected.
 * Connection::start prepares the context and the checks, handshake is then called until it reports
 * done or failed, and read, write and readable work on the established stream. During the
 * handshake OpenSSL calls back into verify_chain, which leaves the certificate's fingerprint and
 * any refusal in failure_. The flags established_, ended_ and broken_ carry the outcome from one
 * call to the next, so a failure or an end stays in force once it is met.
 */
#include "tls/tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>

namespace quorle::tls {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Empty when there is no certificate or the digest fails, so a caller must test the result before
// comparing it.
std::optional<Fingerprint> fingerprint_of(X509* cert) {
    if (!cert) return std::nullopt;
    Fingerprint fp{};
    unsigned int size = 0;
    if (X509_digest(cert, EVP_sha256(), fp.data(), &size) != 1 || size != fp.size())
        return std::nullopt;
    return fp;
}

// The first queued OpenSSL error as text; the queue is emptied.
std::string library_reason() {
    unsigned long code = ERR_get_error();
    unsigned long last = code;
    // The queue belongs to the thread, so an entry left here could be taken for the result of a
    // later TLS call.
    while (unsigned long more = ERR_get_error())
        last = more;
    (void)last;
    if (code == 0) return {};
    const char* text = ERR_reason_error_string(code);
    if (text) return text;
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return buffer;
}

// The 16 bytes hold an IPv6 address, the larger of the two forms. A bracketed form such as [::1]
// does not parse and counts as a name.
bool is_numeric_address(const std::string& host) {
    unsigned char buffer[16];
    return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

}  // namespace

std::optional<Fingerprint> parse_fingerprint(std::string_view text) {
    Fingerprint fp{};
    std::size_t pos = 0;
    // 32 bytes make 64 digits, and 31 colons between them make 95. With the length fixed here, the
    // loop cannot index past the end of the text.
    const bool colons = text.size() == 95;
    if (!colons && text.size() != 64) return std::nullopt;
    for (std::size_t i = 0; i < fp.size(); ++i) {
        if (colons && i > 0) {
            if (text[pos] != ':') return std::nullopt;
            ++pos;
        }
        const int high = hex_value(text[pos]);
        const int low = hex_value(text[pos + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // For example "Af" gives 10 * 16 + 15 = 175.
        fp[i] = static_cast<unsigned char>(high * 16 + low);
        pos += 2;
    }
    return fp;
}

std::string format_fingerprint(const Fingerprint& fp) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(fp.size() * 3);
    for (unsigned char byte : fp) {
        // The text is empty only before the first byte, so colons stand between pairs and not at
        // either end: 0x0F, 0xA0 becomes "0F:A0".
        if (!text.empty()) text += ':';
        text += DIGITS[byte >> 4];
        text += DIGITS[byte & 15];
    }
    return text;
}

std::unique_ptr<Connection> Connection::start(int fd, const Options& options, std::string& error) {
    ERR_clear_error();
    std::unique_ptr<Connection> c(new Connection());
    c->pin_ = options.pin;
    c->ctx_ = SSL_CTX_new(TLS_client_method());
    if (!c->ctx_) {
        error = "cannot set up TLS: " + library_reason();
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(c->ctx_, TLS1_2_VERSION);
    // SSL_CERT_FILE and SSL_CERT_DIR, when set, replace the system's trust store here.
    SSL_CTX_set_default_verify_paths(c->ctx_);
    // Without SSL_VERIFY_PEER a client handshake would go on even after verify_chain returned 0.
    SSL_CTX_set_verify(c->ctx_, SSL_VERIFY_PEER, nullptr);
    // The context keeps this raw pointer, so the Connection must stay at the same address for as
    // long as the handshake can run.
    SSL_CTX_set_cert_verify_callback(c->ctx_, &Connection::verify_chain, c.get());
    // The send queue retries with whatever its front holds now, possibly moved in memory.
    SSL_CTX_set_mode(c->ctx_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Many servers just close the socket: that ends the stream like close_notify.
    SSL_CTX_set_options(c->ctx_, SSL_OP_IGNORE_UNEXPECTED_EOF);

    c->ssl_ = SSL_new(c->ctx_);
    if (!c->ssl_ || SSL_set_fd(c->ssl_, fd) != 1) {
        error = "cannot set up TLS: " + library_reason();
        return nullptr;
    }
    // The expected address or name is only stored here; X509_verify_cert compares it later, which
    // verify_chain reaches only without a pin. SNI carries host names, not addresses, so none is
    // sent for a numeric host.
    if (is_numeric_address(options.host)) {
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(c->ssl_), options.host.c_str()) != 1) {
            error = "cannot check the address " + options.host;
            return nullptr;
        }
    } else {
        // A wildcard must fill its whole label: *.example.org can match, w*.example.org cannot.
        SSL_set_hostflags(c->ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (SSL_set_tlsext_host_name(c->ssl_, options.host.c_str()) != 1 ||
            SSL_set1_host(c->ssl_, options.host.c_str()) != 1) {
            error = "cannot check the name " + options.host;
            return nullptr;
        }
    }
    SSL_set_connect_state(c->ssl_);
    return c;
}

// SSL_set_fd leaves the descriptor open when the SSL object is freed, so the caller still has to
// close it. The null tests cover a set-up that stopped halfway.
Connection::~Connection() {
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
}

// Replaces OpenSSL's chain check so that a pin decides alone, and so that the reason and the
// certificate's fingerprint are kept for the player whatever the outcome.
int Connection::verify_chain(X509_STORE_CTX* store, void* arg) {
    auto* self = static_cast<Connection*>(arg);
    self->failure_.seen = fingerprint_of(X509_STORE_CTX_get0_cert(store));
    if (self->pin_) {
        // A certificate that could not be hashed has no fingerprint and is refused like a wrong
        // one.
        if (self->failure_.seen && *self->failure_.seen == *self->pin_) return 1;
        self->failure_.certificate = true;
        self->failure_.pin_mismatch = true;
        self->failure_.reason = "the certificate does not match the pinned fingerprint";
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
    }
    if (X509_verify_cert(store) == 1) return 1;
    self->failure_.certificate = true;
    self->failure_.reason = X509_verify_cert_error_string(X509_STORE_CTX_get_error(store));
    return 0;
}

Step Connection::handshake() {
    if (established_) return Step::done;
    if (broken_) return Step::failed;
    // SSL_get_error also looks at the thread's error queue, so old entries must go before the
    // call. Clearing errno lets a nonzero value afterwards be put down to this call.
    ERR_clear_error();
    errno = 0;
    const int r = SSL_connect(ssl_);
    if (r == 1) {
        established_ = true;
        return Step::done;
    }
    const int code = SSL_get_error(ssl_, r);
    if (code == SSL_ERROR_WANT_READ) return Step::want_read;
    if (code == SSL_ERROR_WANT_WRITE) return Step::want_write;
    broken_ = true;
    const std::string reason = library_reason();
    // A refusal noted by verify_chain is more exact than OpenSSL's general verification error, so
    // it is kept.
    if (!failure_.certificate) {
        if (!reason.empty())
            failure_.reason = reason;
        else if (code == SSL_ERROR_SYSCALL && errno != 0)
            failure_.reason = std::strerror(errno);
        else
            failure_.reason = "the server closed the connection";
    }
    return Step::failed;
}

// Sorts a failed call into WOULD_BLOCK, end of stream or FAILED, and must run before any other
// OpenSSL call on this thread. Reads and writes can each wait for either direction, hence
// wants_write_.
long Connection::io_result(int r, bool is_read) {
    if (r > 0) return r;
    const int code = SSL_get_error(ssl_, r);
    wants_write_ = code == SSL_ERROR_WANT_WRITE;
    if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) return WOULD_BLOCK;
    if (is_read && code == SSL_ERROR_ZERO_RETURN) {
        ended_ = true;
        return 0;
    }
    const std::string reason = library_reason();
    // No queued error and no errno means the peer closed the socket without close_notify, which
    // counts as an end for a read but as a failure for a write.
    if (is_read && code == SSL_ERROR_SYSCALL && errno == 0 && reason.empty()) {
        ended_ = true;
        return 0;
    }
    broken_ = true;
    failure_.reason = !reason.empty() ? reason
                      : errno != 0    ? std::string(std::strerror(errno))
                                      : std::string("the connection broke");
    return FAILED;
}

long Connection::read(char* data, std::size_t size) {
    // The end is tested only for reads; write can still send after the peer has finished.
    if (ended_) return 0;
    if (broken_) return FAILED;
    ERR_clear_error();
    errno = 0;
    std::size_t got = 0;
    const int r = SSL_read_ex(ssl_, data, size, &got) == 1 ? static_cast<int>(got) : 0;
    if (r > 0) return r;
    return io_result(-1, true);
}

long Connection::write(const char* data, std::size_t size) {
    if (broken_ || !established_) return broken_ ? FAILED : WOULD_BLOCK;
    if (size == 0) return 0;
    ERR_clear_error();
    errno = 0;
    std::size_t sent = 0;
    // Partial writes are enabled, so the count may be less than size and the caller must send the
    // rest.
    if (SSL_write_ex(ssl_, data, size, &sent) == 1) return static_cast<long>(sent);
    return io_result(-1, false);
}

std::size_t Connection::pending() const {
    if (!ssl_ || !established_) return 0;
    // An end or a failure met while gathering bytes is still to be reported by a read.
    if (ended_ || broken_) return 1;
    return static_cast<std::size_t>(SSL_pending(ssl_));
}

bool Connection::readable() {
    if (!established_) return false;
    if (ended_ || broken_ || SSL_pending(ssl_) > 0) return true;
    ERR_clear_error();
    errno = 0;
    char byte;
    std::size_t got = 0;
    // Peeking decrypts what has arrived but leaves the byte in place for the next read.
    if (SSL_peek_ex(ssl_, &byte, 1, &got) == 1) return true;
    // The end or a failure is for the read to report; only "nothing yet" is not readable.
    const int code = SSL_get_error(ssl_, 0);
    if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) {
        ERR_clear_error();
        return false;
    }
    // Records the end or failure in ended_ or broken_, so the next read reports it without asking
    // OpenSSL again.
    return io_result(-1, true) == 0 || broken_;
}

void Connection::close_notify() {
    if (!established_ || broken_) return;
    ERR_clear_error();
    // Called once and not repeated for the peer's own close_notify, so the result is not needed;
    // errors it queues are dropped.
    SSL_shutdown(ssl_);
    ERR_clear_error();
}

std::string Connection::version() const {
    return ssl_ ? SSL_get_version(ssl_) : "";
}

std::string Connection::cipher() const {
    const char* name = ssl_ ? SSL_get_cipher_name(ssl_) : nullptr;
    return name ? name : "";
}

}  // namespace quorle::tls
