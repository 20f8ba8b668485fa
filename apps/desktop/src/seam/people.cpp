/*
 * Answers the routes that read drivers and kart profiles. The routes on people first ask for the
 * current people scope; having none gives an empty list, or a 404 for a single record, and not a
 * failure. Driver rows become JSON through driver_card_to_json, which reads the switch once and
 * lets make_driver_card overwrite what the age flags hide, so a new route that returns drivers has
 * to go through it too. Library failures become answers where they happen and end the route at
 * once.
 */
#include "seam/people.hpp"

#include "base/log.hpp"
#include "library/driver_age.hpp"
#include "library/people.hpp"
#include "library/people_aliases.hpp"
#include "library/settings.hpp"
#include "seam/drivers.hpp"
#include "seam/writes.hpp"

namespace corvale_desktop::seam {

namespace db = corvale_core::db;
namespace library = corvale_core::library;
using corvale_core::Scope;

namespace {

constexpr std::string_view kKartProfileNotFound = "Kart profile not found";

// The driver object turned into its card: the effective age group, the four flags and the values
// the flags hide set to null.
void make_driver_card(json::JsonValue& driver, Date today, bool hidden) {
  // A value that is not an object is left as it is.
  json::JsonObject* object = driver.as_object();
  if (!object) return;
  const std::string* group_text = member_text(*object, "age_group");
  const std::string* birth_text = member_text(*object, "date_of_birth");
  // Both texts point into the object itself, so they are parsed to values here, before age_group
  // is overwritten below.
  const auto stored = group_text ? library::parse_age_group(*group_text) : std::nullopt;
  const auto birth = birth_text ? library::parse_iso_date(*birth_text) : std::nullopt;
  const auto effective = library::effective_age_group(stored, birth, today);
  // The flags are worked out from the stored group and the date of birth, not from the effective
  // group that the card shows.
  const auto flags = library::driver_age_flags(library::DriverAgeFacts{birth, today, stored, hidden});
  object->insert_or_assign("age_group", effective ? json::JsonValue(library::to_text(*effective)) : json::JsonValue());
  object->insert_or_assign("photo_and_bio_shown", flags.photo_and_bio_shown);
  object->insert_or_assign("body_values_shown", flags.body_values_shown);
  object->insert_or_assign("photo_and_bio_accepted", flags.photo_and_bio_accepted);
  object->insert_or_assign("body_values_accepted", flags.body_values_accepted);
  if (!flags.photo_and_bio_shown) {
    // The keys are set to null and not removed, so a reader finds them on a hidden card too, even
    // when the row had no such value.
    for (const char* key : {"photo_url", "bio"}) object->insert_or_assign(key, nullptr);
  }
  if (!flags.body_values_shown) {
    for (const char* key : {"height_cm", "latest_weight_kg", "latest_weight_on"}) object->insert_or_assign(key, nullptr);
  }
}

// The canonical id of a person of the scope, following aliases.
std::expected<std::optional<std::string>, SeamAnswer> canonical_id(db::Connection& connection, const Scope& scope,
                                                                   std::string_view record_type, std::string_view id) {
  // Two levels of result: the outer error is a failed lookup, ready to return, while an empty
  // inner value means that the id is unknown, which the caller answers with its own 404 text.
  auto canonical = library::canonical_people_id(connection, scope, record_type, id);
  if (!canonical) return std::unexpected(answer_library_failure(canonical.error()));
  return std::move(*canonical);
}

}  // namespace

std::expected<bool, SeamAnswer> seam_driver_details_switch(db::Connection& connection, Date today) {
  auto hidden = read_driver_details_switch(connection, today);
  if (!hidden) {
    // The cause goes to the log only; the answer carries the general failure text.
    corvale_core::log::warn("corvale_desktop::driver_privacy", "the seam could not read the switch of the driver details",
                            {{"error", hidden.error().to_string()}});
    return std::unexpected(answer_error(500, kOperationFailed));
  }
  return *hidden;
}

std::expected<std::vector<json::JsonValue>, SeamAnswer> driver_card_to_json(db::Connection& connection,
                                                                     const std::vector<library::DriverRow>& drivers,
                                                                     Date today) {
  // Read before any card is built, and once for the whole list, so that all cards of one answer
  // are judged alike. A failed read gives no cards at all, since without the switch it is not
  // known what to hide.
  auto hidden = seam_driver_details_switch(connection, today);
  if (!hidden) return std::unexpected(std::move(hidden.error()));
  auto objects = library::drivers_to_json_with_latest_weight(connection, drivers);
  if (!objects) return std::unexpected(answer_library_failure(objects.error()));
  // Changed in place, keeping order and count: answer_drivers_part matches cards to rows by index,
  // and answer_driver takes the first card as its driver.
  for (auto& object : *objects) make_driver_card(object, today, *hidden);
  return std::move(*objects);
}

namespace {

// The most drivers one part of the list holds.
constexpr std::int32_t kMostDriversPart = 500;

// A part of the listed drivers, as the query asks for it.
SeamAnswer answer_drivers_part(db::Connection& connection, Date today, const ApiQuery& query, std::int32_t limit) {
  auto offset = parse_optional_query_int(query, "offset");
  if (!offset) return offset.error();
  // Refused before the cast to an unsigned number below, where -1 would turn into
  // 18446744073709551615.
  if (offset->value_or(0) < 0) return invalid_value("offset");
  const std::string_view search = query_value(query, "search").value_or("");
  // Absent counts as "false", and any text but the two exact words is refused.
  const std::string_view which = query_value(query, "deleted").value_or("false");
  if (which != "true" && which != "false") return invalid_value("deleted");
  auto scope = library::current_people_scope(connection);
  if (!scope) return answer_library_failure(scope.error());
  json::JsonObject part;
  // Without an account the answer keeps the shape of a part, with no cards and a total of 0, so
  // the page needs no special case.
  if (!*scope) {
    part.insert_or_assign("drivers", json::JsonValue(json::JsonArray{}));
    part.insert_or_assign("total", json::JsonValue(std::uint64_t{0}));
    return answer_json(200, json::JsonValue(std::move(part)));
  }
  auto page = library::list_listed_drivers_page(connection, **scope, search, static_cast<std::uint64_t>(offset->value_or(0)),
                                                static_cast<std::uint64_t>(limit), which == "true");
  if (!page) return answer_library_failure(page.error());
  auto cards = driver_card_to_json(connection, page->drivers, today);
  if (!cards) return cards.error();
  // A deleted driver is also known by the ids that sessions may still name it by (its cloud id and
  // its aliases): a team deletes few.
  for (std::size_t i = 0; which == "true" && i < cards->size(); ++i) {
    // One lookup per card, so at most kMostDriversPart of them for a request. The index i names
    // the same driver in the cards and in the rows of the page.
    auto known = library::list_people_alias_ids(connection, **scope, "driver", page->drivers[i].id);
    if (!known) return answer_library_failure(known.error());
    json::JsonArray ids;
    for (std::string& id : *known) ids.push_back(json::JsonValue(std::move(id)));
    if (json::JsonObject* card = (*cards)[i].as_object()) card->insert_or_assign("known_ids", json::JsonValue(std::move(ids)));
  }
  part.insert_or_assign("drivers", json::JsonValue(json::JsonArray(std::move(*cards))));
  // The total comes from the page query and not from the number of cards, which is only the size
  // of this part.
  part.insert_or_assign("total", json::JsonValue(page->total));
  return answer_json(200, json::JsonValue(std::move(part)));
}

}  // namespace

SeamAnswer answer_drivers(db::Connection& connection, Date today, const ApiQuery& query) {
  auto limit = parse_optional_query_int(query, "limit");
  if (!limit) return limit.error();
  if (*limit) {
    // Both ends are allowed: 1 and 500 pass, 0 and 501 are refused. The check also keeps the later
    // cast of the limit to an unsigned number from meeting a negative value.
    if (**limit < 1 || **limit > kMostDriversPart) return invalid_value("limit");
    return answer_drivers_part(connection, today, query, **limit);
  }
  // Without a limit the answer is a bare list, and offset, search and deleted are not looked at.
  auto scope = library::current_people_scope(connection);
  if (!scope) return answer_library_failure(scope.error());
  if (!*scope) return answer_json_list(200, {});
  auto drivers = library::list_listed_drivers(connection, **scope);
  if (!drivers) return answer_library_failure(drivers.error());
  auto cards = driver_card_to_json(connection, *drivers, today);
  if (!cards) return cards.error();
  return answer_json_list(200, *cards);
}

SeamAnswer answer_driver(db::Connection& connection, std::string_view id, Date today) {
  auto scope = library::current_people_scope(connection);
  if (!scope) return answer_library_failure(scope.error());
  if (!*scope) return answer_error(404, kDriverNotFound);
  // The id in the path may be an alias; the reads below use the canonical id, so the card and the
  // counts belong to the same driver.
  auto canonical = canonical_id(connection, **scope, "driver", id);
  if (!canonical) return canonical.error();
  if (!*canonical) return answer_error(404, kDriverNotFound);
  auto driver = library::read_driver(connection, **scope, **canonical);
  if (!driver) return answer_library_failure(driver.error());
  // A second 404, for an id that resolves but has no row to read.
  if (!*driver) return answer_error(404, kDriverNotFound);
  auto cards = driver_card_to_json(connection, {**driver}, today);
  if (!cards) return cards.error();
  json::JsonValue card = std::move(cards->front());
  // Counted in the library and not on the card, where hidden values are already null. The counts
  // therefore still tell of values that the card does not show.
  auto body = library::count_driver_body_values(connection, **scope, **canonical);
  if (!body) return answer_library_failure(body.error());
  const DriverBodyCounts counts{body->height, body->photo_url, body->bio, body->weight_readings,
                                body->session_driver_weights};
  json::JsonObject& object = *card.as_object();
  // Taken from the finished card, so this is the effective group and not the stored one. A null
  // there is passed on as no group.
  const json::JsonValue* group = object.find("age_group");
  const auto erase = erase_by_answer(group && group->as_string() ? std::optional<std::string_view>(*group->as_string())
                                                                  : std::nullopt);
  auto counts_json = driver_body_to_json(counts);
  auto erase_json = erase_by_answer_to_json(erase);
  // Either conversion can fail, and then the whole answer fails: a card without its counts is not
  // sent.
  if (!counts_json || !erase_json) return answer_error(500, kOperationFailed);
  object.insert_or_assign("body_value_counts", std::move(*counts_json));
  object.insert_or_assign("erase_by_answer", std::move(*erase_json));
  // Deleted on the People screen: the sessions that name the driver say so.
  object.insert_or_assign("archived", (*driver)->archived);
  return answer_json(200, card);
}

SeamAnswer answer_driver_details_state(db::Connection& connection, Date today) {
  auto hidden = seam_driver_details_switch(connection, today);
  if (!hidden) return hidden.error();
  return answer_json(200, json::JsonObject({{"hidden_now", *hidden}}));
}

SeamAnswer answer_kart_profiles(db::Connection& connection) {
  auto scope = library::current_people_scope(connection);
  if (!scope) return answer_library_failure(scope.error());
  // No account gives an empty list with status 200, as for the drivers; the single profile below
  // gives a 404 instead.
  if (!*scope) return answer_json_list(200, {});
  auto profiles = library::list_listed_kart_profiles(connection, **scope);
  if (!profiles) return answer_library_failure(profiles.error());
  std::vector<json::JsonValue> out;
  for (const auto& profile : *profiles) out.push_back(library::kart_profile_to_json(profile));
  return answer_json_list(200, out);
}

SeamAnswer answer_kart_profile(db::Connection& connection, std::string_view id) {
  auto scope = library::current_people_scope(connection);
  if (!scope) return answer_library_failure(scope.error());
  if (!*scope) return answer_error(404, kKartProfileNotFound);
  auto canonical = canonical_id(connection, **scope, "kart_profile", id);
  if (!canonical) return canonical.error();
  if (!*canonical) return answer_error(404, kKartProfileNotFound);
  auto profile = library::read_kart_profile(connection, **scope, **canonical);
  if (!profile) return answer_library_failure(profile.error());
  // Covers an id that resolves to a canonical id without a row behind it.
  if (!*profile) return answer_error(404, kKartProfileNotFound);
  return answer_json(200, library::kart_profile_to_json(**profile));
}

}  // namespace corvale_desktop::seam
