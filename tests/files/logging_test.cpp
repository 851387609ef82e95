#include "files/logging.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "files/files_fixture.h"
#include "session/connection.h"
#include "session/pipeline.h"

namespace quorle {
namespace {

using namespace std::chrono_literals;
using test::FilesTest;
using test::LoopbackServer;

class Logging : public FilesTest {
  protected:
    // Feeds what the server sent through the pipeline until the log holds `expected`.
    void pump_until_log(Session* s, const std::string& name, const std::string& expected) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (read_file(name) != expected && std::chrono::steady_clock::now() < deadline)
            if (buffered_input(*s) > 0 || test::wait_readable(s->link.socket, 100ms))
                process_session_input(client, s);
    }
};

TEST_F(Logging, LogCommandMessages) {
    LoopbackServer server;
    t.type("#log " + path("x.log"));
    EXPECT_EQ(t.out(), "#THERE'S NO SESSION TO LOG.\n\r> ");

    Session* s = add_session(server, "mud");
    t.type("#log");
    EXPECT_EQ(t.out(), "#SPECIFY A FILENAME.\n\r> ");
    t.type("#log " + path("no/such/dir.log"));
    EXPECT_EQ(t.out(), "#COULDN'T OPEN FILE.\n\r> ");
    EXPECT_EQ(s->log.file, nullptr);

    // The name is taken as any command's argument: braces around it are not part of it.
    t.type("#log {" + path("b.log") + "}");
    EXPECT_EQ(t.out(), "#OK. LOGGING.....\n\r> ");
    EXPECT_NE(s->log.file, nullptr);
    EXPECT_TRUE(std::filesystem::exists(path("b.log")));
    EXPECT_FALSE(std::filesystem::exists(path("{b}.log")));

    // A second #log only stops the log, whatever its argument.
    t.type("#log " + path("other.log"));
    EXPECT_EQ(t.out(), "#OK. LOGGING TURNED OFF.\n\r> ");
    EXPECT_EQ(s->log.file, nullptr);
    EXPECT_FALSE(std::filesystem::exists(path("other.log")));
}

TEST_F(Logging, LogHoldsServerTextAndSentLinesInOrder) {
    LoopbackServer server;
    Session* s = add_session(server, "mud");
    t.type("#alias {k} {kill %1;get all}");
    t.type("#gag {spam}");
    write_file("m.log", "old contents");
    t.type("#log " + path("m.log"));
    EXPECT_EQ(read_file("m.log"), "");

    // A line split over two blocks stands whole; CR and NUL bytes are left out; gagged lines and
    // escape sequences stay.
    server.send("hel");
    pump_until_log(s, "m.log", "hel");
    static const char block[] = "lo\r\nspam\r\n\x1b[1mbold\x1b[0m\r\n\0x\r\n";
    server.send(std::string(block, sizeof block - 1));
    std::string log = "hello\nspam\n\x1b[1mbold\x1b[0m\nx\n";
    pump_until_log(s, "m.log", log);
    EXPECT_EQ(read_file("m.log"), log);

    // Sent lines after alias and speedwalk expansion.
    t.type("k orc");
    t.type("2n");
    log += "kill orc\nget all\nn\nn\n";
    EXPECT_EQ(read_file("m.log"), log);

    // A password typed after the prompt is sent but never logged; the next line is logged.
    server.send("Password: ");
    log += "Password: ";
    pump_until_log(s, "m.log", log);
    EXPECT_EQ(client.switches.input_echo, 0);
    t.type("secret");
    t.type("look");
    log += "look\n";
    EXPECT_EQ(read_file("m.log"), log);

    // Not logged: #cr, verbatim lines, empty lines, #textin lines.
    write_file("in.txt", "from file\n");
    t.type("#cr");
    t.type("\\raw;text");
    t.type("");
    t.type("#textin " + path("in.txt"));
    t.type("#log");
    t.type("after");
    EXPECT_EQ(read_file("m.log"), log);

    const std::string sent =
        "kill orc\r\nget all\r\nn\r\nn\r\nsecret\r\nlook\r\n\r\n\r\nraw;text\r\n"
        "\r\nfrom file\r\nafter\r\n";
    EXPECT_EQ(received_when(server, sent), sent);
}

TEST_F(Logging, SessionsLogIndependently) {
    LoopbackServer server;
    Session* one = add_session(server, "one");
    Session* two = add_session(server, "two");
    run_input_line(client, "#log " + path("one.log"), one);
    run_input_line(client, "hello", one);
    run_input_line(client, "other", two);
    EXPECT_EQ(two->log.file, nullptr);
    EXPECT_EQ(read_file("one.log"), "hello\n");
}

TEST_F(Logging, SecretLineScopeNestsAndRestores) {
    EXPECT_EQ(client.switches.secret_line, 0);
    {
        SecretLineScope outer(client, true);
        EXPECT_EQ(client.switches.secret_line, 1);
        {
            SecretLineScope inner(client, false);
            EXPECT_EQ(client.switches.secret_line,
                      1);  // a nested line of a secret one stays secret
        }
        EXPECT_EQ(client.switches.secret_line, 1);
    }
    EXPECT_EQ(client.switches.secret_line, 0);
}

TEST_F(Logging, TextinSendsEveryLineUntouched) {
    LoopbackServer server;
    add_session(server, "mud");
    write_file("in.txt", "north\r\n\n#alias {a} {b}\nsay $hp;x\n%1 \\n\n");
    t.type("#variable {hp} {50}");
    t.out();
    t.type("#textin {" + path("in.txt") + "}");
    EXPECT_EQ(t.out(), "File read - Success.\n\n\r> \n\n\r");
    const std::string expected = "north\r\n\r\n#alias {a} {b}\r\nsay $hp;x\r\n%1 \\n\r\n";
    EXPECT_EQ(received_when(server, expected), expected);
    EXPECT_TRUE(client.active_session->triggers.aliases.entries.empty());
}

TEST_F(Logging, TextinErrors) {
    write_file("in.txt", "x\n");
    t.type("#textin " + path("in.txt"));
    EXPECT_EQ(t.out(), "You can't read any text in without a session being active.\n\r> ");

    LoopbackServer server;
    add_session(server, "mud");
    t.type("#textin " + path("missing.txt"));
    EXPECT_EQ(t.out(), "ERROR: No file exists under that name.\n\n\r> ");
}

}  // namespace
}  // namespace quorle

namespace quorle {
namespace {

using test::FilesTest;
using test::LoopbackServer;

class LogFailures : public FilesTest {};

// Braces around the name are taken off after the format words too, and keep a name with blanks
// whole.
TEST_F(LogFailures, FormatWordsThenABracedName) {
    LoopbackServer server;
    Session* s = add_session(server, "mud");
    t.type("#log stamp {" + path("two words.log") + "}");
    EXPECT_EQ(t.out(), "#OK. LOGGING.....\n\r> ");
    EXPECT_TRUE(s->log.style.stamp);
    EXPECT_TRUE(std::filesystem::exists(path("two words.log")));
}

// /dev/full opens as any file does; a log on it fails at its first write. The failure is shown
// once, the log is closed, and the session goes on: later lines bring no second message, and
// #log then opens a new log instead of turning one off.
TEST_F(LogFailures, AFailedWriteIsReportedOnceAndClosesTheLog) {
    const std::string failed =
        "#LOG OF SESSION 'mud' FAILED (No space left on device) - LOGGING TURNED OFF.\n\r";
    const std::string ok = "#OK. LOGGING.....\n\r";
    struct Case {
        const char* style;
        std::string opened;  // the answer to #log
        const char* first;   // the line whose logging fails; empty when #log failed already
    } cases[] = {
        {"", ok + "> ", "hello"},
        {"stamp ", ok + "> ", "hello"},
        // Its first shown line is the confirmation itself.
        {"ansi ", ok + failed + "> ", ""},
        // The page head is written at once: the failure shows instead of the confirmation.
        {"html ", failed + "> ", ""},
    };
    LoopbackServer server;
    Session* s = add_session(server, "mud");
    for (const Case& c : cases) {
        t.type(std::string("#log ") + c.style + "/dev/full");
        EXPECT_EQ(t.out(), c.opened) << c.style;
        if (*c.first) {
            ASSERT_NE(s->log.file, nullptr) << c.style;
            t.type(c.first);
            EXPECT_EQ(t.out(), failed) << c.style;
        }
        EXPECT_EQ(s->log.file, nullptr) << c.style;
        t.type("again");
        t.type("#showme quiet");
        EXPECT_EQ(t.out(), "quiet\n\r") << c.style;
    }
    t.type("#log " + path("works.log"));
    EXPECT_EQ(t.out(), "#OK. LOGGING.....\n\r> ");
    t.type("kept");
    EXPECT_EQ(read_file("works.log"), "kept\n");
}

}  // namespace
}  // namespace quorle
