#pragma once

// The refusals of the track-day log: every rule that refuses a reading or an edit answers with one
// snake_case code, which programs compare, and the code's fixed English sentence, which the user
// reads. The sentence always follows from the code. Being refused is a normal answer, never an error.

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvale_core {

enum class TrackLogCode : std::uint8_t {
  group_invalid,
  facts_fixed,
  field_not_allowed,
  day_invalid,
  offset_invalid,
  way_in_invalid,
  entered_at_invalid,
  name_invalid,
  role_invalid,
  typed_fields,
  person_time_invalid,
  person_time_required,
  confirm_invalid,
  tag_invalid,
  values_empty,
  too_many_values,
  value_id_missing,
  value_id_repeated,
  note_second,
  measure_repeated,
  measure_unknown,
  corner_invalid,
  point_invalid,
  value_required,
  value_invalid,
  unit_invalid,
  out_of_bounds,
  mixture_invalid,
  marks_invalid,
  rating_empty,
  note_empty,
  text_too_long,
  text_invalid,
  edit_too_large,
  day_full,
};

inline constexpr std::size_t kTrackLogCodeCount = 35;

// A refused reading or edit: the code's text and its sentence (both of static storage).
struct TrackLogRefusal {
  std::string_view code;
  std::string_view sentence;

  friend bool operator==(const TrackLogRefusal&, const TrackLogRefusal&) = default;
};

// The refusal of a code.
TrackLogRefusal track_log_refusal_for_code(TrackLogCode code);
// The same, in the short form the track log's readers use.
inline TrackLogRefusal refuse(TrackLogCode code) { return track_log_refusal_for_code(code); }
// The refusal of a code given as its exact text; none for a text that is no code.
std::optional<TrackLogRefusal> track_log_refusal_for_code(std::string_view code);

}  // namespace corvale_core
