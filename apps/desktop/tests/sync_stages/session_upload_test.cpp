// One session's upload against the fake cloud: the form as the cloud receives it (the file
// streamed whole, its name, the metadata, the confirmation), every kind of answer turned into the
// session's sync columns, and the failures that leave the session waiting or fail it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/hash.hpp"
#include "library/upload_state.hpp"
#include "stages_fixture.hpp"
#include "sync/session_upload.hpp"
#include "testkit/fake_cloud.hpp"

namespace corvale_desktop::testing {
namespace session_upload_test {

using corvale_core::library::PendingUploadRow;
using testkit::FakeReply;

constexpr std::string_view kUpload = "/api/v1/sessions/upload";

// "recorded:state|cloud id|error|payload", "unauthorized" or "no_answer:text".
std::string describe(const sync::UploadOutcome& outcome) {
  using Outcome = sync::UploadOutcome;
  // The two outcomes that carry no update are taken out first; std::get below throws on any
  // alternative other than Recorded.
  if (std::holds_alternative<Outcome::Unauthorized>(outcome.kind)) return "unauthorized";
  if (const auto* none = std::get_if<Outcome::NoAnswer>(&outcome.kind)) return "no_answer:" + none->error;
  const auto& update = std::get<Outcome::Recorded>(outcome.kind).update;
  // Unset values are shown as "-", so an absent cloud id, error or payload can be told from an
  // empty one.
  return "recorded:" + std::string(corvale_core::to_text(update.state)) + "|" + update.cloud_id.value_or("-") + "|" +
         update.sync_error.value_or("-") + "|" + update.sync_payload.value_or("-");
}

TEST(SessionUpload, TheCloudReceivesTheWholeFileWithItsNameAndMetadata) {
  StagesFixture f;
  std::string bytes;
  // Numbered pieces instead of one repeated byte, so a block that is lost, doubled or out of place
  // changes the digest. The loop ends at the first piece that brings the text to 300,000 bytes or
  // more.
  for (int i = 0; bytes.size() < 300'000; ++i) bytes += "lap " + std::to_string(i) + ";";
  const auto path = f.write_file("stored.xrk", bytes);
  f.cloud.on("POST", kUpload,
             FakeReply::json(201, R"({"session_id":"cccccccc-0000-4000-8000-000000000001"})"));
  for (const bool confirm : {false, true}) {
    SCOPED_TRACE(confirm);
    // The fake cloud keeps the requests of the earlier round, which would break the count of one
    // below.
    f.cloud.clear_requests();
    // The file name holds quotes and a line break, the characters that could end the quoted name
    // or the header line it stands in. They must arrive percent-encoded: %22 for the quote, %0D%0A
    // for the line break.
    const PendingUploadRow row{"s1", path, "Heat \"1\"\r\n.xrk", "Ann", "manual", "kp-9"};
    EXPECT_EQ(describe(sync::upload_session_file(f.compat, f.client(), row, confirm)),
              "recorded:uploaded|cccccccc-0000-4000-8000-000000000001|-|-");
    const auto received = f.cloud.requests_to("POST", kUpload);
    ASSERT_EQ(received.size(), 1U);
    const auto& request = received[0];
    EXPECT_EQ(request.header("Authorization"), "Bearer token-1");
    EXPECT_EQ(request.header("X-Corvale-App-Version"), std::nullopt);
    // The confirmation is a part of its own and is absent, not "false", when it was not asked for.
    // The parts are read by index below, so a wrong count has to stop the test here.
    ASSERT_EQ(request.parts.size(), confirm ? 3U : 2U);
    const auto& file = request.parts[0];
    EXPECT_EQ(file.name, "file");
    EXPECT_EQ(file.filename, "Heat %221%22%0D%0A.xrk");  // the name cannot end the header
    EXPECT_EQ(file.content_type, "");
    // Size and digest together show that the whole file arrived, without comparing 300,000 bytes
    // in a failure message.
    EXPECT_EQ(file.size, bytes.size());
    EXPECT_EQ(file.sha256, corvale_core::sha256_hex(bytes));
    EXPECT_EQ(request.parts[1].name, "metadata");
    // Compared as text, so the order of the keys and the lack of spaces count as well.
    EXPECT_EQ(request.parts[1].text, R"({"kart_profile_id":"kp-9","racer":"Ann"})");
    if (confirm) {
      EXPECT_EQ(request.parts[2].name, "confirm_unique");
      EXPECT_EQ(request.parts[2].text, "true");
    }
  }
}

TEST(SessionUpload, TheFileNameAndMetadataFollowWhatTheSessionHolds) {
  StagesFixture f;
  const auto named = f.write_file("run 7.xrk", "x");
  // The bytes FF and FE occur in no valid UTF-8 text, so this name cannot be sent as it stands.
  const auto unreadable_name = f.write_file("\xff\xfe.xrk", "x");
  const auto pair = f.write_file("0123abcd_run.zip", "x");
  // An answer without a body still counts as uploaded, which is why each outcome below has "-" for
  // the cloud id.
  f.cloud.on("POST", kUpload, FakeReply::status(201));
  struct Case {
    PendingUploadRow row;
    std::string filename;
    std::string metadata;
  };
  // The name the session holds comes first, then the file's name on disk, and "upload" if that is
  // unreadable. Only the pair kept as a .zip changes its extension: Run.drk goes as Run.zip, while
  // orig.drk over an .xrk stays. The racer is sent neither for "device" nor for "mapping", though
  // Ann is set in both; the kart profile is sent for "mapping" all the same. With nothing to tell,
  // the metadata is an empty object.
  const std::vector<Case> cases{
      {{"s1", named, "orig.drk", "Ann", "device", std::nullopt}, "orig.drk", "{}"},
      // A loose pair goes as the zip it is kept as, under the .drk's name.
      {{"s1", pair, "Run.drk", std::nullopt, "manual", std::nullopt}, "Run.zip", "{}"},
      {{"s1", named, std::nullopt, "Ann", "mapping", "kp-1"}, "run 7.xrk", R"({"kart_profile_id":"kp-1"})"},
      {{"s1", unreadable_name, std::nullopt, std::nullopt, "manual", std::nullopt}, "upload", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filename);
    f.cloud.clear_requests();
    EXPECT_EQ(describe(sync::upload_session_file(f.compat, f.client(), c.row, false)), "recorded:uploaded|-|-|-");
    const auto received = f.cloud.requests_to("POST", kUpload);
    ASSERT_EQ(received.size(), 1U);
    ASSERT_EQ(received[0].parts.size(), 2U);
    EXPECT_EQ(received[0].parts[0].filename, c.filename);
    EXPECT_EQ(received[0].parts[1].text, c.metadata);
  }
}

TEST(SessionUpload, EachAnswerBecomesTheSessionsSyncColumns) {
  StagesFixture f;
  // The row is never seeded in the library: the upload works from the row alone and returns the
  // outcome, so one row serves every case.
  const PendingUploadRow row{"s1", f.write_file("s.xrk", "bytes"), std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  const std::string semantic = R"({"match_type":"semantic","existing_session_id":"e-2"})";
  const std::string exact_without_id = R"({"match_type":"exact"})";
  // An id that is a path must not be taken over as the session's cloud id. The outcome is the same
  // as if the id were absent.
  const std::string exact_bad_id = R"({"match_type":"exact","existing_session_id":"../../admin/users"})";
  struct Case {
    FakeReply reply;
    std::string outcome;
  };
  // Only a 201 counts as uploaded; even a 200 fails. Of the 201's body the id and import_status
  // are kept, while "extra" is dropped. An id that is no UUID, such as c-2, is kept as sent, and a
  // body that is no JSON gives no id. A 409 depends on match_type, whose case matters: "EXACT" is
  // not recognised. The cut 201 is no answer, although its status arrived, so nothing is recorded
  // for the session.
  const std::vector<Case> cases{
      {FakeReply::json(
           201,
           R"({"session_id":"cccccccc-0000-4000-8000-000000000001","import_status":"queued","extra":[1]})"),
       R"(recorded:uploaded|cccccccc-0000-4000-8000-000000000001|-|{"import_status":"queued"})"},
      // An id in another form of a UUID is kept in the canonical one.
      {FakeReply::json(201, R"({"session_id":"{CCCCCCCC-0000-4000-8000-000000000001}"})"),
       "recorded:uploaded|cccccccc-0000-4000-8000-000000000001|-|-"},
      {FakeReply::json(201, R"({"session_id":"c-2"})"), "recorded:uploaded|c-2|-|-"},
      {FakeReply::text(201, "stored"), "recorded:uploaded|-|-|-"},
      {FakeReply::json(409,
                       R"({"match_type":"exact","existing_session_id":"EEEEEEEE000040008000000000000001"})"),
       "recorded:duplicate|eeeeeeee-0000-4000-8000-000000000001|-|-"},
      {FakeReply::json(409, exact_bad_id),
       "recorded:failed|-|the cloud reported an exact duplicate with no existing_session_id: " +
           exact_bad_id + "|-"},
      {FakeReply::json(409, exact_without_id),
       "recorded:failed|-|the cloud reported an exact duplicate with no existing_session_id: " +
           exact_without_id + "|-"},
      {FakeReply::json(409, semantic), "recorded:needs_review|-|-|" + semantic},
      {FakeReply::json(409, R"({"match_type":"EXACT"})"),
       R"(recorded:failed|-|unrecognised 409 response: {"match_type":"EXACT"}|-)"},
      {FakeReply::text(200, "ok"), "recorded:failed|-|upload failed with status 200 OK: ok|-"},
      {FakeReply::text(413, ""), "recorded:failed|-|upload failed with status 413 Payload Too Large: |-"},
      {FakeReply::text(599, "x"),
       "recorded:failed|-|upload failed with status 599 <unknown status code>: x|-"},
      {FakeReply::json(401, "{}"), "unauthorized"},
      {FakeReply::json(201, R"({"session_id":"cccccccc-0000-4000-8000-000000000001"})").cut_in_the_middle(),
       "no_answer:could not read the response body: the body was cut off: Transferred a partial file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome);
    // Sets the route's answer anew for each case; the fixture is shared, as no outcome depends on
    // the one before.
    f.cloud.on("POST", kUpload, c.reply);
    EXPECT_EQ(describe(sync::upload_session_file(f.compat, f.client(), row, false)), c.outcome);
  }
}

TEST(SessionUpload, LongTextsAreCutOnACharacterBoundary) {
  StagesFixture f;
  const PendingUploadRow row{"s1", f.write_file("s.xrk", "bytes"), std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  // The prefix has 53 bytes, so the body starts with 1946 a, which fill the error up to byte 1999.
  // A cut at the limit of 2000 would keep half of the two-byte character, so the text ends before
  // it, at 1999 bytes, and "..." is added.
  const std::string prefix = "upload failed with status 500 Internal Server Error: ";
  // The error's bytes 2000 and 2001 (counted from 1) hold one two-byte character.
  const std::string body = std::string(1999 - prefix.size(), 'a') + "\xc3\xa9" + std::string(500, 'b');
  f.cloud.on("POST", kUpload, FakeReply::text(500, body));
  EXPECT_EQ(describe(sync::upload_session_file(f.compat, f.client(), row, false)),
            "recorded:failed|-|" + prefix + std::string(1999 - prefix.size(), 'a') + "...|-");

  // The payload has a limit of its own, 65,536 bytes. The session still becomes needs_review,
  // although the stored text, cut and with "..." added, is no longer complete JSON.
  const std::string semantic = R"({"match_type":"semantic","pad":")" + std::string(70'000, 'p') + "\"}";
  f.cloud.on("POST", kUpload, FakeReply::json(409, semantic));
  EXPECT_EQ(describe(sync::upload_session_file(f.compat, f.client(), row, false)),
            "recorded:needs_review|-|-|" + semantic.substr(0, 65'536) + "...");
}

TEST(SessionUpload, TextsAreCutOnlyPastTheirLimit) {
  namespace library = corvale_core::library;
  // One character of two bytes: the limit counts bytes, not characters.
  const std::string two_byte = "\xc3\xa9";
  struct Case {
    std::string text;
    std::string kept;
  };
  // Exactly 2000 bytes stay as they are, without "...". The last two texts both have 2001 bytes:
  // after 1999 a the character would be split and is dropped whole, after 1998 a it ends at byte
  // 2000 and is kept. The dots come on top of the limit, so a stored text can have 2003 bytes.
  const std::vector<Case> cases{
      {std::string(2000, 'a'), std::string(2000, 'a')},
      {std::string(2001, 'a'), std::string(2000, 'a') + "..."},
      {std::string(1999, 'a') + two_byte, std::string(1999, 'a') + "..."},
      {std::string(1998, 'a') + two_byte + "b", std::string(1998, 'a') + two_byte + "..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    // The helper and the failure outcome are checked with the same texts, so the outcome has to
    // use this limit and this way of cutting.
    EXPECT_EQ(library::truncate_at_char_boundary(c.text, library::kSyncErrorLimit), c.kept);
    EXPECT_EQ(library::upload_failure_outcome("s1", c.text).sync_error, c.kept);
  }
}

TEST(SessionUpload, FailuresBeforeAnAnswerWaitOrFail) {
  StagesFixture f;
  const auto path = f.write_file("s.xrk", "bytes");
  const PendingUploadRow row{"s1", path, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  // A path in the fixture's folder to which nothing was written.
  const PendingUploadRow missing{"s2", (f.dir / "gone.xrk").string(), std::nullopt, std::nullopt, std::nullopt,
                                 std::nullopt};
  // A file that cannot be read fails the session instead of leaving it to wait, and it does so
  // before any request is made.
  EXPECT_EQ(describe(sync::upload_session_file(f.compat, f.client(), missing, false)),
            "recorded:failed|-|could not read the session's file: No such file or directory|-");
  EXPECT_TRUE(f.cloud.requests_to("POST", kUpload).empty());

  cloud::CloudClient refused = f.client();
  refused.base_url = "http://127.0.0.1:" + std::to_string(testkit::closed_loopback_port()) + "/api/v1";
  // A refused connection gives NoAnswer and thus no update to store, so the session can wait for a
  // later pass.
  EXPECT_EQ(describe(sync::upload_session_file(f.compat, refused, row, false)), "no_answer:the connection was refused");

  // The cloud takes the request but holds back even the status line, so the 201 never reaches the
  // client in time.
  f.cloud.on("POST", kUpload, FakeReply::status(201).stall_before_head());
  cloud::CloudClient impatient = f.client();
  // A limit of 300 ms lets the stalled request run out quickly.
  impatient.http = http::Client({std::chrono::seconds(5), std::chrono::milliseconds(300)});
  // Unlike the refused connection, a timeout is recorded as a failure of the session.
  EXPECT_EQ(describe(sync::upload_session_file(f.compat, impatient, row, false)),
            "recorded:failed|-|the request to the cloud timed out|-");
  // Lets the held answer go before the fixture and its cloud are torn down.
  f.cloud.release_stalls();
}

}  // namespace session_upload_test
}  // namespace corvale_desktop::testing
