#include "scrollback/scrollback.h"

#include <algorithm>

#include "core/client.h"
#include "files/logging.h"
#include "session/session_record.h"

namespace quorle {

void LineRing::set_capacity(std::size_t capacity) {
    if (capacity == capacity_) return;
    // Keep the newest lines that fit, oldest first, in fresh slots.
    const std::size_t keep = std::min(count_, capacity);
    std::vector<StoredLine> slots;
    slots.reserve(std::min(keep + 64, capacity));
    for (std::uint64_t n = end_ - keep; n < end_; ++n)
        slots.push_back(std::move(slots_[(head_ + (n - first())) % slots_.size()]));
    slots_ = std::move(slots);
    capacity_ = capacity;
    head_ = 0;
    count_ = keep;
}

const StoredLine& LineRing::at(std::uint64_t number) const {
    return slots_[(head_ + (number - first())) % slots_.size()];
}

void LineRing::push(std::string_view text, std::int64_t time, std::uint8_t flags) {
    if (capacity_ == 0) return;
    StoredLine* slot;
    if (slots_.size() < capacity_ && count_ == slots_.size()) {
        // Slots are made as lines come, so a short session costs only its lines.
        slots_.emplace_back();
        slot = &slots_.back();
        ++count_;
    } else if (count_ < capacity_) {
        slot = &slots_[(head_ + count_) % slots_.size()];
        ++count_;
    } else {
        // Full: the oldest line's slot takes the new one.
        slot = &slots_[head_];
        head_ = (head_ + 1) % slots_.size();
    }
    // A slot that once held a very long line gives its room back.
    if (slot->text.capacity() > 4 * text.size() + 256) std::string().swap(slot->text);
    slot->text.assign(text);
    slot->time = time;
    slot->flags = flags;
    ++end_;
}

void LineAssembler::append(std::string_view bytes, std::int64_t now) {
    if (open_.empty()) open_time_ = now;
    open_ += bytes;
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
                if (kind == '[' && c == 'm') append(escape_, now);
                escape_.clear();
            } else if (escape_.size() > 64) {
                escape_.clear();  // no sequence we keep is this long
            }
            continue;
        }
        std::size_t j = i;
        while (j < n) {
            const unsigned char c = static_cast<unsigned char>(shown[j]);
            if (c < 0x20 || c == 0x7F) break;
            ++j;
        }
        if (j > i) {
            after_cr_ = false;
            std::string_view run = shown.substr(i, j - i);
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
            escape_ = "\x1b";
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
    if (client.secret_line || client.scrollback.recording_paused) return;
    Session* s = session ? session : client.active_session;
    if (!s || s->closed) return;
    const bool to_log = s->log_file && s->log_style.shown_lines();
    const bool to_ring = client.scrollback.limit > 0;
    if (s->scrollback.lines.capacity() != client.scrollback.limit)
        s->scrollback.lines.set_capacity(client.scrollback.limit);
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
