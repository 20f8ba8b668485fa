#pragma once

// The account's language as the desktop answers it: language_state gives the code the program
// holds as the account's choice ("en" or "es"), or null when there is none.

#include <optional>
#include <string>

#include "base/json/json.hpp"

namespace corvale_desktop {

namespace json = corvale_core::json;

struct LanguageChoice {
  std::optional<std::string> choice;

  friend bool operator==(const LanguageChoice&, const LanguageChoice&) = default;
};

constexpr auto json_record(json::For<LanguageChoice>) {
  return json::record<LanguageChoice>("LanguageChoice", json::field("choice", &LanguageChoice::choice));
}

}  // namespace corvale_desktop
