/*
 * Checks how probe_import_bytes turns raw bytes and a kind string into a fingerprint. The outcome
 * has three forms: an error text, a success without a fingerprint, and a success that holds one,
 * which probe_ok unwraps. Chunked kinds are compared with summarize_xrk_bytes, while csv input
 * takes an AiM or a generic path, told apart here by the fields found and by the prefix of the
 * error text.
 */
#include "import_precheck.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "testkit/csv_writer.hpp"
#include "testkit/shared_files.hpp"
#include "testkit/source_paths.hpp"
#include "testkit/xrk_writer.hpp"
#include "xrk_parser.hpp"

namespace corvale_core {
namespace {

using namespace std::chrono;
using testkit::bytes_of;

// A failed probe is recorded without stopping the test, and a blank fingerprint comes back so that
// the caller's own comparisons still run. error() is evaluated only when the expectation fails, so
// it is not called on a success.
ImportFingerprint probe_ok(std::span<const std::uint8_t> bytes, std::string_view kind) {
  auto probed = probe_import_bytes(bytes, kind);
  EXPECT_TRUE(probed) << probed.error();
  EXPECT_TRUE(probed && *probed);
  return probed && *probed ? **probed : ImportFingerprint{};
}

// An unknown kind is a success without a fingerprint, not an error. Case matters: "XRK" is unknown
// although "xrk" is read.
TEST(ImportPrecheck, OnlyKnownKindsHaveAFingerprint) {
  for (std::string_view kind : {"zip", "xr", "xrkk", "XRK", ""}) {
    auto probed = probe_import_bytes(bytes_of("anything"), kind);
    ASSERT_TRUE(probed) << kind;
    EXPECT_FALSE(*probed) << kind;
  }
}

TEST(ImportPrecheck, ChunkedKindsUseTheXrkSummary) {
  const auto xrk = testkit::xrk_with_channels().bytes();
  EXPECT_EQ(probe_ok(xrk, "drk"), summarize_xrk_bytes(xrk).value());
  EXPECT_EQ(probe_ok(testkit::zlib_compress(xrk), "xrz"), summarize_xrk_bytes(xrk).value());

  const std::string not_chunked = "Invalid data format: Invalid XRK file: not a chunked file";
  EXPECT_EQ(probe_import_bytes(std::span(xrk).first(11), "xrk").error(), "xrk fingerprint failed: " + not_chunked);
  // These 20 bytes inflate without trouble and are then refused as not chunked, so the prefix says
  // fingerprint. Bytes that do not inflate get the inflate prefix instead.
  const std::string almost = "<hCNX and more bytes";
  EXPECT_EQ(probe_import_bytes(testkit::zlib_compress(bytes_of(almost)), "xrz").error(),
            "xrz fingerprint failed: " + not_chunked);
  EXPECT_EQ(probe_import_bytes(bytes_of("no zlib here"), "xrz").error(),
            "xrz inflate failed: xrz stream is not valid zlib");
}

TEST(ImportPrecheck, AimExportGivesDriverStartLapsAndPosition) {
  const auto quoted =
      probe_ok(bytes_of(testkit::read_shared_file("testdata/aim-csv/quoted_export_head.csv")), "csv");
  EXPECT_EQ(quoted.driver, "CMD");
  EXPECT_EQ(quoted.start_time_utc, UtcMillis{sys_days{2025y / December / 16} + 11h + 49min});
  EXPECT_EQ(quoted.lap_count, 9u);
  EXPECT_EQ(quoted.first_position, (std::pair{35.37349471, 138.93065078}));
  EXPECT_FALSE(quoted.device_id);

  const auto kart =
      probe_ok(bytes_of(testkit::read_shared_file("testdata/aim-csv/unquoted_export_head.csv")), "csv");
  EXPECT_EQ(kart.driver, "Nicholas Thorne");
  EXPECT_EQ(kart.start_time_utc, UtcMillis{sys_days{2022y / June / 19} + 15h + 42min});
  EXPECT_EQ(kart.lap_count, 16u);
}

TEST(ImportPrecheck, AimPositionIsLookedForInTheFirst1024DataLines) {
  testkit::AimCsvExport file = testkit::sample_aim_export(1025);
  file.metadata.erase(file.metadata.begin() + 7);  // no "Time" line
  // Rows 0 to 1023 lose their position; row 1024, the 1025th, is left as it was but lies past the
  // search window.
  for (std::size_t i = 0; i < 1024; ++i) {
    file.rows[i][2] = "0";
    file.rows[i][3] = "0.000";
  }
  const auto late = probe_ok(bytes_of(testkit::write_aim_csv(file)), "csv");
  EXPECT_FALSE(late.first_position);
  EXPECT_FALSE(late.start_time_utc);  // a date without a time gives no start
  EXPECT_EQ(late.driver, "Test Driver");
  // Index 1023 is the last row searched. Its longitude is still "0.000", so a zero in one
  // coordinate alone does not rule a position out.
  file.rows[1023][2] = "45.5";
  EXPECT_EQ(probe_ok(bytes_of(testkit::write_aim_csv(file)), "csv").first_position->first, 45.5);
}

TEST(ImportPrecheck, GenericCsvGivesTheFirstValidPosition) {
  // Header names are trimmed and matched without regard to case. Row 0 is passed over for its nan
  // and row 1 for being 0,0, so row 2 supplies the position.
  const auto found = probe_ok(bytes_of("time, LAT ,Lon\n0,nan,7\n1,0,0\n2,45.1,7.2\n3,46,8\n"), "csv");
  EXPECT_EQ(found.first_position, (std::pair{45.1, 7.2}));
  EXPECT_EQ(found.lap_count, 0u);
  EXPECT_FALSE(found.driver);
  EXPECT_FALSE(probe_ok(bytes_of("time,GPS Latitude,lon\n0,45,7\n"), "csv").first_position);
  EXPECT_FALSE(probe_ok(bytes_of(""), "csv").first_position);

  EXPECT_EQ(probe_import_bytes(bytes_of("lat,lon\n" + std::string(65537, '1')), "csv").error(),
            "generic CSV fingerprint failed: file exceeds a parse limit: MAX_LINE_BYTES is 65536, the file has at "
            "least 65537");
  EXPECT_EQ(probe_import_bytes(bytes_of("lat,\xFF\n"), "csv").error(),
            "generic CSV fingerprint failed: Invalid data format: CSV header error: record 1 (line 1): field 2 is not "
            "valid UTF-8: invalid UTF-8 sequence of 1 bytes from index 0");
  EXPECT_EQ(probe_import_bytes(bytes_of("lat,lon\n1,\xFF\n"), "csv").error(),
            "generic CSV fingerprint failed: Invalid data format: CSV row error: record 2 (line 2): field 2 is not "
            "valid UTF-8: invalid UTF-8 sequence of 1 bytes from index 0");
}

TEST(ImportPrecheck, AimFingerprintFailuresCarryTheirPrefix) {
  // The reported size is a lower bound: the line has 6 + 65537 = 65543 bytes, the message says at
  // least 65539.
  EXPECT_EQ(probe_import_bytes(bytes_of("Format,AiM CSV\nRacer," + std::string(65537, 'r') + "\n"), "csv").error(),
            "AiM CSV fingerprint failed: file exceeds a parse limit: MAX_LINE_BYTES is 65536, the file has at least "
            "65539");
}

}  // namespace
}  // namespace corvale_core
