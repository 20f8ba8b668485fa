// Pulled people records shown on this computer: new rows, local edits that hold a group back, weight
// readings that wait for their driver, deletions from another device over a local change, and the
// people that a pull from the feed's beginning did not deliver.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../journal/journal_fixture.hpp"
#include "base/json/json.hpp"
#include "library/journal/people_edits.hpp"
#include "library/journal/people_lookups.hpp"
#include "library/journal/people_pull.hpp"
#include "library/journal/people_pulled.hpp"
#include "library/journal/pull.hpp"
#include "library/journal/server_images.hpp"
#include "library/journal/session_values.hpp"
#include "library/people.hpp"

namespace corvale_core::library::journal {
namespace {

json::JsonValue pulled_json(std::string_view text) { return json::parse_json_value(text).value(); }

constexpr std::string_view kPulledKart = "018f0000-0000-7000-8000-00000000c001";
constexpr std::string_view kPulledDriver = "018f0000-0000-7000-8000-00000000d001";
constexpr std::string_view kPulledReading = "018f0000-0000-7000-8000-00000000e001";

class PulledPeople : public JournalTest {
 protected:
  // What the page apply does before it shows a record: every group stored as a server image.
  FeedRecord pulled(std::string_view type, std::string_view id, std::int64_t revision, std::string_view groups) {
    FeedRecord record{std::string(type), std::string(id), "", revision, *pulled_json(groups).as_object(), std::nullopt};
    for (const auto& [group, raw] : record.groups) {
      const auto* object = raw.as_object();
      EXPECT_TRUE(store_server_image(c(), scope_, {type, id, std::nullopt, group}, *object->find("value"),
                                     *object->find("stamp"), revision)
                      .has_value());
    }
    return record;
  }

  std::uint64_t show(const FeedRecord& record, const PeoplePullPage* page = nullptr) {
    auto shown = show_pulled_people_record(c(), scope_, record, page, false);
    EXPECT_TRUE(shown.has_value()) << shown.error().to_string();
    return shown.value_or(0);
  }
};

TEST_F(PulledPeople, ANewRecordIsMadeAndALocalEditHoldsItsGroupBack) {
  const auto first = pulled("kart_profile", kPulledKart, 1,
                            R"({"name":{"value":"Tony","stamp":null},"chassis":{"value":"KZ","stamp":null},
                                "deleted":{"value":false,"stamp":null}})");
  EXPECT_EQ(show(first), 2u);
  EXPECT_EQ(text("SELECT name || '/' || chassis || '/' || listed || '/' || cloud_id FROM kart_profiles"),
            "Tony/KZ/0/" + std::string(kPulledKart));
  EXPECT_EQ(count("SELECT count(*) FROM sync_history WHERE reason = 'pull'"), 2);

  ASSERT_TRUE(edit_people_record(c(), scope_, "kart_profile", kPulledKart, "chassis", "OK", now()).has_value());
  const auto second = pulled("kart_profile", kPulledKart, 2,
                             R"({"name":{"value":"Tony 2","stamp":null},"chassis":{"value":"KF","stamp":null}})");
  EXPECT_EQ(show(second), 1u);
  EXPECT_EQ(text("SELECT name || '/' || chassis FROM kart_profiles"), "Tony 2/OK") << "the local edit keeps its value";
}

TEST_F(PulledPeople, AWeightReadingWaitsForItsDriver) {
  PeoplePullPage page;
  page.records[{"driver_weight", std::string(kPulledReading)}] =
      *pulled_json(R"({"driver_id":")" + std::string(kPulledDriver) + R"(","recorded_on":"2024-05-01"})").as_object();
  const auto reading = pulled("driver_weight", kPulledReading, 3, R"({"weight_kg":{"value":61.5,"stamp":null}})");
  EXPECT_EQ(show(reading, &page), 0u);
  EXPECT_EQ(count("SELECT count(*) FROM driver_weight_readings"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM sync_server_images WHERE group_name LIKE 'fact:%'"), 2);
  EXPECT_EQ(apply_waiting_readings(c(), scope_).value(), 0u) << "still no driver";

  show(pulled("driver", kPulledDriver, 1, R"({"name":{"value":{"first_name":"Ann"},"stamp":null}})"));
  EXPECT_EQ(apply_waiting_readings(c(), scope_).value(), 1u);
  EXPECT_EQ(text("SELECT driver_id || '/' || recorded_on || '/' || weight_kg FROM driver_weight_readings"),
            std::string(kPulledDriver) + "/2024-05-01/61.5");
  EXPECT_EQ(count("SELECT count(*) FROM sync_server_images WHERE group_name LIKE 'fact:%'"), 0);
  EXPECT_EQ(apply_waiting_readings(c(), scope_).value(), 0u) << "nothing waits any more";
}

TEST_F(PulledPeople, ADeletionElsewhereOverALocalChangeIsListedOnce) {
  show(pulled("kart_profile", kPulledKart, 1, R"({"name":{"value":"Tony","stamp":null}})"));
  ASSERT_TRUE(edit_people_record(c(), scope_, "kart_profile", kPulledKart, "chassis", "OK", now()).has_value());
  const std::string deletion =
      R"({"deleted":{"value":true,"stamp":{"edit_id":"018f0000-0000-7000-8000-0000000000aa","edit_device":"web",
          "edit_time":"2024-05-02T10:00:00.000Z"}}})";
  show(pulled("kart_profile", kPulledKart, 2, deletion));
  show(pulled("kart_profile", kPulledKart, 3, deletion));
  EXPECT_EQ(text("SELECT group_concat(kind || '/' || group_name || '/' || kept_source || '/' || replaced_value) FROM "
                 "sync_conflicts"),
            R"(deleted_elsewhere/chassis/web/"OK")");
  EXPECT_FALSE(record_deleted_elsewhere_conflict(c(), scope_, "kart_profile", kPulledKart, kPulledKart).value())
      << "the same deletion gives the same conflict id";
}

TEST_F(PulledPeople, AKartProfileDeletedInTheCloudLosesItsSessionLinks) {
  ASSERT_TRUE(store_sync_scope(c(), scope_));
  show(pulled("kart_profile", kPulledKart, 1, R"({"name":{"value":"Tony","stamp":null}})"));
  testkit::seed_session(c(), "local", {});
  testkit::seed_session(c(), "synced", {{"cloud_id", "C-synced"}});
  for (std::string_view session : {"local", "synced"}) {
    auto linked = edit_session_group(c(), session, "kart_profile", json::JsonValue(kPulledKart), now());
    ASSERT_TRUE(linked.has_value()) << to_string(linked.error());
  }
  ASSERT_EQ(count("SELECT count(*) FROM sessions WHERE kart_profile_id IS NOT NULL"), 2);

  show(pulled("kart_profile", kPulledKart, 2, R"({"deleted":{"value":true,"stamp":null}})"));
  EXPECT_EQ(count("SELECT count(*) FROM sync_journal WHERE group_name = 'kart_profile'"), 0)
      << "every link edit to the deleted profile is refused";
  EXPECT_EQ(text("SELECT group_concat(session_id || ':' || note, ',') FROM (SELECT * FROM sync_history WHERE reason = "
                 "'refused' ORDER BY session_id)"),
            "local:This kart profile was deleted.,synced:This kart profile was deleted.");
  EXPECT_EQ(count("SELECT count(*) FROM sessions WHERE id = 'local' AND kart_profile_id IS NOT NULL"), 0);
}

// A record's pending edits are listed once for all its groups: each listing walks the person's ids
// (its cloud id and every alias), and a pull shows 500 drivers of about ten groups a page under
// the library's lock.
TEST_F(PulledPeople, ARecordListsItsPendingEditsOnceForAllItsGroups) {
  const std::string groups =
      R"({"name":{"value":{"first_name":"Ann"},"stamp":null},"short_name":{"value":"ANN","stamp":null},)"
      R"("height_cm":{"value":170,"stamp":null},"bio":{"value":"Quick","stamp":null},)"
      R"("date_of_birth":{"value":"2000-01-01","stamp":null},"age_group":{"value":"senior","stamp":null}})";
  struct Steps {
    std::int64_t listing = 0;
    std::int64_t show = 0;
  };
  const auto steps_with_aliases = [&](int aliases) {
    testkit::run_sql(c(), "DELETE FROM drivers; DELETE FROM people_aliases; DELETE FROM sync_server_images; DELETE "
                          "FROM sync_records; DELETE FROM sync_history");
    show(pulled("driver", kPulledDriver, 1, R"({"bio":{"value":"New","stamp":null}})"));
    for (int i = 0; i < aliases; ++i) {
      testkit::insert_row(c(), "people_aliases",
                          {{"base_url", scope_.base_url}, {"account_user_id", scope_.account_user_id},
                           {"record_type", "driver"}, {"alias_id", "alias-" + std::to_string(i)},
                           {"id", std::string(kPulledDriver)}});
    }
    const FeedRecord record = pulled("driver", kPulledDriver, 2, groups);
    Steps steps;
    steps.listing = testkit::vm_steps_of(
        c(), [&] { EXPECT_TRUE(list_pending_people_edits(c(), scope_, "driver", kPulledDriver).has_value()); });
    steps.show = testkit::vm_steps_of(c(), [&] { EXPECT_GT(show(record), 0u); });
    return steps;
  };
  const Steps alone = steps_with_aliases(0);
  const Steps aliased = steps_with_aliases(40);
  const std::int64_t one_listing = aliased.listing - alone.listing;
  ASSERT_GT(one_listing, 200) << "the listing walks the 40 aliases";
  // The show lists the edits once, and its deletion check reads the same ids once more.
  EXPECT_LT(aliased.show - alone.show, 3 * one_listing)
      << "one listing of 40 aliases: " << one_listing << " steps; the show without aliases: " << alone.show;
}

// Sets the page apply's people steps for one test and puts the earlier ones back.
class WithPeopleSteps {
 public:
  WithPeopleSteps() : saved_(people_pull_steps()) { set_people_pull_steps(journal_people_pull_steps()); }
  ~WithPeopleSteps() { set_people_pull_steps(saved_); }

 private:
  PeoplePullSteps saved_;
};

TEST_F(PulledPeople, APullFromTheBeginningSetsAsideThePeopleItDidNotDeliver) {
  const WithPeopleSteps steps;
  ASSERT_TRUE(store_sync_scope(c(), scope_));
  constexpr std::int64_t kStarted = 1'700'000'000'000;  // 2023-11-14, after the rows' download below
  const std::string names = R"({"name":{"value":{"first_name":"Ann"},"stamp":null}})";
  struct Case {
    std::string label;
    std::vector<std::string> kinds;
    std::string people;  // drivers and kart profiles: listed, refused
  };
  const std::vector<Case> cases{
      {"feed without kart profiles", {"driver"}, "driver:1:-,kart_profile:1:-"},
      {"feed with both kinds", {"driver", "kart_profile"}, "driver:1:-,kart_profile:0:Kart profile not found"},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.label);
    ASSERT_TRUE(c().execute_batch("DELETE FROM sync_history; DELETE FROM drivers; DELETE FROM kart_profiles; DELETE FROM "
                            "sync_journal; DELETE FROM sync_server_images; DELETE FROM sync_records")
                    .has_value());
    show(pulled("driver", kPulledDriver, 1, names));
    show(pulled("kart_profile", kPulledKart, 1, R"({"name":{"value":"Tony","stamp":null}})"));
    ASSERT_TRUE(c().execute_batch("UPDATE drivers SET listed = 1; UPDATE kart_profiles SET listed = 1; UPDATE drivers SET "
                            "downloaded_at = '2020-01-01T00:00:00.000Z'; UPDATE kart_profiles SET downloaded_at = "
                            "'2020-01-01T00:00:00.000Z'")
                    .has_value());
    ASSERT_TRUE(edit_people_record(c(), scope_, "kart_profile", kPulledKart, "chassis", "OK", now()).has_value());
    testkit::seed_session(c(), "linked-" + t.label, {});
    ASSERT_TRUE(
        edit_session_group(c(), "linked-" + t.label, "kart_profile", json::JsonValue(kPulledKart), now()).has_value());

    PullPage page;
    page.scope = scope_;
    page.horizon = "h-1";
    page.complete = true;
    page.records.push_back(pulled("driver", kPulledDriver, 2, names));
    journal::PulledPeople people{.page = {}, .restart = true, .started_ms = kStarted, .asked_kinds = std::nullopt};
    people.page.kinds = t.kinds;
    ASSERT_TRUE(pull_change_feed_page(c(), page, people).has_value());

    EXPECT_EQ(text("SELECT group_concat(kind, ',') FROM (SELECT 'driver:' || listed || ':' || coalesce(refused, '-') "
                   "AS kind FROM drivers UNION ALL SELECT 'kart_profile:' || listed || ':' || coalesce(refused, '-') "
                   "FROM kart_profiles)"),
              t.people);
    const bool set_aside = t.kinds.size() == 2;
    EXPECT_EQ(count("SELECT count(*) FROM sync_journal"), set_aside ? 0 : 2)
        << "the profile's pending edit and the session's link to it";
    EXPECT_EQ(count("SELECT count(*) FROM sync_history WHERE reason = 'refused' AND note = 'Kart profile not found'"),
              set_aside ? 2 : 0);
  }

  // A later pull that delivers the profile lifts the refusal.
  show(pulled("kart_profile", kPulledKart, 3, R"({"name":{"value":"Tony","stamp":null}})"));
  EXPECT_EQ(text("SELECT coalesce(refused, '-') FROM kart_profiles"), "-");
}

}  // namespace
}  // namespace corvale_core::library::journal
