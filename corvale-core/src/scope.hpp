#pragma once

// The cloud account that synced rows and stored sync state belong to, and the track listing pass
// fetched for an account. Both are kept as JSON texts in settings; read them with
// json::parse<Scope>(text) or json::from_value<Scope>(value), json::parse<ListingSetting>(text).

#include <optional>
#include <string>

#include "base/json/json.hpp"

namespace corvale_core {

// A cloud account: its base address (trimmed, without a trailing "/", as the sync scope is made)
// and the account's user id. Two scopes name the same account exactly when both texts are equal
// byte for byte; reading changes neither text.
struct Scope {
  std::string base_url;
  std::string account_user_id;

  friend bool operator==(const Scope&, const Scope&) = default;
};

constexpr auto json_record(json::For<Scope>) {
  return json::record<Scope>("Scope", json::field("base_url", &Scope::base_url),
                             json::field("account_user_id", &Scope::account_user_id));
}

// The track listing pass that the track library last fetched, and the account it was fetched for.
struct ListingSetting {
  std::string pass_id;  // the text written into `listed_pass` of the tracks of that pass
  std::optional<Scope> scope;

  friend bool operator==(const ListingSetting&, const ListingSetting&) = default;
};

constexpr auto json_record(json::For<ListingSetting>) {
  return json::record<ListingSetting>("ListingSetting", json::field("pass_id", &ListingSetting::pass_id),
                                      json::field("scope", &ListingSetting::scope));
}

// The scope as a JSON object value ({"account_user_id", "base_url"}), as an edit's base holds it.
json::JsonValue serialize_scope(const Scope& scope);

}  // namespace corvale_core
