/*
 * Runs Connection and WriteBlock against real SQLite files, each test in a Sandbox of its own.
 * Connection is checked alone first: opening, binding, reading back, and the transaction that the
 * first change opens and commit ends. WriteBlock adds DB_WRITE_LOCK to that, so writers take turns
 * while readers go on with the last committed state. Where a commit matters, the result is read
 * through a second connection, because the writing one would also see its own uncommitted changes.
 */
#include "core/db/database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "core/system/process.h"
#include "tests/support/sandbox.h"

namespace tavolin {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;

// Gives the first column of the first row, or a null Json when there is no row, so a stored NULL
// and an empty result look alike. The cast lets a const reference reach fetch_one.
Json scalar(const Connection& conn, std::string_view sql) {
    auto& c = const_cast<Connection&>(conn);
    auto row = c.fetch_one(sql);
    return row ? row->begin().value() : Json();
}

TEST(Connection, ReadOnlyNeverCreatesAMissingFileButWriteDoes) {
    Sandbox box;
    const fs::path missing = box.root() / "missing.db";
    // Must come before the writer, which makes the file and would let this open succeed.
    EXPECT_THROW(open_read_only(missing), DbError);
    EXPECT_FALSE(fs::exists(missing));
    Connection writer(missing.string(), false, 1000);
    EXPECT_TRUE(fs::exists(missing));
}

TEST(Connection, ReadOnlyUriEscapesReservedCharacters) {
    Sandbox box;
    for (const char* name : {"a#b.db", "100%.db", "what?.db", "sp ace é.db"}) {
        const fs::path path = box.root() / name;
        {
            Connection writer(path.string(), false, 1000);
            writer.execute("CREATE TABLE t (v TEXT)");
            writer.execute("INSERT INTO t VALUES (?)", {Json(name)});
            writer.commit();
        }
        Connection reader = open_read_only(path);
        EXPECT_EQ(scalar(reader, "SELECT v FROM t"), Json(name)) << name;
        EXPECT_THROW(reader.execute("INSERT INTO t VALUES ('x')"), DbError);
    }
    // '#' becomes %23, '%' becomes %25 and '?' becomes %3f. Left raw, '?' would start the URI's
    // query part and '#' its fragment, so SQLite would look for a file with a shorter name.
    EXPECT_EQ(read_only_uri("/x/a#b%c?d"), "file:/x/a%23b%25c%3fd?mode=ro");
}

TEST(Connection, BindsByJsonTypeAndReadsBackByStoredType) {
    Sandbox box;
    Connection conn = box.db().conectar();
    // A column without a declared type keeps each value as it was bound; a TEXT column would turn
    // 42 into '42' and hide the bound type.
    conn.execute("CREATE TABLE t (v)");
    struct Case {
        Json value;
        const char* stored_type;
        Json read_back;
    } cases[] = {
        {Json("texto ç"), "text", Json("texto ç")},
        {Json(42), "integer", Json(42)},
        {Json(-7), "integer", Json(-7)},
        {Json(1.5), "real", Json(1.5)},
        {Json(true), "integer", Json(1)},
        {Json(false), "integer", Json(0)},
        {Json(nullptr), "null", Json(nullptr)},
    };
    for (const auto& c : cases) {
        conn.execute("DELETE FROM t");
        conn.execute("INSERT INTO t VALUES (?)", {c.value});
        auto row = conn.fetch_one("SELECT typeof(v) AS tipo, v FROM t");
        ASSERT_TRUE(row);
        EXPECT_EQ((*row)["tipo"], c.stored_type) << c.value.dump();
        EXPECT_EQ((*row)["v"], c.read_back) << c.value.dump();
        // Json compares numbers by value, so 1 equals 1.0 and only this check tells an integer
        // from a real.
        EXPECT_EQ((*row)["v"].type(), c.read_back.type()) << c.value.dump();
    }
    EXPECT_THROW(conn.execute("INSERT INTO t VALUES (?)", {Json::object()}), DbError);
    EXPECT_THROW(conn.execute("INSERT INTO t VALUES (?)", {Json::array()}), DbError);
}

TEST(Connection, RowsAreKeyedByColumnOrAliasInColumnOrder) {
    Sandbox box;
    Connection conn = box.db().conectar(true);
    auto row = conn.fetch_one("SELECT nome_clinica, id, telefone AS fone FROM configuracoes");
    ASSERT_TRUE(row);
    // Comparing the dumped text also fixes the key order, with id second although it is the
    // table's first column.
    EXPECT_EQ(row->dump(), R"({"nome_clinica":"Minha Clínica","id":1,"fone":"(11) 9999-9999"})");
}

TEST(Connection, StatementsRunOnTheirOwnUntilTheFirstChange) {
    Sandbox box;
    Connection conn = box.db().conectar();
    conn.execute("CREATE TABLE t (v INTEGER)");
    EXPECT_FALSE(conn.in_transaction());
    conn.commit();  // nothing open: no error
    conn.execute("SELECT * FROM t");
    EXPECT_FALSE(conn.in_transaction());
    conn.execute("INSERT INTO t VALUES (1)");
    // Unlike the CREATE and the SELECT before it, the insert opens a transaction, which stays open
    // until commit.
    EXPECT_TRUE(conn.in_transaction());
    conn.commit();
    EXPECT_FALSE(conn.in_transaction());
    // The table exists for others even though no transaction covered its creation.
    Connection other = box.db().conectar(true);
    EXPECT_EQ(scalar(other, "SELECT count(*) FROM t"), 1);
}

// Guards the add-the-missing-column-and-retry path: a change that fails to prepare must
// not open the transaction that would swallow the schema change after it.
TEST(Connection, AChangeThatFailsToPrepareOpensNoTransaction) {
    Sandbox box;
    {
        Connection conn = box.db().conectar();
        conn.execute("CREATE TABLE t (a TEXT)");
        EXPECT_THROW(conn.execute("INSERT INTO t (b) VALUES (?)", {Json("x")}), DbError);
        EXPECT_FALSE(conn.in_transaction());
        // Takes effect by itself because no transaction is open. Inside one, the closing brace
        // would roll the new column back and the reader would find only 'a'.
        conn.execute("ALTER TABLE t ADD COLUMN b TEXT");
    }
    Connection reader = box.db().conectar(true);
    EXPECT_EQ(table_columns(reader, "t"), (std::vector<std::string>{"a", "b"}));
}

TEST(Connection, GivenUpWithoutCommitDiscardsItsChanges) {
    Sandbox box;
    {
        Connection conn = box.db().conectar();
        conn.execute("UPDATE configuracoes SET nome_clinica='X' WHERE id=1");
    }
    Connection reader = box.db().conectar(true);
    EXPECT_EQ(scalar(reader, "SELECT nome_clinica FROM configuracoes"), "Minha Clínica");
}

TEST(WriteBlock, AnErrorBetweenTwoStatementsLeavesNoTraceAndReleasesTheLock) {
    Sandbox box;
    try {
        WriteBlock block(box.db());
        block.execute("UPDATE configuracoes SET nome_clinica='Primeira' WHERE id=1");
        // Fails while the first update is still uncommitted. Leaving the try block destroys the
        // WriteBlock, so the rollback and the unlock are done before the handler runs.
        block.execute("INSERT INTO tabela_que_nao_existe VALUES (1)");
        block.commit();
        FAIL() << "the second statement should fail";
    } catch (const DbError& error) {
        EXPECT_STREQ(error.what(), "no such table: tabela_que_nao_existe");
    }
    Connection reader = box.db().conectar(true);
    EXPECT_EQ(scalar(reader, "SELECT nome_clinica FROM configuracoes"), "Minha Clínica");
    // Tried from another thread because the lock is reentrant: this thread could take it even if
    // the block had kept it.
    auto other = std::async(std::launch::async, [] {
        std::unique_lock lock(DB_WRITE_LOCK, std::try_to_lock);
        return lock.owns_lock();
    });
    EXPECT_TRUE(other.get());
}

TEST(WriteBlock, IsReentrantForTheThreadThatHoldsIt) {
    Sandbox box;
    WriteBlock outer(box.db());
    std::unique_lock inner(DB_WRITE_LOCK, std::try_to_lock);
    EXPECT_TRUE(inner.owns_lock());
}

TEST(WriteBlock, ASecondWriterWaitsForTheFirstToCommitAndClose) {
    Sandbox box;
    std::promise<void> first_inside;
    std::atomic<bool> first_committed{false};
    std::thread first([&] {
        WriteBlock block(box.db());
        block.execute("UPDATE configuracoes SET telefone='1' WHERE id=1");
        // Signals only once the block is held, so the main thread cannot enter first.
        first_inside.set_value();
        // Gives the second writer time to slip in if the lock did not hold it back. The flag is
        // set before the commit, so it is the '1' read below that shows the commit itself was
        // done.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        first_committed = true;
        block.commit();
    });
    first_inside.get_future().wait();
    bool saw_commit_before_entering = false;
    {
        WriteBlock block(box.db());
        saw_commit_before_entering = first_committed;
        auto row = block.fetch_one("SELECT telefone FROM configuracoes WHERE id=1");
        EXPECT_EQ((*row)["telefone"], "1");
        block.execute("UPDATE configuracoes SET telefone='2' WHERE id=1");
        block.commit();
    }
    first.join();
    EXPECT_TRUE(saw_commit_before_entering);
}

TEST(WriteBlock, AReaderDuringTheBlockSeesTheStateBeforeItsCommit) {
    Sandbox box;
    WriteBlock block(box.db());
    block.execute("UPDATE configuracoes SET nome_clinica='Nova' WHERE id=1");
    // The reader has to finish while the block is open: if it waited for the block, get() would
    // never return, as the commit comes after it.
    auto during = std::async(std::launch::async, [&] {
        Connection reader = box.db().conectar(true);
        return scalar(reader, "SELECT nome_clinica FROM configuracoes");
    });
    EXPECT_EQ(during.get(), "Minha Clínica");
    block.commit();
    Connection reader = box.db().conectar(true);
    EXPECT_EQ(scalar(reader, "SELECT nome_clinica FROM configuracoes"), "Nova");
}

}  // namespace
}  // namespace tavolin
