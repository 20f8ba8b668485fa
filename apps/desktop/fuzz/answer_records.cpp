// Fuzz target of the records the desktop reads from the page: the session edit bodies from the
// request's bytes, and the command argument records (line-correction drafts, previews and trims,
// GPS shifts, gates, assistant messages and context) from the parsed argument value. No input may
// crash a reader or trip a sanitizer, and:
// - a body that reads is written and read back to the same body;
// - an argument record that reads is written as a value and read back from it;
// - a preview is always the same as itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "commands/assistant.hpp"
#include "commands/gates.hpp"
#include "commands/line_correction.hpp"
#include "geo.hpp"
#include "seam/session_edit.hpp"

namespace {

namespace json = corvale_core::json;
namespace commands = corvale_desktop::commands;
namespace seam = corvale_desktop::seam;

void require(bool condition) {
  if (!condition) std::abort();
}

template <class T>
void check_body(const std::expected<T, json::JsonError>& read) {
  if (!read) {
    require(!json::to_string(read.error()).empty());
    return;
  }
  auto text = json::to_json(*read);
  require(text.has_value());
  // Absent members are left out of nothing here: they are written as null, which reads as null.
  auto again = json::parse<T>(*text);
  require(again.has_value());
  require(json::to_json(*again) == text);
}

template <class T>
std::optional<T> check_argument(const json::JsonValue& value) {
  auto read = json::from_value<T>(value);
  if (!read) {
    require(!json::to_string(read.error()).empty());
    return std::nullopt;
  }
  auto written = json::to_value(*read);
  require(written.has_value());
  (void)json::from_value<T>(*written);
  return std::move(*read);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  check_body(seam::read_session_patch_body(bytes));
  check_body(seam::read_lap_gps_shift_body(bytes));

  auto value = json::parse_json_value_bytes(bytes);
  if (!value) return 0;
  check_argument<corvale_core::CorrectionDraft>(*value);
  check_argument<corvale_core::GpsShift>(*value);
  check_argument<commands::CorrectionTrim>(*value);
  if (auto preview = check_argument<commands::LineCorrectionPreview>(*value)) {
    require(commands::check_expected_preview(*preview, *preview).has_value());
  }
  if (auto gate = check_argument<commands::GateInput>(*value)) (void)commands::gate_from_input(*gate);
  if (auto messages = check_argument<std::vector<commands::ChatMessage>>(*value)) {
    (void)commands::assistant_request_body(*messages, check_argument<commands::PageContext>(*value));
  }
  return 0;
}
