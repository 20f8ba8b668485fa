#pragma once

// The cloud's drivers and kart profiles stored in the scope's tables without undoing local work. A
// record the cloud lists is stored listed; one only fetched by id (a session names it) is stored
// unlisted, and a fetched driver also archived. A row this computer edited and has not pushed keeps
// its local values, and a local deletion that waits to be pushed is not undone by a relisting.
//
// Every operation runs on the caller's connection under the library lock. The list stores hold
// their writes in a savepoint ("people_drivers", "people_karts"); the single stores run inside the
// caller's transaction.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "scope.hpp"

namespace corvale_core::library {

using db::LibraryError;

// The values of one of the cloud's drivers that the library stores. Its id becomes the id and the
// cloud id of a new row.
struct CloudDriverValues {
  std::string id;
  std::string name;
  std::string first_name;
  std::optional<std::string> middle_names;
  std::optional<std::string> last_name;
  std::optional<std::string> short_name;
  std::string short_name_source{"auto"};

  friend bool operator==(const CloudDriverValues&, const CloudDriverValues&) = default;
};

struct CloudKartProfileValues {
  std::string id;
  std::string name;
  std::optional<std::string> chassis;
  std::optional<std::string> engine;
  std::optional<std::string> kart_class;
  std::optional<std::string> engine_class;

  friend bool operator==(const CloudKartProfileValues&, const CloudKartProfileValues&) = default;
};

// The account's whole list: every cloud-owned, unedited row is unlisted first, then each listed
// record stored as listed (and a driver as not archived). Answers the list's length.
std::expected<std::int64_t, LibraryError> store_cloud_driver_list(db::Connection& connection, const Scope& scope,
                                                                  std::span<const CloudDriverValues> drivers);
std::expected<std::int64_t, LibraryError> store_cloud_kart_profile_list(
    db::Connection& connection, const Scope& scope, std::span<const CloudKartProfileValues> profiles);

// One record: inserted when the library does not hold it, overwritten when it holds it cloud-owned
// and unedited, otherwise only relisted (when listed, and no deletion waits) or left alone.
std::expected<void, LibraryError> store_cloud_driver(db::Connection& connection, const Scope& scope,
                                                     const CloudDriverValues& driver, bool archived, bool listed);
std::expected<void, LibraryError> store_cloud_kart_profile(db::Connection& connection, const Scope& scope,
                                                           const CloudKartProfileValues& profile, bool listed);

// A record fetched by id because a session names it.
std::expected<void, LibraryError> store_fetched_driver(db::Connection& connection, const Scope& scope,
                                                       const CloudDriverValues& driver);
std::expected<void, LibraryError> store_fetched_kart_profile(db::Connection& connection, const Scope& scope,
                                                             const CloudKartProfileValues& profile);

// Whether the row has a cloud id, no refusal, and no journal edit waits for it under any of its ids.
// False for a record type without a table.
std::expected<bool, LibraryError> is_cloud_record_unedited(db::Connection& connection, const Scope& scope,
                                                           std::string_view record_type, std::string_view id);

// The newest waiting "deleted" edit of the record under any of its ids: true when its value is the
// text "true" (white space around it allowed), false for any other value; none without such an edit.
std::expected<std::optional<bool>, LibraryError> newest_pending_deleted_value(db::Connection& connection,
                                                                              const Scope& scope,
                                                                              std::string_view record_type,
                                                                              std::string_view id);

}  // namespace corvale_core::library
