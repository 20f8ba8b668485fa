#pragma once

// The people pass: brings the account's drivers and kart profiles from the cloud into the library.
// When the change feed already carries them it reads nothing. Otherwise it reads the two lists
// ("/drivers", "/kart-profiles"), replaces the account's listed people with them in one
// transaction, then reads one by one the people that sessions still point at and stores those
// answers (unlisted), refusing the session edits that name a person the cloud does not hold. Every
// store happens only while the pass's sign-in is still the current one. A list longer than
// kMaxPeopleList is refused whole and nothing of the pass is stored.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/db/connection.hpp"
#include "cloud/client.hpp"
#include "cloud/server_compat.hpp"
#include "cloud/state.hpp"
#include "library/connection.hpp"
#include "library/people_store.hpp"
#include "scope.hpp"

namespace corvale_desktop::sync {

inline constexpr std::string_view kSyncPeopleTarget = "corvale_desktop::sync_people";
inline constexpr std::size_t kMaxPeopleList = 10'000;

struct PeopleSyncReport {
  bool feed_carries = false;  // the change feed carries the people; nothing was read
  std::uint64_t drivers = 0;        // records in the drivers list
  std::uint64_t kart_profiles = 0;  // records in the kart-profiles list
  std::uint64_t read_by_id = 0;     // people read by id and stored
  std::uint64_t refused = 0;        // session edits refused because their person is not in the cloud
  std::uint64_t shown = 0;          // waiting session links and weight readings shown

  friend bool operator==(const PeopleSyncReport&, const PeopleSyncReport&) = default;
};

// The report, or "stopped", "unauthorized", "offline", "the library lock was poisoned", a text
// beginning with "could not read the drivers: " or "could not read the kart profiles: ", or a
// library error's text.
using PeopleSyncOutcome = std::expected<PeopleSyncReport, std::string>;

// The answer to one read by id, with the id asked for.
template <class Record>
struct PersonAnswer {
  enum class Kind { held, not_held, read_later };
  std::string asked_id;
  Kind kind = Kind::read_later;
  std::optional<Record> record;  // for `held`; stored under its own id

  friend bool operator==(const PersonAnswer&, const PersonAnswer&) = default;
};
using DriverAnswer = PersonAnswer<corvale_core::library::CloudDriverValues>;
using KartProfileAnswer = PersonAnswer<corvale_core::library::CloudKartProfileValues>;

// A step that the journal provides, set at start; until then no waiting weight reading is shown.
struct PeopleSyncHooks {
  // Shows the pulled weight readings that waited for their driver: how many values it showed.
  std::function<std::expected<std::uint64_t, corvale_core::db::LibraryError>(corvale_core::db::Connection&,
                                                                             const corvale_core::Scope&)>
      apply_waiting_readings;
};
PeopleSyncHooks& people_sync_hooks();

PeopleSyncOutcome run_people_sync(const corvale_core::library::LibraryConnection& library, const cloud::CloudClient& client,
                                  cloud::CloudState& state, const cloud::CloudSignIn& sign_in,
                                  cloud::ServerCompatState& compat = cloud::server_compat_state(),
                                  const PeopleSyncHooks& hooks = people_sync_hooks());

void log_people_sync_outcome(const corvale_core::library::LibraryConnection& library, cloud::CloudState& state,
                             const cloud::CloudSignIn& sign_in, const PeopleSyncOutcome& outcome);

// Both lists in one transaction, while the sign-in is the current one.
cloud::SignInGuarded<std::expected<void, std::string>> store_cloud_people_lists(
    cloud::CloudState& state, const cloud::CloudSignIn& sign_in, corvale_core::db::Connection& c, const corvale_core::Scope& scope,
    std::span<const corvale_core::library::CloudDriverValues> drivers,
    std::span<const corvale_core::library::CloudKartProfileValues> kart_profiles);

// The driver ids and kart-profile ids to read by id: people that sessions point at and the library
// does not hold, or holds unlisted under a cloud id; each list sorted, without repeats, UUIDs only.
std::expected<std::pair<std::vector<std::string>, std::vector<std::string>>, std::string> list_people_ids_for_fetch(
    const corvale_core::library::LibraryConnection& library, const corvale_core::Scope& scope);

// Stores the held people unlisted, refuses the session edits naming people the cloud does not
// hold, and shows the links and readings that waited, all in one transaction; adds to the counts.
std::expected<void, std::string> apply_cloud_person_records(corvale_core::db::Connection& c,
                                                            const corvale_core::Scope& scope,
                                                            std::span<const DriverAnswer> drivers,
                                                            std::span<const KartProfileAnswer> kart_profiles,
                                                            PeopleSyncReport& counts,
                                                            const PeopleSyncHooks& hooks = people_sync_hooks());

cloud::SignInGuarded<std::expected<void, std::string>> store_cloud_person_answers_signed_in(
    cloud::CloudState& state, const cloud::CloudSignIn& sign_in, corvale_core::db::Connection& c, const corvale_core::Scope& scope,
    std::span<const DriverAnswer> drivers, std::span<const KartProfileAnswer> kart_profiles,
    PeopleSyncReport& counts, const PeopleSyncHooks& hooks = people_sync_hooks());

}  // namespace corvale_desktop::sync
