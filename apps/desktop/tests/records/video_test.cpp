// The session picker rows, the folder-change answers, the sync estimate and the recording and
// video import records as the commands write them.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>

#include "answers/video.hpp"
#include "commands/video_folder.hpp"
#include "testkit/numbers.hpp"
#include "testkit/record_checks.hpp"

namespace corvale_desktop::commands {
namespace {

using corvale_core::record_checks::expect_goldens;
using corvale_core::record_checks::written;

using testkit::kInf;
using testkit::kNaN;

using corvale_core::alignment::Coverage;

// The row that the library and candidate tests share. Its values must stay in step with kRowText,
// member by member. The optional members without a value are there to show that they are written
// as null and not left out.
LocalSessionRow row() {
  return {"s1", "Heat 1", "2024-05-01", "10:00:00", "Lonato", std::nullopt, "Ana", 0, std::nullopt, "pending",
          std::nullopt, "d7", Coverage::None};
}

// The members of row() in written order, without the braces, so the same text serves as a whole
// object in a list and as the opening part of a larger record that takes the row inline.
constexpr std::string_view kRowText =
    R"("id":"s1","name":"Heat 1","session_date":"2024-05-01","session_time":"10:00:00","track_name":"Lonato",)"
    R"("track_short_name":null,"pilot":"Ana","lap_count":0,"best_lap_time_ms":null,"sync_state":"pending",)"
    R"("cloud_id":null,"device_id":"d7","video":"none")";

// A stand-in for the library information, which the library-folder commands write whole.
struct Info {
  std::string library_dir;
};
// Describes the one member to the JSON writer, which is enough for LibraryDirChange to write an
// Info under its info key.
constexpr auto json_record(json::For<Info>) { return json::record<Info>("Info", json::field("library_dir", &Info::library_dir)); }

// The last progress event of a move: the counters every event carries, then the closing members.
struct LastMoveEvent {
  std::string phase;
  std::uint64_t bytes_done = 0;
  VideoMoveEnd end;
};
constexpr auto json_record(json::For<LastMoveEvent>) {
  using R = LastMoveEvent;
  // The inlined end adds no key of its own: its result and error follow bytes_done in the same
  // object. Both are written in every event here, with null for the one that doesn't apply.
  return json::record<R>("LastMoveEvent", json::field("phase", &R::phase), json::field("bytes_done", &R::bytes_done),
                         json::field("end", &R::end).inlined());
}

TEST(LibraryRowRecords, WrittenForms) {
  // Changes three members of the shared row, the first of them lap_count, so the check can begin
  // there.
  LocalSessionRow covered = row();
  covered.lap_count = 12;
  covered.best_lap_time_ms = 61234;
  covered.video = Coverage::Partial;
  // The covered row is compared from lap_count to its closing brace; what comes before is the same
  // as in the first case. Were the key missing, find would give npos and substr would throw, so
  // the test can't pass by accident. The enumerator switch_folder is written as "switch", which
  // shows that the written words are not simply the C++ names.
  expect_goldens({
      {written(std::vector<LocalSessionRow>{row()}), "[{" + std::string(kRowText) + "}]"},
      {written(covered).substr(written(covered).find("\"lap_count\"")),
       R"("lap_count":12,"best_lap_time_ms":61234,"sync_state":"pending","cloud_id":null,"device_id":"d7","video":"partial"})"},
      {written(LibraryDirChange<Info>{{"/lib"}, std::nullopt}), R"({"info":{"library_dir":"/lib"},"moved":null})"},
      {written(LibraryDirChange<Info>{{"/lib"}, 4}), R"({"info":{"library_dir":"/lib"},"moved":4})"},
      {written(VideoMovePlan{VideoMoveKind::switch_folder, "/a", "/b", 2, 3, 4, true}),
       R"({"kind":"switch","from":"/a","target":"/b","videos":2,"files":3,"total_bytes":4,"same_drive":true})"},
      {written(LastMoveEvent{"done", 9, {VideoMoveSummary{VideoMoveKind::move, 1, 2, 9, "/b"}, std::nullopt}}),
       R"({"phase":"done","bytes_done":9,"result":{"kind":"move","videos":1,"files":2,"bytes":9,"video_dir":"/b"},)"
       R"("error":null})"},
      {written(LastMoveEvent{"failed", 3, {std::nullopt, "The new folder is full."}}),
       R"({"phase":"failed","bytes_done":3,"result":null,"error":"The new folder is full."})"},
      {written(VideoMoveSummary{VideoMoveKind::same, 0, 0, 0, "/a"}),
       R"({"kind":"same","videos":0,"files":0,"bytes":0,"video_dir":"/a"})"},
  });
}

// Twelve facts in member order, which here is also the alphabetical order of the written keys.
// Their values all differ, so two swapped members would show in the text. The NaN stands at
// longest_gap_s and has to come out as null.
GpsSyncFacts gps_facts() { return {1.5, 2.0, 3, 4, 0.5, kNaN, 1.25, 1.75, 6.0, 7, 800, 790}; }

TEST(SyncEstimateRecord, BuiltAsAValueInKeyOrder) {
  // The infinity is peak_ratio, the sixth value. It is the one fact with a written form for
  // infinity, the word "unbounded".
  const MotionSyncFacts motion{0.1, 2.0, 0.2, 1.0, 300.0, kInf, 0.25, 12};
  // Between them the two estimates fill each optional part once and leave it empty once: this one
  // has motion facts and a rejected method, the next has GPS facts and an empty rejected list.
  const SyncEstimate by_motion{std::nullopt, 29.97, std::nullopt, SyncMethod::motion, motion,
                               {{SyncMethod::gps, "The camera recorded no GPS."}}};
  // The frame rate is NaN and is written as null, the same text a missing value gives.
  const SyncEstimate by_gps{0.5, kNaN, gps_facts(), SyncMethod::gps, std::nullopt, {}};
  // Encoding can fail, so the result is turned into plain text either way: the JSON on success,
  // the error sentence otherwise. Goldens and refusals can then be compared alike.
  const auto text = [](const SyncEstimate& estimate) {
    auto value = encode_sync_estimate(estimate);
    return value ? json::write_value(*value) : value.error();
  };
  // Keys are in alphabetical order at both levels, because the estimate is first built as a JSON
  // value. The struct order plays no part, unlike in the records that are written directly.
  expect_goldens({
      {text(by_motion),
       R"({"combination_frames":null,"frame_rate":29.97,"gps":null,"method":"motion",)"
       R"("motion":{"accel_offset_s":0.1,"agreement_frames":2.0,"course_offset_s":0.2,"drift_frames":1.0,)"
       R"("overlap_s":300.0,"peak_ratio":"unbounded","window_scatter_frames":0.25,"windows":12},)"
       R"("rejected":[{"method":"gps","sentence":"The camera recorded no GPS."}]})"},
      {text(by_gps),
       R"({"combination_frames":0.5,"frame_rate":null,"gps":{"coarse_offset_s":1.5,"dop_max":2.0,"jumps":3,)"
       R"("lap_count":4,"lap_offset_scatter_frames":0.5,"longest_gap_s":null,"median_track_m":1.25,"offset_s":1.75,)"
       R"("p99_track_m":6.0,"repeats":7,"samples":800,"used":790},"method":"gps","motion":null,"rejected":[]})"},
  });
  // A NaN elsewhere in the estimate becomes null, but in peak_ratio it refuses the whole estimate,
  // and so does negative infinity. Positive infinity and finite numbers are what this member
  // accepts.
  for (double ratio : {kNaN, -kInf}) {
    SyncEstimate bad = by_motion;
    bad.motion->peak_ratio = ratio;
    EXPECT_EQ(text(bad), "The sync reliability could not be encoded: expected a finite number or positive infinity");
  }
  // A finite ratio stays a JSON number, so a reader of peak_ratio meets either a number or the
  // word "unbounded".
  SyncEstimate finite = by_motion;
  finite.motion->peak_ratio = 3.5;
  EXPECT_NE(text(finite).find(R"("peak_ratio":3.5,)"), std::string::npos);
  // Pins the word of each sync method, including landmark and manual, which the estimates above
  // don't use.
  EXPECT_EQ(written(std::vector<SyncMethod>{SyncMethod::gps, SyncMethod::motion, SyncMethod::landmark, SyncMethod::manual}),
            R"(["gps","motion","landmark","manual"])");
}

// A recording without sessions and not on disk. Its values must match kRecordingText, which is
// used both on its own and inside larger records.
RecordingEntry recording() {
  return {"r1", "HERO9", std::nullopt, "2024-05-01T08:00:00Z", 600.5, 1000, false, 2, {"GX01.MP4", "GX02.MP4"}, {}, {}};
}

// Without braces for the same reason as kRowText: SessionRecording continues the text with more
// members, while SessionRecordingLink wraps it in an object. The two empty lists are written as []
// and not as null.
constexpr std::string_view kRecordingText =
    R"("id":"r1","camera_model":"HERO9","camera_serial":null,"recorded_at":"2024-05-01T08:00:00Z","duration_s":600.5,)"
    R"("size_bytes":1000,"on_disk":false,"chapter_count":2,"chapter_names":["GX01.MP4","GX02.MP4"],"sessions":[],)"
    R"("linked_sessions":[])";

TEST(RecordingRecords, WrittenForms) {
  // The first change is on_disk, and the later ones stand behind it in the written order, so the
  // comparison from that key on covers them.
  RecordingEntry linked = recording();
  linked.on_disk = true;
  linked.sessions = {"s1"};
  // One linked session with its city and time missing and the rest given, so nulls and values
  // alternate in the written text and a shifted member would show.
  linked.linked_sessions = {{"s1", "Lonato", std::nullopt, "LON", "2024-05-01", std::nullopt, "2024-05-01T08:00:00Z",
                             "Europe/Rome", true, 2}};
  // SessionRecording puts the recording's members straight into its own object, but
  // SessionRecordingLink keeps them under a recording key. An anchor whose video_s is NaN is
  // written with null there and stays in the list. The reliability is stored JSON and appears as a
  // nested object, not as a quoted string; a nullptr gives null.
  expect_goldens({
      {written(recording()), "{" + std::string(kRecordingText) + "}"},
      {written(linked).substr(written(linked).find("\"on_disk\"")),
       R"("on_disk":true,"chapter_count":2,"chapter_names":["GX01.MP4","GX02.MP4"],"sessions":["s1"],)"
       R"("linked_sessions":[{"session_id":"s1","track_name":"Lonato","track_city":null,"track_short_name":"LON",)"
       R"("session_date":"2024-05-01","session_time":null,"gps_start_utc":"2024-05-01T08:00:00Z","zone":"Europe/Rome",)"
       R"("confirmed":true,"anchors":2}]})"},
      // The recording's members stand inline, before the three of its own.
      {written(SessionRecording{recording(), 300.0, std::nullopt, true}),
       "{" + std::string(kRecordingText) + R"(,"overlap_s":300.0,"offset_s":null,"same_driver":true})"},
      {written(SessionRecordingLink{recording(), false, 0}),
       "{\"recording\":{" + std::string(kRecordingText) + R"(},"confirmed":false,"anchors":0})"},
      {written(SessionVideoStatus{"s1", VideoStatusKind::attached, "r1", true, 0, std::nullopt}),
       R"({"session_id":"s1","kind":"attached","recording_id":"r1","on_disk":true,"synced_count":0,"coverage":null})"},
      {written(SessionVideoStatus{"s1", VideoStatusKind::synced, "r1", false, 2, Coverage::Full}),
       R"({"session_id":"s1","kind":"synced","recording_id":"r1","on_disk":false,"synced_count":2,"coverage":"full"})"},
      {written(ChapterEntry{1, std::nullopt, 0.0, 300.25, false}),
       R"({"chapter_no":1,"url":null,"start_s":0.0,"duration_s":300.25,"on_disk":false})"},
      {written(AlignmentEntry{"s1", {}, "manual", std::nullopt, nullptr}),
       R"({"session_id":"s1","anchors":[],"method":"manual","confirmed_at":null,"reliability":null})"},
      {written(AlignmentEntry{"s1", {{1.0, kNaN}, {2.5, 3.0}}, "gps", "2024-05-02T09:00:00Z",
                              json::parse_json_value(R"({"method":"gps","rejected":[]})").value()}),
       R"({"session_id":"s1","anchors":[{"elapsed_s":1.0,"video_s":null},{"elapsed_s":2.5,"video_s":3.0}],)"
       R"("method":"gps","confirmed_at":"2024-05-02T09:00:00Z","reliability":{"method":"gps","rejected":[]}})"},
      {written(RecordingPictures{"r1", std::nullopt, {{"s1", "media://p/s1.jpg"}, {"s2", std::nullopt}}}),
       R"({"recording_id":"r1","beginning_url":null,"sessions":[{"session_id":"s1","url":"media://p/s1.jpg"},)"
       R"({"session_id":"s2","url":null}]})"},
  });
}

TEST(VideoImportRecords, WrittenForms) {
  // Sixteen values by position. The three empty ones after the two flags are zone, gps_start_utc
  // and start_utc, and the driver and device close the record.
  const ImportCandidate candidate{"s1",  "Lonato", std::nullopt, std::nullopt, "2024-05-01", std::nullopt,
                                  120.5, std::nullopt, 900.0,    true,         false,        std::nullopt,
                                  std::nullopt, std::nullopt, "Ana", "d7"};
  // A recording with one candidate and nothing held. File names and paths are separate lists: the
  // first holds bare names, the second full paths.
  PlannedRecording planned{"k1",  "C3331", "HERO9", std::nullopt, 60.0, 5000, 1, true, "h265", 3840, 2160, 59.94,
                           {"GX01.MP4"}, std::nullopt, false, std::nullopt, {"/card/DCIM/GX01.MP4"}, {candidate}};
  // The same recording in the other state: held is filled and the candidates are empty. The file
  // names before probably_here don't change and are left out of the comparison.
  PlannedRecording held = planned;
  held.candidates.clear();
  held.probably_here = true;
  held.held = HeldRecording{"r1", "2024-05-02T09:00:00Z", {{"s1", "Lonato", "2024-05-01", std::nullopt, true, 3}}};

  // Takes the whole session row as its first member. The track city is not part of that row, so it
  // is given here, near the end, and is written after start_utc.
  RecordingCandidate session_candidate{row(), 30.0, std::nullopt, 900.0, false, true, "Europe/Rome",
                                       std::nullopt, std::nullopt, "Lonato del Garda", std::nullopt};
  // Import results show how the members go together: a refused one has an error and a null
  // recording_id, an already_here one has the id and a null error. The linked ids are a list in
  // both, empty when nothing was linked. ImportCandidate and RecordingCandidate share many keys
  // but not their order, as the first has track_city right after track_name.
  expect_goldens({
      {written(planned),
       R"({"key":"k1","camera_serial":"C3331","camera_model":"HERO9","recorded_at":null,"duration_s":60.0,)"
       R"("size_bytes":5000,"chapter_count":1,"complete":true,"codec":"h265","width":3840,"height":2160,)"
       R"("frame_rate":59.94,"file_names":["GX01.MP4"],"driver_name":null,"probably_here":false,"held":null,)"
       R"("paths":["/card/DCIM/GX01.MP4"],"candidates":[{"id":"s1","track_name":"Lonato","track_city":null,)"
       R"("track_short_name":null,"session_date":"2024-05-01","session_time":null,"overlap_s":120.5,"offset_s":null,)"
       R"("length_s":900.0,"same_driver":true,"start_known":false,"zone":null,"gps_start_utc":null,"start_utc":null,)"
       R"("driver":"Ana","device_id":"d7"}]})"},
      {written(held).substr(written(held).find("\"probably_here\"")),
       R"("probably_here":true,"held":{"recording_id":"r1","imported_at":"2024-05-02T09:00:00Z",)"
       R"("sessions":[{"session_id":"s1","track_name":"Lonato","session_date":"2024-05-01","session_time":null,)"
       R"("confirmed":true,"anchors":3}]},"paths":["/card/DCIM/GX01.MP4"],"candidates":[]})"},
      {written(SkippedFile{"/card/x.THM", "not a video"}), R"({"path":"/card/x.THM","reason":"not a video"})"},
      {written(VideoImportProgress{"k1", 2, VideoImportPhase::not_started, 0, 100}),
       R"({"key":"k1","chapter_no":2,"phase":"not_started","bytes_done":0,"bytes_total":100})"},
      {written(VideoImportResult{"k1", VideoImportOutcome::refused, std::nullopt, "The card copy is damaged.", {}}),
       R"({"key":"k1","outcome":"refused","recording_id":null,"error":"The card copy is damaged.","linked_session_ids":[]})"},
      {written(std::vector<VideoImportResult>{{"k1", VideoImportOutcome::already_here, "r1", std::nullopt, {"s1", "s2"}}}),
       R"([{"key":"k1","outcome":"already_here","recording_id":"r1","error":null,"linked_session_ids":["s1","s2"]}])"},
      // The session row's members stand inline, before the candidate's own.
      {written(session_candidate),
       "{" + std::string(kRowText) +
           R"(,"overlap_s":30.0,"offset_s":null,"length_s":900.0,"same_driver":false,"start_known":true,)"
           R"("zone":"Europe/Rome","gps_start_utc":null,"start_utc":null,"track_city":"Lonato del Garda","driver":null})"},
  });
  // Class template argument deduction makes a vector of phases from the initializer list, so the
  // call below needs to name no element type. The phases are written as one JSON list and checked
  // together.
  const auto phase_words = [](std::initializer_list<VideoImportPhase> phases) { return written(std::vector(phases)); };
  EXPECT_EQ(phase_words({VideoImportPhase::not_started, VideoImportPhase::checking, VideoImportPhase::copying,
                         VideoImportPhase::done, VideoImportPhase::failed, VideoImportPhase::stopped}),
            R"(["not_started","checking","copying","done","failed","stopped"])");
  // Goes through outcomes that the records above don't reach, such as reattached and replaced, so
  // a changed word fails here even without a record that uses it.
  EXPECT_EQ(written(std::vector<VideoImportOutcome>{VideoImportOutcome::imported, VideoImportOutcome::reattached,
                                                    VideoImportOutcome::already_here, VideoImportOutcome::refused,
                                                    VideoImportOutcome::failed, VideoImportOutcome::replaced}),
            R"(["imported","reattached","already_here","refused","failed","replaced"])");
}

}  // namespace
}  // namespace corvale_desktop::commands
