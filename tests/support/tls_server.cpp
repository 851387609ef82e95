/*
 * Issues certificates, signed by a test CA or by themselves, and runs a loopback TLS server that
 * serves one connection on its own thread. The certificate half leaves PEM files on disk, which
 * the server loads in its constructor. Once the handshake has succeeded, the thread alternates
 * between running queued jobs and reading. Sends and closes are queued as functions, so the SSL
 * object is touched by that thread alone. The queue, the handshake's outcome and the received
 * bytes are shared with test threads under one mutex, and a condition variable announces the end
 * of the handshake and new bytes.
 */
#include "support/tls_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace quorle::test {

namespace {

// The context gives OpenSSL the certificates an extension may be computed from: the value "hash"
// derives the key identifier from the subject's public key, so the key must already be set in
// cert.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) throw std::runtime_error("certificate extension");
    // X509_add_ext stores a copy, so the extension made here is still ours to free; -1 appends it.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// The validity bounds are seconds relative to now: -3600 and 86400 give a certificate valid from
// an hour ago until a day ahead. The caller owns the result and still has to set the issuer, add
// extensions and sign it.
X509* new_certificate(EVP_PKEY* key, const std::string& cn, long serial, long from, long until) {
    X509* cert = X509_new();
    // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert), from);
    X509_gmtime_adj(X509_getm_notAfter(cert), until);
    X509_set_pubkey(cert, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    return cert;
}

// Either pointer may be null, and only what is given is written. The key goes out without
// encryption, so loading it needs no passphrase.
void write_pem(const std::string& path, X509* cert, EVP_PKEY* key) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) throw std::runtime_error("cannot write " + path);
    if (cert) PEM_write_X509(f, cert);
    if (key) PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
}

// True for a hangup or socket error as well as for the events asked for; false on timeout or when
// poll itself fails.
bool wait_fd(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, ms) > 0;
}

}  // namespace

TestCertificates::TestCertificates(const std::filesystem::path& dir) : dir_(dir) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* ca = new_certificate(key, "quorle test CA", serial_++, -3600, 86400);
    // Issuer and subject are the same name, which makes this a root certificate.
    X509_set_issuer_name(ca, X509_get_subject_name(ca));
    add_extension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(ca, ca, NID_subject_key_identifier, "hash");
    // The signature covers the names, dates and extensions, so signing has to follow all of them.
    X509_sign(ca, key, EVP_sha256());
    ca_file_ = (dir_ / "ca.pem").string();
    write_pem(ca_file_, ca, nullptr);
    // Both are kept for signing in make() and are freed by the destructor.
    ca_cert_ = ca;
    ca_key_ = key;
}

TestCertificates::~TestCertificates() {
    X509_free(static_cast<X509*>(ca_cert_));
    EVP_PKEY_free(static_cast<EVP_PKEY*>(ca_key_));
}

CertificateFiles TestCertificates::make(const std::string& tag, const std::string& names, Kind kind,
                                        long valid_from, long valid_until) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = new_certificate(key, tag, serial_++, valid_from, valid_until);
    // The issuer name chosen here and the signing key below must belong together: the
    // certificate's own for self_signed, the CA's for every other kind.
    X509* issuer = kind == Kind::self_signed ? cert : static_cast<X509*>(ca_cert_);
    X509_set_issuer_name(cert, X509_get_subject_name(issuer));
    add_extension(cert, cert, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert, cert, NID_subject_alt_name, names.c_str());
    add_extension(cert, cert, NID_ext_key_usage, "serverAuth");
    X509_sign(cert, kind == Kind::self_signed ? key : static_cast<EVP_PKEY*>(ca_key_),
              EVP_sha256());
    CertificateFiles files{(dir_ / (tag + ".pem")).string(), (dir_ / (tag + ".key")).string()};
    write_pem(files.cert, cert, nullptr);
    write_pem(files.key, nullptr, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    return files;
}

// Gives the SHA-256 digest as 64 uppercase hex digits without separators, or an empty string when
// the file cannot be opened. A byte of value 10 becomes "0A".
std::string certificate_fingerprint(const std::string& pem_path) {
    std::FILE* f = std::fopen(pem_path.c_str(), "r");
    if (!f) return {};
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    unsigned char digest[32];
    unsigned int size = 0;
    X509_digest(cert, EVP_sha256(), digest, &size);
    X509_free(cert);
    std::string text;
    char pair[3];
    for (unsigned i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", digest[i]);
        text += pair;
    }
    return text;
}

TlsServer::TlsServer(const CertificateFiles& files, Options options) : options_(options) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    // A bound of zero leaves OpenSSL's own limit in place.
    if (options.min_version || options.max_version) {
        // Old versions are refused at OpenSSL's default security level.
        SSL_CTX_set_security_level(ctx, 0);
        SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0");
        if (options.min_version) SSL_CTX_set_min_proto_version(ctx, options.min_version);
        if (options.max_version) SSL_CTX_set_max_proto_version(ctx, options.max_version);
    }
    if (SSL_CTX_use_certificate_file(ctx, files.cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, files.key.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("server certificate");
    // Partial writes let SSL_write report fewer bytes than it was given, which the loop in send()
    // adds up. The second mode lets a retried write come from a different address.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    ctx_ = ctx;

    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 4) != 0)
        throw std::runtime_error("listen");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe");
    thread_ = std::thread([this] { run(); });
}

TlsServer::~TlsServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_[1], &byte, 1);
    // The thread uses the sockets and the SSL context until it returns, so the join comes before
    // they are released.
    thread_.join();
    ::close(listen_fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string TlsServer::address() const {
    return "127.0.0.1 " + std::to_string(port_);
}

void TlsServer::run() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        ::poll(fds, 2, 50);
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        if (fds[0].revents & POLLIN) {
            // A non-blocking socket lets the SSL calls return when they would have to wait, so
            // serve() can look at stopping_ and the job queue in between.
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) continue;
            serve(fd);
            ::close(fd);
            return;  // one connection per server
        }
    }
}

// The descriptor stays the caller's: SSL_set_fd does not hand it over, so SSL_free leaves it open
// for run() to close.
void TlsServer::serve(int fd) {
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, fd);
    auto stopping = [this] {
        std::lock_guard lock(mutex_);
        return stopping_;
    };
    // The handshake, without waiting forever: a client that says nothing is given 15 s.
    std::string error;
    bool ok = false;
    // Every pass counts as a full 20 ms, however soon its wait ends. 750 passes use up the 15000,
    // so a chatty handshake can reach the limit sooner than 15 s.
    for (int waited = 0; waited < 15000 && !stopping(); waited += 20) {
        // SSL_get_error also looks at this thread's error queue, so an entry left from an earlier
        // call would falsify its answer.
        ERR_clear_error();
        int r = SSL_accept(ssl);
        if (r == 1) {
            ok = true;
            break;
        }
        int code = SSL_get_error(ssl, r);
        if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) {
            wait_fd(fd, code == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, 20);
            continue;
        }
        unsigned long e = ERR_get_error();
        // An empty error queue means the connection ended without a TLS error, which is recorded
        // as "closed".
        error = e ? ERR_reason_error_string(e) : "closed";
        break;
    }
    {
        std::lock_guard lock(mutex_);
        handshake_ended_ = true;
        handshake_ok_ = ok;
        // No success and no error text means that the loop ran out or the server is being stopped;
        // both are recorded as "timeout".
        handshake_error_ = ok ? "" : (error.empty() ? "timeout" : error);
        // The name belongs to the SSL object, so it is copied before that is freed. A client that
        // sent no name leaves it empty.
        const char* sni = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
        server_name_ = sni ? sni : "";
    }
    changed_.notify_all();
    if (!ok) {
        // Whatever the client sends after a refused handshake is kept: it must be nothing.
        char buffer[4096];
        for (int waited = 0; waited < 2000 && !stopping(); waited += 20) {
            if (!wait_fd(fd, POLLIN, 20)) continue;
            // Reads the socket directly, beneath the TLS layer, so the bytes are kept just as they
            // came over the wire.
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            std::lock_guard lock(mutex_);
            raw_after_failure_.append(buffer, static_cast<std::size_t>(n));
        }
        SSL_free(ssl);
        return;
    }
    char buffer[16384];
    for (;;) {
        std::function<bool(void*, int)> job;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
            if (!jobs_.empty()) {
                // The job is taken out under the lock but run without it, so tests can queue more
                // work or read results while a write is waiting.
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
        }
        if (job) {
            // A job ends the connection by returning false. After any other job the queue is
            // looked at again, so all queued jobs run before the next read.
            if (!job(ssl, fd)) break;
            continue;
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        ::poll(fds, 2, 20);
        // Unread wake bytes would make every later poll return at once.
        if (fds[1].revents) {
            char drain[64];
            while (::read(wake_[0], drain, sizeof drain) > 0) {
            }
        }
        // Reading is tried whatever poll said about the socket, because OpenSSL may hold decrypted
        // bytes that poll cannot see.
        for (;;) {
            ERR_clear_error();
            int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n > 0) {
                std::lock_guard lock(mutex_);
                received_.append(buffer, static_cast<std::size_t>(n));
                changed_.notify_all();
                continue;
            }
            // Any result without data ends only this read pass; the session lasts until a job
            // returns false or the server stops.
            break;
        }
    }
    SSL_free(ssl);
}

// False means that the handshake failed or that it has not ended within the timeout.
bool TlsServer::wait_handshake(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [this] { return handshake_ended_; });
    return handshake_ok_;
}

std::string TlsServer::handshake_error() {
    std::lock_guard lock(mutex_);
    return handshake_error_;
}

std::string TlsServer::server_name() {
    std::lock_guard lock(mutex_);
    return server_name_;
}

std::string TlsServer::raw_after_failure() {
    std::lock_guard lock(mutex_);
    return raw_after_failure_;
}

// Only queues the bytes and returns; they go out after the handshake and after earlier jobs.
void TlsServer::send(std::string bytes) {
    const std::size_t record = options_.record_size;
    std::lock_guard lock(mutex_);
    jobs_.push_back([bytes = std::move(bytes), record](void* p, int fd) {
        SSL* ssl = static_cast<SSL*>(p);
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            ERR_clear_error();
            // With a record size of 1000, 2500 bytes go out in writes of at most 1000, 1000 and
            // 500, so a test can choose where record boundaries fall.
            const int chunk = static_cast<int>(std::min(record, bytes.size() - sent));
            int n = SSL_write(ssl, bytes.data() + sent, chunk);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            int code = SSL_get_error(ssl, n);
            // TLS may have to read before it can go on writing, so both wants are waited for; any
            // other error ends the connection.
            if (code != SSL_ERROR_WANT_WRITE && code != SSL_ERROR_WANT_READ) return false;
            wait_fd(fd, code == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, 20);
        }
        return true;
    });
    char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_[1], &byte, 1);
}

// Puts bytes on the socket without encrypting them, so the client's TLS layer meets them where it
// expects a record. Sharing the queue keeps them in order with send().
void TlsServer::send_raw(std::string bytes) {
    std::lock_guard lock(mutex_);
    jobs_.push_back([bytes = std::move(bytes)](void*, int fd) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            // When nothing could be written, the job waits up to a second for room and ends the
            // connection if none appears.
            if (n > 0)
                sent += static_cast<std::size_t>(n);
            else if (!wait_fd(fd, POLLOUT, 1000))
                return false;
        }
        return true;
    });
    char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_[1], &byte, 1);
}

// Jobs queued earlier still run first, while any queued later are never reached. With notify the
// client gets a TLS close_notify before the socket closes; without it, only the TCP connection
// ends.
void TlsServer::close(bool notify) {
    std::lock_guard lock(mutex_);
    jobs_.push_back([notify](void* p, int) {
        if (notify) SSL_shutdown(static_cast<SSL*>(p));
        return false;
    });
    char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_[1], &byte, 1);
}

std::string TlsServer::received() {
    std::lock_guard lock(mutex_);
    return received_;
}

bool TlsServer::wait_for_text(std::string_view text, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The search covers everything received so far, so text split over several records is found
    // too.
    return changed_.wait_for(lock, timeout,
                             [&] { return received_.find(text) != std::string::npos; });
}

}  // namespace quorle::test
