/*
 * Writes a driver's weight for a day after checking the driver, the weight and the date, in that
 * order. What the day already holds then picks the path: an accepted reading goes to
 * `update_reading`, a refused one is removed and created anew, and an empty day gets a new record.
 * The lookup, the removal and the creation share one savepoint, and the first failure ends the
 * step.
 */
#include "library/journal/people_steps.hpp"

#include "library/journal/people_edits.hpp"
#include "library/journal/people_lookups.hpp"
#include "library/journal/people_values.hpp"
#include "library/people.hpp"
#include "library/people_aliases.hpp"
#include "library/record_helpers.hpp"

namespace corvale_core::library::journal {

namespace {

using ReadingResult = std::expected<std::string, SessionEditError>;

// Revives the day's reading when it is deleted and journals the weight when it differs.
ReadingResult update_reading(db::Connection& connection, const Scope& scope, const WeightReadingRow& reading,
                             const json::JsonValue& weight, const TimeEvidence& now) {
  // The revival is an edit of its own, journalled before the weight, so a deleted reading whose
  // weight already matches still gets one edit.
  if (reading.deleted) {
    auto revived = record_people_group_edit(connection, scope, "driver_weight", reading.id, "deleted", false, now,
                                            JournalSource::edit);
    if (!revived) return revived;
  }
  // A reading without a stored weight is compared as JSON null.
  const json::JsonValue stored = reading.weight_kg ? json::JsonValue(*reading.weight_kg) : json::JsonValue();
  // Both sides are normalised for the comparison, so a stored 71.5 and a given 71.501 count as
  // equal and no weight edit is journalled.
  if (!people_values_equal("driver_weight", "weight_kg", stored, weight)) {
    auto edited = record_people_group_edit(connection, scope, "driver_weight", reading.id, "weight_kg", weight, now,
                                           JournalSource::edit);
    if (!edited) return edited;
  }
  return reading.id;
}

}  // namespace

ReadingResult journal_weight_reading(db::Connection& connection, const Scope& scope, std::string_view driver_id,
                                     const json::JsonValue& weight, const json::JsonValue& recorded_on,
                                     const TimeEvidence& now) {
  return run_in_savepoint(connection, "journal_weight_reading", [&]() -> ReadingResult {
    auto driver = canonical_people_id(connection, scope, "driver", driver_id);
    if (!driver) return library_failure(std::move(driver.error()));
    if (!*driver) return std::unexpected(SessionEditError::not_found());
    auto refused = read_people_record_refused(connection, scope, "driver", **driver);
    if (!refused) return library_failure(std::move(refused.error()));
    // A driver that carries a refusal gets no new weight; the caller receives the refusal's
    // message instead.
    if (*refused) return std::unexpected(SessionEditError::invalid(people_refusal_message("driver", **refused)));
    auto normal_weight = validate_people_group_value("driver_weight", "weight_kg", weight);
    if (!normal_weight) return std::unexpected(SessionEditError::invalid(std::move(normal_weight.error())));
    auto day = parse_people_date_value("recorded_on", recorded_on);
    if (!day) return std::unexpected(SessionEditError::invalid(std::move(day.error())));
    // The date check lets null and blank text through as null, but a reading needs a day, so null
    // is refused here.
    if (!day->is_string()) return std::unexpected(SessionEditError::invalid(group_value_refusal("recorded_on")));

    auto reading = find_weight_reading_on_date(connection, scope, **driver, *day->as_string());
    if (!reading) return library_failure(std::move(reading.error()));
    if (*reading && !(*reading)->refused) return update_reading(connection, scope, **reading, *normal_weight, now);
    // The refused row has to go before the new record for the same driver and day is created.
    if (*reading) {
      if (auto removed = remove_local_people_row(connection, scope, "driver_weight", (*reading)->id); !removed) {
        return library_failure(std::move(removed.error()));
      }
    }
    const json::JsonValue values(
        json::JsonObject({{"driver_id", **driver}, {"recorded_on", *day}, {"weight_kg", *normal_weight}}));
    auto created = create_people_record(connection, "driver_weight", values, scope, now);
    if (!created) return std::unexpected(std::move(created.error()));
    return std::move(created->first);
  });
}

}  // namespace corvale_core::library::journal
