/*
 * Turns the compare routes' query values into library reads and the results into answers. Each
 * handler returns the first refusal it meets, before the connection is used. Most results are
 * written at once as records; the telemetry comparison instead leaves a function in its answer
 * that builds the body later, from texts written in parallel and joined in lap order. Comparison
 * errors share one mapping to status codes.
 */
#include "seam/comparison.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>

#include "base/parallel.hpp"

namespace corvale_desktop::seam {

namespace library = corvale_core::library;
using corvale_core::db::Connection;

namespace {

SeamAnswer duplicate_comparison_field() { return answer_error(400, "Duplicate comparison query field."); }

SeamAnswer invalid_reference() { return answer_error(400, "Invalid reference: must be a valid UUID"); }

template <typename T>
SeamAnswer answer_comparison(const library::ComparisonResult<T>& result) {
  if (!result) return answer_comparison_error(result.error());
  return answer_record(200, *result);
}

// The text of a record whose last member is an array, written empty, without the array's end and
// the record's: the head that the array's items follow.
template <typename T>
std::optional<std::string> head_of(const T& record) {
  std::string text;
  // Dropping the last two characters leaves the array open: {"data":[]} becomes {"data":[. Any
  // other ending gives none, because the cut would then land in the wrong place.
  if (!json::append_json(text, record) || !text.ends_with("[]}")) return std::nullopt;
  text.resize(text.size() - 2);
  return text;
}

// A range of one lap's points, written by one thread.
struct PointRange {
  std::size_t lap = 0;
  std::size_t first = 0;
  // The range is half open: `end` is one past its last point.
  std::size_t end = 0;
};

// Points are written in ranges of this many, more ranges than threads, so that a thread that ends
// early takes the next.
constexpr std::size_t kPointsPerRange = 1'000;

// Ranges come out in lap order and, within a lap, in point order; the joining in
// compare_telemetry_body relies on both. A lap of 2,500 points gives 0 to 1000, 1000 to 2000 and
// 2000 to 2500; a lap without points gives no range.
std::vector<PointRange> point_ranges(const library::LapTelemetryComparison& answer) {
  std::vector<PointRange> ranges;
  for (std::size_t lap = 0; lap < answer.laps.size(); ++lap) {
    const std::size_t count = answer.laps[lap].data.size();
    for (std::size_t first = 0; first < count; first += kPointsPerRange) {
      ranges.push_back({lap, first, std::min(count, first + kPointsPerRange)});
    }
  }
  return ranges;
}

}  // namespace

// Writes the heads one after another and the points in parallel, then joins them. The return type
// carries no error, so a piece that cannot be written turns the whole body into "{}".
std::vector<std::uint8_t> compare_telemetry_body(const library::LapTelemetryComparison& answer) {
  const auto failed = [] { return std::vector<std::uint8_t>{'{', '}'}; };
  // The laps are left empty here so that the text ends in the empty array head_of needs.
  const auto head = head_of(library::LapTelemetryComparison{answer.align_by, answer.common_channels, {}});
  if (!head) return failed();
  std::vector<std::string> lap_heads;
  for (const library::ComparedLap& lap : answer.laps) {
    // The points are cleared on a copy, since the parallel writing below still reads them from
    // `answer`.
    library::ComparedLap shell = lap;
    shell.data.clear();
    auto text = head_of(shell);
    if (!text) return failed();
    lap_heads.push_back(std::move(*text));
  }

  const std::vector<PointRange> ranges = point_ranges(answer);
  std::vector<std::string> texts(ranges.size());
  // Each range has its own text and its own flag, so no two threads write the same element. The
  // flags are char because std::vector<bool> packs its values into shared bits, and writing
  // neighbouring ones from several threads would be a data race.
  std::vector<char> range_failed(ranges.size(), 0);
  corvale_core::parallel::for_each_part(ranges.size(), [&](std::size_t r) {
    const PointRange& range = ranges[r];
    json::Writer writer(texts[r]);
    // The writer sets the commas inside its range only; those between ranges are added when the
    // texts are joined.
    for (std::size_t i = range.first; i < range.end; ++i) json::write(writer, answer.laps[range.lap].data[i]);
    range_failed[r] = writer.error().has_value();
  }, corvale_core::parallel::wide_threads());
  if (std::ranges::any_of(range_failed, [](char f) { return f != 0; })) return failed();

  // Counts "]}" for the whole, a comma and "]}" for each lap and a comma for each range. This is
  // an upper bound, so the body does not grow while it is joined.
  std::size_t size = head->size() + 2;
  for (const std::string& text : lap_heads) size += text.size() + 3;
  for (const std::string& text : texts) size += text.size() + 1;
  std::vector<std::uint8_t> body;
  body.reserve(size);
  const auto append = [&](std::string_view text) { append_to_body(body, text); };
  append(*head);
  // `r` runs on across the laps and does not start again for each. With laps of 2,500, 0 and 400
  // points, the first takes ranges 0 to 2, the second finds range 3 belonging to another lap and
  // closes an empty array, and the third takes range 3.
  std::size_t r = 0;
  for (std::size_t lap = 0; lap < answer.laps.size(); ++lap) {
    if (lap > 0) append(",");
    append(lap_heads[lap]);
    for (bool first = true; r < ranges.size() && ranges[r].lap == lap; ++r, first = false) {
      if (!first) append(",");
      append(texts[r]);
    }
    append("]}");
  }
  append("]}");
  return body;
}

SeamAnswer answer_comparison_error(const library::ComparisonError& error) {
  using Kind = library::ComparisonError::Kind;
  switch (error.kind) {
    case Kind::invalid:
    case Kind::track_mismatch: return answer_error(400, error.message);
    case Kind::not_found: return answer_error(404, error.message);
    // Only this kind leaves the switch, so `error.library` is dereferenced for no other.
    case Kind::library: break;
  }
  return answer_library_failure(*error.library);
}

SeamAnswer answer_compare_sessions(Connection& connection, const ApiQuery& query) {
  const auto track = query_value(query, "track_id");
  // The parse is only a check; the read below gets the text as it was given.
  if (!track || !corvale_core::parse_uuid(*track)) return answer_error(400, "Invalid track_id: must be a valid UUID");
  auto sessions = library::list_comparable_sessions(connection, *track);
  if (!sessions) return answer_library_failure(sessions.error());
  return answer_record(200, *sessions);
}

SeamAnswer answer_compare_pair(Connection& connection, const ApiQuery& query) {
  const auto reference = query_value(query, "reference");
  const auto comparison = query_value(query, "comparison");
  // Only the presence of the two laps is checked here; they go to the read as text.
  if (!reference || !comparison) return answer_error(400, "Provide a reference lap and a comparison lap.");
  auto gate = check_gate_query(query);
  if (!gate) return gate.error();
  return answer_comparison(library::compare_lap_pair(connection, *reference, *comparison, *gate));
}

SeamAnswer answer_compare_telemetry(Connection& connection, const ApiQuery& query, std::string_view raw_query) {
  static constexpr std::array<std::string_view, 5> names = {"lap_ids", "reference", "channels", "align_by", "points"};
  // Repeats are looked for in the raw query before a value is read, and a repeat of one of these
  // names is refused.
  if (has_duplicate_query_key(raw_query, names)) return duplicate_comparison_field();
  auto ids = check_unique_ids(query_value(query, "lap_ids"), "lap IDs");
  if (!ids) return ids.error();
  // A missing reference is allowed and reaches the read as none; one that is given but does not
  // parse is refused.
  std::optional<corvale_core::Uuid> reference;
  if (auto text = query_value(query, "reference")) {
    auto parsed = corvale_core::parse_uuid(*text);
    if (!parsed) return invalid_reference();
    reference = *parsed;
  }
  auto channels = check_comparison_channels(query_value(query, "channels"));
  if (!channels) return channels.error();
  auto align = check_align_by(query_value(query, "align_by"));
  if (!align) return align.error();
  // "points=none": the common channels and the laps alone, for the comparison's channel menu.
  const auto points = query_value(query, "points");
  if (points && *points != "none") return answer_error(400, "Invalid points: must be none");
  auto compared = library::compare_lap_telemetry(connection, *ids, reference, *channels, *align,
                                                 points ? library::LapPoints::left_out : library::LapPoints::read);
  if (!compared) return answer_comparison_error(compared.error());
  // The text, most of the time the answer takes, is written once the library lock is released.
  auto result = std::make_shared<const library::LapTelemetryComparison>(std::move(*compared));
  SeamAnswer answer{200, {}, {}, {}};
  // The body is not built here. The captured pointer keeps the comparison alive after this call
  // returns, and std::function needs a target it can copy, which a shared pointer gives without
  // copying the laps.
  answer.body_after_lock = std::make_shared<const std::function<SeamBody()>>(
      [result] { return SeamBody{compare_telemetry_body(*result), {}}; });
  return answer;
}

SeamAnswer answer_compare_delta(Connection& connection, const ApiQuery& query, std::string_view raw_query) {
  static constexpr std::array<std::string_view, 3> names = {"lap_ids", "reference", "align_by"};
  if (has_duplicate_query_key(raw_query, names)) return duplicate_comparison_field();
  auto ids = check_unique_ids(query_value(query, "lap_ids"), "lap IDs");
  if (!ids) return ids.error();
  // Here a reference is required: the read takes an id, not an optional one. A missing one goes
  // through the same parse as a given one.
  const auto reference_text = query_value(query, "reference");
  auto reference = corvale_core::parse_uuid(reference_text.value_or(""));
  if (!reference) return invalid_reference();
  auto align = check_align_by(query_value(query, "align_by"));
  if (!align) return align.error();
  return answer_comparison(library::compare_lap_deltas(connection, *ids, *reference, *align));
}

SeamAnswer answer_compare_context(Connection& connection, const ApiQuery& query, std::string_view raw_query) {
  static constexpr std::array<std::string_view, 1> names = {"sessions"};
  if (has_duplicate_query_key(raw_query, names)) return duplicate_comparison_field();
  auto ids = check_unique_ids(query_value(query, "sessions"), "session IDs");
  if (!ids) return ids.error();
  return answer_comparison(library::read_comparison_context(connection, *ids));
}

}  // namespace corvale_desktop::seam
