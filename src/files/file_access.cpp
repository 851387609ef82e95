#include "files/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/limits.h"

namespace quorle {

namespace {

TextFileProblem problem_of(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return TextFileProblem::directory;
    if (!S_ISREG(st.st_mode)) return TextFileProblem::not_regular;
    if (static_cast<unsigned long long>(st.st_size) > MAX_READ_FILE_BYTES)
        return TextFileProblem::too_large;
    return TextFileProblem::none;
}

}  // namespace

std::FILE* open_text_file(const std::string& path, TextFileProblem& problem) {
    // Looked at before it is opened, since opening some devices already does something; and
    // again once open, as the name may have been given to another file meanwhile.
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        problem = TextFileProblem::cannot_open;
        return nullptr;
    }
    if ((problem = problem_of(st)) != TextFileProblem::none) return nullptr;
    // Non-blocking, so that a FIFO put in the file's place since cannot hold up the open; it stays
    // so, for the few kernel files (/proc/kmsg) that would make a read wait.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        problem = TextFileProblem::cannot_open;
        return nullptr;
    }
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        problem = TextFileProblem::cannot_open;
        return nullptr;
    }
    if ((problem = problem_of(st)) != TextFileProblem::none) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "r");
    if (!file) {
        ::close(fd);
        problem = TextFileProblem::cannot_open;
    }
    return file;
}

std::FILE* create_private_file(const std::string& path) {
    if (path.empty()) return nullptr;
    // Non-blocking: a FIFO without a reader is refused rather than waited for.
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "w");
    if (!file) ::close(fd);
    return file;
}

}  // namespace quorle
