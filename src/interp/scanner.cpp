#include "interp/scanner.h"

#include "base/client.h"
#include "base/limits.h"
#include "base/screen.h"
#include "interp/data_text.h"

namespace quorle {

namespace {

bool is_white(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Collects one scanner result. It is built aside and moved into the caller's buffer at the end,
// so the input may be a view of that very buffer (extraction in place). Longer inputs than an
// interpreter text are still scanned to their end, but the result keeps only MAX_TEXT bytes of
// text (data marks not counted).
struct Output : PlainOutput {
    Output() : PlainOutput(MAX_TEXT) {}
    // Copies the data region that opens at `pos`, marks included, and returns where it ends.
    std::size_t add_region(std::string_view from, std::size_t pos) {
        const std::size_t end = data_region_end(from, pos);
        add(from.substr(pos, end - pos));
        return end;
    }
};

}  // namespace

std::size_t skip_blanks(std::string_view text, std::size_t pos) {
    while (pos < text.size() && is_white(text[pos]))
        ++pos;
    return pos;
}

std::size_t take_argument(Client& client, std::string_view text, std::string& out, bool whole) {
    std::size_t pos = skip_blanks(text);
    if (pos >= text.size() || text[pos] != '{')
        return whole ? take_rest(text, out) : take_word(text, out);
    ++pos;
    Output o;
    int depth = 0;
    while (pos < text.size()) {
        char c = text[pos];
        if (c == DATA_OPEN) {
            pos = o.add_region(text, pos);
            continue;
        }
        if (c == '}') {
            if (depth == 0) {
                out = std::move(o.text);
                return pos + 1;
            }
            --depth;
        } else if (c == '{') {
            ++depth;
        }
        o.add(c);
        ++pos;
    }
    out = std::move(o.text);
    print_line(client, "#Unmatched braces error!", nullptr);
    return text.size();
}

std::size_t take_word(std::string_view text, std::string& out) {
    std::size_t pos = skip_blanks(text);
    Output o;
    bool quoted = false;
    while (pos < text.size()) {
        char c = text[pos];
        if (c == DATA_OPEN) {
            pos = o.add_region(text, pos);
            continue;
        }
        if (c == '\\') {
            // Data is literal already: a backslash before it is dropped and escapes nothing.
            if (pos + 1 < text.size() && text[pos + 1] == DATA_OPEN) {
                ++pos;
                continue;
            }
            if (pos + 1 < text.size()) o.add(text[pos + 1]);
            pos += 2;
            continue;
        }
        if (c == '"') {
            quoted = !quoted;
        } else if ((c == ';' || c == ' ') && !quoted) {
            break;
        } else {
            o.add(c);
        }
        ++pos;
    }
    out = std::move(o.text);
    return pos < text.size() ? pos : text.size();
}

namespace {

// The rest of a command up to a ';' outside braces. The parser's form keeps each backslash with
// the byte after it for later stages and also ends at a ';' after a stray closing brace (so the
// rest of the line is not swallowed); the plain form resolves escapes and ends only at depth 0.
std::size_t scan_rest(std::string_view text, std::string& out, bool for_parser) {
    std::size_t pos = skip_blanks(text);
    Output o;
    int depth = 0;
    while (pos < text.size()) {
        char c = text[pos];
        if (c == DATA_OPEN) {
            pos = o.add_region(text, pos);
            continue;
        }
        if (c == '\\') {
            if (for_parser) o.add(c);
            if (pos + 1 < text.size() && text[pos + 1] == DATA_OPEN) {
                ++pos;
                continue;
            }
            if (pos + 1 < text.size()) o.add(text[pos + 1]);
            pos += 2;
            continue;
        }
        if (c == ';' && (depth == 0 || (for_parser && depth < 0))) break;
        if (c == '{') ++depth;
        if (c == '}') --depth;
        o.add(c);
        ++pos;
    }
    out = std::move(o.text);
    return pos < text.size() ? pos : text.size();
}

}  // namespace

std::size_t take_rest(std::string_view text, std::string& out) {
    return scan_rest(text, out, false);
}

std::size_t take_command_rest(std::string_view text, std::string& out) {
    return scan_rest(text, out, true);
}

}  // namespace quorle
