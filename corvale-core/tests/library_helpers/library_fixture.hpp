#pragma once

// A fresh library at the current schema version in a temporary folder.

#include <optional>

#include <gtest/gtest.h>

#include "base/db/connection.hpp"
#include "library/schema.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_core::library {

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { c_.emplace(testkit::library_at_version(dir_ / "library.sqlite", kSchemaVersion)); }
  db::Connection& c() { return *c_; }

  testkit::TempDir dir_;
  std::optional<db::Connection> c_;
};

}  // namespace corvale_core::library
