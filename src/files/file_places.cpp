#include "files/file_places.h"

#include <unistd.h>

#include <cstdlib>

#include "core/client.h"

#ifndef QUORLE_DATA_DIR
#define QUORLE_DATA_DIR "/usr/local/share/quorle"
#endif
#ifndef QUORLE_DATA_DIR_FROM_BIN
#define QUORLE_DATA_DIR_FROM_BIN "../share/quorle"
#endif

namespace quorle {

std::vector<std::string> shipped_file_places(const Client& client, std::string_view file_name) {
    std::vector<std::string> places;
    const std::string name(file_name);
    if (!client.program_dir.empty()) {
        places.push_back(client.program_dir + "/" + name);
        places.push_back(client.program_dir + "/../" + name);
        // An installed tree that was moved (or installed under another prefix) still finds its
        // data directory beside its bin directory.
        places.push_back(client.program_dir + "/" QUORLE_DATA_DIR_FROM_BIN "/" + name);
    }
    places.push_back(
        (client.help_data_dir.empty() ? std::string(QUORLE_DATA_DIR) : client.help_data_dir) + "/" +
        name);
    return places;
}

std::string program_directory() {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    std::string path(buffer, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string xdg_startup_file() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // XDG says a relative value is to be ignored.
    if (config && config[0] == '/') return std::string(config) + "/quorle/quorlerc";
    const char* home = std::getenv("HOME");
    if (!home || !*home) return {};
    return std::string(home) + "/.config/quorle/quorlerc";
}

}  // namespace quorle
