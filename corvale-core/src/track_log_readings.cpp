/*
 * Turns stored reading objects into answer items, in one group that can be ordered by time and one
 * that cannot. A reading with a usable id becomes an Item, which keeps the millisecond sort keys
 * beside the JSON members to be sent. The two groups are sorted separately and then moved into one
 * array, timed items first. The current time comes in as now_ms, so equal input gives equal
 * days_left.
 */
#include "track_log_readings.hpp"

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

#include "base/time_text.hpp"
#include "track_log.hpp"

namespace corvale_core {

namespace {

struct Item {
  std::int64_t reading_ms = 0;
  std::int64_t entered_ms = 0;
  std::string id;
  json::JsonValue reading_time;
  json::JsonValue days_left;
};

// Counts the started days until 30 days after the stored start, from 0 to 30, or null without an
// integer start. A start exactly one day ago gives (-86,400,000 + 2,678,399,999) / 86,400,000 =
// 29; one millisecond less gives 30.
json::JsonValue days_left_of(const json::JsonValue* delete_from, std::int64_t now_ms) {
  if (delete_from == nullptr || delete_from->kind() == json::JsonValue::Kind::real) return nullptr;
  const auto from = delete_from->as_i64();
  if (!from) return nullptr;
  std::int64_t x = 0;
  // After an overflow x is meaningless, so the operands themselves decide which end of the range
  // applies.
  if (__builtin_sub_overflow(*from, now_ms, &x)) return *from < now_ms ? std::int64_t{0} : kTrackLogTrashDays;
  if (x < -2'591'999'999) return std::int64_t{0};
  // Capping first also keeps the addition below from overflowing for a start far in the future.
  if (x > kTrackLogTrashDays * kDayMs) return kTrackLogTrashDays;
  return std::min<std::int64_t>((x + 2'678'399'999) / kDayMs, kTrackLogTrashDays);
}

json::JsonObject item_json(Item& item) {
  json::JsonObject out;
  out.insert_or_assign("id", std::move(item.id));
  out.insert_or_assign("reading_time", std::move(item.reading_time));
  out.insert_or_assign("days_left", std::move(item.days_left));
  return out;
}

}  // namespace

std::optional<std::string> track_log_reading_time(const json::JsonObject& facts, const json::JsonValue& time) {
  std::optional<std::int64_t> ms;
  if (const json::JsonObject* group = time.as_object()) ms = json_rfc3339_to_unix_ms(group->find("person_time"));
  if (!ms) ms = json_rfc3339_to_unix_ms(facts.find("entered_at"));
  if (!ms) return std::nullopt;
  return format_unix_ms_utc(*ms);
}

json::JsonArray track_log_reading_items(std::span<const json::JsonObject> readings, std::int64_t now_ms) {
  std::vector<Item> timed;
  std::vector<Item> untimed;
  static const json::JsonObject kNoFacts;
  for (const json::JsonObject& reading : readings) {
    const json::JsonValue* id = reading.find("id");
    if (id == nullptr || !id->is_string() || id->as_string()->empty()) continue;
    Item item;
    item.id = *id->as_string();
    item.days_left = days_left_of(reading.find("delete_from_ms"), now_ms);

    const json::JsonValue* facts_value = reading.find("facts");
    const json::JsonObject& facts =
        facts_value != nullptr && facts_value->is_object() ? *facts_value->as_object() : kNoFacts;
    const json::JsonValue* time = reading.find("time");
    const auto entered = json_rfc3339_to_unix_ms(facts.find("entered_at"));
    auto text = track_log_reading_time(facts, time == nullptr ? json::JsonValue() : *time);
    const auto reading_ms = text ? parse_rfc3339_to_unix_ms(*text) : std::nullopt;
    // Both times must read: with a good person_time but no readable entered_at, the reading counts
    // as untimed and its reading_time stays null.
    if (entered && reading_ms) {
      item.entered_ms = *entered;
      item.reading_ms = *reading_ms;
      item.reading_time = std::move(*text);
      timed.push_back(std::move(item));
    } else {
      untimed.push_back(std::move(item));
    }
  }
  std::ranges::sort(timed, {}, [](const Item& item) { return std::tie(item.reading_ms, item.entered_ms, item.id); });
  std::ranges::sort(untimed, {}, &Item::id);

  json::JsonArray out;
  out.reserve(timed.size() + untimed.size());
  for (Item& item : timed) out.emplace_back(item_json(item));
  for (Item& item : untimed) out.emplace_back(item_json(item));
  return out;
}

}  // namespace corvale_core
