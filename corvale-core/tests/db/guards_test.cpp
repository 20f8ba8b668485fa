#include "base/db/guards.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

#include "base/db/connection.hpp"
#include "testkit/temp_dir.hpp"
#include "testkit/write_lock.hpp"

namespace corvale_core::db {
namespace {

class Guards : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened =
        Connection::open((dir_ / "guards.sqlite").string(), OpenFlags::read_write | OpenFlags::create);
    ASSERT_TRUE(opened.has_value());
    c_.emplace(std::move(*opened));
    ASSERT_TRUE(c().execute_batch("PRAGMA foreign_keys = ON; CREATE TABLE t (v INTEGER UNIQUE);"));
  }
  Connection& c() { return *c_; }
  std::int64_t rows() {
    return *c().query_row("SELECT count(*) FROM t", {}, [](const Row& r) { return r.int64(0); });
  }

  // Two inserts that belong together; the second fails on the UNIQUE key when `clash` is set.
  std::expected<void, Error> insert_pair(bool clash) {
    Savepoint sp(c(), "insert_pair");
    if (auto first = c().execute("INSERT INTO t VALUES (1)"); !first) return std::unexpected(first.error());
    if (auto second = c().execute("INSERT INTO t VALUES (?1)", {clash ? 1 : 2}); !second) {
      return std::unexpected(second.error());
    }
    return sp.release();
  }

  testkit::TempDir dir_;
  std::optional<Connection> c_;
};

TEST_F(Guards, SavepointKeepsWorkOnlyWhenReleased) {
  auto failed = insert_pair(true);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(rows(), 0);  // the first insert went with the failure
  EXPECT_FALSE(c().in_transaction());

  ASSERT_TRUE(insert_pair(false));
  EXPECT_EQ(rows(), 2);
  EXPECT_FALSE(c().in_transaction());
}

TEST_F(Guards, SavepointRollsBackWhenAnExceptionUnwinds) {
  EXPECT_THROW(
      {
        Savepoint sp(c(), "unwound");
        ASSERT_TRUE(c().execute("INSERT INTO t VALUES (1)"));
        throw std::runtime_error("failure inside the step");
      },
      std::runtime_error);
  EXPECT_EQ(rows(), 0);
  EXPECT_FALSE(c().in_transaction());
}

TEST_F(Guards, InnerSavepointRollsBackAloneInsideAnOuterOne) {
  Savepoint outer(c(), "outer");
  ASSERT_TRUE(c().execute("INSERT INTO t VALUES (1)"));
  {
    auto inner = Savepoint::begin(c(), "inner");
    ASSERT_TRUE(inner.has_value());
    ASSERT_TRUE(c().execute("INSERT INTO t VALUES (2)"));
    ASSERT_TRUE(inner->rollback());
  }
  ASSERT_TRUE(outer.release());
  EXPECT_EQ(rows(), 1);
}

// A savepoint inside a transaction or inside another savepoint keeps a copy of every page it changes
// until it ends (with a write-ahead log, the only copy), and 8 MiB of copies, far more than are kept
// in memory before they go to a temporary file, still commit.
TEST_F(Guards, ANestedSavepointThatChangesManyPagesCommits) {
  ASSERT_TRUE(c().execute_batch(
      "PRAGMA journal_mode = WAL;"
      "CREATE TABLE big (b BLOB);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 8192) "
      "INSERT INTO big SELECT randomblob(1024) FROM n;"));
  for (const bool outer_transaction : {true, false}) {
    std::optional<Transaction> transaction;
    std::optional<Savepoint> outer;
    if (outer_transaction) {
      transaction.emplace(c());
    } else {
      outer.emplace(c(), "outer");
    }
    {
      Savepoint inner(c(), "inner");
      auto changed = c().execute("UPDATE big SET b = randomblob(1024)");
      ASSERT_TRUE(changed) << changed.error().message();
      ASSERT_EQ(*changed, 8192);
      auto released = inner.release();
      ASSERT_TRUE(released) << released.error().message();
    }
    auto done = outer_transaction ? transaction->commit() : outer->release();
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_FALSE(c().in_transaction());
  }
}

TEST_F(Guards, SavepointNamesAreIdentifiers) {
  EXPECT_THROW(Savepoint(c(), "x; DROP TABLE t"), std::invalid_argument);
  EXPECT_THROW(Savepoint(c(), "1st"), std::invalid_argument);
  EXPECT_FALSE(c().in_transaction());
}

TEST_F(Guards, TransactionCommitsOrRollsBack) {
  {
    Transaction tx(c());
    ASSERT_TRUE(c().execute("INSERT INTO t VALUES (1)"));
  }
  EXPECT_EQ(rows(), 0);
  {
    auto tx = Transaction::begin(c());
    ASSERT_TRUE(c().execute("INSERT INTO t VALUES (1)"));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(rows(), 1);
  EXPECT_THROW(
      {
        Transaction outer(c());
        Transaction nested(c());  // a transaction inside a transaction is a bug
      },
      std::runtime_error);
  EXPECT_FALSE(c().in_transaction());
}

// A commit that fails with the transaction still open (a deferred foreign key here) rolls it back, so
// that nothing of it can be committed later by accident.
TEST_F(Guards, FailedCommitRollsBack) {
  ASSERT_TRUE(c().execute_batch(
      "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
      "CREATE TABLE child (p INTEGER REFERENCES parent (id) DEFERRABLE INITIALLY DEFERRED);"));
  Transaction tx(c());
  ASSERT_TRUE(c().execute("INSERT INTO child VALUES (5)"));
  auto committed = tx.commit();
  ASSERT_FALSE(committed.has_value());
  EXPECT_EQ(committed.error().message(), "FOREIGN KEY constraint failed");
  EXPECT_FALSE(c().in_transaction());
  EXPECT_EQ(*c().query_row("SELECT count(*) FROM child", {}, [](const Row& r) { return r.int64(0); }), 0);
}

// While another connection holds the file's write lock, a step that reads before it writes waits
// it out (the busy time-out) instead of failing at its first write: the savepoint that starts a
// transaction and a transaction both begin as writers.
TEST_F(Guards, WritersWaitOutAnotherConnectionsWriteLock) {
  ASSERT_TRUE(c().execute_batch("PRAGMA journal_mode = WAL; PRAGMA busy_timeout = 5000;"));
  const std::function<std::expected<void, Error>()> steps[] = {
      [&]() -> std::expected<void, Error> {
        Savepoint sp(c(), "read_then_write");
        if (auto done = c().execute("INSERT INTO t VALUES (?1)", {rows() + 1}); !done) return std::unexpected(done.error());
        return sp.release();
      },
      [&]() -> std::expected<void, Error> {
        Transaction tx(c());
        if (auto done = c().execute("INSERT INTO t VALUES (?1)", {rows() + 1}); !done) return std::unexpected(done.error());
        return tx.commit();
      },
  };
  for (const auto& step : steps) {
    testkit::HeldWriteLock other(dir_ / "guards.sqlite", std::chrono::seconds(2));
    auto done = step();
    EXPECT_TRUE(done) << done.error().message();
    EXPECT_FALSE(c().in_transaction());
  }
  EXPECT_EQ(rows(), 2);
}

// A deferred transaction, for a step that only reads, takes no write lock: it reads while another
// connection holds it.
TEST_F(Guards, AReadOnlyTransactionTakesNoWriteLock) {
  ASSERT_TRUE(c().execute_batch("PRAGMA journal_mode = WAL; PRAGMA busy_timeout = 5000; INSERT INTO t VALUES (1);"));
  testkit::HeldWriteLock other(dir_ / "guards.sqlite", std::chrono::minutes(1));
  {
    auto tx = Transaction::begin(c(), TransactionMode::deferred);
    ASSERT_TRUE(tx) << tx.error().message();
    EXPECT_EQ(rows(), 1);
    EXPECT_TRUE(tx->commit());
  }
  other.release();
}

}  // namespace
}  // namespace corvale_core::db
