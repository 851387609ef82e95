// A platform for in-process tests: records what the client writes, plays a hand-set clock and
// queued keys (to single-key reads and to the keyboard thread), and turns process exits into a
// ProcessExit exception.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "base/platform.h"

namespace quorle::test {

class TestPlatform : public Platform {
  public:
    void write_out(std::string_view bytes) override {
        out.append(bytes);
        writes.emplace_back(bytes);
    }
    void write_err(std::string_view bytes) override { err.append(bytes); }
    std::int64_t now() override { return clock; }
    std::int64_t monotonic_ms() override {
        return steady_clock_ms >= 0 ? steady_clock_ms : Platform::monotonic_ms();
    }
    void sleep_ms(int) override {}
    int read_one_char() override {
        if (keys.empty()) return -1;
        int c = keys.front();
        keys.pop_front();
        return c;
    }
    // The keyboard plays `keys` and then ends, as a pipe closed after them would. Set them
    // before a keyboard thread starts.
    bool keys_waiting(int) override { return true; }
    std::size_t read_keys(char* buffer, std::size_t size) override {
        std::size_t n = 0;
        for (; n < size && !keys.empty(); ++n) {
            buffer[n] = static_cast<char>(keys.front());
            keys.pop_front();
        }
        return n;
    }
    // Queues `text` as typed keys.
    void type_keys(std::string_view text) {
        for (char c : text)
            keys.push_back(static_cast<unsigned char>(c));
    }
    int run_shell(const std::string& command, const std::vector<std::string>& words) override {
        shell_commands.push_back(command);
        shell_words.push_back(words);
        return 0;
    }
    [[noreturn]] void exit_process(int status) override { throw ProcessExit(status); }
    WindowSize window_size() override { return size; }

    // Everything written to standard output since the last take_out().
    std::string take_out() {
        std::string s;
        s.swap(out);
        writes.clear();
        return s;
    }

    std::string out;
    std::vector<std::string> writes;  // one element per write call
    std::string err;
    std::int64_t clock = 1000000;
    WindowSize size;  // what the terminal window measures (set before window_resized)
    // The steady clock in milliseconds; below 0 the real one runs.
    std::int64_t steady_clock_ms = -1;
    std::deque<int> keys;
    std::vector<std::string> shell_commands;
    std::vector<std::vector<std::string>> shell_words;  // the positional parameters of each
};

}  // namespace quorle::test
