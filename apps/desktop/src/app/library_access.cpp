/*
 * Binds the start-up hooks declared in LibraryAccess to the core library. setup_app calls open
 * first and passes the handle it gets to settings. The functions in the returned FolderSettings
 * each hold a copy of that handle, so the connection lives at least as long as they do.
 */
#include "app/app.hpp"

#include "library/connection.hpp"
#include "library/settings.hpp"

namespace corvale_desktop {

namespace db = corvale_core::db;
namespace library = corvale_core::library;

// Start-up opens "library.sqlite" through the core library; the folder rules read and write their
// settings rows, each in one short step under the library lock.
LibraryAccess program_library_access() {
  LibraryAccess access;
  access.open = [](const std::filesystem::path& database) -> std::expected<LibraryHandle, LibraryOpenFailure> {
    auto connection = library::open_library(database);
    if (!connection) {
      // The newer-schema flag travels beside the text because describe_library_open_failure picks
      // the dialog's message by it.
      return std::unexpected(LibraryOpenFailure{connection.error().to_string(), connection.error().is_newer_schema()});
    }
    return std::make_shared<library::LibraryConnection>(std::move(*connection));
  };
  access.settings = [](const LibraryHandle& lib) {
    FolderSettings settings;
    settings.get = [lib](std::string_view key) -> std::optional<std::string> {
      auto value = lib->with([&](db::Connection& c) { return library::get_setting(c, key); });
      // A read error comes back as no value and its text is dropped, whereas set below passes the
      // error text on.
      if (!value) return std::nullopt;
      return *value;
    };
    settings.set = [lib](std::string_view key, std::string_view value) -> std::expected<void, std::string> {
      auto stored = lib->with([&](db::Connection& c) { return library::set_setting(c, key, value); });
      if (!stored) return std::unexpected(stored.error().to_string());
      return {};
    };
    settings.library_is_empty = [lib] {
      auto empty = lib->with([](db::Connection& c) {
        // Yields 1 when sessions has no row and 0 as soon as it has one, without counting them.
        return c.query_row("SELECT NOT EXISTS (SELECT 1 FROM sessions)", {},
                           [](const db::Row& row) { return row.int64(0); });
      });
      // A failed query counts as not empty, so setup_app then creates no default folders.
      return empty && *empty == 1;
    };
    return settings;
  };
  return access;
}

void manage_library(shell::Shell& app, const LibraryHandle& library) { app.manage(library); }

}  // namespace corvale_desktop
