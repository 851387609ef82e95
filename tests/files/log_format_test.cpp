// #log's format words: one scripted evening, logged in each format, against a fixture file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>

#include "app/editor.h"
#include "session/relay_fixture.h"
#include "support/scratch_dir.h"

namespace quorle::test {
namespace {

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class LogFormats : public RelayTest {
  protected:
    ScratchDir scratch{"logformats"};

    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }

    // Logs the script with `words` before the file name; returns the file's contents.
    // `connection` is the server's index of the session's connection.
    std::string log_script(const std::string& words, int connection) {
        Session* s = open("mud", connection);
        t.type("#gag {spam}");
        t.type("#highlight {red} {dragon}");
        t.platform.clock = 1000000;  // 1970-01-12 13:46:40
        const std::string file = scratch.path().string() + "/out.log";
        t.type("#log " + words + file);
        deliver(s,
                "Hello <world> & \"you\"\r\nspam\r\na dragon roars\r\n\x1b[1;32mgreen\r\n"
                "still green\x1b[0m\r\nName: ",
                connection);
        handle_key_batch(client, "bob\r");
        EXPECT_TRUE(server.wait_for_text("bob\r\n", connection));
        t.platform.clock += 61;
        deliver(s, "Welcome, bob.\r\n\x1b[33mprompt>", connection);
        t.type("#log");
        return read_all(file);
    }
};

struct FormatCase {
    const char* words;
    const char* fixture;
};

TEST_F(LogFormats, EachFormatMatchesItsFixture) {
    const FormatCase cases[] = {
        {"", "plain.txt"},
        {"plain ", "plain.txt"},
        {"stamp ", "stamp.txt"},
        {"ansi ", "ansi.txt"},
        {"ANSI stamp ", "ansi_stamp.txt"},
        {"html ", "page.html"},
        {"stamp html ", "page_stamp.html"},
        {"ansi html ", "page.html"},
    };
    int connection = 0;
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(std::string("#log ") + c.words);
        const std::string expected =
            read_all(std::string(QUORLE_SOURCE_DIR "/tests/files/fixtures/logs/") + c.fixture);
        ASSERT_FALSE(expected.empty()) << c.fixture;
        EXPECT_EQ(log_script(c.words, connection++), expected);
        t.type("#zap");
        t.out();
    }
}

TEST_F(LogFormats, AFormatWordAloneIsAFileName) {
    Session* s = open("mud");
    const std::string dir = scratch.path().string();
    t.type("#log " + dir + "/html");
    deliver(s, "text\r\n");
    t.type("#log");
    EXPECT_EQ(read_all(dir + "/html"), "text\n");
}

TEST_F(LogFormats, ClosingTheSessionFinishesThePage) {
    Session* s = open("mud");
    const std::string file = scratch.path().string() + "/end.html";
    t.type("#log html " + file);
    deliver(s, "last words");
    hang_up(s);
    // A dropped session keeps its log open for a reconnect, the open line written; the page is
    // finished once the closed session is given up.
    EXPECT_EQ(read_all(file).find("</html>"), std::string::npos);
    EXPECT_NE(read_all(file).find("last words\n"), std::string::npos);
    client.reconnect.closed.clear();
    const std::string page = read_all(file);
    EXPECT_NE(page.find("last words\n</pre>\n</body>\n</html>\n"), std::string::npos) << page;
}

}  // namespace
}  // namespace quorle::test
