// A loopback TLS server for tests, with certificates made at test time by OpenSSL's API: a test
// CA (to be named through SSL_CERT_FILE) and server certificates valid, for another name,
// expired or self-signed. The server takes one connection, does the handshake in its own thread
// and then records what it receives and sends what the test asks. All waits are bounded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace quorle::test {

struct CertificateFiles {
    std::string cert;  // PEM paths
    std::string key;
};

class TestCertificates {
  public:
    // Makes the CA in `dir`; ca_file() is then ready for SSL_CERT_FILE.
    explicit TestCertificates(const std::filesystem::path& dir);
    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    const std::string& ca_file() const { return ca_file_; }

    enum class Kind { signed_by_ca, self_signed };
    // `names` is a subjectAltName list ("IP:127.0.0.1,DNS:localhost"); the certificate is valid
    // from now + valid_from to now + valid_until (seconds).
    CertificateFiles make(const std::string& tag, const std::string& names, Kind kind,
                          long valid_from = -3600, long valid_until = 86400);

  private:
    std::filesystem::path dir_;
    std::string ca_file_;
    void* ca_cert_ = nullptr;  // X509*
    void* ca_key_ = nullptr;   // EVP_PKEY*
    long serial_ = 1;
};

// SHA-256 of the certificate in a PEM file, as 64 upper-case hex digits.
std::string certificate_fingerprint(const std::string& pem_path);

class TlsServer {
  public:
    struct Options {
        // 0 leaves OpenSSL's defaults; TLS1_1_VERSION for both makes an old-only server.
        int min_version = 0;
        int max_version = 0;
        // Largest record the server writes (the TLS maximum by default).
        std::size_t record_size = 16384;
    };
    TlsServer(const CertificateFiles& files, Options options);
    explicit TlsServer(const CertificateFiles& files) : TlsServer(files, Options{}) {}
    ~TlsServer();
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    int port() const { return port_; }
    std::string address() const;

    // Waits until the handshake with the first client ended; true when it succeeded.
    bool wait_handshake(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::string handshake_error();
    // The host name the client sent in SNI, empty without one.
    std::string server_name();
    // Bytes that reached the socket after a failed handshake (text that must not be sent).
    std::string raw_after_failure();

    // Sent in the server's thread, in order, once the handshake is done.
    void send(std::string bytes);
    // Bytes written on the socket as they are, beside TLS.
    void send_raw(std::string bytes);
    // Ends the connection: close_notify first, or only the TCP close.
    void close(bool notify);

    std::string received();
    bool wait_for_text(std::string_view text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

  private:
    void run();
    void serve(int fd);

    Options options_;
    void* ctx_ = nullptr;  // SSL_CTX*
    int listen_fd_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool handshake_ended_ = false;
    bool handshake_ok_ = false;
    std::string handshake_error_;
    std::string server_name_;
    std::string raw_after_failure_;
    std::string received_;
    std::deque<std::function<bool(void*, int)>> jobs_;  // false ends the connection
    std::thread thread_;
};

}  // namespace quorle::test
