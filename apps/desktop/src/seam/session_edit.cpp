/*
 * Decodes both edit bodies with the reader used for cloud answers, and helps judge them by
 * unpacking offset members and matching lap ids.
 */
#include "seam/session_edit.hpp"

#include "base/uuid.hpp"
#include "cloud/records/answer.hpp"

namespace corvale_desktop::seam {

std::expected<SessionGpsShiftBody, json::JsonError> read_session_patch_body(std::span<const std::uint8_t> body) {
  return cloud::read_answer_bytes<SessionGpsShiftBody>(body);
}

std::expected<LapGpsShiftBody, json::JsonError> read_lap_gps_shift_body(std::span<const std::uint8_t> body) {
  return cloud::read_answer_bytes<LapGpsShiftBody>(body);
}

std::optional<std::optional<double>> offset_of(const json::ThreeState<double>& member) {
  if (member.is_absent()) return std::nullopt;
  // A bare nullopt would empty the outer optional, so a request to clear would read as "keep".
  if (member.is_null()) return std::optional<double>();
  return std::optional<double>(member.value);
}

bool session_has_lap_text(std::span<const corvale_core::session_telemetry::SessionDetailLap> laps,
                          std::string_view lap_id_text) {
  for (const auto& lap : laps) {
    // Parsing and printing again normalises the stored id; one that does not parse is skipped.
    const auto id = corvale_core::parse_uuid(lap.id);
    if (id && corvale_core::to_string(*id) == lap_id_text) return true;
  }
  return false;
}

}  // namespace corvale_desktop::seam
