#include "triggers/prefilter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/client.h"
#include "interp/data_text.h"
#include "session/session_record.h"
#include "triggers/actions.h"
#include "triggers/lists.h"
#include "triggers/trigger_set.h"

namespace quorle {

bool prefilter_wanted(const Environment& environment) {
    const char* off = environment.get("QUORLE_NO_PREFILTER");
    return off == nullptr || std::string_view(off).empty() || std::string_view(off) == "0";
}

namespace {

// Longest piece of a literal run that is indexed. Eight bytes load as one word; shorter pieces
// are common in MUD text when thousands of patterns share its names and words, and each piece
// found in a line hands its patterns to the matcher, which then mostly fails.
constexpr std::size_t MAX_PIECE = 8;

// Lists whose prefilters are kept; the least recently used one goes when another is needed.
// A client walks four lists per session (actions, antisubstitutes, substitutes, highlights).
constexpr std::size_t MAX_FILTERS = 64;

// How common a byte is in MUD text, lower is more common: blanks, frequent lower-case letters
// and the bytes of colour sequences make poor pieces.
constexpr std::array<unsigned char, 256> make_commonness() {
    constexpr std::string_view by_frequency = " etao\x1b[m;0insh1rdl3cumwfgypbvkjxqz";
    std::array<unsigned char, 256> table{};
    for (auto& c : table)
        c = 0;
    for (std::size_t i = 0; i < by_frequency.size(); ++i)
        table[static_cast<unsigned char>(by_frequency[i])] =
            static_cast<unsigned char>(by_frequency.size() - i);
    return table;
}
constexpr std::array<unsigned char, 256> commonness = make_commonness();

// A piece of 1 to 8 bytes as one key: the bytes from the lowest up, and for a shorter piece
// its length in the top byte. Two pieces may share a key (eight bytes ending in the length of
// a shorter one); that only makes a few more candidates, never fewer. 0 marks an empty slot.
std::uint64_t piece_key(const unsigned char* s, std::size_t length) {
    std::uint64_t bytes = 0;
    if (length == 8) {
        std::memcpy(&bytes, s, 8);
        return bytes == 0 ? 1 : bytes;
    }
    for (std::size_t i = 0; i < length; ++i)
        bytes |= static_cast<std::uint64_t>(s[i]) << (8 * i);
    return (static_cast<std::uint64_t>(length) << 56) | bytes;
}

// A run of nine bytes or more is looked for by eight-byte windows at every other position of
// the line, one word load and one hash each: its two windows at offsets 0 and 1 are indexed, and
// wherever the run lies one of them starts at an even position. Shorter runs go by pairs.
constexpr std::uint32_t WINDOW_RUN = 9;

// How many pieces looked for by pairs make a table of the lengths each pair begins worth its
// 128 KiB.
constexpr std::size_t PAIR_LENGTHS_FROM = 16;

// A chosen piece: its key and its length; a run of WINDOW_RUN bytes has its second window too.
struct Piece {
    std::uint64_t key = 0;  // 0: the pattern has no literal
    std::uint32_t length = 0;
    std::uint64_t second = 0;
};

// The top bits pick a word or slot; the low bits, folded in from the top, pick bits in a word.
std::uint64_t mix(std::uint64_t key) {
    const std::uint64_t h = key * 0x9E3779B97F4A7C15ULL;
    return h ^ (h >> 40);
}

unsigned bits_for(std::size_t n) {
    unsigned bits = 0;
    while ((std::size_t{1} << bits) < n)
        ++bits;
    return bits;
}

std::string_view without_anchor(std::string_view pattern) {
    if (!pattern.empty() && pattern[0] == '^') pattern.remove_prefix(1);
    return pattern;
}

// The literal runs of an expanded pattern, empty ones left out.
template <typename F>
void for_each_run(std::string_view pattern, F&& f) {
    pattern = without_anchor(pattern);
    std::size_t p = 0;
    while (p < pattern.size()) {
        const std::size_t n = literal_run_length(pattern, p);
        if (n > 0) f(pattern.substr(p, n));
        p += n + 2;  // past the run and the marker after it
    }
}

// The longest run: the text a $name pattern is looked for by when its variables are known.
std::string_view longest_run(std::string_view pattern) {
    std::string_view best;
    if (has_data(pattern)) return best;
    for_each_run(pattern, [&best](std::string_view run) {
        if (run.size() > best.size()) best = run;
    });
    return best;
}

void set_bit(std::vector<std::uint64_t>& bits, std::size_t i) {
    bits[i >> 6] |= std::uint64_t{1} << (i & 63);
}

// One bit per entry that may match a line, and one per word of them that holds any: a walk over
// a list of thousands skips the words with none.
struct Marks {
    std::vector<std::uint64_t> bits;
    std::vector<std::uint64_t> words;

    void set(std::size_t i) {
        set_bit(bits, i);
        set_bit(words, i >> 6);
    }
};

// The lists a line meets one after the other: a session's actions, antisubstitutes,
// substitutes and highlights share one filter and one pass over the line, or a list alone.
constexpr std::size_t MAX_PARTS = 4;

struct Part {
    const TriggerList* list = nullptr;
    std::uint64_t generation = 0;
    std::size_t size = 0;
    std::size_t offset = 0;  // of its first entry among all the filter's entries
};

using PartLists = std::array<const TriggerList*, MAX_PARTS>;

// How many patterns took each piece so far, while a filter is built: one probe of a flat table
// per piece looked at, as a build looks at every piece of every pattern.
class PieceUses {
  public:
    explicit PieceUses(std::size_t patterns)
        : slots_(std::size_t{1} << bits_for(std::max<std::size_t>(patterns * 2, 16))),
          shift_(64 - bits_for(slots_.size())) {}

    std::uint32_t count(std::uint64_t key) const {
        for (std::size_t s = mix(key) >> shift_;; s = (s + 1) & (slots_.size() - 1)) {
            if (slots_[s].key == key) return slots_[s].uses;
            if (slots_[s].key == 0) return 0;
        }
    }

    void add(std::uint64_t key) {
        for (std::size_t s = mix(key) >> shift_;; s = (s + 1) & (slots_.size() - 1)) {
            if (slots_[s].key == 0) slots_[s].key = key;
            if (slots_[s].key == key) {
                ++slots_[s].uses;
                return;
            }
        }
    }

  private:
    struct Slot {
        std::uint64_t key = 0;  // 0: free
        std::uint32_t uses = 0;
    };
    std::vector<Slot> slots_;
    unsigned shift_;
};

// The prefilter of some lists in one state (their generations). The entries of all its lists
// are numbered one after the other.
class ListFilter {
  public:
    std::array<Part, MAX_PARTS> parts{};
    std::size_t size = 0;
    std::uint64_t last_used = 0;

    bool serves(const PartLists& lists) const {
        for (std::size_t k = 0; k < MAX_PARTS; ++k)
            if (parts[k].list != lists[k]) return false;
        return true;
    }

    // The size is checked too: a list that was moved from keeps its generation.
    bool current() const {
        for (const Part& part : parts)
            if (part.list && (part.generation != part.list->generation ||
                              part.size != part.list->entries.size()))
                return false;
        return true;
    }

    const Part* part_of(const TriggerList& list) const {
        for (const Part& part : parts)
            if (part.list == &list) return &part;
        return nullptr;
    }

    void build(const PartLists& lists) {
        size = 0;
        for (std::size_t k = 0; k < MAX_PARTS; ++k) {
            const TriggerList* l = lists[k];
            parts[k] = Part{l, l ? l->generation : 0, l ? l->entries.size() : 0, size};
            size += parts[k].size;
        }
        always_.assign((size + 63) / 64, 0);
        always_words_.assign((always_.size() + 63) / 64, 0);
        dollar_of_.assign(size, -1);
        dollars_.clear();
        variables_ = nullptr;
        patterns_.clear();
        patterns_.reserve(size);
        for (const Part& part : parts)
            if (part.list)
                for (const ListNode& entry : part.list->entries)
                    patterns_.push_back(&entry.left);
        scanned_ = false;

        // Pieces are chosen in list order; a piece already taken by other patterns counts as
        // more common, so patterns that share words still spread over many keys.
        PieceUses uses(size);
        std::vector<Keyed> keyed;
        keyed.reserve(size);
        for (std::size_t i = 0; i < size; ++i) {
            std::string_view pattern = *patterns_[i];
            // A pattern with data regions is walked by the matcher, which reads them, every time.
            if (pattern.find('$') != std::string_view::npos || has_data(pattern)) {
                dollar_of_[i] = static_cast<std::int32_t>(dollars_.size());
                dollars_.push_back(Dollar{static_cast<std::uint32_t>(i), {}, 0, 0});
                continue;
            }
            const Piece piece = choose_piece(pattern, uses);
            if (piece.key == 0) {
                set_bit(always_, i);
                set_bit(always_words_, i >> 6);
            } else {
                uses.add(piece.key);
                keyed.push_back(Keyed{piece.key, piece.length, static_cast<std::uint32_t>(i)});
                if (piece.length == WINDOW_RUN)
                    keyed.push_back(
                        Keyed{piece.second, piece.length, static_cast<std::uint32_t>(i)});
            }
        }
        index(keyed);
    }

    // Marks every entry that may match the line: those with no indexed piece, those whose piece
    // occurs in it and the $name patterns whose longest run occurs in it. The next list of the
    // same line finds its marks made; a line a substitute or highlight changed is scanned anew.
    // A $name mark kept from another state of the variables only adds a candidate.
    const Marks& mark(Client& client, Session* session, std::string_view line) {
        if (!scanned_ || line != scanned_line_) {
            marks_.bits.assign(always_.begin(), always_.end());
            marks_.words.assign(always_words_.begin(), always_words_.end());
            if (lengths_ != 0 || windows_) scan(line, marks_);
            scanned_line_.assign(line);
            scanned_ = true;
        }
        if (!dollars_.empty()) {
            refresh_dollars(client, session);
            for (const Dollar& d : dollars_) {
                const std::string_view run =
                    std::string_view(d.expanded).substr(d.run_start, d.run_length);
                if (run.empty() || line.find(run) != std::string_view::npos) marks_.set(d.entry);
            }
        }
        return marks_;
    }

    // The pattern the matcher is given for entry i: the expanded one for a $name pattern.
    std::string_view pattern(std::size_t i) const {
        const std::int32_t d = dollar_of_[i];
        return d < 0 ? std::string_view(*patterns_[i])
                     : std::string_view(dollars_[static_cast<std::size_t>(d)].expanded);
    }

  private:
    struct Dollar {
        std::uint32_t entry;
        std::string expanded;
        std::size_t run_start = 0;  // the longest run of expanded
        std::size_t run_length = 0;
    };
    struct Slot {
        std::uint64_t key = 0;  // 0: empty
        std::uint32_t begin = 0;
        std::uint32_t end = 0;
    };
    struct Keyed {
        std::uint64_t key;
        std::uint32_t length;
        std::uint32_t entry;
        bool operator<(const Keyed& o) const {
            return key != o.key ? key < o.key : entry < o.entry;
        }
    };

    std::vector<const std::string*> patterns_;  // of every entry, the lists one after the other
    std::vector<std::uint64_t> always_;
    std::vector<std::uint64_t> always_words_;  // the words of always_ that hold a bit
    Marks marks_;                              // of scanned_line_
    std::string scanned_line_;
    bool scanned_ = false;
    std::vector<std::int32_t> dollar_of_;  // index into dollars_, or -1
    std::vector<Dollar> dollars_;
    // The variables the $name patterns were expanded with.
    const TriggerList* variables_ = nullptr;
    std::uint64_t variables_generation = 0;
    std::size_t variables_size = 0;

    unsigned lengths_ = 0;  // bit n: some piece looked for by pairs is n bytes long
    bool windows_ = false;  // some piece is looked for by windows
    // The first byte of every one-byte piece, and the first two bytes of every longer one: most
    // positions of a line are turned away by one bit test here, without hashing.
    std::array<std::uint64_t, 4> singles_{};
    std::vector<std::uint64_t> pairs_;
    // For a pair that passes, the lengths of the pieces to probe: bit L-1 of the low byte for a
    // piece of L bytes that begins with the pair, of the high byte for one whose second pair it
    // is (it begins a byte earlier). Most pairs begin pieces of one or two lengths only.
    std::vector<std::uint16_t> pair_lengths_;  // empty for a few pieces by pairs
    // Then two bits per hashed key in one word of a table that stays in the cache even for
    // large lists: a key not indexed passes about once in seventy probes, and only those look
    // into the slots, which for thousands of keys lie beyond the cache.
    std::vector<std::uint64_t> filter_;
    unsigned filter_shift_ = 64;

    static std::uint64_t filter_bits_of(std::uint64_t h) {
        return (std::uint64_t{1} << (h & 63)) | (std::uint64_t{1} << ((h >> 6) & 63));
    }
    std::vector<Slot> slots_;
    std::uint64_t slot_mask_ = 0;
    unsigned slot_shift_ = 63;
    std::vector<std::uint32_t> entries_;  // slot ranges point here; ascending within a range

    // The rarest piece of the pattern: eight bytes from a run when one is long enough, else the
    // longest run. Key 0 when the pattern has no literal (it is a candidate for every line).
    static Piece choose_piece(std::string_view pattern, const PieceUses& uses) {
        std::size_t longest = 0;
        for_each_run(pattern, [&longest](std::string_view run) {
            longest = std::max(longest, std::min<std::size_t>(run.size(), WINDOW_RUN));
        });
        if (longest == 0) return {};
        std::uint64_t best_key = 0;
        std::uint64_t best_second = 0;
        long best_score = 0;
        const std::size_t key_length = std::min(longest, MAX_PIECE);
        for_each_run(pattern, [&](std::string_view run) {
            if (run.size() < longest) return;
            const auto* s = reinterpret_cast<const unsigned char*>(run.data());
            for (std::size_t at = 0; at + longest <= run.size(); ++at) {
                long score = 0;
                for (std::size_t k = 0; k < longest; ++k)
                    score -= commonness[s[at + k]];
                const std::uint64_t key = piece_key(s + at, key_length);
                score -= 16L * static_cast<long>(uses.count(key));
                if (best_key == 0 || score > best_score) {
                    best_key = key;
                    best_second = longest == WINDOW_RUN ? piece_key(s + at + 1, MAX_PIECE) : 0;
                    best_score = score;
                }
            }
        });
        return {best_key, static_cast<std::uint32_t>(longest), best_second};
    }

    void index(std::vector<Keyed>& keyed) {
        lengths_ = 0;
        windows_ = false;
        singles_.fill(0);
        pairs_.assign(65536 / 64, 0);
        pair_lengths_.clear();
        filter_.clear();
        slots_.clear();
        entries_.clear();
        if (keyed.empty()) return;
        std::sort(keyed.begin(), keyed.end());
        std::size_t distinct = 0;
        std::size_t by_pairs = 0;
        for (std::size_t i = 0; i < keyed.size(); ++i) {
            if (i == 0 || keyed[i].key != keyed[i - 1].key) ++distinct;
            if (keyed[i].length == WINDOW_RUN) {
                windows_ = true;
            } else {
                lengths_ |= 1u << keyed[i].length;
                ++by_pairs;
            }
        }
        // A few pieces by pairs probe every length they have; the table is for many.
        if (by_pairs >= PAIR_LENGTHS_FROM) pair_lengths_.assign(65536, 0);
        const unsigned filter_words = std::max(3u, bits_for(distinct * 16 / 64));
        filter_.assign(std::size_t{1} << filter_words, 0);
        filter_shift_ = 64 - filter_words;
        const unsigned slot_bits = bits_for(distinct * 2);
        slots_.assign(std::size_t{1} << slot_bits, Slot{});
        slot_mask_ = (std::uint64_t{1} << slot_bits) - 1;
        slot_shift_ = 64 - slot_bits;
        entries_.reserve(keyed.size());
        // With no two-byte piece the every-other scan also meets a piece by its second pair.
        const bool second_pairs = !(lengths_ & (1u << 2));
        for (std::size_t i = 0; i < keyed.size();) {
            const std::uint64_t key = keyed[i].key;
            const auto begin = static_cast<std::uint32_t>(entries_.size());
            // Pieces of different lengths may share a key; each leaves its own first bytes.
            for (; i < keyed.size() && keyed[i].key == key; ++i) {
                entries_.push_back(keyed[i].entry);
                mark_start(key, keyed[i].length, second_pairs);
            }
            const std::uint64_t h = mix(key);
            filter_[h >> filter_shift_] |= filter_bits_of(h);
            std::uint64_t s = h >> slot_shift_;
            while (slots_[s].key != 0)
                s = (s + 1) & slot_mask_;
            slots_[s] = Slot{key, begin, static_cast<std::uint32_t>(entries_.size())};
        }
    }

    void mark_start(std::uint64_t key, std::uint32_t length, bool second_pairs) {
        if (length == WINDOW_RUN) return;
        const unsigned first = static_cast<unsigned>(key & 0xff);
        if (length == 1) {
            singles_[first >> 6] |= std::uint64_t{1} << (first & 63);
            return;
        }
        const auto bit = static_cast<std::uint16_t>(1u << (length - 1));
        set_bit(pairs_, key & 0xffff);
        if (!pair_lengths_.empty()) pair_lengths_[key & 0xffff] |= bit;
        if (second_pairs && length >= 3) {
            set_bit(pairs_, (key >> 8) & 0xffff);
            if (!pair_lengths_.empty())
                pair_lengths_[(key >> 8) & 0xffff] |= static_cast<std::uint16_t>(bit << 8);
        }
    }

    void scan(std::string_view line, Marks& marks) const {
        const auto* s = reinterpret_cast<const unsigned char*>(line.data());
        const std::size_t n = line.size();
        if (windows_) {
            for (std::size_t at = 0; at + MAX_PIECE <= n; at += 2)
                probe(piece_key(s + at, MAX_PIECE), marks);
        }
        if (lengths_ & (1u << 1)) {
            for (std::size_t at = 0; at < n; ++at) {
                if (singles_[s[at] >> 6] & (std::uint64_t{1} << (s[at] & 63)))
                    probe(piece_key(s + at, 1), marks);
            }
        }
        if (!(lengths_ & ~3u) || n < 2) return;
        if (lengths_ & (1u << 2))
            scan_pairs<1>(s, n, marks);
        else
            scan_pairs<2>(s, n, marks);
    }

    // 1 when the pair at `s` begins (or with a stride of 2 also continues) an indexed piece.
    std::uint64_t pair_bit(const unsigned char* s) const {
        const unsigned pair = s[0] | (static_cast<unsigned>(s[1]) << 8);
        return (pairs_[pair >> 6] >> (pair & 63)) & 1;
    }

    // Looks at the pairs `Stride` bytes apart, four in one test, as most lines hold none.
    // With no two-byte piece, every piece holds its first or its second pair at an even
    // position, so a stride of 2 sees them all: a hit at `at` may start a piece at `at` or at
    // `at - 1` (pairs_ then holds both pairs of every piece).
    template <std::size_t Stride>
    void scan_pairs(const unsigned char* s, std::size_t n, Marks& marks) const {
        std::size_t at = 0;
        for (; at + 3 * Stride + 2 <= n; at += 4 * Stride) {
            if (!(pair_bit(s + at) | pair_bit(s + at + Stride) | pair_bit(s + at + 2 * Stride) |
                  pair_bit(s + at + 3 * Stride)))
                continue;
            for (std::size_t k = 0; k < 4; ++k)
                if (pair_bit(s + at + k * Stride)) found_pair<Stride>(s, n, at + k * Stride, marks);
        }
        for (; at + 2 <= n; at += Stride)
            if (pair_bit(s + at)) found_pair<Stride>(s, n, at, marks);
    }

    template <std::size_t Stride>
    void found_pair(const unsigned char* s, std::size_t n, std::size_t at, Marks& marks) const {
        const unsigned lengths =
            pair_lengths_.empty() ? every_length()
                                  : pair_lengths_[s[at] | (static_cast<unsigned>(s[at + 1]) << 8)];
        if (Stride == 2 && at > 0) probe_at(s, n, at - 1, lengths >> 8, marks);
        probe_at(s, n, at, lengths & 0xff, marks);
    }

    // The lengths of every piece of two bytes or more looked for by pairs, as pair_lengths_
    // holds them for one pair.
    unsigned every_length() const {
        const unsigned here = (lengths_ >> 1) & ~1u;
        return here | ((here & ~3u) << 8);
    }

    // Probes the pieces that start at `at`, of the lengths in `lengths` (bit L-1: L bytes).
    void probe_at(const unsigned char* s, std::size_t n, std::size_t at, unsigned lengths,
                  Marks& marks) const {
        for (; lengths != 0; lengths &= lengths - 1) {
            const auto length = static_cast<std::size_t>(std::countr_zero(lengths)) + 1;
            if (at + length > n) return;
            probe(piece_key(s + at, length), marks);
        }
    }

    void probe(std::uint64_t key, Marks& marks) const {
        const std::uint64_t h = mix(key);
        const std::uint64_t bits = filter_bits_of(h);
        if ((filter_[h >> filter_shift_] & bits) != bits) return;
        for (std::uint64_t slot = h >> slot_shift_; slots_[slot].key != 0;
             slot = (slot + 1) & slot_mask_) {
            if (slots_[slot].key != key) continue;
            for (std::uint32_t e = slots_[slot].begin; e < slots_[slot].end; ++e)
                marks.set(entries_[e]);
            return;
        }
    }

    void refresh_dollars(Client& client, Session* session) {
        const TriggerList& variables = triggers_of(client, session).variables;
        if (variables_ == &variables && variables_generation == variables.generation &&
            variables_size == variables.entries.size())
            return;
        variables_ = &variables;
        variables_generation = variables.generation;
        variables_size = variables.entries.size();
        for (Dollar& d : dollars_) {
            expand_pattern(client, *patterns_[d.entry], d.expanded, session);
            const std::string_view run = longest_run(d.expanded);
            d.run_start =
                run.empty() ? 0 : static_cast<std::size_t>(run.data() - d.expanded.data());
            d.run_length = run.size();
        }
    }
};

}  // namespace

struct PrefilterCache {
    std::vector<std::unique_ptr<ListFilter>> filters;
    std::uint64_t clock = 0;

    ListFilter& filter_for(const PartLists& lists) {
        ++clock;
        ListFilter* found = nullptr;
        for (auto& f : filters) {
            if (f->serves(lists)) {
                found = f.get();
                break;
            }
        }
        if (!found) {
            if (filters.size() < MAX_FILTERS) {
                filters.push_back(std::make_unique<ListFilter>());
                found = filters.back().get();
            } else {
                found = std::min_element(filters.begin(), filters.end(),
                                         [](const auto& a, const auto& b) {
                                             return a->last_used < b->last_used;
                                         })
                            ->get();
            }
            found->build(lists);
        } else if (!found->current()) {
            found->build(lists);
        }
        found->last_used = clock;
        return *found;
    }
};

namespace {

// The lists that share a filter with `list`: the line steps of its set, or the list alone.
PartLists parts_for(Client& client, const TriggerList& list, Session* session) {
    TriggerSet& set = triggers_of(client, session);
    const PartLists steps{&set.actions, &set.antisubstitutes, &set.substitutes, &set.highlights};
    for (const TriggerList* step : steps)
        if (step == &list) return steps;
    return {&list, nullptr, nullptr, nullptr};
}

// The first word from `word` on that holds a mark, or one past the last word.
std::size_t next_marked_word(const Marks& marks, std::size_t word) {
    std::size_t summary = word >> 6;
    if (summary >= marks.words.size()) return marks.bits.size();
    std::uint64_t bits = marks.words[summary] & (~std::uint64_t{0} << (word & 63));
    while (bits == 0) {
        if (++summary >= marks.words.size()) return marks.bits.size();
        bits = marks.words[summary];
    }
    return (summary << 6) + static_cast<std::size_t>(std::countr_zero(bits));
}

// Calls f(filter, index among all its entries, index in the list) for the marked entries of the
// list from `first` on, in list order, until f returns true; returns that entry or -1.
template <typename F>
int walk_marked(Client& client, const TriggerList& list, std::size_t first, std::string_view line,
                Session* session, F&& f) {
    if (!client.prefilter.cache) client.prefilter.cache = std::make_shared<PrefilterCache>();
    ListFilter& filter = client.prefilter.cache->filter_for(parts_for(client, list, session));
    const Part& part = *filter.part_of(list);
    if (first >= part.size) return -1;
    const Marks& marks = filter.mark(client, session, line);
    const std::size_t begin = part.offset + first;
    const std::size_t end = part.offset + part.size;
    std::size_t word = begin >> 6;
    std::uint64_t bits = marks.bits[word] & (~std::uint64_t{0} << (begin & 63));
    for (;;) {
        for (; bits != 0; bits &= bits - 1) {
            const std::size_t i = (word << 6) + static_cast<std::size_t>(std::countr_zero(bits));
            if (i >= end) return -1;
            if (f(filter, i, i - part.offset)) return static_cast<int>(i - part.offset);
        }
        word = next_marked_word(marks, word + 1);
        if ((word << 6) >= end) return -1;
        bits = marks.bits[word];
    }
}

}  // namespace

void prefiltered_candidates(Client& client, const TriggerList& list, std::size_t first,
                            std::string_view line, Session* session,
                            std::vector<std::uint32_t>& out) {
    out.clear();
    walk_marked(client, list, first, line, session,
                [&](const ListFilter&, std::size_t, std::size_t i) {
                    out.push_back(static_cast<std::uint32_t>(i));
                    return false;
                });
}

int prefiltered_find(Client& client, const TriggerList& list, int start, std::string_view line,
                     Session* session) {
    return walk_marked(client, list, static_cast<std::size_t>(start + 1), line, session,
                       [&](const ListFilter& filter, std::size_t i, std::size_t) {
                           return match_expanded_pattern(client, line, filter.pattern(i));
                       });
}

}  // namespace quorle
