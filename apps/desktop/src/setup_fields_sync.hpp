#pragma once

// The setup-field pass: reads the account's setup field definitions ("/setup-fields") and
// replaces the stored ones with them in one savepoint, while the pass's sign-in is still the
// current one. It sends nothing. A list longer than kMaxSetupFields is refused whole and the
// stored definitions stay.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "cloud/setup_fields.hpp"
#include "cloud_client.hpp"
#include "cloud_state.hpp"
#include "library/connection.hpp"
#include "scope.hpp"
#include "server_compat.hpp"

namespace corvale_desktop {

inline constexpr std::string_view kSyncSetupFieldsTarget = "corvale_desktop::sync_setup_fields";
inline constexpr std::size_t kMaxSetupFields = 1000;

// The number of definitions read, or "offline", "stopped", "unauthorized", a text beginning with
// "could not read the setup fields: ", "the library lock was poisoned" or a library error's text.
using SetupFieldsOutcome = std::expected<std::uint64_t, std::string>;

SignInGuarded<std::expected<void, std::string>> replace_setup_fields_signed_in(
    CloudState& state, const CloudSignIn& sign_in, corvale_core::db::Connection& c, const corvale_core::Scope& scope,
    std::span<const cloud::CloudFieldDefinition> definitions);

SetupFieldsOutcome run_setup_fields_sync(const corvale_core::library::LibraryConnection& library,
                                         const CloudClient& client, CloudState& state, const CloudSignIn& sign_in,
                                         ServerCompatState& compat = server_compat_state());

void log_setup_fields_sync_outcome(const corvale_core::library::LibraryConnection& library, CloudState& state,
                                   const CloudSignIn& sign_in, const SetupFieldsOutcome& outcome);

}  // namespace corvale_desktop
