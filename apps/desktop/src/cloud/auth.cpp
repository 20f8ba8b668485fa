/*
 * Keeps the cloud sign-in across runs and reports where the account stands. The settings hold the
 * state word, base address, account and expiry, while the token goes through SignInStore to a
 * credential store under the account's email. load_cloud_state joins both halves into the shared
 * CloudState under its mutex; save_cloud_sign_in writes the settings half and leaves the token to
 * SignInStore. build_cloud_status combines a snapshot of that state with database values, and
 * mark_sign_in_expired changes memory and setting together when a sign-in is refused.
 */
#include "cloud/auth.hpp"

namespace corvale_desktop::cloud {

// These words are also stored as a setting and read back by parse_cloud_auth_state, so the two
// must change together.
std::string_view to_text(AuthState state) {
  switch (state) {
    case AuthState::signed_in:
      return "signed_in";
    case AuthState::expired:
      return "expired";
    case AuthState::signed_out:
      break;
  }
  return "signed_out";
}

}  // namespace corvale_desktop::cloud

// ---- Persistence -------------------------------------------------------------------------------

#include "cloud/client.hpp"
#include "cloud/legal.hpp"
#include "cloud/records/account.hpp"
#include "cloud/state.hpp"
#include "library/journal/journal.hpp"
#include "library/people.hpp"
#include "library/settings.hpp"

namespace corvale_desktop::cloud {

namespace {

namespace db = corvale_core::db;
namespace library = corvale_core::library;

constexpr std::string_view kAuthStateKey = "cloud_auth_state";
constexpr std::string_view kBaseUrlKey = "cloud_base_url";
constexpr std::string_view kAccountKey = "cloud_account";
constexpr std::string_view kExpiresAtKey = "cloud_token_expires_at";
// Never read or written here, only deleted on load; the token itself comes from the credential
// store.
constexpr std::string_view kOldTokenKey = "cloud_token";

// Strict base64url without padding: "=" and non-zero unused bits in the last character refuse.
std::optional<std::string> decode_base64url(std::string_view text) {
  auto value_of = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
  };
  // One character beyond a multiple of four carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    const int v = value_of(c);
    if (v < 0) return std::nullopt;
    // Older bits shift out at the top without harm, since at most 12 low bits are still needed at
    // a time. "TQ" gives 19 and 16, so bits is 1232 with 12 pending; 1232 >> 4 is 77, "M", and 4
    // bits remain.
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  // The remaining bits must be zero, so that each byte string has one spelling: "TQ" leaves 0 and
  // passes, "TR" leaves 1 and is refused.
  if (count > 0 && (bits & ((1u << count) - 1)) != 0) return std::nullopt;
  return out;
}

// Decodes the part between the first and second dot as a JSON object. A second dot is not
// required: "a.b" and "a.b.c" both yield "b". A token without a dot, or a part that fails to
// decode or is no object, gives none.
std::optional<json::JsonValue> token_claims(std::string_view token) {
  const auto first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view rest = token.substr(first + 1);
  if (const auto second = rest.find('.'); second != std::string_view::npos) rest = rest.substr(0, second);
  const auto decoded = decode_base64url(rest);
  if (!decoded) return std::nullopt;
  auto value = json::parse_json_value(*decoded);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(*value);
}

std::string error_text(const library::LibraryError& error) { return library::journal::library_error_display(error); }

// A failed read and an absent setting look the same to the caller, which suits loading, where both
// fall back to a default. build_cloud_status calls get_setting directly because it reports
// failures.
std::optional<std::string> setting_or_none(db::Connection& connection, std::string_view key) {
  auto read = library::get_setting(connection, key);
  if (!read) return std::nullopt;
  return std::move(*read);
}

// An expiry that is absent or has no RFC 3339 form becomes an empty text, so saving a sign-in
// still replaces the expiry of the one before.
std::string expiry_text(const std::optional<corvale_core::DateTime>& expires_at) {
  if (!expires_at) return {};
  auto written = corvale_core::format_rfc3339(*expires_at);
  return written ? *written : std::string();
}

// GROUP BY returns no row for a state without sessions, so its count keeps the initial 0. Rows
// with a state word outside the five below are left out of the result. Because of INDEXED BY,
// SQLite refuses the statement when that index is missing, and the error text is returned.
std::expected<SessionCounts, std::string> count_sessions_by_sync_state(db::Connection& connection) {
  struct StateCount {
    std::string state;
    std::int64_t count = 0;
  };
  // Counted in the index of live sessions by state alone, whatever the planner knows of the table.
  auto statement = connection.prepare(
      "SELECT sync_state, COUNT(*) FROM sessions INDEXED BY idx_sessions_live_sync_state WHERE deleted_at IS NULL "
      "GROUP BY sync_state");
  if (!statement) return std::unexpected(error_text(statement.error()));
  auto rows = statement->query({}, [](const db::Row& row) -> std::expected<StateCount, db::Error> {
    auto state = row.text(0);
    if (!state) return std::unexpected(state.error());
    auto count = row.int64(1);
    if (!count) return std::unexpected(count.error());
    return StateCount{std::move(*state), *count};
  });
  if (!rows) return std::unexpected(error_text(rows.error()));
  SessionCounts counts;
  for (const auto& [state, count] : *rows) {
    if (state == "pending") counts.pending = count;
    if (state == "uploaded") counts.uploaded = count;
    if (state == "duplicate") counts.duplicate = count;
    if (state == "needs_review") counts.needs_review = count;
    if (state == "failed") counts.failed = count;
  }
  return counts;
}

}  // namespace

// The match is exact, and an unknown word falls to signed_out, never to a signed-in state.
AuthState parse_cloud_auth_state(std::string_view word) {
  if (word == "expired") return AuthState::expired;
  if (word == "signed_in") return AuthState::signed_in;
  return AuthState::signed_out;
}

// The entry is found by service_ and email together, so reading and removing need the very email
// used here; load_cloud_state takes it from the stored account.
std::expected<void, std::string> SignInStore::store_sign_in_in_credential_store(std::string_view email,
                                                                                std::string_view token) {
  if (auto stored = store_->put(service_, email, token); !stored) {
    return std::unexpected("could not store the sign-in in the keychain: " + stored.error());
  }
  return {};
}

// An error means that the store could not be read; success with an empty optional means that it
// gave no entry.
std::expected<std::optional<std::string>, std::string> SignInStore::read_sign_in_from_credential_store(
    std::string_view email) {
  auto read = store_->get(service_, email);
  if (!read) return std::unexpected("could not read the sign-in from the keychain: " + read.error());
  return std::move(*read);
}

std::expected<void, std::string> SignInStore::remove_sign_in_from_credential_store(std::string_view email) {
  if (auto removed = store_->remove(service_, email); !removed) {
    return std::unexpected("could not remove the sign-in from the keychain: " + removed.error());
  }
  return {};
}

// Reads the "exp" claim as whole seconds since 1970: 1700000000 becomes 2023-11-14T22:13:20Z. A
// token without readable claims or a usable "exp" has no known expiry, which callers must not take
// for expired.
std::optional<corvale_core::DateTime> token_expiry_from_claims(std::string_view token) {
  const auto claims = token_claims(token);
  if (!claims) return std::nullopt;
  const json::JsonValue* exp = claims->as_object()->find("exp");
  if (!exp) return std::nullopt;
  const auto seconds = exp->as_i64();
  if (!seconds) return std::nullopt;
  constexpr std::int64_t kFirst = -377705116800;  // -9999-01-01T00:00:00Z
  constexpr std::int64_t kLast = 253402300799;    // 9999-12-31T23:59:59Z
  // Both ends are included: 253402300799 passes and 253402300800 gives none.
  if (*seconds < kFirst || *seconds > kLast) return std::nullopt;
  return corvale_core::DateTime{std::chrono::sys_seconds(std::chrono::seconds(*seconds)), 0, 0};
}

bool password_change_required_claim(std::string_view token) {
  const auto claims = token_claims(token);
  if (!claims) return false;
  const json::JsonValue* pcr = claims->as_object()->find("pcr");
  // Only a claim that is present and true demands the change; a missing one counts as false.
  return pcr && pcr->as_bool() == true;
}

// Rebuilds the state from settings and credential store. It returns nothing because each failure
// has a fallback: without a readable account or token the program is simply signed out.
void load_cloud_state(db::Connection& connection, SignInStore& store, CloudState& state) {
  (void)library::delete_setting(connection, kOldTokenKey);
  const auto stored_base_url = setting_or_none(connection, kBaseUrlKey);
  std::lock_guard lock(state.mutex);
  // Cleared before anything else is looked up, so each early return below leaves a complete
  // signed-out state that still has the configured address.
  state.sign_in.reset();
  state.auth_state = AuthState::signed_out;
  state.password_change_required = false;
  state.configured_base_url = stored_base_url;
  const auto account_text = setting_or_none(connection, kAccountKey);
  if (!account_text) return;
  const auto account = cloud::parse_cloud_account(*account_text);
  if (!account) return;
  const auto token = store.read_sign_in_from_credential_store(account->email);
  // The first test catches a store that failed, the second an entry that is not there. The
  // settings stay as they are, so a later load can succeed.
  if (!token || !*token) return;

  std::optional<corvale_core::DateTime> expires_at;
  if (const auto text = setting_or_none(connection, kExpiresAtKey)) {
    if (auto parsed = corvale_core::parse_rfc3339(*text)) expires_at = *parsed;
  }
  // The stored expiry wins; the token's own claim serves when the setting is absent or does not
  // parse.
  if (!expires_at) expires_at = token_expiry_from_claims(**token);
  AuthState auth = AuthState::signed_in;
  if (const auto word = setting_or_none(connection, kAuthStateKey)) auth = parse_cloud_auth_state(*word);
  // The clock overrides the stored word, and the exact instant of expiry already counts as
  // expired. Without a known expiry the word stands. The result stays in memory; the setting is
  // not rewritten here.
  if (expires_at && corvale_core::compare_instants(utc_now(), *expires_at) >= 0) auth = AuthState::expired;

  state.password_change_required = password_change_required_claim(**token);
  state.auth_state = auth;
  // The default address goes only into the sign-in; configured_base_url stays empty when no
  // address is stored.
  state.sign_in = CloudSignIn{stored_base_url.value_or(std::string(kDefaultCloudBaseUrl)),
                              account->email,
                              account->name,
                              account->user_id,
                              **token,
                              expires_at};
}

// A null `sign_in` means signing out: the state word is written, then account, expiry and sync
// scope are cleared. Otherwise all of them are written anew. The first failing write ends the
// function with its text.
std::expected<void, std::string> save_cloud_sign_in(db::Connection& connection, AuthState auth,
                                                    const CloudSignIn* sign_in) {
  if (auto written = library::set_setting(connection, kAuthStateKey, to_text(auth)); !written) {
    return std::unexpected(error_text(written.error()));
  }
  if (!sign_in) {
    // The base address is not in this list, so it remains configured after signing out.
    for (const auto key : {kAccountKey, kExpiresAtKey}) {
      if (auto deleted = library::delete_setting(connection, key); !deleted) {
        return std::unexpected(error_text(deleted.error()));
      }
    }
    if (auto cleared = library::store_sync_scope(connection, std::nullopt); !cleared) {
      return std::unexpected(error_text(cleared.error()));
    }
    return {};
  }
  if (auto written = library::set_setting(connection, kBaseUrlKey, sign_in->base_url); !written) {
    return std::unexpected(error_text(written.error()));
  }
  auto account = json::to_json(cloud::CloudAccount{sign_in->email, sign_in->name, sign_in->user_id});
  if (!account) return std::unexpected(account.error().message);
  if (auto written = library::set_setting(connection, kAccountKey, *account); !written) {
    return std::unexpected(error_text(written.error()));
  }
  if (auto written = library::set_setting(connection, kExpiresAtKey, expiry_text(sign_in->expires_at)); !written) {
    return std::unexpected(error_text(written.error()));
  }
  // The scope is made from address and user id, so another account, or the same id at another
  // address, is passed on as different input.
  const auto scope = library::journal::make_sync_scope(sign_in->base_url, sign_in->user_id);
  if (auto stored = library::store_sync_scope(connection, scope); !stored) {
    return std::unexpected(error_text(stored.error()));
  }
  return {};
}

// Puts failed sessions back to pending; finding none to change is a success too.
std::expected<void, std::string> reset_failed_uploads(db::Connection& connection) {
  auto updated =
      connection.execute("UPDATE sessions SET sync_state = 'pending' WHERE sync_state = 'failed'");
  if (!updated) return std::unexpected(error_text(updated.error()));
  return {};
}

// The fallible database reads come before the status is filled, so a failure returns its text and
// never a partly filled status.
std::expected<AccountStatus, std::string> build_cloud_status(db::Connection& connection, const CloudState& state) {
  const CloudStateSnapshot snapshot = cloud_state_snapshot(state);
  AccountStatus status;
  auto last_sync = library::get_setting(connection, "last_sync_at");
  if (!last_sync) return std::unexpected(error_text(last_sync.error()));
  auto tracks_synced = library::get_setting(connection, "tracks_synced_at");
  if (!tracks_synced) return std::unexpected(error_text(tracks_synced.error()));
  auto counts = count_sessions_by_sync_state(connection);
  if (!counts) return std::unexpected(counts.error());
  auto scope = library::current_people_scope(connection);
  if (!scope) return std::unexpected(error_text(scope.error()));
  // Both tests are needed: an expired state can still hold a sign-in, and then the acceptance
  // stays empty although email and name are shown.
  if (snapshot.auth_state == AuthState::signed_in && snapshot.sign_in) {
    status.legal_accepted_at = read_legal_acceptance(connection, snapshot.sign_in->base_url, snapshot.sign_in->user_id);
  }
  status.auth_state = snapshot.auth_state;
  if (snapshot.sign_in) {
    status.email = snapshot.sign_in->email;
    status.name = snapshot.sign_in->name;
    // An instant without an RFC 3339 form is left out, since it could not be written as JSON text.
    if (snapshot.sign_in->expires_at && corvale_core::format_rfc3339(*snapshot.sign_in->expires_at)) {
      status.expires_at = snapshot.sign_in->expires_at;
    }
  }
  status.base_url = configured_cloud_base_url(state).value_or(std::string(kDefaultCloudBaseUrl));
  status.last_sync_at = std::move(*last_sync);
  status.tracks_synced_at = std::move(*tracks_synced);
  status.counts = *counts;
  status.password_change_required = sign_in_requires_password_change(state);
  status.account_known = scope->has_value();
  return status;
}

// Returns true only for the call that made the change; a second refusal of the same sign-in finds
// the state already expired and gets false.
bool mark_sign_in_expired(db::Connection& connection, CloudState& state, const CloudSignIn& refused) {
  std::lock_guard lock(state.mutex);
  // A late refusal of an earlier sign-in must not expire the one that has since replaced it, hence
  // the comparison under the lock.
  if (state.auth_state != AuthState::signed_in || !state.sign_in || !is_same_sign_in_as(*state.sign_in, refused)) {
    return false;
  }
  // Memory changes first and stays changed even if the setting cannot be written; the lock covers
  // both steps.
  state.auth_state = AuthState::expired;
  (void)library::set_setting(connection, kAuthStateKey, to_text(AuthState::expired));
  return true;
}

}  // namespace corvale_desktop::cloud
