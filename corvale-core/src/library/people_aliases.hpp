#pragma once

// The ids of a people record: its local id, its cloud id, and the former ids that merges left as
// aliases. Resolves any of them to the local id of the row that stands for the record today, and
// lists all the ids that name one record. Reads only, on the caller's connection.
//
// Table names reach SQL only from the closed PeopleTable enumeration; record types given as text
// map onto it exactly, and any other text has no table (every lookup then finds nothing).

#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "scope.hpp"

namespace corvale_core::library {

using db::LibraryError;

enum class PeopleTable { drivers, kart_profiles, driver_weight_readings, track_log_entries };

std::string_view to_text(PeopleTable table);

// "driver", "kart_profile", "driver_weight", "track_log_entry" (exact text) to their tables.
std::optional<PeopleTable> people_table_name(std::string_view record_type);

enum class SessionPersonColumn { driver_id, kart_profile_id };

std::string_view to_text(SessionPersonColumn column);

// "driver" to driver_id, "kart_profile" to kart_profile_id; none for other types.
std::optional<SessionPersonColumn> session_person_column(std::string_view record_type);

// The statement text with each "{}" replaced, in order, by one of the program's own SQL fragments
// (a table name of PeopleTable, a fixed column list or condition); never by outside text.
std::string fill_sql(std::string_view format, std::initializer_list<std::string_view> parts);

// An alias chain is followed, and the alias ids widened, for at most this many steps.
inline constexpr int kPeopleAliasChainLimit = 8;

enum class PersonIdSource { as_given, by_cloud_id, by_alias };

struct ResolvedPersonId {
  std::string id;
  PersonIdSource found_by = PersonIdSource::as_given;

  bool operator==(const ResolvedPersonId&) const = default;
};

std::expected<bool, LibraryError> people_row_exists(db::Connection& connection, const Scope& scope, PeopleTable table,
                                                    std::string_view id);

// The row that stands for the id: the id itself, a row holding it as cloud id, or the end of its
// alias chain (at most kPeopleAliasChainLimit steps, so a cycle ends in none).
std::expected<std::optional<ResolvedPersonId>, LibraryError> resolve_people_alias(db::Connection& connection,
                                                                                  const Scope& scope,
                                                                                  std::string_view record_type,
                                                                                  std::string_view id);

std::expected<std::optional<std::string>, LibraryError> canonical_people_id(db::Connection& connection,
                                                                            const Scope& scope,
                                                                            std::string_view record_type,
                                                                            std::string_view id);

// The canonical id of a driver or kart profile; none without a scope or for any other type.
std::expected<std::optional<std::string>, LibraryError> resolve_driver_or_kart_alias(
    db::Connection& connection, const std::optional<Scope>& scope, std::string_view record_type,
    std::string_view id);

// Whether a driver or kart profile of the scope answers to the id; false without a scope or for any
// other type.
std::expected<bool, LibraryError> is_known_person(db::Connection& connection, const std::optional<Scope>& scope,
                                                  std::string_view record_type, std::string_view id);

// The given id, its cloud id, then the ids that were merged into it, generation by generation (at
// most kPeopleAliasChainLimit generations). Never empty.
std::expected<std::vector<std::string>, LibraryError> list_people_alias_ids(db::Connection& connection,
                                                                            const Scope& scope,
                                                                            std::string_view record_type,
                                                                            std::string_view id);

// The same ids as a JSON list, for a statement that reads the rows of any of them by an index
// (`IN (SELECT value FROM json_each(?))`).
std::expected<std::string, LibraryError> list_people_alias_ids_json(db::Connection& connection, const Scope& scope,
                                                                    std::string_view record_type, std::string_view id);

// The deleted flag of the kart profile the id resolves to; false without a scope or a profile.
std::expected<bool, LibraryError> is_kart_profile_deleted(db::Connection& connection,
                                                          const std::optional<Scope>& scope, std::string_view id);

}  // namespace corvale_core::library
