// The TLS relay of bench/layered_latency.py, in C++: one client over TLS <-> one plain upstream.
//
// A relay in Python spent 2 to 2.6 s of CPU per 7 s run encrypting what a fast client takes at
// full speed, on the same 2 cores as the client it measures; this one does the job for a small
// share of that. Its "LISTENING 127.0.0.1 PORT" line and its JSON report are those of the
// script's own relay for the other layers (see layered_latency.py), so the harness reads both
// alike.
//
//   tls_relay --upstream PORT --cert PEM --key PEM [--timeout S] [--accept-timeout S]
//             [--relay-chunk BYTES] [--record BYTES]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Carries bytes between one TLS client and one plain upstream on loopback, in a single thread that
// waits in poll. main prints the port it got, accepts a client, completes the handshake, and only
// then connects upstream and runs the Pump. Client bytes go up through a string; server bytes come
// down through a ByteQueue whose size decides whether the upstream is read. Report gathers results
// from these steps and is printed once at the end, also when no client came or the handshake
// failed; bad options and setup errors exit earlier without it.
constexpr std::size_t kDownHigh = 256 * 1024;  // stop reading the server while this much waits
constexpr double kHandshakeS = 10.0;

struct Options {
    int upstream = 0;
    std::string cert, key;
    double timeout = 600, accept_timeout = 60;
    std::size_t relay_chunk = 16384;
    std::size_t record = 4096;  // as flood-server.py writes them, for TinyFugue's 4 KiB reads
};

// Seconds on a clock that setting the wall time does not move, so deadlines hold; ping times use
// the same clock.
double monotonic() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string json_string(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The report, built up as the relay goes; printed as one JSON line at the end.
struct Report {
    std::vector<std::pair<std::string, std::string>> fields;  // key -> JSON value
    std::map<long, double> pings;  // k -> when the relay read the line 'ping k'

    // A key set again keeps its place and gets the new value, so the JSON has no key twice. The
    // value goes out as it is and must already be JSON; text, number and integer see to that.
    void set(const std::string& key, const std::string& json_value) {
        for (auto& f : fields)
            if (f.first == key) {
                f.second = json_value;
                return;
            }
        fields.emplace_back(key, json_value);
    }
    void text(const std::string& key, std::string_view v) { set(key, json_string(v)); }
    void number(const std::string& key, double v) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.6f", v);
        set(key, buf);
    }
    void integer(const std::string& key, unsigned long long v) { set(key, std::to_string(v)); }

    void print() const {
        std::string out = "{";
        // Each field can end in a comma because the pings object always follows.
        for (const auto& [k, v] : fields)
            out += json_string(k) + ": " + v + ", ";
        out += "\"pings\": {";
        bool first = true;
        for (const auto& [k, t] : pings) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%s\"%ld\": %.6f", first ? "" : ", ", k, t);
            out += buf;
            first = false;
        }
        out += "}}\n";
        std::fputs(out.c_str(), stdout);
        std::fflush(stdout);
    }
};

// Notes when each whole line holding 'ping <digits>' arrived; keeps the unfinished rest.
class PingLog {
  public:
    explicit PingLog(Report& report) : report_(report) {}

    // The clock is read once per call, so lines completed by the same read share a time, and a
    // line cut over two reads gets the time of the read that brought its newline.
    void add(const char* data, std::size_t n) {
        const double t = monotonic();
        for (std::size_t i = 0; i < n; ++i) {
            if (data[i] == '\n') {
                note(t);
                line_.clear();
            } else if (line_.size() < 4096) {
                // Beyond 4096 bytes the rest of a line is dropped up to its newline, which bounds
                // the memory a client without newlines can take.
                line_ += data[i];
            }
        }
    }

  private:
    // Only the first "ping " with a digit right after it counts: in "say ping ping 12" the first
    // hit is followed by a letter, so the search moves on and notes 12.
    void note(double t) {
        for (std::size_t at = line_.find("ping "); at != std::string::npos;
             at = line_.find("ping ", at + 1)) {
            std::size_t d = at + 5;
            if (d >= line_.size() || line_[d] < '0' || line_[d] > '9') continue;
            // The loop stops once k reaches 100000000, so k has at most nine digits and fits a
            // 32-bit long.
            long k = 0;
            while (d < line_.size() && line_[d] >= '0' && line_[d] <= '9' && k < 100000000)
                k = k * 10 + (line_[d++] - '0');
            // emplace leaves an existing entry alone, so a repeated number keeps its first time.
            report_.pings.emplace(k, t);
            return;
        }
    }

    Report& report_;
    std::string line_;
};

// Takes the oldest entry of OpenSSL's error queue, or errno when the queue is empty, so call it
// before anything that may change errno.
std::string ssl_error_text() {
    unsigned long e = ERR_get_error();
    if (e == 0) return std::strerror(errno);
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

// Without TCP_NODELAY small writes could be held back and show up as latency. Non-blocking mode
// leaves the waiting to poll, so neither direction holds up the other.
void set_nodelay_nonblocking(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Rounds up, so 0.4 ms left gives 1 and the caller does not spin on zero waits just before the
// deadline. It never goes negative, which poll would take as no time limit.
int wait_ms(double deadline) {
    double left = deadline - monotonic();
    return left <= 0 ? 0 : static_cast<int>(left * 1000) + 1;
}

// Connects while the socket still blocks, so the result is final on return; only then is it made
// non-blocking.
int connect_up(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    set_nodelay_nonblocking(fd);
    return fd;
}

// Repeats SSL_accept until it succeeds, fails or runs out of time. On failure it records
// tls_error, frees the SSL object and returns null; the socket stays open for main to close.
SSL* handshake(SSL_CTX* ctx, int fd, Report& report) {
    const double t0 = monotonic();
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    for (;;) {
        // SSL_get_error also looks at the thread's error queue, so an old entry left there could
        // make a plain "try again" look like a failure.
        ERR_clear_error();
        int r = SSL_accept(ssl);
        if (r == 1) break;
        int err = SSL_get_error(ssl, r);
        // OpenSSL names the direction it waits for; 0 here means a real error, not a wait.
        short ev = err == SSL_ERROR_WANT_READ ? POLLIN : err == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
        if (ev == 0 || monotonic() >= t0 + kHandshakeS) {
            report.text("tls_error", ev == 0 ? "SSLError: " + ssl_error_text()
                                             : "TimeoutError: no complete handshake within 10 s");
            SSL_free(ssl);
            return nullptr;
        }
        pollfd p{fd, ev, 0};
        poll(&p, 1, wait_ms(t0 + kHandshakeS));
    }
    report.text("tls_version", SSL_get_version(ssl));
    report.text("tls_cipher", SSL_get_cipher_name(ssl));
    report.number("tls_handshake_s", monotonic() - t0);
    return ssl;
}

// Bytes waiting for the client, taken from the front without moving the rest each time.
class ByteQueue {
  public:
    std::size_t size() const { return data_.size() - head_; }
    bool empty() const { return size() == 0; }
    const char* data() const { return data_.data() + head_; }
    // Drops the consumed front only when it is at least half of the storage: with 60 of 100 bytes
    // consumed the other 40 move, with 40 consumed nothing does. This keeps the copying small, but
    // append can move the bytes, so a pointer from data() does not outlive it.
    void append(const char* p, std::size_t n) {
        if (head_ > 0 && head_ >= data_.size() / 2) {
            data_.erase(0, head_);
            head_ = 0;
        }
        data_.append(p, n);
    }
    // n must not exceed size(). An emptied queue starts again at offset 0 without moving anything.
    void consume(std::size_t n) {
        head_ += n;
        if (head_ == data_.size()) {
            data_.clear();
            head_ = 0;
        }
    }

  private:
    std::string data_;
    std::size_t head_ = 0;
};

// Owns neither the SSL object nor the sockets, and keeps references to the options and the report,
// so main must hold these until run returns.
class Pump {
  public:
    Pump(const Options& o, SSL* ssl, int cl, int up, Report& r)
        : o_(o), ssl_(ssl), cl_(cl), up_(up), report_(r), pings_(r) {}

    void run() {
        const double deadline = monotonic() + o_.timeout;
        std::string end_reason = "timeout";
        // Both directions share this buffer, and read_up receives up to relay_chunk bytes into it,
        // so it must be at least that large.
        std::vector<char> buf(std::max<std::size_t>(65536, o_.relay_chunk));
        while (monotonic() < deadline) {
            // A closed server ends the loop only once the queue is empty, so text it sent before
            // closing still reaches the client.
            if (!up_open_ && down_out_.empty()) {
                end_reason = "server-closed";
                break;
            }
            if (!cl_open_) {
                end_reason = "client-closed";
                break;
            }
            // While 256 KiB or more waits, the upstream is left unread and TCP slows the server
            // down. The queue can pass the mark by less than one chunk: at 262143 bytes a read of
            // 16384 still goes through.
            const bool reading_up = up_open_ && down_out_.size() < kDownHigh;
            // a closed upstream stays out of the poll: its hang-up would wake every turn
            pollfd p[2] = {
                {cl_, static_cast<short>(POLLIN | (down_out_.empty() ? 0 : POLLOUT)), 0},
                {up_open_ ? up_ : -1,
                 static_cast<short>((reading_up ? POLLIN : 0) | (up_out_.empty() ? 0 : POLLOUT)),
                 0}};
            // Bytes OpenSSL has already decrypted are invisible to poll, which could then sleep on
            // them; when there are some, poll only looks and returns at once.
            const bool pending = SSL_pending(ssl_) > 0;
            // The 500 ms limit brings the loop back to its deadline check when both sides are
            // silent.
            if (poll(p, 2, pending ? 0 : 500) < 0 && errno != EINTR) break;
            // 1. client -> server first, at once
            if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) || pending) read_client(buf);
            send_up();
            // 2. server -> client: one chunk per turn
            if (reading_up && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) read_up(buf);
            // One chunk at most, so client input is looked at again before the next. Text that
            // read_up put into an empty queue waits for the next turn, as POLLOUT was not asked
            // for in this one.
            if (!down_out_.empty() && (p[0].revents & POLLOUT)) write_client(o_.relay_chunk);
        }
        // the last of the server's text gets at most 2 s
        const double t_end = monotonic() + 2;
        // After "server-closed" the queue is empty and after "client-closed" cl_open_ is false, so
        // there is work here only when the loop above ended otherwise, as at the time limit.
        while (!down_out_.empty() && cl_open_ && monotonic() < t_end) {
            pollfd p{cl_, POLLOUT, 0};
            if (poll(&p, 1, wait_ms(t_end)) > 0) write_client(down_out_.size());
        }
        report_.text("status", end_reason != "timeout" ? "ok" : "timeout");
        report_.text("ended", end_reason);
        report_.integer("text_bytes_down", down_in_);
        report_.integer("client_bytes_up", up_bytes_);
        report_.integer("wire_bytes_down", down_wire_);
    }

  private:
    void read_client(std::vector<char>& buf) {
        for (;;) {
            ERR_clear_error();
            int n = SSL_read(ssl_, buf.data(), static_cast<int>(buf.size()));
            if (n <= 0) {
                int err = SSL_get_error(ssl_, n);
                // The two WANT codes mean "later"; anything else, the client's orderly TLS close
                // included, ends the session.
                if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) cl_open_ = false;
                return;
            }
            pings_.add(buf.data(), static_cast<std::size_t>(n));
            up_out_.append(buf.data(), static_cast<std::size_t>(n));
            up_bytes_ += static_cast<unsigned long long>(n);
            // Goes on while decrypted bytes are left in OpenSSL; new data on the socket wakes poll
            // again.
            if (SSL_pending(ssl_) <= 0) return;
        }
    }

    // Typed bytes go on at once; a full socket takes the rest later.
    void send_up() {
        if (up_out_.empty()) return;
        // MSG_NOSIGNAL turns a write to a closed upstream into an error code; otherwise SIGPIPE
        // would end the process before the report is printed.
        ssize_t k = send(up_, up_out_.data(), up_out_.size(), MSG_NOSIGNAL);
        if (k > 0)
            up_out_.erase(0, static_cast<std::size_t>(k));
        else if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            up_open_ = false;
    }

    void read_up(std::vector<char>& buf) {
        ssize_t n = recv(up_, buf.data(), o_.relay_chunk, 0);
        // A result of 0 is the server's end of stream. Text already queued stays for the client.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            up_open_ = false;
        } else if (n > 0) {
            down_in_ += static_cast<unsigned long long>(n);
            down_out_.append(buf.data(), static_cast<std::size_t>(n));
        }
    }

    // Records of at most o_.record bytes until `budget` bytes went or the socket is full. A
    // record that would block is offered again with the same length, as SSL_write asks.
    void write_client(std::size_t budget) {
        while (down_out_.size() > 0 && budget > 0) {
            // The queue may have grown since the blocked try: if 1000 bytes were offered and 3000
            // more came in, the plain minimum would now give 4000, not the 1000 OpenSSL expects.
            std::size_t len = retry_len_ ? retry_len_ : std::min(down_out_.size(), o_.record);
            ERR_clear_error();
            int k = SSL_write(ssl_, down_out_.data(), static_cast<int>(len));
            if (k <= 0) {
                int err = SSL_get_error(ssl_, k);
                if (err == SSL_ERROR_WANT_WRITE || err == SSL_ERROR_WANT_READ)
                    retry_len_ = len;
                else
                    cl_open_ = false;
                return;
            }
            retry_len_ = 0;
            down_out_.consume(static_cast<std::size_t>(k));
            // Counts the text bytes OpenSSL took, without what TLS adds around them.
            down_wire_ += static_cast<unsigned long long>(k);
            // The minimum keeps the unsigned budget from wrapping: 4096 bytes written against 1000
            // left gives 0.
            budget -= std::min(budget, static_cast<std::size_t>(k));
        }
    }

    const Options& o_;
    SSL* ssl_;
    int cl_, up_;
    Report& report_;
    PingLog pings_;
    std::string up_out_;
    ByteQueue down_out_;
    std::size_t retry_len_ = 0;
    bool up_open_ = true, cl_open_ = true;
    unsigned long long down_in_ = 0, down_wire_ = 0, up_bytes_ = 0;
};

// Options come in pairs, so a name without a value fails. Text that is no number reads as 0, which
// the range checks refuse for the port, the chunk and the record; a negative size becomes huge
// when cast and fails the upper bound.
bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (i + 1 >= argc) return false;
        const char* v = argv[++i];
        if (a == "--upstream")
            o.upstream = std::atoi(v);
        else if (a == "--cert")
            o.cert = v;
        else if (a == "--key")
            o.key = v;
        else if (a == "--timeout")
            o.timeout = std::atof(v);
        else if (a == "--accept-timeout")
            o.accept_timeout = std::atof(v);
        else if (a == "--relay-chunk")
            o.relay_chunk = static_cast<std::size_t>(std::atol(v));
        else if (a == "--record")
            o.record = static_cast<std::size_t>(std::atol(v));
        else
            return false;
    }
    return o.upstream > 0 && o.upstream < 65536 && !o.cert.empty() && !o.key.empty() &&
           o.relay_chunk >= 512 && o.relay_chunk <= (1u << 20) && o.record >= 1 &&
           o.record <= 16384;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: tls_relay --upstream PORT --cert PEM --key PEM [--timeout S] "
                     "[--accept-timeout S] [--relay-chunk 512..1048576] [--record 1..16384]\n");
        return 2;
    }
    Report report;
    report.text("layer", "tls");
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    // A blocked write may be repeated from another address, since ByteQueue can move its bytes in
    // between; without this mode OpenSSL refuses such a retry.
    if (ctx) SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (!ctx || !SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) ||
        SSL_CTX_use_certificate_chain_file(ctx, o.cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, o.key.c_str(), SSL_FILETYPE_PEM) != 1) {
        std::fprintf(stderr, "tls_relay: cannot load %s / %s: %s\n", o.cert.c_str(), o.key.c_str(),
                     ssl_error_text().c_str());
        return 1;
    }
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t alen = sizeof a;
    // The port was left 0, so the system picks a free one and getsockname reads it back for the
    // line below.
    if (bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(ls, 1) != 0 ||
        getsockname(ls, reinterpret_cast<sockaddr*>(&a), &alen) != 0) {
        std::perror("tls_relay: listen");
        return 1;
    }
    std::printf("LISTENING 127.0.0.1 %d\n", ntohs(a.sin_port));
    // Output to a pipe is buffered in full, so without the flush a harness waiting for the port
    // would not see it.
    std::fflush(stdout);

    int cl = -1;
    pollfd lp{ls, POLLIN, 0};
    if (poll(&lp, 1, static_cast<int>(o.accept_timeout * 1000)) > 0)
        cl = accept(ls, nullptr, nullptr);
    // One client is served, so the listening socket is not needed after this.
    close(ls);
    SSL* ssl = nullptr;
    if (cl < 0) {
        report.text("status", "no-client");
    } else {
        set_nodelay_nonblocking(cl);
        ssl = handshake(ctx, cl, report);
        if (!ssl) report.text("status", "tls-handshake-failed");
    }
    if (!ssl) {
        // A connection the server sees close at once ends the harness's wait for the client.
        int fd = connect_up(o.upstream);
        if (fd >= 0) close(fd);
    } else {
        // Only now that TLS is up: the server's FLOOD-START then means "the layered session is up".
        int up = connect_up(o.upstream);
        if (up < 0) {
            report.text("status", std::string("no-upstream: ") + std::strerror(errno));
        } else {
            Pump(o, ssl, cl, up, report).run();
            close(up);
        }
        SSL_free(ssl);
    }
    if (cl >= 0) close(cl);
    SSL_CTX_free(ctx);
    rusage ru{};
    // User and system time of the whole process, so loading the key and the handshake count too.
    getrusage(RUSAGE_SELF, &ru);
    report.number("cpu_s",
                  static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                      static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6);
    report.print();
    // From the accept on, the exit status is 0 whatever happened; the report's status field tells
    // the outcomes apart.
    return 0;
}
