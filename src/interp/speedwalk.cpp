#include "interp/speedwalk.h"

#include <algorithm>
#include <climits>
#include <string>

#include "base/client.h"
#include "base/screen.h"
#include "interp/command_run.h"
#include "interp/data_text.h"
#include "interp/parser.h"
#include "interp/references.h"
#include "interp/scanner.h"

namespace quorle {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_direction(char c) {
    return c == 'n' || c == 'e' || c == 's' || c == 'w' || c == 'u' || c == 'd';
}
bool is_white(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads an integer as "%d" would: white space, an optional sign, at least one digit. Values
// beyond the int range saturate. Returns false when no digit is there.
bool read_int(std::string_view text, std::size_t& pos, long long& value) {
    while (pos < text.size() && is_white(text[pos]))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
        negative = text[pos] == '-';
        ++pos;
    }
    if (pos >= text.size() || !is_digit(text[pos])) return false;
    long long magnitude = 0;
    for (; pos < text.size() && is_digit(text[pos]); ++pos) {
        magnitude = magnitude * 10 + (text[pos] - '0');
        if (magnitude > INT_MAX + 1LL) magnitude = INT_MAX + 1LL;
    }
    value = negative ? -magnitude : std::min<long long>(magnitude, INT_MAX);
    return true;
}

}  // namespace

bool is_speedwalk_word(std::string_view word) {
    bool has_direction = false;
    for (char c : word) {
        if (is_direction(c))
            has_direction = true;
        else if (!is_digit(c))
            return false;
    }
    return has_direction;
}

// Each move is one line of its own, sent as it is made: a long count costs time, not memory.
void run_speedwalk(Client& client, std::string_view word, Session* session) {
    std::size_t pos = 0;
    while (pos < word.size()) {
        long long count = 1;
        if (is_digit(word[pos])) {
            count = 0;
            for (; pos < word.size() && is_digit(word[pos]); ++pos)
                count = std::min<long long>(count * 10 + (word[pos] - '0'), INT_MAX);
            if (pos >= word.size()) return;  // trailing digits walk nowhere
        }
        const std::string move(1, word[pos]);
        ++pos;
        for (long long i = 0; i < count; ++i) {
            if (session && session->closed) return;
            if (client.testing.command_budget == 0) return;
            if (client.testing.command_budget > 0) --client.testing.command_budget;
            if (!command_may_run(client)) {
                client.interp.nesting_aborted = true;
                return;
            }
            send_command_line(client, move, "", session);
        }
    }
}

Session* cmd_loop(Client& client, std::string& args, Session* session, std::string_view) {
    std::string range;
    std::string command;
    const std::size_t after_range = take_argument(client, args, range, false);
    take_argument(client, std::string_view(args).substr(after_range), command, true);
    // The range is read as numbers only, so a server's number may stand in it.
    strip_data_marks_in_place(range);

    long long first = 0;
    long long last = 0;
    std::size_t pos = 0;
    if (!read_int(range, pos, first) || pos >= range.size() || range[pos] != ',' ||
        !read_int(range, ++pos, last)) {
        print_line(client, "#Wrong number of arguments in #loop", session);
        return session;
    }
    // Every pass runs and is forgotten before the next, so a huge range takes long but never
    // grows memory; a pass that hit the nesting bound ends the loop.
    const long long step = first < last ? 1 : -1;
    std::string pass;
    for (long long counter = first;; counter += step) {
        client.interp.argument_values[0] = std::to_string(counter);
        client.interp.argument_is_data[0] = false;
        replace_arguments(client, command, pass);
        run_input_line(client, pass, session);
        if (counter == last || client.interp.nesting_aborted || (session && session->closed)) break;
    }
    return session;
}

}  // namespace quorle
