/*
 * Keeps the client's list of tab completion words: it loads them from the first word file that
 * opens, and lets the player list, extend, shorten and reload them. The functions share the one
 * vector client.completion.words, which holds the words in file order with added ones at the end.
 * The commands change this list in memory only, so a reload replaces their changes with what the
 * file holds.
 */
#include "files/completion.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "base/client.h"
#include "base/screen.h"
#include "files/file_places.h"
#include "interp/scanner.h"

namespace quorle {

namespace {

constexpr int WORDS_PER_ROW = 3;

}  // namespace

void load_completion_words(Client& client) {
    // Cleared before a file is looked for, so when none opens the list stays empty rather than
    // keeping the old words.
    client.completion.words.clear();
    std::ifstream file("tab.txt", std::ios::binary);
    if (!file) {
        if (const char* home = client.environment.get("HOME"))
            file.open(std::string(home) + "/.tab.txt", std::ios::binary);
    }
    // Then the words shipped with the client, as for the help file.
    for (const std::string& place : shipped_file_places(client, "tab.txt")) {
        if (file.is_open()) break;
        file.clear();
        file.open(place, std::ios::binary);
    }
    if (!file) {
        show_message(client, "no tab.txt file, no completion list\n", nullptr);
        return;
    }
    std::string line;
    while (std::getline(file, line)) {
        // Files written on DOS-like systems end their lines with CR LF; the CR is no part of
        // the word.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A line too long for one word gives several.
        std::size_t pos = 0;
        // The test comes after the push, so a blank line still gives one empty word. A line of 2 *
        // MAX_TEXT + 1 characters gives three words, the last of one character.
        do {
            client.completion.words.push_back(line.substr(pos, MAX_TEXT));
            pos += MAX_TEXT;
        } while (pos < line.size());
    }
    show_message(client, "tab.txt file loaded.\n", nullptr);
    show_prompt(client);
    show_message(client, "\n", nullptr);
}

Session* cmd_tablist(Client& client, std::string&, Session* session, std::string_view) {
    if (client.completion.words.empty()) {
        print_line(client, "Sorry.. But you have no words in your tab completion file", nullptr);
        return session;
    }
    std::string row;
    int in_row = 0;
    for (const std::string& word : client.completion.words) {
        // Right-aligns the word in 25 columns, so a row of three takes 75: "north" gets 20 spaces
        // before it. A word of 25 bytes or more gets no padding and touches the one before it.
        if (word.size() < 25) row.append(25 - word.size(), ' ');
        row += word;
        if (++in_row == WORDS_PER_ROW) {
            print_line(client, row, nullptr);
            row.clear();
            in_row = 0;
        }
    }
    // Prints the unfilled last row: of 7 words, one is still waiting here.
    if (in_row > 0) print_line(client, row, nullptr);
    show_prompt(client);
    return session;
}

Session* cmd_tabadd(Client& client, std::string& args, Session* session, std::string_view) {
    if (args.empty()) {
        show_message(client, "Sorry, you must have some word to add.", nullptr);
        show_prompt(client);
        return session;
    }
    std::string word;
    take_argument(client, args, word, true);
    client.completion.words.push_back(word);
    show_message(client, "#New word " + args + " added to tab completion list.", nullptr);
    show_prompt(client);
    return session;
}

Session* cmd_tabdelete(Client& client, std::string& args, Session* session, std::string_view) {
    if (args.empty()) {
        show_message(client, "#Sorry, you must have some word to delete.", nullptr);
        show_prompt(client);
        return session;
    }
    std::string word;
    take_argument(client, args, word, true);
    if (client.completion.words.empty()) {
        show_message(client, "#There are no words for you to delete!", nullptr);
        show_prompt(client);
        return session;
    }
    auto& words = client.completion.words;
    bool found = false;
    for (auto it = words.begin(); it != words.end(); ++it) {
        // The match is exact, case included, and only the first one goes: a word added twice needs
        // two deletions. Erasing invalidates the iterator, so the loop must end here.
        if (*it == word) {
            words.erase(it);
            found = true;
            break;
        }
    }
    show_message(client, found ? "#Tab word deleted." : "Word not found in list.", nullptr);
    show_prompt(client);
    return session;
}

Session* cmd_retab(Client& client, std::string&, Session* session, std::string_view) {
    load_completion_words(client);
    return session;
}

}  // namespace quorle
