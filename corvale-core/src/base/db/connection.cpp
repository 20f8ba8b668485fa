#include "base/db/connection.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <list>
#include <map>
#include <optional>
#include <string>

namespace corvale_core::db {

// The most recently used prepared statements of one connection, keyed by their SQL text. An entry
// is lent in its own list node (see CachedStatement).
class StatementCache {
 public:
  // The entry of the SQL text, moved out of the cache; empty on a miss.
  std::list<CachedEntry> take(std::string_view sql) {
    std::list<CachedEntry> out;
    auto found =
        std::find_if(entries_.begin(), entries_.end(), [&](const CachedEntry& entry) { return entry.sql == sql; });
    if (found != entries_.end()) out.splice(out.begin(), entries_, found);
    return out;
  }

  void give_back(std::list<CachedEntry>& held) {
    if (capacity_ == 0) return;
    Statement& statement = held.front().statement;
    statement.reset();
    sqlite3_clear_bindings(statement.handle());
    entries_.splice(entries_.begin(), held);
    trim();
  }

  void set_capacity(std::size_t capacity) {
    capacity_ = capacity;
    trim();
  }

  void clear() { entries_.clear(); }

 private:
  void trim() {
    while (entries_.size() > capacity_) entries_.pop_back();
  }

  std::size_t capacity_ = 16;
  std::list<CachedEntry> entries_;  // most recently used first
};

CachedStatement::~CachedStatement() {
  if (held_.empty() || held_.front().statement.handle() == nullptr) return;
  if (auto cache = cache_.lock()) cache->give_back(held_);
}

struct Connection::Impl {
  struct Kept {
    KeptMark mark{};
    std::shared_ptr<const void> value;
  };

  sqlite3* db = nullptr;
  std::shared_ptr<StatementCache> cache = std::make_shared<StatementCache>();
  std::map<std::type_index, Kept> kept;

  ~Impl() {
    cache.reset();  // statements lent out finalize themselves when they are dropped
    sqlite3_close_v2(db);
  }
};

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

namespace {

// SQLite counts every allocation it makes for its memory statistics, under a process-wide mutex;
// nothing here reads them.
//
// A savepoint's or statement's copies of the pages it changes (its statement journal) are kept in
// memory up to the spill and go to a temporary file beyond it, and once there they stay there for the
// rest of the transaction: a step that runs many savepoints in one transaction (the journal push's)
// pays a write for every page copy after that. So the spill is about twice SQLite's 64 KiB, but
// below 128 KiB: the journal is kept in pieces of the spill's size and written to the file a piece at
// a time, and SQLite's Unix file layer takes a write's length modulo 128 KiB (it expects no larger
// write), so with a spill of 128 KiB or more every savepoint nested in a transaction whose copies
// outgrow the spill fails with "database or disk is full".
//
// The settings are taken only before SQLite starts, so before the first open.
constexpr int kStatementJournalSpillBytes = 124 * 1024;

void configure_sqlite_once() {
  static const bool configured = [] {
    (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    (void)sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, kStatementJournalSpillBytes);
    return true;
  }();
  (void)configured;
}

}  // namespace

std::expected<Connection, Error> Connection::open(std::string_view path, OpenFlags flags) {
  configure_sqlite_once();
  auto impl = std::make_unique<Impl>();
  const std::string name(path);
  const int code = sqlite3_open_v2(name.c_str(), &impl->db, static_cast<int>(flags), nullptr);
  if (code != SQLITE_OK) {
    if (impl->db == nullptr) return std::unexpected(Error::sqlite(code, sqlite3_errstr(code)));
    return std::unexpected(Error::sqlite(sqlite3_extended_errcode(impl->db), sqlite3_errmsg(impl->db)));
  }
  sqlite3_extended_result_codes(impl->db, 1);
  return Connection(std::move(impl));
}

sqlite3* Connection::handle() const { return impl_->db; }

Error Connection::last_error() const {
  return Error::sqlite(sqlite3_extended_errcode(impl_->db), sqlite3_errmsg(impl_->db));
}

std::expected<void, Error> Connection::execute_batch(std::string_view sql) {
  const std::string text(sql);
  char* message = nullptr;
  const int code = sqlite3_exec(impl_->db, text.c_str(), nullptr, nullptr, &message);
  if (code == SQLITE_OK) return {};
  std::string cause = message ? message : sqlite3_errstr(code);
  sqlite3_free(message);
  return std::unexpected(Error::sqlite(sqlite3_extended_errcode(impl_->db), std::move(cause)));
}

std::expected<Statement, Error> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int code = sqlite3_prepare_v2(impl_->db, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (code != SQLITE_OK) return std::unexpected(last_error());
  Statement statement(stmt);
  if (stmt == nullptr) return std::unexpected(Error::sqlite(SQLITE_MISUSE, "the statement text is empty"));
  const std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
  if (std::any_of(rest.begin(), rest.end(),
                  [](char c) { return !std::isspace(static_cast<unsigned char>(c)); })) {
    return std::unexpected(Error::sqlite(SQLITE_MISUSE, "more than one statement given to prepare"));
  }
  return statement;
}

std::expected<CachedStatement, Error> Connection::prepare_cached(std::string_view sql) {
  auto held = impl_->cache->take(sql);
  if (held.empty()) {
    auto statement = prepare(sql);
    if (!statement) return std::unexpected(std::move(statement.error()));
    held.push_back(CachedEntry{std::string(sql), std::move(*statement)});
  }
  return CachedStatement(std::move(held), impl_->cache);
}

void Connection::set_statement_cache_capacity(std::size_t capacity) { impl_->cache->set_capacity(capacity); }

void Connection::flush_statement_cache() { impl_->cache->clear(); }

std::expected<std::int64_t, Error> Connection::execute(std::string_view sql,
                                                       std::initializer_list<Param> params) {
  return execute(sql, Params(params.begin(), params.size()));
}

std::expected<std::int64_t, Error> Connection::execute(std::string_view sql, Params params) {
  auto statement = prepare(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  return statement->execute(params);
}

std::expected<std::int64_t, Error> Connection::execute_cached(std::string_view sql,
                                                              std::initializer_list<Param> params) {
  return execute_cached(sql, Params(params.begin(), params.size()));
}

std::expected<std::int64_t, Error> Connection::execute_cached(std::string_view sql, Params params) {
  auto statement = prepare_cached(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  return (*statement)->execute(params);
}

std::expected<bool, Error> Connection::exists(std::string_view sql, std::initializer_list<Param> params) {
  auto statement = prepare(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  return statement->exists(params);
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(impl_->db); }

std::int64_t Connection::changes() const { return sqlite3_changes64(impl_->db); }

bool Connection::in_transaction() const { return sqlite3_get_autocommit(impl_->db) == 0; }

std::optional<std::string> Connection::file_path() const {
  const char* file = sqlite3_db_filename(impl_->db, "main");
  if (file == nullptr || *file == '\0') return std::nullopt;
  return std::string(file);
}

std::shared_ptr<const void> Connection::find_kept(std::type_index type, const KeptMark& mark) const {
  auto found = impl_->kept.find(type);
  if (found == impl_->kept.end() || found->second.mark != mark) return nullptr;
  return found->second.value;
}

std::optional<std::pair<KeptMark, std::shared_ptr<const void>>> Connection::find_kept_last(std::type_index type) const {
  auto found = impl_->kept.find(type);
  if (found == impl_->kept.end()) return std::nullopt;
  return std::pair{found->second.mark, found->second.value};
}

void Connection::keep(std::type_index type, const KeptMark& mark, std::shared_ptr<const void> value) {
  impl_->kept.insert_or_assign(type, Impl::Kept{mark, std::move(value)});
}

}  // namespace corvale_core::db
