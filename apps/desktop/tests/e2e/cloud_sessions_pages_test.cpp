// The cloud pages in the real window against the fake cloud on 127.0.0.1: the driver page
// (checks/cloud-check.js) signs in through the sign-in command, then lists the account's cloud
// sessions, downloads one into the library, hides a second and shows it again, stops its
// download, takes a possible duplicate for the cloud's session, asks the assistant (a whole streamed answer,
// then one stopped), searches the cloud's tracks, and leads a person who was never signed in from People to
// the Account page, where once signed in the same action writes. Each start of the program leaves a
// screenshot of its page in the output folder.

#include "driver_page.hpp"
#include "testkit/fake_cloud.hpp"
#include "testkit/import_files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Contains;
using testing::ElementsAre;
using testkit::FakeReply;

constexpr std::string_view kImported = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr std::string_view kStopped = "aaaaaaaa-0000-4000-8000-000000000002";
constexpr std::string_view kTrackId = "bbbbbbbb-0000-4000-8000-000000000001";

class CloudPages : public e2e::DriverPageTest {
 protected:
  CloudPages() {
    e2e::answer_health_and_sign_in(cloud);
  }

  // One start of the program on the cloud driver, signed in to the fake cloud when `signed_in`.
  json drive(const std::string& query, const std::string& screenshot, bool signed_in = true) {
    if (signed_in) {
      EXPECT_EQ(session_.keyring_failure(), "") << "the sign-in keeps its token in the session's keyring";
    }
    const std::string sign_in = signed_in ? "&base=" + e2e::query_value(cloud.base_url()) +
                                                "&email=ana%40example.com&password=" + e2e::query_value("s3cret pass")
                                          : std::string();
    json shown = check(query + sign_in, screenshot, "cloud");
    EXPECT_EQ(shown.value("stray", json::array()), json::array())
        << "written out on the " << screenshot << " page";
    return shown;
  }

  // A first start makes the library of one imported session, which then waits for a review of
  // its possible duplicate, the cloud's Heat 2 (`existing`); the session's id. The first start's
  // screenshot is kept under `screenshot`.
  std::string seed_review(std::string_view existing, const std::string& screenshot) {
    const fs::path csv = folders_.root / "heat.csv";
    std::ofstream(csv) << testkit::lap_generic_csv(45.0, 9.0, 3, 62.0);
    std::ofstream(folders_.probe / "picks.txt") << csv.string() << "\n";
    const json imported = check("step=import", screenshot);
    EXPECT_FALSE(imported.contains("error")) << imported.dump();
    const auto sessions = e2e::column(database(), "SELECT id FROM sessions");
    EXPECT_EQ(sessions.size(), 1U);
    e2e::execute(database(),
                 "UPDATE sessions SET sync_state = 'needs_review', sync_payload = "
                 "'{\"existing_session_id\":\"" +
                     std::string(existing) + "\",\"existing_session_name\":\"Heat 2\",\"confidence\":0.8}'");
    return sessions.empty() ? std::string() : sessions[0];
  }

  testkit::FakeCloud cloud;
};

std::string listed(std::string_view id, std::string_view name, std::uint64_t size) {
  return R"({"id":")" + std::string(id) + R"(","name":")" + std::string(name) +
         R"(","track_name":"Pista Nube","session_date":"2025-11-02","session_time":"10:15:00","lap_count":3,)"
         R"("driver_name":"Ana","file_size":)" +
         std::to_string(size) + "}";
}

TEST_F(CloudPages, ListDownloadAndStopACloudSession) {
  const std::string csv = testkit::lap_generic_csv(45.0, 9.0, 3, 62.0);
  const std::string large(4'000'000, 'x');
  cloud.on("GET", "/api/v1/sessions",
           FakeReply::json(200, R"({"sessions":[)" + listed(kImported, "Morning heat", csv.size()) + "," +
                                    listed(kStopped, "Afternoon final", large.size()) +
                                    R"(],"pagination":{"total_pages":1}})"));
  cloud.on("GET", "/api/v1/mobile/sessions/fingerprints",
           FakeReply::json(200, R"({"truncated":false,"sessions":[]})"));
  cloud.on("GET", "/api/v1/sessions/trash", FakeReply::json(200, R"({"purge_enabled":false})"));
  for (const auto id : {kImported, kStopped}) {
    cloud.on("GET", "/api/v1/sessions/" + std::string(id), FakeReply::json(200, R"({"class":"kz2"})"));
  }
  cloud.on("GET", "/api/v1/sessions/" + std::string(kImported) + "/file",
           FakeReply::text(200, csv).header("Content-Disposition", "attachment; filename=\"morning.csv\""));
  // The second file stalls half-way until the test ends: only the stop ends its download.
  cloud.on("GET", "/api/v1/sessions/" + std::string(kStopped) + "/file",
           FakeReply::text(200, large)
               .header("Content-Disposition", "attachment; filename=\"final.csv\"")
               .stall_in_body());

  const json shown = drive("step=cloud&download=" + std::string(kImported) + "&stop=" + std::string(kStopped),
                           "cloud-sessions");
  ASSERT_FALSE(shown.contains("error")) << shown.dump();
  EXPECT_EQ(shown["signedIn"], "signed_in") << shown.dump();
  EXPECT_EQ(shown["list"]["state"], "ready") << shown.dump();
  EXPECT_THAT(shown["list"]["rows"], ElementsAre(std::string(kImported), std::string(kStopped)));
  EXPECT_EQ(shown["list"]["summary"], "2 sessions in the cloud: 0 on this computer, 2 listed below.");

  // The download: progress reported and shown, the session imported and then in the library.
  const json& download = shown["download"];
  EXPECT_EQ(download["state"], "done") << download.dump();
  ASSERT_EQ(download["outcomes"].size(), 1U) << download.dump();
  EXPECT_EQ(download["outcomes"][0]["outcome"], "imported");
  EXPECT_EQ(download["outcomes"][0]["text"], "Morning heat: Imported, 3 laps. Open session");
  EXPECT_FALSE(download["statusSeen"].empty()) << download.dump();
  bool progress_of_import = false;
  for (const auto& p : shown["progress"])
    progress_of_import |= p["cloud_id"] == kImported && p["received"] > 0;
  EXPECT_TRUE(progress_of_import) << shown["progress"].dump();
  EXPECT_THAT(shown["listAfter"]["rows"], ElementsAre(std::string(kStopped)));
  const auto held =
      e2e::column(database(), "SELECT id FROM sessions WHERE cloud_id = '" + std::string(kImported) + "'");
  ASSERT_EQ(held.size(), 1U);
  EXPECT_THAT(shown["library"], Contains(held[0]));
  EXPECT_EQ(download["outcomes"][0]["session"], "#/session/" + held[0]);

  // Hidden on this computer, the session leaves the list for the hidden ones, and comes back.
  const json& hidden = shown["hidden"];
  EXPECT_EQ(hidden["doubleClickFocus"], "Hide") << hidden.dump();
  EXPECT_THAT(hidden["afterDoubleClick"]["rows"], ElementsAre(std::string(kStopped))) << hidden.dump();
  EXPECT_THAT(hidden["keptInPlace"].get<std::string>(), testing::EndsWith("Hidden")) << hidden.dump();
  if (hidden.contains("keptHeight")) {
    EXPECT_EQ(hidden["keptHeight"]["before"], hidden["keptHeight"]["after"]) << "the hidden row keeps its height: " << hidden.dump();
  }
  EXPECT_TRUE(hidden["whileHidden"]["rows"].empty()) << hidden.dump();
  EXPECT_EQ(hidden["hiddenText"], "1 hidden session (hidden on this computer)");
  EXPECT_THAT(hidden["shownAgain"]["rows"], ElementsAre(std::string(kStopped)));
  EXPECT_TRUE(
      e2e::column(database(), "SELECT value FROM settings WHERE key = 'cloud_sessions_hidden'").empty());

  // The stop: the job ends cancelled with its sentence, nothing of the second session is kept.
  const json& stopped = shown["stopped"];
  EXPECT_EQ(stopped["state"], "cancelled") << stopped.dump();
  EXPECT_THAT(stopped["notices"], ElementsAre("The download was cancelled."));
  EXPECT_TRUE(stopped["outcomes"].empty());
  EXPECT_FALSE(stopped["statusSeen"].empty());
  EXPECT_TRUE(
      e2e::column(database(), "SELECT id FROM sessions WHERE cloud_id = '" + std::string(kStopped) + "'")
          .empty());
}

// "Keep both" refused by the cloud (403) is said in words, and the session, which left the review
// for the failed uploads, is offered no decision any more; the Cloud screen names it among the
// failed uploads, under which stands what happens next and nothing else.
TEST_F(CloudPages, AKeepBothTheCloudRefusedIsSaidInWordsAndTheSessionLeavesTheReview) {
  const std::string session = seed_review("eeeeeeee-0000-4000-8000-000000000001", "keep-both-library");
  ASSERT_FALSE(session.empty());
  cloud.on("GET", "/api/v1/sessions", FakeReply::json(200, R"({"sessions":[],"pagination":{"total_pages":1}})"));
  cloud.on("GET", "/api/v1/mobile/sessions/fingerprints", FakeReply::json(200, R"({"truncated":false,"sessions":[]})"));
  cloud.on("POST", "/api/v1/sessions/upload", FakeReply::json(403, R"({"error": "Forbidden."})"));

  const json shown = drive("step=keepboth&session=" + session, "cloud-keep-both-refused");
  ASSERT_FALSE(shown.contains("error")) << shown.dump();
  ASSERT_FALSE(cloud.requests_to("POST", "/api/v1/sessions/upload").empty());
  const std::string why = "The cloud refused the file (\u201cForbidden.\u201d).";
  const std::string retry = "A failed upload is sent again at the next \u201cSync now\u201d, sign-in or start of Corvale.";
  EXPECT_EQ(shown["decided"], why + " " + retry) << shown.dump();
  EXPECT_THAT(shown["offered"], testing::Not(testing::AnyOf(Contains("Same session"), Contains("Keep both")))) << shown.dump();
  EXPECT_EQ(shown["left"], "No session waits for a review.") << shown.dump();
  ASSERT_EQ(shown["failedUploads"].size(), 2u) << shown.dump();
  EXPECT_THAT(shown["failedUploads"][0].get<std::string>(), testing::EndsWith(": " + why)) << shown.dump();
  EXPECT_EQ(shown["failedUploads"][1], retry) << shown.dump();
  EXPECT_EQ(e2e::column(database(), "SELECT sync_state FROM sessions"), std::vector<std::string>{"failed"});
}

TEST_F(CloudPages, APossibleDuplicateIsComparedAndTakenForTheSameSession) {
  constexpr std::string_view kExisting = "eeeeeeee-0000-4000-8000-000000000001";
  // A first start makes the library; then one of its sessions waits for a review.
  const std::vector<std::string> sessions{seed_review(kExisting, "review-library")};
  ASSERT_FALSE(sessions[0].empty());
  cloud.on("GET", "/api/v1/sessions/" + std::string(kExisting),
           FakeReply::json(200, R"({"racer":"Ana","session_date":"2025-11-02","session_time":"09:05:00",
             "best_lap_id":"l2","laps":[{"id":"l1","lap_time_ms":61000},{"id":"l2","lap_time_ms":59000}]})"));
  // A slow cloud: its list of sessions comes seconds after the screen opens.
  cloud.on("GET", "/api/v1/sessions",
           FakeReply::json(200, R"({"sessions":[)" + listed(kImported, "Heat 1", 2048) + R"(],"pagination":{"total_pages":1}})"));
  cloud.on("GET", "/api/v1/mobile/sessions/fingerprints", FakeReply::json(200, R"({"truncated":false,"sessions":[]})"));
  cloud.delay("GET", "/api/v1/sessions", std::chrono::milliseconds(2500));

  const json shown = drive("step=review&session=" + sessions[0], "cloud-review");
  ASSERT_FALSE(shown.contains("error")) << shown.dump();
  EXPECT_THAT(shown["said"].get<std::string>(), testing::HasSubstr("the cloud holds Heat 2 (80% alike)"));
  EXPECT_EQ(shown["card"]["Driver"], "Ana") << shown.dump();
  EXPECT_EQ(shown["card"]["Laps"], "2");
  EXPECT_EQ(shown["card"]["Best lap"], "59.000");
  EXPECT_EQ(shown["sameSessionPlaces"]["first"], shown["sameSessionPlaces"]["listed"])
      << "the review's buttons moved when the cloud's list came: " << shown.dump();
  EXPECT_EQ(shown["downloadOff"], json({{"disabled", true}, {"why", "Tick the sessions to download first."}})) << shown.dump();
  EXPECT_EQ(shown["after"], "No session waits for a review.");
  EXPECT_THAT(shown["decided"].get<std::string>(), testing::EndsWith("is the cloud\u2019s Heat 2: it is not uploaded again."))
      << shown.dump();
  EXPECT_EQ(e2e::column(database(), "SELECT sync_state || ' ' || cloud_id FROM sessions"),
            std::vector<std::string>{"duplicate " + std::string(kExisting)});
}

TEST_F(CloudPages, TheAssistantStreamsItsAnswerAndStops) {
  cloud.on("POST", "/api/v1/assistant/chat",
           FakeReply::text(200, "").in_chunks(
               {"data: Brake\n\n", "data:  later into\n\n", "data:  turn two.\n\ndata: [DONE]\n\n"}));
  // The second answer stalls after its first event until the test ends: only the stop ends it.
  cloud.then("POST", "/api/v1/assistant/chat",
             FakeReply::text(200, "data: Keep your hands low.\n\ndata: " + std::string(80, 'x') + "\n\n")
                 .stall_in_body());

  const json shown = drive("step=assistant&question=" + e2e::query_value("Where do I lose time?"), "assistant");
  ASSERT_FALSE(shown.contains("error")) << shown.dump();
  EXPECT_EQ(shown["signedIn"], "signed_in") << shown.dump();
  EXPECT_EQ(shown["whole"]["state"], "done") << shown.dump();
  EXPECT_EQ(shown["whole"]["text"], "Brake later into turn two.");
  EXPECT_TRUE(shown["whole"]["stopHidden"]);
  EXPECT_EQ(shown["stopped"]["state"], "stopped") << shown.dump();
  EXPECT_EQ(shown["stopped"]["text"], "Keep your hands low.");
  EXPECT_TRUE(shown["stopped"]["notices"].empty());

  // The second question went with the first answer as the conversation so far.
  const auto asked = cloud.requests_to("POST", "/api/v1/assistant/chat");
  ASSERT_EQ(asked.size(), 2U);
  const json second = json::parse(asked[1].body);
  ASSERT_EQ(second["messages"].size(), 3U) << asked[1].body;
  EXPECT_EQ(second["messages"][1], json({{"content", "Brake later into turn two."}, {"role", "assistant"}}));
  EXPECT_EQ(asked[1].header("Authorization"), "Bearer " + std::string(e2e::kSignInToken));
}

TEST_F(CloudPages, TrackSearchAsksTheCloud) {
  cloud.on("GET", "/api/v1/tracks",
           FakeReply::json(200, R"([{"id":")" + std::string(kTrackId) +
                                    R"(","name":"Pista Nube","city":"Lonato","country":"Italy"}])"));
  const json shown = drive("step=tracks&search=Nube", "tracks-search");
  ASSERT_FALSE(shown.contains("error")) << shown.dump();
  EXPECT_EQ(shown["signedIn"], "signed_in") << shown.dump();
  ASSERT_EQ(shown["hits"].size(), 1U) << shown.dump();
  EXPECT_EQ(shown["hits"][0]["id"], kTrackId);
  EXPECT_EQ(shown["hits"][0]["text"], "Pista Nube Lonato, Italy");
  const auto searched = cloud.requests_to("GET", "/api/v1/tracks");
  ASSERT_FALSE(searched.empty());
  EXPECT_EQ(searched.back().target, "/api/v1/tracks?q=Nube");
}

// Never signed in, the drivers' form says so before anything is typed, its fields and button off.
TEST_F(CloudPages, AddingADriverLeadsToTheAccountPageUntilASignInThenWritesThroughIt) {
  const json refused = drive("step=people&driver=Ana", "people-signed-out", false);
  ASSERT_FALSE(refused.contains("error")) << refused.dump();
  EXPECT_EQ(refused["off"], true) << refused.dump();
  EXPECT_EQ(refused["answer"], "Sign in once on the Cloud screen to add drivers on this computer.");
  EXPECT_EQ(refused["link"], "#/account");
  EXPECT_TRUE(refused["drivers"].empty());

  const json added = drive("step=people&driver=Ana", "people-signed-in");
  ASSERT_FALSE(added.contains("error")) << added.dump();
  EXPECT_EQ(added["answer"], "") << added.dump();
  EXPECT_THAT(added["drivers"], ElementsAre("Ana"));
  EXPECT_EQ(added["off"], false) << added.dump();
  EXPECT_EQ(added["link"], nullptr);
}

}  // namespace
