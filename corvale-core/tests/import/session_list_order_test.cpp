// The text order of the session list: case-folded first, the texts themselves on a tie.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "library/session_list.hpp"

namespace corvale_core::library {
namespace {

TEST(SessionListOrder, FoldsCaseThenOrdersByBytes) {
  std::vector<std::string> texts{"beta", "Straße", "alpha", "STRASSE", "Beta", "älpha"};
  std::sort(texts.begin(), texts.end(),
            [](const std::string& a, const std::string& b) { return compare_text_ignoring_case(a, b) < 0; });
  // "straße" and "strasse" are different lower-case forms: "strasse" first.
  EXPECT_EQ(texts, (std::vector<std::string>{"alpha", "Beta", "beta", "STRASSE", "Straße", "älpha"}));
  EXPECT_EQ(compare_text_ignoring_case("abc", "abc"), std::strong_ordering::equal);
  EXPECT_EQ(compare_text_ignoring_case("ab", "abc"), std::strong_ordering::less);
}

}  // namespace
}  // namespace corvale_core::library
