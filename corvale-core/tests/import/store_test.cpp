// The store of a parsed session and the small rules of the import: the kind of a file name, the
// texts of failures, the session row with its judgements, the lap cut at a track's line, the lap
// roles and best lap, the kart profile, the all-or-nothing transaction, and the times since the
// time zero whatever the moment the file is read.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "../library_helpers/library_fixture.hpp"
#include "base/hash.hpp"
#include "base/time_text.hpp"
#include "library/import/import.hpp"
#include "library/import/lap_roles.hpp"
#include "library/import/store.hpp"
#include "library/read.hpp"
#include "telemetry_pack.hpp"
#include "testkit/gps_laps.hpp"
#include "testkit/import_files.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/shared_files.hpp"
#include "testkit/xrk_writer.hpp"

namespace corvale_core::library::import {
namespace {

using testkit::query_int;
using testkit::query_text;
using testkit::run_sql;

// Brings sessions into a library in two ways: file bytes go through read_import_file and on to
// store_read_import, or a generated session goes with a StoreInput straight to
// store_session_in_library. The rules that need no database are plain tests; the others work on
// the fixture's connection c() and check the outcome with SQL over the tables. Where a test stores
// several sessions in one library, each gets its own hash text, which also serves to find its row
// again. The helpers between the tests rebuild the expected blobs and times by a second route, so
// that two independent answers are compared.
const testkit::GeoPoint kCentre{45.5, 9.2};
// The generated laps and the start line of the cutting test come from this same outline, so that
// line lies on the path driven.
const testkit::TrackOutline kOval = testkit::TrackOutline::oval(kCentre, 350, 90);

// The first and last of the six laps become the out lap and the in lap, which leaves four racing
// laps between them. The storing test counts on the first stored lap being an out lap.
ParsedSession driven_session() {
  testkit::SessionSpec spec{.outline = kOval, .laps = testkit::racing_laps(6, 48.0), .rate_hz = 10.0};
  spec.laps.front().kind = testkit::LapKind::out_lap;
  spec.laps.back().kind = testkit::LapKind::in_lap;
  return testkit::generate_session(spec);
}

// The default request suits tests that do not care about the file. The 1234 is the file size that
// the storing test reads back from the session row.
StoreInput input_for(std::string hash, ImportRequest request = {"run.xrk", "/sessions/run.xrk"}) {
  return {std::move(hash), "xrk", std::nullopt, std::move(request), 1234, std::nullopt, true};
}

TEST(ImportRules, KindsOfFileNames) {
  // What follows the last dot decides, whatever its case, and it must match as a whole:
  // "run.xrk.bak" has the extension "bak", and "xr" is no short form of "xrk". The extensions
  // "hrz" and "xrz" share one kind.
  const std::vector<std::pair<std::string_view, std::optional<std::string_view>>> cases{
      {"Session.XRK", "xrk"}, {"session.xrk", "xrk"}, {"run.hrz", "xrz"}, {"run.Xrz", "xrz"},
      {"a.drk", "drk"},       {"laps.csv", "csv"},    {"x.zip", "zip"},   {"run.xrk.bak", std::nullopt},
      {"run", std::nullopt},  {"run.", std::nullopt}, {"run.xr", std::nullopt}};
  for (const auto& [name, kind] : cases) EXPECT_EQ(import_kind_from_extension(name), kind) << name;
  EXPECT_EQ(hash_file_sha256_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  using std::chrono::milliseconds;
  // The fraction drops its trailing zeros, so 250 ms is written as .25. A year of five digits has
  // no text at all, so callers must handle the absent value.
  EXPECT_EQ(format_datetime_text(UtcMillis{milliseconds{1'628'173'800'250}}), "2021-08-05T14:30:00.25Z");
  EXPECT_EQ(format_datetime_text(UtcMillis{milliseconds{253'402'300'800'000}}), std::nullopt);  // year 10000
}

TEST(ImportRules, UserMessagesOfFailures) {
  const std::string fixed(kUnreadableRecording);
  // The general sentence is chosen by the exact text of the parse error: a single capital in
  // "File" is enough to miss it and show the raw error. Rewording a parser message therefore
  // changes what the user reads. A broken limit and a failed inflate get the general sentence too,
  // while a missing column, an unsupported type and a library error keep their own text.
  const std::vector<std::pair<ImportError, std::string>> cases{
      {ImportError::parse(ParseError::invalid_format("Invalid XRK file: not a chunked file")), fixed},
      {ImportError::parse(ParseError::invalid_format("Invalid XRK file: not a chunked File")),
       "parse: Invalid data format: Invalid XRK file: not a chunked File"},
      {ImportError::parse(parse_limit_error(MAX_PARSE_LAPS, 5001)), fixed},
      {ImportError::inflate("xrz stream is not valid zlib"), fixed},
      {ImportError::parse(ParseError::missing_column("Time")), "parse: Missing required column: Time"},
      {ImportError::unsupported("laps.txt"), "unsupported file type: laps.txt"},
      {ImportError::library(db::LibraryError::schema("x")), "library: schema: x"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(user_message_for_import_error(error), text);
}

TEST(ImportRules, AnXrzReadsAsTheXrkItHolds) {
  const testkit::Bytes xrk = testkit::lap_xrk({.laps = 3});
  const testkit::Bytes xrz = testkit::zlib_compress(xrk);
  const auto as_xrk = read_import_file(xrk, {"run.xrk", "/sessions/run.xrk"});
  const auto as_xrz = read_import_file(xrz, {"run.xrz", "/sessions/run.xrz"});
  ASSERT_TRUE(as_xrk.has_value() && as_xrz.has_value());
  // The stored kind and size describe the file as it was given, so the size is that of the
  // compressed bytes. The facts, laps and device start below come from the XRK inside.
  EXPECT_EQ(as_xrz->stored_kind, "xrz");
  EXPECT_EQ(as_xrz->file_size, xrz.size());
  ASSERT_TRUE(as_xrz->quick_facts.has_value());
  EXPECT_EQ(as_xrz->quick_facts, as_xrk->quick_facts);
  EXPECT_EQ(as_xrz->device_start, as_xrk->device_start);
  EXPECT_EQ(as_xrz->session.laps.size(), as_xrk->session.laps.size());
  // The telemetry encoded ahead must cover each lap, and the count is held against the plain XRK
  // so that both readings also cut the same laps.
  EXPECT_EQ(as_xrz->laps_ahead.telemetry.size(), as_xrk->session.laps.size());

  // The name decides how the bytes are read, not their content: a plain XRK called .xrz is sent to
  // the inflater and fails there.
  const auto broken = read_import_file(xrk, {"run.xrz", "/sessions/run.xrz"});
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(to_string(broken.error()), "inflate: xrz stream is not valid zlib");
}

TEST(ImportRules, TrackConfidenceAndTheLoggersOwnLine) {
  // The tested values place the end of "high" between 400 and 1500, and 2000 is already "low". NaN
  // compares false with any limit, so the comparisons must be written such that it lands on "low"
  // and never on a better grade.
  EXPECT_EQ(track_confidence_of(400.0), "high");
  EXPECT_EQ(track_confidence_of(1500.0), "medium");
  EXPECT_EQ(track_confidence_of(2000.0), "low");
  EXPECT_EQ(track_confidence_of(std::nan("")), "low");
  const StartFinishLine line{45.0, 10.0, 90.0, 12.0};
  // One degree of latitude is about 111'320 m, so this is one metre in degrees. The offsets are
  // made in latitude only, because a degree of longitude shrinks away from the equator.
  const double metre = 1.0 / 111320.0;
  // A missing start counts as near. For a known one the limit lies between 8 m and 12 m.
  EXPECT_TRUE(device_start_near_line(std::nullopt, line));
  EXPECT_TRUE(device_start_near_line(std::pair{45.0 + 8 * metre, 10.0}, line));
  EXPECT_FALSE(device_start_near_line(std::pair{45.0 + 12 * metre, 10.0}, line));
}

TEST(ImportRules, MetadataOfTheHeader) {
  ParsedMetadata header;
  header.duration = 61.5;
  header.beacon_markers = {1.5};
  header.racer = "Ada";
  header.sample_rate = 20;
  header.vehicle_model = "KZ2";
  // The whole text is compared, so the order of the keys and a null for each header field without
  // a value are part of the expectation.
  EXPECT_EQ(json::write_value(*session_metadata_json(header, std::nullopt)),
            R"({"beacon_markers":[1.5],"championship":null,"comment":null,"date":null,"duration":61.5,)"
            R"("format":null,"racer":"Ada","sample_rate":20,"segment_times":[],"session":null,"time":null,)"
            R"("vehicle":null,"vehicle_model":"KZ2"})");
  // A name passed as the second argument replaces the header's "Ada" even when it is blank; no
  // trimming takes place here. Without a header the name alone makes the object, and with neither
  // there is no metadata at all.
  EXPECT_NE(json::write_value(*session_metadata_json(header, " ")).find(R"("racer":" ")"), std::string::npos);
  EXPECT_EQ(json::write_value(*session_metadata_json(std::nullopt, "Bo")), R"({"racer":"Bo"})");
  EXPECT_FALSE(session_metadata_json(std::nullopt, std::nullopt));
}

TEST_F(LibraryTest, StoresTheSessionWithItsJudgements) {
  ParsedSession session = driven_session();
  session.metadata = ParsedMetadata{};
  session.metadata->device_id = "4711";
  session.metadata->racer = "From File";
  session.metadata->time = "24:10:00";  // no time of day: no built name
  session.session_name = "file name";
  session.gps_start_utc = UtcMillis{std::chrono::milliseconds{1'714'550'400'000}};
  session.gps_time_suspect = false;
  session.channels = {{"rpm", "RPM", "rpm"}, {"rpm", "Engine", ""}, {"gps_speed", "Speed", ""}};
  // The serial equals the device id of the metadata, so the assigned driver wins over the racer
  // "From File" and the pilot's source is recorded as mapping.
  run_sql(c(), "INSERT INTO device_assignments (id, device_kind, device_serial, driver_name, valid_from) "
               "VALUES ('a1', 'mychron', '4711', 'Mapped Driver', '2000-01-01')");
  auto outcome = store_session_in_library(c(), std::move(session), input_for("h1"));
  ASSERT_TRUE(outcome.has_value()) << to_string(outcome.error());
  EXPECT_EQ(outcome->kind, ImportOutcome::Kind::imported);
  EXPECT_EQ(outcome->lap_cut_source, "device");
  const std::string id = to_string(outcome->session_id);
  // The header has no date, so the session date is the UTC day of the import and not the day of
  // the GPS start. In SQL a single NULL makes the whole joined text NULL, hence the ifnull around
  // the track id, which stays empty here.
  EXPECT_EQ(query_text(c(), "SELECT name || '|' || track_name || '|' || session_date || '|' || pilot || '|' || "
                            "pilot_source || '|' || gps_start_utc || '|' || time_sync_fidelity || '|' || "
                            "time_base_provenance || '|' || file_size || '|' || ifnull(track_id, '-') FROM sessions"),
            "file name|Unknown Track|" + format_day(std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(
                                             std::chrono::system_clock::now())}).value() +
                "|Mapped Driver|mapping|2024-05-01T08:00:00Z|gps|live|1234|-");
  EXPECT_EQ(query_int(c(), "SELECT count(*) FROM session_channels"), 2);  // a repeated key is dropped
  EXPECT_EQ(query_int(c(), "SELECT count(*) FROM laps"), static_cast<std::int64_t>(outcome->lap_count));
  EXPECT_EQ(query_text(c(), "SELECT lap_type FROM laps ORDER BY lap_number LIMIT 1"), "out_lap");
  EXPECT_EQ(query_int(c(), "SELECT count(*) FROM laps WHERE is_best_lap = 1"), 1);
  // The minimum is taken over racing laps alone, so an out or in lap cannot become the best lap
  // however short it is.
  EXPECT_EQ(query_int(c(), "SELECT count(*) FROM laps WHERE is_best_lap = 1 AND lap_type = 'racing' AND lap_time_ms "
                           "= (SELECT min(lap_time_ms) FROM laps WHERE lap_type = 'racing')"),
            1);
  EXPECT_EQ(query_text(c(), "SELECT session_type_source FROM sessions"), "guessed");
  EXPECT_GT(query_int(c(), "SELECT count(*) FROM laps WHERE is_valid = 1"), 0);
  EXPECT_GT(query_int(c(), "SELECT count(*) FROM lap_telemetry"), 0);
}

// An assignment written before the write refused bytes that are not UTF-8 (or edited elsewhere)
// stops no import of the logger's files: its name comes readable, each such byte as U+FFFD.
TEST_F(LibraryTest, AnOldAssignmentWhoseDriverNameIsNotUtf8GivesItsReadableNameAsThePilot) {
  ParsedSession session = driven_session();
  session.metadata = ParsedMetadata{};
  session.metadata->device_id = "4711";
  // Casting a blob to TEXT puts its bytes into the column unchanged, which is how a text that is
  // not valid UTF-8 gets past a normal string literal.
  run_sql(c(), "INSERT INTO device_assignments (id, device_kind, device_serial, driver_name, kart_profile_id, "
               "valid_from) VALUES ('a1', 'mychron', '4711', CAST(X'416E6EFF20426F' AS TEXT), CAST(X'FF00' AS TEXT), "
               "'2000-01-01')");
  auto outcome = store_session_in_library(c(), std::move(session), input_for("h1"));
  ASSERT_TRUE(outcome.has_value()) << to_string(outcome.error());
  EXPECT_EQ(outcome->kind, ImportOutcome::Kind::imported);
  // The two faulty values are treated differently: the name is repaired and used, while a profile
  // id that cannot be read is left out, and the session is stored either way.
  EXPECT_EQ(query_text(c(), "SELECT pilot || '|' || pilot_source || '|' || ifnull(kart_profile_id, '-') FROM sessions"),
            "Ann\uFFFD Bo|mapping|-");
}

TEST_F(LibraryTest, CutsTheLapsAgainAtALineThatIsNotTheLoggers) {
  const StartFinishLine line = testkit::line_at(kOval, 0.0);
  // The logger's own laps are kept only if the line's source is "device" and the logger's start
  // lies near it: 8 m keeps them, 12 m cuts again. A line from "admin" cuts again even at a
  // distance of 0 m.
  for (const auto& [source, device_m, cut] :
       std::vector<std::tuple<std::string, double, std::string>>{{"device", 8.0, "device"},
                                                                 {"device", 12.0, "track_line"},
                                                                 {"admin", 0.0, "track_line"}}) {
    // Rows that refer to others go first: telemetry, laps, sessions, then tracks. Each round needs
    // an empty library, since it seeds the same track id again and its query expects a single
    // session.
    run_sql(c(), "DELETE FROM lap_telemetry; DELETE FROM laps; DELETE FROM sessions; DELETE FROM tracks;");
    testkit::seed_track(c(), "22222222-2222-4222-8222-222222222222",
                        {{"name", "Oval"},
                         {"lat", line.lat},
                         {"lon", line.lon},
                         {"start_finish_lat", line.lat},
                         {"start_finish_lon", line.lon},
                         {"start_finish_heading_deg", line.heading_deg},
                         {"start_finish_width_m", line.width_m},
                         {"start_finish_source", std::string_view(source)}});
    StoreInput input = input_for("h-" + source + std::to_string(device_m));
    // Moves the logger's start north of the line by device_m, at 111'320 m to the degree of
    // latitude.
    input.device_start = std::pair{line.lat + device_m / 111320.0, line.lon};
    auto outcome = store_session_in_library(c(), driven_session(), input);
    ASSERT_TRUE(outcome.has_value()) << to_string(outcome.error());
    EXPECT_EQ(outcome->lap_cut_source, cut) << source << " " << device_m;
    EXPECT_EQ(query_text(c(), "SELECT track_name || '|' || track_confidence || '|' || lap_cut_source FROM sessions"),
              "Oval|high|" + cut);
  }
}

TEST_F(LibraryTest, AFailureInsideTheTransactionLeavesNothing) {
  // The fifth lap's telemetry cannot be written, whether it was encoded here or ahead.
  run_sql(c(), "CREATE TEMP TRIGGER full BEFORE INSERT ON lap_telemetry WHEN (SELECT count(DISTINCT lap_id) FROM "
               "lap_telemetry) >= 4 AND NEW.lap_id NOT IN (SELECT lap_id FROM lap_telemetry) BEGIN SELECT "
               "RAISE(ABORT, 'disk full'); END");
  auto read = read_import_file(testkit::lap_xrk({.laps = 6}), {"run.xrk", "/sessions/run.xrk"});
  ASSERT_TRUE(read.has_value());
  // Without an encoded entry for each lap the second import below would not test the path that
  // writes telemetry encoded ahead.
  ASSERT_EQ(read->laps_ahead.telemetry.size(), read->session.laps.size());
  // A braced list is evaluated from left to right, so the second import starts only after the
  // first has failed and been undone.
  const std::vector<std::expected<ImportOutcome, ImportError>> outcomes{
      store_session_in_library(c(), driven_session(), input_for("h2")),
      store_read_import(c(), std::move(*read), "h2x")};
  for (const auto& outcome : outcomes) {
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind, ImportError::Kind::library);
  }
  // Counts cannot be negative, so a sum of 0 proves that each of the four tables is empty.
  EXPECT_EQ(query_int(c(), "SELECT (SELECT count(*) FROM sessions) + (SELECT count(*) FROM laps) + (SELECT count(*) "
                           "FROM session_channels) + (SELECT count(*) FROM lap_telemetry)"),
            0);
  // SQLite refuses a BEGIN inside an open transaction, so one left behind would break the next
  // import on this connection.
  EXPECT_FALSE(c().in_transaction());
}

// Each stored lap channel of the session as "lap key width hex", in lap and key order.
std::string stored_blobs(db::Connection& connection, const Uuid& session_id) {
  // A value sits in the f4 or the f8 column, and coalesce takes the one that is filled. The
  // lower() is there because SQLite's hex() writes capitals, and the inner ORDER BY sets the order
  // of the joined lines.
  return query_text(connection,
                    "SELECT group_concat(line, ' ') FROM (SELECT l.lap_number || ':' || tc.key || ':' || "
                    "tc.precision_class || ':' || lower(hex(coalesce(lt.values_f4, lt.values_f8))) AS line FROM "
                    "lap_telemetry lt JOIN laps l ON l.id = lt.lap_id JOIN telemetry_channels tc ON tc.id = "
                    "lt.channel_id WHERE l.session_id = '" +
                        to_string(session_id) + "' ORDER BY l.lap_number, tc.key)");
}

// The same lines for the laps as read, each channel packed and encoded at its registered width.
std::string packed_blobs(db::Connection& connection, const ReadImport& read) {
  // Call this after the import: the widths are read from the registry, where a new key must have
  // been entered first. The fresh UUID only satisfies the packing call and does not show up in the
  // lines.
  std::string lines;
  for (const ParsedLap& lap : read.session.laps) {
    for (const auto& [key, series] : pack_lap_telemetry(new_uuid_v4(), lap.rows).columns) {
      // A channel without values in this lap is expected to have no stored row, so it must not
      // give a line here either.
      if (series.empty()) continue;
      const std::string width =
          query_text(connection, "SELECT precision_class FROM telemetry_channels WHERE key = '" + key + "'");
      const auto blob = width == "f8" ? telemetry::encode_values_f8(series) : telemetry::encode_values_f4(series);
      if (!lines.empty()) lines += ' ';
      lines += std::to_string(lap.number) + ":" + key + ":" + width + ":" + to_hex(blob);
    }
  }
  return lines;
}

TEST_F(LibraryTest, TheStoredLapBlobsAreThePackedSeriesAtTheRegisteredWidths) {
  const testkit::Bytes bytes = testkit::lap_xrk({.laps = 4, .channels = 3});
  // A library whose registry holds keys at other widths than a new key gets, and a fresh one.
  for (const bool odd_registry : {false, true}) {
    if (odd_registry) {
      // The fresh round ran first on this same library and registered its keys, so the insert
      // meets existing rows and has to change their widths through ON CONFLICT.
      run_sql(c(), "INSERT INTO telemetry_channels (key, precision_class) VALUES ('time', 'f4'), ('rpm', 'f8') ON "
                   "CONFLICT(key) DO UPDATE SET precision_class = excluded.precision_class");
    }
    auto read = read_import_file(bytes, {"run.xrk", "/sessions/run.xrk"});
    ASSERT_TRUE(read.has_value());
    // The import below takes over *read, so the laps are copied first for the comparison.
    const ReadImport as_read = *read;
    auto outcome = store_read_import(c(), std::move(*read), odd_registry ? "odd" : "fresh");
    ASSERT_TRUE(outcome.has_value()) << to_string(outcome.error());
    const std::string stored = stored_blobs(c(), outcome->session_id);
    EXPECT_EQ(stored, packed_blobs(c(), as_read)) << odd_registry;
    // Shows that the registered width really decides, with rpm at f4 in the first round and f8 in
    // the second, and that the two equal texts above are not merely both empty.
    EXPECT_NE(stored.find(odd_registry ? ":rpm:f8:" : ":rpm:f4:"), std::string::npos) << odd_registry;
  }
}

TEST_F(LibraryTest, TheDuplicateTestIgnoresTheTrash) {
  testkit::seed_session(c(), "33333333-3333-4333-8333-333333333333", {{"file_hash", "h3"}});
  EXPECT_EQ(to_string(find_live_session_by_file_hash(c(), "h3")->value()), "33333333-3333-4333-8333-333333333333");
  StoreInput input = input_for("h3");
  // Turns the lookup by hash on for this import; the seeded session with the hash h3 then makes it
  // a duplicate.
  input.skip_duplicate_test = false;
  auto outcome = store_session_in_library(c(), driven_session(), input);
  EXPECT_EQ(outcome->kind, ImportOutcome::Kind::duplicate);
  // A set deleted_at puts the session in the trash, after which its hash no longer stands in the
  // way of a new import.
  run_sql(c(), "UPDATE sessions SET deleted_at = '2026-01-01T00:00:00.000Z'");
  EXPECT_EQ(find_live_session_by_file_hash(c(), "h3").value(), std::nullopt);
  // A matching row whose id cannot be read is an error. Answering "none" would let the same file
  // in a second time.
  testkit::seed_session(c(), "not-a-uuid", {{"file_hash", "h4"}});
  EXPECT_EQ(find_live_session_by_file_hash(c(), "h4").error().to_string(),
            "schema: bad uuid in sessions.id: " + to_string(parse_uuid("not-a-uuid").error()));
}

TEST_F(LibraryTest, AKartProfileDeletedInTheAccountIsNotStored) {
  const std::string profile = "44444444-4444-4444-8444-444444444444";
  ImportRequest request{"run.xrk", "/sessions/run.xrk", std::nullopt, *parse_uuid(profile)};
  // No account: the profile counts as not deleted and is kept (and nothing is journaled).
  ASSERT_TRUE(store_session_in_library(c(), driven_session(), input_for("k1", request)));
  // The id is stored although kart_profiles holds no row for it.
  EXPECT_EQ(query_text(c(), "SELECT kart_profile_id FROM sessions"), profile);
  EXPECT_EQ(query_int(c(), "SELECT count(*) FROM sync_journal"), 0);

  // This setting names the signed-in account. The profile row below carries the same base_url and
  // account_user_id, which is what makes its deleted mark count.
  run_sql(c(), R"(INSERT INTO settings (key, value) VALUES ('sync_scope', '{"base_url":"https://c","account_user_id":"u"}'))");
  run_sql(c(), "INSERT INTO kart_profiles (id, base_url, account_user_id, name, deleted) VALUES ('" + profile +
                   "', 'https://c', 'u', 'Kart', 1)");
  ASSERT_TRUE(store_session_in_library(c(), driven_session(), input_for("k2", request)));
  // Only the profile is dropped; the session itself is still imported.
  EXPECT_EQ(query_text(c(), "SELECT ifnull(kart_profile_id, 'none') FROM sessions WHERE file_hash = 'k2'"), "none");
}

TEST_F(LibraryTest, TheKartProfileIsJournaledForTheSignedInAccount) {
  const std::string profile = "55555555-5555-4555-8555-555555555555";
  const std::string alias = "66666666-6666-4666-8666-666666666666";
  const std::string known = "77777777-7777-4777-8777-777777777777";
  run_sql(c(), R"(INSERT INTO settings (key, value) VALUES ('sync_scope', '{"base_url":"https://c","account_user_id":"u"}'))");
  run_sql(c(), "INSERT INTO kart_profiles (id, base_url, account_user_id, name) VALUES ('" + profile +
                   "', 'https://c', 'u', 'Kart')");
  // The values follow the table's column order, since no columns are named: the account first,
  // then the kind, the alias and the profile it stands for.
  run_sql(c(), "INSERT INTO people_aliases VALUES ('https://c', 'u', 'kart_profile', '" + alias + "', '" + profile + "')");
  run_sql(c(), "INSERT INTO kart_profiles (id, cloud_id, base_url, account_user_id, name) VALUES ('" + known +
                   "', 'cloud-1', 'https://c', 'u', 'Known')");

  // An alias is journaled as the profile it stands for, bound to the account.
  ImportRequest by_alias{"run.xrk", "/sessions/run.xrk", std::nullopt, *parse_uuid(alias)};
  auto outcome = store_session_in_library(c(), driven_session(), input_for("j1", by_alias));
  ASSERT_TRUE(outcome) << to_string(outcome.error());
  const std::string session = to_string(outcome->session_id);
  // The value column holds JSON, so the profile id appears in quotes. It is the profile's id and
  // not the alias, and the session row checked below must hold the same one.
  EXPECT_EQ(query_text(c(), "SELECT session_id || ' ' || group_name || ' ' || value || ' ' || base_url || ' ' || "
                            "account_user_id || ' ' || source FROM sync_journal"),
            session + " kart_profile \"" + profile + "\" https://c u edit");
  EXPECT_EQ(query_text(c(), "SELECT kart_profile_id FROM sessions WHERE id = '" + session + "'"), profile);

  // A profile the cloud already knows is not journaled again.
  ImportRequest by_known{"run.xrk", "/sessions/run.xrk", std::nullopt, *parse_uuid(known)};
  ASSERT_TRUE(store_session_in_library(c(), driven_session(), input_for("j2", by_known)));
  // Still the single entry of the first import: the cloud_id of this profile keeps it out of the
  // journal, while the session row gets the profile as usual.
  EXPECT_EQ(query_int(c(), "SELECT count(*) FROM sync_journal"), 1);
  EXPECT_EQ(query_text(c(), "SELECT kart_profile_id FROM sessions WHERE file_hash = 'j2'"), known);
}

TEST_F(LibraryTest, LapRolesKeepAPersonsChoice) {
  testkit::seed_session(c(), "s", {{"session_type", "qualifying"}, {"session_type_source", "manual"}});
  testkit::seed_lap(c(), "l1", "s", 1, {{"lap_time_ms", 50'000}});
  testkit::seed_lap(c(), "l2", "s", 2, {{"lap_time_ms", 47'000}, {"lap_type", "in_lap"}, {"lap_type_source", "manual"}});
  testkit::seed_lap(c(), "l3", "s", 3, {{"lap_time_ms", 0}});
  race_structure::RaceStructure structure;
  // The verdicts name laps by number. Lap 2 is judged racing although a person set it to in_lap,
  // and the race start at lap 2 speaks for a race although a person chose qualifying; both choices
  // have to survive.
  structure.verdicts = {{1, LapRole::formation, race_structure::UncertainReason::near_line, true},
                        {2, LapRole::racing, std::nullopt, false},
                        {3, LapRole::racing, std::nullopt, false}};
  structure.race_start_lap = 2;
  ASSERT_TRUE(classify_imported_laps(c(), "s", structure));
  // Lap 1 takes its verdict with the doubt and its reason, lap 2 keeps the hand-set role, and lap
  // 3 becomes racing. The only racing lap then has no usable time, so no lap is marked best.
  EXPECT_EQ(query_text(c(), "SELECT group_concat(lap_type || ':' || role_uncertain || ':' || "
                            "ifnull(role_uncertain_reason, '-') || ':' || is_best_lap, ' ') FROM "
                            "(SELECT * FROM laps ORDER BY lap_number)"),
            "formation:1:near_line:0 in_lap:0:-:0 racing:0:-:0");  // a lap of 0 ms is never best
  EXPECT_EQ(query_text(c(), "SELECT session_type FROM sessions"), "qualifying");

  // Handing the session type back to guessing lets the same structure set it to race. Lap 2 keeps
  // its manual source but is now a racing lap, and its 47'000 ms is the only usable racing time.
  run_sql(c(), "UPDATE sessions SET session_type_source = 'guessed'; UPDATE laps SET lap_type = 'racing' WHERE id = 'l2'");
  ASSERT_TRUE(classify_imported_laps(c(), "s", structure));
  EXPECT_EQ(query_text(c(), "SELECT id FROM laps WHERE is_best_lap = 1"), "l2");  // a hand-set racing lap is best
  EXPECT_EQ(query_text(c(), "SELECT session_type || ':' || session_type_confidence FROM sessions"), "race:0.85");
  // A structure without roles changes nothing.
  run_sql(c(), "UPDATE laps SET is_best_lap = 1");
  // All three laps were marked best beforehand, a state that a fresh choice would not leave.
  // Finding all three marks afterwards shows that an empty structure ends the work before the best
  // lap is chosen.
  ASSERT_TRUE(classify_imported_laps(c(), "s", {}));
  EXPECT_EQ(query_int(c(), "SELECT count(*) FROM laps WHERE is_best_lap = 1"), 3);
}

// The times since the session's time zero of its telemetry, as both session telemetry reads
// answer them (in records, and in columns as the local API writes them).
std::vector<double> elapsed_of(db::Connection& c, const Uuid& session_id) {
  const std::string id = to_string(session_id);
  std::vector<double> elapsed;
  auto records = read_session_telemetry(c, id, std::nullopt, true, std::nullopt);
  // ASSERT macros return nothing and so cannot be used in a function with a result. A failed read
  // is recorded here, and the next line leaves before the missing value is used.
  EXPECT_TRUE(records.has_value() && records->has_value());
  if (!records || !*records) return elapsed;
  for (const auto& point : (*records)->data) elapsed.push_back(point.elapsed_s);
  auto sources = read_session_telemetry_sources(c, id, true);
  EXPECT_TRUE(sources.has_value() && sources->has_value());
  if (!sources || !*sources) return elapsed;
  const auto columns = session_telemetry_columns_of(std::move(**sources), std::nullopt, std::nullopt);
  std::vector<double> from_columns;
  for (const auto& sample : columns.samples) {
    // The columns carry one base time and a time for each sample, so the seconds are worked out
    // here as the difference between the two.
    from_columns.push_back(telemetry_rows::seconds_between(columns.base, sample.time));
  }
  // The doubles are compared exactly, so both reads must reach the same rounding and not just
  // nearby values.
  EXPECT_EQ(from_columns, elapsed);
  return elapsed;
}

TEST_F(LibraryTest, TheTimesSinceTimeZeroDoNotDependOnWhenTheFileWasRead) {
  // Two moments with fractions of a second that rounded the stored times apart.
  using namespace std::chrono;
  const system_clock::time_point second{seconds{1'772'359'200}};  // 2026-03-01T10:00:00Z
  // The cast fits the times to the clock's own tick, which differs between platforms. On a clock
  // of microseconds 500 ns is cut to 0 and 999'999'600 ns to 999'999 us, so the second moment
  // stays just short of a full second.
  const system_clock::time_point moments[] = {
      time_point_cast<system_clock::duration>(second + nanoseconds{500}),
      time_point_cast<system_clock::duration>(second + seconds{37} + nanoseconds{999'999'600})};
  struct Case {
    std::string name;
    testkit::Bytes bytes;
    std::optional<std::vector<double>> expected;  // when the file's times are known
  };
  const std::string csv = testkit::read_shared_file("testdata/aim-csv/unquoted_export_head.csv");
  const std::vector<Case> cases{
      {"run.xrk", testkit::lap_xrk({.laps = 3}), std::nullopt},
      {"export.csv", testkit::Bytes(csv.begin(), csv.end()), std::vector<double>{0.0, 0.05, 0.2, 1.0}},
  };
  for (const auto& file : cases) {
    SCOPED_TRACE(file.name);
    std::vector<std::vector<double>> answers;
    for (const auto& moment : moments) {
      // The moment is passed in and not taken from the clock, so the two readings of a file differ
      // in nothing else.
      auto read = read_import_file(file.bytes, {file.name, "/sessions/" + file.name}, moment);
      ASSERT_TRUE(read.has_value()) << to_string(read.error());
      // The number of answers so far is added to the hash text, giving "run.xrk0" and "run.xrk1",
      // so the second reading is stored as a session of its own.
      auto stored = store_read_import(c(), std::move(*read), file.name + std::to_string(answers.size()));
      ASSERT_TRUE(stored.has_value()) << to_string(stored.error());
      answers.push_back(elapsed_of(c(), stored->session_id));
    }
    ASSERT_FALSE(answers[0].empty());
    // Exact equality is meant: a difference in the last bit would already show that the moment of
    // reading had leaked into the times.
    EXPECT_EQ(answers[0], answers[1]);
    if (file.expected) {
      // Only the first rows have known times. The min keeps the copy inside a shorter answer,
      // which then fails the comparison instead of being read past its end.
      std::vector<double> head(answers[0].begin(), answers[0].begin() + std::min(answers[0].size(), file.expected->size()));
      EXPECT_EQ(head, *file.expected);
    }
    // The recording's rows are timed in whole milliseconds, and so is every answer.
    for (double t : answers[0]) EXPECT_EQ(t, std::round(t * 1000.0) / 1000.0) << t;
  }
}

}  // namespace
}  // namespace corvale_core::library::import

namespace corvale_core::library::import {
namespace {

// Both AiM exports of the shared test data (the heads of two sessions, which end inside their
// first lap) are stored with that lap, timed by the logger, as the session's best lap.
TEST_F(LibraryTest, TheAimExportsAreStoredWithTheirLapAsTheBestLap) {
  // The expected times are 2:25.982 and 1:17.200. As the rows stop before the lap does, such a
  // time cannot be measured from them and has to come from what the logger wrote.
  const std::pair<const char*, std::int64_t> files[] = {{"testdata/aim-csv/quoted_export_head.csv", 145'982},
                                                        {"testdata/aim-csv/unquoted_export_head.csv", 77'200}};
  for (const auto& [file, lap_ms] : files) {
    SCOPED_TRACE(file);
    const std::string csv = testkit::read_shared_file(file);
    auto read = read_import_file(testkit::Bytes(csv.begin(), csv.end()), {"export.csv", std::string("/sessions/") + file},
                                 std::chrono::system_clock::now());
    ASSERT_TRUE(read.has_value()) << to_string(read.error());
    // The path stands in for the hash and differs between the two files. Both sessions stay in the
    // library, which is why the queries below filter by session id.
    auto stored = store_read_import(c(), std::move(*read), file);
    ASSERT_TRUE(stored.has_value()) << to_string(stored.error());
    const std::string id = to_string(stored->session_id);
    EXPECT_EQ(testkit::query_int(c(), "SELECT count(*) FROM laps WHERE session_id = '" + id + "'"), 1);
    // Asking for the time of the lap marked best checks the mark and the time together.
    EXPECT_EQ(testkit::query_int(c(), "SELECT lap_time_ms FROM laps WHERE session_id = '" + id + "' AND is_best_lap = 1"),
              lap_ms);
  }
}

}  // namespace
}  // namespace corvale_core::library::import
