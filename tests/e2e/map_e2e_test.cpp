// The real client mapping a long walk that a game reports by GMCP, killed with SIGKILL in the
// middle of it: the map's database opens afterwards and holds every room it had committed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "e2e/pty_harness.h"
#include "support/loopback_server.h"

namespace quorle::test {
namespace {

std::string room_info(int n) {
    return "\xff\xfa\xc9Room.Info {\"num\":" + std::to_string(n) + ",\"name\":\"room " +
           std::to_string(n) + "\",\"exits\":{\"w\":" + std::to_string(n - 1) +
           ",\"e\":" + std::to_string(n + 1) + "}}\xff\xf0";
}

std::size_t count_of(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

// One text column of every row a query gives.
std::vector<std::string> rows_of(sqlite3* db, const char* sql) {
    std::vector<std::string> rows;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return {"error"};
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(stmt, 0);
        rows.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    }
    sqlite3_finalize(stmt);
    return rows;
}

TEST(MapE2e, KilledMidWalkTheMapOpensWithEveryCommittedRoom) {
    PtyProcess q;
    LoopbackServer server;
    q.set_env("XDG_DATA_HOME", "");
    ASSERT_TRUE(q.start());
    ASSERT_TRUE(q.wait_for_output("Thanks to every MUD"));
    q.type("#session x {" + server.address() + "}\r");
    ASSERT_TRUE(server.wait_for_connections(1));
    server.send("\xff\xfb\xc9");
    ASSERT_TRUE(server.wait_for_text("Core.Supports.Set"));
    std::size_t from = q.mark();
    q.type("#mapper open walk\r");
    ASSERT_TRUE(q.wait_for_output("#MAPPER: MAP ", from));
    // Hooks run once the report is on the map: every "ok" the game gets is a room committed.
    from = q.mark();
    q.type("#hook {Room.Info} {ok}\r");
    ASSERT_TRUE(q.wait_for_output("now runs {ok}", from));

    std::string walk;
    for (int n = 1; n <= 10000; ++n)
        walk += room_info(n);
    server.send(walk);
    ASSERT_TRUE(
        server.wait_for([](const std::string& got) { return count_of(got, "ok\r\n") >= 200; }, 0,
                        std::chrono::seconds(20)));
    q.send_signal(SIGKILL);
    ASSERT_EQ(q.wait_exit(), -SIGKILL);
    const std::size_t committed = count_of(server.received(), "ok\r\n");

    const std::string path = q.home() + "/.local/share/quorle/maps/walk.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(rows_of(db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    const std::vector<std::string> names = rows_of(db, "SELECT name FROM rooms ORDER BY id");
    // The rooms reported, and the one the last of them leads to, known by its way back.
    ASSERT_GE(names.size(), committed + 1);
    EXPECT_LT(names.size(), 10001u) << "killed after the walk, not during it";
    for (std::size_t i = 0; i + 1 < names.size(); ++i)
        ASSERT_EQ(names[i], "room " + std::to_string(i + 1));
    EXPECT_EQ(rows_of(db, "SELECT count(*) FROM exits WHERE target = room + 1")[0],
              std::to_string(names.size() - 1));
    sqlite3_close(db);
    // The map named before any room came is the only one made (with SQLite's files beside it).
    for (const auto& entry :
         std::filesystem::directory_iterator(q.home() + "/.local/share/quorle/maps"))
        EXPECT_EQ(entry.path().filename().string().rfind("walk.db", 0), 0u) << entry.path();
}

}  // namespace
}  // namespace quorle::test
