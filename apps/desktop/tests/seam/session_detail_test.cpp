// The session detail answer: its members in byte order of the keys, null versus left out, the
// forms of ids, dates, instants and floats, and the instants that cannot be written.

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "seam/session_detail.hpp"
#include "seam_test_helpers.hpp"

namespace corvale_desktop::seam {
namespace {

using namespace seam_test;

// Sets just a few plain members and leaves the rest at their defaults, which the first golden text
// then shows: null for absent values, empty lists, zero shifts and a sector_count of 1.
SessionDetail minimal_detail() {
  SessionDetail d;
  d.id = uuid(kId1);
  d.name = "Heat 1";
  d.track_name = "Lonato";
  d.session_date = day(2024, 5, 1);
  d.file_type = "xrk";
  d.import_status = "ready";
  d.clock_reason = "no_gps_time";
  return d;
}

// Builds on the minimal detail and picks values whose written form is easy to get wrong. A change
// to any of them must be carried into the second golden text.
SessionDetail full_detail() {
  SessionDetail d = minimal_detail();
  // The quotes and the line break must come out escaped in the JSON text.
  d.name = "Heat \"1\"\n";
  d.track_city = "Lonato del Garda";
  d.track_short_name = "LON";
  d.track_id = uuid(kId2);
  d.track_confidence = "high";
  d.session_time = "12:20:30";
  // The trailing zeros of the fraction are dropped in the answer: .500 is written as .5.
  d.start_utc = instant("2024-05-01T10:20:30.500Z");
  // The offset is kept as given; the answer says 10:40:00+02:00 and does not turn it into
  // 08:40:00Z.
  d.end_utc = instant("2024-05-01T10:40:00+02:00");
  d.utc_offset_minutes = 120;
  d.weather = "dry";
  d.archived = true;
  // These two straddle the change of float form: 0.00001 is written in plain digits and -1.5e-7
  // with an exponent.
  d.gps_offset_lat = 0.00001;
  d.gps_offset_lon = -1.5e-7;
  d.gps_shift_effective = {0.5, -0.25};
  d.kart_profile_id = uuid(kId3);
  d.driver_id = uuid(kId2);
  d.driver_name = "Ann";
  d.import_status = "failed";
  d.import_error = "bad file";
  d.import_failure_kind = "parse";
  d.import_retry_can_help = false;
  d.original_filename = "a.xrk";
  d.session_type = "race";
  d.session_type_confidence = 0.75;
  d.session_type_source = "user";
  d.kart_class = "KZ2";
  d.label = "Final";
  d.vehicle = "Kart 7";
  d.racer = "ANN";
  d.duration_secs = 60.0;
  // The largest unsigned 32-bit value, which would come out as a negative number if it passed
  // through a signed 32-bit one.
  d.sample_rate = 4294967295u;
  SessionDetailLap best;
  best.id = std::string(kId2);
  best.lap_number = 3;
  best.lap_time_ms = 48123;
  // The entry holds sector number, time in ms, whether it is the best, and the delta to the best,
  // in that order.
  best.sector_times = std::vector<corvale_core::session_telemetry::SectorTimeEntry>{{1, 15000, true, 0}};
  best.is_best_lap = true;
  best.lap_type = "racing";
  best.top_speed_kmh = 101.5;
  best.gps_shift_effective = {0.5, -0.25};
  // Starts as a copy, so it keeps lap number 3 and the time 48123; only the members changed below
  // differ in the text. The copy must be made after best is complete.
  SessionDetailLap out_lap = best;
  out_lap.id = std::string(kId3);
  out_lap.delta_to_best_ms = 2100;
  // An absent list of sector times is written as null, not as an empty array.
  out_lap.sector_times.reset();
  out_lap.is_best_lap = false;
  out_lap.lap_type = "out_lap";
  out_lap.needs_check = true;
  out_lap.role_uncertain_reason = "slow";
  out_lap.top_speed_kmh.reset();
  d.laps = {best, out_lap};
  d.best_lap_id = uuid(kId2);
  d.best_sectors = {{1, 15000, uuid(kId2), 3}};
  d.green_flag_lap = 2;
  d.checkered_flag_lap = 14;
  d.track_session_id = uuid(kId1);
  d.time_base_provenance = "gps";
  d.time_sync_fidelity = "exact";
  d.sync_offset_ms = -250;
  d.sync_offset_source = "video";
  d.sync_offset_confidence = 0.5;
  d.clock_reason = "gps_time";
  d.lap_cut_source = "logger";
  // The members not set here, such as edit_device and file_start_ms, show that an absent value
  // inside a role is written as null.
  UnmatchedLapRole role;
  role.id = uuid(kId3);
  role.lap_time_ms = 50000;
  role.lap_count = 12;
  role.reason = "no_lap_matched";
  role.created_at = instant("2024-05-01T10:20:30Z");
  d.unmatched_lap_roles = {role};
  return d;
}

// Takes the value straight away, so it suits only details that can be written; the failure cases
// call session_detail_to_json themselves.
std::string answer_text(const SessionDetail& d) { return json::write_value(session_detail_to_json(d).value()); }

TEST(SessionDetailAnswer, GoldenTexts) {
  // Absent members are null, except the seven that are left out when absent.
  EXPECT_EQ(
      answer_text(minimal_detail()),
      R"({"archived":false,"best_lap_id":null,"best_sectors":[],"checkered_flag_lap":null,"class":null,)"
      R"("clock_reason":"no_gps_time","driver_id":null,"driver_name":null,"duration_secs":null,"end_utc":null,)"
      R"("file_type":"xrk","gps_offset_lat":null,"gps_offset_lon":null,"gps_shift_effective":{"lat":0.0,"lon":0.0},)"
      R"("gps_shift_track":{"lat":0.0,"lon":0.0},"green_flag_lap":null,"id":"6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8",)"
      R"("import_error":null,"import_status":"ready","kart_profile_id":null,"label":null,"lap_cut_source":null,)"
      R"("laps":[],"name":"Heat 1","original_filename":null,"racer":null,"sample_rate":null,"sector_count":1,)"
      R"("session_date":"2024-05-01","session_time":null,"session_type":null,"session_type_confidence":null,)"
      R"("session_type_source":null,"start_utc":null,"track_city":null,"track_confidence":null,"track_id":null,)"
      R"("track_name":"Lonato","track_session_id":null,"track_short_name":null,"unmatched_lap_roles":[],)"
      R"("utc_offset_minutes":null,"vehicle":null,"weather":null})");

  // With these values set, the members missing from the first text appear: import_failure_kind,
  // import_retry_can_help, the three sync_offset members, time_base_provenance and
  // time_sync_fidelity. The order follows the written key, so kart_class stands under "class",
  // between "checkered_flag_lap" and "clock_reason".
  EXPECT_EQ(
      answer_text(full_detail()),
      R"({"archived":true,"best_lap_id":"00000000-0000-4000-8000-000000000002","best_sectors":[{"lap_id":)"
      R"("00000000-0000-4000-8000-000000000002","lap_number":3,"sector_number":1,"time_ms":15000}],)"
      R"("checkered_flag_lap":14,"class":"KZ2","clock_reason":"gps_time","driver_id":)"
      R"("00000000-0000-4000-8000-000000000002","driver_name":"Ann","duration_secs":60.0,)"
      R"("end_utc":"2024-05-01T10:40:00+02:00","file_type":"xrk","gps_offset_lat":0.00001,"gps_offset_lon":-1.5e-7,)"
      R"("gps_shift_effective":{"lat":0.5,"lon":-0.25},"gps_shift_track":{"lat":0.0,"lon":0.0},"green_flag_lap":2,)"
      R"("id":"6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8","import_error":"bad file","import_failure_kind":"parse",)"
      R"("import_retry_can_help":false,"import_status":"failed","kart_profile_id":)"
      R"("00000000-0000-4000-8000-000000000003","label":"Final","lap_cut_source":"logger","laps":[)"
      R"({"delta_to_best_ms":null,"gps_offset_lat":null,"gps_offset_lon":null,"gps_shift_effective":{"lat":0.5,)"
      R"("lon":-0.25},"id":"00000000-0000-4000-8000-000000000002","is_best_lap":true,"lap_number":3,)"
      R"("lap_time_ms":48123,"lap_type":"racing","needs_check":false,"role_uncertain_reason":null,"sector_times":[)"
      R"({"delta_to_best_ms":0,"is_best":true,"sector_number":1,"time_ms":15000}],"top_speed_kmh":101.5},)"
      R"({"delta_to_best_ms":2100,"gps_offset_lat":null,"gps_offset_lon":null,"gps_shift_effective":{"lat":0.5,)"
      R"("lon":-0.25},"id":"00000000-0000-4000-8000-000000000003","is_best_lap":false,"lap_number":3,)"
      R"("lap_time_ms":48123,"lap_type":"out_lap","needs_check":true,"role_uncertain_reason":"slow",)"
      R"("sector_times":null,"top_speed_kmh":null}],"name":"Heat \"1\"\n","original_filename":"a.xrk",)"
      R"("racer":"ANN","sample_rate":4294967295,"sector_count":1,"session_date":"2024-05-01","session_time":"12:20:30",)"
      R"("session_type":"race","session_type_confidence":0.75,"session_type_source":"user",)"
      R"("start_utc":"2024-05-01T10:20:30.5Z","sync_offset_confidence":0.5,"sync_offset_ms":-250,)"
      R"("sync_offset_source":"video","time_base_provenance":"gps","time_sync_fidelity":"exact",)"
      R"("track_city":"Lonato del Garda","track_confidence":"high","track_id":"00000000-0000-4000-8000-000000000002",)"
      R"("track_name":"Lonato","track_session_id":"6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8","track_short_name":"LON",)"
      R"("unmatched_lap_roles":[{"created_at":"2024-05-01T10:20:30Z","edit_device":null,"edit_time":null,)"
      R"("file_start_ms":null,"id":"00000000-0000-4000-8000-000000000003","lap_count":12,"lap_number":null,)"
      R"("lap_time_ms":50000,"lap_type":null,"reason":"no_lap_matched"}],"utc_offset_minutes":120,)"
      R"("vehicle":"Kart 7","weather":"dry"})");
}

// Each case changes one thing in a minimal detail and looks for a piece of the result. The changes
// are lambdas without captures, since the table holds plain function pointers.
TEST(SessionDetailAnswer, ValueFormsAndWritingFailures) {
  struct Case {
    const char* what;
    void (*change)(SessionDetail&);
    std::string expected;  // a piece of the text, or the writing error
  };
  // JSON has no NaN, so it becomes null and the answer is still written. Year 10000 does not fit
  // the four-digit year of the date forms, so there the whole answer fails. 253402300800000 ms is
  // 10000-01-01T00:00:00Z, the first instant past that limit.
  const Case cases[] = {
      {"a whole second", [](SessionDetail& d) { d.start_utc = instant("2024-05-01T10:20:30Z"); },
       R"("start_utc":"2024-05-01T10:20:30Z")"},
      {"a fraction keeps its digits", [](SessionDetail& d) { d.start_utc = instant("2024-05-01T10:20:30.123456789Z"); },
       R"("start_utc":"2024-05-01T10:20:30.123456789Z")"},
      {"NaN is null", [](SessionDetail& d) { d.duration_secs = std::numeric_limits<double>::quiet_NaN(); },
       R"("duration_secs":null)"},
      {"large floats in exponent form", [](SessionDetail& d) { d.duration_secs = 1e16; }, R"("duration_secs":1e16)"},
      {"a start in the year 10000",
       [](SessionDetail& d) { d.start_utc = corvale_core::from_unix_ms(253402300800000).value(); },
       "an instant cannot be written"},
      {"a role kept in the year 10000",
       [](SessionDetail& d) {
         // The role is new and otherwise empty, so its created_at is the cause: one instant deep
         // in a list is enough to fail the whole answer.
         d.unmatched_lap_roles.emplace_back().created_at = corvale_core::from_unix_ms(253402300800000).value();
       },
       "an instant cannot be written"},
      {"a date in the year 10000", [](SessionDetail& d) { d.session_date = day(10000, 1, 1); },
       "a date cannot be written"},
  };
  for (const Case& c : cases) {
    // A fresh detail for each case keeps one change from leaking into the next.
    SessionDetail d = minimal_detail();
    c.change(d);
    auto built = session_detail_to_json(d);
    // Text and error message go into the same string, so one search serves both kinds of case; an
    // unexpected failure shows its message in the output.
    const std::string got = built ? json::write_value(*built) : built.error().message;
    EXPECT_NE(got.find(c.expected), std::string::npos) << c.what << ": " << got;
  }
}

}  // namespace
}  // namespace corvale_desktop::seam
