#include "seam/comparison.hpp"

#include <array>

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

}  // namespace

SeamAnswer answer_comparison_error(const library::ComparisonError& error) {
  using Kind = library::ComparisonError::Kind;
  switch (error.kind) {
    case Kind::invalid:
    case Kind::track_mismatch: return answer_error(400, error.message);
    case Kind::not_found: return answer_error(404, error.message);
    case Kind::library: break;
  }
  return answer_library_failure(*error.library);
}

SeamAnswer answer_compare_sessions(Connection& connection, const ApiQuery& query) {
  const auto track = query_value(query, "track_id");
  if (!track || !corvale_core::parse_uuid(*track)) return answer_error(400, "Invalid track_id: must be a valid UUID");
  auto sessions = library::list_comparable_sessions(connection, *track);
  if (!sessions) return answer_library_failure(sessions.error());
  return answer_record(200, *sessions);
}

SeamAnswer answer_compare_pair(Connection& connection, const ApiQuery& query) {
  const auto reference = query_value(query, "reference");
  const auto comparison = query_value(query, "comparison");
  if (!reference || !comparison) return answer_error(400, "Provide a reference lap and a comparison lap.");
  auto gate = check_gate_query(query);
  if (!gate) return gate.error();
  return answer_comparison(library::compare_lap_pair(connection, *reference, *comparison, *gate));
}

SeamAnswer answer_compare_telemetry(Connection& connection, const ApiQuery& query, std::string_view raw_query) {
  static constexpr std::array<std::string_view, 4> names = {"lap_ids", "reference", "channels", "align_by"};
  if (has_duplicate_query_key(raw_query, names)) return duplicate_comparison_field();
  auto ids = check_unique_ids(query_value(query, "lap_ids"), "lap IDs");
  if (!ids) return ids.error();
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
  return answer_comparison(library::compare_lap_telemetry(connection, *ids, reference, *channels, *align));
}

SeamAnswer answer_compare_delta(Connection& connection, const ApiQuery& query, std::string_view raw_query) {
  static constexpr std::array<std::string_view, 3> names = {"lap_ids", "reference", "align_by"};
  if (has_duplicate_query_key(raw_query, names)) return duplicate_comparison_field();
  auto ids = check_unique_ids(query_value(query, "lap_ids"), "lap IDs");
  if (!ids) return ids.error();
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
