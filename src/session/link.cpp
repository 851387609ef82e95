#include "session/link.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "base/limits.h"

namespace quorle {

namespace {

// Like recv: the bytes received, 0 at the end of the stream, -1 with errno (EAGAIN when
// dont_wait and nothing is there). Without dont_wait it waits for bytes, as a blocking recv.
long receive(Link& link, char* data, std::size_t size, bool dont_wait) {
    if (link.connecting) {
        errno = EAGAIN;
        return -1;
    }
    if (!link.tls) {
        ssize_t n;
        do {
            n = ::recv(link.socket, data, size, dont_wait ? MSG_DONTWAIT : 0);
        } while (n < 0 && errno == EINTR);
        return n;
    }
    TlsState& state = *link.tls;
    if (state.handshaking) {
        errno = EAGAIN;
        return -1;
    }
    // Whole records are gathered up to the size asked, so one receive fills as much as a
    // plain one would.
    std::size_t total = 0;
    for (;;) {
        const long n = state.connection->read(data + total, size - total);
        if (n > 0) {
            total += static_cast<std::size_t>(n);
            if (total == size) return static_cast<long>(total);
            continue;
        }
        if (total > 0) return static_cast<long>(total);  // the end or a failure shows next time
        if (n == 0) return 0;
        if (n == tls::FAILED) {
            errno = EPROTO;
            return -1;
        }
        if (dont_wait) {
            errno = EAGAIN;
            return -1;
        }
        pollfd p{link.socket,
                 static_cast<short>(state.connection->wants_write() ? POLLOUT : POLLIN), 0};
        if (::poll(&p, 1, -1) < 0 && errno != EINTR) return -1;
    }
}

// Like send without waiting: the bytes taken, or -1 with errno (EAGAIN while nothing can go,
// which includes a connect or a TLS handshake still under way).
long transmit(Link& link, const char* data, std::size_t size) {
    if (link.connecting) {
        errno = EAGAIN;
        return -1;
    }
    // MSG_NOSIGNAL: a server that went away must not kill the client with SIGPIPE.
    if (!link.tls) return ::send(link.socket, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    TlsState& state = *link.tls;
    if (state.handshaking) {
        errno = EAGAIN;
        return -1;
    }
    const long n = state.connection->write(data, size);
    if (n >= 0) return n;
    errno = n == tls::WOULD_BLOCK ? EAGAIN : EPIPE;
    return -1;
}

std::size_t tls_pending(const Link& link) {
    return link.tls ? link.tls->connection->pending() : 0;
}

// What the telnet layer made of the bytes fed so far goes to the read, in order.
void take_telnet_output(TelnetState& t, LinkRead& read) {
    if (t.replies.empty() && t.events.empty()) return;
    TelnetOutput& out = read.telnet.emplace_back();
    out.replies.swap(t.replies);
    out.events.swap(t.events);
}

// Feeds the telnet layer until a whole block or a finished prompt waits, or the socket has
// nothing more: a block is short only when the server sent no more yet, so where a line is cut
// does not depend on how the receives happened to fall. True when bytes were fed.
bool fill_telnet(Link& link, LinkRead& read) {
    TelnetState& t = link.telnet;
    bool took_bytes = false;
    bool received = false;
    while (!t.failed && !telnet_block_ready(t, READ_BLOCK_SIZE)) {
        const std::size_t rest = link.read_ahead_end - link.read_ahead_start;
        if (rest > 0) {
            const std::size_t used =
                telnet_receive(t, link.read_ahead.data() + link.read_ahead_start, rest);
            link.read_ahead_start += used;
            took_bytes = true;
            take_telnet_output(t, read);
            // Inflation stopped at its bound: hand out what it made before taking more.
            if (used < rest) break;
            continue;
        }
        if (received) break;
        received = true;
        link.read_ahead_start = link.read_ahead_end = 0;
        if (link.read_ahead.size() < READ_AHEAD_SIZE) link.read_ahead.resize(READ_AHEAD_SIZE);
        // Only a call with nothing at all to hand out waits for the socket; otherwise what has
        // arrived since tops the block up.
        const bool top_up = telnet_pending(t) > 0 || took_bytes;
        const long n = receive(link, link.read_ahead.data(), READ_AHEAD_SIZE, top_up);
        // The end of the stream or an error after a top-up shows once the rest is handed out.
        if (n < 0 && !top_up) read.read_error = errno;
        if (n == 0 && !top_up) read.end = LinkEnd::closed_by_server;
        if (n > 0) link.read_ahead_end = static_cast<std::size_t>(n);
        if (n > 0 && link.tap)
            link.tap(std::string_view(link.read_ahead.data(), link.read_ahead_end), top_up);
    }
    return took_bytes;
}

}  // namespace

bool link_set_charset(Link& link, std::string_view name) {
    if (!charset_set(link.charset, name)) return false;
    link.telnet.charset = link.charset.name;
    return true;
}

void link_read(Link& link, LinkRead& read) {
    read.text.clear();
    read.bytes = 0;
    read.prompt = read.full = false;
    read.telnet.clear();
    read.end = LinkEnd::open;
    read.read_error = 0;
    read.failure.clear();

    TelnetState& t = link.telnet;
    const bool took_bytes = fill_telnet(link, read);
    read.prompt = telnet_take_block(t, read.text, READ_BLOCK_SIZE);
    read.bytes = read.text.size();
    link.previous_block_full = link.block_was_full;
    // A block cut at a finished prompt is never carried on, whatever its size.
    read.full = read.bytes == static_cast<std::size_t>(READ_BLOCK_SIZE) && !read.prompt;
    link.block_was_full = read.full ? 1 : 0;
    // Full or not is a matter of the bytes received; the text goes on in UTF-8.
    if (!link.charset.passthrough && read.bytes > 0) {
        link.converted.clear();
        charset_decode(link.charset, read.text, link.converted);
        read.text.swap(link.converted);
    }
    if (read.bytes > 0 || read.prompt || (took_bytes && !t.failed)) {
        read.end = LinkEnd::open;
        return;
    }
    // The start of a character the server never finished is still shown, as U+FFFD; the end
    // comes with the next read.
    if (!link.charset.carry.empty()) {
        charset_decode(link.charset, {}, read.text, true);
        link.block_was_full = 0;
        read.end = LinkEnd::open;
        return;
    }
    if (t.failed) {
        read.end = LinkEnd::failed;
        read.failure = t.failure;
    } else if (read.end == LinkEnd::open) {
        // A failed receive, or one that had nothing to say.
        read.end = read.read_error != 0 ? LinkEnd::failed : LinkEnd::closed_by_server;
    }
}

std::size_t link_buffered(const Link& link) {
    const TelnetState& t = link.telnet;
    // A failed stream counts as waiting, so that the next pass reports it and closes.
    return link.read_ahead_end - link.read_ahead_start + tls_pending(link) + telnet_pending(t) +
           (t.prompt_ends.empty() ? 0 : 1) + (t.failed ? 1 : 0);
}

bool link_ready(Link& link) {
    if (link.connecting) return false;
    if (link.tls) return !link.tls->handshaking && link.tls->connection->readable();
    pollfd p{link.socket, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

namespace {

// Sends what the socket takes now without waiting. Returns the bytes taken, or -1 when the
// connection is gone.
long send_now(Link& link, const char* data, std::size_t size) {
    std::size_t sent = 0;
    while (sent < size) {
        long n = transmit(link, data + sent, size - sent);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            return -1;
        }
        sent += static_cast<std::size_t>(n);
    }
    link.bytes_sent += sent;
    return static_cast<long>(sent);
}

// Answers that have left the queue no longer wait.
void forget_sent_answers(Link& link) {
    WaitingAnswers& w = link.answers;
    while (!w.ends.empty() && w.ends.front().first <= link.bytes_sent) {
        w.bytes -= w.ends.front().second;
        w.ends.pop_front();
    }
    if (w.ends.empty()) w.last.clear();
}

// The length of the telnet command at the front of `bytes`: IAC verb option, or a whole
// subnegotiation; the rest of the text when it is neither.
std::size_t answer_length(std::string_view bytes) {
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == telcmd::IAC &&
        static_cast<unsigned char>(bytes[1]) != telcmd::SB)
        return 3;
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == telcmd::IAC) {
        for (std::size_t i = 3; i + 1 < bytes.size(); ++i) {
            if (static_cast<unsigned char>(bytes[i]) != telcmd::IAC) continue;
            if (static_cast<unsigned char>(bytes[i + 1]) == telcmd::SE) return i + 2;
            ++i;  // a doubled IAC inside the payload
        }
    }
    return bytes.size();
}

// Answers of one kind to one option replace each other: WILL and WONT, DO and DONT, or one
// option's subnegotiations. 0 for bytes that are no telnet command.
unsigned answer_key(std::string_view answer) {
    if (answer.size() < 3 || static_cast<unsigned char>(answer[0]) != telcmd::IAC) return 0;
    const auto verb = static_cast<unsigned char>(answer[1]);
    const auto option = static_cast<unsigned char>(answer[2]);
    unsigned kind = 0;
    if (verb == telcmd::WILL || verb == telcmd::WONT) kind = 1;
    if (verb == telcmd::DO || verb == telcmd::DONT) kind = 2;
    if (verb == telcmd::SB) kind = 3;
    return kind == 0 ? 0 : kind << 8 | option;
}

// Sends what the socket takes without waiting when nothing waits before it. Returns the bytes
// taken, or -1 when the connection is gone.
long send_first(Link& link, std::string_view bytes, bool& began_waiting) {
    if (link_flush(link) == LinkSend::failed) return -1;
    if (link_queued(link) > 0) return 0;
    const long n = send_now(link, bytes.data(), bytes.size());
    began_waiting = n >= 0 && static_cast<std::size_t>(n) < bytes.size();
    return n;
}

LinkSend queue_limit(const Link& link, bool began_waiting) {
    if (link_queued(link) > SEND_QUEUE_LIMIT) return LinkSend::queue_over_limit;
    return began_waiting ? LinkSend::began_waiting : LinkSend::sent;
}

}  // namespace

std::size_t link_queued(const Link& link) {
    return link.send_queue.size() - link.send_queue_start;
}

LinkSend link_flush(Link& link) {
    if (link_queued(link) == 0) return LinkSend::sent;
    const long n =
        send_now(link, link.send_queue.data() + link.send_queue_start, link_queued(link));
    if (n < 0) return LinkSend::failed;
    link.send_queue_start += static_cast<std::size_t>(n);
    if (link_queued(link) == 0) {
        link.send_queue.clear();
        link.send_queue_start = 0;
    } else if (link.send_queue_start >= link.send_queue.size() / 2) {
        // Drop the sent front once it is the larger part, so a long queue is moved rarely.
        link.send_queue.erase(0, link.send_queue_start);
        link.send_queue_start = 0;
    }
    forget_sent_answers(link);
    return LinkSend::sent;
}

void link_forget_queue(Link& link) {
    link.send_queue.clear();
    link.send_queue_start = 0;
}

void link_drop_queue(Link& link) {
    if (link_queued(link) > 0 && link.socket >= 0)
        send_now(link, link.send_queue.data() + link.send_queue_start, link_queued(link));
    std::string().swap(link.send_queue);
    link.send_queue_start = 0;
    link.answers = WaitingAnswers{};
}

LinkSend link_send_line(Link& link, std::string_view text) {
    std::string line;
    line.reserve(text.size() + 2);
    if (link.charset.passthrough)
        line.append(text);
    else
        link.charset_unsendable += charset_encode(link.charset, text, line);
    if (line.find('\xff') != std::string::npos) {
        std::string quoted;
        quoted.reserve(line.size() + 8);
        telnet_quote_text(line, quoted);
        line.swap(quoted);
    }
    // Telnet's line end (RFC 854): a server that cuts lines at LF must not see a stray CR
    // at the start of the next line.
    line += "\r\n";
    return link_send_raw(link, line);
}

LinkSend link_send_raw(Link& link, std::string_view bytes) {
    // A server that does not read must not hold the keyboard and the other sessions: what its
    // socket does not take waits in the queue, which the network loop sends as the socket
    // drains. Once something waits, later text queues behind it, so nothing overtakes.
    bool began_waiting = false;
    const long n = send_first(link, bytes, began_waiting);
    if (n < 0) return LinkSend::failed;
    if (static_cast<std::size_t>(n) == bytes.size()) return LinkSend::sent;
    link.send_queue.append(bytes.substr(static_cast<std::size_t>(n)));
    return queue_limit(link, began_waiting);
}

LinkSend link_send_answers(Link& link, std::string_view answers) {
    if (answers.empty()) return LinkSend::sent;
    bool began_waiting = false;
    const long n = send_first(link, answers, began_waiting);
    if (n < 0) return LinkSend::failed;
    if (static_cast<std::size_t>(n) == answers.size()) return LinkSend::sent;
    const auto taken = static_cast<std::size_t>(n);
    // What has to wait goes in whole answers, each once: the same answer to the same option is
    // not queued again while one waits, so a server asking over and over without reading gets
    // one answer. An answer already begun on the socket must be finished whatever it is.
    WaitingAnswers& w = link.answers;
    std::size_t at = 0;
    while (at < answers.size()) {
        const std::string_view answer = answers.substr(at, answer_length(answers.substr(at)));
        const std::size_t end = at + answer.size();
        at = end;
        if (end <= taken) continue;
        const unsigned key = answer_key(answer);
        const bool begun = end - answer.size() < taken;
        if (!begun && key != 0) {
            auto it = w.last.find(key);
            if (it != w.last.end() && it->second.first == answer &&
                it->second.second > link.bytes_sent)
                continue;
        }
        const std::size_t from = begun ? taken : end - answer.size();
        link.send_queue.append(answers.substr(from, end - from));
        const std::uint64_t ends_at = link.bytes_sent + link_queued(link);
        w.ends.emplace_back(ends_at, answer.size());
        w.bytes += answer.size();
        if (key != 0) w.last[key] = {std::string(answer), ends_at};
    }
    if (w.bytes > TELNET_ANSWER_LIMIT) return LinkSend::answers_over_limit;
    return queue_limit(link, began_waiting);
}

}  // namespace quorle
