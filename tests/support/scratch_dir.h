// A private directory under /tmp for one test, removed with everything in it when the object goes.
// With Enter::cwd_and_home the process also works inside it and HOME names its home/
// subdirectory until then, so the files the code finds through "." or $HOME are the test's own.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace quorle::test {

class ScratchDir {
  public:
    enum class Enter { no, cwd_and_home };

    // The name is /tmp/quorle-<tag>-XXXXXX. Throws when the directory cannot be made or entered.
    explicit ScratchDir(std::string_view tag, Enter enter = Enter::no) {
        std::string pattern = "/tmp/quorle-" + std::string(tag) + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
        root_ = pattern;
        if (enter == Enter::no) return;
        try {
            std::filesystem::create_directories(home());
            old_cwd_ = std::filesystem::current_path();
            std::filesystem::current_path(root_);
        } catch (...) {
            std::error_code ignored;
            std::filesystem::remove_all(root_, ignored);
            throw;
        }
        entered_ = true;
        if (const char* home = std::getenv("HOME")) old_home_ = home;
        ::setenv("HOME", home().c_str(), 1);
    }
    ~ScratchDir() {
        std::error_code ignored;
        if (entered_) {
            std::filesystem::current_path(old_cwd_, ignored);
            if (old_home_)
                ::setenv("HOME", old_home_->c_str(), 1);
            else
                ::unsetenv("HOME");
        }
        std::filesystem::remove_all(root_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return root_; }
    // The HOME of Enter::cwd_and_home.
    std::filesystem::path home() const { return root_ / "home"; }

  private:
    std::filesystem::path root_, old_cwd_;
    std::optional<std::string> old_home_;
    bool entered_ = false;
};

}  // namespace quorle::test
