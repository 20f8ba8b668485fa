#pragma once

// The one connection to the library file and the one lock around it.
//
//   auto connection = open_library(folder / "library.sqlite");   // once, at start-up
//   LibraryConnection library(std::move(*connection));            // shared by every part
//   auto name = library.with([&](db::Connection& c) { return read_name(c, id); });
//
// A step holds the lock for one short unit of work and never across a network request, a dialog or a
// large file. If a step ends by an exception the lock is poisoned for good: every later step fails
// without running ("the library lock is poisoned" in the core, "the library lock was poisoned" on the
// desktop side) until the program restarts.

#include <atomic>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"

namespace corvale_core::library {

using db::LibraryError;

// Opens "library.sqlite" at the full path: creates missing parent folders (mode 0700) and a missing
// file (mode 0600), opens read-write with URI names and without SQLite's own mutex, sets busy_timeout
// 5000 ms, refuses a file of a newer schema before anything is written to it, sets journal_mode WAL
// and foreign_keys ON, and brings the schema to the current version. On failure nothing stays open.
std::expected<db::Connection, LibraryError> open_library(const std::filesystem::path& path);

// A second connection to the library's file (its connection's file_path()), for reads only, set to
// read as the library's own connection does: for work that reads beside it on another thread.
std::expected<db::Connection, LibraryError> open_library_reader(const std::string& file);

// Flushes the library's write-ahead log to the disk: the commits made while `PRAGMA synchronous` was
// NORMAL become as lasting as commits made at the library's own setting. Nothing to do while no log
// is open.
std::expected<void, LibraryError> flush_write_ahead_log(db::Connection& connection);

// The prepared statements the library connection keeps, most recently used first.
inline constexpr std::size_t kLibraryStatementCache = 128;

inline constexpr std::string_view kPoisonedCore = "the library lock is poisoned";
inline constexpr std::string_view kPoisonedDesktop = "the library lock was poisoned";

namespace detail {
template <typename T>
struct IsExpected : std::false_type {};
template <typename T, typename E>
struct IsExpected<std::expected<T, E>> : std::true_type {};

// A core step's result as `with` returns it: a step that returns std::expected<T, E> (E built from a
// LibraryError) keeps its type, one that returns std::expected<T, db::Error> gives
// std::expected<T, LibraryError>, and any other result R becomes std::expected<R, LibraryError>.
template <typename R>
struct CoreResult {
  using type = std::expected<R, LibraryError>;
};
template <typename T, typename E>
requires std::constructible_from<E, LibraryError>
struct CoreResult<std::expected<T, E>> {
  using type = std::expected<T, E>;
};
// A step that fails with a db::Error fails the same way as a LibraryError.
template <typename T>
struct CoreResult<std::expected<T, db::Error>> {
  using type = std::expected<T, LibraryError>;
};
}  // namespace detail

// Copies the write-ahead log into the library file on a thread and a connection of its own, once a
// commit has left at least kCheckpointPages pages in it (SQLite's own threshold) that no copy has
// taken yet, so that a large write's commit does not also wait for the copy while it holds the
// library lock. A log that could not start again from its beginning after a copy is not copied
// again at every commit: each copy flushes the log and the library file. It takes over from
// SQLite's checkpoint at commit only when its connection opens; otherwise SQLite's stays.
class WalCheckpointer {
 public:
  static constexpr int kCheckpointPages = 1000;

  // Watches the commits of `connection`, a file's connection; it must outlive the checkpointer.
  explicit WalCheckpointer(db::Connection& connection);
  ~WalCheckpointer();
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;

 private:
  static int on_commit(void* self, sqlite3* handle, const char* database, int pages);
  void wake();
  void run();

  db::Connection& watched_;
  std::optional<db::Connection> own_;
  std::mutex mutex_;
  std::condition_variable woken_;
  bool pending_ = false;
  bool stopping_ = false;
  std::atomic<int> copied_pages_{0};  // the log's size in pages when the last copy ended
  std::thread thread_;  // started by the first commit that asks for a copy
};

namespace detail {

// The library lock a step of this thread holds, over which connection (innermost first).
struct HeldLock {
  const db::Connection* connection;
  std::unique_lock<std::mutex>& lock;
  std::atomic<std::thread::id>& holder;
  std::atomic<bool>& poisoned;
  std::atomic<int>& waiting;
  std::atomic<std::uint32_t>& taken;
  HeldLock* outer;
};
inline thread_local HeldLock* held_lock = nullptr;

}  // namespace detail

// Runs `wait` with the library lock that this thread's step holds over `connection` let go, and
// takes the lock again before it returns: for a step that waits for something made without the
// connection (a kept value made on a reader of its own, a table decoded once a process), so that
// the other steps are not held up meanwhile. The step holds no statement in progress across it
// (another step may use the connection meanwhile) and reads the library again for anything that
// may have changed. In place where the thread holds no lock over `connection`, or the connection is
// in a transaction (which another step would share). A lock poisoned meanwhile ends the step by an
// exception once retaken.
void wait_with_lock_let_go(db::Connection& connection, const std::function<void()>& wait);

// The shared handle: copies refer to the same connection and lock.
class LibraryConnection {
 public:
  explicit LibraryConnection(db::Connection connection);

  // Runs a core step under the lock. See detail::CoreResult for the result type.
  template <typename F>
  auto with(F&& step) const -> typename detail::CoreResult<std::invoke_result_t<F, db::Connection&>>::type;

  bool is_poisoned() const { return shared_->poisoned.load(); }

  // Lets each thread that waits for the lock as this is called take it once before the caller goes
  // on. The lock keeps no queue: a thread that lets go of it and takes it again at once keeps it
  // from the others, so a long piece of work cut into steps calls this between them (without the
  // lock) for the screens' reads to come in.
  void let_waiting_in() const;

 private:
  struct Shared {
    explicit Shared(db::Connection c) : connection(std::move(c)), checkpointer(connection) {}
    std::mutex mutex;
    db::Connection connection;
    WalCheckpointer checkpointer;  // ends before the connection closes
    std::atomic<bool> poisoned = false;
    std::atomic<std::thread::id> holder;
    std::atomic<int> waiting = 0;          // threads about to take the lock
    std::atomic<std::uint32_t> taken = 0;  // how many times it was taken (it wraps)
  };

  // Takes the lock and runs the step, or returns poisoned() without running it.
  template <typename Out, typename F, typename P>
  Out locked(F& step, P poisoned) const;
  void poison() const;
  void check_not_held() const;

  template <typename F>
  friend auto with_library_lock(const LibraryConnection& library, F&& step)
      -> std::expected<std::invoke_result_t<F, db::Connection&>, std::string>;

  std::shared_ptr<Shared> shared_;
};

template <typename Out, typename F, typename P>
Out LibraryConnection::locked(F& step, P poisoned) const {
  check_not_held();
  shared_->waiting.fetch_add(1);
  std::unique_lock lock(shared_->mutex);
  shared_->waiting.fetch_sub(1);
  shared_->taken.fetch_add(1);
  shared_->taken.notify_all();
  if (shared_->poisoned.load()) return poisoned();
  shared_->holder.store(std::this_thread::get_id());
  detail::HeldLock held{&shared_->connection, lock, shared_->holder, shared_->poisoned,
                        shared_->waiting, shared_->taken, detail::held_lock};
  detail::held_lock = &held;
  struct Release {
    Shared& shared;
    detail::HeldLock& held;
    ~Release() {
      detail::held_lock = held.outer;
      shared.holder.store(std::thread::id());
    }
  } release{*shared_, held};
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F, db::Connection&>>) {
      std::invoke(step, shared_->connection);
      return Out();
    } else {
      return Out(std::invoke(step, shared_->connection));
    }
  } catch (...) {
    poison();
    throw;
  }
}

template <typename F>
auto LibraryConnection::with(F&& step) const ->
    typename detail::CoreResult<std::invoke_result_t<F, db::Connection&>>::type {
  using Out = typename detail::CoreResult<std::invoke_result_t<F, db::Connection&>>::type;
  return locked<Out>(step,
                     [] { return Out(std::unexpect, LibraryError::schema(std::string(kPoisonedCore))); });
}

// Runs a desktop step under the same lock. The step's own result comes back unchanged; a poisoned lock
// is the plain text "the library lock was poisoned" and the step does not run.
template <typename F>
auto with_library_lock(const LibraryConnection& library, F&& step)
    -> std::expected<std::invoke_result_t<F, db::Connection&>, std::string> {
  using Out = std::expected<std::invoke_result_t<F, db::Connection&>, std::string>;
  return library.locked<Out>(step, [] { return Out(std::unexpect, std::string(kPoisonedDesktop)); });
}

}  // namespace corvale_core::library
