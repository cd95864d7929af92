// The contract of conectar with connections kept open behind it: every caller gets a
// connection that behaves as a freshly opened one.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <latch>
#include <thread>
#include <vector>

#include "core/admin/backup.h"
#include "core/db/connection_pool.h"
#include "core/db/database.h"
#include "tests/support/sandbox.h"

namespace tavolin {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;

// A missing row gives a null Json, which the comparisons with numbers and texts below report as a
// mismatch.
Json scalar(Connection& conn, std::string_view sql) {
    auto row = conn.fetch_one(sql);
    return row ? row->begin().value() : Json();
}

// Reads through a read-only connection of its own, so it sees only what was committed, and gives
// that connection up on return. The get throws if the name is NULL or the row is missing.
std::string clinic_name(const Database& db) {
    Connection reader = db.conectar(true);
    return scalar(reader, "SELECT nome_clinica FROM configuracoes WHERE id=1").get<std::string>();
}

// Gives up one connection of the kind, so the next call of that kind is handed it again.
void leave_one_idle(const Database& db, bool read_only) { db.conectar(read_only).close(); }

// One rule of the pool: contract names it in the failure output and check runs it on a database.
// The checks return void, so a failed ASSERT ends just that case and the loop goes on to the next.
struct Case {
    const char* contract;
    std::function<void(const Database&)> check;
};

// The cases read pool_counts around a call. The number opened keeps counting past closes, open is
// what the pool has now and idle is what waits in it, so open minus idle is the number in use. If
// opened is the same before and after conectar, the connection was reused.
const Case kCases[] = {
    {"a write connection given up mid-transaction leaves nothing, the next caller gets it clean",
     [](const Database& db) {
         {
             Connection conn = db.conectar();
             conn.execute("UPDATE configuracoes SET nome_clinica='Rascunho' WHERE id=1");
             conn.execute("INSERT INTO salas (nome) VALUES ('Sala 9')");
             ASSERT_TRUE(conn.in_transaction());
         }
         const auto before = db.pool_counts(false);
         Connection next = db.conectar();
         EXPECT_EQ(db.pool_counts(false).opened, before.opened) << "not reused";
         EXPECT_FALSE(next.in_transaction());
         // The connection is the one that inserted 'Sala 9' above. SQLite's own counters outlive a
         // rollback, so without a reset these would still report rowid 1 and one change.
         EXPECT_EQ(next.last_insert_rowid(), 0);
         EXPECT_EQ(next.changes(), 0);
         EXPECT_EQ(clinic_name(db), "Minha Clínica");
         EXPECT_EQ(scalar(next, "SELECT count(*) FROM salas"), 0);
     }},
    {"a reused read-only connection refuses a write and stays usable",
     [](const Database& db) {
         leave_one_idle(db, true);
         const auto before = db.pool_counts(true);
         Connection reader = db.conectar(true);
         EXPECT_EQ(db.pool_counts(true).opened, before.opened) << "not reused";
         try {
             reader.execute("UPDATE configuracoes SET nome_clinica='X' WHERE id=1");
             ADD_FAILURE() << "the write went through";
         } catch (const DbError& error) {
             EXPECT_STREQ(error.what(), "attempt to write a readonly database");
         }
         EXPECT_EQ(scalar(reader, "SELECT nome_clinica FROM configuracoes"), "Minha Clínica");
         reader.close();
         // A refused write does not make a connection unsound, so close puts it back among the
         // idle ones.
         EXPECT_EQ(db.pool_counts(true).idle, 1);
     }},
    {"an error in a statement does not leak into the next user's connection",
     [](const Database& db) {
         {
             Connection conn = db.conectar();
             conn.execute("INSERT INTO salas (nome) VALUES ('Sala 1')");
             EXPECT_THROW(conn.execute("INSERT INTO tabela_que_nao_existe VALUES (1)"), DbError);
             // Two values for one placeholder fail at binding, whereas the line above fails at
             // preparing.
             EXPECT_THROW(conn.execute("SELECT ?", {Json(1), Json(2)}), DbError);
         }
         EXPECT_EQ(db.pool_counts(false).idle, 1) << "a statement's own error keeps it sound";
         Connection next = db.conectar();
         EXPECT_FALSE(next.in_transaction());
         // 'Sala 1' went in before the errors but was never committed, so giving the connection up
         // rolled it back.
         EXPECT_EQ(scalar(next, "SELECT count(*) FROM salas"), 0);
         EXPECT_EQ(scalar(next, "SELECT 1 AS v"), 1);
     }},
    {"a connection whose settings changed is closed, and the next one has the defaults",
     [](const Database& db) {
         // Two settings and a temporary table, all of which SQLite ties to the connection and not
         // to the file. A rollback would not undo a changed timeout, so such a connection cannot
         // be handed on.
         for (const char* change : {"PRAGMA busy_timeout = 5", "PRAGMA foreign_keys = ON",
                                    "CREATE TEMP TABLE rascunho (v)"}) {
             SCOPED_TRACE(change);
             {
                 Connection conn = db.conectar();
                 conn.execute(change);
             }
             EXPECT_EQ(db.pool_counts(false).idle, 0);
         }
         Connection writer = db.conectar();
         // In milliseconds: a writer waits up to 60 seconds for a lock, a reader 30, as checked
         // below.
         EXPECT_EQ(scalar(writer, "PRAGMA busy_timeout"), 60000);
         EXPECT_EQ(scalar(writer, "PRAGMA foreign_keys"), 0);
         EXPECT_EQ(scalar(writer, "SELECT count(*) FROM temp.sqlite_master"), 0);
         Connection reader = db.conectar(true);
         EXPECT_EQ(scalar(reader, "PRAGMA busy_timeout"), 30000);
     }},
    {"a column added by one connection is seen by a pooled one",
     [](const Database& db) {
         {
             Connection reader = db.conectar(true);
             EXPECT_EQ(reader.fetch_one("SELECT * FROM salas WHERE id=1"), std::nullopt);
             reader.execute("SELECT * FROM configuracoes");  // kept prepared
         }
         {
             WriteBlock block(db);
             block.execute("ALTER TABLE configuracoes ADD COLUMN extra TEXT DEFAULT 'novo'");
             block.commit();
         }
         const auto before = db.pool_counts(true);
         Connection reader = db.conectar(true);
         EXPECT_EQ(db.pool_counts(true).opened, before.opened) << "not reused";
         // The same text as the statement kept prepared before the change, on the same connection.
         // A column list remembered from then would lack 'extra'.
         auto row = reader.fetch_one("SELECT * FROM configuracoes");
         ASSERT_TRUE(row);
         EXPECT_EQ((*row)["extra"], "novo");
     }},
    {"after a repair, a pooled connection reads the new contents",
     [](const Database& db) {
         const fs::path other = db.db_path.parent_path() / "outro.db";
         {
             Connection writer(other.string(), false, 1000);
             writer.execute("CREATE TABLE pacientes (id INTEGER PRIMARY KEY, nome TEXT)");
             writer.execute("INSERT INTO pacientes (nome) VALUES ('Conceição'), ('Ânia')");
             writer.commit();
         }
         {
             Connection reader = db.conectar(true);
             // Makes the pooled reader load the old schema and the old, empty contents before the
             // copy replaces them.
             EXPECT_EQ(scalar(reader, "SELECT count(*) FROM pacientes"), 0);
         }
         {
             Connection from = open_read_only(other);
             Connection into = db.conectar();
             // Replaces the whole database, not just the rows of one table, which is why
             // configuracoes is gone at the end of this case.
             copy_database(from, into);
         }
         const auto before = db.pool_counts(true);
         Connection reader = db.conectar(true);
         EXPECT_EQ(db.pool_counts(true).opened, before.opened) << "not reused";
         EXPECT_EQ(scalar(reader, "SELECT count(*) FROM pacientes"), 2);
         EXPECT_EQ(scalar(reader, "SELECT nome FROM pacientes WHERE id=2"), "Ânia");
         EXPECT_THROW(reader.execute("SELECT * FROM configuracoes"), DbError);
     }},
    {"an error that may leave the connection unsound closes it",
     [](const Database& db) {
         {
             Connection reader = db.conectar(true);
             scalar(reader, "SELECT count(*) FROM salas");
         }
         {
             // Another program damages the schema and tells every connection to reread it.
             Connection vandal(db.db_path.string(), false, 1000);
             // Opened by path, so this connection is unknown to the pool, as another program's
             // would be.
             const int version = scalar(vandal, "PRAGMA schema_version").get<int>();
             // writable_schema lets the UPDATE reach sqlite_master, where the text left for salas
             // is cut short and cannot be parsed. Without the raised schema_version, the pooled
             // reader would go on with the schema it has already loaded and the query below would
             // succeed.
             vandal.execute_script(
                 "PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql='CREATE TABLE salas (' "
                 "WHERE name='salas'; PRAGMA schema_version=" +
                 std::to_string(version + 1));
         }
         Connection reader = db.conectar(true);
         EXPECT_THROW(scalar(reader, "SELECT count(*) FROM salas"), DbError);
         reader.close();
         // In contrast to a statement's own error, which leaves one idle, this error makes close
         // drop the connection from the pool altogether.
         EXPECT_EQ(db.pool_counts(true).open, 0);
         EXPECT_EQ(db.pool_counts(true).idle, 0);
     }},
    {"a removed file fails read-only like a fresh connection, and a writer makes it anew",
     [](const Database& db) {
         leave_one_idle(db, true);
         leave_one_idle(db, false);
         // An open connection can go on reading a file that was unlinked, so the idle ones must
         // not be handed out once the path is gone.
         for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db.db_path.string() + suffix);
         EXPECT_THROW(db.conectar(true), DbError);
         EXPECT_FALSE(fs::exists(db.db_path));
         Connection writer = db.conectar();
         EXPECT_TRUE(fs::exists(db.db_path));
         // The new file is empty: conectar makes the file but no tables.
         EXPECT_EQ(scalar(writer, "SELECT count(*) FROM sqlite_master"), 0);
     }},
    {"threads holding connections at once hold distinct ones",
     [](const Database& db) {
         constexpr int kThreads = 8;
         // Counts the eight workers and this thread, so the counts are taken while all eight
         // connections are held.
         std::latch all_hold(kThreads + 1);
         std::latch checked(1);
         // Declared after the latches, so the joins in its destructor happen while the latches
         // still exist.
         std::vector<std::jthread> threads;
         for (int t = 0; t < kThreads; ++t) {
             threads.emplace_back([&, t] {
                 // Even t reads and odd t writes, which makes four of each kind.
                 Connection conn = db.conectar(t % 2 == 0);
                 all_hold.count_down();
                 checked.wait();
                 for (int i = 0; i < 200; ++i) {
                     Connection again = db.conectar(t % 2 == 0);
                     // The number is unique to thread and round, for example 3005 for thread 3 in
                     // round 5, so two threads sharing a connection would show up as a foreign
                     // value.
                     EXPECT_EQ(again.fetch_one("SELECT ? AS v", {Json(t * 1000 + i)})->at("v"),
                               t * 1000 + i);
                 }
             });
         }
         all_hold.arrive_and_wait();
         const auto reading = db.pool_counts(true);
         const auto writing = db.pool_counts(false);
         // EXPECT and not ASSERT: an early return would skip the count_down below, and the joins
         // would wait forever for workers that are still blocked.
         EXPECT_EQ(reading.open - reading.idle, kThreads / 2);
         EXPECT_EQ(writing.open - writing.idle, kThreads / 2);
         checked.count_down();
     }},
    {"the pool keeps at most 32 read-only connections; callers beyond get their own",
     [](const Database& db) {
         std::vector<Connection> held;
         for (int i = 0; i < 40; ++i) held.push_back(db.conectar(true));
         EXPECT_EQ(db.pool_counts(true).open, 32);
         // Covers the eight connections beyond the pool's 32 as well; they must work like the
         // others.
         for (auto& conn : held) EXPECT_EQ(scalar(conn, "SELECT count(*) FROM salas"), 0);
         held.clear();
         // Of the 40 given up, the eight outside the pool just close and the 32 go back to it.
         EXPECT_EQ(db.pool_counts(true).open, 32);
         EXPECT_EQ(db.pool_counts(true).idle, 32);
     }},
};

TEST(ConnectionPool, EveryCallerGetsAConnectionThatBehavesAsFreshlyOpened) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.contract);
        // A new sandbox per case keeps the counts and the contents of one case out of the next.
        Sandbox box;
        c.check(box.db());
    }
}

// The bounds with small numbers: three open at most, one kept idle, and an idle time below
// zero, so every idle connection beyond the kept one has waited too long.
TEST(ConnectionPool, OpensAtMostItsSizeAndClosesIdleOnesBeyondTheKeptNumber) {
    Sandbox box;
    ConnectionPool pool(box.db().db_path, true, {3, 1, std::chrono::nanoseconds(-1)});
    std::vector<std::unique_ptr<ConnectionSession>> held;
    std::vector<bool> pooled;
    for (int i = 0; i < 4; ++i) {
        bool from_pool = false;
        held.push_back(pool.acquire(from_pool));
        pooled.push_back(from_pool);
    }
    // The fourth caller is neither refused nor kept waiting: it gets a session, and from_pool
    // tells it that the session must not be handed back.
    EXPECT_EQ(pooled, (std::vector<bool>{true, true, true, false}));
    EXPECT_EQ(pool.counts().open, 3);
    held.pop_back();  // the caller's own connection just closes
    for (auto& session : held) pool.hand_back(std::move(session));
    // Three sessions came back, one may stay idle, and the negative idle time makes the other two
    // overdue at once, so they are closed.
    EXPECT_EQ(pool.counts().open, 1);
    EXPECT_EQ(pool.counts().idle, 1);
    // Still 3 although two are closed by now, and the fourth session was never counted.
    EXPECT_EQ(pool.counts().opened, 3);
}

}  // namespace
}  // namespace tavolin
