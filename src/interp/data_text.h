// Text from outside (captures of a server line or a client message, hook payloads, out-of-band
// values) travels through the interpreter between two reserved bytes. Every scanner steps over
// such a region whole, so nothing in it is read as a separator, a brace, a reference, the command
// character or a speedwalk: it stays the literal text it was. The places where text leaves the
// interpreter (screen, wire, files, expressions, the shell) drop the marks or quote the region.
//
// A region runs from an open mark to the next close mark, or to the end of the text when a cut
// took its close mark; a close mark outside a region is an ordinary byte. Text inserted as data
// loses any mark bytes of its own, so a server can neither close a region early nor open one.
#pragma once

#include <string>
#include <string_view>

namespace quorle {

constexpr char DATA_OPEN = '\x0e';
constexpr char DATA_CLOSE = '\x0f';

inline bool is_data_mark(char c) {
    return c == DATA_OPEN || c == DATA_CLOSE;
}

inline bool has_data(std::string_view text) {
    return text.find(DATA_OPEN) != std::string_view::npos;
}

// True when the text holds a mark byte of either kind (stray ones included).
inline bool has_data_mark(std::string_view text) {
    return text.find_first_of("\x0e\x0f") != std::string_view::npos;
}

// Position just after the region that opens at `pos` (text[pos] is DATA_OPEN).
inline std::size_t data_region_end(std::string_view text, std::size_t pos) {
    const std::size_t close = text.find(DATA_CLOSE, pos + 1);
    return close == std::string_view::npos ? text.size() : close + 1;
}

// The text of the region that opens at `pos`, without its marks.
inline std::string_view data_region_text(std::string_view text, std::size_t pos) {
    const std::size_t end = data_region_end(text, pos);
    const std::size_t inner_end = end > pos + 1 && text[end - 1] == DATA_CLOSE ? end - 1 : end;
    return text.substr(pos + 1, inner_end - pos - 1);
}

// First position at or after `from` where `c` stands outside every region, or npos.
inline std::size_t find_outside_data(std::string_view text, char c, std::size_t from = 0) {
    for (std::size_t i = from; i < text.size();) {
        if (text[i] == DATA_OPEN) {
            i = data_region_end(text, i);
        } else if (text[i] == c) {
            return i;
        } else {
            ++i;
        }
    }
    return std::string_view::npos;
}

// Appends `text` as one region. Text that is empty once mark bytes are dropped adds nothing, so
// an empty capture still leaves a command that is empty.
inline void append_data(std::string& out, std::string_view text) {
    const std::size_t start = out.size();
    out += DATA_OPEN;
    for (char c : text)
        if (!is_data_mark(c)) out += c;
    if (out.size() == start + 1)
        out.resize(start);
    else
        out += DATA_CLOSE;
}

inline std::string as_data(std::string_view text) {
    std::string out;
    append_data(out, text);
    return out;
}

// Cuts the text after `limit` bytes of plain text; the marks do not count, so text from outside
// takes no more room than the same text typed. A region cut open runs to the end, still data.
inline void cut_plain(std::string& text, std::size_t limit) {
    if (text.size() <= limit) return;
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_data_mark(text[i])) continue;
        if (plain == limit) {
            text.resize(i);
            return;
        }
        ++plain;
    }
}

// Collects a result of at most MAX_TEXT bytes of plain text (limit), marks not counted. Past
// the limit, bytes are dropped but a close mark is still kept, so a region stays closed.
struct PlainOutput {
    std::string text;
    std::size_t plain = 0;
    std::size_t limit;
    explicit PlainOutput(std::size_t max) : limit(max) {}
    bool full() const { return plain >= limit; }
    void add(char c) {
        if (c == DATA_CLOSE) {
            text.push_back(c);
        } else if (!full()) {
            text.push_back(c);
            if (c != DATA_OPEN) ++plain;
        }
    }
    void add(std::string_view s) {
        for (char c : s)
            add(c);
    }
};

// The plain text: what a reader of the screen, the server or a file sees.
inline std::string strip_data_marks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (!is_data_mark(c)) out += c;
    return out;
}

// The text as one line for a server: marks dropped, and a line end inside text from outside
// turned into a blank, so that text never sends a second line of its own.
inline std::string plain_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool inside = false;
    for (char c : text) {
        if (c == DATA_OPEN) {
            inside = true;
        } else if (c == DATA_CLOSE) {
            inside = false;
        } else {
            out += inside && (c == '\n' || c == '\r') ? ' ' : c;
        }
    }
    return out;
}

inline void strip_data_marks_in_place(std::string& text) {
    std::erase_if(text, is_data_mark);
}

}  // namespace quorle
