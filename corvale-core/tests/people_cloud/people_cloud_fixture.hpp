/*
 * Tests write plain SQL rows straight into the library, call the code under test on the same
 * connection, and then compare printed rows with an expected text. The set-up stores scope_, and
 * scope_columns() puts that account's pair of values into the inserts, so the code under test
 * meets the rows under the account it is given. The readers go through rows(), which turns a whole
 * select into one ordered string, so a single comparison also catches a missing or surplus row.
 */
#pragma once

// A fresh library signed in to one account, with small writers of the people rows and the rows
// that name them, and readers that print a table's rows as one text (to compare a whole table).

#include <string>
#include <string_view>

#include "../journal/journal_fixture.hpp"
#include "library/people.hpp"

namespace corvale_core::library::journal {

class PeopleCloudTest : public JournalTest {
 protected:
  void SetUp() override {
    JournalTest::SetUp();
    // A failed ASSERT in SetUp is fatal, so GoogleTest skips the test body instead of running it
    // without a stored scope.
    ASSERT_TRUE(store_sync_scope(c(), scope_));
  }

  static std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }
  // An empty text means a missing value: "" becomes NULL, while C becomes 'C'. The readers print
  // such a NULL cloud id as "-".
  static std::string or_null(std::string_view text) { return text.empty() ? "NULL" : quoted(text); }

  void driver(std::string_view id, std::string_view cloud_id = "", std::string_view name = "Ada") {
    testkit::run_sql(c(), "INSERT INTO drivers (id, cloud_id, base_url, account_user_id, name, listed) VALUES (" +
                              quoted(id) + ", " + or_null(cloud_id) + ", " + scope_columns() + ", " + quoted(name) +
                              ", 1)");
  }
  void kart(std::string_view id, std::string_view cloud_id = "", std::string_view name = "OK kart") {
    testkit::run_sql(c(), "INSERT INTO kart_profiles (id, cloud_id, base_url, account_user_id, name, listed) "
                          "VALUES (" + quoted(id) + ", " + or_null(cloud_id) + ", " + scope_columns() + ", " +
                              quoted(name) + ", 1)");
  }
  // The weight goes into the SQL without quotes, so a test can pass "NULL" to get a reading
  // without a weight.
  void reading(std::string_view id, std::string_view driver_id, std::string_view day, std::string_view cloud_id = "",
               std::string_view weight = "60") {
    testkit::run_sql(c(), "INSERT INTO driver_weight_readings (id, cloud_id, base_url, account_user_id, driver_id, "
                          "recorded_on, weight_kg) VALUES (" + quoted(id) + ", " + or_null(cloud_id) + ", " +
                              scope_columns() + ", " + quoted(driver_id) + ", " + quoted(day) + ", " + std::string(weight) + ")");
  }
  // An empty driver or kart id leaves that link NULL. Naming an account puts the entry under that
  // account on the same base_url, to check that another account's rows are left alone.
  void track_log_entry(std::string_view id, std::string_view driver_id, std::string_view kart_id = "",
                       std::string_view account = "") {
    const std::string scope = account.empty() ? scope_columns() : quoted(scope_.base_url) + ", " + quoted(account);
    testkit::run_sql(c(), "INSERT INTO track_log_entries (base_url, account_user_id, id, day, utc_offset_minutes, "
                          "way_in, entered_at, entered_device_id, entered_by_name, entered_by_role, "
                          "person_driver_id, person_kart_profile_id) VALUES (" + scope + ", " + quoted(id) +
                              ", '2024-05-01', 0, 'typed', '2024-05-01T10:00:00Z', 'dev', 'Ada', 'driver', " +
                              or_null(driver_id) + ", " + or_null(kart_id) + ")");
  }
  // A session record of the cloud held by the account (or by another one).
  void synced_session(std::string_view cloud_id, std::string_view account) {
    testkit::run_sql(c(), "INSERT INTO sync_records (base_url, account_user_id, record_type, record_id, "
                          "record_revision) VALUES (" + quoted(scope_.base_url) + ", " + quoted(account) +
                              ", 'session', " + quoted(cloud_id) + ", 1)");
  }

  // The rows of a select of one text column, joined with " | ".
  std::string rows(std::string_view select) {
    // The inner select must name its column r. group_concat over no rows gives NULL, which
    // coalesce turns into "", so an empty table compares equal to an empty text.
    return text("SELECT coalesce(group_concat(r, ' | '), '') FROM (" + std::string(select) + ")");
  }
  // The last two digits are listed and archived: "x:C:Ada:10" is driver x with cloud id C, listed
  // and not archived.
  std::string drivers() {
    return rows("SELECT id || ':' || coalesce(cloud_id, '-') || ':' || name || ':' || listed || archived AS r FROM "
                "drivers ORDER BY id");
  }
  std::string karts() {
    return rows("SELECT id || ':' || coalesce(cloud_id, '-') || ':' || name || ':' || listed AS r FROM "
                "kart_profiles ORDER BY id");
  }
  std::string readings() {
    return rows("SELECT id || ':' || coalesce(cloud_id, '-') || ':' || driver_id || ':' || recorded_on AS r FROM "
                "driver_weight_readings ORDER BY id");
  }
  // Reads as type:old id>current id, so "driver:C>x" means that C now leads to x.
  std::string aliases() {
    return rows("SELECT record_type || ':' || alias_id || '>' || id AS r FROM people_aliases ORDER BY 1");
  }

  // Gives two values in a fixed order, so an insert must list base_url and account_user_id side by
  // side in that order.
  std::string scope_columns() const { return quoted(scope_.base_url) + ", " + quoted(scope_.account_user_id); }
};

}  // namespace corvale_core::library::journal
