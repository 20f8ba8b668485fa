#pragma once

// The setup-field pass: reads the account's setup field definitions ("/setup-fields") and
// replaces the stored ones with them in one savepoint, while the pass's sign-in is still the
// current one. It sends nothing. A list longer than kMaxSetupFields is refused whole and the
// stored definitions stay.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "cloud/client.hpp"
#include "cloud/records/setup_fields.hpp"
#include "cloud/server_compat.hpp"
#include "cloud/state.hpp"
#include "library/connection.hpp"
#include "scope.hpp"

namespace corvale_desktop::sync {

inline constexpr std::string_view kSyncSetupFieldsTarget = "corvale_desktop::sync_setup_fields";
inline constexpr std::size_t kMaxSetupFields = 1000;

// The number of definitions read, or "offline", "stopped", "unauthorized", a text beginning with
// "could not read the setup fields: ", "the library lock was poisoned" or a library error's text.
using SetupFieldsOutcome = std::expected<std::uint64_t, std::string>;

cloud::SignInGuarded<std::expected<void, std::string>> replace_setup_fields_signed_in(
    cloud::CloudState& state, const cloud::CloudSignIn& sign_in, corvale_core::db::Connection& c, const corvale_core::Scope& scope,
    std::span<const cloud::CloudFieldDefinition> definitions);

SetupFieldsOutcome run_setup_fields_sync(const corvale_core::library::LibraryConnection& library,
                                         const cloud::CloudClient& client, cloud::CloudState& state, const cloud::CloudSignIn& sign_in,
                                         cloud::ServerCompatState& compat = cloud::server_compat_state());

void log_setup_fields_sync_outcome(const corvale_core::library::LibraryConnection& library, cloud::CloudState& state,
                                   const cloud::CloudSignIn& sign_in, const SetupFieldsOutcome& outcome);

}  // namespace corvale_desktop::sync
