// Sending the waiting format choices, library side: the batches and their order, the send stamp
// against the account's last one and the cloud's clock, the operation id, and the answer that
// clears exactly what the cloud took.

#include <gtest/gtest.h>

#include <vector>

#include "preferences_fixture.hpp"
#include "sync/formats.hpp"

namespace corvale_desktop::testing {
namespace {

using namespace corvale_desktop::sync;

namespace db = corvale_core::db;
using corvale_core::Measurement;
using cloud::ChoiceText;


// Checks how waiting format choices are sent: grouping into batches, stamping, the request body
// and operation id, and the handling of the cloud's answer. The batch and clock tests work on
// plain values, while the FormatSending tests run against stored settings, where the record
// "formats_pending" and the account's last stamp are the shared state. A send goes through prepare
// first, which writes the stamp into the waiting record, and the batch it returns is what the
// answer step later compares with the store. The entries built here belong to account u1 on kBase
// and boot b1, and carry no sent stamp yet.
PendingField field(std::string value, std::string chosen_at, std::optional<std::uint64_t> seq = std::nullopt,
                   std::optional<std::int64_t> monotonic = std::nullopt) {
  return PendingField{std::move(value), std::string(kBase), "u1", std::move(chosen_at), monotonic, "b1",
                      std::nullopt,     seq};
}

// The batches as "kinds@lead chosen_at" texts, in send order.
std::vector<std::string> order_of(const PendingFormats& pending) {
  std::vector<std::string> out;
  for (const auto& batch : sync::group_pending_formats_for_send(pending)) {
    std::string kinds;
    for (const FormatKind kind : kFormatKinds) {
      if (pending_slot(batch, kind)) kinds += std::string(kinds.empty() ? "" : "+") + std::string(format_key(kind));
    }
    // The lead's time stands for the whole batch, because choices are grouped only when their
    // moment is the same.
    out.push_back(kinds + "@" + lead_field(batch)->chosen_at);
  }
  return out;
}

TEST(FormatBatches, GroupsChoicesOfOneMomentAndSendsInTheirOrder) {
  struct Case {
    std::string name;
    PendingFormats pending;
    std::vector<std::string> order;
  };
  // The number decides before the time: in the monotonic case number 3 goes before number 4,
  // although both times are equal and the date slot comes first. Between unnumbered batches the
  // instant decides, not the text: 10:00:00+02:00 is 08:00 UTC and so precedes 09:30:00Z, while a
  // plain text comparison would put it last.
  const std::vector<Case> cases{
      {"chosen together, then a later choice",
       {field("ymd", "2024-05-12T10:00:00Z", 1), field("h12", "2024-05-12T10:00:00Z", 1),
        field("psi", "2024-05-12T11:00:00Z", 2)},
       {"date_format+time_format@2024-05-12T10:00:00Z", "pressure_unit@2024-05-12T11:00:00Z"}},
      {"a numbered batch after every unnumbered one, even one chosen later",
       {field("ymd", "2024-05-12T08:00:00Z", 1), field("h12", "2024-05-12T12:00:00Z"), std::nullopt},
       {"time_format@2024-05-12T12:00:00Z", "date_format@2024-05-12T08:00:00Z"}},
      {"instants compared whatever their offset",
       {field("ymd", "2024-05-12T09:30:00Z"), field("h12", "2024-05-12T10:00:00+02:00"), std::nullopt},
       {"time_format@2024-05-12T10:00:00+02:00", "date_format@2024-05-12T09:30:00Z"}},
      {"an unreadable time after the readable ones",
       {field("ymd", "later"), field("h12", "2024-05-12T10:00:00Z"), std::nullopt},
       {"time_format@2024-05-12T10:00:00Z", "date_format@later"}},
      {"the same time of another monotonic reading is another batch",
       {field("ymd", "2024-05-12T10:00:00Z", 4, 1), field("h12", "2024-05-12T10:00:00Z", 3, 2), std::nullopt},
       {"time_format@2024-05-12T10:00:00Z", "date_format@2024-05-12T10:00:00Z"}},
      {"a lead without date is keyed by its time format, then its pressure unit",
       {std::nullopt, field("h12", "2024-05-12T10:00:00Z", 9), field("bar", "2024-05-12T09:00:00Z", 8)},
       {"pressure_unit@2024-05-12T09:00:00Z", "time_format@2024-05-12T10:00:00Z"}},
      {"equal keys keep the grouping's order",
       {field("ymd", "2024-05-12T10:00:00Z", 5, 1), field("h12", "2024-05-12T10:00:00Z", 5, 2), std::nullopt},
       {"date_format@2024-05-12T10:00:00Z", "time_format@2024-05-12T10:00:00Z"}},
  };
  for (const auto& c : cases) EXPECT_EQ(order_of(c.pending), c.order) << c.name;
}

TEST(FormatBatches, StampsOnTheCloudsClock) {
  // This entry offers both ways to reach the cloud's clock: a wall time of 10:00:30.5 and a
  // monotonic reading of 60 s in boot b1. The measurement's boot id settles which one counts.
  const PendingField entry = field("ymd", "2024-05-12T10:00:30.5Z", 1, 60'000);
  struct Case {
    std::string name;
    std::optional<Measurement> measurement;
    std::string stamp;
  };
  // The same-boot row gives 0 as its local wall time, so any use of the wall clock there would
  // throw the stamp far off. In the last row the 50 s reading belongs to boot b0 and cannot be
  // compared with the entry's 60 s, so the 2 s wall offset is added to 10:00:30.5.
  const std::vector<Case> cases{
      {"no measurement", std::nullopt, "2024-05-12T10:00:30.5Z"},
      // The cloud read 10:05:00 at 50 s into the same boot: the choice was 10 s later.
      {"same boot: by the monotonic clock", Measurement{1'715'508'300'000, 0, 50'000, "b1"}, "2024-05-12T10:05:10Z"},
      // Another boot: by the wall clocks' offset (the cloud 2 s ahead).
      {"another boot: by the wall clock", Measurement{1'715'508'002'000, 1'715'508'000'000, 50'000, "b0"},
       "2024-05-12T10:00:32.5Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(sync::formats_sent_chosen_at(entry, c.measurement), c.stamp) << c.name;
}

class FormatSending : public PreferencesLibrary {
 protected:
  // An empty result means the batch was not sent because the store no longer holds it. A library
  // error is a different outcome and throws through value(), which fails the test.
  std::optional<PendingFormats> prepare(const PendingFormats& batch, std::optional<Measurement> measurement = {}) {
    return with([&](db::Connection& c) { return sync::prepare_formats_send(c, kBase, "u1", batch, measurement); }).value();
  }
  // The address is given with a trailing slash on purpose, since the key must come out the same as
  // for the address without it.
  const std::string last_key = sync::formats_last_key("https://cloud.test/api/v1/", "u1");
};

// Stamps of one account must rise, so a candidate at or before the last stamp moves to one
// millisecond after it. That holds only while the last stamp is not too far ahead: 30 minutes
// ahead is followed, giving 10:30:30.501, but two hours ahead is ignored and the candidate
// 10:00:30.500 stands, which also sets the stored last stamp back.
TEST_F(FormatSending, StampsAfterTheAccountsLastStampAndKeepsTheStampOnARepeat) {
  EXPECT_EQ(last_key, "formats_last https://cloud.test/api/v1 u1");
  struct Case {
    std::string name;
    std::string previous;
    std::string stamp;
  };
  const std::vector<Case> cases{
      {"no previous stamp", "-", "2024-05-12T10:00:30.500Z"},
      {"previous 30 minutes later", "2024-05-12T10:30:30.500Z", "2024-05-12T10:30:30.501Z"},
      {"previous on the candidate", "2024-05-12T10:00:30.500Z", "2024-05-12T10:00:30.501Z"},
      {"previous two hours later", "2024-05-12T12:00:30.500Z", "2024-05-12T10:00:30.500Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PendingFormats batch{field("ymd", "2024-05-12T10:00:30.5Z", 1), std::nullopt, std::nullopt};
    set("formats_pending", formats_pending_text(batch).value());
    if (c.previous == "-") {
      unset(last_key);
    } else {
      set(last_key, c.previous);
    }
    const auto prepared = prepare(batch);
    ASSERT_TRUE(prepared.has_value());
    EXPECT_EQ(prepared->date_format->sent_chosen_at, c.stamp);
    EXPECT_EQ(setting(last_key), c.stamp);
    // The stamp has to be in the waiting record as well as in the returned batch, because a repeat
    // after a failed send finds it there.
    EXPECT_EQ(read_formats_pending(setting("formats_pending")).value(), *prepared);
    // A second send keeps the stamp and the key, and carries the same operation id.
    set(last_key, "2024-05-12T10:59:00.000Z");
    // The last stamp was just moved to 10:59, so stamping afresh would show up as a changed key.
    EXPECT_EQ(prepare(*prepared), prepared);
    EXPECT_EQ(setting(last_key), "2024-05-12T10:59:00.000Z");
    // The prepared entry has a sent stamp and the original has none, so equal ids show that the
    // stamp is not part of the id.
    EXPECT_EQ(sync::formats_choice_op_id("u1", *prepared->date_format), sync::formats_choice_op_id("u1", *batch.date_format));
  }
  // A batch that is no longer the stored one is not sent, and nothing is written.
  const PendingFormats stale{field("mdy", "2024-05-12T10:00:30.5Z", 1), std::nullopt, std::nullopt};
  const std::string before = setting("formats_pending");
  // The time and the number match the stored entry, but the word is mdy where the store holds ymd.
  EXPECT_EQ(prepare(stale), std::nullopt);
  EXPECT_EQ(setting("formats_pending"), before);
}

TEST_F(FormatSending, WritesTheBodyAndAStableOperationId) {
  const PendingFormats batch{field("ymd", "2024-05-12T10:00:00Z"), std::nullopt, field("psi", "2024-05-12T10:00:00Z")};
  // The body takes its chosen_at from the stamp passed in, not from the entries, and leaves out a
  // kind that was not chosen instead of writing null.
  EXPECT_EQ(corvale_core::json::write_value(sync::build_formats_put_body(batch, "2024-05-12T10:00:00.000Z")),
            R"({"chosen_at":"2024-05-12T10:00:00.000Z","date_format":"ymd","pressure_unit":"psi"})");
  const auto id = corvale_core::to_string(sync::formats_choice_op_id("u1", *batch.date_format));
  EXPECT_EQ(id.size(), 36u);
  // Index 14 is the version digit of a UUID in its usual text form, after eight digits, a dash,
  // four digits and a dash.
  EXPECT_EQ(id[14], '8');
  // The missing monotonic reading enters the id as an empty part. Its place must be kept, or the
  // boot id would move up into it and the id would change.
  EXPECT_EQ(id, corvale_core::to_string(corvale_core::uuid_v8_from_parts(
                    {"u1", "formats", "2024-05-12T10:00:00Z", "", "b1"})));
  EXPECT_NE(id, corvale_core::to_string(sync::formats_choice_op_id("u2", *batch.date_format)));
}

TEST_F(FormatSending, AnAnswerClearsWhatTheCloudTookAndKeepsAChoiceMadeMeanwhile) {
  set("date_format", "ymd");
  set("time_format", "h12");
  const PendingFormats batch{field("ymd", "2024-05-12T10:00:00Z", 1), field("h12", "2024-05-12T10:00:00Z", 1),
                             std::nullopt};
  set("formats_pending", formats_pending_text(batch).value());
  const auto sent = prepare(batch).value();
  // The user chose the 24-hour clock while the batch was on its way.
  PendingFormats stored = read_formats_pending(setting("formats_pending")).value();
  // The new entry differs from the sent one in word, time and number, so the answer to the old
  // batch must not clear it.
  stored.time_format = field("h24", "2024-05-12T10:01:00Z", 2);
  set("formats_pending", formats_pending_text(stored).value());
  set("time_format", "h24");

  const cloud::AccountFormats answer{ChoiceText::of("ymd"), ChoiceText::of("h12"), ChoiceText::of("bar")};
  EXPECT_EQ(with([&](db::Connection& c) { return sync::apply_formats_put_answer(c, kBase, "u1", sent, answer); }), true);
  // The date entry went because it still equalled the sent one. The answer's h12 does not replace
  // h24, since a waiting choice wins over the account, while bar is merged as nothing waits for
  // the pressure unit.
  EXPECT_EQ(read_formats_pending(setting("formats_pending")).value(),
            (PendingFormats{std::nullopt, stored.time_format, std::nullopt}));
  EXPECT_EQ(cell(), "ymd h24 bar");

  // An answer whose body did not read still clears what was taken, and merges nothing.
  const auto again = prepare(PendingFormats{std::nullopt, stored.time_format, std::nullopt}).value();
  EXPECT_EQ(with([&](db::Connection& c) { return sync::apply_formats_put_answer(c, kBase, "u1", again, std::nullopt); }),
            false);
  // Once the last entry is cleared the setting itself is gone, not left behind as an empty record.
  EXPECT_EQ(setting("formats_pending"), "-");
  EXPECT_EQ(cell(), "ymd h24 bar");
}

}  // namespace
}  // namespace corvale_desktop::testing
