// A password typed after a password prompt goes to the server and nowhere else: not echoed, not
// redrawn after server text (also text of a snooped session), not in the history, not in a log or
// a #write file, in plain and in split mode.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "core/editor.h"
#include "core/pipeline.h"
#include "session/session.h"
#include "session/session_record.h"
#include "support/loopback_server.h"
#include "support/scratch_dir.h"
#include "support/test_client.h"

namespace quorle::test {

namespace {

const char* const SECRET = "hunter2";

// Two sessions on loopback servers: "other" (connection 0, snooped) and "main" (connection 1,
// active). A full prompt cycle: the server asks, the keyboard answers.
struct TwoSessions : ::testing::Test {
    LoopbackServer server;
    TestClient t;
    ScratchDir scratch{"secrets"};
    const std::string dir = scratch.path().string();

    void SetUp() override {
        t.type("#session other {" + server.address() + "}");
        t.type("#session main {" + server.address() + "}");
        ASSERT_TRUE(server.wait_for_connections(2));
        t.type("#snoop other");
        t.out();
    }
    Session* session(const char* name) { return find_session(t.client, name); }
    // The server sends `text` on `index`; the client reads and processes it.
    void from_server(const std::string& text, int index, Session* s) {
        server.send(text, index);
        ASSERT_TRUE(wait_readable(s->socket));
        process_session_input(t.client, s);
    }
    std::string file(const std::string& name) {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    void keys(std::string_view batch) { handle_key_batch(t.client, batch); }
    // Asks for the password on main, types half of it, lets the snooped session talk, then
    // finishes it. Returns everything shown meanwhile.
    std::string type_password_while_other_talks() {
        Session* main = session("main");
        Session* other = session("other");
        from_server("Password: ", 1, main);
        EXPECT_EQ(t.client.input_echo, 0);
        keys("hunt");
        from_server("other speaks\r\n", 0, other);
        from_server("main speaks\r\n", 1, main);
        keys("er2\r");
        EXPECT_TRUE(server.wait_for_text(std::string(SECRET) + "\n", 1));
        return t.out();
    }
};

}  // namespace

TEST_F(TwoSessions, PasswordNeverShownWhileServerTextIsRedrawnAround) {
    struct Mode {
        const char* name;
        bool split;
    };
    for (const Mode mode : {Mode{"plain", false}, Mode{"split", true}}) {
        SCOPED_TRACE(mode.name);
        if (mode.split) {
            t.client.split_active = 1;
            t.client.split_row = 21;
            t.client.input_row = 22;
            t.client.input_col = 1;
        }
        // Redraw would put the typed line back after every server text, if it were not secret.
        t.client.redraw_on = 1;
        const std::string shown = type_password_while_other_talks();
        EXPECT_NE(shown.find("other speaks"), std::string::npos) << shown;
        EXPECT_NE(shown.find("main speaks"), std::string::npos) << shown;
        for (const char* piece : {"hunt", "er2"})
            EXPECT_EQ(shown.find(piece), std::string::npos) << piece << " in " << shown;
        // The next line is an ordinary one again and is echoed.
        EXPECT_EQ(t.client.input_echo, 1);
        keys("look\r");
        EXPECT_NE(t.out().find("look"), std::string::npos);
        ASSERT_TRUE(server.wait_for_text("look\n", 1));
    }
}

TEST_F(TwoSessions, PasswordInNoHistoryLogOrWrittenFile) {
    t.type("#log " + dir + "/main.log");
    keys("north\r");
    type_password_while_other_talks();
    keys("look\r");
    ASSERT_TRUE(server.wait_for_text("look\n", 1));
    t.type("#write " + dir + "/all.cmds");
    t.type("#log");

    Session* main = session("main");
    for (const std::string& entry : main->history)
        EXPECT_EQ(entry.find("hunt"), std::string::npos) << entry;
    EXPECT_EQ(main->history[0], "look");
    EXPECT_EQ(main->history[1], "north");
    EXPECT_NE(t.client.previous_line.find("look"), std::string::npos);
    keys("#history\r");
    EXPECT_EQ(t.out().find("hunt"), std::string::npos);

    const std::string log = file("main.log");
    EXPECT_NE(log.find("north"), std::string::npos) << log;
    EXPECT_NE(log.find("Password: "), std::string::npos) << log;
    EXPECT_NE(log.find("look"), std::string::npos) << log;
    EXPECT_EQ(log.find("hunt"), std::string::npos) << log;
    EXPECT_EQ(log.find("er2"), std::string::npos) << log;
    EXPECT_EQ(file("all.cmds").find("hunt"), std::string::npos);
}

// The keyboard always types into the active session, so only its prompt makes the next line
// secret; a prompt from a snooped session leaves the typed line visible.
TEST_F(TwoSessions, PromptOfASnoopedSessionDoesNotHideTheActiveLine) {
    from_server("Password: ", 0, session("other"));
    EXPECT_NE(t.out().find("Password: "), std::string::npos);
    EXPECT_EQ(t.client.input_echo, 1);
    keys("say hi\r");
    EXPECT_NE(t.out().find("say hi"), std::string::npos);
    ASSERT_TRUE(server.wait_for_text("say hi\n", 1));
    EXPECT_EQ(session("main")->history[0], "say hi");
}

}  // namespace quorle::test
