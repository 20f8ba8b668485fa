/*
 * Checks the list of sessions, the filter applied to it and the labels suggested for a session.
 * Entries come from one query_session_list call; a filter is then built once from a
 * SessionListQuery and tried on each entry after its date is parsed, so the filtering happens in
 * memory. The best racing lap of an entry must agree with what read_best_racing_lap gives for that
 * session alone. Label tests reuse the list fixture for its ids and database, while text matching
 * and label numbering are also tested without one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "library/session_labels.hpp"
#include "library/session_list.hpp"
#include "library/sessions.hpp"
#include "reads_fixture.hpp"

namespace corvale_core::library {
namespace {

using testkit::seed_lap;
using testkit::seed_session;
using testkit::seed_track;

class SessionListTest : public LibraryTest {
 protected:
  // An error marks the test as failed but does not stop it; the caller then gets an empty list.
  std::vector<SessionListEntry> list() {
    auto entries = query_session_list(c());
    EXPECT_TRUE(entries.has_value()) << (entries ? "" : entries.error().to_string());
    return entries ? std::move(*entries) : std::vector<SessionListEntry>{};
  }

  // The ids of the listed sessions that pass the filter built from the query.
  std::vector<std::string> filtered(const SessionListQuery& query) {
    const SessionListFilter filter = build_session_list_filter(query);
    std::vector<std::string> ids;
    const std::vector<SessionListEntry> entries = list();
    for (const SessionListEntry& entry : entries) {
      auto item = parse_session_row_date(entry);
      EXPECT_TRUE(item.has_value());
      // Names stand in for the sessions here, so the expected values can be short letters.
      if (item && session_matches_filter(filter, *item)) ids.push_back(entry.name);
    }
    // Sorting makes the result independent of the order in which the list returns its entries.
    std::ranges::sort(ids);
    return ids;
  }

  // n must be a single digit: it completes the eleven zeros to the twelve digits of a UUID's last
  // group.
  std::string id(int n) { return "5e55105e-0000-4000-8000-00000000000" + std::to_string(n); }
};

TEST_F(SessionListTest, EntriesCarryLapFiguresAndResolvedPeople) {
  seed_track(c(), kTrack, {{"name", "Circuit de SPA"}, {"short_name", "SPA"}, {"city", "Stavelot"}});
  testkit::insert_row(c(), "drivers",
                      {{"id", kDriver}, {"base_url", "b"}, {"account_user_id", "u"}, {"name", "Ana Lima"},
                       {"short_name", "ANA"}});
  testkit::insert_row(c(), "kart_profiles",
                      {{"id", kKart}, {"base_url", "b"}, {"account_user_id", "u"}, {"name", "Rotax"}});
  seed_session(c(), id(1),
               {{"name", "old"}, {"session_date", "2024-05-01"}, {"created_at", "2024-05-01T10:00:00Z"},
                {"track_id", kTrack}, {"driver_id", kDriver}, {"kart_profile_id", kKart},
                {"archived_at", "2024-06-01T00:00:00Z"}});
  seed_lap(c(), lap(1), id(1), 1, {{"lap_time_ms", 59000}, {"is_valid", 0}});
  seed_lap(c(), lap(2), id(1), 2, {{"lap_time_ms", 61000}});
  seed_lap(c(), lap(3), id(1), 3, {{"lap_time_ms", 61000}, {"is_best_lap", 1}});
  seed_session(c(), id(2), {{"name", "new"}, {"session_date", "2024-05-02"}});
  // An out lap that is both flagged and fast, which separates the two best-lap figures checked
  // below.
  seed_lap(c(), lap(4), id(2), 1, {{"lap_time_ms", 58000}, {"is_best_lap", 1}, {"lap_type", "out_lap"}});
  seed_session(c(), id(3), {{"name", "gone"}, {"deleted_at", "2024-06-01T00:00:00Z"}});

  const std::vector<SessionListEntry> entries = list();
  // Three sessions are seeded and two come back: the deleted one is left out, while the archived
  // one stays and only carries a mark. The later session_date comes first.
  ASSERT_EQ(entries.size(), 2u);
  const SessionListEntry& newer = entries[0];
  const SessionListEntry& older = entries[1];
  EXPECT_EQ(newer.name, "new");
  // best_lap_ms takes the out lap's time, but best_racing_lap stays empty because this session has
  // no racing lap.
  EXPECT_EQ(newer.best_lap_ms, 58000);
  EXPECT_EQ(newer.best_racing_lap, std::nullopt);
  EXPECT_EQ(older.lap_count, 3);
  // The flagged racing lap, as the session's page names it: a stored flag wins over lap 1's
  // smaller time.
  EXPECT_EQ(older.best_racing_lap, (BestRacingLap{lap(3), 61000}));
  EXPECT_EQ(older.best_lap_ms, 61000);
  EXPECT_TRUE(older.archived);
  EXPECT_EQ(older.track_library_name, "Circuit de SPA");
  EXPECT_EQ(older.driver_name, "Ana Lima");
  EXPECT_EQ(older.driver_short_name, "ANA");
  EXPECT_EQ(older.kart_profile_name, "Rotax");
  EXPECT_EQ(older.kart_profile_id, kKart);
  ASSERT_TRUE(older.metadata.has_value());

  testkit::run_sql(c(), "UPDATE kart_profiles SET deleted = 1");
  // The entries read earlier are a snapshot, so the list is queried again. A deleted profile takes
  // both its id and its name out of the entry.
  EXPECT_EQ(list()[1].kart_profile_id, std::nullopt);
  EXPECT_EQ(list()[1].kart_profile_name, std::nullopt);

  // One row with unreadable metadata fails the whole query, not just its own entry. This step
  // comes last because later calls to list() would fail too.
  testkit::run_sql(c(), "UPDATE sessions SET metadata = 'not json' WHERE name = 'new'");
  EXPECT_FALSE(query_session_list(c()).has_value());
}

// The best lap of a list entry is the one the session's page marks "Best": the first racing lap
// flagged best, else the fastest racing lap, valid or not, the lower number on equal times.
TEST_F(SessionListTest, TheBestLapIsTheOneTheSessionsPageMarks) {
  struct Lap {
    std::int64_t time_ms;
    std::string_view type;
    bool flagged;
    bool valid;
  };
  struct Case {
    std::string_view what;
    std::vector<Lap> laps;
    std::optional<int> best;  // the lap number, 1-based
  };
  // In the second case the in laps share the time 19950 and one is flagged, yet lap 3 wins as the
  // only racing lap. In the third, laps 2 and 3 tie at 60000 and lap 2 wins by its number,
  // although it is the one stored as not valid.
  const Case cases[] = {
      {"one racing lap that is not valid", {{19950, "racing", true, false}}, 1},
      {"two in laps flagged before a racing lap of the same time",
       {{19950, "in_lap", true, true}, {19950, "in_lap", false, true}, {19950, "racing", false, true}}, 3},
      {"equal times, none flagged", {{61000, "racing", false, true}, {60000, "racing", false, false}, {60000, "racing", false, true}}, 2},
      {"no racing lap", {{58000, "out_lap", true, true}}, std::nullopt},
  };
  int session = 0;
  // The loop variable c hides the fixture's c(), hence this->c() in the body.
  for (const Case& c : cases) {
    const std::string sid = "5e55105e-0000-4000-8000-0000000001" + std::to_string(10 + session);
    // session is captured by reference and raised on the next line, before the first call, so the
    // first case numbers its laps from 20, the second from 30. Every call in a turn sees the same
    // value, which keeps the ids consistent. n must stay below 10 or the ids of two cases would
    // overlap.
    const auto lap_of = [&](std::size_t n) { return "1a951105-0000-4000-8000-0000000001" + std::to_string(10 * (session + 1) + n); };
    ++session;
    seed_session(this->c(), sid);
    for (std::size_t n = 0; n < c.laps.size(); ++n) {
      const Lap& l = c.laps[n];
      seed_lap(this->c(), lap_of(n), sid, static_cast<std::int64_t>(n + 1),
               {{"lap_time_ms", l.time_ms}, {"lap_type", l.type}, {"is_best_lap", l.flagged ? 1 : 0}, {"is_valid", l.valid ? 1 : 0}});
    }
    auto best = read_best_racing_lap(this->c(), sid);
    ASSERT_TRUE(best.has_value()) << c.what;
    // The outer optional-like layer reports errors, the inner one a session without a racing lap.
    // Such a case ends here, since the comparison below dereferences the lap.
    if (!c.best) {
      EXPECT_EQ(*best, std::nullopt) << c.what;
      continue;
    }
    ASSERT_TRUE(best->has_value()) << c.what;
    EXPECT_EQ((*best)->lap_id, lap_of(static_cast<std::size_t>(*c.best - 1))) << c.what;
    EXPECT_EQ((*best)->lap_time_ms, c.laps[static_cast<std::size_t>(*c.best - 1)].time_ms) << c.what;
    const std::vector<SessionListEntry> entries = list();
    // Sessions of earlier cases are still in the table, so the entry is looked up by id and not by
    // position.
    const auto entry = std::ranges::find(entries, sid, &SessionListEntry::id);
    ASSERT_NE(entry, entries.end());
    EXPECT_EQ(entry->best_racing_lap, **best) << c.what << ": the whole list reads the same best lap";
  }
}

TEST_F(SessionListTest, FiltersByIdsWordsTextsAndDates) {
  // "Francorchamps" occurs only in this row, so the filter "franco" can find session a only
  // through its linked track.
  seed_track(c(), kTrack, {{"name", "Circuit de SPA"}, {"short_name", "Francorchamps"}});
  seed_session(c(), id(1),
               {{"name", "a"}, {"track_id", kTrack}, {"track_name", "Circuit de SPA"}, {"weather", "wet"},
                {"session_type", "race"}, {"pilot", "Émile"}, {"session_date", "2024-05-01"},
                {"metadata", R"({"vehicle":"Kart 100%"})"}});
  // Has a track name but no track_id, and that counts as unassigned even though a driver and
  // weather are set.
  seed_session(c(), id(2),
               {{"name", "b"}, {"track_name", "Lonato"}, {"weather", "dry"}, {"driver_id", kDriver},
                {"session_date", "2024-05-02"}, {"metadata", R"({"vehicle":"Kart 1000"})"}});
  seed_session(c(), id(3), {{"name", "c"}, {"track_name", "Spa"}, {"session_date", "2024-05-03"}});
  seed_session(c(), id(4), {{"name", "d"}, {"archived_at", "2024-06-01T00:00:00Z"}, {"pilot", "Bo"}});

  using Ids = std::vector<std::string>;
  // A field left out of the query does not restrict the result, except that archived sessions need
  // include_archived. A comma list matches if one of its parts does, with blanks trimmed and
  // "unassigned" standing for an empty column in upper or lower case. A driver_id that is not a
  // UUID is ignored, so "abc" keeps all three.
  struct Case {
    SessionListQuery query;
    Ids expected;
  };
  // session_type compares whole values and minds case: "Race" finds nothing, "race, heat" finds a.
  // Names match anywhere in the text and ignore case, with "_" as a wildcard, so "s_a" finds both
  // spellings of Spa. The escaped percent sign is literal and finds only "Kart 100%", while a
  // plain "100" also finds "Kart 1000". Accents are not stripped, so "emi" misses "Émile". Both
  // date limits are inclusive: 2 May to 2 May gives b.
  const std::vector<Case> cases{
      {{}, {"a", "b", "c"}},
      {{.include_archived = true}, {"a", "b", "c", "d"}},
      {{.track_id = "unassigned"}, {"b", "c"}},
      {{.track_id = "UNASSIGNED, " + std::string(kTrack)}, {"a", "b", "c"}},
      {{.track_id = std::string(kTrack)}, {"a"}},
      {{.track_unassigned = true}, {"b", "c"}},
      {{.driver_id = "abc"}, {"a", "b", "c"}},
      {{.driver_id = std::string(kDriver)}, {"b"}},
      {{.weather = "unassigned"}, {"c"}},
      {{.weather = "wet,unassigned"}, {"a", "c"}},
      {{.session_type = "Race"}, {}},
      {{.session_type = "race, heat"}, {"a"}},
      {{.track_name = "spa"}, {"a", "c"}},
      {{.track_name = "s_a"}, {"a", "c"}},
      {{.track_name = "franco"}, {"a"}},  // the track's short name
      {{.vehicle = "100\\%"}, {"a"}},
      {{.vehicle = "100"}, {"a", "b"}},
      {{.pilot = "ÉMI"}, {"a"}},  // folded over accented letters
      {{.pilot = "emi"}, {}},
      {{.unassigned = true}, {"b", "c"}},
      {{.date_from = std::chrono::year_month_day(std::chrono::year(2024), std::chrono::May, std::chrono::day(2)),
        .date_to = std::chrono::year_month_day(std::chrono::year(2024), std::chrono::May, std::chrono::day(2))},
       {"b"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(filtered(cases[i].query), cases[i].expected) << i;
}

TEST(MatchesTextFilter, FollowsSqlLikeOverCharacters) {
  EXPECT_TRUE(matches_text_filter("Circuit de SPA", "spa"));
  EXPECT_TRUE(matches_text_filter("ÅRE", "år"));
  EXPECT_TRUE(matches_text_filter("a_b", "a\\_b"));  // an escaped "_" is literal
  EXPECT_FALSE(matches_text_filter("axb", "a\\_b"));
  // A missing value matches nothing, not even an empty filter, just as NULL does with LIKE in SQL;
  // an empty text does match.
  EXPECT_FALSE(matches_text_filter(std::nullopt, ""));
  EXPECT_TRUE(matches_text_filter("", ""));
  // "_" must consume exactly one character, and there is none between a and b.
  EXPECT_FALSE(matches_text_filter("ab", "a_b"));
  EXPECT_TRUE(matches_text_filter("añb", "a_b"));  // "_" is one character, not one byte
}

class LabelSuggestionsTest : public SessionListTest {
 protected:
  // created_at ends in n, so among sessions of one day a higher n is the more recent. n must be a
  // single digit for the timestamp to stay well formed.
  void labelled(int n, std::string_view label, std::string_view date, std::optional<std::string_view> track_id,
                std::string_view track_name = "Lonato") {
    seed_session(c(), id(n),
                 {{"label", label}, {"session_date", date}, {"track_id", track_id}, {"track_name", track_name},
                  {"created_at", "2024-01-01T00:00:0" + std::to_string(n) + "Z"}});
  }
  // Expects a known session or none at all. For an unknown id the inner optional is empty, so the
  // tests of that case call suggest_session_labels directly.
  LabelSuggestions suggest(std::optional<std::string_view> session) {
    auto read = suggest_session_labels(c(), session);
    EXPECT_TRUE(read.has_value() && read->has_value());
    return read && *read ? **read : LabelSuggestions{};
  }
};

TEST_F(LabelSuggestionsTest, ProposesTheNextLabelOfTheDaysSeries) {
  seed_track(c(), kTrack);
  labelled(1, "Heat 2", "2024-05-01", kTrack);
  labelled(2, "Heat 1", "2024-05-01", kTrack);
  labelled(3, "Heat 3", "2024-05-01", kTrack);
  labelled(4, "Practice", "2024-05-01", kTrack);
  labelled(5, "Heat 9", "2024-05-01", std::nullopt);  // no track: another series
  labelled(6, "Heat 8", "2024-05-02", kTrack);        // another day

  LabelSuggestions s = suggest(id(1));
  // The highest number on the same day and track is 3, so 4 follows. Counting the other track's 9
  // would give "Heat 10".
  EXPECT_EQ(s.proposed, "Heat 4");
  // Newest first: the later day, then sessions 5, 4, 3 and 2 of the same day. Session 1's own
  // "Heat 2" is missing.
  EXPECT_EQ(s.labels, (std::vector<std::string>{"Heat 8", "Heat 9", "Practice", "Heat 3", "Heat 1"}));
  // Without a session there is no day or track to continue, so nothing is proposed, but all six
  // labels are offered.
  EXPECT_EQ(suggest(std::nullopt).proposed, std::nullopt);
  EXPECT_EQ(suggest(std::nullopt).labels.size(), 6u);

  // Without track ids, names equal after trimming and lower-casing make one track.
  EXPECT_EQ(suggest(id(5)).proposed, std::nullopt);
  // Session 5 was alone in its group, and its own "Heat 9" gave no proposal. With session 7 beside
  // it the series continues from "Run 1", not from the 9.
  labelled(7, "Run 1", "2024-05-01", std::nullopt, "  LONATO ");
  EXPECT_EQ(suggest(id(5)).proposed, "Run 2");

  auto missing = suggest_session_labels(c(), std::string_view(id(9)));
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, std::nullopt);
  // Ids are compared as exact text, so the same UUID in upper case is not found.
  std::string upper = id(1);
  std::ranges::transform(upper, upper.begin(), ::toupper);
  EXPECT_EQ(suggest_session_labels(c(), std::string_view(upper)).value(), std::nullopt);
}

TEST_F(LabelSuggestionsTest, ChoicesAreDistinctTrimmedAndCapped) {
  for (int n = 0; n < 60; ++n) {
    // The remainder is taken before the addition, so the seconds run from 10 to 59 and start again
    // at 10 for n = 50. The id suffix runs from 10 to 69, always two digits.
    seed_session(c(), "5e55105e-0000-4000-8000-0000000001" + std::to_string(10 + n),
                 {{"label", "Run " + std::to_string(n)}, {"session_date", "2024-04-01"},
                  {"created_at", "2024-01-01T00:00:" + std::to_string(10 + n % 50) + "Z"}});
  }
  labelled(1, "  Practice ", "2024-05-03", std::nullopt);
  labelled(2, "heat 1", "2024-05-02", std::nullopt);
  labelled(3, "Heat 1", "2024-05-02", std::nullopt);
  // Has the latest date, so it would head the list if blank labels were not dropped.
  labelled(4, "   ", "2024-05-04", std::nullopt);
  const LabelSuggestions s = suggest(std::nullopt);
  // "Practice" and one spelling of "Heat 1" leave room for 48 of the 60 older labels.
  ASSERT_EQ(s.labels.size(), 50u);
  EXPECT_EQ(s.labels[0], "Practice");
  EXPECT_EQ(s.labels[1], "Heat 1");  // the more recent spelling
  EXPECT_EQ(std::ranges::count(s.labels, "heat 1"), 0);

  // The session's own label hides its spellings, not its neighbours.
  const LabelSuggestions own = suggest(id(2));
  // Session 2 is labelled "heat 1", and labels that differ only in case count as one, so session
  // 3's "Heat 1" is hidden as well.
  EXPECT_EQ(std::ranges::count(own.labels, "Heat 1"), 0);
  EXPECT_EQ(own.labels[0], "Practice");
}

TEST(LabelSeries, SplitsANumberAfterOneBlank) {
  struct Case {
    std::string_view label;
    std::optional<LabelNumber> split;
  };
  // The label is trimmed first, so " 5" has no name left and does not split. Leading zeros are
  // lost (009 becomes 9) and extra blanks do not end up in the name. Seven digits are too many,
  // and the Arabic-Indic digit three shows that only ASCII digits count.
  const std::vector<Case> cases{
      {"Heat 2", LabelNumber{"Heat", 2}},  {" Race 009 ", LabelNumber{"Race", 9}},
      {"Heat  5", LabelNumber{"Heat", 5}}, {"Heat3", std::nullopt},
      {"2", std::nullopt},                 {"Run 1234567", std::nullopt},
      {"Run \u0663", std::nullopt},        {" 5", std::nullopt},
  };
  for (const Case& k : cases) EXPECT_EQ(split_label_number(k.label), k.split) << k.label;

  const std::vector<std::string> finals{"Heat 2", "Final 2"};
  // Both series stand at 2; the proposal continues the one given last.
  EXPECT_EQ(propose_next_label(finals), "Final 3");
  const std::vector<std::string> padded{"Race 009"};
  // Zero padding is not carried over: 009 leads to 10, not 010.
  EXPECT_EQ(propose_next_label(padded), "Race 10");
  // The label itself has 38 + 2 = 40 characters. When the next number needs one more, nothing is
  // proposed and the name is not cut.
  const std::vector<std::string> too_long{std::string(38, 'x') + " 9"};
  EXPECT_EQ(propose_next_label(too_long), std::nullopt);  // "... 10" would be 41 characters
}

}  // namespace
}  // namespace corvale_core::library
