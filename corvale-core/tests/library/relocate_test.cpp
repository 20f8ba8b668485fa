/*
 * Covers moving stored session files to a new folder: a plan of source and target paths is made
 * from the library, the files are copied by that plan, and the originals are removed as a separate
 * last step. The plan and the copy are separate calls, so the tests can change the disk between
 * them. Sessions come from the fixture's stored helper, which writes a file and points the session
 * row at it.
 */
#include "library/relocate.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "library/schema.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_core::library {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Relocate : public ::testing::Test {
 protected:
  void SetUp() override {
    c_.emplace(testkit::library_at_version(dir_ / "library.sqlite", kSchemaVersion));
    fs::create_directories(new_dir());
  }
  db::Connection& c() { return *c_; }
  fs::path old_dir() const { return dir_ / "old" / "sessions"; }
  fs::path new_dir() const { return dir_ / "new" / "sessions"; }
  // A session whose stored file lies at `relative` under the old sessions folder.
  fs::path stored(std::string_view id, const fs::path& relative, bool write = true,
                  std::initializer_list<testkit::Column> extra = {}) {
    const fs::path path = old_dir() / relative;
    // With write false the session row names a file that is not on disk.
    if (write) {
      fs::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary) << "bytes of " << id;
    }
    testkit::seed_session(c(), id, extra);
    testkit::run_sql(c(), "UPDATE sessions SET file_path = '" + path.string() + "' WHERE id = '" + std::string(id) + "'");
    return path;
  }

  testkit::TempDir dir_;
  std::optional<db::Connection> c_;
};

// Two stored files of one name from two sub-folders land apart in the flat new folder: neither
// copy replaces the other, and each session keeps its own bytes.
TEST_F(Relocate, TwoFilesOfOneNameLoseNeither) {
  const fs::path first = stored("a", fs::path("2024") / "race.xrk");
  const fs::path second = stored("b", fs::path("2025") / "race.xrk");
  const fs::path third = stored("c", fs::path("2025") / "RACE.xrk");  // the same name on a case-blind drive
  stored("gone-in-trash", "gone.xrk", false, {{"deleted_at", "2024-05-01T00:00:00Z"}});
  testkit::seed_session(c(), "elsewhere", {{"file_path", "/somewhere/else.xrk"}});

  auto plan = plan_session_file_moves(c(), old_dir(), new_dir());
  ASSERT_TRUE(plan) << plan.error().to_string();
  // Three of five sessions: the trashed one has no file left and the other lies outside the old
  // folder.
  ASSERT_EQ(plan->size(), 3u);
  EXPECT_EQ((*plan)[0], (SessionFileMove{first, new_dir() / "race.xrk"}));
  // Targets are numbered in path order, where RACE sorts before race, and names differing only in
  // case count as equal. So RACE becomes (2) and the second race (3).
  EXPECT_EQ((*plan)[1], (SessionFileMove{third, new_dir() / "RACE (2).xrk"}));
  EXPECT_EQ((*plan)[2], (SessionFileMove{second, new_dir() / "race (3).xrk"}));

  auto created = copy_session_files(*plan);
  ASSERT_TRUE(created) << created.error().to_string();
  for (const SessionFileMove& move : *plan) EXPECT_EQ(read_file(move.to), read_file(move.from)) << move.to;
  EXPECT_FALSE(fs::exists(new_dir() / "race.part"));
  // With the originals gone, the bytes read below can come only from the copies.
  remove_files_quietly(std::vector<fs::path>{first, second, third});
  EXPECT_EQ(read_file(new_dir() / "race.xrk"), "bytes of a");
  EXPECT_EQ(read_file(new_dir() / "race (3).xrk"), "bytes of b");
}

TEST_F(Relocate, ATargetThatExistsRefusesThePlan) {
  stored("a", "lap.xrk");
  std::ofstream(new_dir() / "lap.xrk") << "someone else's";
  auto plan = plan_session_file_moves(c(), old_dir(), new_dir());
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().to_string(), "schema: a file named lap.xrk already exists in the new folder");
}

TEST_F(Relocate, ACopyThatFailsRemovesEverythingItMade) {
  stored("a", "a.xrk");
  stored("b", "b.xrk");
  const fs::path missing = stored("c", "c.xrk");
  auto plan = plan_session_file_moves(c(), old_dir(), new_dir());
  ASSERT_TRUE(plan);
  // The plan still lists c.xrk, so the copy fails on it, and the empty target folder afterwards
  // shows that no copy of a or b stays behind.
  fs::remove(missing);  // gone between the plan and the copy
  auto created = copy_session_files(*plan);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().kind(), LibraryError::Kind::file);
  EXPECT_TRUE(fs::is_empty(new_dir()));
  EXPECT_TRUE(fs::exists(old_dir() / "a.xrk"));
}

}  // namespace
}  // namespace corvale_core::library
