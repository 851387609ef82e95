/*
 * Turns colour names in angle brackets into escape sequences, and takes escape sequences out of
 * text again. render_markup accepts a tag when valid_colour_list does and has colour_code
 * translate it. Both strip functions measure sequences with escape_length, and strip_colours also
 * records where each kept character came from.
 */
#include "lua/lua_markup.h"

#include <algorithm>

#include "triggers/highlights.h"

namespace quorle {

namespace {

constexpr std::string_view RESET = "\x1b[m";

std::string_view trimmed(std::string_view item) {
    while (!item.empty() && item.front() == ' ')
        item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ')
        item.remove_suffix(1);
    return item;
}

// The escape sequence that starts the colours, without the text and reset around it.
std::string colour_code(std::string_view colours) {
    std::string code;
    build_highlight("", code, colours);
    // With an empty text, build_highlight yields the start sequence followed by the reset; cutting
    // RESET's length leaves the start. render_markup has checked the list before it gets here.
    code.resize(code.size() - RESET.size());
    return code;
}

// Length of the escape sequence at raw[pos] (an ESC), to its final byte.
std::size_t escape_length(std::string_view raw, std::size_t pos) {
    // ESC[1m gives 4; an ESC without a bracket takes one more byte and gives 2. A sequence cut off
    // by the end of the text counts up to that end.
    std::size_t end = pos + 1;
    if (end < raw.size() && raw[end] == '[') {
        ++end;
        while (end < raw.size() && !(raw[end] >= 0x40 && raw[end] <= 0x7e))
            ++end;
        return std::min(end + 1, raw.size()) - pos;
    }
    return std::min(end + 1, raw.size()) - pos;
}

}  // namespace

bool valid_colour_list(std::string_view colours) {
    if (trimmed(colours).empty()) return false;
    while (true) {
        const std::size_t comma = colours.find(',');
        const std::string_view item = trimmed(colours.substr(0, comma));
        // An empty item fails the whole list, so "red," is refused.
        if (item.empty() || !valid_colour_item(item)) return false;
        if (comma == std::string_view::npos) return true;
        colours.remove_prefix(comma + 1);
    }
}

std::string render_markup(std::string_view text) {
    std::string out;
    bool open = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c != '<') {
            out += c;
            ++pos;
            continue;
        }
        if (text.substr(pos, 2) == "<<") {
            out += '<';
            pos += 2;
            continue;
        }
        const std::size_t close = text.find('>', pos + 1);
        const std::string_view inside = close == std::string_view::npos
                                            ? std::string_view()
                                            : text.substr(pos + 1, close - pos - 1);
        if (inside == "/") {
            out += RESET;
            open = false;
        } else if (valid_colour_list(inside)) {
            out += colour_code(inside);
            open = true;
        } else {
            // Not a tag after all: the bracket is kept and reading goes on right behind it, so "3
            // < 5" comes out unchanged.
            out += c;
            ++pos;
            continue;
        }
        pos = close + 1;
    }
    // Keeps a colour left open from running on into what is printed next.
    if (open) out += RESET;
    return out;
}

void strip_colours(std::string_view raw, std::string& text, std::vector<std::size_t>& raw_at) {
    text.clear();
    raw_at.clear();
    // raw_at stays empty here, which tells the caller that positions in text and raw are the same.
    if (raw.find('\x1b') == std::string_view::npos) {
        text.assign(raw);
        return;
    }
    for (std::size_t i = 0; i < raw.size();) {
        if (raw[i] == '\x1b') {
            i += escape_length(raw, i);
            continue;
        }
        text += raw[i];
        raw_at.push_back(i);
        ++i;
    }
    // One entry more than text has characters, so the end can be mapped as well: ESC[1mHi gives
    // "Hi" with 4, 5 and 6.
    raw_at.push_back(raw.size());
}

void strip_colour_codes(std::string_view raw, std::string& text) {
    text.clear();
    for (std::size_t i = 0; i < raw.size();) {
        // Without a further ESC, find gives npos and min turns it into the end, so the last
        // stretch is copied whole.
        const std::size_t escape = std::min(raw.find('\x1b', i), raw.size());
        text.append(raw.substr(i, escape - i));
        i = escape < raw.size() ? escape + escape_length(raw, escape) : escape;
    }
}

}  // namespace quorle
