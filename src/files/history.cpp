/*
 * Keeps a session's recent input lines and replaces a line that starts with '!' by an earlier one.
 * The lookup comes before the line is recorded, so numbers refer to the list as it stood when the
 * line was typed. Slot 0 holds the newest entry, and each added line moves the others up by one.
 */
#include "files/history.h"

#include <cctype>
#include <cstdio>

#include "base/client.h"
#include "base/screen.h"
#include "session/session_record.h"
#include "triggers/lists.h"

namespace quorle {

namespace {

bool is_white(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The line a '!' recall stands for, or false when the recall fails and the line stays as typed.
bool recall(std::string_view bang, Session* session, std::string& result) {
    const auto& history = session->history;
    std::string_view rest = bang.substr(1);
    // After "look", the line "!! north" gives "look north".
    if (!rest.empty() && rest[0] == '!') {
        if (history[0].empty()) return false;
        result = history[0];
        result += rest.substr(1);
        return true;
    }
    if (!rest.empty() && is_digit(rest[0])) {
        std::size_t digits = 0;
        int number = 0;
        // For "!3 north" this stops with number 3 and one digit read, and " north" is appended to
        // entry 3.
        while (digits < rest.size() && is_digit(rest[digits])) {
            // Anything beyond two digits is out of range anyway; stop before it can overflow.
            if (number < HISTORY_SIZE) number = number * 10 + (rest[digits] - '0');
            ++digits;
        }
        if (number >= HISTORY_SIZE || history[number].empty()) return false;
        result = history[number];
        result += rest.substr(digits);
        return true;
    }
    // Searches from the newest entry back, so the latest match wins; the first empty slot ends the
    // search.
    for (const std::string& entry : history) {
        if (entry.empty()) break;
        if (is_abbreviation(rest, entry)) {
            result = entry;
            return true;
        }
    }
    return false;
}

}  // namespace

void history_expand(Client&, std::string& line, Session* session) {
    if (!session) return;
    std::size_t start = 0;
    while (start < line.size() && is_white(line[start]))
        ++start;
    if (start < line.size() && line[start] == '!') {
        std::string expanded;
        if (recall(std::string_view(line).substr(start), session, expanded)) {
            // An entry plus a long remainder is cut to what a line can hold.
            if (expanded.size() > MAX_TEXT) expanded.resize(MAX_TEXT);
            // The whole line is replaced, so white space typed before the '!' goes too.
            line = expanded;
        }
    }
    // Records the expanded line, or the line as typed when the recall failed.
    history_add(session, line);
}

void history_add(Session* session, std::string_view line) {
    if (!session) return;
    auto& history = session->history;
    // Runs from the highest index down, so each entry is moved on before its slot is overwritten;
    // the oldest one drops out.
    for (int i = HISTORY_SIZE - 1; i > 0; --i)
        history[i] = std::move(history[i - 1]);
    history[0] = std::string(line);
}

Session* cmd_history(Client& client, std::string&, Session* session, std::string_view) {
    if (!session) {
        show_message(client, "#NO SESSION ACTIVE => NO HISTORY DUMMY!", nullptr);
    } else {
        // Lists the oldest first, so the newest ends up nearest the prompt; the numbers shown are
        // those a '!' recall takes.
        for (int i = HISTORY_SIZE - 1; i >= 0; --i) {
            const std::string& entry = session->history[i];
            if (entry.empty()) continue;
            char number[8];
            std::snprintf(number, sizeof number, "%2d ", i);
            print_line(client, number + entry + " ", session);
        }
    }
    show_prompt(client);
    return session;
}

}  // namespace quorle
