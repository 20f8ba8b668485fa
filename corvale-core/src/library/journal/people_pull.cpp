/*
 * Decides whether a pulled people record can be used and holds the callbacks that later show it.
 * The check looks up the record's facts in the page by type and id, finds the first member that
 * does not read, logs that member's name and answers false. The callbacks sit in one process-wide
 * cell, which is written without a lock, so they must be set before pulls can read them.
 */
#include "library/journal/people_pull.hpp"

#include <string_view>
#include <utility>

#include "base/log.hpp"
#include "base/time_text.hpp"
#include "base/uuid.hpp"
#include "library/journal/people_values.hpp"
#include "library/track_log_pull.hpp"

namespace corvale_core::library::journal {

namespace {

constexpr std::string_view kPeoplePullLogTarget = "corvale_core::library::journal::records";

// A std::function left unset here is empty and throws when called, so test a step before calling
// it.
PeoplePullSteps& steps_cell() {
  static PeoplePullSteps steps;
  return steps;
}

bool reads_as_uuid(const json::JsonValue* value) {
  return value != nullptr && value->is_string() && parse_uuid(*value->as_string()).has_value();
}

// The parsed result must be non-null too: a text that the parser turns into null is no day.
bool reads_as_date(const json::JsonValue& value) {
  if (!value.is_string()) return false;
  auto day = parse_people_date_value("recorded_on", value);
  return day && !day->is_null();
}

// The first member of the record that does not read; none when every one reads.
std::optional<std::string_view> unreadable_field(const FeedRecord& record, const json::JsonObject* facts) {
  const json::JsonValue id(record.record_id);
  if (record.record_type == "driver_weight") {
    if (!reads_as_uuid(&id)) return "record_id";
    // Without page facts a weight reading passes on its id alone.
    if (facts == nullptr) return std::nullopt;
    if (const auto* driver = facts->find("driver_id"); driver != nullptr && !reads_as_uuid(driver)) return "driver_id";
    if (const auto* day = facts->find("recorded_on"); day != nullptr && !reads_as_date(*day)) return "recorded_on";
  } else if (record.record_type == "track_log_entry") {
    if (!reads_as_uuid(&id)) return "record_id";
    const auto* group = record.groups.find("facts");
    const auto* object = group != nullptr ? group->as_object() : nullptr;
    const auto* value = object != nullptr ? object->find("value") : nullptr;
    // A missing group, a group that is no object and a missing value all arrive here as a null
    // pointer.
    if (value == nullptr || !are_track_log_facts_complete(*value)) return "facts";
  }
  if (facts == nullptr) return std::nullopt;
  if (const auto* created = facts->find("created_at");
      created != nullptr && !created->is_null() &&
      !(created->is_string() && parse_rfc3339_to_unix_ms(*created->as_string()))) {
    return "created_at";
  }
  return std::nullopt;
}

}  // namespace

bool check_pulled_people_record(const FeedRecord& record, const PeoplePullPage& people) {
  const auto found = people.records.find({record.record_type, record.record_id});
  const json::JsonObject* facts = found != people.records.end() ? &found->second : nullptr;
  const auto field = unreadable_field(record, facts);
  if (!field) return true;
  // The log names the type and the member but not the value.
  log::warn(kPeoplePullLogTarget, "a pulled record with a value that does not read was left out",
            {{"record_type", record.record_type}, {"field", *field}});
  return false;
}

void set_people_pull_steps(PeoplePullSteps steps) { steps_cell() = std::move(steps); }

const PeoplePullSteps& people_pull_steps() { return steps_cell(); }

}  // namespace corvale_core::library::journal
