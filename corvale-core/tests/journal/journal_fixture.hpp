#pragma once

// A fresh library at the current schema version, signed in to one account, with a clock the test
// drives.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/db/connection.hpp"
#include "base/runtime/clock.hpp"
#include "clock.hpp"
#include "library/journal/evidence.hpp"
#include "library/schema.hpp"
#include "scope.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_core::library::journal {

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override { c_.emplace(testkit::library_at_version(dir_ / "library.sqlite", kSchemaVersion)); }
  db::Connection& c() { return *c_; }

  // The evidence of the clock's moment.
  TimeEvidence now() { return evidence_now(c(), clock_).value(); }

  std::int64_t count(std::string_view sql) { return testkit::query_int(c(), sql); }
  std::string text(std::string_view sql) { return testkit::query_text(c(), sql); }

  // Every row of the tables an edit writes, as one text, to show that nothing changed.
  std::string journal_state() {
    return text(
        "SELECT (SELECT count(*) FROM sync_journal) || '/' || (SELECT count(*) FROM sync_local_stamps) || '/' || "
        "(SELECT count(*) FROM sync_history) || '/' || (SELECT count(*) FROM drivers) || '/' || "
        "(SELECT count(*) FROM kart_profiles) || '/' || (SELECT count(*) FROM driver_weight_readings) || '/' || "
        "coalesce((SELECT group_concat(value) FROM settings WHERE key LIKE 'sync_last_edit%'), '-') || '/' || "
        "coalesce((SELECT group_concat(name || ':' || coalesce(short_name, '') || ':' || archived) FROM drivers), "
        "'-')");
  }

  testkit::TempDir dir_;
  std::optional<db::Connection> c_;
  runtime::ManualClock clock_{1'700'000'000'000, 50'000, "boot-a"};
  const Scope scope_{"https://cloud.example/api/v1", "user-1"};
};

}  // namespace corvale_core::library::journal
