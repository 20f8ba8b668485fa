// The hidden cloud sessions of this computer: ids from the page in any UUID form stored in one
// canonical form, the stored set surviving a restart, and the refusals that leave it untouched.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cloud/sessions/hidden.hpp"
#include "cloud_fixture.hpp"
#include "library/settings.hpp"

namespace corvale_desktop::testing {
namespace {

namespace down = cloud::sessions;
using corvale_core::db::Connection;

constexpr std::string_view kA = "0e7c4b2a-1d3f-4a5b-9c8d-7e6f5a4b3c2d";
constexpr std::string_view kB = "1b2c3d4e-5f60-4718-8a9b-0c1d2e3f4a5b";

std::optional<std::string> stored(CloudFixture& f) {
  return f.with([](Connection& c) { return *corvale_core::library::get_setting(c, down::kHiddenSetting); });
}

TEST(HiddenCloudSessions, EveryUuidFormNamesOneStoredId) {
  for (const std::string form : {"0E7C4B2A-1D3F-4A5B-9C8D-7E6F5A4B3C2D", " {0e7c4b2a-1d3f-4a5b-9c8d-7e6f5a4b3c2d} ",
                                 "urn:uuid:0e7c4b2a-1d3f-4a5b-9c8d-7e6f5a4b3c2d", "0e7c4b2a1d3f4a5b9c8d7e6f5a4b3c2d"}) {
    SCOPED_TRACE(form);
    CloudFixture f;
    ASSERT_TRUE(down::hide_cloud_session_here(f.library, form));
    ASSERT_TRUE(down::hide_cloud_session_here(f.library, std::string(kA)));  // the same: nothing more
    EXPECT_EQ(stored(f), "[\"" + std::string(kA) + "\"]");
  }
}

TEST(HiddenCloudSessions, KeptInOrderAcrossARestartAndShownAgain) {
  testkit::TempDir dir;
  {
    corvale_core::library::LibraryConnection library(testkit::new_library(dir / "library.sqlite"));
    ASSERT_TRUE(down::hide_cloud_session_here(library, std::string(kB)));
    ASSERT_TRUE(down::hide_cloud_session_here(library, std::string(kA)));
  }
  corvale_core::library::LibraryConnection reopened(*corvale_core::library::open_library(dir / "library.sqlite"));
  auto hidden = reopened.with([](Connection& c) { return down::read_hidden_cloud_sessions(c); });
  ASSERT_TRUE(hidden && *hidden);
  EXPECT_EQ(**hidden, (down::HiddenCloudSessions{std::string(kA), std::string(kB)}));
  auto text = reopened.with([](Connection& c) { return *corvale_core::library::get_setting(c, down::kHiddenSetting); });
  EXPECT_EQ(*text, "[\"" + std::string(kA) + "\",\"" + std::string(kB) + "\"]");

  // A list with one id that is not a UUID changes nothing; an empty list and an id that is not
  // hidden change nothing either.
  EXPECT_EQ(down::run_show_hidden_cloud_sessions(reopened, std::vector<std::string>{std::string(kA), "abc"}).error(),
            down::kNotACloudSessionId);
  ASSERT_TRUE(down::run_show_hidden_cloud_sessions(reopened, std::vector<std::string>{}));
  ASSERT_TRUE(down::run_show_hidden_cloud_sessions(
      reopened, std::vector<std::string>{"ffffffff-ffff-4fff-8fff-ffffffffffff"}));
  EXPECT_EQ(*reopened.with([](Connection& c) { return down::read_hidden_cloud_sessions(c)->size(); }), 2U);

  ASSERT_TRUE(down::run_show_hidden_cloud_sessions(reopened, std::vector<std::string>{std::string(kB)}));
  ASSERT_TRUE(down::run_show_hidden_cloud_sessions(reopened, std::vector<std::string>{"{" + std::string(kA) + "}"}));
  // The last one shown removes the row.
  EXPECT_EQ(*reopened.with([](Connection& c) { return *corvale_core::library::get_setting(c, down::kHiddenSetting); }),
            std::nullopt);
}

TEST(HiddenCloudSessions, StoredValuesThatDoNotReadCountAsNone) {
  struct Case {
    std::string sql;
    std::size_t expected;
  };
  const std::vector<Case> cases{
      {"INSERT INTO settings(key, value) VALUES ('cloud_sessions_hidden', 'not json')", 0},
      {"INSERT INTO settings(key, value) VALUES ('cloud_sessions_hidden', 42)", 0},
      {"INSERT INTO settings(key, value) VALUES ('cloud_sessions_hidden', '[1,2]')", 0},
      {"INSERT INTO settings(key, value) VALUES ('cloud_sessions_hidden', '[\"x\",\"0E7C4B2A1D3F4A5B9C8D7E6F5A4B3C2D\"]')", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    CloudFixture f;
    f.with([&](Connection& connection) { testkit::run_sql(connection, c.sql); });
    auto hidden = f.with([](Connection& connection) { return down::read_hidden_cloud_sessions(connection); });
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->size(), c.expected);
    // Hiding replaces an unreadable value with a readable set.
    ASSERT_TRUE(down::hide_cloud_session_here(f.library, std::string(kB)));
    EXPECT_EQ(f.with([](Connection& connection) { return down::read_hidden_cloud_sessions(connection)->size(); }),
              c.expected + 1);
  }
  CloudFixture f;
  EXPECT_EQ(down::hide_cloud_session_here(f.library, "abc").error(), down::kNotACloudSessionId);
  ASSERT_TRUE(down::run_show_hidden_cloud_sessions(f.library, std::nullopt));  // nothing hidden: still fine
}

}  // namespace
}  // namespace corvale_desktop::testing
