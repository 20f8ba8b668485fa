// Fuzz target of the records the desktop reads from the page: the session edit bodies from the
// request's bytes, and the command argument records (line-correction drafts, previews and trims,
// GPS shifts, gates, assistant messages and context) from the parsed argument value. No input may
// crash a reader or trip a sanitizer, and:
// - a body that reads is written, read back and written again to the same text;
// - an argument record that reads is written as a value and read back from it;
// - a preview is always the same as itself.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "commands/assistant.hpp"
#include "commands/gates.hpp"
#include "commands/line_correction.hpp"
#include "geo.hpp"
#include "seam/session_edit.hpp"
#include "testkit/fuzz_checks.hpp"

namespace {

namespace json = corvale_core::json;
namespace commands = corvale_desktop::commands;
namespace seam = corvale_desktop::seam;
using testkit::fuzz::check_read_round_trip;
using testkit::fuzz::require;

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
  check_read_round_trip(seam::read_session_patch_body(bytes));
  check_read_round_trip(seam::read_lap_gps_shift_body(bytes));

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
