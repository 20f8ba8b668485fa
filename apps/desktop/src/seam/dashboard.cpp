/*
 * Builds the local dashboard's answer and cuts the part of the roster a query asks for. The body
 * is not written from one JSON tree: the bands with an empty roster, the roster's entries and the
 * remaining members become separate texts that are joined at known brackets. The route checks the
 * query, reads the dashboard and the track count over one connection, then cuts and writes. Both
 * kinds of roster entry share the same templates.
 */
#include "seam/dashboard.hpp"

#include <algorithm>
#include <utility>

#include "base/parallel.hpp"
#include "library/track_library.hpp"

namespace corvale_desktop::seam {

std::expected<json::JsonValue, json::JsonWriteError> dashboard_to_json(const DashboardAnswer& dashboard) {
  return json::to_value(dashboard);
}

namespace {

// A long roster is written in parts of this many entries, at most kMostRosterParts, on several
// threads at once.
constexpr std::size_t kRosterEntriesPerPart = 2'048;
constexpr std::size_t kMostRosterParts = 32;

void write_entry(json::Writer& writer, const RosterEntry& entry) { json::write(writer, entry); }
// The two overloads are the only place where the kinds of entry differ; the templates below call
// write_entry for both.
void write_entry(json::Writer& writer, const KeptRosterEntry& entry) { json::write(writer, roster_entry_of(entry)); }

// The roster's entries as the text between the brackets of its array, in parts to be joined by
// commas; none when an entry cannot be written.
template <typename Entry>
std::optional<std::vector<std::string>> roster_texts(std::span<const Entry> roster) {
  // The division rounds down: 1,500 entries give 0 and so one part, 10,000 give 4, and 100,000
  // give 48, held to 32. There is at least one part, so an empty roster gives one empty text and
  // the divisions by `parts` below are defined.
  const std::size_t parts = std::max<std::size_t>(1, std::min(roster.size() / kRosterEntriesPerPart, kMostRosterParts));
  std::vector<std::string> texts(parts);
  std::vector<char> failed(parts, 0);
  corvale_core::parallel::for_each_part(parts, [&](std::size_t part) {
    // A part's end is worked out by the same formula as the next one's start, so rounding neither
    // loses an entry nor writes one twice: 7,000 entries in 3 parts split at 2,333 and 4,666.
    const std::size_t first = roster.size() * part / parts;
    const auto entries = roster.subspan(first, roster.size() * (part + 1) / parts - first);
    // Room for entries of the usual size, so that the text is not copied as it grows.
    texts[part].reserve(entries.size() * 224);
    json::Writer writer(texts[part]);  // puts the commas between the entries
    for (const Entry& entry : entries) write_entry(writer, entry);
    failed[part] = writer.failed();
  }, corvale_core::parallel::wide_threads());
  if (std::ranges::any_of(failed, [](char f) { return f != 0; })) return std::nullopt;
  return texts;
}

// local_dashboard_body, for either kind of entry.
template <typename Entry>
std::optional<std::vector<std::uint8_t>> dashboard_body(const DashboardAnswer& dashboard, std::span<const Entry> roster,
                                                        const DashboardAdded& added) {
  // "bands" comes first of the answer's members and "roster" last of its own: its text written
  // with an empty roster ends in "[]}", and the rest of the answer follows it.
  auto bands = json::to_value(dashboard.bands);
  auto value = dashboard_to_json(dashboard);
  // "bands" is taken out because its text goes in separately; left in, the key would appear twice
  // in the body.
  if (!bands || !value || !value->is_object() || !value->as_object()->erase("bands")) return std::nullopt;
  // merge_cloud_tiles sets this to true when it puts the cloud's tiles in.
  value->as_object()->insert_or_assign("cloud_tiles", false);
  auto& members = *value->as_object();
  if (added.roster_total) {
    members.insert_or_assign("roster_total", static_cast<std::int64_t>(*added.roster_total));
    members.insert_or_assign("roster_mark", added.roster_mark ? json::JsonValue(*added.roster_mark) : json::JsonValue());
  }
  if (added.tracks_total) members.insert_or_assign("tracks_total", *added.tracks_total);
  const std::string head = json::write_value(*bands);
  const std::string rest = json::write_value(*value);
  // Both cuts below depend on these checks. `head` loses its last two characters, which opens the
  // roster's array and the bands again, and `rest` loses its first brace, so that its members
  // carry on the outer object. `rest` must also have a member, or the comma before it would be
  // followed by nothing.
  if (!head.ends_with("[]}") || !rest.starts_with("{\"")) return std::nullopt;
  const auto texts = roster_texts(roster);
  if (!texts) return std::nullopt;

  // The fixed pieces below come to 12 bytes and 3 are cut from `head` and `rest`, so 16 is room
  // enough for them; each part adds at most one comma.
  std::size_t size = head.size() + rest.size() + 16;
  for (const std::string& text : *texts) size += text.size() + 1;
  std::vector<std::uint8_t> body;
  body.reserve(size);
  const auto append = [&](std::string_view text) { append_to_body(body, text); };
  append("{\"bands\":");
  // With bands of {"roster":[]} the body now reads {"bands":{"roster":[ and the entries follow;
  // "]}," then closes the array and the bands.
  append(std::string_view(head).substr(0, head.size() - 2));
  for (std::size_t part = 0; part < texts->size(); ++part) {
    if (part > 0) append(",");
    append((*texts)[part]);
  }
  append("]},");
  append(std::string_view(rest).substr(1));
  return body;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> local_dashboard_body(const DashboardAnswer& dashboard,
                                                              std::span<const RosterEntry> roster,
                                                              const DashboardAdded& added) {
  return dashboard_body(dashboard, roster, added);
}

std::optional<std::vector<std::uint8_t>> local_dashboard_body(const DashboardAnswer& dashboard,
                                                              std::span<const KeptRosterEntry> roster,
                                                              const DashboardAdded& added) {
  return dashboard_body(dashboard, roster, added);
}

// The dot keeps different marks apart: 1 and 23 give "1.23", 12 and 3 give "12.3".
std::string roster_mark_text(const corvale_core::db::KeptMark& mark) {
  return std::to_string(mark[0]) + "." + std::to_string(mark[1]);
}

// The result has two layers: the error is an answer ready to send, and an empty value means that
// the whole roster is wanted.
std::expected<std::optional<RosterPart>, SeamAnswer> roster_part(const ApiQuery& query) {
  auto from = parse_optional_query_int(query, "roster_from");
  if (!from) return std::unexpected(from.error());
  auto limit = parse_optional_query_int(query, "roster_limit");
  if (!limit) return std::unexpected(limit.error());
  const auto after = query_value(query, "roster_after");
  // "roster_after_start" does not count here; without "roster_after" it is ignored.
  if (!*from && !*limit && !after) return std::nullopt;
  // Both values name a starting place, so only one may be given. With "roster_limit" alone the
  // part starts at 0.
  if (from->value_or(0) < 0 || (*from && after)) return std::unexpected(invalid_value("roster_from"));
  if (*limit && (**limit < 1 || **limit > kMostRosterPart)) return std::unexpected(invalid_value("roster_limit"));
  RosterPart part;
  part.from = static_cast<std::size_t>(from->value_or(0));
  if (*limit) part.limit = static_cast<std::size_t>(**limit);
  if (after) {
    const auto start = query_value(query, "roster_after_start");
    part.after = RosterAfter{start ? std::optional<std::string>(std::string(*start)) : std::nullopt, std::string(*after)};
  }
  return part;
}

std::span<const KeptRosterEntry> roster_slice(std::span<const KeptRosterEntry> roster, const RosterPart& part) {
  // `part.from` is held to the roster's size, so the subtraction below cannot wrap below zero and
  // a start past the end gives an empty part. With 2,500 entries, a start of 2,000 and a limit of
  // 1,000, the last 500 come back. The result is a view into `roster`, not a copy.
  const std::size_t from = part.after ? corvale_core::library::roster_index_after(roster, part.after->last_active, part.after->name)
                                      : std::min(part.from, roster.size());
  return roster.subspan(from, std::min(part.limit.value_or(roster.size()), roster.size() - from));
}

SeamAnswer answer_local_dashboard(corvale_core::db::Connection& connection, const ApiQuery& query) {
  using corvale_core::library::RosterWanted;
  // Any other value, or no value, asks for the roster.
  const RosterWanted roster = query_value(query, "roster") == "none" ? RosterWanted::no : RosterWanted::yes;
  auto part = roster_part(query);
  if (!part) return part.error();
  // The dashboard's read comes first after a start (the Library's tiles read it too): the Tracks
  // list's figures, which take every lap in, are worked out beside it from here.
  corvale_core::library::start_track_figures_beside(connection);
  auto dashboard = corvale_core::library::read_dashboard_with_kept_roster(connection, roster);
  if (!dashboard) return answer_library_failure(dashboard.error());
  auto tracks = corvale_core::library::count_tracks_driven(connection);
  if (!tracks) return answer_library_failure(tracks.error());
  // A view of the roster that `dashboard` holds, so `dashboard` must outlive the writing of the
  // body below.
  const std::span<const KeptRosterEntry> whole = *dashboard->roster;
  DashboardAdded added{.tracks_total = *tracks};
  // The length and the mark go out only with a part; the track count goes out either way.
  if (*part) {
    added.roster_total = whole.size();
    if (dashboard->roster_mark) added.roster_mark = roster_mark_text(*dashboard->roster_mark);
  }
  auto body = local_dashboard_body(dashboard->answer, *part ? roster_slice(whole, **part) : whole, added);
  if (!body) return answer_error(500, kOperationFailed);
  return SeamAnswer{200, std::move(*body)};
}

SeamAnswer answer_session_peaks(corvale_core::db::Connection& connection, std::string_view session_id) {
  auto summary = corvale_core::library::read_session_summary(connection, session_id);
  if (!summary) return answer_library_failure(summary.error());
  // The read can succeed and still find no session: a failed read is handled above, and an empty
  // result is the 404.
  if (!*summary) return answer_error(404, kSessionNotFound);
  return answer_record(200, **summary);
}

}  // namespace corvale_desktop::seam
