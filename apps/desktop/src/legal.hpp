#pragma once

// The legal pages on the maker's web site: the terms, the notice and the privacy page, each in one
// place at the legal base address, with two section anchors (the same section in English and in
// Spanish).

#include <optional>
#include <string>
#include <string_view>

namespace corvale_desktop {

inline constexpr std::string_view kLegalBaseUrl = "https://corvale.app/morna/legal";

// The address of a legal page ("terms", "notice", "privacy"), at a section when an anchor
// ("drivers-that-you-record", "pilotos-que-registras") is given; none for any other page or anchor.
std::optional<std::string> legal_page_address(std::string_view page, const std::optional<std::string>& anchor);

}  // namespace corvale_desktop
