// The scrollback: every line the player was shown for a session, with its colours (as SGR
// sequences in the text) and the time it was shown, oldest dropped first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorle {

struct Client;
struct Session;

inline constexpr std::size_t DEFAULT_SCROLLBACK_LINES = 20000;
inline constexpr std::size_t MAX_SCROLLBACK_LINES = 1000000;
// Bytes a session's held lines may take, index included: 20 000 ordinary lines need a few MB, but
// a flood of long or unended lines would otherwise fill every line with MAX_STORED_LINE bytes.
inline constexpr std::size_t DEFAULT_SCROLLBACK_BYTES = 32u * 1024 * 1024;
// A shown line longer than this goes on as a new stored line, as the screen wraps it anyway.
inline constexpr std::size_t MAX_STORED_LINE = 4096;

enum LineFlag : std::uint8_t {
    // The line ends with a line the player typed (as echoed).
    LINE_TYPED = 1,
    // The line is the echo of a typed line that ran #search: it holds a pattern, not game text,
    // so searches and the match keys pass over it.
    LINE_SEARCH = 2,
};

// A held line. The text points into the ring and stays valid until the next push or change of
// capacity.
struct StoredLine {
    std::string_view text;  // printable bytes and SGR sequences, no line end
    std::int64_t time = 0;
    std::uint8_t flags = 0;
};

// A ring of at most `capacity` lines taking at most `byte_limit` bytes (bytes_allocated()), the
// oldest lines dropped first to keep both. Lines are numbered from 0 in the order they came;
// numbers [first(), end()) are still held. The texts sit end to end in large blocks, so a flood
// costs one copy per line and no allocation once the blocks exist; a block goes when its last
// line has been dropped.
class LineRing {
  public:
    void set_capacity(std::size_t capacity) { set_limits(capacity, byte_limit_); }
    // A byte limit below a few blocks still holds the newest line, whatever its size.
    void set_limits(std::size_t capacity, std::size_t byte_limit);
    std::size_t capacity() const { return capacity_; }
    std::size_t byte_limit() const { return byte_limit_; }
    std::size_t size() const { return count_; }
    std::uint64_t first() const { return end_ - count_; }
    std::uint64_t end() const { return end_; }
    StoredLine at(std::uint64_t number) const;
    // Adds `flags` to held line `number`.
    void add_flags(std::uint64_t number, std::uint8_t flags);
    void push(std::string_view text, std::int64_t time, std::uint8_t flags);
    // Bytes allocated for texts and the index.
    std::size_t bytes_allocated() const {
        return block_bytes_ + spare_.size + entries_.size() * sizeof(Entry);
    }

  private:
    struct Entry {
        std::int64_t time;
        std::uint32_t block;  // number of the block (counted like the lines, wrapping)
        std::uint32_t offset;
        std::uint32_t length;
        std::uint8_t flags;
    };
    struct Block {
        std::unique_ptr<char[]> data;
        std::size_t size = 0;
        std::size_t used = 0;
        std::size_t lines = 0;  // lines still held in it
    };
    // The entry of the line `k` places after the oldest (k < entries_.size()).
    std::size_t slot(std::size_t k) const {
        const std::size_t n = head_ + k;
        return n < entries_.size() ? n : n - entries_.size();
    }
    void drop_oldest();
    // Makes an index slot free for one more line, growing the index or dropping the oldest.
    void room_in_index();
    Block& block_for(std::size_t length);
    bool over_limit(std::size_t extra) const { return bytes_allocated() + extra > byte_limit_; }

    // A ring of its own size (grown by doubling up to the capacity), so a short session costs
    // only its lines.
    std::vector<Entry> entries_;
    std::deque<Block> blocks_;
    std::size_t block_bytes_ = 0;    // sizes of blocks_
    std::uint32_t first_block_ = 0;  // number of blocks_.front()
    Block spare_;                    // the last emptied block, kept for the next one needed
    std::size_t capacity_ = 0;
    std::size_t byte_limit_ = DEFAULT_SCROLLBACK_BYTES;
    std::size_t head_ = 0;  // entry of the oldest line
    std::size_t count_ = 0;
    std::uint64_t end_ = 0;
};

// Cuts shown text into lines the way the screen shows it: LF ends a line, CR LF and LF CR are
// one line end, a lone CR followed by text starts a new line. SGR sequences stay in the line;
// other escape sequences and control characters are dropped, a TAB becomes blanks to the next
// multiple of 8. An escape sequence cut by the end of one text is finished by the next.
class LineAssembler {
  public:
    struct Sink {
        virtual void line(std::string_view text, std::int64_t time, std::uint8_t flags) = 0;

      protected:
        ~Sink() = default;
    };
    // Hands every line the text completes to the sink; `flags` go to each of them.
    void add(std::string_view shown, std::int64_t now, std::uint8_t flags, Sink& sink);
    // The line still open (a prompt, say); empty when the last text ended with a line end.
    const std::string& open() const { return open_; }
    std::int64_t open_time() const { return open_time_; }
    std::uint8_t open_flags() const { return open_flags_; }

  private:
    void append(std::string_view bytes, std::int64_t now);
    void append_sgr(std::string_view sgr, std::int64_t now, std::uint8_t flags, Sink& sink);
    void close(std::int64_t now, std::uint8_t flags, Sink& sink);
    int open_columns() const;
    std::string open_;
    std::int64_t open_time_ = 0;
    std::uint8_t open_flags_ = 0;
    bool after_cr_ = false;  // a CR ended the last line: an LF right after is its pair
    std::string escape_;     // an escape sequence not finished yet
};

// A session's scrollback and the assembler that feeds it.
struct Scrollback {
    LineRing lines;
    LineAssembler assembler;
    // Lines still held plus the open one: numbers [lines.first(), total()).
    std::uint64_t total() const { return lines.end() + (assembler.open().empty() ? 0 : 1); }
    // The text of line `number` (the open line for lines.end()).
    std::string_view text(std::uint64_t number) const;
    std::int64_t time(std::uint64_t number) const;
    std::uint8_t flags(std::uint64_t number) const;
    // The echo of the last typed line shown here, and which typed line it was
    // (ScrollbackState::typed_count): #search marks the echo of its own command.
    std::uint64_t echo_line = 0;
    std::uint64_t echo_of = 0;
};

// Compiled search pattern kept for the navigation keys (scrollback/search.h).
struct SearchMatcher;

// Client-wide scrollback settings and the paged view of split mode.
struct ScrollbackState {
    std::size_t limit = DEFAULT_SCROLLBACK_LINES;
    std::size_t byte_limit = DEFAULT_SCROLLBACK_BYTES;
    // Set while something is printed that must stay out of the buffers (search results).
    int recording_paused = 0;
    // Split mode, paged back: the view shows `session`'s buffer with line `bottom` on the last
    // row of the output area, and output to the output area waits in the buffer.
    bool paged = false;
    const Session* view_session = nullptr;
    std::uint64_t bottom = 0;
    // The line the last jump went to (a match or a typed line); the next jump looks before it.
    bool has_anchor = false;
    std::uint64_t anchor = 0;
    std::shared_ptr<SearchMatcher> last_search;
    // Typed lines run so far, and the number of the one running now (0: none).
    std::uint64_t typed_count = 0;
    std::uint64_t running_typed = 0;
};

// Records text shown for `session` (nullptr: the active session) in its scrollback and in a log
// that records shown lines. Nothing is recorded while a secret line runs or recording is paused.
void record_shown(Client& client, Session* session, std::string_view text, std::uint8_t flags = 0);

// record_shown of the text and a line end; `flags` go to the line the end completes.
void record_shown_line(Client& client, Session* session, std::string_view text,
                       std::uint8_t flags = 0);

// The text of a line without its SGR sequences.
void strip_sgr(std::string_view line, std::string& out);

}  // namespace quorle
