#include "cloud/sign_in.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "cloud/records/account.hpp"
#include "cloud/state.hpp"
#include "context/events.hpp"
#include "library/connection.hpp"

namespace corvale_desktop::cloud {

namespace {

namespace log = corvale_core::log;
namespace library = corvale_core::library;
namespace db = corvale_core::db;

constexpr std::string_view kAuthTarget = "corvale_desktop::auth";
constexpr std::string_view kSyncCommandsTarget = "corvale_desktop::commands::sync";
constexpr std::string_view kLibraryLock = "library lock";
constexpr std::string_view kTokenNotSendable = "the access token holds characters outside visible ASCII";

struct LoginBody {
  std::string email;
  std::string password;
};

constexpr auto json_record(json::For<LoginBody>) {
  return json::record<LoginBody>("LoginBody", json::field("email", &LoginBody::email),
                                 json::field("password", &LoginBody::password));
}

// The expiry as the log lines write it: RFC 3339, or null.
std::string expiry_text(const CloudSignIn& sign_in) {
  return sign_in.expires_at ? corvale_core::format_rfc3339(*sign_in.expires_at).value_or("") : std::string("null");
}

ServerCompatState& compat_of(const SignInStates& states) {
  return states.compat ? *states.compat : server_compat_state();
}

// The text of a refused login: the cloud's "error" text, else the status and its reason.
std::string refused_login_text(const http::Answer& answer) {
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
  std::fill(request.body.begin(), request.body.end(), '\0');
  if (!sent) {
    if (sent.error().head) note_cloud_answer(*sent.error().head);
    if (sent.error().is_timeout()) return std::unexpected(std::string(kSignInTimedOut));
    return std::unexpected(sent.error().description);
  }
  note_cloud_answer(sent->head);
  if (sent->head.status < 200 || sent->head.status > 299) return std::unexpected(refused_login_text(*sent));
  auto login = cloud::parse_login_response(sent->body);
  if (!login) return std::unexpected("unexpected sign-in response: " + json::to_string(login.error()));
  // A token that could add lines to the headers of every later request is not kept.
  if (!is_sendable_token(login->access_token)) {
    return std::unexpected(std::string("unexpected sign-in response: ") + std::string(kTokenNotSendable));
  }
  return std::move(*login);
}

const SignInHooks& hooks_of(const SignInStates& states) { return states.hooks ? *states.hooks : sign_in_hooks(); }

// Step 11: the sign-in recorded, the uploads reset and the account's language and formats taken
// over, under one hold of the library lock.
std::expected<void, std::string> record_sign_in(const SignInStates& states, const CloudSignIn& sign_in,
                                                const cloud::LoginUser& user) {
  const SignInHooks& hooks = hooks_of(states);
  auto recorded = library::with_library_lock(*states.lib, [&](db::Connection& c) -> std::expected<void, std::string> {
    if (auto saved = save_cloud_sign_in(c, AuthState::signed_in, &sign_in); !saved) return saved;
    if (auto reset = reset_failed_uploads(c); !reset) return reset;
    if (hooks.apply_account_language) {
      if (auto applied = hooks.apply_account_language(c, sign_in, user); !applied) return applied;
    }
    if (hooks.apply_account_formats) return hooks.apply_account_formats(c, sign_in, user);
    return {};
  });
  if (!recorded) return std::unexpected(std::string(kLibraryLock));
  return *recorded;
}

// Step 12: the notes logged once per sign-in.
void forget_once_notes(const SignInHooks& hooks, const CloudSignIn& sign_in) {
  if (hooks.clear_logged_once_statuses) hooks.clear_logged_once_statuses();
  if (hooks.forget_missing_weather_feed_notes) hooks.forget_missing_weather_feed_notes();
  if (hooks.forget_refusal_notes_for_account) hooks.forget_refusal_notes_for_account(sign_in);
}

// Steps 15 to 20: the account's catalogues, read at once. A failed pass only logs.
void run_catalogue_passes(const SignInHooks& hooks, const CloudSignIn& sign_in) {
  const CloudClient client = build_cloud_client(sign_in.base_url, sign_in.access_token, sign_in.user_id, kPassTimeouts);
  if (hooks.track_pass) {
    if (auto tracks = hooks.track_pass(client, sign_in); !tracks) {
      log::warn(kAuthTarget, kTracksAfterSignInFailed, {{"error", tracks.error()}});
    }
  }
  for (const auto* pass : {&hooks.people_pass, &hooks.setup_fields_pass, &hooks.tire_makes_pass, &hooks.language_pass}) {
    if (*pass) (*pass)(client, sign_in);
  }
}

// Steps 3 to 20; the caller ends with step 21 whatever happens here.
std::expected<void, std::string> sign_in_steps(const SignInStates& states, std::string_view base_url_arg,
                                               std::string_view email_arg, std::string password) {
  // 3: the inputs.
  const std::string base_url = trim_base_url(base_url_arg);
  const std::string email(corvale_core::trim_white_space(email_arg));
  if (base_url.empty() || email.empty() || password.empty()) return std::unexpected(std::string(kSignInNeedsAll));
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
  if (auto stored = states.store->store_sign_in_in_credential_store(email, login->access_token); !stored) {
    log::warn(kAuthTarget, "sign-in failed", {{"base_url", base_url}, {"email", email}, {"error", stored.error()}});
    return std::unexpected(stored.error());
  }
  if (previous && previous->email != email) {
    if (auto removed = states.store->remove_sign_in_from_credential_store(previous->email); !removed) {
      log::warn(kAuthTarget, "the previous account's sign-in stays in the keychain", {{"error", removed.error()}});
    }
  }
  // 8 to 10: the new sign-in, installed, and the release check pointed at its server.
  const bool password_change = login->user.password_change_required.value_or(false);
  CloudSignIn sign_in{base_url,          login->user.email, login->user.name, login->user.id, login->access_token,
                      token_expiry_from_claims(login->access_token)};
  set_signed_in_state(*states.state, sign_in, password_change);
  compat_of(states).switch_release_check_base(base_url);
  // 11 and 12.
  if (auto recorded = record_sign_in(states, sign_in, login->user); !recorded) return recorded;
  forget_once_notes(hooks_of(states), sign_in);
  // 13.
  log::info(kAuthTarget, "signed in to the cloud",
            {{"base_url", base_url},
             {"email", sign_in.email},
             {"expires_at", expiry_text(sign_in)},
             {"password_change_required", password_change}});
  // 14 to 20: no catalogue is read before the first password is set.
  if (!password_change) run_catalogue_passes(hooks_of(states), sign_in);
  return {};
}

// A refused first password: its text, code and status.
struct PasswordRefusal {
  std::string message;
  std::optional<std::string> code;
  std::optional<std::uint16_t> status;
};

// A member of the answer that is a text of at least one character.
std::optional<std::string> non_empty_text_member(const std::optional<json::JsonValue>& value, std::string_view name) {
  if (!value || !value->is_object()) return std::nullopt;
  const auto* member = value->as_object()->find(name);
  if (!member || !member->as_string() || member->as_string()->empty()) return std::nullopt;
  return *member->as_string();
}

struct InitialPasswordBody {
  std::string new_password;
};

constexpr auto json_record(json::For<InitialPasswordBody>) {
  return json::record<InitialPasswordBody>("InitialPasswordBody",
                                           json::field("new_password", &InitialPasswordBody::new_password));
}

// The first password's request and its judgement: the new token or the refusal.
std::expected<std::string, PasswordRefusal> send_initial_password(const CloudSignIn& sign_in, std::string new_password) {
  const CloudClient client = build_cloud_client(sign_in.base_url, sign_in.access_token, sign_in.user_id, kLoginTimeouts);
  auto body = json::to_json(InitialPasswordBody{std::move(new_password)});
  if (!body) return std::unexpected(PasswordRefusal{body.error().message, {}, {}});
  auto request = cloud_request(client, "PUT", "/auth/initial-password", RequestFamily::account, std::move(*body));
  auto sent = client.http.send(request);
  std::fill(request.body.begin(), request.body.end(), '\0');
  if (!sent) {
    const http::Failure& failure = sent.error();
    if (!failure.head) {
      return std::unexpected(
          PasswordRefusal{failure.is_timeout() ? std::string(kSignInTimedOut) : failure.description, {}, {}});
    }
    note_cloud_answer(*failure.head);
    return std::unexpected(PasswordRefusal{failure.description, {}, failure.head->status});
  }
  note_cloud_answer(sent->head);
  const std::uint16_t status = sent->head.status;
  std::optional<json::JsonValue> value;
  if (auto parsed = json::parse_json_value(sent->body)) value = std::move(*parsed);
  if (status >= 200 && status <= 299) {
    auto token = non_empty_text_member(value, "token");
    if (token && is_sendable_token(*token)) return std::move(*token);
    return std::unexpected(PasswordRefusal{std::string(kUnexpectedPasswordAnswer), {}, status});
  }
  auto message = non_empty_text_member(value, "error");
  return std::unexpected(PasswordRefusal{
      message ? std::move(*message) : "the new password failed with status " + http::status_with_reason(status),
      non_empty_text_member(value, "code"), status});
}

// Whether the refusal says the sign-in is over.
bool refusal_ends_sign_in(const PasswordRefusal& refusal) {
  if (refusal.status == 401) return true;
  return refusal.code == "not_required" || refusal.code == "sign_in_again" || refusal.code == "account_inactive";
}

// The new token in place of the old one, while the sign-in is still `started`.
std::expected<void, std::string> keep_new_token(const SignInStates& states, const CloudSignIn& started,
                                                std::string token) {
  if (!is_same_sign_in(*states.state, started)) return {};
  if (auto stored = states.store->store_sign_in_in_credential_store(started.email, token); !stored) return stored;
  CloudSignIn replacement = started;
  replacement.access_token = std::move(token);
  replacement.expires_at = token_expiry_from_claims(replacement.access_token);
  auto saved = library::with_library_lock(*states.lib, [&](db::Connection& c) -> std::expected<void, std::string> {
    auto put = store_sign_in_after_password_set(c, *states.state, started, replacement);
    if (put && !*put) return std::unexpected(put->error());
    if (auto reset = reset_failed_uploads(c); !reset) return reset;
    log::info(kAuthTarget, "the new password was saved",
              {{"email", started.email}, {"expires_at", expiry_text(replacement)}});
    return {};
  });
  if (!saved) return std::unexpected(std::string(kLibraryLock));
  return *saved;
}

}  // namespace

SignInHooks& sign_in_hooks() {
  static auto* hooks = new SignInHooks();  // lives to the end of the process, like the tasks that read it
  return *hooks;
}

std::expected<AccountStatus, std::string> run_cloud_sign_in(const SignInStates& states, std::string_view base_url_arg,
                                                            std::string_view email_arg, std::string password) {
  // 1 and 2: the login client is built with the inputs; the cells as they stand.
  const SignInHooks& hooks = hooks_of(states);
  const auto before = hooks.read_preferences ? std::optional(hooks.read_preferences()) : std::nullopt;
  auto signed_in = sign_in_steps(states, base_url_arg, email_arg, std::move(password));
  // 21. What changed in the language and formats cells, told to the page.
  tell_preference_changes(hooks.read_preferences, before, nullptr, states.emit);
  if (!signed_in) return std::unexpected(signed_in.error());
  // 22.
  return cloud_status_body(states);
}

std::expected<AccountStatus, std::string> set_initial_password(const SignInStates& states, std::string new_password) {
  const auto started = current_sign_in(*states.state);
  if (!started) return std::unexpected(std::string(kSignInFirst));
  auto token = send_initial_password(*started, std::move(new_password));
  if (!token) {
    const PasswordRefusal& refusal = token.error();
    log::warn(kAuthTarget, "the cloud refused the new password",
              {{"email", started->email},
               {"status", refusal.status ? std::to_string(*refusal.status) : std::string("null")},
               {"code", refusal.code.value_or("null")},
               {"error", refusal.message}});
    if (refusal_ends_sign_in(refusal) && is_same_sign_in(*states.state, *started)) {
      if (auto out = sign_out_of_cloud(states); !out) {
        log::warn(kAuthTarget, "the sign-out after the refusal failed", {{"error", out.error()}});
      }
    }
    return std::unexpected(refusal.message);
  }
  if (auto kept = keep_new_token(states, *started, std::move(*token)); !kept) return std::unexpected(kept.error());
  return cloud_status_body(states);
}

std::expected<void, std::string> sign_out_of_cloud(const SignInStates& states) {
  const auto record = cloud_state_snapshot(*states.state).sign_in;
  log::info(kSyncCommandsTarget, "signing out of the cloud", {{"email", record ? record->email : std::string()}});
  clear_sign_in_state(*states.state);
  auto saved = library::with_library_lock(
      *states.lib, [&](db::Connection& c) { return save_cloud_sign_in(c, AuthState::signed_out, nullptr); });
  if (!saved) return std::unexpected(std::string(kLibraryLock));
  if (!*saved) return std::unexpected(saved->error());
  if (record) return states.store->remove_sign_in_from_credential_store(record->email);
  return {};
}

std::expected<AccountStatus, std::string> cloud_status_body(const SignInStates& states) {
  auto status = library::with_library_lock(*states.lib, [&](db::Connection& c) { return build_cloud_status(c, *states.state); });
  if (!status) return std::unexpected(std::string(kLibraryLock));
  return std::move(*status);
}

void tell_preference_changes(const std::function<AccountPreferences()>& read_preferences,
                             const std::optional<AccountPreferences>& before,
                             const std::function<void(std::string_view language)>& activate_language,
                             const std::function<void(std::string_view event, std::string payload_json)>& emit) {
  if (!before || !read_preferences || !emit) return;
  const AccountPreferences after = read_preferences();
  if (after.language && after.language != before->language) {
    if (activate_language) activate_language(*after.language);
    if (auto written = json::to_json(*after.language)) emit(events::kLanguageChanged, std::move(*written));
  }
  if (after.formats != before->formats) {
    if (auto written = json::to_json(after.formats)) emit(events::kFormatsChanged, std::move(*written));
  }
}

}  // namespace corvale_desktop::cloud
