/*
 * Colours the parts of a line that match the session's highlight patterns. The define command
 * checks a comma-separated colour list and stores it on the right of an entry, with the pattern on
 * the left. For a shown line, the entries that match are taken in list order, and each wraps its
 * matched text in an escape sequence built from the stored list. The check and the building share
 * one colour table and one way of splitting the list, so an item accepted at definition also finds
 * its code later.
 */
#include "triggers/highlights.h"

#include <array>
#include <cctype>
#include <string>

#include "base/client.h"
#include "base/screen.h"
#include "interp/data_text.h"
#include "interp/references.h"
#include "interp/scanner.h"
#include "lab/lab.h"
#include "session/session.h"
#include "triggers/actions.h"
#include "triggers/lists.h"

namespace quorle {

namespace {

struct Colour {
    int number;  // 0: an effect, selectable by name only
    std::string_view name;
    // Starts with a semicolon so that the codes of several items can be joined directly behind the
    // opening bracket of one sequence.
    std::string_view code;
};

// Lookup order matters: an abbreviation selects the first name it abbreviates.
constexpr std::array<Colour, 37> colour_table{{
    {1, "black", ";30"},
    {2, "red", ";31"},
    {3, "green", ";32"},
    {4, "brown", ";33"},
    {5, "blue", ";34"},
    {6, "magenta", ";35"},
    {7, "cyan", ";36"},
    {8, "grey", ";37"},
    {9, "charcoal", ";30;1"},
    {10, "light red", ";31;1"},
    {11, "light green", ";32;1"},
    {12, "yellow", ";33;1"},
    {13, "light blue", ";34;1"},
    {14, "light magenta", ";35;1"},
    {15, "light cyan", ";36;1"},
    {16, "white", ";37;1"},
    {17, "b black", ";40"},
    {18, "b red", ";41"},
    {19, "b green", ";42"},
    {20, "b brown", ";43"},
    {21, "b blue", ";44"},
    {22, "b magenta", ";45"},
    {23, "b cyan", ";46"},
    {24, "b grey", ";47"},
    {25, "b charcoal", ";40;1"},
    {26, "b light red", ";41;1"},
    {27, "b light green", ";42;1"},
    {28, "b yellow", ";43;1"},
    {29, "b light blue", ";44;1"},
    {30, "b light magenta", ";45;1"},
    {31, "b light cyan", ";46;1"},
    {32, "b white", ";47;1"},
    {0, "bold", ";1"},
    {0, "faint", ";2"},
    {0, "blink", ";5"},
    {0, "italic", ";3"},
    {0, "reverse", ";7"},
}};

// An SGR sequence without parameters clears all attributes, so a colour that was in force before
// the highlight does not come back after it.
constexpr std::string_view RESET = "\x1b[m";

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The number written by the item's leading digits, or -1 when it has none. Large numbers stop
// growing once they can no longer name a colour.
int leading_number(std::string_view item) {
    if (item.empty() || !is_digit(item[0])) return -1;
    int n = 0;
    for (char c : item) {
        if (!is_digit(c)) break;
        // Keeps a long run of digits from overflowing the int: 12345 stops at 1234, and the result
        // cannot exceed 9999.
        if (n < 1000) n = n * 10 + (c - '0');
    }
    return n;
}

const Colour* select_colour(std::string_view item) {
    const int number = leading_number(item);
    for (const Colour& colour : colour_table) {
        // The test for a number above 0 keeps an item "0" from selecting the first effect, since
        // the effects all carry number 0.
        if (is_abbreviation(item, colour.name) || (colour.number > 0 && number == colour.number))
            return &colour;
    }
    return nullptr;
}

// Calls f(item) for each item of a colour list, leading white space skipped. The comma that ends
// an item is looked for from its second character on, so ",blue" after "red," is one item. A
// comma at the very end of the list closes the last item and adds no empty one.
template <typename F>
bool for_each_item(std::string_view list, F&& f) {
    // Stops at the first item for which f returns false and then returns false itself. An empty
    // list calls f not once and gives true.
    std::size_t pos = 0;
    while (pos < list.size()) {
        std::size_t comma = list.find(',', pos + 1);
        if (comma == std::string_view::npos) comma = list.size();
        std::string_view item = list.substr(pos, comma - pos);
        // The cast matters because isspace is undefined for negative values, which a plain char
        // may hold for bytes above 127.
        while (!item.empty() && std::isspace(static_cast<unsigned char>(item[0])))
            item.remove_prefix(1);
        if (!f(item)) return false;
        pos = comma + 1;
    }
    return true;
}

void show_rejection(Client& client, Session* session) {
    static constexpr std::string_view lines[] = {
        "Invalid Highlighting color or effect, valid types are red, blue, cyan, green,",
        "yellow, magenta, white, grey, black, brown, charcoal, light red, light blue,",
        "light cyan, light magenta, light green, b red, b blue, b cyan, b green,",
        "b yellow, b magenta, b white, b grey, b black, b brown, b charcoal, b light",
        "red, b light blue, b light cyan, b light magenta, b light green, bold,",
        "faint, blink, italic, reverse, or 1-32",
    };
    for (std::string_view line : lines)
        print_line(client, line, session);
}

}  // namespace

// Joins the codes of all items into a single sequence: "red,b blue" around "orc" gives
// ESC[;31;44m, then orc, then ESC[m. The empty parameter before the first semicolon counts as 0,
// so earlier attributes are cleared before the new ones apply. Items that select no colour are
// skipped. `text` must not lie in `out`, which is cleared before the text is read.
void build_highlight(std::string_view text, std::string& out, std::string_view colour_list) {
    out.clear();
    out += "\x1b[";
    for_each_item(colour_list, [&out](std::string_view item) {
        if (const Colour* colour = select_colour(item)) out += colour->code;
        return true;
    });
    out += 'm';
    out += text;
    out += RESET;
}

bool valid_colour_item(std::string_view item) {
    for (const Colour& colour : colour_table) {
        if (is_abbreviation(item, colour.name)) return true;
    }
    const int number = leading_number(item);
    // Only the leading digits count, so "12x" passes as 12, while "0" and "33" are refused. The
    // bounds must follow the numbers in colour_table.
    return number >= 1 && number <= 32;
}

void apply_highlights(Client& client, std::string& line, Session* session) {
    const TriggerList& highlights = triggers_of(client, session).highlights;
    if (highlights.entries.empty()) return;
    std::string matched;
    std::string wrapped;
    // Each search resumes behind the entry just handled and runs on the line as changed so far, so
    // later patterns also meet the escape sequences that earlier highlights put in.
    for (int i = find_matching_entry(client, highlights, LIST_HEAD, line, session); i >= 0;
         i = find_matching_entry(client, highlights, i, line, session)) {
        const ListNode& entry = highlights.entries[static_cast<std::size_t>(i)];
        std::string_view pattern = entry.left;
        // The anchor is part of the pattern but not of the line's text, so it would spoil the
        // search below.
        if (!pattern.empty() && pattern[0] == '^') pattern.remove_prefix(1);
        matched.clear();
        // Must run before the next find_matching_entry, which overwrites the captures that this
        // match left in argument_values.
        prepare_command_text(client, pattern, matched, session);
        strip_data_marks_in_place(matched);
        // Only the first occurrence gets coloured. An empty text is placed at the end of the line,
        // where a plain find would have given position 0.
        const std::size_t at = matched.empty() ? line.size() : line.find(matched);
        if (at == std::string::npos) continue;
        build_highlight(matched, wrapped, entry.right);
        // A highlight that would push the line past the buffer is left out rather than cutting
        // the line (a cut could also drop the reset sequence and colour everything after it).
        if (line.size() - matched.size() + wrapped.size() > MAX_TEXT) continue;
        if (client.lab.probe)
            lab_note(client, "HIGHLIGHT", entry.left, "COLOURS {" + entry.right + "}");
        // With "red" on "orc" the 3 characters become 12, so the line "an orc" grows from 6 to 15.
        line.replace(at, matched.size(), wrapped);
    }
}

// The colours come before the pattern in the arguments, the reverse of their places in the entry.
// Without colours the command lists what is defined.
Session* cmd_highlight(Client& client, std::string& args, Session* session, std::string_view) {
    std::string colours;
    std::string pattern;
    std::string_view rest = args;
    rest.remove_prefix(take_argument(client, rest, colours, false));
    take_argument(client, rest, pattern, true);

    TriggerList& highlights = triggers_of(client, session).highlights;
    if (colours.empty()) {
        show_message(client, "#THESE HIGHLIGHTS HAVE BEEN DEFINED:", session);
        list_show(client, highlights);
        show_prompt(client);
        return session;
    }
    // Checked before the list is touched, so one bad item rejects the whole command and an
    // existing highlight for the pattern stays as it was.
    if (!for_each_item(colours, valid_colour_item)) {
        show_rejection(client, session);
        return session;
    }
    list_delete(highlights, list_find_exact(highlights, pattern));
    list_insert(highlights, pattern, colours, "0", ListOrder::ALPHABETICAL);
    ++client.defaults.counts[MSG_HIGHLIGHTS];
    if (client.switches.message_flags[MSG_HIGHLIGHTS])
        print_line(client, "#Ok. {" + pattern + "} is now highlighted " + colours + ".", session);
    return session;
}

Session* cmd_unhighlight(Client& client, std::string& args, Session* session, std::string_view) {
    std::string pattern;
    take_argument(client, args, pattern, true);
    TriggerList& highlights = triggers_of(client, session).highlights;
    const bool messages = client.switches.message_flags[MSG_HIGHLIGHTS] != 0;
    // The callback reports each removed entry, and the returned count then tells whether the
    // failure message is due.
    const int removed = list_remove_matching(highlights, pattern, [&](const ListNode& e) {
        if (messages)
            print_line(client, "Ok. {" + e.left + "} is no longer " + e.right + ".", nullptr);
    });
    if (removed == 0 && messages) print_line(client, "#THAT HIGHLIGHT IS NOT DEFINED.", nullptr);
    return session;
}

}  // namespace quorle
