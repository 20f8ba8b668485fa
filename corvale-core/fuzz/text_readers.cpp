// Fuzz target of the text readers of instants, days, HTTP dates and UUIDs. No input may crash them
// or trip a sanitizer, and every text a reader accepts writes and reads back to the same value:
// - an RFC 3339 date-time (when writable) reads back equal, and its Unix milliseconds agree;
// - a day writes back as the very text read;
// - an HTTP date (when writable) reads back to the same milliseconds;
// - a UUID in any accepted form writes the hyphenated lower-case text, which reads back equal.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/time_text.hpp"
#include "base/uuid.hpp"
#include "testkit/fuzz_checks.hpp"

namespace {

using namespace corvale_core;

using testkit::fuzz::require;

void check_rfc3339(std::string_view text) {
  const auto read = parse_rfc3339(text);
  const auto ms = parse_rfc3339_to_unix_ms(text);
  require(read.has_value() == ms.has_value());
  if (!read) return;
  require(*ms == to_unix_ms(*read));
  const auto written = format_rfc3339(*read);
  if (!written) return;  // a local year outside 0 to 9999
  const auto again = parse_rfc3339(*written);
  require(again.has_value() && *again == *read);
  require(format_rfc3339(*again) == written);
}

void check_day(std::string_view text) {
  const auto read = parse_day(text);
  if (!read) return;
  require(read->ok());
  require(format_day(*read) == text);
}

void check_http_date(std::string_view text) {
  const auto ms = parse_http_date_ms(text);
  if (!ms) return;
  require(*ms % 1000 == 0);
  const auto written = format_http_date(std::chrono::sys_seconds(std::chrono::seconds(*ms / 1000)));
  if (!written) return;  // a year outside 0 to 9999
  require(parse_http_date_ms(*written) == ms);
}

void check_uuid(std::string_view text) {
  const auto read = parse_uuid(text);
  if (!read) {
    require(!to_string(read.error()).empty());
    return;
  }
  const std::string written = to_string(*read);
  require(written.size() == 36);
  const auto again = parse_uuid(written);
  require(again.has_value() && *again == *read);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_rfc3339(text);
  check_day(text);
  check_http_date(text);
  check_uuid(text);
  return 0;
}
