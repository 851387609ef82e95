// The TLS stage of a connection: a client handshake on a connected socket with certificate
// checks, then bytes in and out. It knows nothing of sessions or commands.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// OpenSSL's types, so that users of the stage need not include its headers.
struct ssl_st;
struct ssl_ctx_st;
struct x509_store_ctx_st;

namespace quorle::tls {

// SHA-256 of a certificate in its DER form.
using Fingerprint = std::array<unsigned char, 32>;

// 64 hex digits, in either case, with or without a colon between byte pairs.
std::optional<Fingerprint> parse_fingerprint(std::string_view text);
// Upper-case byte pairs joined by colons, as certificate viewers show them.
std::string format_fingerprint(const Fingerprint& fp);

struct Options {
    // The host as the player named it: a numeric address is checked against the certificate's
    // IP addresses, a name against its names and sent as SNI.
    std::string host;
    // With a pin only the certificate's fingerprint is checked: no chain, no name, no dates.
    std::optional<Fingerprint> pin;
};

enum class Step { done, want_read, want_write, failed };

struct Failure {
    std::string reason;
    // Set when the server's certificate was refused (and not the connection itself).
    bool certificate = false;
    bool pin_mismatch = false;
    std::optional<Fingerprint> seen;
};

// Results of read and write beside a byte count.
constexpr long WOULD_BLOCK = -1;
constexpr long FAILED = -2;

class Connection {
  public:
    // Sets up a client connection over `fd`, a connected socket the caller keeps owning. Null
    // with `error` set when the set-up itself fails.
    static std::unique_ptr<Connection> start(int fd, const Options& options, std::string& error);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Advances the handshake as far as the socket allows without waiting (the socket is to be
    // non-blocking). want_read/want_write name what the socket must become before calling again.
    Step handshake();
    bool established() const { return established_; }
    // Why the handshake failed, or why a read or write failed.
    const Failure& failure() const { return failure_; }

    // Application bytes: a count > 0; 0 at the end of the stream (close_notify or a TCP close
    // after the last whole record); WOULD_BLOCK when the socket must become readable (or
    // writable) first; FAILED for a broken stream (failure().reason says why).
    long read(char* data, std::size_t size);
    long write(const char* data, std::size_t size);
    // Decrypted bytes waiting inside the stage, which the socket no longer shows as readable;
    // at least 1 while an end or a failure waits to be read.
    std::size_t pending() const;
    // Whether a read now returns bytes, the end or a failure instead of WOULD_BLOCK; it takes in
    // what the socket holds without waiting.
    bool readable();
    // What a read or write that returned WOULD_BLOCK waits for.
    bool wants_write() const { return wants_write_; }
    // Sends close_notify once, without waiting.
    void close_notify();

    std::string version() const;
    std::string cipher() const;
    std::optional<Fingerprint> peer_fingerprint() const { return failure_.seen; }

  private:
    Connection() = default;
    static int verify_chain(x509_store_ctx_st* store, void* self);
    long io_result(int r, bool is_read);

    ssl_ctx_st* ctx_ = nullptr;
    ssl_st* ssl_ = nullptr;
    std::optional<Fingerprint> pin_;
    Failure failure_;
    bool established_ = false;
    bool ended_ = false;
    bool broken_ = false;
    bool wants_write_ = false;
};

}  // namespace quorle::tls
