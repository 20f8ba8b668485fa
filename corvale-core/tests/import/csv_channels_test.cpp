// Every column of an imported CSV file is stored under a key of its own: a column whose key an
// earlier column took keeps a key made from its own name, with its own values.

#include <gtest/gtest.h>

#include "../library_helpers/library_fixture.hpp"
#include "library/import/import.hpp"
#include "library/telemetry.hpp"
#include "testkit/shared_files.hpp"

namespace corvale_core::library::import {
namespace {

using testkit::query_text;

TEST_F(LibraryTest, TheAimCsvSampleKeepsAllFourAccelerationColumns) {
  const std::string file = testkit::read_shared_file("testdata/aim-csv/quoted_export_head.csv");
  ASSERT_FALSE(file.empty());
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
  auto outcome = import_session_file(c(), bytes, "hash", {"quoted_export_head.csv", "/s/quoted_export_head.csv"});
  ASSERT_TRUE(outcome.has_value()) << to_string(outcome.error());

  EXPECT_EQ(query_text(c(), "SELECT group_concat(channel_key || '=' || original_name, ' ') FROM (SELECT * FROM "
                            "session_channels WHERE original_name LIKE '%Acc' AND original_name NOT LIKE '%LatAcc' "
                            "AND original_name NOT LIKE '%LonAcc' AND original_name NOT LIKE 'Vertical%' "
                            "ORDER BY channel_key)"),
            "gps_inlineacc=GPS InlineAcc gps_lateralacc=GPS LateralAcc inlineacc=InlineAcc lateralacc=LateralAcc");

  const Uuid lap = parse_uuid(query_text(c(), "SELECT id FROM laps")).value();
  const std::string_view keys[] = {"inlineacc", "lateralacc", "gps_inlineacc", "gps_lateralacc"};
  auto read = telemetry::read_lap_telemetry(c(), std::span(&lap, 1), keys);
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->size(), 1u);
  // The four data rows of the sample.
  const std::vector<std::pair<std::string_view, std::vector<double>>> expected{
      {"inlineacc", {-0.01, -0.00, -0.01, -0.01}},
      {"lateralacc", {0.03, 0.03, 0.02, 0.02}},
      {"gps_inlineacc", {0.0, 0.0, 0.0, 0.0}},
      {"gps_lateralacc", {0.0, 0.0, 0.0, 0.0}},
  };
  for (const auto& [key, values] : expected) {
    const std::vector<double>* stored = (*read)[0].find(key);
    ASSERT_NE(stored, nullptr) << key;
    ASSERT_EQ(stored->size(), values.size()) << key;
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_NEAR((*stored)[i], values[i], 1e-6) << key << " row " << i;
  }
}

}  // namespace
}  // namespace corvale_core::library::import
