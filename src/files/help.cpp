// #help pages the introduction or one topic of the help file. The client carries no help text:
// it knows where the file lies and how it is laid out.
#include "files/help.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/client.h"
#include "base/screen.h"
#include "base/text_width.h"
#include "files/file_places.h"
#include "files/line_reader.h"
#include "triggers/lists.h"

namespace quorle {

namespace {

constexpr char HELP_FILE[] = "/.qu_help.txt";
// Lines are shown in pieces that fit an 80-column screen.
constexpr int HELP_COLUMNS = 79;
constexpr std::size_t LONGEST_LINE = 1 << 16;
constexpr int PAGE_LINES = 25;

// The help file's lines cut into pieces of at most HELP_COLUMNS columns, never inside a
// character; each piece is a line of its own, as a topic marker too.
class HelpPieces {
  public:
    HelpPieces(std::FILE* file, bool utf8) : reader_(file, LONGEST_LINE), utf8_(utf8) {}

    bool next(std::string& piece) {
        if (!pending_) {
            if (!reader_.next(line_)) return false;
            pos_ = 0;
            pending_ = true;
        }
        const std::string_view rest = std::string_view(line_).substr(pos_);
        std::size_t length = prefix_fitting(rest, HELP_COLUMNS, utf8_);
        if (length == 0 && !rest.empty()) length = char_length(rest, 0, utf8_);
        piece.assign(rest.substr(0, length));
        pos_ += length;
        pending_ = pos_ < line_.size();
        return true;
    }

  private:
    LineReader reader_;
    bool utf8_;
    std::string line_;
    std::size_t pos_ = 0;
    bool pending_ = false;
};

// Opens the help file from the help directory, then HOME, then beside the program, then the
// installed data directory. `tried` receives every path tried, in order.
std::FILE* open_help_file(Client& client, std::vector<std::string>& tried) {
    tried.clear();
    tried.push_back(client.places.help_dir + HELP_FILE);
    if (const char* home = client.environment.get("HOME"))
        tried.push_back(std::string(home) + HELP_FILE);
    for (std::string& place : shipped_file_places(client, HELP_FILE + 1))
        tried.push_back(std::move(place));
    for (const std::string& path : tried)
        if (std::FILE* f = std::fopen(path.c_str(), "r")) return f;
    return nullptr;
}

void show_topic(Client& client, HelpPieces& reader) {
    std::string line;
    int shown = 0;
    while (reader.next(line) && (line.empty() || line[0] != '~')) {
        print_line(client, line, nullptr);
        if (++shown % PAGE_LINES == 0) {
            print_line(client, "[ -- Press a key to continue -- ]", nullptr);
            client.platform.read_one_char();
        }
    }
}

}  // namespace

Session* cmd_help(Client& client, std::string& args, Session* session, std::string_view) {
    std::vector<std::string> tried;
    std::FILE* file = open_help_file(client, tried);
    if (!file) {
        // Named by the second place, HOME's (the first when HOME is not set), then every place.
        const std::string& named =
            tried.size() > 1 && client.environment.get("HOME") ? tried[1] : tried.back();
        print_line(client, "#Help file '" + named + "' not found - no help available.", nullptr);
        print_line(client, "#Looked for it in:", nullptr);
        for (const std::string& path : tried)
            print_line(client, "  " + path, nullptr);
        show_prompt(client);
        return session;
    }
    HelpPieces reader(file, client.screen.utf8);
    std::string line;
    if (args.empty()) {
        while (reader.next(line) && (line.empty() || line[0] != '~'))
            print_line(client, line, nullptr);
    } else {
        std::string key = "~";
        for (char c : args)
            key += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        bool found = false;
        while (reader.next(line)) {
            if (line.empty() || line[0] != '~') continue;
            if (line.size() > 1 && line[1] == '*') break;
            // The marker's line end is part of the line: a key longer than the name never
            // matches.
            if (is_abbreviation(key, line + "\n")) {
                show_topic(client, reader);
                found = true;
                break;
            }
        }
        if (!found) print_line(client, "#Sorry, no help on that word.", nullptr);
    }
    show_prompt(client);
    std::fclose(file);
    return session;
}

}  // namespace quorle
