// What the incoming pipeline keeps between and during blocks.
#pragma once

#include <string>

namespace quorle {

struct Session;

struct PipelineState {
    // Buffers reused from block to block, so a block allocates nothing.
    std::string block;
    std::string line;
    std::string text;
    std::string out;
    std::string filtered;
    // The session whose block process_session_input is walking (none between blocks), and
    // whether its raw text may have broken the split screen: an action that fires inside it
    // shows the lines before it first (show_block_before_action).
    Session* session = nullptr;
    bool layout_broken = false;
    // The block last read ended at a prompt the server marked as finished (GA or EOR).
    bool at_prompt = false;
};

}  // namespace quorle
