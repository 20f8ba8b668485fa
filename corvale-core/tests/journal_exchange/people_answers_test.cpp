// The cloud's answers to pushed edits of people records: the edit leaves the journal (or waits),
// history, conflicts and the local row follow the outcome, and a refused create refuses what leaned
// on the record.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../journal/journal_fixture.hpp"
#include "base/json/json.hpp"
#include "library/journal/ack.hpp"
#include "library/journal/journal.hpp"
#include "library/journal/people_answers.hpp"
#include "library/journal/people_edits.hpp"
#include "library/journal/people_steps.hpp"
#include "library/journal/push.hpp"
#include "testkit/sql_steps.hpp"

namespace corvale_core::library::journal {
namespace {

json::JsonValue answer_json(std::string_view text) { return json::parse_json_value(text).value(); }

class PeopleAnswers : public JournalTest {
 protected:
  void SetUp() override {
    JournalTest::SetUp();
    device_ = get_or_create_device_id(c()).value();
  }

  // A kart profile the cloud holds under its own id, with no edit waiting.
  std::string synced_kart(std::string_view chassis) {
    const std::string id = create_people_record(c(), "kart_profile",
                                                answer_json(R"({"name":"Tony","chassis":")" + std::string(chassis) +
                                                        R"("})"),
                                                scope_, now())
                               ->first;
    testkit::run_sql(c(), "UPDATE kart_profiles SET cloud_id = id; DELETE FROM sync_journal; DELETE FROM "
                          "sync_history");
    return id;
  }

  json::JsonValue stamp(std::string_view device, std::string_view edit_id) {
    return json::JsonObject(
        {{"edit_device", device}, {"edit_id", edit_id}, {"edit_time", "2024-05-01T10:00:00.000Z"}});
  }

  AckAnswer answer(EditResult result, std::optional<RecordAnswer> record = std::nullopt) {
    auto answered = ack_journal_edit(c(), EditAck{std::move(result), scope_, device_, std::nullopt}, record);
    EXPECT_TRUE(answered.has_value()) << answered.error().to_string();
    return answered.value_or(AckAnswer{});
  }

  std::string device_;
};

TEST_F(PeopleAnswers, AnsweredPeopleEditsAreNotSentAgain) {
  const std::string kart = synced_kart("KZ");
  const std::string driver =
      create_people_record(c(), "driver", answer_json(R"({"name":{"first_name":"Ann"}})"), scope_, now())->first;
  ASSERT_TRUE(edit_people_record(c(), scope_, "kart_profile", kart, "chassis", "OK", now()).has_value());

  auto batch = prepare_push_batch(c(), scope_, device_, 0, 10, std::nullopt).value();
  ASSERT_EQ(batch.entries.size(), 2u);
  for (const PushEntry& entry : batch.entries) {
    const JournalEdit& edit = entry.edit;
    const AckAnswer answered =
        answer({edit.edit_id, "applied", std::nullopt, edit.record_type, *edit.record_id, edit.group_name, edit.value,
                stamp(device_, edit.edit_id), 1});
    EXPECT_EQ(answered, (AckAnswer{true, false})) << edit.group_name;
  }
  EXPECT_TRUE(prepare_push_batch(c(), scope_, device_, 0, 10, std::nullopt).value().entries.empty());
  EXPECT_EQ(text("SELECT cloud_id FROM drivers WHERE id = '" + driver + "'"), driver) << "the create adopted its id";
  EXPECT_EQ(text("SELECT chassis FROM kart_profiles WHERE id = '" + kart + "'"), "OK");
}

TEST_F(PeopleAnswers, EachOutcomeOfAnEditLeavesItsMark) {
  struct Case {
    std::string name;
    std::string outcome;
    json::JsonValue value;          // the cloud's value
    std::string stamp_device;       // "this", "other" or "" (no stamp)
    std::optional<std::int64_t> revision;
    AckAnswer answer;
    std::string state;  // journal rows / conflicts (kind:kept source) / chassis / history reasons
  };
  const std::string other_id = "018f0000-0000-7000-8000-0000000000aa";
  const std::vector<Case> cases{
      {"applied", "applied", "OK", "this", 2, {true, false}, "0//OK/local_edit"},
      {"lost to another device", "lost", "KF", "other", 3, {true, true}, "0/replaced:other_device/KF/local_edit,lost"},
      {"lost to this computer's own value", "lost", "KF", "this", 3, {true, false}, "0//KF/local_edit,lost"},
      {"lost to an equal value", "lost", "OK", "other", 3, {true, false}, "0//OK/local_edit,lost"},
      {"retry later", "retry_later", "KZ", "", 3, {false, false}, "1//OK/local_edit"},
      {"refused without an image", "refused_final", nullptr, "", std::nullopt, {true, true},
       "0/refused:/KZ/local_edit,refused"},
      {"refused with the cloud's image", "nonsense", "KX", "other", 4, {true, true},
       "0/refused:other_device/KX/local_edit,refused"},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    testkit::run_sql(c(), "DELETE FROM kart_profiles; DELETE FROM sync_journal; DELETE FROM sync_conflicts; DELETE "
                          "FROM sync_history; DELETE FROM sync_server_images; DELETE FROM sync_records");
    const std::string kart = synced_kart("KZ");
    const std::string edit_id = edit_people_record(c(), scope_, "kart_profile", kart, "chassis", "OK", now()).value();
    EditResult result{edit_id, t.outcome, "busy", "kart_profile", kart, "chassis", t.value, nullptr, t.revision};
    if (t.stamp_device == "this") result.stamp = stamp(device_, edit_id);
    if (t.stamp_device == "other") result.stamp = stamp("other-device", other_id);
    EXPECT_EQ(answer(result), t.answer);
    EXPECT_EQ(text("SELECT (SELECT count(*) FROM sync_journal) || '/' || coalesce((SELECT group_concat(kind || ':' "
                   "|| coalesce(kept_source, '')) FROM sync_conflicts), '') || '/' || (SELECT chassis FROM "
                   "kart_profiles) || '/' || (SELECT group_concat(reason) FROM (SELECT reason FROM sync_history "
                   "ORDER BY rowid))"),
              t.state);
    if (t.outcome == "retry_later") {
      EXPECT_EQ(text("SELECT state || '/' || last_error FROM sync_journal"), "retry_later/busy");
    }
  }
}

TEST_F(PeopleAnswers, AnAppliedCreateSettlesEachGroupAgainstTheCloud) {
  struct Case {
    std::string name;
    std::string outcome;
    bool chassis_by_web;        // the cloud's chassis was set by another edit than the create
    bool previous_by_web;       // the cloud held another chassis before the create
    std::string state;          // conflicts (kind/group) / chassis / history reasons
  };
  const std::vector<Case> cases{
      {"every group as created", "applied", false, false, "/KZ/"},
      {"the cloud kept its own chassis", "adopted", true, false, "replaced/chassis/KF/lost"},
      {"the create replaced another chassis", "adopted", false, true, "replaced/chassis/KZ/replaced_remote"},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    testkit::run_sql(c(), "DELETE FROM kart_profiles; DELETE FROM sync_journal; DELETE FROM sync_conflicts; DELETE "
                          "FROM sync_history; DELETE FROM sync_server_images; DELETE FROM sync_records");
    const std::string kart =
        create_people_record(c(), "kart_profile", answer_json(R"({"name":"Tony","chassis":"KZ"})"), scope_, now())->first;
    const std::string create = text("SELECT edit_id FROM sync_journal");
    const json::JsonValue own = stamp(device_, create);
    const json::JsonValue web = stamp("web", "018f0000-0000-7000-8000-0000000000aa");
    RecordAnswer record;
    record.cloud_id = kart;
    record.groups = json::JsonObject(
        {{"name", json::JsonObject({{"stamp", own}, {"value", "Tony"}})},
         {"chassis", json::JsonObject({{"stamp", t.chassis_by_web ? web : own},
                                       {"value", t.chassis_by_web ? "KF" : "KZ"}})},
         {"deleted", json::JsonObject({{"stamp", own}, {"value", false}})}});
    if (t.previous_by_web) record.previous["chassis"] = FeedGroup{"KF", web};
    EXPECT_EQ(answer({create, t.outcome, std::nullopt, "kart_profile", kart, "create", nullptr, nullptr, 1}, record),
              (AckAnswer{true, t.chassis_by_web || t.previous_by_web}));
    EXPECT_EQ(text("SELECT coalesce((SELECT group_concat(kind || '/' || group_name) FROM sync_conflicts), '') || '/' "
                   "|| (SELECT chassis FROM kart_profiles) || '/' || coalesce((SELECT group_concat(reason) FROM "
                   "sync_history), '')"),
              t.state);
    EXPECT_EQ(text("SELECT cloud_id FROM kart_profiles"), kart);
    EXPECT_EQ(count("SELECT count(*) FROM sync_server_images"), 3);
  }
}

TEST_F(PeopleAnswers, ARefusedCreateRefusesTheRecordAndWhatLeansOnIt) {
  const std::string driver =
      create_people_record(c(), "driver", answer_json(R"({"name":{"first_name":"Ann"}})"), scope_, now())->first;
  const std::string reading =
      journal_weight_reading(c(), scope_, driver, answer_json("60"), answer_json(R"("2024-05-01")"), now()).value();
  const std::string create = text("SELECT edit_id FROM sync_journal WHERE record_type = 'driver' AND group_name = "
                                  "'create'");
  EXPECT_EQ(answer({create, "refused_final", std::nullopt, "driver", driver, "create", nullptr, nullptr, std::nullopt}),
            (AckAnswer{true, true}));
  EXPECT_EQ(text("SELECT refused || '/' || listed FROM drivers"), "The cloud refused this record./0");
  EXPECT_EQ(text("SELECT refused FROM driver_weight_readings WHERE id = '" + reading + "'"),
            "The cloud refused this driver: The cloud refused this record.");
  EXPECT_EQ(count("SELECT count(*) FROM sync_journal"), 0) << "the reading's edits leave the journal too";
  EXPECT_EQ(text("SELECT kind || '/' || group_name || '/' || reason FROM sync_conflicts"),
            "refused/create/The cloud refused this record.");
}

// The acknowledgement of a driver's create reads that driver's edits, not every driver's: a team's
// drivers made from the pilots are pushed 200 at a time, and each acknowledgement is made under
// the library's lock.
TEST_F(PeopleAnswers, TheAcknowledgementOfACreateCostsTheSameHoweverManyDriversWait) {
  const auto acknowledgement_steps = [&](int waiting) {
    testkit::run_sql(c(), "DELETE FROM drivers; DELETE FROM sync_journal; DELETE FROM sync_history; DELETE FROM "
                          "sync_server_images; DELETE FROM sync_records");
    const std::string driver =
        create_people_record(c(), "driver", answer_json(R"({"name":{"first_name":"Ann"}})"), scope_, now())->first;
    for (int i = 0; i < waiting; ++i) {
      const std::string name = R"({"name":{"first_name":"Pilot )" + std::to_string(i) + R"("}})";
      EXPECT_TRUE(create_people_record(c(), "driver", answer_json(name), scope_, now()).has_value());
    }
    const std::string create = text("SELECT edit_id FROM sync_journal WHERE record_id = '" + driver + "'");
    return testkit::vm_steps_of(c(), [&] {
      EXPECT_EQ(answer({create, "applied", std::nullopt, "driver", driver, "create", nullptr, stamp(device_, create), 1}),
                (AckAnswer{true, false}));
    });
  };
  const std::int64_t few = acknowledgement_steps(3);
  const std::int64_t many = acknowledgement_steps(600);
  EXPECT_LT(many, few + 300) << "with 3 drivers waiting: " << few << " steps";
}

}  // namespace
}  // namespace corvale_core::library::journal
