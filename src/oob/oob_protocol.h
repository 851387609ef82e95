// Out-of-band game data: GMCP (JSON), MSDP and MSSP payloads turned into trees, and the frames the
// client sends back. A protocol stage: subnegotiation payloads in, trees and bytes out; it knows
// nothing of the command language.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "oob/oob_state.h"

namespace quorle {

using OobTree = nlohmann::json;

namespace msdp {
constexpr unsigned char VAR = 1;
constexpr unsigned char VAL = 2;
constexpr unsigned char TABLE_OPEN = 3;
constexpr unsigned char TABLE_CLOSE = 4;
constexpr unsigned char ARRAY_OPEN = 5;
constexpr unsigned char ARRAY_CLOSE = 6;
}  // namespace msdp

// Deepest nesting of tables, arrays or JSON brackets taken; deeper payloads are refused, so no
// parse, copy or print of a tree can recurse without bound.
constexpr int OOB_MAX_DEPTH = 64;

// "Package.Name" and the value after it (null when the payload has no JSON). On failure `error`
// says why in a few words and nothing is set.
bool gmcp_parse(std::string_view payload, std::string& package, OobTree& value, std::string& error);
// VAR/VAL pairs as an object of variable names; TABLEs become objects, ARRAYs arrays, every
// other value a string. A VAR with several VALs becomes an array of them.
bool msdp_parse(std::string_view payload, OobTree& out, std::string& error);
// MSSP VAR/VAL pairs in arrival order; a variable with several values gets them all, joined by
// ", ". Returns false when the payload does not start with a VAR.
bool mssp_parse(std::string_view payload, std::vector<std::pair<std::string, std::string>>& out);

// Whole telnet frames for the server (IAC SB ... IAC SE, IAC doubled).
std::string gmcp_frame(std::string_view package, std::string_view json_text);
std::string msdp_report_frame(const std::vector<std::string>& names);

// The latest tree of every package one server sent, within OOB_MAX_NAMES and OOB_MAX_BYTES (or
// the bounds set here).
struct OobStore {
    struct Package {
        std::string name;  // as the server spelled it
        OobTree value;
        std::size_t names = 0;  // 1, plus the variables merged into it
        std::size_t bytes = 0;  // counted against max_bytes
    };
    // Keyed by the name in lower case: GMCP package names ignore case.
    std::map<std::string, Package> packages;
    // Raised by every change, so readers can tell cheaply that something moved.
    std::uint64_t generation = 0;
    std::size_t names = 0;
    std::size_t bytes = 0;
    std::size_t max_names = OOB_MAX_NAMES;
    std::size_t max_bytes = OOB_MAX_BYTES;
};

// About the memory a tree takes: a fixed cost per node plus the text of its strings and keys.
std::size_t oob_tree_bytes(const OobTree& value);
// Sets the package's tree. False, and nothing changes, when a new package would pass max_names
// or the tree would pass max_bytes.
bool oob_store(OobStore& store, std::string_view package, OobTree value);
// Sets each variable of `variables` (an object) in the package's object, made empty at first,
// at a cost in proportion to `variables`, not to the package. Returns how many variables were
// left out because they would pass a bound; the others are set.
std::size_t oob_merge(OobStore& store, std::string_view package, OobTree variables);
// The value at a dotted path ("Char.Vitals.hp", "Room.exits.0"): the longest package name that
// starts the path, then keys and array indexes. nullptr when nothing is there.
const OobTree* oob_find(const OobStore& store, std::string_view path);
// A leaf as text: strings as they are, numbers and booleans (1/0) as numbers, null as empty,
// objects and arrays as compact JSON.
std::string oob_text(const OobTree& value);
// Indented lines of a tree for showing, one "key: value" per leaf.
void oob_lines(const OobTree& value, std::vector<std::string>& lines, int indent = 0);

}  // namespace quorle
