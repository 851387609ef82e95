// What a player sees: the bytes a client wrote, played into a terminal emulator (pyte, through
// tests/e2e/screen_view.py) at the size of the terminal.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace quorle::test {

struct ScreenResize {
    std::size_t offset;  // bytes played before the window changed
    int columns;
    int rows;
};

struct ScreenView {
    bool ok = false;
    int cursor_row = 0;  // from 1
    int cursor_col = 0;
    std::vector<std::string> rows;  // rows[0] is row 1, trailing blanks removed

    // Row `n` counted from 1; empty when out of range.
    std::string row(int n) const {
        return n >= 1 && n <= static_cast<int>(rows.size()) ? rows[n - 1] : std::string();
    }
    // The first row (from 1) that contains `text`, or 0.
    int find(const std::string& text) const {
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].find(text) != std::string::npos) return static_cast<int>(i) + 1;
        return 0;
    }
};

inline ScreenView view_screen(const std::string& bytes, int columns, int rows,
                              const std::vector<ScreenResize>& resizes = {}) {
    ScreenView view;
    char path[] = "/tmp/quorle-screen-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return view;
    ::close(fd);
    std::ofstream(path, std::ios::binary) << bytes;
    std::string command = "/usr/bin/python3 " QUORLE_SOURCE_DIR "/tests/e2e/screen_view.py " +
                          std::to_string(columns) + " " + std::to_string(rows) + " " + path;
    for (const ScreenResize& r : resizes)
        command += " " + std::to_string(r.offset) + " " + std::to_string(r.columns) + " " +
                   std::to_string(r.rows);
    std::string text;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            text.append(buffer, n);
        view.ok = ::pclose(pipe) == 0;
    }
    ::unlink(path);
    std::size_t start = 0;
    bool first = true;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (first) {
            view.ok = view.ok && std::sscanf(line.c_str(), "cursor %d %d", &view.cursor_row,
                                             &view.cursor_col) == 2;
            first = false;
        } else {
            view.rows.push_back(line);
        }
        start = end + 1;
    }
    return view;
}

}  // namespace quorle::test
