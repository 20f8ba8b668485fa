// The cloud's answer to one pushed session edit, and the pending edits and batches the push sends.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../journal/journal_fixture.hpp"
#include "base/json/json.hpp"
#include "clock.hpp"
#include "library/journal/ack.hpp"
#include "library/journal/people_edits.hpp"
#include "library/journal/session_groups.hpp"
#include "library/journal/journal.hpp"
#include "library/journal/pull.hpp"
#include "library/journal/push.hpp"
#include "library/journal/server_images.hpp"
#include "library/journal/session_values.hpp"

namespace corvale_core::library::journal {
namespace {

// Works on one session, s1, known to the cloud as C1. Its label starts as "Before", so a test can
// tell the untouched value from a local edit and from the cloud's value.
class Acknowledgement : public JournalTest {
 protected:
  void SetUp() override {
    JournalTest::SetUp();
    testkit::seed_session(c(), "s1", {{"cloud_id", "C1"}, {"label", "Before"}});
    device_ = get_or_create_device_id(c()).value();
  }

  // Makes a real local edit, which adds a journal row and a "local_edit" history row, and returns
  // the edit id an answer must name.
  std::string edit_label(std::string_view label) {
    return edit_session_group(c(), "s1", "label", json::JsonValue(label), now()).value();
  }

  // The edit time is fixed, so two stamps made here differ only by device and edit id.
  json::JsonValue stamp(std::string_view device, std::string_view edit_id) {
    return json::JsonObject(
        {{"edit_device", device}, {"edit_id", edit_id}, {"edit_time", "2024-05-01T10:00:00.000Z"}});
  }

  // A stamp with this id marks a value as coming from this computer; the tests use other names for
  // values from elsewhere.
  std::string device_;
};

// Feeds one answer per case to the acknowledgement of a fresh "Mine" edit and compares the
// journal, conflicts, label and history as one string.
TEST_F(Acknowledgement, EachOutcomeLeavesItsMark) {
  struct Case {
    std::string name;
    std::string outcome;
    json::JsonValue value;
    std::string stamp_device;  // empty: no stamp
    std::optional<std::int64_t> revision;
    std::optional<std::string> replaced_device;  // the device of a replaced value read from the versions
    AckAnswer answer;
    std::string state;  // journal rows / conflicts / label / history reasons
  };
  const std::string web_id = "018f0000-0000-7000-8000-0000000000aa";
  // The second flag of the answer is true in the rows that leave a conflict. Losing "Mine" to
  // "Theirs" gives 0/1/Theirs: the journal row is gone, one conflict is kept and the cloud's label
  // shows. Losing to an equal "Mine" leaves no conflict, since no value was lost. A label the
  // library refuses cannot be shown, so "Mine" stays, but the conflict is still kept. Only "retry
  // later" keeps the journal row, so that the edit can be sent again.
  const std::vector<Case> cases{
      {"applied", "applied", "Mine", "this", 2, std::nullopt, {true, false}, "0/0/Mine/local_edit"},
      {"applied over the web's value", "applied", "Mine", "this", 3, "web", {true, true},
       "0/1/Mine/local_edit,replaced_remote"},
      {"applied over this computer's value", "applied", "Mine", "this", 3, "this", {true, false}, "0/0/Mine/local_edit"},
      {"lost to another device", "lost", "Theirs", "other", 3, std::nullopt, {true, true},
       "0/1/Theirs/local_edit,lost"},
      {"lost to an equal value", "lost", "Mine", "other", 3, std::nullopt, {true, false}, "0/0/Mine/local_edit,lost"},
      {"lost to a value the library refuses", "lost", "bad\tlabel", "other", 3, std::nullopt, {true, true},
       "0/1/Mine/local_edit,lost"},
      {"retry later", "retry_later", "Mine", "", 2, std::nullopt, {false, false}, "1/0/Mine/local_edit"},
      {"refused", "refused_final", nullptr, "", std::nullopt, std::nullopt, {true, false}, "0/0/Mine/local_edit,refused"},
      {"an unknown word refuses", "created", nullptr, "", std::nullopt, std::nullopt, {true, false},
       "0/0/Mine/local_edit,refused"},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    // Clearing the rows by SQL, and setting the label the same way, gives each case the same start
    // without making a journal edit of the reset itself.
    testkit::run_sql(c(), "DELETE FROM sync_journal; DELETE FROM sync_conflicts; DELETE FROM sync_history; "
                          "DELETE FROM sync_server_images; DELETE FROM sync_records; DELETE FROM sync_acked_edits; "
                          "UPDATE sessions SET label = 'Before'");
    const std::string edit_id = edit_label("Mine");
    EditResult result{edit_id, t.outcome, "busy", "session", "C1", "label", t.value, nullptr, t.revision};
    // With an empty stamp_device neither line applies and the result goes out unstamped, as in the
    // retry and refusal cases.
    if (t.stamp_device == "this") result.stamp = stamp(device_, edit_id);
    if (t.stamp_device == "other") result.stamp = stamp("other-device", web_id);
    EditAck ack{result, scope_, device_, std::nullopt};
    if (t.replaced_device) {
      const bool mine = *t.replaced_device == "this";
      // The replaced value is "Web" in both cases, so the device in its stamp alone decides:
      // replacing another device's value makes a conflict, replacing this computer's own earlier
      // value does not.
      ack.replaced = ReplacedValue{"Web", stamp(mine ? device_ : "web", mine ? "00000000-0000-7000-8000-000000000001"
                                                                             : web_id)};
    }
    auto answered = ack_journal_edit(c(), ack, std::nullopt);
    ASSERT_TRUE(answered.has_value()) << answered.error().to_string();
    EXPECT_EQ(*answered, t.answer);
    // The inner ORDER BY hands the reasons to group_concat in the order they were written, so
    // "local_edit,lost" also checks the sequence.
    EXPECT_EQ(text("SELECT (SELECT count(*) FROM sync_journal) || '/' || (SELECT count(*) FROM sync_conflicts) || "
                   "'/' || (SELECT label FROM sessions WHERE id = 's1') || '/' || (SELECT group_concat(reason) FROM "
                   "(SELECT reason FROM sync_history ORDER BY rowid))"),
              t.state);
    // The same answer again finds nothing to do.
    if (t.answer.acknowledged) {
      // A "retry later" answer leaves its edit in the journal, so it is left out here: a second
      // answer would still find the edit.
      EXPECT_EQ(ack_journal_edit(c(), ack, std::nullopt).value(), (AckAnswer{false, false}));
    }
  }
}

// The push hands the acknowledgement the edit as it sent it; the answer must still find the journal
// as it stands now, exactly as when the edit is read again whole.
TEST_F(Acknowledgement, AnEditTakenAsSentIsAnsweredAsTheJournalNowHoldsIt) {
  struct Case {
    std::string name;
    std::string while_in_flight;  // SQL run, or "edit" for another edit of the group
    AckAnswer answer;
    std::string state;  // journal rows / images / label / acked edits / history reasons
  };
  // After "edited again" the answered edit leaves and the newer one stays, so the journal holds
  // one row and the label stays "Newer", although the cloud's "Theirs" is stored as an image.
  // After "taken back" no journal row matches the answer: nothing is acknowledged, and neither an
  // image nor an acknowledged edit is written.
  const std::vector<Case> cases{
      {"unchanged", "", {true, false}, "0/1/Theirs/1/local_edit"},
      {"edited again", "edit", {true, false}, "1/1/Newer/1/local_edit,local_edit"},
      {"taken back", "DELETE FROM sync_journal", {false, false}, "0/0/Mine/0/local_edit"},
      {"session under another cloud id since", "UPDATE sessions SET cloud_id = 'C9'", {true, false},
       "0/1/Theirs/1/local_edit,pull"},  // the answered id is adopted and its values shown
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    std::vector<std::string> states;
    // Each case runs twice from the same start, first letting the acknowledgement read the edit
    // itself, then handing it the copy taken before the change in flight. Both runs must end in
    // the same state.
    for (const bool taken_as_sent : {false, true}) {
      testkit::run_sql(c(), "DELETE FROM sync_journal; DELETE FROM sync_history; DELETE FROM sync_server_images; "
                            "DELETE FROM sync_records; DELETE FROM sync_acked_edits; "
                            "UPDATE sessions SET label = 'Before', cloud_id = 'C1'");
      const std::string edit_id = edit_label("Mine");
      auto pending = read_pending_journal_edits(c(), scope_, 0, 10).value();
      ASSERT_EQ(pending.size(), 1u);
      // The first send comes before the change in flight, so pending[0] is the edit as sent and
      // may be out of date by the time the answer arrives.
      ASSERT_TRUE(first_send_journal_edits(c(), pending[0], device_).has_value());
      if (t.while_in_flight == "edit") edit_label("Newer");
      else if (!t.while_in_flight.empty()) testkit::run_sql(c(), t.while_in_flight);
      // The answer says "applied" but carries "Theirs" where the edit said "Mine". The label that
      // results therefore shows that the cloud's value is taken, not the one that was sent. The
      // stamp is this computer's own, so no conflict is expected.
      EditAck ack{{edit_id, "applied", std::nullopt, "session", "C1", "label", "Theirs", stamp(device_, edit_id), 2},
                  scope_, device_, std::nullopt};
      auto answered = ack_journal_edit(c(), ack, std::nullopt, taken_as_sent ? &pending[0] : nullptr);
      ASSERT_TRUE(answered.has_value()) << answered.error().to_string();
      EXPECT_EQ(*answered, t.answer);
      states.push_back(text(
          "SELECT (SELECT count(*) FROM sync_journal) || '/' || (SELECT count(*) FROM sync_server_images) || '/' || "
          "(SELECT label FROM sessions WHERE id = 's1') || '/' || (SELECT count(*) FROM sync_acked_edits) || '/' || "
          "(SELECT group_concat(reason) FROM (SELECT reason FROM sync_history ORDER BY rowid))"));
    }
    EXPECT_EQ(states[0], t.state) << "read again whole";
    EXPECT_EQ(states[1], t.state) << "taken as sent";
  }
}

TEST_F(Acknowledgement, AFailingStepUndoesTheWholeAnswer) {
  const std::string edit_id = edit_label("Mine");
  // The trigger lets other history rows pass and stops the one this answer writes for the lost
  // edit, so the acknowledgement fails partway through.
  testkit::run_sql(c(), "CREATE TRIGGER no_history BEFORE INSERT ON sync_history WHEN NEW.reason = 'lost' "
                        "BEGIN SELECT RAISE(ABORT, 'history refused'); END");
  EditAck ack{{edit_id, "lost", std::nullopt, "session", "C1", "label", "Theirs", stamp("other", edit_id), 4},
              scope_, device_, std::nullopt};
  ASSERT_FALSE(ack_journal_edit(c(), ack, std::nullopt).has_value());
  // The edit is still waiting, no image was stored and the label is unchanged, so the answer can
  // be handled again later from the same start.
  EXPECT_EQ(count("SELECT count(*) FROM sync_journal"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM sync_server_images"), 0);
  EXPECT_EQ(text("SELECT label FROM sessions WHERE id = 's1'"), "Mine");
}

// The local edit clears the weight, and the cloud refuses it for good while still holding 40. For
// the two younger age groups the cloud's image must go and the weight stay empty; for an adult the
// image is stored and 40 shows again.
TEST_F(Acknowledgement, AFinalRefusalOfAMinorsClearedWeightDropsTheCloudsImage) {
  const std::string kid = create_people_record(
      c(), "driver", json::parse_json_value(R"({"name":{"first_name":"Kid"}})").value(), scope_, now())
                              ->first;
  // The age group belongs to the driver's record, so it reaches the session's weight only through
  // this link.
  testkit::run_sql(c(), "UPDATE sessions SET driver_id = '" + kid + "'");
  struct Case {
    std::string age_group;
    std::string state;  // images of the group / the session's weight
  };
  for (const Case& t : {Case{"under_14", "0/null"}, Case{"14_to_17", "0/null"}, Case{"adult", "1/40"}}) {
    SCOPED_TRACE(t.age_group);
    testkit::run_sql(c(), "DELETE FROM sync_journal; DELETE FROM sync_server_images; DELETE FROM sync_records; "
                          "UPDATE drivers SET age_group = '" + t.age_group + "'");
    const json::JsonValue weight = json::parse_json_value(R"({"driver_weight_kg":40})").value();
    // A null value is the clearing of the group, and it is journaled like any other edit.
    const std::string edit_id = edit_session_group(c(), "s1", "setup_driver_weight", nullptr, now()).value();
    EditAck ack{{edit_id, "refused_final", "minor", "session", "C1", "setup_driver_weight", weight,
                 stamp("web", "018f0000-0000-7000-8000-0000000000bb"), 2},
                scope_, device_, std::nullopt};
    EXPECT_EQ(ack_journal_edit(c(), ack, std::nullopt).value(), (AckAnswer{true, false}));
    const json::JsonValue shown =
        read_session_group_value(c(), "s1", "setup_driver_weight").value().value_or(json::JsonValue());
    // The weight is compared by the group's own equality, so the check does not hang on how the
    // value read back is written as JSON. Anything that differs is printed as it stands, which
    // gives "null" for an empty weight.
    EXPECT_EQ(std::to_string(count("SELECT count(*) FROM sync_server_images WHERE group_name = "
                                   "'setup_driver_weight'")) +
                  "/" + (session_values_equal("setup_driver_weight", shown, weight) ? "40" : json::write_value(shown)),
              t.state);
  }
}

// Four edits are made and two may be sent. The session "local" has no cloud id, and C2 is known
// only through an image of another account, so both of their edits are held back.
TEST_F(Acknowledgement, PendingEditsAndBatches) {
  testkit::seed_session(c(), "s2", {{"cloud_id", "C2"}});
  testkit::seed_session(c(), "local", {});
  const Scope other{"https://cloud.example/api/v1", "user-2"};
  ASSERT_TRUE(store_server_image(c(), other, {"session", "C2", "C2", "label"}, "x", nullptr, 1).has_value());
  const std::string first = edit_label("One");
  edit_session_group(c(), "s2", "label", json::JsonValue("Held back"), now()).value();  // C2 known to user-2 only
  edit_session_group(c(), "local", "label", json::JsonValue("No cloud id"), now()).value();
  const std::string second = edit_label("Two");

  auto pending = read_pending_journal_edits(c(), scope_, 0, 10).value();
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].edit_id, first);
  EXPECT_EQ(pending[0].scope, scope_) << "an unbound edit carries the account in memory";
  // The sequence number is an exclusive lower bound: reading on from the last edit's own number
  // finds nothing. A limit of zero reads nothing either.
  EXPECT_TRUE(read_pending_journal_edits(c(), scope_, pending[1].seq, 10).value().empty());
  EXPECT_TRUE(read_pending_journal_edits(c(), scope_, 0, 0).value().empty());

  // A limit of 1 is filled by the first edit, so "more" is set. The later call with a limit of 10
  // finds two edits, falls short of its limit and leaves "more" unset.
  auto batch = prepare_push_batch(c(), scope_, device_, 0, 1, std::nullopt).value();
  ASSERT_EQ(batch.entries.size(), 1u);
  EXPECT_TRUE(batch.more) << "a full read may leave edits behind";
  // Keeps the evidence and base stamp as first written, to be compared after the edit has been
  // sent a second time.
  const std::string sent = text("SELECT sent_evidence || sent_base_stamp FROM sync_journal WHERE edit_id = '" +
                                first + "'");
  // The local stamp is found by the session's local id and the group, not by its cloud id.
  const std::string group_stamp = "SELECT sent_evidence FROM sync_local_stamps WHERE base_url = '' AND record_key = "
                                  "'s1' AND group_name = 'label'";
  EXPECT_EQ(text(group_stamp), text("SELECT sent_evidence FROM sync_journal WHERE edit_id = '" + first + "'"))
      << "the group's local stamp holds the evidence its edit was sent with";
  // Starting from zero again takes the first edit a second time together with the second, as after
  // a push whose answer never came.
  auto again = prepare_push_batch(c(), scope_, device_, 0, 10, std::nullopt).value();
  ASSERT_EQ(again.entries.size(), 2u);
  EXPECT_FALSE(again.more);
  EXPECT_EQ(text("SELECT sent_evidence || sent_base_stamp FROM sync_journal WHERE edit_id = '" + first + "'"), sent)
      << "a resend keeps the first claim";
  // The second edit of the group names the first one as the value it replaced.
  const auto* base = again.entries[1].push_edit.find("base");
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(*base->as_object()->find("stamp")->as_object()->find("edit_id"), json::JsonValue(first));
  EXPECT_EQ(again.entries[1].edit.edit_id, second);
  // The group has one local stamp, and it moves on to the evidence of the edit sent last.
  EXPECT_EQ(text(group_stamp), text("SELECT sent_evidence FROM sync_journal WHERE edit_id = '" + second + "'"));

  // The request carries each object as the batch holds it, under an escaped device id.
  const std::string body = push_request_body("dev\"ice", again.entries);
  // Builds the expected body from separately serialized edits, with the device id passed raw so
  // that the JSON writer does the escaping. For dev"ice the quote must come out escaped in both.
  json::JsonArray objects;
  for (const PushEntry& entry : again.entries) objects.emplace_back(*serialize_pending_edit(entry.edit));
  EXPECT_EQ(body, json::write_value(json::JsonValue(
                      json::JsonObject({{"device_id", "dev\"ice"}, {"edits", std::move(objects)}}))));
  // Without entries the request still has its "edits" key, holding an empty array.
  EXPECT_EQ(push_request_body("d", {}), R"({"device_id":"d","edits":[]})");
}

// A batch step is one transaction: a failing first send leaves nothing of the step (not the clock
// measurement, the scope or the first sends before it), and the step, whole or failed, gives the
// connection its own temp_store setting back.
TEST_F(Acknowledgement, ABatchStepIsOneTransaction) {
  const std::string first = edit_label("One");
  const std::string second = edit_label("Two");
  // Sets a temp_store that can be recognised afterwards: SQLite reports FILE as 1, which the
  // checks below expect after both the failed and the successful step.
  testkit::run_sql(c(), "PRAGMA temp_store = FILE");
  // Only the second edit is refused, so the step fails when there is already a first send to undo.
  testkit::run_sql(c(), "CREATE TRIGGER refuse_second BEFORE UPDATE OF sent_evidence ON sync_journal WHEN OLD.edit_id = '" +
                            second + "' BEGIN SELECT RAISE(ABORT, 'refused for the test'); END");
  const Measurement server{1'800'000'000'000, 1'700'000'000'000, 50'000, "boot-a"};
  // Three counts stand for what a step may write: the clock measurement, the scope setting and the
  // first sends. The same query after the failure must give the same text.
  const std::string before = text(
      "SELECT (SELECT count(*) FROM sync_clock_measurements) || '/' || (SELECT count(*) FROM settings WHERE key = "
      "'sync_scope') || '/' || (SELECT count(*) FROM sync_journal WHERE sent_evidence IS NOT NULL)");
  EXPECT_FALSE(prepare_push_batch(c(), scope_, device_, 0, 10, server).has_value());
  EXPECT_EQ(text("SELECT (SELECT count(*) FROM sync_clock_measurements) || '/' || (SELECT count(*) FROM settings "
                 "WHERE key = 'sync_scope') || '/' || (SELECT count(*) FROM sync_journal WHERE sent_evidence IS NOT "
                 "NULL)"),
            before);
  // The failed step must also close its transaction, or the statements that follow would run
  // inside it.
  EXPECT_FALSE(c().in_transaction());
  EXPECT_EQ(count("PRAGMA temp_store"), 1);

  testkit::run_sql(c(), "DROP TRIGGER refuse_second");
  // The same call succeeds once the trigger is gone, so the failed step left nothing behind that
  // blocks a retry.
  auto batch = prepare_push_batch(c(), scope_, device_, 0, 10, server);
  ASSERT_TRUE(batch.has_value());
  EXPECT_EQ(batch->entries.size(), 2u);
  // A first send writes both columns, so an edit with one of them missing would not be counted.
  EXPECT_EQ(count("SELECT count(*) FROM sync_journal WHERE sent_evidence IS NOT NULL AND sent_base_stamp IS NOT NULL"),
            2);
  EXPECT_EQ(count("SELECT count(*) FROM sync_clock_measurements"), 1);
  EXPECT_EQ(count("PRAGMA temp_store"), 1);
  // Entries come in the order the edits were made.
  EXPECT_EQ(first, batch->entries[0].edit.edit_id);
}

// A batch step writes its first sends at its end and reads what its own earlier first sends wrote
// from memory; it must send every edit exactly as the edits' own first sends, one after the other,
// do: here with two edits of one group in the step (the second's evidence takes the first's
// measurement once the first is sent), an image of this computer's earlier edit that arrived after
// the edits were made, an image of another device, a group sent in an earlier step, and an edit of
// the first group whose evidence alone was written before, followed by one more of that group.
TEST_F(Acknowledgement, ABatchStepSendsEachEditAsItsOwnFirstSendDoes) {
  testkit::seed_session(c(), "s2", {{"cloud_id", "C2"}, {"label", "Before"}});
  const auto sent_before = edit_session_group(c(), "s2", "label", json::JsonValue("Sent"), now()).value();
  auto earlier = read_pending_journal_edits(c(), scope_, 0, 10).value();
  ASSERT_EQ(earlier.size(), 1u);
  ASSERT_TRUE(first_send_journal_edits(c(), earlier[0], device_).has_value());
  // The journal row goes, as it would after an answer, while the group's local stamp from the
  // first send stays. The later edit "Three" then has an earlier sent value to name.
  testkit::run_sql(c(), "DELETE FROM sync_journal WHERE edit_id = '" + sent_before + "'");
  clock_.advance_ms(5);
  const TimeEvidence measured{1'700'000'000'000, 50'000, "boot-a",
                              Measurement{1'800'000'000'000, 1'700'000'000'000, 40'000, "boot-a"}};
  // Inserted by SQL to give the edit evidence with a measurement of its own. It must precede
  // "Two", the edit of the same group that is to take that measurement over.
  testkit::run_sql(c(), "INSERT INTO sync_journal (edit_id, session_id, group_name, value, evidence, source, "
                        "created_at) VALUES ('018f0000-0000-7000-8000-0000000000b1', 's1', 'label', '\"One\"', '" +
                            json::write_value(json::to_value(measured).value()) +
                            "', 'edit', '2023-11-14T22:13:20.000Z')");
  edit_label("Two");
  ASSERT_TRUE(edit_session_group(c(), "s1", "weather", json::JsonValue("wet"), now()).has_value());
  ASSERT_TRUE(edit_session_group(c(), "s2", "label", json::JsonValue("Three"), now()).has_value());
  clock_.advance_ms(5);
  // Writing the evidence before the batch leaves this edit half sent: the step must keep that
  // evidence and add the missing base stamp.
  const std::string half_sent = edit_label("Four");
  ASSERT_TRUE(stamp_sent_evidence(c(), half_sent, now()).has_value());
  clock_.advance_ms(5);
  edit_label("Five");
  for (const auto& [group, device] : {std::pair{"weather", device_}, std::pair{"label", std::string("other")}}) {
    // The time in 2030 lies after the clock of the edits, so these images are later than any local
    // edit, and the date is easy to find in a base stamp.
    json::JsonValue later = json::JsonObject({{"edit_device", device},
                                              {"edit_id", "00000000-0000-7000-8000-000000000001"},
                                              {"edit_time", "2030-01-01T00:00:00.000Z"}});
    ASSERT_TRUE(store_server_image(c(), scope_, {"session", "C1", "C1", group}, "Cloud", later, 4).has_value());
  }
  // Joining with a null gives null in SQL, and group_concat skips nulls, so an edit lacking its
  // evidence or base stamp drops out of the text. Local stamps without evidence stay visible as
  // "-".
  const auto sent_state = [&] {
    return text(
        "SELECT (SELECT group_concat(edit_id || '=' || sent_base_stamp || '|' || sent_evidence, ';') FROM (SELECT * "
        "FROM sync_journal ORDER BY seq)) || '/' || (SELECT group_concat(record_key || ':' || group_name || '=' || "
        "coalesce(sent_evidence, '-'), ';') FROM (SELECT * FROM sync_local_stamps ORDER BY record_key, "
        "group_name))");
  };
  // The one-by-one sends run in a transaction that is rolled back, so the batch starts from the
  // same database. Their results survive in the text and in the pending edits in memory.
  testkit::run_sql(c(), "BEGIN");
  auto pending = read_pending_journal_edits(c(), scope_, 0, 10).value();
  // In order: "One", "Two", the weather edit, "Three", "Four" and "Five". The indexes used below
  // rely on this order.
  ASSERT_EQ(pending.size(), 6u);
  // The edits are taken by reference because the first send fills in the sent evidence and base
  // stamp on the edit itself, which the comparisons below read.
  for (JournalEdit& edit : pending) ASSERT_TRUE(first_send_journal_edits(c(), edit, device_).has_value());
  const std::string one_by_one = sent_state();
  testkit::run_sql(c(), "ROLLBACK");
  // What the case is made to show: the image names the weather edit's base, and the second label
  // edit's evidence carries the first one's measurement.
  ASSERT_TRUE(pending[2].sent_base_stamp.has_value());
  EXPECT_NE(json::write_value(*pending[2].sent_base_stamp).find("2030-01-01"), std::string::npos);
  ASSERT_TRUE(pending[1].sent_evidence && pending[1].sent_evidence->measurement);
  EXPECT_EQ(pending[1].sent_evidence->measurement->server_ms, 1'800'000'000'000);

  auto batch = prepare_push_batch(c(), scope_, device_, 0, 10, std::nullopt);
  ASSERT_TRUE(batch.has_value()) << batch.error().to_string();
  ASSERT_EQ(batch->entries.size(), 6u);
  // Equal text means the batch wrote the same journal claims and local stamps as the separate
  // sends.
  EXPECT_EQ(sent_state(), one_by_one);
  // The last edit names the half-sent one, sent in the same step, as the value it replaced.
  ASSERT_TRUE(pending[5].sent_base_stamp.has_value());
  EXPECT_NE(json::write_value(*pending[5].sent_base_stamp).find(half_sent), std::string::npos);
  // The database can agree while the edits handed to the request do not, so the entries in memory
  // are compared as well.
  for (std::size_t i = 0; i < pending.size(); ++i) EXPECT_EQ(batch->entries[i].edit, pending[i]);
}

// A plan either continues from the saved horizon or starts again without one. These cases fix when
// missing kinds or lap keys make it start again.
TEST_F(Acknowledgement, PullPlanFollowsTheKindsAndLapKeysOfTheAccount) {
  const std::vector<std::string> five{"driver", "kart_profile", "driver_weight", "track_log_entry",
                                      "people_tombstone"};
  const std::string suffix = " " + scope_.base_url + " " + scope_.account_user_id;
  // The saved horizon "h-9" makes the two outcomes distinct: a plan that carries it continues, an
  // empty one starts from the beginning.
  testkit::run_sql(c(), "INSERT INTO sync_pull_state (base_url, account_user_id, horizon, pulled_at) VALUES ('" +
                            scope_.base_url + "', 'user-1', 'h-9', 'now')");
  struct Case {
    std::optional<std::string> kinds, tried, lap_keys;
    std::int64_t now;
    PullPlan plan;
  };
  // The plan's flag is true where the kinds cause the new start, and false where the lap keys do.
  // A failed try holds for 86,400,000 ms: tried at 1000, it still counts at 86,400,999 and has
  // lapsed at 86,401,000. "tried +" has no readable time and counts as lapsed. A list lacking
  // "people_tombstone" starts again unless a recent try is noted under its own key.
  const std::vector<Case> cases{
      {std::nullopt, std::nullopt, "ready", 0, {std::nullopt, true}},
      {"tried 1000", std::nullopt, "ready", 86'400'999, {"h-9", false}},
      {"tried 1000", std::nullopt, "ready", 86'401'000, {std::nullopt, true}},
      {"tried +", std::nullopt, "ready", 0, {std::nullopt, true}},
      {"driver,kart_profile,driver_weight,track_log_entry", std::nullopt, "ready", 0, {std::nullopt, true}},
      {"driver,kart_profile,driver_weight,track_log_entry", "0", "ready", 43'200'000, {"h-9", false}},
      {"driver,kart_profile,driver_weight,track_log_entry,people_tombstone", std::nullopt, std::nullopt, 0,
       {std::nullopt, false}},
      {"driver,kart_profile,driver_weight,track_log_entry,people_tombstone", std::nullopt, "tried 0", 86'399'999,
       {"h-9", false}},
      {"driver,kart_profile,driver_weight,track_log_entry,people_tombstone", std::nullopt, "tried 0", 86'400'000,
       {std::nullopt, false}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.kinds.value_or("-") + " / " + t.lap_keys.value_or("-") + " at " + std::to_string(t.now));
    // Cases set only some of the settings, so those of the case before must go. The first pattern
    // also covers the "sync_kinds_tried" key.
    testkit::run_sql(c(), "DELETE FROM settings WHERE key LIKE 'sync_kinds%' OR key LIKE 'sync_lap_keys%'");
    if (t.kinds) upsert_journal_setting(c(), "sync_kinds" + suffix, *t.kinds).value();
    if (t.tried) upsert_journal_setting(c(), "sync_kinds_tried" + suffix, *t.tried).value();
    if (t.lap_keys) upsert_journal_setting(c(), "sync_lap_keys" + suffix, *t.lap_keys).value();
    EXPECT_EQ(plan_change_feed_pull(c(), scope_, five, t.now).value(), t.plan);
  }
}

}  // namespace
}  // namespace corvale_core::library::journal
