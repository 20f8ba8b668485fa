// Edits through the local API while another program holds the library's write lock (a second
// connection to the same file): each edit waits the lock out and is stored; a read takes no write
// lock and answers while the lock is held.

#include <gtest/gtest.h>

#include <chrono>

#include "seam_imported.hpp"
#include "testkit/write_lock.hpp"

namespace corvale_desktop::seam_test {
namespace {

TEST(WriteLock, EditsWaitOutAnotherWritersLock) {
  ImportedLibrary lib;
  struct Case {
    std::string method, rest, body, group;
  };
  const Case cases[] = {
      {"PATCH", "/label", R"({"label":"Heat 2"})", "label"},    // one journal step in its savepoint
      {"PATCH", "", R"({"weather":"wet"})", "weather"},          // several steps in one transaction
  };
  for (const auto& k : cases) {
    testkit::HeldWriteLock other(lib.lib.dir / "library.sqlite", std::chrono::seconds(2));
    const Answer answer = lib.ask(k.method, "/sessions/" + lib.session_id + k.rest, "", k.body);
    EXPECT_EQ(answer.status, 200) << k.group << " " << answer.body;
  }
  EXPECT_EQ(lib.text("SELECT group_concat(group_name, ',') FROM (SELECT group_name FROM sync_journal ORDER BY seq)"),
            "label,weather");
}

TEST(WriteLock, ASetupReadTakesNoWriteLock) {
  ImportedLibrary lib;
  testkit::HeldWriteLock other(lib.lib.dir / "library.sqlite", std::chrono::minutes(1));
  const Answer answer = lib.ask("GET", "/sessions/" + lib.session_id + "/setup");
  other.release();
  EXPECT_EQ(answer.status, 200) << answer.body;
}

}  // namespace
}  // namespace corvale_desktop::seam_test
