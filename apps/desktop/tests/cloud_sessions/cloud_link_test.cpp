// Linking a local session to its cloud id shows the cloud's stored values on it; what that did is
// told in the log only.

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "cloud/sessions/cloud_link.hpp"
#include "library/journal/server_images.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/record_checks.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_desktop::cloud::sessions {
namespace {

namespace log = corvale_core::log;
namespace journal = corvale_core::library::journal;

// Puts one linked session and one stored cloud value in a library, then calls
// show_stored_cloud_values three times and reads what each call logged. The first shows the value,
// the second has nothing left to show, and the third fails in the database. Each step depends on
// the state the one before left, so their order cannot change.
TEST(ShowStoredCloudValues, LogsWhatItShowedAndWhatFailedButNothingWhenNothingWasShown) {
  testkit::TempDir dir("corvale-cloud-link");
  auto c = testkit::new_library(dir / "library.sqlite");
  const corvale_core::Scope scope{"https://cloud.example/api/v1", "user-1"};
  testkit::seed_session(c, "s1", {{"cloud_id", "C1"}, {"label", "Mine"}});
  ASSERT_TRUE(journal::store_server_image(c, scope, {"session", "C1", "C1", "label"},
                                          corvale_core::record_checks::json_value(R"("Theirs")"), nullptr, 3));
  log::Capture capture;
  const auto lines = [&] {
    std::vector<std::string> out;
    for (const auto& event : capture.events()) {
      out.push_back(std::string(log::to_text(event.level)) + " " + event.message + " " +
                    event.field("session_id").value_or("") + " " +
                    event.field("shown").value_or(event.field("error").has_value() ? "error" : ""));
    }
    // Emptied after each reading, so a list holds only the events since the last one.
    capture.clear();
    return out;
  };
  show_stored_cloud_values(c, scope, "s1", journal::GroupExtent::values);
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "INFO a session that took its cloud id shows the stored cloud values s1 1"}));
  show_stored_cloud_values(c, scope, "s1", journal::GroupExtent::values);  // shown already
  EXPECT_EQ(lines(), std::vector<std::string>{});

  // A new value is needed here: with the first one already shown there would be nothing to write,
  // and the trigger below would not fire.
  ASSERT_TRUE(journal::store_server_image(c, scope, {"session", "C1", "C1", "label"},
                                          corvale_core::record_checks::json_value(R"("Later")"), nullptr, 4));
  // Makes the write itself fail, which must end in a warning and not in an INFO line.
  testkit::run_sql(c, "CREATE TRIGGER keep_label BEFORE UPDATE OF label ON sessions BEGIN SELECT RAISE(ABORT, 'kept'); END");
  show_stored_cloud_values(c, scope, "s1", journal::GroupExtent::values);
  EXPECT_EQ(lines(), (std::vector<std::string>{"WARN could not show the stored cloud values of a session s1 error"}));
}

}  // namespace
}  // namespace corvale_desktop::cloud::sessions
