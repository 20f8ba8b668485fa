// The words of a session's sync state and their numbers.

#include <gtest/gtest.h>

#include <string_view>

#include "sync_state.hpp"

namespace corvale_core {
namespace {

TEST(SyncStateWords, NumberedInOrder) {
  const std::string_view words[] = {"pending", "uploaded", "duplicate", "needs_review", "failed"};
  for (int number = 0; number < 5; ++number) {
    const auto state = static_cast<SyncState>(number);
    EXPECT_EQ(to_text(state), words[number]);
    EXPECT_EQ(parse_sync_state(words[number]), state);
  }
  for (std::string_view other : {"Pending", "needs-review", " failed", "", "synced"}) {
    EXPECT_EQ(parse_sync_state(other), std::nullopt) << other;
  }
}

}  // namespace
}  // namespace corvale_core
