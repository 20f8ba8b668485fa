/*
 * Runs small SQL texts against in-memory SQLite databases to pin down how values go into a
 * statement, how they come out of a row, and when a statement is reset, cached or lent out. Each
 * test works on its own connection from memory(), so no table or cached statement passes between
 * tests. Calls give back a value or an error: a test dereferences the result where it expects
 * success and reads error() where it does not.
 */
#include "base/db/statement.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/db/connection.hpp"

namespace corvale_core::db {
namespace {

Connection memory() {
  auto c = Connection::open(":memory:", OpenFlags::read_write | OpenFlags::create);
  EXPECT_TRUE(c.has_value());
  return std::move(*c);
}

// One row whose columns hold each storage class: v_null, v_int, v_real, v_text, v_blob, v_bad_text.
class RowReading : public ::testing::Test {
 protected:
  // Leaves the statement standing on its one row, which row() then reads. A fatal failure here
  // makes GoogleTest skip the test body, so no reader runs without a row.
  void SetUp() override {
    // In x'c328' the byte c3 opens a two-byte UTF-8 sequence, but 28, the character '(', cannot
    // continue it: the text reads as one replacement character and '('. The number 4294967296 is
    // 2^32, which fits 64 bits and is one more than an unsigned 32-bit integer holds.
    statement_.emplace(std::move(
        *c_.prepare("SELECT NULL AS v_null, 7 AS v_int, 2.5 AS v_real, 'héllo' AS v_text, x'0102' AS v_blob, "
                    "CAST(x'c328' AS TEXT) AS v_bad_text, 4294967296 AS v_big")));
    ASSERT_TRUE(*statement_->step());
  }
  Row row() const { return statement_->row(); }

  // Declared before the statement, so it is built first and destroyed last: the statement is gone
  // before its connection closes.
  Connection c_ = memory();
  std::optional<Statement> statement_;
};

// The enumerators are passed as column indexes, so their order must stay that of the SELECT list
// in SetUp().
enum Column { v_null, v_int, v_real, v_text, v_blob, v_bad_text, v_big };

// The opt_ readers turn NULL into an empty optional where the plain ones report an error. An
// integer is accepted as a real, but a real is refused as an integer.
TEST_F(RowReading, EachReaderTakesOnlyItsStorageClasses) {
  EXPECT_EQ(*row().text(v_text), "héllo");
  EXPECT_EQ(*row().opt_text(v_null), std::nullopt);
  EXPECT_EQ(*row().int64(v_int), 7);
  EXPECT_EQ(*row().real(v_real), 2.5);
  EXPECT_EQ(*row().real(v_int), 7.0);  // an integer widens to a real
  EXPECT_EQ(*row().opt_real(v_null), std::nullopt);
  EXPECT_TRUE(*row().flag(v_int));
  EXPECT_EQ(*row().blob(v_blob), (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(*row().value(v_real), Value(2.5));
  // A text that is not UTF-8 reads with its ill-formed bytes replaced.
  EXPECT_EQ(*row().text(v_bad_text), "\uFFFD(");
  EXPECT_EQ(*row().value(v_bad_text), Value(std::string("\uFFFD(")));

  // NULL in a required column, or another storage class: the column-type error naming the column.
  const std::pair<std::string, std::string> cases[] = {
      {row().text(v_null).error().message(), "invalid column type Null at index 0, name v_null"},
      {row().text(v_int).error().message(), "invalid column type Integer at index 1, name v_int"},
      {row().opt_text(v_blob).error().message(), "invalid column type Blob at index 4, name v_blob"},
      {row().int64(v_real).error().message(), "invalid column type Real at index 2, name v_real"},
      {row().int64(v_text).error().message(), "invalid column type Text at index 3, name v_text"},
      {row().opt_int64(v_real).error().message(), "invalid column type Real at index 2, name v_real"},
      {row().real(v_null).error().message(), "invalid column type Null at index 0, name v_null"},
      {row().real(v_text).error().message(), "invalid column type Text at index 3, name v_text"},
      {row().flag(v_null).error().message(), "invalid column type Null at index 0, name v_null"},
      {row().flag(v_real).error().message(), "invalid column type Real at index 2, name v_real"},
      {row().blob(v_text).error().message(), "invalid column type Text at index 3, name v_text"},
      {row().int32(v_big).error().message(), "integer 4294967296 out of range at index 6"},
      {row().uint32(v_big).error().message(), "integer 4294967296 out of range at index 6"},
      {row().text(9).error().message(), "invalid column index 9"},
  };
  // The names in the texts come from the AS aliases. Index 9 lies outside the seven columns, 0 to
  // 6, so it gives an index error instead of a type error.
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
  EXPECT_EQ(row().text(v_null).error().kind(), Error::Kind::column_type);
}

TEST_F(RowReading, ColumnsReadsInOrderAndStopsAtTheFirstFailure) {
  auto fine = row().columns<std::optional<std::string>, std::int64_t, double, std::string>();
  ASSERT_TRUE(fine.has_value());
  EXPECT_EQ(*fine, std::make_tuple(std::optional<std::string>(), std::int64_t{7}, 2.5, std::string("héllo")));

  // Column 1 holds the integer 7 and column 2 the real 2.5, so neither reads as text; the error
  // names index 1, the first of the two.
  auto failed = row().columns<std::optional<std::string>, std::string, std::string>();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "invalid column type Integer at index 1, name v_int");
}

TEST(Statement, OneRowQueryChecksTheParameterCountAndRows) {
  Connection c = memory();
  ASSERT_TRUE(
      c.execute_batch("CREATE TABLE t (k TEXT, v INTEGER); INSERT INTO t VALUES ('a', 1), ('b', 2);"));
  auto read = [](const Row& row) { return row.int64(0); };

  EXPECT_EQ(*c.query_row("SELECT v FROM t WHERE k = ?1", {"b"}, read), 2);

  auto none = c.query_row("SELECT v FROM t WHERE k = ?1", {"z"}, read);
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().is_no_rows());
  EXPECT_EQ(none.error().message(), "query returned no rows");
  EXPECT_EQ(*optional_row(std::move(none)), std::nullopt);

  auto too_many = c.query_row("SELECT v FROM t WHERE k = ?1", {"a", 1}, read);
  EXPECT_EQ(too_many.error().message(), "wrong number of parameters passed to query: got 2, needed 1");
  // SQLite itself treats a parameter without a value as NULL, so without the count check this
  // query would run and quietly match nothing.
  auto too_few = c.query_row("SELECT v FROM t WHERE k = ?1 AND v = ?2", {"a"}, read);
  EXPECT_EQ(too_few.error().kind(), Error::Kind::parameter_count);
  EXPECT_EQ(too_few.error().message(), "wrong number of parameters passed to query: got 1, needed 2");
}

TEST(Statement, BoundValuesKeepTheirType) {
  Connection c = memory();
  // The columns have no declared type, so SQLite converts nothing on insert and typeof() shows the
  // type each value was bound with.
  ASSERT_TRUE(c.execute_batch("CREATE TABLE t (a, b, c, d, e, f)"));
  const std::uint8_t bytes[] = {0, 255};
  // A default string_view has a null data pointer, for which sqlite3_bind_text() would bind NULL;
  // the "text" expected below requires an empty text instead.
  ASSERT_TRUE(
      c.execute("INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                {std::string_view(), std::optional<int>(), true, 1.5, Blob{bytes}, "it's; DROP TABLE t"}));
  auto row = c.query_row(
      "SELECT typeof(a), typeof(b), typeof(c), typeof(d), typeof(e), f FROM t", {}, [](const Row& r) {
        return r.columns<std::string, std::string, std::string, std::string, std::string, std::string>();
      });
  ASSERT_TRUE(row.has_value());
  // An empty text stays text, an absent optional is NULL, and text never becomes SQL.
  EXPECT_EQ(*row,
            std::make_tuple(std::string("text"), std::string("null"), std::string("integer"),
                            std::string("real"), std::string("blob"), std::string("it's; DROP TABLE t")));
}

TEST(Statement, AOneCallRunLeavesNoBindingOfItsValuesBehind) {
  // The one-call runs bind texts and blobs where they lie; once the call is over, the statement
  // holds none of them (they may be gone), and a later step sees every parameter NULL.
  Connection c = memory();
  auto statement = c.prepare("SELECT ?1, ?2");
  const std::uint8_t bytes[] = {1, 2};
  {
    std::string text = "a text longer than any small-string buffer";
    auto read = statement->query_row({text, Blob{bytes}}, [](const Row& row) {
      return row.columns<std::string, std::vector<std::uint8_t>>();
    });
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, std::make_tuple(text, std::vector<std::uint8_t>{1, 2}));
    // Overwrites the characters in place, so a binding that still pointed at them would show up in
    // the next step.
    text.assign(text.size(), 'x');
  }
  ASSERT_TRUE(*statement->step());
  EXPECT_EQ(*statement->row().storage_class(0), StorageClass::null);
  EXPECT_EQ(*statement->row().storage_class(1), StorageClass::null);
  // bind() copies: its values stay bound for the steps that follow.
  {
    std::string text = "copied when bound";
    // The statement still stands on the row just read. SQLite refuses to bind while a run is under
    // way, so bind() has to reset it first.
    ASSERT_TRUE(statement->bind({text, 2}));
    text.assign(text.size(), 'x');
  }
  ASSERT_TRUE(*statement->step());
  EXPECT_EQ(*statement->row().text(0), "copied when bound");
}

TEST(Statement, ListReadFailsWholeOnABadRow) {
  Connection c = memory();
  ASSERT_TRUE(c.execute_batch("CREATE TABLE t (v); INSERT INTO t VALUES ('a'), (NULL), ('c');"));
  // Ordering by rowid puts the NULL second: 'a' has been read by then, and is dropped with the
  // failed list.
  auto statement = c.prepare("SELECT v FROM t ORDER BY rowid");
  auto rows = statement->query({}, [](const Row& row) { return row.text(0); });
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().message(), "invalid column type Null at index 0, name v");
  // The statement was reset and runs again.
  auto first = statement->query_row({}, [](const Row& row) { return row.text(0); });
  EXPECT_EQ(*first, "a");
}

TEST(Statement, ExecuteRefusesAStatementThatYieldsRows) {
  Connection c = memory();
  auto result = c.execute("SELECT 1");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), Error::Kind::execute_returned_results);
  EXPECT_EQ(c.prepare("SELECT 1; SELECT 2").error().message(), "more than one statement given to prepare");
  EXPECT_EQ(c.prepare("SELEC 1").error().primary_code(), 1);  // SQLITE_ERROR, with SQLite's text
}

TEST(Statement, CachedStatementsAreReusedUpToTheCapacity) {
  Connection c = memory();
  ASSERT_TRUE(c.execute_batch("CREATE TABLE t (v INTEGER)"));
  sqlite3_stmt* first = nullptr;
  {
    // The statement goes back to the cache when its block ends, so the next request for the same
    // SQL gets the same handle.
    auto statement = c.prepare_cached("INSERT INTO t VALUES (?1)");
    first = (*statement)->handle();
    ASSERT_TRUE((*statement)->execute({1}));
  }
  {
    auto statement = c.prepare_cached("INSERT INTO t VALUES (?1)");
    EXPECT_EQ((*statement)->handle(), first);
    ASSERT_TRUE((*statement)->execute({2}));
  }
  c.set_statement_cache_capacity(0);
  {
    auto statement = c.prepare_cached("INSERT INTO t VALUES (?1)");
    ASSERT_TRUE((*statement)->execute({3}));
  }
  // The three inserts left 1, 2 and 3, so the delete takes two rows.
  EXPECT_EQ(*c.execute_cached("DELETE FROM t WHERE v > ?1", {1}), 2);
}

TEST(Statement, ACachedStatementInUseIsLentToNoOneElse) {
  Connection c = memory();
  c.set_statement_cache_capacity(2);
  sqlite3_stmt* outer_handle = nullptr;
  {
    // Both ask for the same SQL while the first is still lent out; sharing one statement would mix
    // up their bindings and rows. Locals are destroyed in reverse order, so inner goes back before
    // outer.
    auto outer = c.prepare_cached("SELECT ?1");
    auto inner = c.prepare_cached("SELECT ?1");
    outer_handle = (*outer)->handle();
    EXPECT_NE((*inner)->handle(), outer_handle);
    EXPECT_EQ(*(*inner)->query_row({2}, [](const Row& row) { return row.int64(0); }), 2);
    EXPECT_EQ(*(*outer)->query_row({1}, [](const Row& row) { return row.int64(0); }), 1);
  }
  // The outer one went back last: it is the most recently used, and kept.
  auto again = c.prepare_cached("SELECT ?1");
  EXPECT_EQ((*again)->handle(), outer_handle);
  // A statement lent out lives on after its connection's cache is emptied.
  c.flush_statement_cache();
  EXPECT_EQ(*(*again)->query_row({3}, [](const Row& row) { return row.int64(0); }), 3);
}

}  // namespace
}  // namespace corvale_core::db
