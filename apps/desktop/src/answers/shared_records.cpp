/*
 * Turns the small shared records into JSON through their json_record descriptions, either as a
 * value for nesting in a larger answer or as text appended to the caller's buffer.
 */
#include "answers/shared_records.hpp"

namespace corvale_desktop::answers {

namespace {

// The writers of these records hold nothing that can fail.
template <class T>
json::JsonValue value_of(const T& record) {
  // Unwrapping with value() throws on an error, so a record whose codec can refuse a value, as
  // PeakRatioCodec does, must not go through here.
  return json::to_value(record).value();
}

template <class T>
void append_record(std::string& out, const T& record) {
  json::append_json(out, record).value();
}

}  // namespace

std::string_view sync_method_word(SyncMethod method) { return corvale_core::video_sync::to_text(method); }

json::JsonValue sync_sentence_to_json(const SyncSentence& sentence) { return value_of(sentence); }

json::JsonValue write_start_finish_line_value(const corvale_core::StartFinishLine& line) { return value_of(line); }

void write_start_finish_line_bytes(std::string& out, const corvale_core::StartFinishLine& line) {
  append_record(out, line);
}

void write_sector_boundary_bytes(std::string& out, const corvale_core::SectorBoundary& boundary) {
  append_record(out, boundary);
}

void write_gate_corner_json(std::string& out, const GateCorner& corner) { append_record(out, corner); }

}  // namespace corvale_desktop::answers
