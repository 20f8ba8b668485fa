/*
 * Decides which guarded driver details may be shown, edited or restored, from a dated switch in
 * the settings and the age facts of the driver concerned. The switch is read into a `hidden` flag
 * that travels with today's date into the facts, and the library's age rules turn those facts into
 * flags or a refusal. Sessions, weight readings and sync conflict cards are first traced back to a
 * driver. In the facts lookups, an empty result means that no driver is involved, while a driver
 * who cannot be found has unknown age. The database holds the only lasting state; callers pass the
 * date in, so one request can be judged by a single day.
 */
#include "preferences/driver_privacy.hpp"

#include <algorithm>
#include <cstdio>

#include "base/log.hpp"
#include "base/text.hpp"
#include "library/journal/conflicts.hpp"
#include "library/people.hpp"
#include "library/people_aliases.hpp"
#include "library/settings.hpp"

namespace corvale_desktop {

namespace db = corvale_core::db;
namespace json = corvale_core::json;
namespace library = corvale_core::library;
namespace log = corvale_core::log;
using corvale_core::Scope;

namespace {

constexpr std::string_view kTarget = "corvale_desktop::driver_privacy";
constexpr std::string_view kChangeAgeGroupInForm = "Change the age group in the driver form.";

// Both optional answers stay empty, but the date and the switch are still carried for the age
// rules to use.
DriverAgeFacts unknown_age(Date today, bool hidden) { return DriverAgeFacts{std::nullopt, today, std::nullopt, hidden}; }

// The guarded fields depend on the record type, so the same field name may be guarded in one type
// and not in another.
bool is_guarded(std::string_view record_type, std::string_view field) {
  const auto guarded = library::guarded_detail_fields(record_type);
  return std::ranges::find(guarded, field) != guarded.end();
}

// Photo link and biography; every other guarded field is a body value.
bool is_photo_or_bio(std::string_view field) { return field == "photo_url" || field == "bio"; }

// The canonical driver and its stored age answers, as facts; unknown age when it is not held.
std::expected<DriverAgeFacts, LibraryError> scope_driver_facts(db::Connection& connection, const Scope& scope,
                                                               std::string_view driver_id, bool hidden, Date today) {
  // The id may have been replaced by another, so it is resolved before the age answers are read.
  // Only a database failure is an error here; an id that resolves to nothing, or a driver without
  // stored facts, ends as unknown age.
  auto canonical = library::canonical_people_id(connection, scope, "driver", driver_id);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  if (!*canonical) return unknown_age(today, hidden);
  auto facts = library::read_driver_age_facts(connection, scope, **canonical, hidden, today);
  if (!facts) return std::unexpected(std::move(facts.error()));
  return facts->value_or(unknown_age(today, hidden));
}

// The `driver_id` text of a side's value, when the value is an object that carries one.
std::optional<std::string> side_driver_id(const library::ConflictSide* side) {
  // A null side, a value that is not an object and a `driver_id` that is not text all give none,
  // so callers need not check the shape of a card's value first.
  if (!side) return std::nullopt;
  const json::JsonObject* object = side->value.as_object();
  const json::JsonValue* id = object ? object->find("driver_id") : nullptr;
  if (!id || !id->as_string()) return std::nullopt;
  return *id->as_string();
}

// The driver of a weight-reading card: the stored reading's driver, else the one its values name.
std::expected<std::optional<std::string>, LibraryError> weight_card_driver_id(db::Connection& connection,
                                                                              const SyncConflict& card) {
  auto scope = library::current_people_scope(connection);
  if (!scope) return std::unexpected(std::move(scope.error()));
  // The stored reading comes first. Without a people scope, a record id or a stored reading, the
  // search falls through to the card's own values.
  if (*scope && card.record_id) {
    auto canonical = library::canonical_people_id(connection, **scope, "driver_weight", *card.record_id);
    if (!canonical) return std::unexpected(std::move(canonical.error()));
    if (*canonical) {
      auto reading = library::read_weight_reading(connection, **scope, **canonical);
      if (!reading) return std::unexpected(std::move(reading.error()));
      if (*reading) return (*reading)->driver_id;
    }
  }
  // The kept side is asked before the replaced one, so when the two name different drivers the
  // kept one decides.
  if (auto kept = side_driver_id(card.kept ? &*card.kept : nullptr)) return kept;
  return side_driver_id(&card.replaced);
}

// Which of a card's guarded values may show.
struct CardVisibility {
  // Both start as false, so a default-built value hides all guarded fields. The fallback for cards
  // whose facts cannot be read relies on this.
  bool photo_and_bio = false;
  bool body_values = false;
};

std::expected<CardVisibility, LibraryError> card_visibility(db::Connection& connection, const SyncConflict& card,
                                                            bool hidden, Date today) {
  if (card.record_type == "session") {
    auto facts = session_driver_age_facts(connection, card.session_id, hidden, today);
    if (!facts) return std::unexpected(std::move(facts.error()));
    // On a session card the first of the two weight flags stands for both kinds of field. The
    // facts are passed on as an optional, so a session without a driver is left to the library's
    // rule.
    const bool shown = library::session_driver_weight_flags(hidden, *facts).first;
    return CardVisibility{shown, shown};
  }
  auto facts = conflict_card_age_facts(connection, card, hidden, today);
  if (!facts) return std::unexpected(std::move(facts.error()));
  // No facts means that the record type has no driver behind it. Such a card is judged as an
  // adult's with the switch still applied, and not as unknown age.
  const DriverAgeFacts judged = facts->value_or(DriverAgeFacts{std::nullopt, today, library::AgeGroup::adult, hidden});
  const auto flags = library::driver_age_flags(judged);
  return CardVisibility{flags.photo_and_bio_shown, flags.body_values_shown};
}

// Expects a guarded field: whatever is not the photo link or biography is judged as a body value,
// even a name that is not guarded at all.
bool field_hidden(const CardVisibility& visible, std::string_view field) {
  return is_photo_or_bio(field) ? !visible.photo_and_bio : !visible.body_values;
}

// One shared object, {"hidden": true}, is copied into the place of a hidden value. It lets a
// reader tell a hidden value from an empty or absent one.
const json::JsonValue& hidden_marker() {
  static const json::JsonValue marker = json::JsonObject({{"hidden", true}});
  return marker;
}

// The guarded members of a whole new record that may not show, replaced member by member.
void hide_create_members(json::JsonValue& value, std::string_view record_type, const CardVisibility& visible) {
  json::JsonObject* object = value.as_object();
  if (!object) return;
  for (std::string_view field : library::guarded_detail_fields(record_type)) {
    // Only members already present are replaced. Adding a marker for an absent one would claim
    // that the record holds a value there.
    if (object->contains(field) && field_hidden(visible, field)) object->insert_or_assign(std::string(field), hidden_marker());
  }
}

void hide_card_values(SyncConflict& card, const CardVisibility& visible) {
  // A "create" card carries a whole record in its values, so its members are judged one by one. On
  // other cards the group is itself the field name, and the value is hidden as a whole or not at
  // all.
  if (card.group == "create") {
    hide_create_members(card.replaced.value, card.record_type, visible);
    if (card.kept) hide_create_members(card.kept->value, card.record_type, visible);
    return;
  }
  if (!is_guarded(card.record_type, card.group) || !field_hidden(visible, card.group)) return;
  card.replaced.value = hidden_marker();
  // For "deleted_elsewhere" the kept side is left as it is; only the replaced value is hidden.
  if (card.kept && card.kind != "deleted_elsewhere") card.kept->value = hidden_marker();
}

struct OpenConflictGroup {
  std::string record_type;
  std::string group_name;
  std::string kind;
};

// The record type, group and kind of an open conflict; none when no open conflict has the id.
std::expected<std::optional<OpenConflictGroup>, LibraryError> read_open_conflict_group(db::Connection& connection,
                                                                                       std::string_view conflict_id) {
  // Resolved conflicts are filtered out in the query, so a resolved id and an unknown id both give
  // none. Other database errors are still passed on.
  auto row = db::optional_row(connection.query_row(
      "SELECT record_type, group_name, kind FROM sync_conflicts WHERE id = ?1 AND resolved_at IS NULL", {conflict_id},
      [](const db::Row& r) -> std::expected<OpenConflictGroup, db::Error> {
        auto columns = r.columns<std::string, std::string, std::string>();
        if (!columns) return std::unexpected(std::move(columns.error()));
        auto& [record_type, group_name, kind] = *columns;
        return OpenConflictGroup{std::move(record_type), std::move(group_name), std::move(kind)};
      }));
  if (!row) return std::unexpected(LibraryError(std::move(row.error())));
  return std::move(*row);
}

// Carries "no rule" through as none, so the restore checks can return the outcome of a rule
// directly.
std::optional<std::string> sentence_of(std::optional<AgeRule> rule) {
  if (!rule) return std::nullopt;
  return std::string(library::age_rule_sentence(*rule));
}

// A conflict that the list does not show (a people conflict of another account): only the switch
// decides over its guarded values.
std::expected<std::optional<std::string>, LibraryError> unlisted_restore_privacy(db::Connection& connection,
                                                                                 std::string_view conflict_id,
                                                                                 Date today) {
  auto conflict = read_open_conflict_group(connection, conflict_id);
  if (!conflict) return std::unexpected(std::move(conflict.error()));
  // An unknown conflict, a deletion and an unguarded group pass before the switch is read. No age
  // facts are looked up on this path, so with the switch off the restore is not refused here.
  if (!*conflict || (*conflict)->kind == "deleted_elsewhere") return std::nullopt;
  if (!is_guarded((*conflict)->record_type, (*conflict)->group_name)) return std::nullopt;
  auto hidden = read_driver_details_switch(connection, today);
  if (!hidden) return std::unexpected(std::move(hidden.error()));
  return *hidden ? sentence_of(AgeRule::hidden_for_now) : std::nullopt;
}

}  // namespace

// The day changes at midnight UTC, whatever the local time zone; at 01:00 in a zone two hours
// ahead this still gives the day before.
Date utc_today() { return Date{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())}; }

std::optional<Date> parse_switch_date(std::string_view text) { return library::parse_iso_date(text); }

std::expected<void, LibraryError> store_driver_details_switch(db::Connection& connection, const json::JsonValue* field) {
  // Three cases are kept apart: a field that is absent leaves the setting alone, a JSON null
  // overwrites it, and a text is stored only when it reads as a date.
  if (!field) return {};
  if (field->is_null()) return library::set_setting(connection, kDriverDetailsSwitchKey, "");
  const std::string* text = field->as_string();
  const auto day = text ? parse_switch_date(*text) : std::nullopt;
  if (!day) {
    // An unreadable date is logged and reported as success, so it does not fail the caller and the
    // earlier setting stays in force.
    log::warn(kTarget, "the date of the switch of the driver details does not read; the stored value stays", {});
    return {};
  }
  char written[16];
  // The date is written from its parsed parts, so the setting has one form: 7 March 2025 becomes
  // "2025-03-07", ten characters and the terminator.
  std::snprintf(written, sizeof written, "%04d-%02u-%02u", static_cast<int>(day->year()),
                static_cast<unsigned>(day->month()), static_cast<unsigned>(day->day()));
  return library::set_setting(connection, kDriverDetailsSwitchKey, written);
}

std::expected<bool, LibraryError> read_driver_details_switch(db::Connection& connection, Date today) {
  auto from = library::get_setting(connection, kDriverDetailsSwitchKey);
  if (!from) return std::unexpected(std::move(from.error()));
  if (!*from) return false;
  const auto day = parse_switch_date(**from);
  // The stored date is the first hidden day. With "2025-03-07" the result is false on 6 March and
  // true from 7 March on. A stored text that does not read as a date counts as switched off.
  return day && std::chrono::sys_days(today) >= std::chrono::sys_days(*day);
}

// Looks the driver up in the current people scope; without one the age is unknown. A driver of a
// session goes through session_driver_age_facts instead, which uses the session's own scope.
std::expected<DriverAgeFacts, LibraryError> driver_age_facts(db::Connection& connection, std::string_view driver_id,
                                                             bool hidden, Date today) {
  auto scope = library::current_people_scope(connection);
  if (!scope) return std::unexpected(std::move(scope.error()));
  if (!*scope) return unknown_age(today, hidden);
  return scope_driver_facts(connection, **scope, driver_id, hidden, today);
}

std::expected<std::optional<DriverAgeFacts>, LibraryError> session_driver_age_facts(db::Connection& connection,
                                                                                    std::string_view session_id,
                                                                                    bool hidden, Date today) {
  auto driver = db::optional_row(connection.query_row("SELECT driver_id FROM sessions WHERE id = ?1", {session_id},
                                                      [](const db::Row& row) { return row.opt_text(0); }));
  if (!driver) return std::unexpected(LibraryError(std::move(driver.error())));
  // Three layers are peeled off in turn: no such session, a null driver column, and a driver text
  // of white space only. They all mean that no driver is named, which differs from the unknown age
  // returned below for a driver who is named but not held.
  if (!*driver || !**driver || corvale_core::trim_white_space(***driver).empty()) return std::nullopt;
  // The scope is that of the session, which need not be the current one, so the driver id is
  // resolved among the people it was recorded with.
  auto scope = library::session_people_scope(connection, session_id);
  if (!scope) return std::unexpected(std::move(scope.error()));
  if (!*scope) return unknown_age(today, hidden);
  return scope_driver_facts(connection, **scope, ***driver, hidden, today);
}

std::expected<std::optional<DriverAgeFacts>, LibraryError> conflict_card_age_facts(db::Connection& connection,
                                                                                   const SyncConflict& card,
                                                                                   bool hidden, Date today) {
  if (card.record_type == "session") return session_driver_age_facts(connection, card.session_id, hidden, today);
  std::optional<std::string> driver_id;
  if (card.record_type == "driver_weight") {
    auto found = weight_card_driver_id(connection, card);
    if (!found) return std::unexpected(std::move(found.error()));
    driver_id = std::move(*found);
  } else if (card.record_type == "driver") {
    driver_id = card.record_id;
  } else {
    // Other record types have no driver, and callers treat this none differently from unknown age.
    return std::nullopt;
  }
  // A driver or weight card should lead to a driver. When no id can be found, the answer is
  // unknown age and not none, which would let the card pass as one without a driver.
  if (!driver_id) return unknown_age(today, hidden);
  return driver_age_facts(connection, *driver_id, hidden, today);
}

// Gives the two weight flags of the library's session rule. card_visibility applies the same rule
// but takes only the first flag.
std::expected<std::pair<bool, bool>, LibraryError> session_driver_age_gate(db::Connection& connection,
                                                                           std::string_view session_id, bool hidden,
                                                                           Date today) {
  auto facts = session_driver_age_facts(connection, session_id, hidden, today);
  if (!facts) return std::unexpected(std::move(facts.error()));
  return library::session_driver_weight_flags(hidden, *facts);
}

std::expected<std::optional<AgeRule>, LibraryError> session_driver_weight_gate(db::Connection& connection,
                                                                               std::string_view session_id,
                                                                               bool hidden, Date today) {
  // The switch settles the matter before the database is asked, so the facts below can be read
  // with `hidden` set to false.
  if (hidden) return AgeRule::hidden_for_now;
  auto facts = session_driver_age_facts(connection, session_id, false, today);
  if (!facts) return std::unexpected(std::move(facts.error()));
  // None means that no rule stands in the way, here because the session names no driver.
  if (!*facts) return std::nullopt;
  return library::age_rule_for_driver(**facts);
}

std::optional<std::string_view> strip_hidden_driver_fields(json::JsonObject& body,
                                                           std::span<const std::string_view> keys) {
  // The check runs over the whole list before anything is erased, so a refused body is left
  // unchanged. With the keys "photo_url" and "bio", a blank photo link and a filled biography give
  // the refusal, and the blank link is still in the body.
  for (std::string_view key : keys) {
    const json::JsonValue* value = body.find(key);
    if (value && !library::json_value_is_blank(*value)) return library::age_rule_sentence(AgeRule::hidden_for_now);
  }
  // The remaining values are blank or absent. Erasing the keys keeps a blank from an editor who
  // could not see the field from being taken as a wish to clear it.
  for (std::string_view key : keys) body.erase(key);
  return std::nullopt;
}

std::expected<std::optional<std::string>, LibraryError> check_conflict_restore_privacy(db::Connection& connection,
                                                                                       std::string_view conflict_id,
                                                                                       Date today) {
  // The result is the sentence that refuses the restore, or none when it may go ahead. The listed
  // card is needed because it carries the record and session ids from which the driver is found.
  auto open = library::journal::list_open_conflicts(connection);
  if (!open) return std::unexpected(std::move(open.error()));
  const auto card = std::ranges::find(*open, conflict_id, &SyncConflict::id);
  if (card == open->end()) return unlisted_restore_privacy(connection, conflict_id, today);
  if (card->kind == "deleted_elsewhere") return std::nullopt;
  // The age group is refused here whatever the switch and the driver's age say, so this has to
  // stand before the guarded check and the two lookups.
  if (card->record_type == "driver" && card->group == "age_group") return std::string(kChangeAgeGroupInForm);
  if (!is_guarded(card->record_type, card->group)) return std::nullopt;
  auto hidden = read_driver_details_switch(connection, today);
  if (!hidden) return std::unexpected(std::move(hidden.error()));
  // The switch outranks the age rules, and its answer spares the search for the driver.
  if (*hidden) return sentence_of(AgeRule::hidden_for_now);
  auto facts = conflict_card_age_facts(connection, *card, false, today);
  if (!facts) return std::unexpected(std::move(facts.error()));
  if (!*facts) return std::nullopt;
  // The rule is asked for the single field being restored, so one group of a driver's card can be
  // refused while another passes.
  return sentence_of(library::age_rule_for_field(card->record_type, card->group, **facts));
}

std::expected<void, LibraryError> hide_conflict_card_details(db::Connection& connection,
                                                             std::vector<SyncConflict>& cards, Date today) {
  auto hidden = read_driver_details_switch(connection, today);
  // A switch that cannot be read fails the whole call before any card is changed. The caller must
  // then not show the cards, since their guarded values are still in place.
  if (!hidden) return std::unexpected(std::move(hidden.error()));
  for (SyncConflict& card : cards) {
    // Visibility has to be worked out before the values are replaced: a weight card may find its
    // driver only through the `driver_id` in those values, and the marker would wipe it out.
    auto visible = card_visibility(connection, card, *hidden, today);
    if (!visible) {
      log::warn(kTarget, "the facts of a card could not be read; its values are hidden",
                {{"error", visible.error().to_string()}});
    }
    // A failure on one card hides that card's guarded values and the loop goes on, so one
    // unreadable driver does not block the rest of the list.
    hide_card_values(card, visible.value_or(CardVisibility{}));
  }
  return {};
}

}  // namespace corvale_desktop
