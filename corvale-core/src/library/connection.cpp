#include "library/connection.hpp"

#include <system_error>

#include "library/migrations.hpp"

namespace corvale_core::library {

namespace {

constexpr db::OpenFlags kOpenFlags =
    db::OpenFlags::read_write | db::OpenFlags::create | db::OpenFlags::uri | db::OpenFlags::no_mutex;

}  // namespace

std::expected<db::Connection, LibraryError> open_library(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    std::error_code failure;
    std::filesystem::create_directories(path.parent_path(), failure);
    if (failure) return std::unexpected(LibraryError::file(failure.message()));
  }

  auto connection = db::Connection::open(path.string(), kOpenFlags);
  if (!connection) return std::unexpected(std::move(connection.error()));

  // Pragmas in this order; the connection closes with its handle if one fails.
  for (std::string_view pragma :
       {"PRAGMA journal_mode = WAL", "PRAGMA foreign_keys = ON", "PRAGMA busy_timeout = 5000"}) {
    if (auto set = connection->execute_batch(pragma); !set) return std::unexpected(std::move(set.error()));
  }
  if (auto migrated = migrate_library(*connection); !migrated)
    return std::unexpected(std::move(migrated.error()));
  return std::move(*connection);
}

LibraryConnection::LibraryConnection(db::Connection connection)
    : shared_(std::make_shared<Shared>(std::move(connection))) {}

void LibraryConnection::poison() const {
  shared_->poisoned.store(true);
  // Nothing of the failed step may be committed later.
  if (shared_->connection.in_transaction()) (void)shared_->connection.execute_batch("ROLLBACK");
}

void LibraryConnection::check_not_held() const {
  if (shared_->holder.load() == std::this_thread::get_id()) {
    throw std::logic_error("a library step took the library lock it already holds");
  }
}

}  // namespace corvale_core::library
