/*
 * Checks how database rows become typed records, first with SELECTs of literals and then through
 * the library's own queries on seeded tables. The reading helpers take columns by position and
 * stop at the first one that does not fit its field; lenient fields turn unparsable text into an
 * absent value instead. The query tests cover the choice of the best lap, the order and contents
 * of the upload and review lists, and what is left out for trashed, unlisted or missing rows. The
 * last test needs no library and runs on plain rows.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "library/columns.hpp"
#include "library/comparison_context.hpp"
#include "library/queries.hpp"
#include "library/sync.hpp"
#include "library/tire_makes.hpp"
#include "reads_fixture.hpp"

namespace corvale_core::library {
namespace {

using testkit::insert_row;
using testkit::seed_lap;
using testkit::seed_session;
using testkit::seed_track;

class RowReadersTest : public LibraryTest {
 protected:
  // The one row of a SELECT of literals, read by `read`.
  template <typename Read>
  auto one(std::string_view sql, Read read) {
    // The return type follows from the reader, so the same helper serves the differing record
    // types below.
    return c().query_row(sql, {}, read);
  }
  // Dereferenced without a check, so the text has to be a valid UUID.
  Uuid uuid(std::string_view text) { return *parse_uuid(text); }
  // Takes one digit, 0 to 9, since a second would make the last group too long for a UUID. id(1)
  // is the same text as kSession and id(2) the same as kOther.
  std::string id(int n) { return "5e55105e-0000-4000-8000-00000000000" + std::to_string(n); }
};

// ---------------------------------------------------------------------------------------------
// Reading a row by its fields' types

struct Mixed {
  // The fields cover the kinds a column can be read into, with a nullable one beside a required
  // one. Their order here does not matter to the read: the arguments of read_fields are what line
  // up with the columns.
  Uuid id;
  std::optional<Uuid> track;
  std::int32_t number = 0;
  double real = 0.0;
  bool flag = false;
  std::optional<std::string> note;
  DateTime at;
  std::optional<json::JsonValue> json;
};

TEST_F(RowReadersTest, FieldsReadByTheirTypesInColumnOrder) {
  auto row =
      one("SELECT '5e55105e-0000-4000-8000-000000000001', NULL, 7, 3, 2, 'x', '2024-05-01T10:00:00Z', '[1]'",
          [](const db::Row& r) {
            // The first argument takes column 0, the next column 1, and so on, so this list has to
            // follow the SELECT exactly.
            return read_record<Mixed>([&](Mixed& m) {
              return read_fields(r, m.id, m.track, m.number, m.real, m.flag, m.note, m.at, m.json);
            });
          });
  ASSERT_TRUE(row.has_value()) << row.error().to_string();
  EXPECT_EQ(to_string(row->id), kSession);
  EXPECT_FALSE(row->track);
  EXPECT_EQ(row->number, 7);
  EXPECT_EQ(row->real, 3.0);  // an INTEGER widens to a real
  EXPECT_TRUE(row->flag);     // any non-zero integer
  EXPECT_EQ(row->note, "x");
  ASSERT_TRUE(row->json);
  EXPECT_TRUE(row->json->is_array());
}

TEST_F(RowReadersTest, TheFirstFailingColumnEndsTheRead) {
  struct Case {
    // Column numbers start at 0. The cases for columns 2, 3 and 4 also have a bad time in column
    // 6, and the error has to name the earlier one. Column 2 fails on a number one past the 32-bit
    // range, column 6 on a date without a time, and column 7 on text left over after complete
    // JSON.
    std::string_view sql;
    int column;
  } cases[] = {
      {"SELECT 'not a uuid', NULL, 1, 1.0, 0, NULL, '2024-05-01T10:00:00Z', NULL", 0},
      {"SELECT '5e55105e-0000-4000-8000-000000000001', NULL, 2147483648, 1.0, 0, NULL, 'x', NULL", 2},
      {"SELECT '5e55105e-0000-4000-8000-000000000001', NULL, 1, 'text', 0, NULL, 'x', NULL", 3},
      {"SELECT '5e55105e-0000-4000-8000-000000000001', NULL, 1, 1.0, NULL, NULL, 'x', NULL", 4},
      {"SELECT '5e55105e-0000-4000-8000-000000000001', NULL, 1, 1.0, 0, NULL, '2024-05-01', NULL", 6},
      {"SELECT '5e55105e-0000-4000-8000-000000000001', NULL, 1, 1.0, 0, NULL, '2024-05-01T10:00:00Z', '[1] "
       "x'",
       7},
  };
  for (const Case& test : cases) {
    auto row = one(test.sql, [](const db::Row& r) {
      return read_record<Mixed>([&](Mixed& m) {
        return read_fields(r, m.id, m.track, m.number, m.real, m.flag, m.note, m.at, m.json);
      });
    });
    ASSERT_FALSE(row.has_value()) << test.sql;
    // The column is looked for as a digit in the error's text, so the message has to keep naming
    // it.
    EXPECT_NE(row.error().to_string().find(std::to_string(test.column)), std::string::npos)
        << test.sql << ": " << row.error().to_string();
  }
}

TEST_F(RowReadersTest, LenientFieldsReadWhatDoesNotParseAsAbsent) {
  struct Lenient {
    std::optional<Uuid> id;
    std::optional<json::JsonValue> json;
  };
  // The same two texts would fail a strict read; here the row succeeds with both fields empty.
  auto row = one("SELECT 'not a uuid', '{broken'", [](const db::Row& r) {
    return read_record<Lenient>([&](Lenient& l) { return read_fields(r, lenient(l.id), lenient(l.json)); });
  });
  ASSERT_TRUE(row.has_value()) << row.error().to_string();
  EXPECT_FALSE(row->id);
  EXPECT_FALSE(row->json);
  auto wrong_class = one("SELECT 12, NULL", [](const db::Row& r) {
    return read_record<Lenient>([&](Lenient& l) { return read_fields(r, lenient(l.id), lenient(l.json)); });
  });
  EXPECT_FALSE(wrong_class.has_value());  // lenient parses texts; another storage class is still refused
}

// ---------------------------------------------------------------------------------------------
// Comparison context

TEST_F(RowReadersTest, ContextSessionPicksTheBestValidRacingLap) {
  testkit::run_sql(c(), "PRAGMA foreign_keys = OFF");  // a track id that names no track
  // The offset is beyond the 32-bit range and has to come back whole. The evidence is not JSON and
  // reads as absent without failing the row.
  seed_session(c(), kSession,
               {{"track_id", kTrack},
                {"metadata", R"({"time":"14:03:22"})"},
                {"sync_offset_ms", 3'000'000'000LL},
                {"sync_offset_evidence", "not json"},
                {"class", "ok"}});
  // The three fastest entries must lose: 50000 is invalid, 51000 is an out lap and 0 is no time.
  // That leaves the two laps of 60000.
  seed_lap(c(), lap(1), kSession, 1, {{"lap_time_ms", 50000}, {"is_valid", 0}});
  seed_lap(c(), lap(2), kSession, 2, {{"lap_time_ms", 51000}, {"lap_type", "out_lap"}});
  seed_lap(c(), lap(3), kSession, 3, {{"lap_time_ms", 0}});
  // lap(4) has number 5 and lap(5) number 4, so ids and numbers disagree and the tie shows which
  // of them decides.
  seed_lap(c(), lap(4), kSession, 5, {{"lap_time_ms", 60000}});
  seed_lap(c(), lap(5), kSession, 4, {{"lap_time_ms", 60000}});

  auto context = query_context_session_row(c(), uuid(kSession));
  ASSERT_TRUE(context.has_value()) << context.error().to_string();
  ASSERT_TRUE(*context);
  const ContextSessionRow& row = **context;
  // The count takes in the laps that cannot be best, the invalid one included.
  EXPECT_EQ(row.lap_count, 5);
  ASSERT_TRUE(row.best_lap_id);
  EXPECT_EQ(to_string(*row.best_lap_id), lap(5));  // equal times: the lower lap number
  EXPECT_EQ(row.sync_offset_ms, 3'000'000'000LL);
  EXPECT_FALSE(row.sync_offset_evidence);
  EXPECT_EQ(row.recording_time, "14:03:22");
  EXPECT_EQ(row.kart_class, "ok");
  EXPECT_EQ(to_string(*row.track_id), kTrack);
  // The track row does not exist: its columns read as absent.
  EXPECT_FALSE(row.track_lat || row.track_lon || row.track_city || row.track_short_name);

  // Metadata that does not parse costs the recording time alone; the session is still returned.
  testkit::run_sql(c(), "UPDATE sessions SET metadata = 'not json'");
  EXPECT_FALSE(query_context_session_row(c(), uuid(kSession)).value()->recording_time);
  testkit::run_sql(c(), "UPDATE sessions SET deleted_at = '2024-06-01T00:00:00Z'");
  // A session in the trash gives a successful read with no row in it, not an error.
  EXPECT_FALSE(query_context_session_row(c(), uuid(kSession)).value());
}

// ---------------------------------------------------------------------------------------------
// Uploads and reviews

TEST_F(RowReadersTest, UploadsNameOnlyListedKartProfilesOfTheSyncScope) {
  // The scope is stored as JSON under one settings key, and its two values match those of the kart
  // profiles below.
  insert_row(c(), "settings",
             {{"key", "sync_scope"}, {"value", R"({"base_url":"b","account_user_id":"u"})"}});
  insert_row(c(), "kart_profiles",
             {{"id", kKart},
              {"base_url", "b"},
              {"account_user_id", "u"},
              {"name", "Rotax"},
              {"listed", 1},
              {"cloud_id", "cloud-kart"}});
  const std::string other_kart = "ca7ca7ca-0000-4000-8000-000000000002";
  // Same scope as the first kart but not listed, so the listed flag alone separates the two.
  insert_row(c(), "kart_profiles",
             {{"id", other_kart},
              {"base_url", "b"},
              {"account_user_id", "u"},
              {"name", "Iame"},
              {"listed", 0},
              {"cloud_id", "cloud-other"}});
  // The first session seeded is the newer one, so the order expected below comes from created_at
  // and not from insertion.
  seed_session(c(), id(1), {{"kart_profile_id", kKart}, {"created_at", "2024-05-02T00:00:00Z"}});
  seed_session(c(), id(2), {{"kart_profile_id", other_kart}, {"created_at", "2024-05-01T00:00:00Z"}});
  seed_session(c(), id(3), {{"sync_state", "uploaded"}});

  auto pending = list_pending_uploads(c());
  ASSERT_TRUE(pending.has_value()) << pending.error().to_string();
  ASSERT_EQ(pending->size(), 2u);
  EXPECT_EQ((*pending)[0].id, id(2));  // oldest first
  // An unlisted kart does not hold its session back: the upload stays in the list and only the
  // kart's cloud id is dropped.
  EXPECT_FALSE((*pending)[0].kart_profile_cloud_id);
  EXPECT_EQ((*pending)[1].kart_profile_cloud_id, "cloud-kart");

  auto one_session = query_review_session_row(c(), id(1));
  ASSERT_TRUE(one_session.has_value() && *one_session);
  // The lookup of one session has to give exactly the row the list gives, so a column added to one
  // must be added to the other.
  EXPECT_EQ(**one_session, (*pending)[1]);
  testkit::run_sql(c(), "DELETE FROM settings WHERE key = 'sync_scope'");
  // With no scope set no kart profile belongs to it, so even the listed one goes unnamed.
  EXPECT_FALSE(query_review_session_row(c(), id(1)).value()->kart_profile_cloud_id);
}

TEST_F(RowReadersTest, ReviewListCarriesLapFiguresAndRefusesAMissingPayload) {
  // The payload is given because a session in review without one fails the read, as the end of
  // this test shows.
  seed_session(c(), id(1),
               {{"sync_state", "needs_review"},
                {"sync_payload", "{}"},
                {"session_date", "2024-05-01"},
                {"metadata", R"({"time":"10:15:30"})"}});
  seed_lap(c(), lap(1), id(1), 1, {{"lap_time_ms", 61000}});
  auto review = list_sessions_to_review(c());
  ASSERT_TRUE(review.has_value()) << review.error().to_string();
  ASSERT_EQ(review->size(), 1u);
  EXPECT_EQ((*review)[0].lap_count, 1);
  // A lap of 61000 ms is stored and the best lap is still absent, so this figure is not worked out
  // from the lap times.
  EXPECT_FALSE((*review)[0].best_lap_ms);
  // Joined from the session date and the time in the metadata, with a T between them.
  EXPECT_EQ((*review)[0].start_text, "2024-05-01T10:15:30");

  // One session without a payload fails the whole list, including the complete one that read well
  // before.
  seed_session(c(), id(2), {{"sync_state", "needs_review"}});
  auto failed = list_sessions_to_review(c());
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().to_string().find("8"), std::string::npos) << failed.error().to_string();
}

// ---------------------------------------------------------------------------------------------
// Tyre makes offered

TEST(ListedTireMakeNames, ListedOncePerFoldKeyInMakeOrder) {
  // Vega and vega share a fold key, so the first spelling stands for both. Élan comes before
  // Evinco because its É sorts as an e; by bytes it would come last. MG has its first flag unset
  // in both cases and is not offered, whatever the second flag says.
  struct Case {
    std::vector<TireMakeRow> rows;
    std::vector<std::string> names;
  } cases[] = {
      {{{"Vega", true, false}, {"MG", false, false}, {"vega", true, false}}, {"Vega"}},
      {{{"Evinco", true, false}, {"\xC3\x89lan", true, false}}, {"\xC3\x89lan", "Evinco"}},
      {{{"MG", false, true}}, {}},
  };
  for (const Case& test : cases) EXPECT_EQ(listed_tire_make_names(test.rows), test.names);
}

}  // namespace
}  // namespace corvale_core::library
