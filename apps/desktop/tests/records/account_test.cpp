// Where the program stands with the cloud and which build it is: the written records and words.

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>

#include "base/time_text.hpp"
#include "cloud/auth.hpp"
#include "cloud/read.hpp"
#include "context/events.hpp"
#include "context/status.hpp"
#include "sync/track_gps.hpp"
#include "testkit/record_checks.hpp"

namespace corvale_desktop {
namespace {

using corvale_core::record_checks::written;

// Fixes the exact text of the account, GPS shift and build records, of the enum words and of the
// cloud reading errors. The first two tests pass values through written(), which gives JSON or a
// text starting with "refused:", and compare it with literals; the verdicts and errors go through
// their own text functions. The tests share no state, so they can run in any order. Since whole
// texts are compared, a renamed member, a changed key order or a null that becomes a left-out
// member fails here.
TEST(AccountRecords, WrittenForms) {
  cloud::AccountStatus signed_in;
  signed_in.auth_state = cloud::AuthState::signed_in;
  signed_in.email = "ana@example.org";
  signed_in.name = "Ana";
  signed_in.base_url = "https://cloud.example.org";
  // Written back as 10:00:00.25+02:00: the offset is kept, not turned into UTC, and the last zero
  // of the fraction goes. last_sync_at below is assigned as text and comes out unchanged.
  signed_in.expires_at = corvale_core::parse_rfc3339("2024-05-01T10:00:00.250+02:00").value();
  signed_in.last_sync_at = "2024-05-01T07:00:00Z";
  // Five different numbers, so that two swapped counters would show in the written text.
  signed_in.counts = {1, 2, 3, 4, 5};
  signed_in.password_change_required = true;
  signed_in.account_known = true;
  cloud::AccountStatus far_future = signed_in;
  // The first instant past the last year that can be written, 9999. The record is otherwise a copy
  // of signed_in, so the refusal can come from this member alone.
  far_future.expires_at = corvale_core::DateTime{std::chrono::sys_days(std::chrono::year(10000) / 1 / 1)};

  // The first case sets just base_url and so pins the defaults. Of the shifts, 0.000012 must come
  // out in plain decimals and not as 1.2e-5, and an infinite latitude becomes null while the
  // longitude 0.5 beside it is still written.
  const std::pair<std::string, std::string> goldens[] = {
      {written(cloud::AccountStatus{.base_url = "https://cloud.example.org"}),
       R"({"auth_state":"signed_out","email":null,"name":null,"base_url":"https://cloud.example.org",)"
       R"("expires_at":null,"last_sync_at":null,"tracks_synced_at":null,)"
       R"("counts":{"pending":0,"uploaded":0,"duplicate":0,"needs_review":0,"failed":0},)"
       R"("legal_accepted_at":null,"password_change_required":false,"account_known":false})"},
      {written(signed_in),
       R"({"auth_state":"signed_in","email":"ana@example.org","name":"Ana","base_url":"https://cloud.example.org",)"
       R"("expires_at":"2024-05-01T10:00:00.25+02:00","last_sync_at":"2024-05-01T07:00:00Z","tracks_synced_at":null,)"
       R"("counts":{"pending":1,"uploaded":2,"duplicate":3,"needs_review":4,"failed":5},)"
       R"("legal_accepted_at":null,"password_change_required":true,"account_known":true})"},
      {written(far_future), "refused: an instant cannot be written: the year lies outside 0 to 9999"},
      {written(sync::TrackGpsShiftSaved{"t1", 0.000012, -1.5}),
       R"({"track_id":"t1","gps_shift_lat":0.000012,"gps_shift_lon":-1.5})"},
      {written(sync::TrackGpsShiftSaved{"t1", std::nullopt, std::nullopt}),
       R"({"track_id":"t1","gps_shift_lat":null,"gps_shift_lon":null})"},
      {written(sync::TrackGpsShiftSaved{"t1", std::numeric_limits<double>::infinity(), 0.5}),
       R"({"track_id":"t1","gps_shift_lat":null,"gps_shift_lon":0.5})"},
      {written(sync::TrackGpsCapability::not_admin), R"("not_admin")"},
      {written(BuildInfo{"2.18.0", std::nullopt, true}), R"({"version":"2.18.0","commit":null,"dev":true})"},
      {written(BuildInfo{"2.18.0", std::string(40, 'a'), false}),
       R"({"version":"2.18.0","commit":")" + std::string(40, 'a') + R"(","dev":false})"},
  };
  // EXPECT rather than ASSERT, so one wrong text does not hide the cases after it.
  for (const auto& [text, expected] : goldens) EXPECT_EQ(text, expected);
}

TEST(AccountRecords, Words) {
  // Writing a list lets one comparison cover the three words and their order.
  EXPECT_EQ(written(std::vector<cloud::AuthState>{cloud::AuthState::signed_out, cloud::AuthState::signed_in, cloud::AuthState::expired}),
            R"(["signed_out","signed_in","expired"])");
  EXPECT_EQ(written(std::vector<sync::TrackGpsCapability>{sync::TrackGpsCapability::available, sync::TrackGpsCapability::signed_out,
                                                    sync::TrackGpsCapability::not_admin, sync::TrackGpsCapability::offline,
                                                    sync::TrackGpsCapability::not_found, sync::TrackGpsCapability::unavailable}),
            R"(["available","signed_out","not_admin","offline","not_found","unavailable"])");
  using events::ServerCompatVerdict;
  const std::pair<ServerCompatVerdict, std::string_view> verdicts[] = {{ServerCompatVerdict::ok, "ok"},
                                                                      {ServerCompatVerdict::too_old, "too_old"},
                                                                      {ServerCompatVerdict::app_too_old, "app_too_old"},
                                                                      {ServerCompatVerdict::unknown, "unknown"}};
  // The verdict's number must equal its place in the array, so too_old is 1 and app_too_old is 2;
  // reordering the enum fails even if the words stay right. The bound 4 is the array's length and
  // has to grow with it.
  for (int number = 0; number < 4; ++number) {
    EXPECT_EQ(static_cast<int>(verdicts[number].first), number);
    EXPECT_EQ(events::to_text(verdicts[number].first), verdicts[number].second);
  }
}

TEST(AccountRecords, CloudReadErrorTexts) {
  // Status puts its own text after the number, as in "503: busy", while NoAnswer and Unreadable
  // give the text they carry with nothing added in front.
  const std::pair<cloud::CloudReadError, std::string_view> texts[] = {
      {{cloud::CloudReadError::Unauthorized{}}, "the cloud answered with status 401"},
      {{cloud::CloudReadError::NotFound{}}, "the cloud answered with status 404"},
      {{cloud::CloudReadError::Status{503, "busy"}}, "the cloud answered with status 503: busy"},
      {{cloud::CloudReadError::NoAnswer{"could not resolve host"}}, "could not resolve host"},
      {{cloud::CloudReadError::TimedOut{}}, "the cloud did not answer in time"},
      {{cloud::CloudReadError::Unreadable{"the cloud's response was not understood: x"}},
       "the cloud's response was not understood: x"},
  };
  for (const auto& [error, text] : texts) EXPECT_EQ(cloud::describe_cloud_read_error(error), text);
}

}  // namespace
}  // namespace corvale_desktop
