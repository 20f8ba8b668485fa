/*
 * Fetches the account's setup field definitions and swaps them in for the stored ones.
 * run_setup_fields_sync makes the request without holding the library lock, then calls
 * replace_setup_fields_signed_in under it, which checks the sign-in again around the write. Each
 * way to fail becomes a text, and log_setup_fields_sync_outcome compares that text with
 * "unauthorized", so the two must keep the same wording.
 */
#include "sync/setup_fields.hpp"

#include <vector>

#include "base/log.hpp"
#include "cloud/read.hpp"
#include "library/setup_storage.hpp"
#include "sync/language.hpp"

namespace corvale_desktop::sync {

namespace {
constexpr std::string_view kCouldNotRead = "could not read the setup fields: ";
}  // namespace

// The rows are built before the guarded step, which leaves only the database write inside it. The
// outer result is empty when the sign-in is no longer current; the inner one carries a library
// error's text.
cloud::SignInGuarded<std::expected<void, std::string>> replace_setup_fields_signed_in(
    cloud::CloudState& state, const cloud::CloudSignIn& sign_in, corvale_core::db::Connection& c, const corvale_core::Scope& scope,
    std::span<const cloud::CloudFieldDefinition> definitions) {
  std::vector<corvale_core::library::SetupFieldDefinition> rows;
  rows.reserve(definitions.size());
  for (const auto& d : definitions) {
    // A definition without options gets a default JsonValue, so the row has a value there in
    // either case.
    rows.push_back({d.id, d.user_id, d.field_key, d.label, d.field_type, d.unit,
                    d.options.value_or(corvale_core::json::JsonValue()), d.sort_order, d.created_at});
  }
  return cloud::run_signed_in(state, sign_in, [&]() -> std::expected<void, std::string> {
    auto done = corvale_core::library::replace_setup_field_definitions(c, scope, rows);
    if (!done) return std::unexpected(done.error().to_string());
    return {};
  });
}

SetupFieldsOutcome run_setup_fields_sync(const corvale_core::library::LibraryConnection& library,
                                         const cloud::CloudClient& client, cloud::CloudState& state, const cloud::CloudSignIn& sign_in,
                                         cloud::ServerCompatState& compat) {
  // Saves a request for a sign-in that has already been replaced; the check around the write
  // covers a change during the request.
  if (!cloud::is_same_sign_in(state, sign_in)) return std::unexpected("stopped");
  auto definitions = cloud::get_cloud_json_gated<std::vector<cloud::CloudFieldDefinition>>(
      compat, client.http, cloud::cloud_request(client, "GET", "/setup-fields", cloud::RequestFamily::catalogue));
  if (!definitions) {
    const auto& kind = definitions.error().kind;
    if (std::holds_alternative<cloud::CloudReadError::Unauthorized>(kind)) return std::unexpected("unauthorized");
    if (std::holds_alternative<cloud::CloudReadError::NoAnswer>(kind)) return std::unexpected("offline");
    return std::unexpected(std::string(kCouldNotRead) + describe_language_sync_error(definitions.error()));
  }
  // A list no account holds is refused whole rather than stored in part.
  if (definitions->size() > kMaxSetupFields)
    return std::unexpected(std::string(kCouldNotRead) + "the cloud sent " + std::to_string(definitions->size()) +
                           " definitions, more than the " + std::to_string(kMaxSetupFields) + " this computer keeps");
  const corvale_core::Scope scope{cloud::trim_base_url(client.base_url), sign_in.user_id};
  auto stored = corvale_core::library::with_library_lock(library, [&](corvale_core::db::Connection& c) {
    return replace_setup_fields_signed_in(state, sign_in, c, scope, *definitions);
  });
  // Three layers are opened in order: the library lock, the sign-in guard, then the write itself.
  // Reading an inner one first would access a result that does not exist.
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::unexpected("stopped");
  if (!**stored) return std::unexpected((*stored)->error());
  return definitions->size();
}

void log_setup_fields_sync_outcome(const corvale_core::library::LibraryConnection& library, cloud::CloudState& state,
                                   const cloud::CloudSignIn& sign_in, const SetupFieldsOutcome& outcome) {
  // A refused sign-in is marked as expired instead of logged, and the result of marking it is
  // ignored.
  if (!outcome && outcome.error() == "unauthorized") {
    (void)corvale_core::library::with_library_lock(
        library, [&](corvale_core::db::Connection& c) { return cloud::mark_sign_in_expired(c, state, sign_in); });
    return;
  }
  // An outcome that belongs to an earlier sign-in is dropped without a log line.
  if (!cloud::is_same_sign_in(state, sign_in)) return;
  if (outcome) {
    corvale_core::log::info(kSyncSetupFieldsTarget, "read the cloud's setup fields",
                            {{"base_url", sign_in.base_url}, {"fields", *outcome}});
  } else {
    corvale_core::log::warn(kSyncSetupFieldsTarget, "could not read the cloud's setup fields",
                            {{"base_url", sign_in.base_url}, {"error", outcome.error()}});
  }
}

}  // namespace corvale_desktop::sync
