// Importing through the window as people do it: files and folders dropped on the window (the shell
// takes the drop and hands the page the files, a folder as the logger files inside it), each
// duplicate named with the session it duplicates, a batch that says where it stands and stops
// between two files when asked, and the list showing what the files give: "date unknown" for a
// file without a date, and a duration from the laps for a file without one of its own.

#include "driver_page.hpp"
#include "testkit/import_files.hpp"
#include "testkit/source_paths.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using e2e::column;
using e2e::execute;
using nlohmann::json;

class PagesImport : public e2e::DriverPageTest {
 protected:
  // Generic CSV files, each of its own laps; none gives a date or a duration.
  fs::path write_laps(const fs::path& file, std::size_t laps, double lap_s) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << testkit::lap_generic_csv(45.0, 10.0, laps, lap_s);
    return file;
  }

  // The drop the shell takes once the driver page asks for it, as a file manager gives it.
  void drop(const std::vector<std::string>& uris) {
    std::ofstream out(folders_.probe / "drops.txt");
    for (const auto& uri : uris) out << uri << "\n";
  }

  std::string session_of(const fs::path& file) {
    const auto ids = column(database(), "SELECT id FROM sessions WHERE original_filename = '" +
                                            file.filename().string() + "' AND deleted_at IS NULL");
    return ids.size() == 1 ? ids.front() : "";
  }

  // The session's laps added up, as "m:ss".
  std::string lap_duration(const std::string& id) {
    const auto ms = column(database(), "SELECT sum(lap_time_ms) FROM laps WHERE session_id = '" + id + "'");
    const long long seconds = ms.empty() ? 0 : (std::stoll(ms.front()) + 500) / 1000;
    const std::string s = std::to_string(seconds % 60);
    return std::to_string(seconds / 60) + ":" + (s.size() < 2 ? "0" + s : s);
  }
};

std::string file_uri(const fs::path& path) { return "file://" + path.string(); }

// What the list showed of a session ("date" or "duration"); empty when it showed no such row.
std::string shown(const json& result, const std::string& id, const std::string& key) {
  return result.value("rows", json::object()).value(id, json::object()).value(key, "");
}

TEST_F(PagesImport, DroppedFilesAndFoldersAreImportedAndDuplicatesNamed) {
  const fs::path sample = testkit::shared_dir() / "testdata" / "aim-csv" / "quoted_export_head.csv";
  ASSERT_TRUE(fs::exists(sample)) << "missing test file " << sample;
  const fs::path folder = folders_.root / "card";
  const std::vector<fs::path> logged{write_laps(folder / "one.CSV", 4, 40.0), write_laps(folder / "sub" / "three.Csv", 2, 50.0),
                                     write_laps(folder / "two.csv", 3, 45.0)};
  std::ofstream(folder / "notes.txt") << "not a logger file";

  // The folder's logger files in path order, then the dropped file; an address of another
  // machine's file is not taken.
  drop({file_uri(folder), file_uri(sample), "https://example.org/remote.csv"});
  json first = check("step=drop", "drop-import");
  EXPECT_EQ(first["state"], "done") << first.dump();
  EXPECT_EQ(first["status"], "4 imported, 0 already in the library, 0 failed") << first.dump();
  ASSERT_EQ(first.value("picked", json::array()).size(), 4u) << first.dump();
  for (std::size_t i = 0; i < logged.size(); ++i) EXPECT_EQ(first["picked"][i], logged[i].string());
  EXPECT_EQ(fs::canonical(first["picked"][3].get<std::string>()), fs::canonical(sample));
  EXPECT_EQ(column(database(), "SELECT count(*) FROM sessions WHERE deleted_at IS NULL"), std::vector<std::string>{"4"});

  // The list: a file without a date says so, and one without a duration lasts its laps together;
  // the sample keeps the date it gives.
  for (const fs::path& file : logged) {
    const std::string id = session_of(file);
    ASSERT_FALSE(id.empty()) << file;
    EXPECT_EQ(shown(first, id, "date"), "date unknown") << file;
    EXPECT_EQ(shown(first, id, "duration"), lap_duration(id)) << file;
  }
  const std::string sample_id = session_of(sample);
  const std::string sample_date = column(database(), "SELECT session_date FROM sessions WHERE id = '" + sample_id + "'").front();
  EXPECT_TRUE(shown(first, sample_id, "date").starts_with(sample_date)) << first.dump();

  // The folder again: every file is a duplicate, named with its session and linked to it.
  drop({file_uri(folder)});
  json again = check("step=drop", "drop-duplicates");
  EXPECT_EQ(again["status"], "0 imported, 3 already in the library, 0 failed") << again.dump();
  ASSERT_EQ(again.value("duplicates", json::array()).size(), logged.size()) << again.dump();
  for (std::size_t i = 0; i < logged.size(); ++i) {
    const json& named = again["duplicates"][i];
    const std::string id = session_of(logged[i]);
    EXPECT_EQ(named["file"], logged[i].filename().string());
    EXPECT_EQ(named["session"], id);
    EXPECT_EQ(named["href"], "#/session/" + id);
    const std::string track = column(database(), "SELECT track_name FROM sessions WHERE id = '" + id + "'").front();
    EXPECT_EQ(named["title"], track + ", date unknown");
  }
  EXPECT_EQ(column(database(), "SELECT count(*) FROM sessions WHERE deleted_at IS NULL"), std::vector<std::string>{"4"});
}

TEST_F(PagesImport, StopEndsADroppedBatchBetweenFiles) {
  const fs::path folder = folders_.root / "season";
  constexpr std::size_t kFiles = 8;
  for (std::size_t i = 0; i < kFiles; ++i) {
    write_laps(folder / ("heat-" + std::to_string(i) + ".csv"), 3, 40.0 + static_cast<double>(i));
  }
  drop({file_uri(folder)});
  json stopped = check("step=drop&stop=1", "drop-stopped");
  ASSERT_TRUE(stopped.value("stoppedAfter", json()).is_number()) << stopped.dump();
  // The file under way when Stop was pressed is finished; none after it is started.
  const int done = stopped["done"].get<int>();
  EXPECT_EQ(done, stopped["stoppedAfter"].get<int>() + 1) << stopped.dump();
  ASSERT_LT(done, static_cast<int>(kFiles)) << stopped.dump();
  EXPECT_EQ(stopped["state"], "stopped");
  EXPECT_EQ(stopped["total"], kFiles);
  const int left = static_cast<int>(kFiles) - done;
  EXPECT_EQ(stopped["status"], std::to_string(done) + " imported, 0 already in the library, 0 failed; stopped with " +
                                   std::to_string(left) + (left == 1 ? " file" : " files") + " not imported");
  EXPECT_EQ(column(database(), "SELECT count(*) FROM sessions WHERE deleted_at IS NULL"),
            std::vector<std::string>{std::to_string(done)});
}

// A long import lists its first five files and "and N more", which opens the rest; its answer goes
// once the library is left and opened again.
TEST_F(PagesImport, ALongImportIsFoldedAndItsAnswerGoesWhenTheLibraryIsLeft) {
  const fs::path folder = folders_.root / "many";
  constexpr std::size_t kFiles = 8;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < kFiles; ++i) {
    paths.push_back(
        write_laps(folder / ("heat-" + std::to_string(i) + ".csv"), 2, 40.0 + static_cast<double>(i))
            .string());
  }
  drop({file_uri(folder)});
  const json shown = check("step=drop&revisit=1", "drop-folded");
  EXPECT_EQ(shown["status"], "8 imported, 0 already in the library, 0 failed") << shown.dump();
  EXPECT_EQ(shown["folded"], json(std::vector<std::string>(paths.begin(), paths.begin() + 5)))
      << shown.dump();
  EXPECT_EQ(shown["more"], "and 3 more") << shown.dump();
  EXPECT_EQ(shown["opened"], json(paths)) << shown.dump();
  EXPECT_EQ(shown["afterReturn"], "") << shown.dump();

  // Two of them in the trash: files without a date show no import day, and each row names its
  // session, so that the two can be told apart.
  const std::string first = session_of(paths[0]);
  const std::string second = session_of(paths[1]);
  execute(database(), "UPDATE sessions SET deleted_at = '2026-12-29T23:30:00.000Z' WHERE id IN ('" + first +
                          "', '" + second + "')");
  const json trash = check("step=page&at=" + e2e::query_value("#/trash"), "trash-named");
  ASSERT_EQ(trash.value("trashRows", json::array()).size(), 2u) << trash.dump();
  for (const json& row : trash["trashRows"]) EXPECT_EQ(row[0], "date unknown") << trash.dump();
  const auto names = column(
      database(), "SELECT name FROM sessions WHERE id IN ('" + first + "', '" + second + "') ORDER BY id");
  EXPECT_NE(trash["trashRows"][0][1], trash["trashRows"][1][1]) << trash.dump();
  EXPECT_THAT(names, testing::UnorderedElementsAre(trash["trashRows"][0][1].get<std::string>(),
                                                   trash["trashRows"][1][1].get<std::string>()));
}

}  // namespace
