// The GMCP, MSDP and MSSP parsers on arbitrary payloads, and every path lookup, print and frame
// over the trees they accept.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "oob/oob_protocol.h"

using namespace quorle;

// Takes the first byte modulo 3 to choose a parser, puts the tree it accepts in a fresh store,
// then looks up and prints whatever the store holds. A refused payload leaves the store empty, and
// the lookup by path still runs on it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t mode = data[0];
    std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    // The part after a NUL is a path to look up; the part before it the payload.
    std::string_view path;
    // The path is cut out first because the next step shortens input. The bytes ab, NUL, c.d give
    // the payload ab and the path c.d; without a NUL the path stays empty.
    if (const std::size_t nul = input.find('\0'); nul != std::string_view::npos) {
        path = input.substr(nul + 1);
        input = input.substr(0, nul);
    }

    OobStore store;
    std::string error;
    switch (mode % 3) {
        case 0: {
            std::string package;
            OobTree value;
            if (gmcp_parse(input, package, value, error)) {
                (void)gmcp_frame(package, oob_text(value));
                // The frame above reads value, so the move comes after it.
                oob_store(store, package, std::move(value));
            }
            break;
        }
        case 1: {
            OobTree value;
            if (msdp_parse(input, value, error)) oob_store(store, "MSDP", std::move(value));
            break;
        }
        default: {
            std::vector<std::pair<std::string, std::string>> values;
            if (mssp_parse(input, values)) {
                OobTree tree = OobTree::object();
                for (const auto& [name, value] : values)
                    tree[name] = value;
                oob_store(store, "MSSP", std::move(tree));
                // Built from the pairs, not the tree, so a name that comes twice is listed twice.
                std::vector<std::string> names;
                for (const auto& [name, value] : values)
                    names.push_back(name);
                (void)msdp_report_frame(names);
            }
            break;
        }
    }
    if (const OobTree* found = oob_find(store, path)) (void)oob_text(*found);
    for (const auto& [key, package] : store.packages) {
        std::vector<std::string> lines;
        oob_lines(package.value, lines);
        (void)oob_find(store, package.name + ".0.a.1");
    }
    return 0;
}
