// Pulled people records shown on this computer: new rows, local edits that hold a group back, weight
// readings that wait for their driver, and deletions from another device over a local change.

#include <gtest/gtest.h>

#include <string>

#include "../journal/journal_fixture.hpp"
#include "base/json/json.hpp"
#include "library/journal/people_edits.hpp"
#include "library/journal/people_pulled.hpp"
#include "library/journal/server_images.hpp"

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

}  // namespace
}  // namespace corvale_core::library::journal
