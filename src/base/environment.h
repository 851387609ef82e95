// The environment variables the client reads, taken once at start: no code reads the process
// environment after that, and a test can give a client an environment of its own.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>

namespace quorle {

struct Environment {
    // Every variable the client reads.
    static constexpr std::array<const char*, 10> NAMES{
        "HOME", "XDG_CONFIG_HOME",     "TERM",          "COLORTERM",      "LC_ALL", "LC_CTYPE",
        "LANG", "QUORLE_NO_PREFILTER", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"};

    // The value; nullptr when the variable is not set (which is not the same as set to "").
    const char* get(std::string_view name) const {
        const auto found = values.find(name);
        return found == values.end() ? nullptr : found->second.c_str();
    }
    // The value; "" when not set.
    std::string value(std::string_view name) const {
        const char* v = get(name);
        return v ? v : "";
    }
    void set(const std::string& name, const std::string& value) { values[name] = value; }
    void unset(std::string_view name) {
        const auto found = values.find(name);
        if (found != values.end()) values.erase(found);
    }

    std::map<std::string, std::string, std::less<>> values;
};

// The variables of NAMES as the process has them now.
Environment process_environment();

}  // namespace quorle
