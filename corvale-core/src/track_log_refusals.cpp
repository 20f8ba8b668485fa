/*
 * Maps a refusal code to its text and English sentence through one constant table that both
 * lookups read. The enum lookup uses the code's number as row index, while the text lookup scans
 * the first column. Row order therefore carries meaning: a new code needs its enumerator, a raised
 * kTrackLogCodeCount and a row at the same position. Sentences that name a limit, such as 64
 * values or 2000 readings, hold it as plain text, so a changed limit must be changed there too.
 */
#include "track_log_refusals.hpp"

#include <array>
#include <utility>

namespace corvale_core {

namespace {

// In the order of TrackLogCode.
constexpr std::array<std::pair<std::string_view, std::string_view>, kTrackLogCodeCount> kRefusals{{
    {"group_invalid", "This value is not valid for this part of a reading."},
    {"facts_fixed", "This part of a reading does not change."},
    {"field_not_allowed", "This part of a reading holds a field that it does not take."},
    {"day_invalid", "The day is not valid."},
    {"offset_invalid", "This time zone is not valid."},
    {"way_in_invalid", "This way of entering a reading is not valid."},
    {"entered_at_invalid", "The time of this reading is not valid."},
    {"name_invalid", "A name has 1 to 100 characters and no control character."},
    {"role_invalid", "This role is not valid."},
    {"typed_fields", "A typed reading has no values as read and no clock of a device."},
    {"person_time_invalid", "This time lies outside the day of the reading."},
    {"person_time_required", "Set the time of this reading."},
    {"confirm_invalid", "The confirmation of this reading is not valid."},
    {"tag_invalid", "This mark of a note is not valid."},
    {"values_empty", "A reading needs at least one value."},
    {"too_many_values", "A reading holds at most 64 values."},
    {"value_id_missing", "Every value needs an id and a measure."},
    {"value_id_repeated", "Two values of a reading have the same id."},
    {"note_second", "A reading holds at most one note."},
    {"measure_repeated", "A reading holds at most one value per measure, corner and point."},
    {"measure_unknown", "This measure is not valid."},
    {"corner_invalid", "This corner is not valid for this measure."},
    {"point_invalid", "This point is not valid for this measure."},
    {"value_required", "This measure needs a number and a unit."},
    {"value_invalid", "A value is a finite number with at most 3 decimals."},
    {"unit_invalid", "This unit is not valid for this measure."},
    {"out_of_bounds", "This value is outside the limits of its measure."},
    {"mixture_invalid", "This mixture is not valid."},
    {"marks_invalid", "A mark is not valid or appears twice."},
    {"rating_empty", "A spark plug rating needs a mixture or a mark."},
    {"note_empty", "A note needs a text."},
    {"text_too_long", "A text has at most 4000 characters."},
    {"text_invalid", "The note holds a character that cannot be saved."},
    {"edit_too_large", "This change is too large."},
    {"day_full", "A day holds at most 2000 readings."},
}};

}  // namespace

// The 35th enumerator, day_full, has the number 34 and so reads the last row. A row left out would
// shift the later ones without a compile error, because std::array fills its end with empty pairs.
// A number past the table makes at() throw std::out_of_range.
TrackLogRefusal track_log_refusal_for_code(TrackLogCode code) {
  const auto& [text, sentence] = kRefusals.at(static_cast<std::size_t>(code));
  return {text, sentence};
}

std::optional<TrackLogRefusal> track_log_refusal_for_code(std::string_view code) {
  for (const auto& [text, sentence] : kRefusals) {
    // The result takes the table's text rather than the caller's, so it outlives the string that
    // was looked up.
    if (text == code) return TrackLogRefusal{text, sentence};
  }
  return std::nullopt;
}

}  // namespace corvale_core
