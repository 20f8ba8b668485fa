/*
 * Builds the address of a legal page from fixed word lists, so a caller's text enters it only
 * after an exact, case-sensitive match.
 */
#include "legal.hpp"

#include <algorithm>
#include <array>

namespace corvale_desktop {

namespace {

constexpr std::array<std::string_view, 3> kPages{"terms", "notice", "privacy"};
constexpr std::array<std::string_view, 2> kAnchors{"drivers-that-you-record", "pilotos-que-registras"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

}  // namespace

std::optional<std::string> legal_page_address(std::string_view page, const std::optional<std::string>& anchor) {
  if (!one_of(kPages, page)) return std::nullopt;
  std::string address = std::string(kLegalBaseUrl) + "/" + std::string(page);
  if (anchor) {
    // An unknown anchor refuses the whole address instead of falling back to the top of the page.
    if (!one_of(kAnchors, *anchor)) return std::nullopt;
    address += "#" + *anchor;
  }
  return address;
}

}  // namespace corvale_desktop
