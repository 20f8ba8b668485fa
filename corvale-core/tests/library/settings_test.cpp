/*
 * Checks the settings functions on a fresh library database: a key holds one value at a time, an
 * unset key reads as nullopt without an error, and a stored value of another SQL type fails the
 * read.
 */
#include "library/settings.hpp"

#include <gtest/gtest.h>

#include "library/schema.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_core::library {
namespace {

class Settings : public ::testing::Test {
 protected:
  void SetUp() override { c_.emplace(testkit::library_at_version(dir_ / "library.sqlite", kSchemaVersion)); }
  db::Connection& c() { return *c_; }

  testkit::TempDir dir_;
  std::optional<db::Connection> c_;
};

TEST_F(Settings, WriteReadReplaceDelete) {
  EXPECT_EQ(*query_setting_value(c(), "clock_rule_version"), std::nullopt);
  ASSERT_TRUE(set_setting(c(), "clock_rule_version", "1"));
  // The second write replaces the first; the row count of 1 below shows that no second row
  // appears.
  ASSERT_TRUE(set_setting(c(), "clock_rule_version", "2"));
  EXPECT_EQ(*get_setting(c(), "clock_rule_version"), "2");
  EXPECT_EQ(testkit::query_int(c(), "SELECT count(*) FROM settings"), 1);

  ASSERT_TRUE(set_setting(c(), "empty", ""));
  EXPECT_EQ(*query_setting_value(c(), "empty"), "");  // an empty text is a value, not unset

  EXPECT_EQ(*delete_setting(c(), "clock_rule_version"), 1);
  EXPECT_EQ(*query_setting_value(c(), "clock_rule_version"), std::nullopt);
  // The result is the number of rows removed, so an unknown key gives 0, not an error.
  EXPECT_EQ(*delete_setting(c(), "never_written"), 0);
}

TEST_F(Settings, AValueOfAnotherTypeIsAColumnTypeError) {
  // SQLite stores this literal as a blob, which the read refuses instead of converting.
  testkit::run_sql(c(), "INSERT INTO settings VALUES ('written_by_another_tool', x'3432')");
  auto value = query_setting_value(c(), "written_by_another_tool");
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error().to_string(), "sqlite: invalid column type Blob at index 0, name value");
}

}  // namespace
}  // namespace corvale_core::library
