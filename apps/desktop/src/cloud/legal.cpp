/*
 * Builds addresses of the legal pages and keeps one acceptance of the legal terms in the library's
 * settings. The write stores the acceptance together with its base address and user, and the read
 * gives the time back only when both match the caller's account. Both sides strip trailing slashes
 * from the base address first, so the two must keep doing it alike.
 */
#include "cloud/legal.hpp"

#include "base/log.hpp"
#include "base/time_text.hpp"
#include "library/settings.hpp"

#include <algorithm>
#include <array>

namespace corvale_desktop::cloud {

namespace {

constexpr std::array<std::string_view, 3> kPages{"terms", "notice", "privacy"};
constexpr std::array<std::string_view, 2> kAnchors{"drivers-that-you-record", "pilotos-que-registras"};

// The match is exact and case-sensitive: "terms" is found, "Terms" is not.
template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

}  // namespace

std::optional<std::string> legal_page_address(std::string_view page, const std::optional<std::string>& anchor) {
  if (!one_of(kPages, page)) return std::nullopt;
  std::string address = std::string(kLegalBaseUrl) + "/" + std::string(page);
  // An unknown anchor refuses the whole address instead of falling back to the bare page. Page and
  // anchor are checked separately, so each known anchor goes with each known page.
  if (anchor) {
    if (!one_of(kAnchors, *anchor)) return std::nullopt;
    address += "#" + *anchor;
  }
  return address;
}

std::optional<std::string> read_legal_acceptance(corvale_core::db::Connection& connection, std::string_view base_url,
                                                 std::string_view user_id) {
  auto stored = corvale_core::library::get_setting(connection, "legal_accepted_at");
  // A failed read of the setting and an unset one both end as none, so the caller cannot tell them
  // apart.
  if (!stored || !*stored) return std::nullopt;
  auto acceptance = corvale_core::json::parse<StoredAcceptance>(**stored);
  if (!acceptance) return std::nullopt;
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  if (acceptance->base_url != base_url || acceptance->user_id != user_id) return std::nullopt;
  return std::move(acceptance->accepted_at);
}

std::expected<void, std::string> apply_account_privacy_acceptance(corvale_core::db::Connection& connection,
                                                                  std::string_view base_url, std::string_view user_id,
                                                                  const cloud::ChoiceText& accepted_at) {
  namespace lib = corvale_core::library;
  constexpr std::string_view kKey = "legal_accepted_at";
  if (accepted_at.is_absent()) return {};
  if (accepted_at.is_null()) {
    if (auto deleted = lib::delete_setting(connection, kKey); !deleted) return std::unexpected(deleted.error().to_string());
    return {};
  }
  // The check comes before the write, so an unreadable time leaves the earlier acceptance in place
  // and still counts as success. What is stored is the text as received, not a reformatted time.
  if (!corvale_core::parse_rfc3339(accepted_at.value)) {
    corvale_core::log::warn("corvale_desktop::legal", "the time of the legal acceptance does not read; it is not stored");
    return {};
  }
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  auto text = corvale_core::json::to_json(StoredAcceptance{std::string(base_url), std::string(user_id), accepted_at.value});
  if (!text) return std::unexpected(text.error().message);
  if (auto set = lib::set_setting(connection, kKey, *text); !set) return std::unexpected(set.error().to_string());
  return {};
}

}  // namespace corvale_desktop::cloud
