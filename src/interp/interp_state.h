// What the interpreter keeps between the commands of a line and across nested lines.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "base/limits.h"

namespace quorle {

struct ExpressionToken {
    std::int32_t link = 0;
    std::int32_t kind = 0;
    std::int32_t value = 0;
};

struct InterpState {
    // %0 to %9, shared by every nesting level. A slot marked as data holds text from outside
    // (a capture, a hook payload) and is inserted as a data region (interp/data_text.h).
    std::array<std::string, 10> argument_values;
    std::array<bool, 10> argument_is_data{};

    std::array<ExpressionToken, EXPRESSION_TABLE_SIZE> expression_tokens{};

    // Depth of nested run_input_line calls.
    int nesting_depth = 0;
    // Set when the nesting bound was hit: every level gives up the rest of its line until the
    // outermost call returns, so a self-calling alias costs one message and no runaway fan-out.
    bool nesting_aborted = false;

    // The command run in progress (interp/command_run.h). command_run_active and
    // interrupt_requested are shared with the signal thread; the rest belongs to the holder of
    // the critical section.
    std::atomic<int> command_run_active{0};
    std::atomic<bool> interrupt_requested{false};
    int run_depth = 0;
    bool run_stopped = false;
    std::int64_t run_commands = 0;
    std::chrono::steady_clock::time_point run_started;
    // A run's budget: far beyond any script's needs, reached only by a runaway loop or chain.
    std::int64_t run_command_limit = 10'000'000;
    std::chrono::milliseconds run_time_limit{5000};
};

}  // namespace quorle
