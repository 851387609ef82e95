#include "scrollback/scrollback.h"

#include <algorithm>
#include <cstring>

#include "base/client.h"
#include "files/logging.h"
#include "session/session_record.h"
#include "terminal/printable_run.h"

namespace quorle {

namespace {

// Texts are stored in blocks of this size; a longer line gets a block of its own.
constexpr std::size_t BLOCK_BYTES = 64 * 1024;

// Where a CSI sequence starting at `i` (just after its ESC) ends, when it is whole in `s`, made
// only of parameter and intermediate bytes, and no longer than the longest one kept; else 0.
std::size_t whole_csi_end(std::string_view s, std::size_t i) {
    if (i >= s.size() || s[i] != '[') return 0;
    const std::size_t limit = std::min(s.size(), i + 63);
    for (std::size_t j = i + 1; j < limit; ++j) {
        const unsigned char c = static_cast<unsigned char>(s[j]);
        if (c >= 0x40 && c <= 0x7E) return j + 1;
        if (c < 0x20 || c > 0x3F) return 0;
    }
    return 0;
}

}  // namespace

void LineRing::set_limits(std::size_t capacity, std::size_t byte_limit) {
    if (capacity == capacity_ && byte_limit == byte_limit_) return;
    // Keep the newest lines that fit, oldest first, in a fresh ring: pushing them all lets the
    // fresh ring drop what its limits do not hold.
    LineRing kept;
    kept.capacity_ = capacity;
    kept.byte_limit_ = byte_limit;
    const std::size_t keep = std::min(count_, capacity);
    kept.end_ = end_ - keep;
    for (std::uint64_t n = end_ - keep; n < end_; ++n) {
        const StoredLine line = at(n);
        kept.push(line.text, line.time, line.flags);
    }
    *this = std::move(kept);
}

StoredLine LineRing::at(std::uint64_t number) const {
    const Entry& e = entries_[slot(static_cast<std::size_t>(number - first()))];
    const Block& b = blocks_[static_cast<std::uint32_t>(e.block - first_block_)];
    return {std::string_view(b.data.get() + e.offset, e.length), e.time, e.flags};
}

void LineRing::add_flags(std::uint64_t number, std::uint8_t flags) {
    entries_[slot(static_cast<std::size_t>(number - first()))].flags |= flags;
}

void LineRing::drop_oldest() {
    const Entry& e = entries_[head_];
    --blocks_[static_cast<std::uint32_t>(e.block - first_block_)].lines;
    if (++head_ == entries_.size()) head_ = 0;
    --count_;
    // Emptied blocks at the front go; the one being filled stays.
    while (blocks_.size() > 1 && blocks_.front().lines == 0) {
        block_bytes_ -= blocks_.front().size;
        if (blocks_.front().size == BLOCK_BYTES) spare_ = std::move(blocks_.front());
        blocks_.pop_front();
        ++first_block_;
    }
}

void LineRing::room_in_index() {
    if (count_ < entries_.size()) return;
    const std::size_t grown = std::min(capacity_, std::max<std::size_t>(64, entries_.size() * 2));
    if (grown > entries_.size() &&
        !(count_ > 0 && over_limit((grown - entries_.size()) * sizeof(Entry)))) {
        // Laid out again oldest first, so the ring's order survives the new size.
        std::vector<Entry> bigger(grown);
        for (std::size_t k = 0; k < count_; ++k)
            bigger[k] = entries_[slot(k)];
        entries_ = std::move(bigger);
        head_ = 0;
        return;
    }
    drop_oldest();
}

LineRing::Block& LineRing::block_for(std::size_t length) {
    if (!blocks_.empty() && blocks_.back().lines == 0) blocks_.back().used = 0;
    if (!blocks_.empty() && blocks_.back().size - blocks_.back().used >= length)
        return blocks_.back();
    // Room for a new block: the oldest lines go until it fits the byte limit (an emptied front
    // block becomes the spare, which costs nothing more to take).
    auto extra = [&] {
        return length <= BLOCK_BYTES && spare_.data ? 0 : std::max(length, BLOCK_BYTES);
    };
    while (count_ > 0 && over_limit(extra()))
        drop_oldest();
    if (!blocks_.empty() && blocks_.back().lines == 0) {
        // Everything went, and the emptied block being filled is too small for this line.
        block_bytes_ -= blocks_.back().size;
        if (blocks_.back().size == BLOCK_BYTES) spare_ = std::move(blocks_.back());
        blocks_.pop_back();
    }
    Block b;
    if (length <= BLOCK_BYTES && spare_.data) {
        b = std::move(spare_);
        spare_ = Block();
    } else {
        b.size = std::max(length, BLOCK_BYTES);
        b.data = std::make_unique_for_overwrite<char[]>(b.size);
    }
    b.used = 0;
    b.lines = 0;
    block_bytes_ += b.size;
    blocks_.push_back(std::move(b));
    return blocks_.back();
}

void LineRing::push(std::string_view text, std::int64_t time, std::uint8_t flags) {
    if (capacity_ == 0) return;
    if (count_ == capacity_) drop_oldest();
    room_in_index();
    Block& b = block_for(text.size());
    const Entry e{time, static_cast<std::uint32_t>(first_block_ + (blocks_.size() - 1)),
                  static_cast<std::uint32_t>(b.used), static_cast<std::uint32_t>(text.size()),
                  flags};
    if (!text.empty()) std::memcpy(b.data.get() + b.used, text.data(), text.size());
    b.used += text.size();
    ++b.lines;
    entries_[slot(count_)] = e;
    ++count_;
    ++end_;
}

void LineAssembler::append(std::string_view bytes, std::int64_t now) {
    if (open_.empty()) open_time_ = now;
    open_ += bytes;
}

// Colours alone can make a line without end as long as text can, so they end a full line too.
void LineAssembler::append_sgr(std::string_view sgr, std::int64_t now, std::uint8_t flags,
                               Sink& sink) {
    if (!open_.empty() && open_.size() + sgr.size() > MAX_STORED_LINE) close(now, flags, sink);
    append(sgr, now);
}

// Counted only when a TAB needs it, so a flood pays nothing for it. UTF-8 continuation bytes
// and the stored SGR sequences take no column; close enough for TAB stops.
int LineAssembler::open_columns() const {
    int columns = 0;
    for (std::size_t i = 0; i < open_.size(); ++i) {
        const unsigned char u = static_cast<unsigned char>(open_[i]);
        if (u == 0x1b) {
            const std::size_t m = open_.find('m', i);
            if (m == std::string::npos) break;
            i = m;
        } else if ((u & 0xC0) != 0x80 && u >= 0x20) {
            ++columns;
        }
    }
    return columns;
}

void LineAssembler::close(std::int64_t now, std::uint8_t flags, Sink& sink) {
    if (open_.empty()) open_time_ = now;
    sink.line(open_, open_time_, static_cast<std::uint8_t>(open_flags_ | flags));
    open_.clear();
    open_flags_ = 0;
}

void LineAssembler::add(std::string_view shown, std::int64_t now, std::uint8_t flags, Sink& sink) {
    std::size_t i = 0;
    const std::size_t n = shown.size();
    while (i < n) {
        if (!escape_.empty()) {
            // Inside an escape sequence: ESC [ parameters intermediates final, ESC
            // intermediates final, or an OSC string up to BEL or ESC backslash.
            const char c = shown[i++];
            escape_ += c;
            const char kind = escape_[1];
            bool finished;
            if (kind == ']')
                finished = escape_.size() > 2 &&
                           (c == '\a' || (c == '\\' && escape_[escape_.size() - 2] == '\x1b'));
            else if (escape_.size() == 2)
                finished = c != '[' && !(c >= 0x20 && c <= 0x2F) && c != ']';
            else if (kind == '[')
                finished = c >= 0x40 && c <= 0x7E;
            else
                finished = !(c >= 0x20 && c <= 0x2F);
            if (finished) {
                if (kind == '[' && c == 'm') append_sgr(escape_, now, flags, sink);
                escape_.clear();
            } else if (escape_.size() > 64) {
                escape_.clear();  // no sequence we keep is this long
            }
            continue;
        }
        const std::size_t j = printable_run_end(shown, i, false);
        if (j > i) {
            after_cr_ = false;
            std::string_view run = shown.substr(i, j - i);
            // A whole line in one piece goes to the sink as it is, without the open line.
            if (open_.empty() && j < n && (shown[j] == '\n' || shown[j] == '\r') &&
                run.size() <= MAX_STORED_LINE) {
                sink.line(run, now, flags);
                after_cr_ = shown[j] == '\r';
                i = j + 1;
                continue;
            }
            while (open_.size() + run.size() > MAX_STORED_LINE) {
                const std::size_t room = MAX_STORED_LINE - std::min(open_.size(), MAX_STORED_LINE);
                append(run.substr(0, room), now);
                run.remove_prefix(room);
                close(now, flags, sink);
            }
            append(run, now);
            i = j;
            continue;
        }
        const char c = shown[i++];
        if (c == '\n') {
            if (after_cr_) {
                after_cr_ = false;  // the pair of the CR that ended the line
                continue;
            }
            close(now, flags, sink);
        } else if (c == '\r') {
            // At the start of a line a CR changes nothing; after text it ends the line, and an
            // LF right after is its pair.
            if (!open_.empty()) {
                close(now, flags, sink);
                after_cr_ = true;
            }
        } else if (c == '\t') {
            after_cr_ = false;
            append(std::string(static_cast<std::size_t>(8 - open_columns() % 8), ' '), now);
        } else if (c == '\x1b') {
            after_cr_ = false;
            // A plain CSI sequence whole in this text is taken at once; anything else goes byte
            // by byte above.
            const std::size_t end = whole_csi_end(shown, i);
            if (end == 0) {
                escape_.assign(1, '\x1b');
            } else {
                if (shown[end - 1] == 'm')
                    append_sgr(shown.substr(i - 1, end - (i - 1)), now, flags, sink);
                i = end;
            }
        }
        // Other control characters (BEL, BS, DEL...) show nothing and are dropped.
    }
}

std::string_view Scrollback::text(std::uint64_t number) const {
    return number < lines.end() ? std::string_view(lines.at(number).text)
                                : std::string_view(assembler.open());
}

std::int64_t Scrollback::time(std::uint64_t number) const {
    return number < lines.end() ? lines.at(number).time : assembler.open_time();
}

std::uint8_t Scrollback::flags(std::uint64_t number) const {
    return number < lines.end() ? lines.at(number).flags : assembler.open_flags();
}

namespace {

struct RecordSink final : LineAssembler::Sink {
    Session& session;
    bool to_ring;
    bool to_log;
    RecordSink(Session& s, bool ring, bool log) : session(s), to_ring(ring), to_log(log) {}
    void line(std::string_view text, std::int64_t time, std::uint8_t flags) override {
        if (to_ring) session.scrollback.lines.push(text, time, flags);
        if (to_log) log_shown_line(&session, text, time);
    }
};

}  // namespace

void record_shown(Client& client, Session* session, std::string_view text, std::uint8_t flags) {
    if (client.switches.secret_line || client.scrollback.recording_paused) return;
    Session* s = session ? session : client.active_session;
    if (!s || s->closed) return;
    // A line that failed to reach the session's log is reported before the next one is shown,
    // so the report follows it on the screen and in the scrollback.
    report_log_failure(client, s);
    const bool to_log = s->log.file && s->log.style.shown_lines();
    const bool to_ring = client.scrollback.limit > 0;
    s->scrollback.lines.set_limits(client.scrollback.limit, client.scrollback.byte_limit);
    if (!to_ring && !to_log) return;
    RecordSink sink(*s, to_ring, to_log);
    s->scrollback.assembler.add(text, client.platform.now(), flags, sink);
}

void record_shown_line(Client& client, Session* session, std::string_view text,
                       std::uint8_t flags) {
    record_shown(client, session, text);
    record_shown(client, session, "\n", flags);
}

void strip_sgr(std::string_view line, std::string& out) {
    out.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        const std::size_t esc = line.find('\x1b', i);
        if (esc == std::string_view::npos) {
            out.append(line, i);
            break;
        }
        out.append(line, i, esc - i);
        const std::size_t m = line.find('m', esc);
        i = m == std::string_view::npos ? line.size() : m + 1;
    }
}

}  // namespace quorle
