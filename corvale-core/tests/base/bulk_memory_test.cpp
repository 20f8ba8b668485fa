#include "base/bulk_memory.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace corvale_core::bulk_memory {
namespace {

// Blocks cut side by side from one region keep their contents when a neighbour is freed (its
// pages go back) and when the region fills and the next block comes from a new one.
TEST(BulkMemory, BlocksKeepTheirValuesWhileNeighboursComeAndGo) {
  const std::vector<std::size_t> sizes{kBulkBlockBytes, 300'000, 3'000'001, kBulkBlockBytes + 1, 20'000'000,
                                       5'000'000,       7'777'777, 9'000'000, 11'000'000,          13'000'000};
  std::vector<BulkVector<std::uint8_t>> blocks;
  for (std::size_t i = 0; i < sizes.size(); ++i) blocks.emplace_back(sizes[i], static_cast<std::uint8_t>(i + 1));
  for (std::size_t i = 0; i < blocks.size(); i += 2) BulkVector<std::uint8_t>().swap(blocks[i]);
  blocks.emplace_back(kBulkBlockBytes * 3, std::uint8_t{99});
  for (std::size_t i = 1; i < sizes.size(); i += 2) {
    ASSERT_EQ(blocks[i].size(), sizes[i]);
    EXPECT_EQ(blocks[i].front(), i + 1);
    EXPECT_EQ(blocks[i].back(), i + 1);
    EXPECT_EQ(blocks[i][sizes[i] / 2], i + 1);
  }
  EXPECT_EQ(blocks.back().front(), 99);
}

// A freed block's room is taken by the next block that fits, and freed neighbours join into one
// room, while the blocks around them keep their values.
TEST(BulkMemory, FreedRoomIsTakenAgainAndJoinsItsNeighbours) {
  constexpr std::size_t kSize = 3'000'000;
  constexpr std::size_t kRoom = (kSize + 4095) / 4096 * 4096;
  std::vector<BulkVector<std::uint8_t>> blocks;
  for (std::size_t i = 0; i < 4; ++i) blocks.emplace_back(kSize, static_cast<std::uint8_t>(i + 1));
  const std::uint8_t* second = blocks[1].data();
  ASSERT_EQ(blocks[2].data(), second + kRoom) << "cut side by side";

  BulkVector<std::uint8_t>().swap(blocks[1]);
  blocks[1].assign(kSize, 22);
  EXPECT_EQ(blocks[1].data(), second);

  BulkVector<std::uint8_t>().swap(blocks[1]);
  BulkVector<std::uint8_t>().swap(blocks[2]);
  BulkVector<std::uint8_t> joined(2 * kRoom, 33);
  EXPECT_EQ(joined.data(), second);
  EXPECT_EQ(joined.back(), 33);
  for (std::size_t i : {0, 3}) {
    EXPECT_EQ(blocks[i].front(), i + 1);
    EXPECT_EQ(blocks[i].back(), i + 1);
  }
}

TEST(BulkMemory, ThreadsAllocateAndFreeAtOnce) {
  std::vector<std::thread> threads;
  std::vector<int> intact(4, 0);  // one int a thread: no shared words
  for (std::size_t t = 0; t < intact.size(); ++t) {
    threads.emplace_back([t, &intact] {
      bool ok = true;
      for (int round = 0; round < 20; ++round) {
        BulkVector<std::uint64_t> values(100'000 + t * 1000, t);
        values.push_back(t);
        for (std::uint64_t v : values) ok = ok && v == t;
      }
      intact[t] = ok ? 1 : 0;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int ok : intact) EXPECT_EQ(ok, 1);
}

}  // namespace
}  // namespace corvale_core::bulk_memory
