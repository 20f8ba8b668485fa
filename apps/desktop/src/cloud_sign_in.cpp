/*
 * Carries typed login details through to a recorded sign-in, and takes that sign-in apart again on
 * sign-out. run_cloud_sign_in passes the details to send_login, puts the returned token into the
 * credential store, installs the sign-in in CloudState, records it through record_sign_in and ends
 * with cloud_status_body. Each step returns its failure as text, and the first failure ends the
 * run, except that an old credential entry that can't be removed is only logged. Results of
 * with_library_lock are nested: the outer error means the lock failed, the inner one comes from
 * the work done under it.
 */
#include "cloud_sign_in.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "cloud/account.hpp"
#include "cloud_state.hpp"
#include "library/connection.hpp"

namespace corvale_desktop {

namespace {

namespace log = corvale_core::log;
namespace library = corvale_core::library;
namespace db = corvale_core::db;

constexpr std::string_view kAuthTarget = "corvale_desktop::auth";
constexpr std::string_view kSyncCommandsTarget = "corvale_desktop::commands::sync";
constexpr std::string_view kLibraryLock = "library lock";

struct LoginBody {
  std::string email;
  std::string password;
};

constexpr auto json_record(json::For<LoginBody>) {
  return json::record<LoginBody>("LoginBody", json::field("email", &LoginBody::email),
                                 json::field("password", &LoginBody::password));
}

// Lets a caller pass its own record; a null pointer falls back to the one shared by the process.
ServerCompatState& compat_of(const SignInStates& states) {
  return states.compat ? *states.compat : server_compat_state();
}

// The text of a refused login: the cloud's "error" text, else the status and its reason.
std::string refused_login_text(const http::Answer& answer) {
  // A body that is not JSON, is not an object, or has an "error" that is missing or not a string
  // falls through to the status text.
  if (auto value = json::parse_json_value(answer.body); value && value->is_object()) {
    if (const auto* error = value->as_object()->find("error"); error && error->as_string()) return *error->as_string();
  }
  return "sign-in failed with status " + http::status_with_reason(answer.head.status);
}

// Steps 5 and 6: the login request and its judgement.
std::expected<cloud::LoginResponse, std::string> send_login(const CloudClient& client, std::string_view email,
                                                            std::string password) {
  auto body = json::to_json(LoginBody{std::string(email), std::move(password)});
  if (!body) return std::unexpected(body.error().message);
  auto request = cloud_request(client, "POST", "/auth/login", RequestFamily::unauthenticated, std::move(*body));
  auto sent = client.http.send(request);
  // Overwrites the body, which carries the password, before any of the returns below can leave the
  // function.
  std::fill(request.body.begin(), request.body.end(), '\0');
  if (!sent) {
    // A failed request may still have received an answer's head; that counts as an answer from the
    // cloud and is noted like a complete one.
    if (sent.error().head) note_cloud_answer(*sent.error().head);
    if (sent.error().is_timeout()) return std::unexpected(std::string(kSignInTimedOut));
    return std::unexpected(sent.error().description);
  }
  note_cloud_answer(sent->head);
  // Only 200 to 299 goes on to parsing: a 302 or a 401 becomes a refusal text, while a 204 is
  // parsed and fails there if its body is no login response.
  if (sent->head.status < 200 || sent->head.status > 299) return std::unexpected(refused_login_text(*sent));
  auto login = cloud::parse_login_response(sent->body);
  if (!login) return std::unexpected("unexpected sign-in response: " + json::to_string(login.error()));
  return std::move(*login);
}

// Step 11: the sign-in recorded and the uploads reset, under one hold of the library lock.
std::expected<void, std::string> record_sign_in(const SignInStates& states, const CloudSignIn& sign_in) {
  // A failed save returns before the uploads are reset, so they go back to pending only once the
  // sign-in is recorded.
  auto recorded = library::with_library_lock(*states.lib, [&](db::Connection& c) -> std::expected<void, std::string> {
    if (auto saved = save_cloud_sign_in(c, AuthState::signed_in, &sign_in); !saved) return saved;
    return reset_failed_uploads(c);
  });
  if (!recorded) return std::unexpected(std::string(kLibraryLock));
  return *recorded;
}

}  // namespace

std::expected<AccountStatus, std::string> run_cloud_sign_in(const SignInStates& states, std::string_view base_url_arg,
                                                            std::string_view email_arg, std::string password) {
  // 1 and 3: the login client and the inputs.
  const std::string base_url = trim_base_url(base_url_arg);
  const std::string email(corvale_core::trim_white_space(email_arg));
  // Checked after trimming, so an email of spaces counts as empty. The password is not trimmed, as
  // spaces may belong to it. Nothing has been sent or changed at this point.
  if (base_url.empty() || email.empty() || password.empty()) return std::unexpected(std::string(kSignInNeedsAll));
  // Built with the token left empty, since the login is what obtains one.
  const CloudClient login_client = build_cloud_client(base_url, {}, {}, kLoginTimeouts);
  // 4 to 6.
  log::info(kAuthTarget, "signing in to the cloud", {{"base_url", base_url}, {"email", email}});
  auto login = send_login(login_client, email, std::move(password));
  if (!login) {
    log::warn(kAuthTarget, "sign-in failed", {{"base_url", base_url}, {"email", email}, {"error", login.error()}});
    return std::unexpected(login.error());
  }
  // 7: the token into the store; another account's entry goes.
  const auto previous = cloud_state_snapshot(*states.state).sign_in;
  // Stored before the previous account's entry is removed, so a failed store leaves that entry and
  // the current sign-in untouched.
  if (auto stored = states.store->store_sign_in_in_credential_store(email, login->access_token); !stored) {
    log::warn(kAuthTarget, "sign-in failed", {{"base_url", base_url}, {"email", email}, {"error", stored.error()}});
    return std::unexpected(stored.error());
  }
  // With the same email there is one entry, just overwritten by the store above; removing it would
  // delete the new token.
  if (previous && previous->email != email) {
    if (auto removed = states.store->remove_sign_in_from_credential_store(previous->email); !removed) {
      log::warn(kAuthTarget, "the previous account's sign-in stays in the keychain", {{"error", removed.error()}});
    }
  }
  // 8 to 10: the new sign-in, installed, and the release check pointed at its server.
  const bool password_change = login->user.password_change_required.value_or(false);
  // Email, name and user id come from the cloud's answer, not from what was typed. The expiry is
  // read from the token's claims and may be absent.
  CloudSignIn sign_in{base_url,          login->user.email, login->user.name, login->user.id, login->access_token,
                      token_expiry_from_claims(login->access_token)};
  // Takes a copy, because sign_in is still needed for recording and for the log line.
  set_signed_in_state(*states.state, sign_in, password_change);
  compat_of(states).switch_release_check_base(base_url);
  // 11.
  if (auto recorded = record_sign_in(states, sign_in); !recorded) return std::unexpected(recorded.error());
  // 13.
  const std::string expires = sign_in.expires_at ? corvale_core::format_rfc3339(*sign_in.expires_at).value_or("")
                                                 : std::string("null");
  log::info(kAuthTarget, "signed in to the cloud",
            {{"base_url", base_url},
             {"email", sign_in.email},
             {"expires_at", expires},
             {"password_change_required", password_change}});
  // 22.
  return cloud_status_body(states);
}

// The record is copied before memory is cleared, as its email is needed at the end to find the
// credential entry. With no sign-in in memory the settings are still saved as signed out and no
// entry is removed.
std::expected<void, std::string> sign_out_of_cloud(const SignInStates& states) {
  const auto record = cloud_state_snapshot(*states.state).sign_in;
  log::info(kSyncCommandsTarget, "signing out of the cloud", {{"email", record ? record->email : std::string()}});
  clear_sign_in_state(*states.state);
  auto saved = library::with_library_lock(
      *states.lib, [&](db::Connection& c) { return save_cloud_sign_in(c, AuthState::signed_out, nullptr); });
  // Either failure returns before the credential entry is removed, with memory already signed out.
  if (!saved) return std::unexpected(std::string(kLibraryLock));
  if (!*saved) return std::unexpected(saved->error());
  if (record) return states.store->remove_sign_in_from_credential_store(record->email);
  return {};
}

// Takes the library lock itself, so run_cloud_sign_in calls it after record_sign_in has let go of
// its own hold.
std::expected<AccountStatus, std::string> cloud_status_body(const SignInStates& states) {
  auto status = library::with_library_lock(*states.lib, [&](db::Connection& c) { return build_cloud_status(c, *states.state); });
  if (!status) return std::unexpected(std::string(kLibraryLock));
  return std::move(*status);
}

}  // namespace corvale_desktop
