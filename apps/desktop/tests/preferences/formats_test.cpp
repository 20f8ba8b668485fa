// The format choices on a real library: refusals that store nothing, what a choice writes, the
// choice numbering, the merge of the account's formats, and the pending record that does not read.

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "cloud/records/account.hpp"
#include "preferences_fixture.hpp"

namespace corvale_desktop::testing {
namespace {

namespace db = corvale_core::db;
using cloud::ChoiceText;

// 2024-05-12T10:00:00.5Z, 5 s into boot b1.
const corvale_core::TimeEvidence kStamp{1'715'508'000'500, 5000, "b1", std::nullopt};

// Each choice is made at the same fixed kStamp, so entries from different choices in one test
// differ by word and number but not by time. Both helpers return whether anything changed, or the
// refusal text.
class FormatChoices : public PreferencesLibrary {
 protected:
  std::expected<bool, std::string> choose(FormatsChoice choice, std::optional<corvale_core::Scope> account = kAccount) {
    return with([&](db::Connection& c) { return choose_formats_in_library(c, choice, account, kStamp); });
  }
  std::expected<bool, std::string> merge(cloud::AccountFormats answer) {
    return with([&](db::Connection& c) { return apply_account_formats(c, kBase, "u1", answer); });
  }
};

TEST_F(FormatChoices, RefusesWordsOutsideTheListsAndStoresNothing) {
  struct Case {
    FormatsChoice choice;
    std::string error;
  };
  // Words are matched by exact case, and an empty word is refused, not taken as "no choice". When
  // several words are given, the whole choice stands or falls together: ymd beside h36 is not
  // stored either. With dmy and kpa only the date is named in the refusal.
  const std::vector<Case> cases{
      {{}, "no date format, no time format and no pressure unit to choose"},
      {{"YMD", std::nullopt, std::nullopt}, "unsupported date_format: YMD"},
      {{"", std::nullopt, std::nullopt}, "unsupported date_format: "},
      {{"ymd", "h36", std::nullopt}, "unsupported time_format: h36"},
      {{"dmy", std::nullopt, "kpa"}, "unsupported date_format: dmy"},
      {{std::nullopt, std::nullopt, "PSI"}, "unsupported pressure_unit: PSI"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose(c.choice), std::unexpected(c.error));
  }
  // The sequence setting is in the list because a refused choice must not use up a number.
  for (auto key : {"date_format", "time_format", "pressure_unit", "formats_pending", "formats_choice_seq"}) {
    EXPECT_EQ(setting(key), "-") << key;
  }
  EXPECT_EQ(cell(), "- - -");
}

TEST_F(FormatChoices, StoresTheWordsAndOneNumberedPendingEntryPerKindChosenTogether) {
  EXPECT_EQ(choose({"ymd", "h12", std::nullopt}), true);
  EXPECT_EQ(setting("date_format"), "ymd");
  EXPECT_EQ(setting("time_format"), "h12");
  EXPECT_EQ(setting("formats_choice_seq"), "1");
  // Both entries share this tail, number included, because they were chosen in one call. The sent
  // stamp has no key here until a send sets one.
  const std::string entry = R"("base_url":"https://cloud.test/api/v1","user_id":"u1",)"
                            R"("chosen_at":"2024-05-12T10:00:00.5Z","monotonic_ms":5000,"boot_id":"b1","choice_seq":1})";
  EXPECT_EQ(setting("formats_pending"),
            R"({"date_format":{"value":"ymd",)" + entry + R"(,"time_format":{"value":"h12",)" + entry + "}");
  EXPECT_EQ(cell(), "ymd h12 -");

  // The same words again: nothing to do. The stored word while another waits: a new entry.
  EXPECT_EQ(choose({"ymd", std::nullopt, std::nullopt}), false);
  set("date_format", "mdy");
  // The stored word is already mdy, but ymd still waits and would be sent to the cloud, so the
  // choice counts as a change and takes number 2.
  EXPECT_EQ(choose({"mdy", std::nullopt, std::nullopt}), true);
  EXPECT_EQ(setting("formats_choice_seq"), "2");
  const auto pending = read_formats_pending(setting("formats_pending")).value();
  EXPECT_EQ(pending.date_format->value, "mdy");
  EXPECT_EQ(pending.date_format->choice_seq, 2u);
  // A choice touches only the kinds it names, so the waiting time format keeps its number 1.
  EXPECT_EQ(pending.time_format->choice_seq, 1u);

  // Chosen signed out: no account, still numbered, not yet sent.
  EXPECT_EQ(choose({std::nullopt, std::nullopt, "psi"}, std::nullopt), true);
  EXPECT_NE(setting("formats_pending").find(R"("pressure_unit":{"value":"psi","base_url":null,"user_id":null,)"
                                            R"("chosen_at":"2024-05-12T10:00:00.5Z","monotonic_ms":5000,)"
                                            R"("boot_id":"b1","choice_seq":3})"),
            std::string::npos)
      << setting("formats_pending");
  EXPECT_EQ(cell(), "mdy h12 psi");
}

TEST_F(FormatChoices, NumbersPastTheStoredNumberAndEveryPendingEntry) {
  // The word bar also lands in the date slot below, which does not matter here because only the
  // numbers are looked at.
  auto entry = [](std::uint64_t seq) {
    return PendingField{"bar", std::nullopt, std::nullopt, "2024-05-12T10:00:00Z", {}, {}, {}, seq};
  };
  struct Case {
    std::string stored;
    std::uint64_t highest;
    std::uint64_t next;
  };
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // The next number is one more than the larger of the stored number and the highest waiting one.
  // A stored text that is no number in range is ignored: x7 leaves 9, giving 10, and
  // 18446744073709551616 is one past the 64-bit limit, leaving 3 and giving 4. "+12" does read as
  // 12 and gives 13. At the maximum the number stays put instead of wrapping to 0, which would
  // sort new choices before old ones.
  const std::vector<Case> cases{{"7", 9, 10}, {"x7", 9, 10}, {"+12", 9, 13}, {"-", 3, 4},
                                {"18446744073709551616", 3, 4}, {"5", kMax, kMax}};
  for (const auto& c : cases) {
    if (c.stored == "-") {
      unset("formats_choice_seq");
    } else {
      set("formats_choice_seq", c.stored);
    }
    // The higher number sits in the last slot, so looking only at the first waiting entry would
    // give too low a result.
    const PendingFormats pending{entry(3), std::nullopt, entry(c.highest)};
    EXPECT_EQ(with([&](db::Connection& conn) { return next_formats_choice_seq(conn, pending); }), c.next) << c.stored;
  }
}

TEST_F(FormatChoices, MergesTheAccountsFormatsUnderThePendingRules) {
  // Unknown stored text; a null of the cloud deletes it without counting as a change.
  set("time_format", "h99");
  // The change reported here comes from ymd alone: h99 was no known word to lose, and "12" is no
  // pressure unit, so it is not stored.
  EXPECT_EQ(merge({ChoiceText::of("ymd"), ChoiceText::null(), ChoiceText::of("12")}), true);
  EXPECT_EQ(setting("date_format"), "ymd");
  EXPECT_EQ(setting("time_format"), "-");
  EXPECT_EQ(setting("pressure_unit"), "-");
  EXPECT_EQ(cell(), "ymd - -");
  // Here the null removes a known word, ymd, and so does count as a change.
  EXPECT_EQ(merge({ChoiceText::null(), {}, {}}), true);
  EXPECT_EQ(setting("date_format"), "-");

  // A pending entry of this account wins; an unbound one is bound and wins; another account's gives way.
  set("date_format", "ymd");
  // The trailing slashes must not make this another account: addresses are compared in a normal
  // form, while the stored text stays as written.
  const PendingField mine{"ymd", "https://cloud.test/api/v1//", "u1", "2024-05-12T10:00:00Z", {}, {}, {}, 4};
  const PendingField unbound{"h12", std::nullopt, std::nullopt, "2024-05-12T10:00:00Z", 7, "b1", "2024-05-12T10:00:01.000Z", 5};
  const PendingField theirs{"psi", "https://other.test/api/v1", "u1", "2024-05-12T10:00:00Z", {}, {}, {}, 6};
  set("formats_pending", formats_pending_text({mine, unbound, theirs}).value());
  // Only bar is applied. The null does not delete ymd and h24 is not stored, because entries of
  // this account wait for those two kinds.
  EXPECT_EQ(merge({ChoiceText::null(), ChoiceText::of("h24"), ChoiceText::of("bar")}), true);
  EXPECT_EQ(setting("date_format"), "ymd");
  EXPECT_EQ(setting("time_format"), "-");
  EXPECT_EQ(setting("pressure_unit"), "bar");
  // Binding fills in the account and nothing else. The time, the number and the sent stamp must
  // survive, or a repeat would go out as a different operation.
  PendingField bound = unbound;
  bound.base_url = std::string(kBase);
  bound.user_id = "u1";
  EXPECT_EQ(read_formats_pending(setting("formats_pending")).value(), (PendingFormats{mine, bound, std::nullopt}));
}

TEST_F(FormatChoices, DropsAPendingRecordThatDoesNotRead) {
  // The records hold, in turn, a pressure word in the date slot, a chosen time and a sent time
  // that are no instants, a key given twice, and text that is no JSON. Such a record is deleted,
  // so it cannot block the account's values for good.
  const std::vector<std::string> unreadable{
      R"({"date_format":{"value":"psi","base_url":null,"user_id":null,"chosen_at":"2024-05-12T10:00:00Z"}})",
      R"({"time_format":{"value":"h12","base_url":null,"user_id":null,"chosen_at":"yesterday"}})",
      R"({"time_format":{"value":"h12","chosen_at":"2024-05-12T10:00:00Z","sent_chosen_at":"soon"}})",
      R"({"time_format":{"value":"h12","value":"h24","chosen_at":"2024-05-12T10:00:00Z"}})",
      "not json",
  };
  for (const auto& text : unreadable) {
    set("date_format", "ymd");
    set("formats_pending", text);
    // With the record gone, the cloud's value applies to every kind.
    EXPECT_EQ(merge({ChoiceText::of("mdy"), {}, {}}), true) << text;
    EXPECT_EQ(setting("formats_pending"), "-") << text;
    EXPECT_EQ(setting("date_format"), "mdy") << text;
  }
}

TEST(FormatTimes, WritesMillisecondsWithoutTrailingZeros) {
  struct Case {
    std::int64_t ms;
    std::string text;
  };
  // The fraction loses its trailing zeros, so 500 ms becomes .5 and a whole second has no fraction
  // at all. Times before 1970 round down to the second: -1 ms is second 59 of the previous minute
  // plus 999 ms, not a negative fraction.
  const std::vector<Case> cases{{0, "1970-01-01T00:00:00Z"},
                                {1'715'508'000'500, "2024-05-12T10:00:00.5Z"},
                                {1'715'508'000'120, "2024-05-12T10:00:00.12Z"},
                                {1'715'508'000'123, "2024-05-12T10:00:00.123Z"},
                                {-1, "1969-12-31T23:59:59.999Z"}};
  for (const auto& c : cases) EXPECT_EQ(format_utc_millis(c.ms), c.text) << c.ms;
  // The two refused values lie just outside the years 0000 to 9999, which is what a four-digit
  // year can hold: the first millisecond of year 10000, and the last one before year 0.
  EXPECT_FALSE(format_utc_millis(253'402'300'800'000).has_value());
  EXPECT_FALSE(format_utc_millis(-62'167'219'200'001).has_value());
}

}  // namespace
}  // namespace corvale_desktop::testing
