#include "library/connection.hpp"

#include <sqlite3.h>

#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "base/private_files.hpp"
#include "library/kept_values.hpp"
#include "library/migrations.hpp"

namespace corvale_core::library {

namespace {

constexpr db::OpenFlags kOpenFlags =
    db::OpenFlags::read_write | db::OpenFlags::create | db::OpenFlags::uri | db::OpenFlags::no_mutex;

// How long a connection waits for a lock that another connection holds.
constexpr std::chrono::milliseconds kBusyTimeout{5000};

// How every connection to the library reads: it waits up to kBusyTimeout for another connection's
// lock, then sets these pragmas. A 64 MiB page cache keeps the track footprints of an
// import's candidate search in memory. The file is read through a mapping of up to 1 GiB: a read of
// pages that are not in the page cache yet (the first reads after a start, a walk of the sessions
// table) then costs no copy into the page cache, where reading page by page costs a call and a copy
// each.
constexpr std::string_view kReadPragmas[] = {"PRAGMA cache_size = -65536", "PRAGMA mmap_size = 1073741824"};

std::expected<void, LibraryError> set_read_pragmas(db::Connection& connection) {
  const std::string busy_timeout = "PRAGMA busy_timeout = " + std::to_string(kBusyTimeout.count());
  if (auto set = connection.execute_batch(busy_timeout); !set) return std::unexpected(std::move(set.error()));
  for (std::string_view pragma : kReadPragmas) {
    if (auto set = connection.execute_batch(pragma); !set) return std::unexpected(std::move(set.error()));
  }
  return {};
}

// The switch to write-ahead logging needs the file to itself. Where another connection holds a lock
// on a file in rollback-journal mode (a second process opening the library at the same time),
// SQLite answers SQLITE_BUSY at once instead of waiting in the busy handler, so the switch is tried
// again until the busy time-out has passed, as every other step of the open waits.
std::expected<void, LibraryError> switch_to_write_ahead_log(db::Connection& connection) {
  constexpr std::chrono::milliseconds kPause{5};
  const auto give_up = std::chrono::steady_clock::now() + kBusyTimeout;
  for (;;) {
    auto set = connection.execute_batch("PRAGMA journal_mode = WAL");
    if (set) return {};
    if (set.error().primary_code() != SQLITE_BUSY || std::chrono::steady_clock::now() >= give_up) {
      return std::unexpected(std::move(set.error()));
    }
    std::this_thread::sleep_for(kPause);
  }
}

}  // namespace

std::expected<db::Connection, LibraryError> open_library(const std::filesystem::path& path) {
  // The library is the user's own data: a new folder and a new file are private to the user. SQLite
  // gives the "-wal" and "-shm" files the mode of the database file.
  if (path.has_parent_path()) {
    if (auto failed = private_files::create_private_folders(path.parent_path())) {
      return std::unexpected(LibraryError::file(failed.message()));
    }
  }
  if (auto failed = private_files::create_private_file(path)) {
    return std::unexpected(LibraryError::file(failed.message()));
  }

  auto connection = db::Connection::open(path.string(), kOpenFlags);
  if (!connection) return std::unexpected(std::move(connection.error()));

  // The busy time-out comes first, so that a file another process has locked is waited for, and the
  // stored version is read before anything can write: a file of a newer program is never changed,
  // not even by the switch to write-ahead logging. The connection closes with its handle if a step
  // fails.
  if (auto set = set_read_pragmas(*connection); !set) return std::unexpected(std::move(set.error()));
  if (auto known = read_known_schema_version(*connection); !known) return std::unexpected(std::move(known.error()));
  // Deleted rows are overwritten only where that costs no extra writes (this SQLite is built to
  // overwrite them always, which doubles the writes of the journal's deletes).
  if (auto switched = switch_to_write_ahead_log(*connection); !switched) {
    return std::unexpected(std::move(switched.error()));
  }
  for (std::string_view pragma : {"PRAGMA foreign_keys = ON", "PRAGMA secure_delete = FAST"}) {
    if (auto set = connection->execute_batch(pragma); !set) return std::unexpected(std::move(set.error()));
  }
  if (auto migrated = migrate_library(*connection); !migrated)
    return std::unexpected(std::move(migrated.error()));
  if (auto indexed = create_lookup_indexes(*connection); !indexed) return std::unexpected(std::move(indexed.error()));
  if (auto counted = create_kept_value_counters(*connection); !counted) {
    return std::unexpected(std::move(counted.error()));
  }
  // Room for the statements of a whole journal step (a change-feed record or an acknowledgement runs
  // some thirty), so that a step repeated over a page or an answer prepares each of them once.
  connection->set_statement_cache_capacity(kLibraryStatementCache);
  return std::move(*connection);
}

std::expected<db::Connection, LibraryError> open_library_reader(const std::string& file) {
  auto connection = db::Connection::open(file, db::OpenFlags::read_write | db::OpenFlags::no_mutex);
  if (!connection) return std::unexpected(std::move(connection.error()));
  if (auto set = set_read_pragmas(*connection); !set) return std::unexpected(std::move(set.error()));
  if (auto set = connection->execute_batch("PRAGMA query_only = ON"); !set) return std::unexpected(std::move(set.error()));
  return std::move(*connection);
}

std::expected<void, LibraryError> flush_write_ahead_log(db::Connection& connection) {
  sqlite3_file* log = nullptr;
  if (const int got = sqlite3_file_control(connection.handle(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &log);
      got != SQLITE_OK) {
    return std::unexpected(db::Error::sqlite(got, "could not reach the library's write-ahead log"));
  }
  if (log == nullptr || log->pMethods == nullptr) return {};
  if (const int synced = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL); synced != SQLITE_OK) {
    return std::unexpected(db::Error::sqlite(synced, "could not flush the library's write-ahead log"));
  }
  return {};
}

WalCheckpointer::WalCheckpointer(db::Connection& connection) : watched_(connection) {
  const auto file = connection.file_path();
  if (!file) return;  // a database in memory has no log to copy
  auto own = db::Connection::open(*file, db::OpenFlags::read_write | db::OpenFlags::no_mutex);
  if (!own) return;
  own_.emplace(std::move(*own));
  // The hook replaces SQLite's checkpoint at commit.
  sqlite3_wal_hook(watched_.handle(), &WalCheckpointer::on_commit, this);
}

WalCheckpointer::~WalCheckpointer() {
  if (!own_) return;
  sqlite3_wal_hook(watched_.handle(), nullptr, nullptr);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  woken_.notify_one();
  if (thread_.joinable()) thread_.join();
}

int WalCheckpointer::on_commit(void* self, sqlite3* /*handle*/, const char* /*database*/, int pages) {
  auto* checkpointer = static_cast<WalCheckpointer*>(self);
  int copied = checkpointer->copied_pages_.load();
  if (pages < copied) {
    // The log has started again from its beginning: nothing of it is copied yet.
    checkpointer->copied_pages_.compare_exchange_strong(copied, 0);
    copied = 0;
  }
  if (pages - copied >= kCheckpointPages) checkpointer->wake();
  return SQLITE_OK;
}

void WalCheckpointer::wake() {
  {
    std::lock_guard lock(mutex_);
    pending_ = true;
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  woken_.notify_one();
}

void WalCheckpointer::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    woken_.wait(lock, [this] { return pending_ || stopping_; });
    if (stopping_) return;
    pending_ = false;
    lock.unlock();
    // A passive copy waits for no reader or writer; what it cannot copy yet goes at the next wake.
    // Its row: whether it was kept from finishing, the log's pages, the pages copied.
    auto copied = own_->query_row("PRAGMA wal_checkpoint(PASSIVE)", {},
                                  [](const db::Row& row) { return row.int64(2); });
    if (copied && *copied >= 0) copied_pages_.store(static_cast<int>(*copied));
    lock.lock();
  }
}

LibraryConnection::LibraryConnection(db::Connection connection)
    : shared_(std::make_shared<Shared>(std::move(connection))) {}

void LibraryConnection::poison() const {
  shared_->poisoned.store(true);
  // Nothing of the failed step may be committed later.
  if (shared_->connection.in_transaction()) (void)shared_->connection.execute_batch("ROLLBACK");
}

void wait_with_lock_let_go(db::Connection& connection, const std::function<void()>& wait) {
  detail::HeldLock* held = detail::held_lock;
  if (held == nullptr || held->connection != &connection || connection.in_transaction()) return wait();
  // Taken again as any step takes it, counted among the threads that wait for it.
  struct Retake {
    detail::HeldLock& held;
    ~Retake() {
      held.waiting.fetch_add(1);
      held.lock.lock();
      held.waiting.fetch_sub(1);
      held.taken.fetch_add(1);
      held.taken.notify_all();
      held.holder.store(std::this_thread::get_id());
    }
  };
  {
    held->holder.store(std::thread::id());
    held->lock.unlock();
    const Retake retake{*held};
    wait();
  }
  if (held->poisoned.load()) throw std::runtime_error(std::string(kPoisonedCore));
}

void LibraryConnection::let_waiting_in() const {
  check_not_held();
  for (int turns = shared_->waiting.load(); turns > 0; --turns) {
    const std::uint32_t seen = shared_->taken.load();
    // A thread counted as waiting has not taken the lock yet, so the count of takings moves on.
    if (shared_->waiting.load() == 0) return;
    shared_->taken.wait(seen);
  }
}

void LibraryConnection::check_not_held() const {
  if (shared_->holder.load() == std::this_thread::get_id()) {
    throw std::logic_error("a library step took the library lock it already holds");
  }
}

}  // namespace corvale_core::library
