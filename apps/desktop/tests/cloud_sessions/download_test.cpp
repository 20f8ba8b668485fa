// The download of cloud session files and the download job, against the fake cloud on a real
// library: the file name the cloud gives, every way a transfer can end without a file under its
// final name, the reserve of free space kept also for a body of unknown length, and the job that
// imports a file, links it to its cloud id and never imports the same file twice.

#include <gtest/gtest.h>

#include <fstream>

#include <atomic>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "base/hash.hpp"
#include "cloud/sessions/download_job.hpp"
#include "cloud/sessions/file_download.hpp"
#include "cloud_fixture.hpp"
#include "testkit/import_files.hpp"

namespace corvale_desktop::testing {
namespace {

namespace fs = std::filesystem;
namespace down = cloud::sessions;
using Download = down::CloudFileDownload;
using corvale_core::db::Connection;
using corvale_core::runtime::StopFlag;
using testkit::FakeReply;

// Drives downloads at two levels. The lower tests call download_cloud_session_file through
// DownloadFixture and look at the variant it returns and at what is left in the staging folder;
// the job tests run whole lists of ids through JobFixture and look at the result items, the
// progress events and the session rows. Replies are scripted per cloud id before each call, and
// the free space of the drive is simulated from the bytes really lying in staging, so a disk can
// fill up during a transfer.
constexpr std::string_view kId = "aaaaaaaa-1111-4111-8111-000000000001";
constexpr std::string_view kOther = "aaaaaaaa-1111-4111-8111-000000000002";
// 1 GiB, the reserve the refusal text names. The simulated drive adds it to spare, so spare is
// exactly what a download may use; a different reserve in the download code would shift the
// full-disk cases.
constexpr std::uint64_t kReserve = 1'073'741'824;

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char can hold.
std::string upper(std::string text) {
  for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return text;
}

// Works out the expected hash in blocks of 1 MiB, so the body is never held whole. For 5,000,000
// bytes that is four full blocks and a last one of 805,696, which the min cuts to size.
std::string generated_hash(std::uint64_t size) {
  corvale_core::Sha256 hasher;
  for (std::uint64_t at = 0; at < size; at += 1 << 20) {
    hasher.update(testkit::generated_body_bytes(at, static_cast<std::size_t>(std::min<std::uint64_t>(1 << 20, size - at))));
  }
  return corvale_core::to_hex(hasher.finish());
}

// Counts folders as well as files, so an empty download folder left behind is noticed too. A
// folder that does not exist counts as 0, since the iterator then starts at its end.
std::size_t entries_in(const fs::path& folder) {
  std::error_code ignored;
  std::size_t count = 0;
  for (auto it = fs::recursive_directory_iterator(folder, ignored); it != fs::recursive_directory_iterator(); ++it) ++count;
  return count;
}

// The two paths come before place because place copies them, and dir is ready by then as a member
// of the base. The free-space callback keeps the this pointer, so a fixture must stay where it was
// built.
struct DownloadFixture : CloudFixture {
  fs::path staging = dir / "library" / ".staging";
  fs::path sessions = dir / "library" / "sessions";
  // The drive as the downloads see it: this much free beyond the reserve, less what the staging
  // folder holds.
  std::uint64_t spare = 1ULL << 40;
  down::DownloadPlace place{sessions, staging, [this](const fs::path&) -> std::expected<std::uint64_t, std::error_code> {
                              std::uint64_t used = 0;
                              std::error_code ignored;
                              for (auto it = fs::recursive_directory_iterator(staging, ignored);
                                   it != fs::recursive_directory_iterator(); ++it) {
                                if (it->is_regular_file(ignored)) used += it->file_size(ignored);
                              }
                              // With 10,000,000 spare and 4,000,000 bytes in staging this reports
                              // 1,079,741,824, still 6,000,000 above the reserve. The comparison
                              // comes first because the numbers are unsigned: a staging folder
                              // larger than the drive must give 0 and not a huge value.
                              return kReserve + spare > used ? kReserve + spare - used : 0;
                            }};
  StopFlag cancel;

  // Makes only the sessions folder. Staging is left for the download to create, which lets a test
  // prove that none was made.
  DownloadFixture() { fs::create_directories(sessions); }

  cloud::CloudClient client() const {
    return cloud::build_cloud_client(cloud.base_url(), "token-1", "user-1", cloud::kPassTimeouts);
  }
  Download download(std::string_view id = kId, const down::ByteReporter& report = [](auto, auto) {}) {
    return down::download_cloud_session_file(client(), id, report, library, place, cancel, compat);
  }
  void serve(std::string_view id, FakeReply reply) { cloud.on("GET", route("/sessions/" + std::string(id) + "/file"), std::move(reply)); }
};

// With cut set, the body ends after that many bytes although size was promised: 3,000,000
// announced and 1,000,000 sent is the short body below.
FakeReply file_reply(std::uint64_t size, bool with_length = true, std::optional<std::uint64_t> cut = std::nullopt) {
  FakeReply reply = FakeReply::status(200).generated(size, with_length, cut);
  reply.header("Content-Disposition", "attachment; filename=\"run.xrk\"");
  return reply;
}

TEST(CloudFileName, FromContentDisposition) {
  // The extended filename* wins over filename in either order, unless it is empty, when the plain
  // one is used. Of two plain names the last counts. Parameters are split at each semicolon even
  // inside quotes, so "a;b.xrk" yields a quote mark and an a. A space before the equals sign makes
  // the parameter unknown. Bad escapes such as %zz stay as written, and a byte that is not valid
  // UTF-8, such as %FF, becomes the replacement character.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"attachment; filename=\"a.xrk\"", "a.xrk"},
      {"attachment; FILENAME=a.xrk", "a.xrk"},
      {"attachment; filename=\"fallback.xrk\"; filename*=UTF-8''r%C3%A9sum%C3%A9.xrk", "r\xC3\xA9sum\xC3\xA9.xrk"},
      {"attachment; filename*=UTF-8''r%c3%a9sum%c3%a9.xrk; filename=\"fallback.xrk\"", "r\xC3\xA9sum\xC3\xA9.xrk"},
      {"attachment; filename*=UTF-8''; filename=b.xrk", "b.xrk"},
      {"attachment; filename*=a%20b.xrk", "a b.xrk"},
      {"attachment; filename*=x''%zz.xrk", "%zz.xrk"},
      {"attachment; filename*=UTF-8''%FF.xrk", "\xEF\xBF\xBD.xrk"},
      {"attachment; filename=\"\"", std::nullopt},
      {"attachment; filename=\"a;b.xrk\"", "\"a"},
      {"attachment; filename=one.xrk; filename=two.xrk", "two.xrk"},
      {"attachment; filename =x.xrk", std::nullopt},
      {"inline", std::nullopt},
  };
  for (const auto& [value, name] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(down::file_name_from_content_disposition(value), name);
  }
}

// Every ending but a verified file leaves no download folder, and nothing under the final name.
TEST(CloudFileDownload, EveryFailureLeavesNothingBehind) {
  struct Case {
    std::string what;
    FakeReply reply;
    std::string expected;  // the variant's index as a name, or the Failed message's start
    std::uint64_t spare = 1ULL << 40;
    bool stop_on_first_bytes = false;
  };
  // The body is valid and carries no hash header, so the name is the only thing such a case can
  // fail on.
  auto named = [](std::string disposition) {
    FakeReply reply = FakeReply::status(200).generated(1000);
    reply.header("Content-Disposition", std::move(disposition));
    return reply;
  };
  // Both full-disk cases send 20,000,000 bytes to a drive with 10,000,000 to spare; without a
  // length the shortage can only show while staging grows. The long name is 252 letters plus .xrk,
  // 256 bytes and so one over the limit of 255. Separators and control characters are also given
  // in escaped form, because the name has to be judged after decoding.
  const std::vector<Case> cases{
      {"wrong hash", file_reply(300'000).header("X-File-Hash", std::string(64, '0')),
       "The downloaded file does not match the cloud's copy. Nothing was imported."},
      {"short body", file_reply(3'000'000, true, 1'000'000), "unreachable"},
      {"cut connection", file_reply(3'000'000, false, 1'000'000), "unreachable"},
      {"full disk, length announced", file_reply(20'000'000), "the volume has", 10'000'000},
      {"full disk, no length", file_reply(20'000'000, false), "the volume has", 10'000'000},
      {"stop", file_reply(20'000'000, false), "cancelled", 1ULL << 40, true},
      {"no name", FakeReply::status(200).generated(10), "The cloud did not name the file."},
      {"path", named("attachment; filename=\"../x.xrk\""), "The cloud named the file with an unsafe name."},
      {"separator escaped", named("attachment; filename*=UTF-8''a%2Fb.xrk"), "The cloud named the file with an unsafe name."},
      {"backslash", named("attachment; filename=a\\b.xrk"), "The cloud named the file with an unsafe name."},
      {"drive", named("attachment; filename=c:x.xrk"), "The cloud named the file with an unsafe name."},
      {"NUL escaped", named("attachment; filename*=UTF-8''a%00b.xrk"), "The cloud named the file with an unsafe name."},
      {"control escaped", named("attachment; filename*=UTF-8''a%1Bb.xrk"), "The cloud named the file with an unsafe name."},
      {"too long", named("attachment; filename=" + std::string(252, 'a') + ".xrk"),
       "The cloud named the file with an unsafe name."},
      {"raw UTF-8 header", named("attachment; filename=\"r\xC3\xA9.xrk\""), "The cloud did not name the file."},
      {"401", FakeReply::json(401, "{}"), "unauthorized"},
      {"not stored", FakeReply::json(404, R"({"error":"The original file of this session is not stored on the server."})"),
       "not stored"},
      {"404", FakeReply::json(404, R"({"error":"gone"})"), "not found"},
      {"500", FakeReply::json(500, "{}"), "The cloud answered with an error. Try again later."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new library and staging folder for each case, so leftovers are counted against the case
    // that made them.
    DownloadFixture f;
    f.spare = c.spare;
    f.serve(kId, c.reply);
    const down::ByteReporter stop_at_bytes = [&](std::uint64_t received, std::uint64_t) {
      // Waits for received to pass 0 because the first report comes before any byte. The stop then
      // lands in the middle of the body and not ahead of it.
      if (c.stop_on_first_bytes && received > 0) f.cancel.request_stop();
    };
    const Download got = f.download(kId, stop_at_bytes);
    // Turns the variant into text that one column can hold. Downloaded and AlreadyHere both end as
    // "other", which no case expects, so an unwanted success fails the test.
    const std::string outcome = std::visit(
        [](const auto& kind) -> std::string {
          using Kind = std::decay_t<decltype(kind)>;
          if constexpr (std::is_same_v<Kind, Download::Failed>) return kind.message;
          if constexpr (std::is_same_v<Kind, Download::Unreachable>) return "unreachable";
          if constexpr (std::is_same_v<Kind, Download::Cancelled>) return "cancelled";
          if constexpr (std::is_same_v<Kind, Download::Unauthorized>) return "unauthorized";
          if constexpr (std::is_same_v<Kind, Download::NotStored>) return "not stored";
          if constexpr (std::is_same_v<Kind, Download::NotFound>) return "not found";
          return "other";
        },
        got.kind);
    // Only the start is compared, since the full-disk message goes on with amounts that depend on
    // how far the transfer got.
    EXPECT_TRUE(outcome.starts_with(c.expected)) << outcome;
    EXPECT_EQ(entries_in(f.staging), 0U);
  }
}

TEST(CloudFileDownload, AVerifiedBodyTakesItsNameAndAHeldHashIsNotFetched) {
  DownloadFixture f;
  const std::uint64_t size = 5'000'000;
  // Upper case and surrounding spaces in the hash header must not matter: the computed hash is in
  // plain lower case, and the body still has to count as verified.
  f.serve(kId, file_reply(size, false).header("X-File-Hash", "  " + upper(generated_hash(size)) + " "));
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  const Download got = f.download(kId, [&](std::uint64_t r, std::uint64_t e) { reports.emplace_back(r, e); });
  const auto* done = std::get_if<Download::Downloaded>(&got.kind);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->file.filename(), "run.xrk");
  EXPECT_EQ(done->folder.parent_path(), f.staging);
  EXPECT_EQ(fs::file_size(done->file), size);
  EXPECT_EQ(entries_in(done->folder), 1U);  // no part file beside it
  ASSERT_FALSE(reports.empty());
  // The first report is 0 of 0: nothing has arrived, and without a length header the expected size
  // is unknown.
  EXPECT_EQ(reports.front(), std::make_pair(std::uint64_t{0}, std::uint64_t{0}));
  EXPECT_EQ(reports.back().first, size);

  // A live session with the cloud's hash: answered at the head, no folder made. A session in the
  // trash with it does not count.
  DownloadFixture held;
  const std::string hash = generated_hash(1000);
  constexpr std::string_view kLive = "00000000-0000-4000-8000-00000000000a";
  held.serve(kId, file_reply(1000).header("X-File-Hash", hash));
  held.with([&](Connection& c) {
    testkit::seed_session(c, "00000000-0000-4000-8000-00000000000b",
                          {{"file_hash", std::string_view(hash)}, {"deleted_at", "2024-01-01"}});
  });
  EXPECT_TRUE(std::holds_alternative<Download::Downloaded>(held.download().kind));
  // Clears what the first download left, so the check that staging does not exist speaks for the
  // second call alone.
  fs::remove_all(held.staging);
  held.with([&](Connection& c) { testkit::seed_session(c, kLive, {{"file_hash", std::string_view(hash)}}); });
  const Download here = held.download();
  ASSERT_TRUE(std::holds_alternative<Download::AlreadyHere>(here.kind));
  EXPECT_EQ(std::get<Download::AlreadyHere>(here.kind).session_id, kLive);
  EXPECT_FALSE(fs::exists(held.staging));
}

// A name of 251 to 255 bytes passes the name rule: the body is written under a part name of its
// own, and the file takes the cloud's name at the end.
TEST(CloudFileDownload, ANameOf255BytesIsDownloaded) {
  DownloadFixture f;
  // 251 letters and the four characters of .xrk make 255 bytes, the longest file name common file
  // systems take. A part file named by adding a suffix to it could not be created.
  const std::string name = std::string(251, 'n') + ".xrk";
  FakeReply reply = FakeReply::status(200).generated(100'000);
  reply.header("Content-Disposition", "attachment; filename=\"" + name + "\"");
  f.serve(kId, reply);
  const Download got = f.download();
  const auto* done = std::get_if<Download::Downloaded>(&got.kind);
  ASSERT_NE(done, nullptr) << (std::holds_alternative<Download::Failed>(got.kind)
                                   ? std::get<Download::Failed>(got.kind).message
                                   : "");
  EXPECT_EQ(done->file.filename().string(), name);
  EXPECT_EQ(fs::file_size(done->file), 100'000U);
  EXPECT_EQ(entries_in(done->folder), 1U);
}

// What the page is told of a failed write or a full disk: a sentence, never a path, and for a
// body of unknown length nothing made up about its size.
TEST(CloudFileDownload, RefusalsSayWhatIsKnownAndNoPath) {
  DownloadFixture unwritable;
  // Only the parent is made, because the next step puts a plain file where the staging folder
  // belongs. Creating the folder then fails whatever the user's rights are, which a
  // write-protected folder would not ensure.
  fs::create_directories(unwritable.staging.parent_path());
  { std::ofstream(unwritable.staging) << "a file where the staging folder goes"; }
  unwritable.serve(kId, file_reply(1000));
  const Download refused = unwritable.download();
  ASSERT_TRUE(std::holds_alternative<Download::Failed>(refused.kind));
  const std::string& message = std::get<Download::Failed>(refused.kind).message;
  // Compared up to the bracket only, as the reason inside it is worded by the operating system.
  EXPECT_TRUE(message.starts_with("The downloaded file could not be saved in the library folder ("))
      << message;
  EXPECT_EQ(message.find(unwritable.dir.path().string()), std::string::npos) << message;

  DownloadFixture full;
  full.spare = 10'000'000;
  // A fixed 512 MiB, already below the reserve whatever has been written. The amount in the
  // message is therefore the same on each run and can be compared word for word.
  full.place.free_space = [](const fs::path&) -> std::expected<std::uint64_t, std::error_code> {
    return 512ULL << 20;
  };
  full.serve(kId, file_reply(20'000'000, false));
  const Download no_room = full.download();
  ASSERT_TRUE(std::holds_alternative<Download::Failed>(no_room.kind));
  EXPECT_EQ(std::get<Download::Failed>(no_room.kind).message,
            "the volume has 512.0 MiB free, less than the 1 GiB reserve; the download's size is not known");
}

// ---- the job --------------------------------------------------------------------------------

TEST(CloudDownloadJob, SizesAreFoundUnderAnyFormOfTheIdAndSaturate) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::vector<std::string> ids;
    std::map<std::string, std::uint64_t> sizes;
    bool complete;
    std::uint64_t total;
  };
  // An id listed twice counts twice, 7 + 7 = 14, and is found although the key is padded and in
  // upper case. A sum past the largest value stays there: kMax + 2 gives kMax, not 1. One id
  // without a size makes the whole total unknown, so the answer is incomplete with 0 and not 5.
  // Text that is no UUID is still matched once trimmed, and an empty list is complete with 0.
  const std::vector<Case> cases{
      {{std::string(kId), std::string(kId)}, {{" " + upper(std::string(kId)) + " ", 7}}, true, 14},
      {{std::string(kId), std::string(kOther)}, {{std::string(kId), kMax}, {std::string(kOther), 2}}, true, kMax},
      {{std::string(kId), std::string(kOther)}, {{std::string(kId), 5}}, false, 0},
      {{" not-an-id "}, {{"not-an-id", 3}}, true, 3},
      {{}, {}, true, 0},
  };
  for (const auto& c : cases) {
    const auto mapped = down::sum_mapped_values(c.ids, c.sizes);
    EXPECT_EQ(mapped.complete, c.complete);
    EXPECT_EQ(mapped.total, c.total);
  }
}

// The control and the events outlive a single run, so several jobs in one test share the stop flag
// and the job slot, and events pile up until a test clears them.
struct JobFixture : DownloadFixture {
  CloudDownloadControl control;
  std::vector<answers::CloudDownloadProgress> events;
  const std::string csv = testkit::lap_generic_csv(45.0, 9.0, 3, 62.0);

  // Scripts two routes: the file itself and the session's details, whose class ends up in the
  // imported row. Leaving out the hash forces the job to transfer the file before it can recognise
  // it.
  void serve_csv(std::string_view id, bool with_hash) {
    FakeReply reply = FakeReply::text(200, csv);
    reply.header("Content-Disposition", "attachment; filename=\"run.csv\"");
    if (with_hash) reply.header("X-File-Hash", corvale_core::sha256_hex(csv));
    serve(id, std::move(reply));
    cloud.on("GET", route("/sessions/" + std::string(id)), FakeReply::json(200, R"({"class":"kz2"})"));
  }
  answers::CloudDownloadResult run(std::vector<std::string> ids, std::map<std::string, std::uint64_t> sizes = {}) {
    down::CloudDownloadJob job{std::move(ids), std::move(sizes), place,
                               [this](const answers::CloudDownloadProgress& p) { events.push_back(p); }};
    auto result = down::run_cloud_download_job(library, state, control, job, down::CloudDownloadHooks{}, compat);
    // The error is read only when the check fails. The caller then gets an empty result, so a size
    // assertion stops the test before an item is touched.
    EXPECT_TRUE(result) << result.error();
    return result.value_or(answers::CloudDownloadResult{});
  }
};

TEST(CloudDownloadJob, ImportsLinksAndNeverImportsTheSameFileTwice) {
  JobFixture f;
  f.serve_csv(kId, true);
  const std::string shouted = " " + upper(std::string(kId)) + " ";
  // The id is padded and in upper case while its size is stored under the plain form, so the
  // lookup and the cloud_id in the result both depend on the canonical form.
  auto first = f.run({shouted, "not-an-id"}, {{std::string(kId), f.csv.size()}, {"not-an-id", 5}});
  ASSERT_EQ(first.results.size(), 2U);
  EXPECT_EQ(first.results[0].cloud_id, kId);
  EXPECT_EQ(first.results[0].outcome, answers::CloudDownloadOutcomeKind::imported) << first.results[0].message.value_or("");
  EXPECT_EQ(first.results[0].lap_count, f.number("SELECT count(*) FROM laps"));
  EXPECT_EQ(first.results[1], answers::failed_outcome("not-an-id", "The cloud session id is not valid."));
  // In SQL, joining with a NULL gives NULL, so a missing cloud id or state would spoil the whole
  // text; only class is allowed to be absent.
  EXPECT_EQ(f.text("SELECT sync_state || '|' || cloud_id || '|' || coalesce(class, '') FROM sessions"),
            "uploaded|" + std::string(kId) + "|kz2");
  EXPECT_EQ(entries_in(f.staging), 0U);
  ASSERT_FALSE(f.events.empty());
  EXPECT_EQ(f.events.back().phase, answers::CloudDownloadPhase::importing);
  // The id that is not valid still adds its 5 bytes, because the total is taken over the whole
  // list as it was asked for.
  EXPECT_EQ(f.events.back().total_bytes, f.csv.size() + 5);

  // The same file as another cloud session, the local session unlinked meanwhile: with the hash
  // it is known before the transfer, without it the import finds it; either way it is linked once.
  for (const bool with_hash : {true, false}) {
    SCOPED_TRACE(with_hash);
    // Only the link is removed. The row keeps its file hash, which is what lets the job recognise
    // the same bytes under another cloud id.
    f.with([](Connection& c) { testkit::run_sql(c, "UPDATE sessions SET cloud_id = NULL, sync_state = 'pending'"); });
    f.serve_csv(kOther, with_hash);
    auto again = f.run({std::string(kOther)});
    ASSERT_EQ(again.results.size(), 1U);
    EXPECT_EQ(again.results[0].outcome, answers::CloudDownloadOutcomeKind::already_here);
    EXPECT_EQ(again.results[0].message, "Already on this computer.");
    EXPECT_EQ(f.number("SELECT count(*) FROM sessions"), 1);
    EXPECT_EQ(f.text("SELECT sync_state || '|' || cloud_id FROM sessions"), "uploaded|" + std::string(kOther));
    EXPECT_EQ(entries_in(f.staging), 0U);
  }
  // A session already linked keeps its link.
  f.serve_csv(kId, true);
  // The row is linked to kOther since the loop above. Asking for the same bytes as kId finds that
  // row, and the link must not move to the newer request.
  auto kept = f.run({std::string(kId)});
  EXPECT_EQ(kept.results[0].outcome, answers::CloudDownloadOutcomeKind::already_here);
  EXPECT_EQ(f.text("SELECT cloud_id FROM sessions"), std::string(kOther));
}

TEST(CloudDownloadJob, FailuresImportNothingAndStopsEndTheJob) {
  JobFixture f;
  f.serve(kId, file_reply(2'000'000).header("X-File-Hash", std::string(64, 'a')));
  auto wrong = f.run({std::string(kId)});
  ASSERT_EQ(wrong.results.size(), 1U);
  // A file that fails its check gives an item with a message and leaves the job uncancelled: the
  // fault belongs to the entry, unlike the stop and the lost connection below, which end the job.
  EXPECT_EQ(wrong.results[0].message, "The downloaded file does not match the cloud's copy. Nothing was imported.");
  EXPECT_FALSE(wrong.cancelled);

  // A stop during the body ends the job with no item for that entry or any after it.
  f.serve(kId, file_reply(30'000'000, false));
  f.events.clear();
  down::CloudDownloadJob job{{std::string(kId), std::string(kOther)}, {}, f.place,
                             [&f](const answers::CloudDownloadProgress& p) {
                               // Set through the shared control, as a stop from outside the job
                               // would be. It fires on the first received bytes, so the second id
                               // is never started.
                               if (p.received > 0) f.control.stop.request_stop();
                             }};
  auto stopped = down::run_cloud_download_job(f.library, f.state, f.control, job, down::CloudDownloadHooks{}, f.compat);
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(stopped->cancelled);
  EXPECT_EQ(stopped->message, "The download was cancelled.");
  EXPECT_TRUE(stopped->results.empty());

  // Offline: the cloud cannot be reached.
  f.serve(kId, file_reply(3'000'000, true, 1'000'000));
  // This job runs although the one before left the stop flag set. An unreachable cloud ends it at
  // the first id, and neither id gets an item, since neither was really answered.
  auto cut = f.run({std::string(kId), std::string(kOther)});
  EXPECT_TRUE(cut.offline);
  EXPECT_TRUE(cut.results.empty());

  // Counted once at the end, so it covers the wrong hash, the stop and the cut connection
  // together.
  EXPECT_EQ(f.number("SELECT count(*) FROM sessions"), 0);
  EXPECT_EQ(entries_in(f.staging), 0U);

  // One job at a time; a stop asked before a job has no effect on it.
  auto holding = f.control.job.try_acquire();
  down::CloudDownloadJob none{{}, {}, f.place, {}};
  // The slot is held by the test itself, so the refusal comes without a second thread. The job has
  // no ids and no reporter, and is refused all the same.
  EXPECT_EQ(down::run_cloud_download_job(f.library, f.state, f.control, none, {}, f.compat).error(),
            "A download from the cloud is already running.");
  // Gives the slot back; otherwise the next call would be refused as well and say nothing about
  // the stop flag.
  holding.reset();
  f.control.stop.request_stop();
  auto empty = down::run_cloud_download_job(f.library, f.state, f.control, none, {}, f.compat);
  ASSERT_TRUE(empty);
  // The stop was requested before the job began, so it has to be cleared at the start; a leftover
  // stop would otherwise cancel the next download.
  EXPECT_FALSE(empty->cancelled);
}

}  // namespace
}  // namespace corvale_desktop::testing
