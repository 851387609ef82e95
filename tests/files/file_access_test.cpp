// Files the player names: #read, #textin and the start-up file take only regular files of a
// bounded size and never block on one; logs and command files are created for their owner only.
#include "files/file_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "base/limits.h"
#include "files/files_fixture.h"

namespace quorle {
namespace {

using namespace std::chrono_literals;
using test::FilesTest;
using test::LoopbackServer;

class FileAccess : public FilesTest {
  protected:
    void SetUp() override {
        std::filesystem::create_directory(path("dir"));
        ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
        // Sparse: one byte over the bound costs no disk.
        write_file("huge", "");
        std::filesystem::resize_file(path("huge"), MAX_READ_FILE_BYTES + 1);
    }

    struct Case {
        const char* name;
        std::string file;
        const char* read_message;
        const char* textin_message;
    };
    std::vector<Case> cases() const {
        return {
            {"directory", path("dir"), "#ERROR - THAT IS A DIRECTORY, NOT A FILE.",
             "ERROR: That is a directory, not a file."},
            {"fifo without a writer", path("fifo"), "#ERROR - THAT IS NOT A REGULAR FILE.",
             "ERROR: That is not a regular file."},
            {"endless device", "/dev/zero", "#ERROR - THAT IS NOT A REGULAR FILE.",
             "ERROR: That is not a regular file."},
            {"over the size bound", path("huge"), "#ERROR - THAT FILE IS OVER 16 MB.",
             "ERROR: That file is over 16 MB."},
        };
    }
};

// Each refusal comes at once with its message (a read of any of these files would never end or
// would block), and the client goes on with the session it had.
TEST_F(FileAccess, ReadAndTextinRefuseWhatIsNoSmallRegularFile) {
    LoopbackServer server;
    Session* s = add_session(server, "mud");
    client.defaults.counts[MSG_ALIASES] = 7;
    for (const Case& c : cases()) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(run_input_line(client, "#read {" + c.file + "}", s), s) << c.name;
        EXPECT_EQ(t.out(), std::string(c.read_message) + "\n\r> ") << c.name;
        EXPECT_EQ(run_input_line(client, "#textin {" + c.file + "}", s), s) << c.name;
        EXPECT_EQ(t.out(), std::string(c.textin_message) + "\n\n\r> ") << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.name;
    }
    EXPECT_EQ(client.defaults.counts[MSG_ALIASES], 7);
    EXPECT_EQ(client.switches.output_enabled, 1);
    t.type("#showme still here");
    EXPECT_EQ(t.out(), "still here\n\r");
}

TEST_F(FileAccess, AFileOfExactlyTheBoundIsTaken) {
    write_file("bound", "");
    std::filesystem::resize_file(path("bound"), MAX_READ_FILE_BYTES);
    TextFileProblem problem = TextFileProblem::cannot_open;
    std::FILE* file = open_text_file(path("bound"), problem);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(problem, TextFileProblem::none);
    std::fclose(file);
    EXPECT_EQ(open_text_file(path("missing"), problem), nullptr);
    EXPECT_EQ(problem, TextFileProblem::cannot_open);
}

// New logs and command files are readable by their owner only, whatever the umask lets through;
// a file the player made before keeps the permissions it has.
TEST_F(FileAccess, CreatedFilesAreTheOwnersOnly) {
    LoopbackServer server;
    add_session(server, "mud");
    const mode_t old_mask = ::umask(0);
    write_file("shared.cmds", "old");
    std::filesystem::permissions(path("shared.cmds"), std::filesystem::perms(0644));
    t.type("#write " + path("w.cmds"));
    t.type("#writesession " + path("ws.cmds"));
    t.type("#write " + path("shared.cmds"));
    t.type("#log " + path("l.log"));
    ::umask(old_mask);
    const std::string out = t.out();
    auto mode = [&](const char* name) {
        struct stat st {};
        EXPECT_EQ(::stat(path(name).c_str(), &st), 0) << name << out;
        return st.st_mode & 0777;
    };
    EXPECT_EQ(mode("w.cmds"), 0600u);
    EXPECT_EQ(mode("ws.cmds"), 0600u);
    EXPECT_EQ(mode("l.log"), 0600u);
    EXPECT_EQ(mode("shared.cmds"), 0644u);
    EXPECT_NE(read_file("shared.cmds"), "old");
}

}  // namespace
}  // namespace quorle
