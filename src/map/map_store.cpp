/*
 * Keeps a room graph in an SQLite file and converts it to and from JSON text. Opening a store
 * reads the whole file into memory; later changes go back through prepared statements, with the
 * rooms of one save in one transaction. Commits land in a write-ahead log, which a second thread
 * with its own connection moves into the main file. Both ways of loading fill a graph of their own
 * and hand it over at the end, so a reported failure leaves the caller's graph as it was. Saving
 * returns false while no file is open.
 */
#include "map/map_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

namespace quorle {

namespace {

// Runs at every open, so each table is made only when absent. Coordinates may be NULL, for a room
// without a place on the grid. Nothing ties exits to rooms here, so a target may be a room that is
// not stored, and whoever deletes a room must delete its exits too.
constexpr const char* SCHEMA =
    "CREATE TABLE IF NOT EXISTS rooms (id INTEGER PRIMARY KEY, name TEXT NOT NULL, "
    "area TEXT NOT NULL, environment TEXT NOT NULL, note TEXT NOT NULL, x INTEGER, y INTEGER, "
    "z INTEGER, weight INTEGER NOT NULL, locked INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS exits (room INTEGER NOT NULL, command TEXT NOT NULL, "
    "target INTEGER NOT NULL, locked INTEGER NOT NULL, PRIMARY KEY (room, command));";

// A prepared statement, finalized when it goes.
class Statement {
  public:
    // When the SQL cannot be prepared, stmt_ stays null, which is what the bool test reports.
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    // A copy would finalize the same statement twice.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    explicit operator bool() const { return stmt_ != nullptr; }
    sqlite3_stmt* get() const { return stmt_; }
    // Parameters count from 1, while the columns in column_text count from 0. SQLITE_TRANSIENT
    // makes SQLite take its own copy, so the string may go away before the statement runs.
    void text(int i, const std::string& s) {
        sqlite3_bind_text(stmt_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    void integer(int i, std::int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
    // Runs it to the end and makes it ready for new values.
    bool run() {
        // The result is kept before the reset. Clearing the bindings turns every parameter back to
        // NULL, and write_room relies on that for rooms without coordinates.
        const int rc = sqlite3_step(stmt_);
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        return rc == SQLITE_DONE;
    }
    std::string column_text(int i) const {
        const unsigned char* t = sqlite3_column_text(stmt_, i);
        return t ? reinterpret_cast<const char*>(t) : "";
    }

  private:
    sqlite3_stmt* stmt_ = nullptr;
};

// A slash becomes "_" like other punctuation, so the result is a single file name: "a/b" gives
// "a_b". An empty name gives "_", and a leading dot gets a "_" in front, so ".." gives "_..".
std::string safe_name(const std::string& name) {
    std::string out = name;
    for (char& c : out)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') c = '_';
    return out.empty() || out[0] == '.' ? "_" + out : out;
}

}  // namespace

// The statements belong to one connection and must be gone before it is closed, because
// sqlite3_close refuses while any are left. `exit` is a plain INSERT, so a room's old exits have
// to be cleared before the new ones go in.
struct MapStore::Statements {
    explicit Statements(sqlite3* db)
        : put(db,
              "INSERT OR REPLACE INTO rooms (id, name, area, environment, note, x, y, z, "
              "weight, locked) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
          clear(db, "DELETE FROM exits WHERE room = ?"),
          exit(db, "INSERT INTO exits (room, command, target, locked) VALUES (?, ?, ?, ?)"),
          forget_room(db, "DELETE FROM rooms WHERE id = ?") {}
    bool ready() const { return put && clear && exit && forget_room; }
    Statement put, clear, exit, forget_room;
};

// Moves the log into the database on a connection and thread of its own once the log holds
// CHECKPOINT_PAGES pages: SQLite would otherwise do it inside the commit that passed the mark,
// flushes to disk and all, while a flood of room reports waits. A passive checkpoint blocks no
// writer; what it has not moved yet stays in the log, which readers and a restart still see.
class MapStore::Checkpointer {
  public:
    static constexpr int CHECKPOINT_PAGES = 1000;

    // Null when its connection cannot be opened: SQLite then checkpoints in the commit as usual.
    static std::unique_ptr<Checkpointer> start(const std::string& path, sqlite3* writer) {
        // After this function only the thread uses the connection, until the destructor has joined
        // it, so it can do without SQLite's own locking.
        sqlite3* db = nullptr;
        // A read first: only a connection that has looked at the file knows it keeps a log.
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK ||
            sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr) != SQLITE_OK) {
            // SQLite can hand out a handle even when opening fails, so it is closed here as well;
            // closing null does nothing.
            sqlite3_close(db);
            return nullptr;
        }
        std::unique_ptr<Checkpointer> checkpointer;
        try {
            checkpointer.reset(new Checkpointer(db));
        } catch (const std::system_error&) {  // no thread to be had
            // The constructor did not finish, so the destructor will not run and the connection
            // has to be closed by hand.
            sqlite3_close(db);
            return nullptr;
        }
        // Replaces SQLite's own checkpoint after a commit.
        sqlite3_wal_hook(writer, log_grew, checkpointer.get());
        // The writer's hook now holds a plain pointer to this object. MapStore::close takes the
        // hook off before it destroys the object.
        return checkpointer;
    }
    // The flag is set under the lock so that the thread cannot miss it between its test and its
    // sleep. The join waits for a checkpoint under way, and only then may the connection be
    // closed.
    ~Checkpointer() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
        sqlite3_close(db_);
    }

  private:
    explicit Checkpointer(sqlite3* db) : db_(db), thread_([this] { run(); }) {}

    // SQLite calls this on the committing thread with the number of pages now in the log: 999 does
    // nothing, 1000 wakes the other thread. An error returned here would come out of the commit,
    // hence the constant SQLITE_OK.
    static int log_grew(void* self, sqlite3*, const char*, int pages) {
        if (pages >= CHECKPOINT_PAGES) static_cast<Checkpointer*>(self)->due();
        return SQLITE_OK;
    }
    void due() {
        {
            std::lock_guard lock(mutex_);
            due_ = true;
        }
        wake_.notify_one();
    }
    // The lock is dropped during the checkpoint so that a commit calling due() does not wait for
    // the disk. due_ is cleared before that, so a request arriving meanwhile leads to another
    // round; several such requests make just one.
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || due_; });
            if (stop_) return;
            due_ = false;
            lock.unlock();
            // The result can be ignored: if pages stay behind, the next commit that finds the log
            // over the mark asks again.
            sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            lock.lock();
        }
    }

    sqlite3* db_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool due_ = false;
    bool stop_ = false;
    // Declared last, so that the mutex, the condition and the flags exist before the thread starts
    // to use them.
    std::thread thread_;
};

MapStore::MapStore() = default;

MapStore::~MapStore() {
    close();
}

// Statements are finalized before the connection is closed, as SQLite requires. On a store that is
// not open each step does nothing, so the destructor may call this again after an explicit close.
void MapStore::close() {
    // Its connection goes first: closing the last one moves what is left of the log.
    if (checkpointer_) sqlite3_wal_hook(db_, nullptr, nullptr);
    checkpointer_.reset();
    statements_.reset();
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
    path_.clear();
}

// Call it on a store that is not open: db_ is set without closing an earlier connection.
bool MapStore::open(const std::string& path, MapGraph& graph, std::string& error) {
    std::error_code ignored;
    // A failure here needs no report of its own, since opening a file in a missing folder fails
    // next and gives the message.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        error = db ? sqlite3_errmsg(db) : "cannot open it";
        sqlite3_close(db);
        return false;
    }
    db_ = db;
    path_ = path;
    // Two sessions of one game share its file: a write waits a moment for the other's.
    sqlite3_busy_timeout(db_, 200);
    // Reading the schema is the first thing that looks at the file: one that is no database
    // fails here, before anything is written to it.
    MapGraph loaded;
    // The order matters: the tables must exist before load can read them and before the statements
    // can be prepared. The chain stops at the first failure.
    if (!exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;") || !exec(SCHEMA) ||
        !load(loaded) || !(statements_ = std::make_unique<Statements>(db_))->ready()) {
        // exec and load leave their own message in error_; preparing the statements does not, so
        // it is fetched while the connection is still open.
        if (statements_ && !statements_->ready()) error_ = sqlite3_errmsg(db_);
        statements_.reset();
        error = error_;
        sqlite3_close(db_);
        db_ = nullptr;
        return false;
    }
    // The search counter is replaced along with the rooms, so both start again from 0 and old
    // search numbers cannot be mistaken for new ones. Pointers to rooms of the former graph are no
    // longer valid.
    graph = std::move(loaded);
    checkpointer_ = Checkpointer::start(path, db_);
    return true;
}

bool MapStore::exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    // The message is memory from SQLite, which is why sqlite3_free releases it after the copy.
    error_ = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return false;
}

bool MapStore::load(MapGraph& graph) {
    Statement rooms(db_,
                    "SELECT id, name, area, environment, note, x, y, z, weight, locked FROM rooms");
    Statement exits(db_, "SELECT room, command, target, locked FROM exits");
    if (!rooms || !exits) {
        error_ = sqlite3_errmsg(db_);
        return false;
    }
    while (sqlite3_step(rooms.get()) == SQLITE_ROW) {
        Room& room = graph.touch(sqlite3_column_int64(rooms.get(), 0));
        room.name = rooms.column_text(1);
        room.area = rooms.column_text(2);
        room.environment = rooms.column_text(3);
        room.note = rooms.column_text(4);
        // Testing x is enough, because write_room stores all three coordinates or none.
        if (sqlite3_column_type(rooms.get(), 5) != SQLITE_NULL)
            room.coords =
                Coords{sqlite3_column_int(rooms.get(), 5), sqlite3_column_int(rooms.get(), 6),
                       sqlite3_column_int(rooms.get(), 7)};
        room.weight = sqlite3_column_int(rooms.get(), 8);
        room.locked = sqlite3_column_int(rooms.get(), 9) != 0;
    }
    while (sqlite3_step(exits.get()) == SQLITE_ROW) {
        Room* room = graph.find(sqlite3_column_int64(exits.get(), 0));
        // Exits come after all rooms for this lookup; one whose own room is not stored is dropped
        // rather than creating a nameless room.
        if (!room) continue;
        MapExit& exit = room->exits[exits.column_text(1)];
        exit.to = sqlite3_column_int64(exits.get(), 2);
        exit.locked = sqlite3_column_int(exits.get(), 3) != 0;
    }
    return true;
}

// Needs a transaction opened by the caller, since a failure halfway leaves the room without some
// of its exits until the rollback. The old exits are deleted first, so exits the room has lost
// disappear from the file too.
bool MapStore::write_room(const Room& room) {
    Statements& st = *statements_;
    st.put.integer(1, room.id);
    st.put.text(2, room.name);
    st.put.text(3, room.area);
    st.put.text(4, room.environment);
    st.put.text(5, room.note);
    // Without coordinates, parameters 6 to 8 stay unbound and are stored as NULL.
    if (room.coords) {
        st.put.integer(6, room.coords->x);
        st.put.integer(7, room.coords->y);
        st.put.integer(8, room.coords->z);
    }
    st.put.integer(9, room.weight);
    st.put.integer(10, room.locked);
    st.clear.integer(1, room.id);
    if (!st.put.run() || !st.clear.run()) return false;
    for (const auto& [command, e] : room.exits) {
        st.exit.integer(1, room.id);
        st.exit.text(2, command);
        st.exit.integer(3, e.to);
        st.exit.integer(4, e.locked);
        if (!st.exit.run()) return false;
    }
    return true;
}

// Only the room's own exits go; those of other rooms that lead to it stay. An id that is not
// stored is no failure, as deleting nothing still succeeds.
bool MapStore::forget_room(RoomId id) {
    Statements& st = *statements_;
    st.forget_room.integer(1, id);
    st.clear.integer(1, id);
    return st.forget_room.run() && st.clear.run();
}

bool MapStore::save(const std::vector<const Room*>& rooms, const std::vector<RoomId>& gone) {
    if (!db_) return false;
    // IMMEDIATE takes the write lock now, so the wait for another session's write happens before
    // any room is written.
    if (!exec("BEGIN IMMEDIATE")) return false;
    bool ok = true;
    for (const Room* room : rooms)
        ok = ok && write_room(*room);
    // Deletions come last, so an id in both lists ends up deleted.
    for (RoomId id : gone)
        ok = ok && forget_room(id);
    if (ok && exec("COMMIT")) return true;
    if (error_.empty()) error_ = sqlite3_errmsg(db_);
    exec("ROLLBACK");
    return false;
}

bool MapStore::replace_all(const MapGraph& graph) {
    if (!db_) return false;
    if (!exec("BEGIN IMMEDIATE")) return false;
    // The deletion is part of the same transaction, so after a rollback the old map is still
    // there, and other connections see the old map or the new one but no mixture.
    bool ok = exec("DELETE FROM rooms; DELETE FROM exits;");
    for (const auto& [id, room] : graph.rooms)
        ok = ok && write_room(room);
    if (ok && exec("COMMIT")) return true;
    if (error_.empty()) error_ = sqlite3_errmsg(db_);
    exec("ROLLBACK");
    return false;
}

// With data_home "/data" and the name "my game" this gives "/data/quorle/maps/my_game.db". The
// result is empty when data_home is not absolute and home is empty, so the caller has to check for
// that.
std::string map_file_path(const std::string& data_home, const std::string& home,
                          const std::string& name) {
    std::string folder;
    // XDG says a relative value is to be ignored.
    if (!data_home.empty() && data_home[0] == '/')
        folder = data_home + "/quorle/maps/";
    else if (!home.empty())
        folder = home + "/.local/share/quorle/maps/";
    else
        return {};
    return folder + safe_name(name) + ".db";
}

std::string map_to_json(const MapGraph& graph) {
    std::vector<const Room*> rooms;
    for (const auto& [id, room] : graph.rooms)
        rooms.push_back(&room);
    // The hash map has no dependable order; sorting by id gives equal graphs the same text.
    std::sort(rooms.begin(), rooms.end(),
              [](const Room* a, const Room* b) { return a->id < b->id; });
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Room* room : rooms) {
        nlohmann::ordered_json r;
        r["id"] = room->id;
        r["name"] = room->name;
        r["area"] = room->area;
        r["environment"] = room->environment;
        r["note"] = room->note;
        r["coords"] =
            room->coords
                ? nlohmann::ordered_json::array({room->coords->x, room->coords->y, room->coords->z})
                : nlohmann::ordered_json();
        r["weight"] = room->weight;
        r["locked"] = room->locked;
        nlohmann::ordered_json exits = nlohmann::ordered_json::object();
        nlohmann::ordered_json locked = nlohmann::ordered_json::array();
        // A locked exit is named twice: "n" leading to room 5 gives "n": 5 in the exits and "n" in
        // the locked list.
        for (const auto& [command, exit] : room->exits) {
            exits[command] = exit.to;
            if (exit.locked) locked.push_back(command);
        }
        r["exits"] = std::move(exits);
        r["locked_exits"] = std::move(locked);
        list.push_back(std::move(r));
    }
    nlohmann::ordered_json top;
    top["quorle_map"] = 1;
    top["rooms"] = std::move(list);
    // Names may hold bytes that are not UTF-8. With `replace` these become the replacement
    // character, where dump would otherwise throw.
    return top.dump(1, '\t', false, nlohmann::json::error_handler_t::replace) + "\n";
}

namespace {

// A missing key and null both count as empty text; any other type throws, and map_from_json turns
// that into its error.
std::string text_of(const nlohmann::json& r, const char* key) {
    const auto it = r.find(key);
    if (it == r.end() || it->is_null()) return {};
    if (!it->is_string()) throw std::runtime_error(std::string("\"") + key + "\" is not a text");
    return it->get<std::string>();
}

Room room_from_json(const nlohmann::json& r) {
    if (!r.is_object()) throw std::runtime_error("a room is not an object");
    Room room;
    // The key is tested before it is read, because reading a missing key of a const JSON object is
    // not allowed.
    if (!r.contains("id") || !r["id"].is_number_integer() || r["id"].get<RoomId>() <= 0)
        throw std::runtime_error("a room has no id above 0");
    room.id = r["id"].get<RoomId>();
    room.name = text_of(r, "name");
    room.area = text_of(r, "area");
    room.environment = text_of(r, "environment");
    room.note = text_of(r, "note");
    if (r.contains("coords") && !r["coords"].is_null()) {
        const auto& c = r["coords"];
        if (!c.is_array() || c.size() != 3 || !c[0].is_number_integer() ||
            !c[1].is_number_integer() || !c[2].is_number_integer())
            throw std::runtime_error("room " + std::to_string(room.id) + ": bad coords");
        room.coords = Coords{c[0].get<int>(), c[1].get<int>(), c[2].get<int>()};
    }
    if (r.contains("weight")) {
        // A missing weight keeps the default of 1; 0 and 1.5 are both refused.
        if (!r["weight"].is_number_integer() || r["weight"].get<int>() < 1)
            throw std::runtime_error("room " + std::to_string(room.id) + ": bad weight");
        room.weight = r["weight"].get<int>();
    }
    if (r.contains("locked")) room.locked = r["locked"].get<bool>();
    if (r.contains("exits")) {
        if (!r["exits"].is_object())
            throw std::runtime_error("room " + std::to_string(room.id) + ": exits not an object");
        for (const auto& [command, to] : r["exits"].items()) {
            if (!to.is_number_integer() || command.empty())
                throw std::runtime_error("room " + std::to_string(room.id) + ": bad exit");
            room.exits[command].to = to.get<RoomId>();
        }
    }
    // Read after the exits, since a lock can only be set on an exit the room already has.
    if (r.contains("locked_exits"))
        for (const auto& command : r["locked_exits"]) {
            const auto exit = room.exits.find(command.get<std::string>());
            if (exit == room.exits.end())
                throw std::runtime_error("room " + std::to_string(room.id) +
                                         ": a locked exit it does not have");
            exit->second.locked = true;
        }
    return room;
}

}  // namespace

bool map_from_json(const std::string& text, MapGraph& graph, std::string& error) {
    // With exceptions turned off, bad text comes back as a discarded value instead of a throw.
    const nlohmann::json top = nlohmann::json::parse(text, nullptr, false);
    if (top.is_discarded()) {
        error = "not JSON";
        return false;
    }
    MapGraph read;
    try {
        if (!top.is_object() || !top.contains("quorle_map") || top["quorle_map"] != 1 ||
            !top.contains("rooms") || !top["rooms"].is_array())
            throw std::runtime_error("not a quorle map (no \"quorle_map\": 1 and \"rooms\" list)");
        for (const auto& r : top["rooms"]) {
            Room room = room_from_json(r);
            // A repeated id is an error, so neither of the two rooms is quietly lost.
            if (read.find(room.id))
                throw std::runtime_error("room " + std::to_string(room.id) + " twice");
            read.rooms.emplace(room.id, std::move(room));
        }
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    graph = std::move(read);
    return true;
}

}  // namespace quorle
