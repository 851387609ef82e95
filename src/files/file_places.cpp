/*
 * Builds the paths where shipped files and the start-up file may lie, without checking that
 * anything is there. One helper makes the ordered list of folders; one caller turns it into file
 * paths to try, another into a tidy list of folders to show.
 */
#include "files/file_places.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "base/client.h"

#ifndef QUORLE_DATA_DIR
#define QUORLE_DATA_DIR "/usr/local/share/quorle"
#endif
#ifndef QUORLE_DATA_DIR_FROM_BIN
// Joined to the literal "/" below, so a value set by the build must be a string literal too.
#define QUORLE_DATA_DIR_FROM_BIN "../share/quorle"
#endif

namespace quorle {

namespace {

// The folders searched, as the places are built from them.
std::vector<std::string> searched_folders(const std::string& program_dir,
                                          const std::string& data_dir) {
    std::vector<std::string> folders;
    if (!program_dir.empty()) {
        folders.push_back(program_dir);
        // For a program in /opt/q/bin this is /opt/q/bin/.., left unnormalised here.
        folders.push_back(program_dir + "/..");
        // An installed tree that was moved (or installed under another prefix) still finds its
        // data directory beside its bin directory.
        folders.push_back(program_dir + "/" QUORLE_DATA_DIR_FROM_BIN);
    }
    folders.push_back(data_dir.empty() ? std::string(QUORLE_DATA_DIR) : data_dir);
    return folders;
}

}  // namespace

std::vector<std::string> shipped_file_places(const Client& client, std::string_view file_name) {
    std::vector<std::string> places;
    for (const std::string& folder :
         searched_folders(client.places.program_dir, client.places.help_data_dir))
        places.push_back(folder + "/" + std::string(file_name));
    return places;
}

std::vector<std::string> shipped_file_folders(const std::string& program_dir) {
    std::vector<std::string> folders;
    for (const std::string& folder : searched_folders(program_dir, {})) {
        std::string plain = std::filesystem::path(folder).lexically_normal().string();
        // Normalising "/opt/q/bin/.." gives "/opt/q/", whose last slash is dropped; the root "/"
        // keeps its own.
        if (plain.size() > 1 && plain.back() == '/') plain.pop_back();
        // With the default settings, a program in /usr/local/bin reaches /usr/local/share/quorle
        // both by the relative path and by the fixed one; it is listed once.
        if (std::find(folders.begin(), folders.end(), plain) == folders.end())
            folders.push_back(std::move(plain));
    }
    return folders;
}

std::string program_directory() {
    char buffer[4096];
    // readlink adds no terminating null, so the string is built from the length it returns.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    std::string path(buffer, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    // For a program directly in the root, cutting at the slash would leave an empty string, which
    // means unknown.
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string xdg_startup_file(const Client& client) {
    const char* config = client.environment.get("XDG_CONFIG_HOME");
    // XDG says a relative value is to be ignored.
    if (config && config[0] == '/') return std::string(config) + "/quorle/quorlerc";
    const char* home = client.environment.get("HOME");
    if (!home || !*home) return {};
    return std::string(home) + "/.config/quorle/quorlerc";
}

}  // namespace quorle
