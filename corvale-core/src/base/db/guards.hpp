#pragma once

// Guards that make a group of statements all-or-nothing.
//
//   db::Savepoint sp(c, "import_session");
//   ... statements; on failure just return: the guard rolls back ...
//   if (auto done = sp.release(); !done) return std::unexpected(done.error());
//
// A guard that is neither released (committed) nor rolled back when it is destroyed, whether by an
// early return or by an exception, rolls its work back.

#include <expected>
#include <string>
#include <string_view>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"

namespace corvale_core::db {

// A named savepoint around a group of statements that write. Savepoints nest; the outermost one
// outside a transaction starts one as a writer ("BEGIN IMMEDIATE", then the savepoint), so that it
// waits out another connection's write lock for the busy time-out before anything is read, instead
// of failing at its first write.
class Savepoint {
 public:
  // Starts the savepoint. The name is the program's own constant: letters, digits and "_", not
  // starting with a digit (anything else is a bug and throws std::invalid_argument). A failure to
  // start (the write lock still held by another connection after the busy time-out, resource
  // exhaustion or misuse) throws std::runtime_error; begin() returns it instead.
  Savepoint(Connection& connection, std::string_view name);
  static std::expected<Savepoint, Error> begin(Connection& connection, std::string_view name);

  Savepoint(Savepoint&& other) noexcept;
  Savepoint& operator=(Savepoint&&) = delete;
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  ~Savepoint();

  // Keeps the work ("RELEASE", and "COMMIT" for the savepoint that started the transaction). If that
  // fails the work is rolled back and the error returned; a savepoint that started the transaction
  // leaves none open.
  std::expected<void, Error> release();
  // Drops the work ("ROLLBACK TO", then "RELEASE").
  std::expected<void, Error> rollback();

  bool active() const { return connection_ != nullptr; }
  const std::string& name() const { return name_; }

 private:
  struct Unstarted {};
  Savepoint(Connection& connection, std::string_view name, Unstarted);
  std::expected<void, Error> start();

  Connection* connection_;
  std::string name_;
  bool outermost_ = false;  // it started the transaction
};

enum class TransactionMode { deferred, immediate, exclusive };

// A transaction. It begins as a writer ("BEGIN IMMEDIATE") unless told otherwise, for the reason the
// savepoint does; a step that only reads and wants one consistent view asks for a deferred one, which
// takes no write lock.
class Transaction {
 public:
  // Starts the transaction. A failure throws std::runtime_error (the write lock still held by another
  // connection after the busy time-out, or misuse such as one already open); begin() returns it
  // instead.
  explicit Transaction(Connection& connection, TransactionMode mode = TransactionMode::immediate);
  static std::expected<Transaction, Error> begin(Connection& connection,
                                                 TransactionMode mode = TransactionMode::immediate);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // "COMMIT". When that fails and the transaction is still open, it is rolled back; the error is
  // returned either way.
  std::expected<void, Error> commit();
  std::expected<void, Error> rollback();

  bool active() const { return connection_ != nullptr; }

 private:
  struct Unstarted {};
  explicit Transaction(Connection& connection, Unstarted) : connection_(&connection) {}

  Connection* connection_;
};

}  // namespace corvale_core::db
