#pragma once

// The legal pages on the maker's web site: the terms, the notice and the privacy page, each in one
// place at the legal base address, with two section anchors (the same section in English and in
// Spanish).

#include "base/db/connection.hpp"
#include "base/json/json.hpp"
#include "cloud/records/account.hpp"

#include <expected>

#include <optional>
#include <string>
#include <string_view>

namespace corvale_desktop::cloud {

inline constexpr std::string_view kLegalBaseUrl = "https://corvale.app/morna/legal";

// The address of a legal page ("terms", "notice", "privacy"), at a section when an anchor
// ("drivers-that-you-record", "pilotos-que-registras") is given; none for any other page or anchor.
std::optional<std::string> legal_page_address(std::string_view page, const std::optional<std::string>& anchor);

// The account's acceptance of the legal terms as the setting `legal_accepted_at` keeps it: one
// for the whole library, with the account it belongs to.
struct StoredAcceptance {
  std::string base_url;  // without trailing "/"
  std::string user_id;
  std::string accepted_at;  // RFC 3339, as the cloud sent it

  friend bool operator==(const StoredAcceptance&, const StoredAcceptance&) = default;
};

constexpr auto json_record(corvale_core::json::For<StoredAcceptance>) {
  using R = StoredAcceptance;
  namespace json = corvale_core::json;
  return json::record<R>("StoredAcceptance", json::field("base_url", &R::base_url),
                         json::field("user_id", &R::user_id), json::field("accepted_at", &R::accepted_at));
}

// The stored acceptance time of this account (base address compared without trailing "/"); none
// when it is unset, unreadable or another account's.
std::optional<std::string> read_legal_acceptance(corvale_core::db::Connection& connection, std::string_view base_url,
                                                 std::string_view user_id);

// Applies the account answer's `privacy_accepted_at`: absent keeps the stored acceptance, null
// deletes it, an RFC 3339 text replaces it with this account's; a text that does not read keeps
// it and logs a warning. Errors are the database's text.
std::expected<void, std::string> apply_account_privacy_acceptance(corvale_core::db::Connection& connection,
                                                                  std::string_view base_url, std::string_view user_id,
                                                                  const cloud::ChoiceText& accepted_at);

}  // namespace corvale_desktop::cloud
