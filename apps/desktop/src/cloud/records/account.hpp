#pragma once

// The cloud account and its preferences as JSON texts: the sign-in answer ("/auth/login") with its
// user, the account's answer ("/users/me"), the formats the cloud answers after a format send,
// and two values the desktop keeps in its settings: the signed-in account (`cloud_account`) and
// the waiting language choice (`language_pending`). The waiting format choices live with the
// formats (formats.hpp).
//
// A choice text (a format, the privacy acceptance, the hiding date) keeps three states apart:
// absent (the caller leaves its stored value), null (the caller clears it) and a text. Any JSON
// value is taken as a choice text: a string gives its text, any other value its compact JSON text
// (the number 12 gives "12"); the caller judges the words. Written back, an absent choice is
// left out and a null one is null.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/records/answer.hpp"

namespace corvale_desktop::cloud {

using ChoiceText = json::ThreeState<std::string>;

// Reads one choice text: null gives null; a string its text; any other value its compact text.
template <class In>
bool deserialize_value_as_text(In& in, ChoiceText& out) {
  switch (in.take_null()) {
    case json::NullCheck::failed:
      return false;
    case json::NullCheck::null:
      out = ChoiceText::null();
      return true;
    case json::NullCheck::value:
      break;
  }
  out.state = ChoiceText::State::value;
  if (in.peek_kind() == json::ValueKind::string) return in.read_string(out.value);
  json::JsonValue value;
  if (!in.read_value(value)) return false;
  out.value = json::write_value(value);
  return true;
}

struct ChoiceTextCodec {
  static constexpr json::Missing missing = json::Missing::defaulted;
  template <class In>
  static bool read(In& in, ChoiceText& out) {
    return deserialize_value_as_text(in, out);
  }
  template <class Out>
  static void write(Out& out, const ChoiceText& value) {
    json::Codec<ChoiceText>::write(out, value);
  }
  static bool absent(const ChoiceText& value) { return value.is_absent(); }
};

// A choice text member: absent when missing, also from the end of the array form.
template <class R>
constexpr auto choice_field(std::string_view name, ChoiceText R::*member) {
  return json::field(name, member).template with_codec<ChoiceTextCodec>().omitted_when_absent();
}

// The signed-in account as the setting `cloud_account` keeps it.
struct CloudAccount {
  std::string email;
  std::string name;
  std::string user_id;

  friend bool operator==(const CloudAccount&, const CloudAccount&) = default;
};

constexpr auto json_record(json::For<CloudAccount>) {
  using R = CloudAccount;
  return json::record<R>("CloudAccount", json::field("email", &R::email), json::field("name", &R::name),
                         json::field("user_id", &R::user_id));
}

// The user of a sign-in answer. The array form needs the first three members.
struct LoginUser {
  std::string id;
  std::string email;
  std::string name;
  std::optional<std::string> locale;
  ChoiceText date_format;
  ChoiceText time_format;
  ChoiceText pressure_unit;
  std::optional<bool> password_change_required;  // none is not false

  friend bool operator==(const LoginUser&, const LoginUser&) = default;
};

constexpr auto json_record(json::For<LoginUser>) {
  using R = LoginUser;
  using json::field;
  return json::record<R>("LoginUser", field("id", &R::id), field("email", &R::email), field("name", &R::name),
                         field("locale", &R::locale).defaulted(), choice_field("date_format", &R::date_format),
                         choice_field("time_format", &R::time_format),
                         choice_field("pressure_unit", &R::pressure_unit),
                         field("password_change_required", &R::password_change_required).defaulted());
}

// The answer of a sign-in: the bearer token of the account's later requests and its user.
struct LoginResponse {
  std::string access_token;
  LoginUser user;

  friend bool operator==(const LoginResponse&, const LoginResponse&) = default;
};

constexpr auto json_record(json::For<LoginResponse>) {
  using R = LoginResponse;
  return json::record<R>("LoginResponse", json::field("access_token", &R::access_token),
                         json::field("user", &R::user));
}

// The account's answer: its locale, formats, privacy acceptance and the date from which driver
// details are hidden. No member is required.
struct MeAnswer {
  std::optional<std::string> locale;
  ChoiceText date_format;
  ChoiceText time_format;
  ChoiceText pressure_unit;
  ChoiceText privacy_accepted_at;
  ChoiceText driver_details_hidden_from;

  friend bool operator==(const MeAnswer&, const MeAnswer&) = default;
};

constexpr auto json_record(json::For<MeAnswer>) {
  using R = MeAnswer;
  return json::record<R>("MeAnswer", json::field("locale", &R::locale).defaulted(),
                         choice_field("date_format", &R::date_format), choice_field("time_format", &R::time_format),
                         choice_field("pressure_unit", &R::pressure_unit),
                         choice_field("privacy_accepted_at", &R::privacy_accepted_at),
                         choice_field("driver_details_hidden_from", &R::driver_details_hidden_from));
}

// The account's formats as the cloud answers a format send.
struct AccountFormats {
  ChoiceText date_format;
  ChoiceText time_format;
  ChoiceText pressure_unit;

  friend bool operator==(const AccountFormats&, const AccountFormats&) = default;
};

constexpr auto json_record(json::For<AccountFormats>) {
  using R = AccountFormats;
  return json::record<R>("AccountFormats", choice_field("date_format", &R::date_format),
                         choice_field("time_format", &R::time_format),
                         choice_field("pressure_unit", &R::pressure_unit));
}

// The language choice that waits for the cloud, as the setting `language_pending` keeps it;
// `base_url` and `user_id` are none for a choice of no account yet. The array form holds all four.
struct PendingLanguage {
  std::string language;
  std::optional<std::string> base_url;
  std::optional<std::string> user_id;
  std::string chosen_at;

  friend bool operator==(const PendingLanguage&, const PendingLanguage&) = default;
};

constexpr auto json_record(json::For<PendingLanguage>) {
  using R = PendingLanguage;
  return json::record<R>("PendingLanguage", json::field("language", &R::language),
                         json::field("base_url", &R::base_url), json::field("user_id", &R::user_id),
                         json::field("chosen_at", &R::chosen_at));
}

inline std::expected<CloudAccount, json::JsonError> parse_cloud_account(std::string_view text) {
  return read_answer<CloudAccount>(text);
}

inline std::expected<LoginResponse, json::JsonError> parse_login_response(std::string_view text) {
  return read_answer<LoginResponse>(text);
}

inline std::expected<MeAnswer, json::JsonError> parse_me_answer(std::string_view text) {
  return read_answer<MeAnswer>(text);
}

inline std::expected<AccountFormats, json::JsonError> parse_account_formats(std::string_view text) {
  return read_answer<AccountFormats>(text);
}

inline std::expected<PendingLanguage, json::JsonError> parse_pending_language(std::string_view text) {
  return read_answer<PendingLanguage>(text);
}

}  // namespace corvale_desktop::cloud
