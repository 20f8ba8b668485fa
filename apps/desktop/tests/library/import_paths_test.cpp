// The import of picked logger files through the `import_paths` command of a started program, on
// its real library file: every kind of file becomes one session with its laps, track, type, lap
// roles and telemetry, a loose .drk with its .rrk as the pair; the same file again is a duplicate; a broken file fails with its sentence
// and leaves nothing behind; one failing file never stops the next.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../shell/harness.hpp"
#include "base/hash.hpp"
#include "base/json/json.hpp"
#include "base/text.hpp"
#include "commands/library.hpp"
#include "library/connection.hpp"
#include "library/import/import.hpp"
#include "library/import/track_decision.hpp"
#include "library/read.hpp"
#include "library/session_list.hpp"
#include "testkit/import_files.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/source_paths.hpp"
#include "zip_kind.hpp"

namespace corvale_desktop::testing {
namespace {

namespace fs = std::filesystem;
namespace core = corvale_core;
namespace json = corvale_core::json;
using answers::ImportFileResult;
using core::library::LibraryConnection;

constexpr double kLat = 45.0;
constexpr double kLon = 10.0;
constexpr std::string_view kHomeTrack = "11111111-1111-4111-8111-111111111111";

const fs::path kAimCsvFolder = testkit::shared_dir() / "testdata" / "aim-csv";

void write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_file(const fs::path& path, std::string_view text) {
  write_file(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

class ImportPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(h_.start(), 0);
    library_ = h_.app->state<LibraryConnection>();
    ASSERT_TRUE(library_);
    fs::create_directories(picked_);
  }

  std::vector<ImportFileResult> import(const std::vector<fs::path>& files) {
    json::JsonArray paths;
    for (const fs::path& file : files) paths.emplace_back(file.string());
    const std::string args = json::write_value(json::JsonObject({{"files", std::move(paths)}, {"driverName", nullptr}}));
    auto answer = h_.app->invoke("import_paths", args).get();
    EXPECT_TRUE(answer.has_value()) << answer.error();
    if (!answer) return {};
    auto results = json::parse<std::vector<ImportFileResult>>(*answer);
    EXPECT_TRUE(results.has_value()) << *answer;
    return results.value_or(std::vector<ImportFileResult>{});
  }

  std::string text(const std::string& sql) {
    return *library_->with([&](core::db::Connection& c) { return testkit::query_text(c, sql); });
  }
  std::int64_t number(const std::string& sql) {
    return *library_->with([&](core::db::Connection& c) { return testkit::query_int(c, sql); });
  }
  fs::path sessions_dir() { return h_.app->state<LibraryPaths>()->snapshot().sessions_dir; }
  std::size_t stored_files() {
    std::error_code ec;
    if (!fs::is_directory(sessions_dir(), ec)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(sessions_dir()), fs::directory_iterator()));
  }

  fs::path picked(const std::string& name, std::span<const std::uint8_t> bytes) {
    write_file(picked_ / name, bytes);
    return picked_ / name;
  }
  fs::path picked(const std::string& name, std::string_view text) {
    write_file(picked_ / name, text);
    return picked_ / name;
  }

  Harness h_;
  std::shared_ptr<LibraryConnection> library_;
  fs::path picked_ = h_.root / "picked";
};

TEST_F(ImportPaths, EveryKindOfFileBecomesOneSession) {
  for (const char* sample : {"quoted_export_head.csv", "unquoted_export_head.csv"}) {
    ASSERT_TRUE(fs::exists(kAimCsvFolder / sample)) << "missing test file " << (kAimCsvFolder / sample);
  }
  const auto xrk = testkit::lap_xrk({.lat = kLat, .lon = kLon});
  const std::vector<fs::path> files{
      kAimCsvFolder / "quoted_export_head.csv",
      kAimCsvFolder / "unquoted_export_head.csv",
      picked("session.xrk", xrk),
      picked("session.xrz", testkit::zlib_compress(testkit::lap_xrk({.lat = kLat, .lon = kLon, .laps = 4}))),
      picked("legacy.zip", testkit::drk_rrk_zip(kLat, kLon, 4, 40.0)),
      picked("laps.csv", testkit::lap_generic_csv(kLat, kLon, 4, 40.0)),
      picked("alfano.zip", testkit::lap_alfano_zip(kLat, kLon, 3, 40.0)),
  };
  const auto results = import(files);
  ASSERT_EQ(results.size(), files.size());
  const std::vector<std::string> kinds{"csv", "csv", "xrk", "xrz", "drk_rrk", "csv", "zip"};
  for (std::size_t i = 0; i < results.size(); ++i) {
    const ImportFileResult& r = results[i];
    SCOPED_TRACE(r.path + ": " + r.error.value_or(""));
    ASSERT_EQ(r.outcome, "imported");
    EXPECT_EQ(r.path, files[i].string());
    const std::string id = r.session_id.value();
    const std::string where = " WHERE id = '" + id + "'";
    const std::string laps = " FROM laps WHERE session_id = '" + id + "'";
    EXPECT_EQ(text("SELECT file_type FROM sessions" + where), kinds[i]);
    EXPECT_EQ(text("SELECT data_source FROM sessions" + where), kinds[i]);
    EXPECT_EQ(number("SELECT count(*)" + laps), static_cast<std::int64_t>(r.lap_count));
    EXPECT_GT(r.lap_count, 0u);
    EXPECT_NE(text("SELECT session_type FROM sessions" + where), "NULL");
    EXPECT_EQ(text("SELECT session_type_source FROM sessions" + where), "guessed");
    EXPECT_LE(number("SELECT count(*)" + laps + " AND is_best_lap = 1"), 1);
    EXPECT_EQ(number("SELECT count(*)" + laps + " AND lap_type NOT IN ('racing','out_lap','in_lap','formation','dnf')"),
              0);
    EXPECT_GT(number("SELECT count(*) FROM lap_telemetry WHERE lap_id IN (SELECT id" + laps + ")"), 0);
    // The session keeps the stored copy, named by the content's hash, in the sessions folder.
    const fs::path stored = text("SELECT file_path FROM sessions" + where);
    EXPECT_EQ(stored.parent_path(), sessions_dir());
    EXPECT_EQ(stored.filename().string(),
              text("SELECT substr(file_hash, 1, 12) FROM sessions" + where) + "_" + files[i].filename().string());
    EXPECT_TRUE(fs::exists(stored));
  }
  // The chunked recording: the logger's laps at its own track name, its driver, its date, the
  // GPS anchor of a live clock, and its lap roles (out lap first, racing laps with one best).
  const std::string xrk_id = results[2].session_id.value();
  const std::string where = " WHERE id = '" + xrk_id + "'";
  EXPECT_EQ(text("SELECT track_name FROM sessions" + where), "Lonato");
  EXPECT_EQ(text("SELECT track_id FROM sessions" + where), "NULL");
  EXPECT_EQ(text("SELECT lap_cut_source FROM sessions" + where), "device");
  EXPECT_EQ(text("SELECT pilot || '/' || pilot_source FROM sessions" + where), "Ada/device");
  EXPECT_EQ(text("SELECT session_date FROM sessions" + where), "2024-03-07");
  EXPECT_EQ(text("SELECT name FROM sessions" + where), "2024-03-07_1405_Lonato_Ada_session.xrk");
  EXPECT_EQ(text("SELECT original_filename FROM sessions" + where), "session.xrk");
  EXPECT_EQ(number("SELECT file_size FROM sessions" + where), static_cast<std::int64_t>(xrk.size()));
  EXPECT_EQ(text("SELECT lap_type FROM laps WHERE session_id = '" + xrk_id + "' ORDER BY lap_number LIMIT 1"),
            "out_lap");
  EXPECT_EQ(number("SELECT count(*) FROM laps WHERE is_best_lap = 1 AND lap_type = 'racing' AND session_id = '" +
                   xrk_id + "'"),
            1);
  EXPECT_EQ(number("SELECT count(*) FROM sessions"), static_cast<std::int64_t>(files.size()));
}

// A file without a date of its own is stored under the day of its import; the list and the
// session's detail say the date is unknown, and only for such a file (a file without a header
// that carries its date elsewhere is not one).
TEST_F(ImportPaths, AFileWithoutADateIsMarkedDateUnknown) {
  const fs::path aim = kAimCsvFolder / "quoted_export_head.csv";
  ASSERT_TRUE(fs::exists(aim)) << "missing test file " << aim;
  struct Case {
    fs::path file;
    bool date_unknown;
  };
  const std::vector<Case> cases{
      {picked("laps.csv", testkit::lap_generic_csv(kLat, kLon, 4, 40.0)), true},
      {aim, false},
      {picked("session.xrk", testkit::lap_xrk({.lat = kLat, .lon = kLon})), false},
      {picked("legacy.zip", testkit::drk_rrk_zip(kLat, kLon, 4, 40.0)), false},
  };
  std::vector<fs::path> files;
  for (const Case& c : cases) files.push_back(c.file);
  const auto results = import(files);
  ASSERT_EQ(results.size(), cases.size());
  auto page = library_->with([](core::db::Connection& c) { return core::library::list_sessions_page(c, {}); });
  ASSERT_TRUE(page) << page.error().to_string();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].file.filename().string());
    ASSERT_EQ(results[i].outcome, "imported") << results[i].error.value_or("");
    const std::string id = results[i].session_id.value();
    const std::optional<bool> expected = cases[i].date_unknown ? std::optional<bool>(true) : std::nullopt;
    const auto row = std::ranges::find_if(page->rows, [&](const auto& r) { return core::to_string(r.id) == id; });
    ASSERT_NE(row, page->rows.end());
    EXPECT_EQ(row->date_unknown, expected);
    EXPECT_EQ(json::to_json(*row).value().find("\"date_unknown\":true") != std::string::npos, cases[i].date_unknown);
    auto detail = library_->with([&](core::db::Connection& c) { return core::library::read_session_detail(c, id); });
    ASSERT_TRUE(detail && *detail);
    EXPECT_EQ((*detail)->date_unknown, expected);
  }
}

TEST_F(ImportPaths, TheSameFileAgainIsADuplicate) {
  const fs::path file = picked("session.xrk", testkit::lap_xrk({}));
  const auto first = import({file, file});
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(first[0].outcome, "imported") << first[0].error.value_or("");
  const ImportFileResult expected{file.string(), "duplicate", first[0].session_id, 0, std::nullopt, std::nullopt};
  EXPECT_EQ(first[1], expected);
  EXPECT_EQ(import({file}).front(), expected);
  EXPECT_EQ(number("SELECT count(*) FROM sessions"), 1);
  EXPECT_EQ(stored_files(), 1u);

  // A session in the trash does not hold its content: the file is imported again, and its stored
  // copy is reused.
  ASSERT_TRUE(library_->with([](core::db::Connection& c) {
    testkit::run_sql(c, "UPDATE sessions SET deleted_at = '2026-01-01T00:00:00.000Z'");
  }));
  const auto again = import({file});
  EXPECT_EQ(again.front().outcome, "imported");
  EXPECT_NE(again.front().session_id, first[0].session_id);
  EXPECT_EQ(stored_files(), 1u);
}

// One loose pair under three spellings of its names is one session, named after the first .drk,
// with one result for each pick of the pair; a pair that an earlier version stored under the hash
// of its zip named after the .drk is found too.
TEST_F(ImportPaths, TheSameLoosePairUnderOtherNamesIsOneSession) {
  const auto pair = testkit::drk_rrk_pair(kLat, kLon, 4, 40.0);
  struct Spelling {
    std::string folder, drk, rrk;
  };
  const Spelling spellings[] = {{"a", "run.drk", "run.rrk"}, {"b", "RUN.DRK", "RUN.RRK"}, {"c", "Run.drk", "Run.RRK"}};
  std::optional<std::string> session;
  for (const Spelling& s : spellings) {
    SCOPED_TRACE(s.folder);
    fs::create_directories(picked_ / s.folder);
    const auto results =
        import({picked(s.folder + "/" + s.drk, pair.drk), picked(s.folder + "/" + s.rrk, pair.rrk)});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].outcome, session ? "duplicate" : "imported") << results[0].error.value_or("");
    if (!session) session = results[0].session_id;
    EXPECT_EQ(results[0].session_id, session);
  }
  EXPECT_EQ(number("SELECT count(*) FROM sessions"), 1);
  EXPECT_EQ(text("SELECT original_filename FROM sessions"), "run.drk");

  // Stored as an earlier version kept a pair: its hash was that of the zip named after the .drk.
  const std::string earlier = core::sha256_hex(core::pack_drk_rrk_zip("run", pair.drk, pair.rrk));
  library_->with([&](core::db::Connection& c) {
    testkit::run_sql(c, "UPDATE sessions SET file_hash = '" + earlier + "'");
  });
  const auto again = import({picked_ / "a" / "run.drk"});
  EXPECT_EQ(again.front().outcome, "duplicate");
  EXPECT_EQ(again.front().session_id, session);
}

// A loose .drk picked with its .rrk (both together, or the .rrk beside it in its folder) is imported
// as the pair, as from a zip, with one result: its stored copy is that zip, the session keeps the
// .drk's name. Either file of the pair picked again finds the session; a .drk alone is read as a
// chunked recording.
TEST_F(ImportPaths, ALooseDrkWithItsRrkIsImportedAsThePair) {
  const auto pair = testkit::drk_rrk_pair(kLat, kLon, 4, 40.0);
  const fs::path drk = picked("run.drk", pair.drk);
  const fs::path rrk = picked("run.rrk", pair.rrk);
  const auto both = import({drk, rrk});
  ASSERT_EQ(both.size(), 1u);
  ASSERT_EQ(both[0].outcome, "imported") << both[0].error.value_or("");
  EXPECT_EQ(both[0].lap_count, 4u);
  const ImportFileResult found{rrk.string(), "duplicate", both[0].session_id, 0, std::nullopt, std::nullopt};
  // As the page imports picked files, one at a time: each finds the pair's session.
  EXPECT_EQ(import({rrk}).front(), found);
  EXPECT_EQ(import({drk}).front().session_id, both[0].session_id);

  const std::string id = both[0].session_id.value();
  const std::string where = " WHERE id = '" + id + "'";
  EXPECT_EQ(text("SELECT file_type FROM sessions" + where), "drk_rrk");
  EXPECT_EQ(text("SELECT original_filename FROM sessions" + where), "run.drk");
  const fs::path stored = text("SELECT file_path FROM sessions" + where);
  std::ifstream in(stored, std::ios::binary);
  const std::vector<std::uint8_t> kept{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(core::classify_zip(kept), core::ZipKind::drk_rrk_pair);
  EXPECT_EQ(text("SELECT file_hash FROM sessions" + where), core::sha256_hex(kept));

  // The same pair from a zip gives the same laps.
  const auto zipped = import({picked("legacy.zip", testkit::drk_rrk_zip(kLat, kLon, 4, 40.0))});
  ASSERT_EQ(zipped.front().outcome, "imported") << zipped.front().error.value_or("");
  const auto lap_times = [&](const std::string& session) {
    return text("SELECT group_concat(lap_number || ':' || lap_time_ms || ':' || lap_type, ' ') FROM (SELECT * FROM laps "
                "WHERE session_id = '" + session + "' ORDER BY lap_number)");
  };
  EXPECT_EQ(lap_times(id), lap_times(zipped.front().session_id.value()));

  // The .drk picked alone with its .rrk beside it, the extensions in capitals: the same pair.
  fs::create_directories(picked_ / "beside");
  const fs::path upper = picked("beside/KART.DRK", pair.drk);
  picked("beside/KART.RRK", pair.rrk);
  const auto beside = import({upper});
  EXPECT_EQ(beside.front().outcome, "duplicate") << beside.front().error.value_or("");
  EXPECT_EQ(beside.front().session_id, id);

  // Another pair with its extensions in capitals is read as a pair and named after its .drk.
  const auto other = testkit::drk_rrk_pair(kLat, kLon, 5, 40.0);
  const auto kart = import({picked("beside/KART2.DRK", other.drk), picked("beside/KART2.RRK", other.rrk)});
  ASSERT_EQ(kart.size(), 1u);
  ASSERT_EQ(kart.front().outcome, "imported") << kart.front().error.value_or("");
  EXPECT_EQ(text("SELECT file_type || ' ' || original_filename FROM sessions WHERE id = '" +
                 kart.front().session_id.value() + "'"),
            "drk_rrk KART2.DRK");

  // A .rrk without its .drk says where the .drk must be.
  fs::create_directories(picked_ / "lone");
  const auto lone = import({picked("lone/gps.rrk", pair.rrk)});
  EXPECT_EQ(lone.front().outcome, "failed");
  EXPECT_EQ(lone.front().error, "unsupported file type: gps.rrk (a .rrk is read with the .drk of the same name beside it)");

  // A .drk without its .rrk is a chunked recording.
  const auto alone = import({picked("solo.drk", testkit::lap_xrk({.lat = kLat, .lon = kLon}))});
  ASSERT_EQ(alone.front().outcome, "imported") << alone.front().error.value_or("");
  EXPECT_EQ(text("SELECT file_type FROM sessions WHERE id = '" + alone.front().session_id.value() + "'"), "drk");
}

TEST_F(ImportPaths, ABrokenFileFailsAndTheOthersAreImported) {
  const fs::path good_a = picked("a.xrk", testkit::lap_xrk({.racer = "A"}));
  const fs::path broken = picked("broken.xrk", std::string_view("this is not a logger file"));
  const fs::path good_b = picked("b.xrk", testkit::lap_xrk({.racer = "B"}));
  const auto results = import({good_a, broken, good_b});
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].outcome, "imported");
  EXPECT_EQ(results[1], (ImportFileResult{broken.string(), "failed", std::nullopt, 0,
                                          std::string(core::library::import::kUnreadableRecording), std::nullopt}));
  EXPECT_EQ(results[2].outcome, "imported");
  EXPECT_EQ(number("SELECT count(*) FROM sessions"), 2);
  EXPECT_EQ(number("SELECT count(*) FROM sessions WHERE original_filename = 'broken.xrk'"), 0);
  EXPECT_EQ(stored_files(), 2u);  // no copy of the broken file stays
}

TEST_F(ImportPaths, FilesThatCannotBeReadFailWithTheirSentence) {
  const fs::path text_file = picked("laps.txt", std::string_view("lap,time\n"));
  const fs::path hrz = picked("run.hrz", std::string_view("not zlib"));
  const fs::path csv = picked("empty.csv", std::string_view("just,a,header\n"));
  const auto results = import({text_file, picked_ / "missing.xrk", picked_, hrz, csv});
  ASSERT_EQ(results.size(), 5u);
  EXPECT_EQ(results[0].error, "unsupported file type: laps.txt");
  EXPECT_EQ(results[1].error, "No such file or directory");
  EXPECT_EQ(results[2].error, "Is a directory");
  EXPECT_EQ(results[3].error, std::string(core::library::import::kUnreadableRecording));  // does not inflate
  EXPECT_EQ(results[4].outcome, "failed");
  EXPECT_TRUE(results[4].error->starts_with("parse: ")) << *results[4].error;
  EXPECT_EQ(number("SELECT count(*) FROM sessions"), 0);
  EXPECT_EQ(stored_files(), 0u);
  EXPECT_EQ(import({}), std::vector<ImportFileResult>{});
}

TEST_F(ImportPaths, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
  ASSERT_EQ(::mkfifo((picked_ / "pipe.xrk").c_str(), 0600), 0);  // no writer: a read would wait for ever
  fs::create_symlink("/dev/zero", picked_ / "zero.xrk");           // a read would never end
  const fs::path good = picked("good.xrk", testkit::lap_xrk({}));
  const auto results = import({picked_ / "pipe.xrk", picked_ / "zero.xrk", good});
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].error, "This is a named pipe, not a file, so it cannot be imported.");
  EXPECT_EQ(results[1].error, "This is a device, not a file, so it cannot be imported.");
  EXPECT_EQ(results[2].outcome, "imported") << results[2].error.value_or("");
  EXPECT_EQ(stored_files(), 1u);
}

TEST_F(ImportPaths, ALongNameIsShortenedForTheStoredCopyOnly) {
  // 253 bytes: with the hash's 13 characters in front the name would be 266, past the 255 a name
  // may have; "a" first puts the byte at 242 inside a two-byte character.
  std::string name = "a";
  for (int i = 0; i < 124; ++i) name += "\u00e9";
  name += ".xrk";
  ASSERT_EQ(name.size(), 253u);
  const auto results = import({picked(name, testkit::lap_xrk({}))});
  ASSERT_EQ(results.size(), 1u);
  ASSERT_EQ(results[0].outcome, "imported") << results[0].error.value_or("");
  const std::string where = " FROM sessions WHERE id = '" + *results[0].session_id + "'";
  EXPECT_EQ(text("SELECT original_filename" + where), name);
  const fs::path stored = text("SELECT file_path" + where);
  const std::string stored_name = stored.filename().string();
  EXPECT_TRUE(fs::is_regular_file(stored));
  EXPECT_EQ(stored_name.size(), 254u);  // 13 + "a" + 118 characters of two bytes + ".xrk"
  EXPECT_TRUE(stored_name.starts_with(text("SELECT substr(file_hash, 1, 12) || '_a'" + where)));
  EXPECT_TRUE(stored_name.ends_with("\u00e9.xrk"));
  EXPECT_TRUE(core::is_valid_utf8(stored_name));
}

TEST_F(ImportPaths, APlantedLinkIsNeverFollowed) {
  // Files outside the library that links planted in the sessions folder point at.
  const fs::path outside = h_.root / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "victim") << "not the library's";
  std::ofstream(outside / "other") << "not the library's either";
  const auto bytes_a = testkit::lap_xrk({.racer = "A"});
  const auto bytes_b = testkit::lap_xrk({.racer = "B"});
  fs::create_directories(sessions_dir());
  // At the part name an earlier version wrote to, and at the stored name itself.
  fs::create_symlink(outside / "victim", sessions_dir() / (core::sha256_hex(bytes_a).substr(0, 12) + "_a.xrk.part"));
  const fs::path linked = sessions_dir() / (core::sha256_hex(bytes_b).substr(0, 12) + "_b.xrk");
  fs::create_symlink(outside / "other", linked);

  const auto results = import({picked("a.xrk", bytes_a), picked("b.xrk", bytes_b)});
  ASSERT_EQ(results.size(), 2u);
  ASSERT_EQ(results[0].outcome, "imported") << results[0].error.value_or("");
  const fs::path stored = text("SELECT file_path FROM sessions WHERE id = '" + *results[0].session_id + "'");
  EXPECT_EQ(fs::symlink_status(stored).type(), fs::file_type::regular);
  EXPECT_EQ(fs::file_size(stored), bytes_a.size());
  EXPECT_EQ(results[1].outcome, "failed");
  EXPECT_EQ(results[1].error, linked.string() + " is a symbolic link; the import does not write through it");
  EXPECT_TRUE(fs::is_symlink(linked));
  std::ifstream victim(outside / "victim");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "not the library's");
  std::ifstream other(outside / "other");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(other), {}), "not the library's either");
  // The stored copy is private to the user, and no part file stays behind.
  EXPECT_EQ(fs::status(stored).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  for (const auto& entry : fs::directory_iterator(sessions_dir())) {
    EXPECT_FALSE(is_import_part_name(entry.path().filename().string()) && !entry.is_symlink())
        << entry.path();
  }
  EXPECT_EQ(number("SELECT count(*) FROM sessions"), 1);
}

TEST_F(ImportPaths, TheTrackIsDecidedOverTheStoredTracks) {
  // A stored track at the start/finish point of the near file; the far file lies 30 km away.
  ASSERT_TRUE(library_->with([](core::db::Connection& c) {
    testkit::seed_track(c, kHomeTrack, {{"name", "Home Circuit"}, {"lat", kLat + 0.001}, {"lon", kLon}});
  }));
  const fs::path near = picked("near.xrk", testkit::lap_xrk({.lat = kLat, .lon = kLon}));
  const fs::path far = picked("far.xrk", testkit::lap_xrk({.lat = kLat + 0.27, .lon = kLon, .track = "Far Away"}));
  const auto results = import({near, far});
  ASSERT_EQ(results.size(), 2u);
  ASSERT_EQ(results[0].outcome, "imported") << results[0].error.value_or("");
  ASSERT_EQ(results[1].outcome, "imported") << results[1].error.value_or("");
  const std::string near_where = " WHERE id = '" + *results[0].session_id + "'";
  EXPECT_EQ(text("SELECT track_id FROM sessions" + near_where), kHomeTrack);
  EXPECT_EQ(text("SELECT track_name FROM sessions" + near_where), "Home Circuit");
  EXPECT_EQ(text("SELECT track_confidence FROM sessions" + near_where), "high");
  // Far from every stored track: no track, the file's own track name.
  const std::string far_where = " WHERE id = '" + *results[1].session_id + "'";
  EXPECT_EQ(text("SELECT track_id FROM sessions" + far_where), "NULL");
  EXPECT_EQ(text("SELECT track_name FROM sessions" + far_where), "Far Away");

  // Re-deciding from what was stored gives the same answers.
  auto redecided = library_->with([&](core::db::Connection& c) {
    return core::library::import::redecide_session_track(c, *results[0].session_id);
  });
  ASSERT_TRUE(redecided.has_value());
  ASSERT_TRUE(redecided->track.has_value());
  EXPECT_EQ(core::to_string(redecided->track->id), kHomeTrack);
  auto far_again = library_->with([&](core::db::Connection& c) {
    return core::library::import::redecide_session_track(c, *results[1].session_id);
  });
  ASSERT_TRUE(far_again.has_value());
  EXPECT_FALSE(far_again->track.has_value());
}

TEST_F(ImportPaths, APilotNamedWithTheImportWins) {
  const fs::path file = picked("session.xrk", testkit::lap_xrk({}));
  const std::string args =
      json::write_value(json::JsonObject({{"files", json::JsonArray{file.string()}}, {"driverName", "  Grace "}}));
  ASSERT_TRUE(h_.app->invoke("import_paths", args).get().has_value());
  EXPECT_EQ(text("SELECT pilot || '/' || pilot_source FROM sessions"), "Grace/manual");
  EXPECT_EQ(text("SELECT json_extract(metadata, '$.racer') FROM sessions"), "  Grace ");
  EXPECT_FALSE(h_.app->invoke("import_paths", R"({"files":"a.xrk"})").get().has_value());
}

}  // namespace
}  // namespace corvale_desktop::testing
