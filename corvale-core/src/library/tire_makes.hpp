#pragma once

// Tyre makes of an account: the rule that every make name passes (trimmed, spaces collapsed, NFKC,
// no invisible, unassigned or private-use characters, at most 100 characters), the key under which
// two names are the same make, the order of a make list, and the two library steps that write the
// table `tire_makes`: replacing the account's list with the cloud's, and recording a make chosen on
// this computer that waits to be sent.
//
// Unicode tables are those of the ICU that the program runs with; Debian's ICU knows Unicode 15.0,
// so a code point first assigned in Unicode 16.0 is refused as unassigned.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/uuid.hpp"
#include "scope.hpp"

namespace corvale_core::library {

using db::LibraryError;

// The thirteen makes that serve until an account has makes of its own, in order.
std::span<const std::string_view> builtin_tire_makes();

// NFKC, Unicode lower case, NFKC again: two names with equal keys are the same make.
std::string fold_name_key(std::string_view name);
// (name in NFD without combining marks, lower-cased; fold key): the order of a make list.
std::pair<std::string, std::string> tire_make_sort_key(std::string_view name);
// Controls, format characters, fillers, variation selectors and tags that show as nothing.
bool is_invisible_char(char32_t c);

// The normalised name, or the sentence that refuses it.
std::expected<std::string, std::string> validate_tire_make_name(std::string_view name);

struct TireMakeRow {
  std::string name;
  bool listed = false;
  bool pending = false;  // a choice made here waits to be sent

  friend bool operator==(const TireMakeRow&, const TireMakeRow&) = default;
};

// The names to offer from the account's rows: the listed ones in row order, one per fold key (the
// first, spelt as stored), then ordered by the make-list order, equal keys keeping their order.
std::vector<std::string> listed_tire_make_names(std::span<const TireMakeRow> rows);

// The account's rows, in the order the database gives them.
std::expected<std::vector<TireMakeRow>, LibraryError> read_tire_makes(db::Connection& connection, const Scope& scope);

// Replaces the account's makes with the downloaded names (each already through the name rule, one
// per fold key); makes with a waiting choice stay as they are. An empty list stores the built-in
// makes as not listed.
std::expected<void, LibraryError> tire_makes_replace(db::Connection& connection, std::string_view savepoint,
                                                     const Scope& scope, std::span<const std::string> names);

// The stamp of a choice after the account's last one: previous + 1 ms while the previous stamp lies
// up to an hour ahead of `now`, else `now` (both RFC 3339). Stamps of an account never go backwards.
using StampAfterPrevious = std::function<std::string(const std::optional<std::string>& previous, std::string_view now)>;

// Records a make chosen here (already through the name rule) as pending with a stamp after the
// account's previous choice; an account without makes first gets the built-in makes as listed.
std::expected<void, LibraryError> tire_makes_choose(db::Connection& connection, std::string_view savepoint,
                                                    const Scope& scope, std::string_view now, std::string_view name,
                                                    bool listed, const StampAfterPrevious& stamp_after_previous);

// ---------------------------------------------------------------------------------------------
// The store of an account's makes

// The names the front end offers: the 13 built-in makes while the account has no rows; else the
// listed makes, one per fold key (the first met), in the order of tire_make_sort_key, then place.
std::expected<std::vector<std::string>, LibraryError> list_tire_make_names(db::Connection& connection,
                                                                          const Scope& scope);

// Records a make chosen here (shown when `listed`, hidden otherwise) to wait for the cloud, stamped
// after the account's previous choice; answers the names after the choice. The stored spelling of
// the same make wins over the chosen one.
std::expected<std::vector<std::string>, LibraryError> choose_tire_make(db::Connection& connection,
                                                                       const Scope& scope, std::string_view name,
                                                                       bool listed, std::string_view chosen_at);

// A choice made here that waits to be sent, with the id that names this very choice.
struct PendingTireMakeChoice {
  std::string name;
  bool listed = false;
  std::string pending_chosen_at;
  Uuid op_id;

  friend bool operator==(const PendingTireMakeChoice&, const PendingTireMakeChoice&) = default;
};

// The waiting choices, oldest first, then by name.
std::expected<std::vector<PendingTireMakeChoice>, LibraryError> read_pending_tire_make_choices(
    db::Connection& connection, const Scope& scope);

// The choice of that make and stamp no longer waits; a newer choice of the make keeps waiting.
std::expected<void, LibraryError> clear_tire_make_choice(db::Connection& connection, const Scope& scope,
                                                         std::string_view name, std::string_view chosen_at);

// Replaces the account's makes with the downloaded names: each name through the name rule, one per
// fold key, at most 500; refused, repeated and surplus names are dropped, counted and logged.
std::expected<void, LibraryError> replace_tire_makes(db::Connection& connection, const Scope& scope,
                                                     std::span<const std::string> downloaded);

inline constexpr std::size_t kMaxStoredTireMakes = 500;

// Inserts the make unless its fold key is among the pending ones (or the name is already stored).
std::expected<void, LibraryError> insert_tire_make_unless_pending(db::Connection& connection, const Scope& scope,
                                                                  const std::set<std::string, std::less<>>& pending,
                                                                  std::string_view name, bool listed);

}  // namespace corvale_core::library
