#pragma once

// The answer of GET /dashboard as the local library gives it, built as a JSON value (members in
// byte order of the keys); the dashboard route adds its own members to the object. Members held
// as JSON values are copied as they are.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.hpp"
#include "library/dashboard.hpp"
#include "seam/answer.hpp"
#include "seam/query.hpp"

namespace corvale_desktop::seam {

namespace json = corvale_core::json;
using corvale_core::library::DashboardAnswer;
using corvale_core::library::KeptRosterEntry;
using corvale_core::library::LatestSession;
using corvale_core::library::RecentUpload;
using corvale_core::library::RosterEntry;
using corvale_core::library::SessionSummary;
using corvale_core::library::TrackTile;
// A session's peak figures; each none when unknown (or not finite).
using SessionPeaks = corvale_core::TelemetryPeaks;

// The local dashboard as a JSON value.
std::expected<json::JsonValue, json::JsonWriteError> dashboard_to_json(const DashboardAnswer& dashboard);

// What the dashboard route adds to the local dashboard's members: with `roster_total` (the roster
// is then a part of the whole), "roster_total" gives the whole roster's length and "roster_mark"
// the mark of the roster the part was cut from (null where none is known; two parts of equal marks
// are parts of one roster); with `tracks_total`, "tracks_total" gives the number of tracks driven
// (the answer's "tracks" holds the latest few only).
struct DashboardAdded {
  std::optional<std::size_t> roster_total;
  std::optional<std::string> roster_mark;
  std::optional<std::int64_t> tracks_total;
};

// The text of the local dashboard with "cloud_tiles" false, `roster` as its roster (its own is
// left empty) and the members `added` gives, as its JSON value writes it, as an answer's body; the
// roster, which names every pilot, is written straight into the text, a long one on several
// threads. None when it cannot be written.
std::optional<std::vector<std::uint8_t>> local_dashboard_body(const DashboardAnswer& dashboard,
                                                              std::span<const RosterEntry> roster,
                                                              const DashboardAdded& added = {});
// The same with the roster as a connection keeps it: the same text as its entries written as
// RosterEntry (roster_entry_of).
std::optional<std::vector<std::uint8_t>> local_dashboard_body(const DashboardAnswer& dashboard,
                                                              std::span<const KeptRosterEntry> roster,
                                                              const DashboardAdded& added = {});

// The roster's mark as the answers write it.
std::string roster_mark_text(const corvale_core::db::KeptMark& mark);

// The most roster entries one answer gives when a part is asked for.
inline constexpr std::int32_t kMostRosterPart = 1'000;

// The entry a part of the roster reads on after: its "last_active" (none when it has none) and name.
struct RosterAfter {
  std::optional<std::string> last_active;
  std::string name;
};

// A part of the roster: the entries from `from` (0 first), or those after the place of the entry
// `after`, at most `limit` of them (to the end when none).
struct RosterPart {
  std::size_t from = 0;
  std::optional<std::size_t> limit;
  std::optional<RosterAfter> after;
};
// The part that "roster_from" or "roster_after" (an entry's name, with "roster_after_start" its
// "last_active", absent when it has none) and "roster_limit" ask for; none when the query names
// none of them. A "roster_from" below 0, both "roster_from" and "roster_after", or a
// "roster_limit" below 1 or above kMostRosterPart answers 400.
std::expected<std::optional<RosterPart>, SeamAnswer> roster_part(const ApiQuery& query);
// The entries of the part that the roster holds (none past its end).
std::span<const KeptRosterEntry> roster_slice(std::span<const KeptRosterEntry> roster, const RosterPart& part);

// GET /dashboard as the library answers it: the local dashboard with "cloud_tiles" false; with
// "roster=none" in the query its roster is empty (a page that shows only the counts); with a
// part asked for (roster_part) its roster is that part of the whole, and "roster_total" says
// how long the whole is and "roster_mark" which roster it is (a screen that draws a long roster a
// page at a time); "tracks_total" counts the tracks driven.
SeamAnswer answer_local_dashboard(corvale_core::db::Connection& connection, const ApiQuery& query);
// GET /sessions/{id}/peaks: 404 "Session not found" for a session that is not live.
SeamAnswer answer_session_peaks(corvale_core::db::Connection& connection, std::string_view session_id);

}  // namespace corvale_desktop::seam
