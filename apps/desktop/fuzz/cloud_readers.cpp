// Fuzz target of the readers of what the cloud sends and what the desktop stored: the change-feed
// page, the push result, the default sector definition, the waiting format choices and the id
// list argument. No input may crash them or trip a sanitizer, and:
// - a record read from the parsed value reads alike from the text when the text repeats no member;
// - waiting format choices that read are written and read back to the same record.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json/json.hpp"
#include "formats.hpp"
#include "geo.hpp"
#include "seam/id_list.hpp"
#include "sync_journal.hpp"
#include "testkit/fuzz_checks.hpp"

namespace {

namespace json = corvale_core::json;

using testkit::fuzz::require;

template <class T, class Read>
void check_value_reader(std::string_view text, const json::JsonValue& value, Read read) {
  auto from_value = read(value);
  if (!from_value) {
    require(!from_value.error().message.empty());
    require(!from_value.error().has_position());
  }
  auto from_text = json::parse<T>(text);
  if (from_text && from_value) require(*from_text == *from_value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto value = json::parse_json_value(text)) {
    check_value_reader<corvale_desktop::PullPage>(text, *value, corvale_desktop::read_pull_page);
    check_value_reader<corvale_desktop::EditResult>(text, *value, corvale_desktop::read_edit_result);
    check_value_reader<corvale_core::SectorDefinitionResponse>(
        text, *value, [](const json::JsonValue& v) { return json::from_value<corvale_core::SectorDefinitionResponse>(v); });
    if (const json::JsonArray* results = value->as_array()) {
      for (const json::JsonValue& element : *results) (void)corvale_desktop::read_edit_result(element);
    }
  }

  if (auto pending = corvale_desktop::read_formats_pending(text)) {
    const auto written = corvale_desktop::formats_pending_text(*pending);
    if (written) {
      auto again = corvale_desktop::read_formats_pending(*written);
      require(again.has_value() && *again == *pending);
    } else {
      require(*pending == corvale_desktop::PendingFormats{});
    }
  }

  if (auto ids = corvale_desktop::seam::parse_id_list(text, "ids")) {
    require(!ids->empty());
  } else {
    require(ids.error() == "Invalid ids: must be UUIDs");
  }
  return 0;
}
