/*
 * Runs the BEGIN, SAVEPOINT, RELEASE, COMMIT and ROLLBACK statements behind the two guards. A
 * guard's connection pointer is also its state: non-null means there is still work to end.
 * release(), commit() and rollback() leave it null whatever the outcome, so a later call or the
 * destructor does nothing. Nested savepoints must end innermost first, because RELEASE of an outer
 * name also removes the savepoints inside it.
 */
#include "base/db/guards.hpp"

#include <stdexcept>
#include <utility>

#include "base/log.hpp"

namespace corvale_core::db {

namespace {

constexpr std::string_view kLogTarget = "corvale_core::db";

// The name is joined into SQL text, where no bound parameter can stand for it, so only ASCII
// letters, digits and "_" pass: "import_session" does; "", "1st" and "a b" do not.
bool is_identifier(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::expected<void, Error> done_or_error(std::expected<std::int64_t, Error> ran) {
  if (!ran) return std::unexpected(std::move(ran.error()));
  return {};
}

std::string_view begin_statement(TransactionMode mode) {
  switch (mode) {
    case TransactionMode::deferred:
      return "BEGIN DEFERRED";
    case TransactionMode::immediate:
      return "BEGIN IMMEDIATE";
    case TransactionMode::exclusive:
      return "BEGIN EXCLUSIVE";
  }
  return "BEGIN DEFERRED";
}

}  // namespace

// ---- Savepoint ----

Savepoint::Savepoint(Connection& connection, std::string_view name, Unstarted)
    : connection_(&connection), name_(name), outermost_(!connection.in_transaction()) {
  if (!is_identifier(name)) throw std::invalid_argument("not a savepoint name: " + std::string(name));
}

std::expected<void, Error> Savepoint::start() {
  if (outermost_) {
    if (auto begun = connection_->execute_batch(begin_statement(TransactionMode::immediate)); !begun) return begun;
  }
  // Savepoints open and close once per step of a long loop (an acknowledgement, a first send): their
  // two statements are prepared once.
  auto started = done_or_error(connection_->execute_cached("SAVEPOINT " + name_));
  // With BEGIN done and SAVEPOINT failed, the transaction would stay open with no guard to end it.
  // The rollback's own result is dropped so that the caller gets the first error.
  if (!started && outermost_ && connection_->in_transaction()) (void)connection_->execute_batch("ROLLBACK");
  return started;
}

Savepoint::Savepoint(Connection& connection, std::string_view name)
    : Savepoint(connection, name, Unstarted{}) {
  if (auto started = start(); !started) {
    // The delegated constructor has finished, so C++ runs the destructor when this body throws;
    // the null pointer keeps it from rolling back a savepoint that was never set.
    connection_ = nullptr;
    throw std::runtime_error("savepoint " + name_ + " could not start: " + started.error().message());
  }
}

// Only a failed start comes back as an error; a malformed name still throws from the constructor
// used here.
std::expected<Savepoint, Error> Savepoint::begin(Connection& connection, std::string_view name) {
  Savepoint savepoint(connection, name, Unstarted{});
  if (auto started = savepoint.start(); !started) {
    savepoint.connection_ = nullptr;
    return std::unexpected(std::move(started.error()));
  }
  return savepoint;
}

Savepoint::Savepoint(Savepoint&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)), name_(std::move(other.name_)), outermost_(other.outermost_) {}

Savepoint::~Savepoint() {
  if (!active()) return;
  if (auto undone = rollback(); !undone) {
    log::warn(kLogTarget, "a savepoint could not be rolled back",
              {{"savepoint", name_}, {"error", undone.error().message()}});
  }
}

std::expected<void, Error> Savepoint::release() {
  if (!active()) return {};
  auto released = done_or_error(connection_->execute_cached("RELEASE " + name_));
  // connection_ is still set here, so rollback() does its full work; its result is dropped in
  // favour of the RELEASE error.
  if (!released) {
    (void)rollback();
    return released;
  }
  Connection& connection = *std::exchange(connection_, nullptr);
  // A nested savepoint stops here: its work now belongs to the enclosing transaction and is still
  // lost if that rolls back.
  if (!outermost_) return {};
  auto committed = connection.execute_batch("COMMIT");
  if (!committed && connection.in_transaction()) (void)connection.execute_batch("ROLLBACK");
  return committed;
}

// ROLLBACK TO undoes the changes but keeps the savepoint on SQLite's stack, so RELEASE must
// follow. If several steps fail, the error returned is the first of ROLLBACK TO, RELEASE and
// ROLLBACK.
std::expected<void, Error> Savepoint::rollback() {
  if (!active()) return {};
  Connection& connection = *std::exchange(connection_, nullptr);
  auto undone = connection.execute_batch("ROLLBACK TO " + name_);
  auto released = connection.execute_batch("RELEASE " + name_);
  // A savepoint that began the transaction never leaves it open, whatever failed above (a commit
  // refused by a deferred constraint keeps the transaction open otherwise).
  if (outermost_ && connection.in_transaction()) {
    auto ended = connection.execute_batch("ROLLBACK");
    if (undone && released && !ended) return ended;
  }
  if (!undone) return undone;
  return released;
}

// ---- Transaction ----

Transaction::Transaction(Connection& connection, TransactionMode mode) : connection_(&connection) {
  if (auto started = connection.execute_batch(begin_statement(mode)); !started) {
    connection_ = nullptr;
    throw std::runtime_error("a transaction could not start: " + started.error().message());
  }
}

std::expected<Transaction, Error> Transaction::begin(Connection& connection, TransactionMode mode) {
  if (auto started = connection.execute_batch(begin_statement(mode)); !started) {
    return std::unexpected(std::move(started.error()));
  }
  return Transaction(connection, Unstarted{});
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)) {}

Transaction::~Transaction() {
  if (!active()) return;
  if (auto undone = rollback(); !undone) {
    log::warn(kLogTarget, "a transaction could not be rolled back", {{"error", undone.error().message()}});
  }
}

// The guard is inactive even after a failed COMMIT, so only the first call's result tells whether
// the work was kept; a second call returns success without running SQL.
std::expected<void, Error> Transaction::commit() {
  if (!active()) return {};
  Connection& connection = *std::exchange(connection_, nullptr);
  auto committed = connection.execute_batch("COMMIT");
  if (!committed && connection.in_transaction()) (void)connection.execute_batch("ROLLBACK");
  return committed;
}

std::expected<void, Error> Transaction::rollback() {
  if (!active()) return {};
  Connection& connection = *std::exchange(connection_, nullptr);
  if (!connection.in_transaction()) return {};  // SQLite already rolled it back after an error
  return connection.execute_batch("ROLLBACK");
}

}  // namespace corvale_core::db
