// Fuzz target of the JSON reader. No input may crash it or trip a sanitizer, and:
// - a document read from bytes reads alike from text;
// - any value it accepts is written and read back to an equal value with the same text;
// - a record it reads is written and read back to the same text.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.hpp"
#include "testkit/fuzz_checks.hpp"

namespace {

namespace json = corvale_core::json;
using testkit::fuzz::check_read_round_trip;
using testkit::fuzz::require;

struct Inner {
  std::int32_t n = 0;
  std::optional<double> x;
};
constexpr auto json_record(json::For<Inner>) {
  return json::record<Inner>("Inner", json::field("n", &Inner::n), json::field("x", &Inner::x).defaulted());
}

struct Outer {
  std::string s;
  std::vector<Inner> items;
  std::optional<json::JsonValue> extra;
  bool flag = false;
  std::uint64_t count = 0;
  std::map<std::string, std::int64_t> totals;
  std::optional<corvale_core::Uuid> ref;
  std::set<std::string> tags;
};
constexpr auto json_record(json::For<Outer>) {
  using R = Outer;
  return json::record<R>("Outer", json::field("s", &R::s), json::field("items", &R::items).defaulted(),
                         json::field("extra", &R::extra), json::field("flag", &R::flag).defaulted(),
                         json::field("count", &R::count).or_default(7u),
                         json::field("totals", &R::totals).defaulted(),
                         json::field("ref", &R::ref).defaulted(),
                         json::field("tags", &R::tags).defaulted());
}

void check_value(const json::JsonValue& value) {
  const std::string text = json::write_value(value);
  auto again = json::parse_json_value(text);
  require(again.has_value());
  require(*again == value);
  require(json::write_value(*again) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto from_bytes = json::parse_json_value_bytes(bytes);
  auto from_text = json::parse_json_value(text);
  if (from_bytes) {
    require(from_text.has_value());
    require(*from_text == *from_bytes);
    check_value(*from_bytes);
  }
  if (from_text) check_value(*from_text);

  check_read_round_trip(json::parse_bytes<Outer>(bytes));
  check_read_round_trip(json::parse<Outer>(text));
  check_read_round_trip(json::parse<std::vector<Inner>>(text));
  check_read_round_trip(json::parse_string_list(text));
  if (from_bytes) {
    check_read_round_trip(json::from_value<Outer>(*from_bytes));
    check_read_round_trip(json::read_list_from_value<Inner>(*from_bytes));
  }
  return 0;
}
