// The cloud's driver and kart-profile links that wait for their person: shown once the person is on
// this computer (by its id, its cloud id or a former id), left alone where the session already
// links that person or a local edit of the link waits; and a page of people looks at the sessions
// that went to the cloud alone, however many of the library's own sessions never did.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "library/connection.hpp"
#include "library/journal/people_pull.hpp"
#include "library/journal/people_pulled.hpp"
#include "library/journal/pull.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/sql_steps.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_core::library::journal {
namespace {

const Scope kScope{"https://cloud.example/api/v1", "user-1"};
constexpr std::string_view kAnn = "018f0000-0000-7000-8000-0000000000a1";
constexpr std::string_view kAnnCloud = "018f0000-0000-7000-8000-0000000000c1";
constexpr std::string_view kBob = "018f0000-0000-7000-8000-0000000000a2";
constexpr std::string_view kKart = "018f0000-0000-7000-8000-0000000000a3";
constexpr std::string_view kKartCloud = "018f0000-0000-7000-8000-0000000000c3";

class WaitingLinks : public ::testing::Test {
 protected:
  void SetUp() override { set_people_pull_steps(journal_people_pull_steps()); }
  void TearDown() override { set_people_pull_steps(saved_steps_); }

  void person(std::string_view table, std::string_view id, std::optional<std::string_view> cloud_id) {
    testkit::insert_row(c_, table,
                        {{"id", id}, {"base_url", kScope.base_url}, {"account_user_id", kScope.account_user_id},
                         {"name", "Person"},
                         {"cloud_id", cloud_id ? std::optional(std::string(*cloud_id)) : std::nullopt}});
  }

  // A session of the cloud whose image of the group names `named`, linking `driver` here.
  void cloud_session(std::string_view id, std::string_view group, std::string_view named,
                     std::optional<std::string> driver = std::nullopt) {
    const std::string cloud = "cloud-" + std::string(id);
    testkit::seed_session(c_, id, {{"cloud_id", cloud}, {"driver_id", driver}});
    testkit::insert_row(c_, "sync_server_images",
                        {{"base_url", kScope.base_url}, {"account_user_id", kScope.account_user_id},
                         {"record_type", "session"}, {"record_id", cloud}, {"session_cloud_id", cloud},
                         {"group_name", group}, {"value", "\"" + std::string(named) + "\""}, {"record_revision", 1}});
  }

  std::string links() {
    return testkit::query_text(c_,
                               "SELECT group_concat(id || ':' || coalesce(driver_id, '-') || ':' || "
                               "coalesce(kart_profile_id, '-'), ' ') FROM (SELECT * FROM sessions ORDER BY id)");
  }

  testkit::TempDir dir_;
  db::Connection c_ = testkit::new_library(dir_ / "library.sqlite");
  PeoplePullSteps saved_steps_ = people_pull_steps();
};

TEST_F(WaitingLinks, ALinkIsShownOnceItsPersonIsHereUnlessTheSessionHoldsItOrAnEditWaits) {
  person("drivers", kAnn, kAnnCloud);
  person("drivers", kBob, std::nullopt);
  person("kart_profiles", kKart, kKartCloud);
  testkit::insert_row(c_, "people_aliases",
                      {{"base_url", kScope.base_url}, {"account_user_id", kScope.account_user_id},
                       {"record_type", "driver"}, {"alias_id", "merged-ann"}, {"id", kAnn}});
  const std::string ann(kAnn);
  const std::string bob(kBob);
  cloud_session("s01", "driver", kAnn, ann);        // linked by the id
  cloud_session("s02", "driver", kAnnCloud, ann);   // linked by the cloud id
  cloud_session("s03", "driver", "merged-ann", ann);  // linked by a former id
  cloud_session("s04", "driver", kAnn);                              // waits: by the id
  cloud_session("s05", "driver", kAnnCloud, bob);   // waits: by the cloud id
  cloud_session("s06", "driver", "merged-ann");                      // waits: by a former id
  cloud_session("s07", "driver", "018f0000-0000-7000-8000-0000000000ff");  // the person is not here
  cloud_session("s08", "driver", kBob);                              // a local edit of the link waits
  testkit::insert_row(c_, "sync_journal",
                      {{"edit_id", "e1"}, {"session_id", "s08"}, {"group_name", "driver"}, {"value", "null"},
                       {"evidence", "{}"}, {"source", "edit"}, {"created_at", "t"}});
  cloud_session("s09", "kart_profile", kKartCloud);                  // waits: a kart profile
  testkit::seed_session(c_, "s10", {{"driver_id", bob}});            // never in the cloud

  auto shown = show_waiting_people_links(c_, kScope);
  ASSERT_TRUE(shown.has_value()) << shown.error().to_string();
  EXPECT_EQ(*shown, 4u);
  EXPECT_EQ(links(), "s01:" + ann + ":- s02:" + ann + ":- s03:" + ann + ":- s04:" + ann + ":- s05:" + ann +
                         ":- s06:" + ann + ":- s07:-:- s08:-:- s09:-:" + std::string(kKart) + " s10:" + bob + ":-");
  EXPECT_EQ(testkit::query_text(c_, "SELECT group_concat(session_id || ' ' || group_name, ',') FROM (SELECT * FROM "
                                    "sync_history WHERE reason = 'pull' ORDER BY id)"),
            "s04 driver,s05 driver,s06 driver,s09 kart_profile");
  auto again = show_waiting_people_links(c_, kScope);
  ASSERT_TRUE(again.has_value()) << again.error().to_string();
  EXPECT_EQ(*again, 0u) << "a shown link waits no more";
}

// A page that brings a driver shows the link that waited for it; what it costs does not follow the
// sessions that were never in the cloud, with or without the planner's statistics (taken, as a
// library's own use leaves them, before anything went to the cloud).
TEST_F(WaitingLinks, APageOfPeopleCostsTheSameHoweverManyLocalSessionsTheLibraryHolds) {
  FeedRecord driver{"driver", std::string(kAnnCloud), "", 1, {}, std::nullopt};
  driver.groups.insert_or_assign("bio", json::JsonObject({{"stamp", nullptr}, {"value", "Quick"}}));
  PullPage page;
  page.scope = kScope;
  page.horizon = "h-1";
  page.records.push_back(std::move(driver));
  const auto page_steps = [&](int local_sessions, bool analyzed) {
    testkit::run_sql(c_, "SAVEPOINT measured");
    for (int i = 0; i < local_sessions; ++i) testkit::seed_session(c_, "local-" + std::to_string(i), {});
    if (analyzed) testkit::run_sql(c_, "ANALYZE");
    cloud_session("s-cloud", "driver", kAnnCloud);
    std::uint64_t shown = 0;
    const std::int64_t steps = testkit::vm_steps_of(c_, [&] {
      auto applied = pull_change_feed_page(c_, page, PulledPeople{});
      ASSERT_TRUE(applied.has_value()) << applied.error().to_string();
      shown = applied->shown;
    });
    EXPECT_EQ(testkit::query_text(c_, "SELECT coalesce(driver_id, '-') FROM sessions WHERE id = 's-cloud'"),
              testkit::query_text(c_, "SELECT id FROM drivers WHERE cloud_id = '" + std::string(kAnnCloud) + "'"))
        << "the page showed the link that waited for its driver";
    EXPECT_GT(shown, 1u);
    testkit::run_sql(c_, "ROLLBACK TO measured; RELEASE measured");
    return steps;
  };
  for (const bool analyzed : {false, true}) {
    SCOPED_TRACE(analyzed ? "analyzed" : "not analyzed");
    const std::int64_t few = page_steps(0, analyzed);
    const std::int64_t many = page_steps(1'000, analyzed);
    EXPECT_LT(many - few, 200) << "the page's steps with 1 session: " << few << ", with 1,001: " << many;
  }
}

}  // namespace
}  // namespace corvale_core::library::journal
