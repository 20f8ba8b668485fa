/*
 * Reads the account's drivers and kart profiles and brings the library into line with them in two
 * rounds: first both whole lists, then single people by id for those the library still asks for.
 * Requests run between short steps under the library lock, and the sign-in is checked again before
 * each write, since it can change while an answer is awaited. Each round writes in one
 * transaction. Failures travel as text, and the words "unauthorized", "offline" and "stopped" are
 * fixed: log_people_sync_outcome compares with the first, so the places that produce it must spell
 * it the same.
 */
#include "sync/people.hpp"

#include <algorithm>

#include "base/db/guards.hpp"
#include "base/log.hpp"
#include "base/uuid.hpp"
#include "cloud/read.hpp"
#include "cloud/records/people.hpp"
#include "library/journal/journal.hpp"
#include "library/journal/pull.hpp"
#include "library/journal/refuse_link.hpp"
#include "library/people.hpp"
#include "sync/journal_push.hpp"
#include "sync/language.hpp"

namespace corvale_desktop::sync {

namespace {

namespace db = corvale_core::db;
namespace lib = corvale_core::library;
using corvale_core::Scope;
using lib::CloudDriverValues;
using lib::CloudKartProfileValues;

// The values are placed by position, so their order must follow the fields of CloudDriverValues.
// The record is taken by value so that its texts can be moved out.
CloudDriverValues driver_values(cloud::CloudDriver d) {
  return {std::move(d.id),          std::move(d.name),       std::move(d.first_name),       std::move(d.middle_names),
          std::move(d.last_name),   std::move(d.short_name), std::move(d.short_name_source)};
}

// Filled by position too: a field added to or moved in CloudKartProfileValues needs the same
// change here.
CloudKartProfileValues kart_profile_values(cloud::CloudKartProfile k) {
  return {std::move(k.id),     std::move(k.name),       std::move(k.chassis),
          std::move(k.engine), std::move(k.kart_class), std::move(k.engine_class)};
}

// The text that ends the pass for a failed list read.
std::string describe_people_sync_error(std::string_view context, const cloud::CloudReadError& error) {
  // The two fixed words come back without the context, because callers compare or pass them on as
  // they are; other errors name the list that was being read.
  if (std::holds_alternative<cloud::CloudReadError::Unauthorized>(error.kind)) return "unauthorized";
  if (std::holds_alternative<cloud::CloudReadError::NoAnswer>(error.kind)) return "offline";
  return "could not read " + std::string(context) + ": " + describe_language_sync_error(error);
}

// One of the account's lists, read whole and refused whole when it is longer than this computer
// keeps.
template <class CloudRecord, class Values>
std::expected<std::vector<Values>, std::string> read_people_list(cloud::ServerCompatState& compat, const cloud::CloudClient& client,
                                                                 std::string_view path, std::string_view context,
                                                                 std::string_view what,
                                                                 Values (*convert)(CloudRecord)) {
  auto list = cloud::get_cloud_json_gated<std::vector<CloudRecord>>(
      compat, client.http, cloud::cloud_request(client, "GET", path, cloud::RequestFamily::catalogue));
  if (!list) return std::unexpected(describe_people_sync_error(context, list.error()));
  // A list cut to the limit would look complete to the code that stores it, so the whole read
  // fails instead. Exactly kMaxPeopleList records are accepted; one more is refused.
  if (list->size() > kMaxPeopleList) {
    return std::unexpected("could not read " + std::string(context) + ": the cloud sent " +
                           std::to_string(list->size()) + " " + std::string(what) + ", more than the " +
                           std::to_string(kMaxPeopleList) + " this computer keeps");
  }
  std::vector<Values> out;
  out.reserve(list->size());
  // Each record is moved into convert, so the list read from the cloud is spent after this loop.
  for (CloudRecord& record : *list) out.push_back(convert(std::move(record)));
  return out;
}

// The people of one kind read by id, in the order of the ids; ends the pass on a refused sign-in,
// a missing answer or another sign-in.
template <class CloudRecord, class Values>
std::expected<std::vector<PersonAnswer<Values>>, std::string> read_people_by_id(
    cloud::ServerCompatState& compat, const cloud::CloudClient& client, cloud::CloudState& state, const cloud::CloudSignIn& sign_in,
    std::string_view path_prefix, std::span<const std::string> ids, Values (*convert)(CloudRecord)) {
  using Answer = PersonAnswer<Values>;
  // Each id ends in exactly one answer: held with its record, not held, or to be read later. An
  // error that ends the loop drops the answers gathered so far.
  std::vector<Answer> answers;
  for (const std::string& id : ids) {
    // Checked before each request, not just once, so that a change of sign-in halfway through a
    // long list of ids stops the remaining requests.
    if (!cloud::is_same_sign_in(state, sign_in)) return std::unexpected("stopped");
    // The id is encoded as one path segment, so a slash inside it could not lead to another path.
    const std::string path = std::string(path_prefix) + cloud::encode_path_segment(id);
    auto record = cloud::get_cloud_json_gated<CloudRecord>(compat, client.http,
                                                    cloud::cloud_request(client, "GET", path, cloud::RequestFamily::catalogue));
    if (record) {
      answers.push_back({id, Answer::Kind::held, convert(std::move(*record))});
      continue;
    }
    const auto& kind = record.error().kind;
    if (std::holds_alternative<cloud::CloudReadError::Unauthorized>(kind)) return std::unexpected("unauthorized");
    if (std::holds_alternative<cloud::CloudReadError::NoAnswer>(kind)) return std::unexpected("offline");
    // Only a plain "not found" counts as not held, because that answer later makes
    // apply_person_answers refuse the edits naming this person. A passing failure must not have
    // that effect.
    if (std::holds_alternative<cloud::CloudReadError::NotFound>(kind)) {
      answers.push_back({id, Answer::Kind::not_held, std::nullopt});
      continue;
    }
    corvale_core::log::debug(kSyncPeopleTarget, "could not read this row; it is read again next pass",
                             {{"path", path}, {"error", describe_language_sync_error(record.error())}});
    // This kind matches neither branch of apply_person_answers, so the person and the edits naming
    // them stay untouched, and the other ids are still read.
    answers.push_back({id, Answer::Kind::read_later, std::nullopt});
  }
  return answers;
}

// Runs the step in one transaction: committed when it succeeds, rolled back when it fails.
template <class Step>
std::expected<void, std::string> in_transaction(db::Connection& c, Step&& step) {
  // Failures of the transaction and of the step both come back as text, so callers see one kind of
  // error.
  auto transaction = db::Transaction::begin(c);
  if (!transaction) return std::unexpected(transaction.error().message());
  // The rollback's own result is ignored so that the caller gets the error that caused it.
  if (auto done = step(); !done) {
    (void)transaction->rollback();
    return std::unexpected(done.error().to_string());
  }
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error().message());
  return {};
}

// The answers of one kind: the held people stored unlisted, the session edits naming people the
// cloud does not hold refused.
template <class Values, class Store>
std::expected<void, db::LibraryError> apply_person_answers(db::Connection& c, const Scope& scope,
                                                           std::span<const PersonAnswer<Values>> answers,
                                                           std::string_view group, std::string_view sentence,
                                                           Store store, PeopleSyncReport& counts) {
  using Answer = PersonAnswer<Values>;
  // Stops at the first failure and leaves the undoing to the caller's transaction; it must
  // therefore run inside one. Answers marked read later pass through without effect.
  for (const Answer& answer : answers) {
    if (answer.kind == Answer::Kind::held) {
      // The record can be read without a check because read_people_by_id gives each held answer
      // one. Other callers must keep to that.
      if (auto stored = store(c, scope, *answer.record); !stored) return stored;
      ++counts.read_by_id;
    } else if (answer.kind == Answer::Kind::not_held) {
      auto edits = lib::list_session_edits_naming_person(c, scope, group, answer.asked_id);
      if (!edits) return std::unexpected(std::move(edits.error()));
      // The ids are gathered in full before the loop, so refusing an edit does not disturb the
      // query that found it.
      for (const std::string& edit_id : *edits) {
        auto refused = lib::journal::refuse_session_link_edit_with_conflict(c, edit_id, sentence);
        if (!refused) return std::unexpected(std::move(refused.error()));
        // Counts only edits the call reports as refused: with three listed and two reported,
        // `refused` grows by 2.
        if (*refused) ++counts.refused;
      }
    }
  }
  return {};
}

bool is_uuid_text(const std::string& id) { return corvale_core::parse_uuid(id).has_value(); }

}  // namespace

// One object for the whole process, made on first use and handed out by mutable reference. Nothing
// here locks it, so set its hooks before passes on other threads read them.
PeopleSyncHooks& people_sync_hooks() {
  static PeopleSyncHooks hooks;
  return hooks;
}

cloud::SignInGuarded<std::expected<void, std::string>> store_cloud_people_lists(
    cloud::CloudState& state, const cloud::CloudSignIn& sign_in, db::Connection& c, const Scope& scope,
    std::span<const CloudDriverValues> drivers, std::span<const CloudKartProfileValues> kart_profiles) {
  // The guard is outside the transaction, so none is opened for a sign-in that has ended. The
  // outer result tells whether the sign-in held, the inner one whether the lists were stored.
  return cloud::run_signed_in(state, sign_in, [&] {
    return in_transaction(c, [&]() -> std::expected<void, db::LibraryError> {
      if (auto stored = lib::store_cloud_driver_list(c, scope, drivers); !stored) {
        return std::unexpected(std::move(stored.error()));
      }
      // Shares the transaction with the drivers: if this list cannot be stored, the driver list is
      // rolled back as well.
      if (auto stored = lib::store_cloud_kart_profile_list(c, scope, kart_profiles); !stored) {
        return std::unexpected(std::move(stored.error()));
      }
      return {};
    });
  });
}

std::expected<std::pair<std::vector<std::string>, std::vector<std::string>>, std::string> list_people_ids_for_fetch(
    const lib::LibraryConnection& library, const Scope& scope) {
  using Ids = std::pair<std::vector<std::string>, std::vector<std::string>>;
  // All three queries run under one hold of the lock, so they describe the same state of the
  // library.
  auto chosen = lib::with_library_lock(library, [&](db::Connection& c) -> std::expected<Ids, db::LibraryError> {
    auto drivers = lib::list_unknown_session_driver_ids(c, scope);
    if (!drivers) return std::unexpected(std::move(drivers.error()));
    auto named_drivers = lib::list_person_ids_to_fetch(c, scope, "driver");
    if (!named_drivers) return std::unexpected(std::move(named_drivers.error()));
    auto kart_profiles = lib::list_person_ids_to_fetch(c, scope, "kart_profile");
    if (!kart_profiles) return std::unexpected(std::move(kart_profiles.error()));
    // Driver ids come from two queries that can name the same person. Sorting first is needed
    // because unique drops only neighbours: b, a and a become a, a, b and then a, b, which saves a
    // second request for a. Kart profile ids come from one query and are not merged.
    drivers->insert(drivers->end(), named_drivers->begin(), named_drivers->end());
    std::ranges::sort(*drivers);
    drivers->erase(std::unique(drivers->begin(), drivers->end()), drivers->end());
    return Ids{std::move(*drivers), std::move(*kart_profiles)};
  });
  // A lock failure is already text, while a failed query is a library error that has to be turned
  // into text.
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  if (!*chosen) return std::unexpected(chosen->error().to_string());
  Ids ids = std::move(**chosen);
  // Only a UUID is ever sent to the cloud as a person's id.
  std::erase_if(ids.first, [](const std::string& id) { return !is_uuid_text(id); });
  // An id that is not a UUID is dropped silently. It gets no answer, so no edit naming it is
  // refused on its account.
  std::erase_if(ids.second, [](const std::string& id) { return !is_uuid_text(id); });
  return ids;
}

std::expected<void, std::string> apply_cloud_person_records(db::Connection& c, const Scope& scope,
                                                            std::span<const DriverAnswer> drivers,
                                                            std::span<const KartProfileAnswer> kart_profiles,
                                                            PeopleSyncReport& counts, const PeopleSyncHooks& hooks) {
  // Counted apart from `counts` and added only after the commit, so that a rolled back step does
  // not report people or edits that were never stored.
  PeopleSyncReport added;
  auto applied = in_transaction(c, [&]() -> std::expected<void, db::LibraryError> {
    if (auto done = apply_person_answers<CloudDriverValues>(c, scope, drivers, "driver", "Driver not found",
                                                            lib::store_fetched_driver, added);
        !done) {
      return done;
    }
    if (auto done = apply_person_answers<CloudKartProfileValues>(c, scope, kart_profiles, "kart_profile",
                                                                 "Kart profile not found",
                                                                 lib::store_fetched_kart_profile, added);
        !done) {
      return done;
    }
    // Runs after both kinds are applied and in the same transaction, so it already sees the people
    // stored just above.
    auto links = lib::journal::show_waiting_people_links(c, scope);
    if (!links) return std::unexpected(std::move(links.error()));
    added.shown += *links;
    // The hook is optional. When set, its failure rolls back the whole step, the stored people
    // included, and its count joins that of the links in `shown`.
    if (hooks.apply_waiting_readings) {
      auto readings = hooks.apply_waiting_readings(c, scope);
      if (!readings) return std::unexpected(std::move(readings.error()));
      added.shown += *readings;
    }
    return {};
  });
  if (!applied) return applied;
  counts.read_by_id += added.read_by_id;
  counts.refused += added.refused;
  counts.shown += added.shown;
  return {};
}

cloud::SignInGuarded<std::expected<void, std::string>> store_cloud_person_answers_signed_in(
    cloud::CloudState& state, const cloud::CloudSignIn& sign_in, db::Connection& c, const Scope& scope,
    std::span<const DriverAnswer> drivers, std::span<const KartProfileAnswer> kart_profiles, PeopleSyncReport& counts,
    const PeopleSyncHooks& hooks) {
  // When the sign-in no longer holds, nothing is applied and `counts` stays as it was.
  return cloud::run_signed_in(state, sign_in,
                       [&] { return apply_cloud_person_records(c, scope, drivers, kart_profiles, counts, hooks); });
}

// The order matters: lists are read, then stored, then the missing ids are chosen from the
// library, read one by one and applied. An error at a later step leaves the lists stored, since
// their transaction has been committed by then.
PeopleSyncOutcome run_people_sync(const lib::LibraryConnection& library, const cloud::CloudClient& client, cloud::CloudState& state,
                                  const cloud::CloudSignIn& sign_in, cloud::ServerCompatState& compat,
                                  const PeopleSyncHooks& hooks) {
  const Scope scope = lib::journal::make_sync_scope(client.base_url, sign_in.user_id);
  if (!cloud::is_same_sign_in(state, sign_in)) return std::unexpected("stopped");
  // Unpacked in layers below: first the lock, then the query, then the answer itself.
  auto carried = lib::with_library_lock(
      library, [&](db::Connection& c) { return lib::journal::feed_carries_people_kinds(c, scope); });
  if (!carried) return std::unexpected(std::move(carried.error()));
  if (!*carried) return std::unexpected((*carried).error().to_string());
  // Ends before any request, with `feed_carries` set and no counts filled in, which is how the log
  // tells this case from an empty account.
  if (**carried) return PeopleSyncReport{.feed_carries = true};

  auto drivers = read_people_list<cloud::CloudDriver>(compat, client, "/drivers", "the drivers", "drivers",
                                                      driver_values);
  if (!drivers) return std::unexpected(std::move(drivers.error()));
  // read_people_list does not look at the sign-in, so it is checked here before the second
  // request. The check after that request is made by the guarded store.
  if (!cloud::is_same_sign_in(state, sign_in)) return std::unexpected("stopped");
  auto kart_profiles = read_people_list<cloud::CloudKartProfile>(compat, client, "/kart-profiles",
                                                                 "the kart profiles", "kart profiles",
                                                                 kart_profile_values);
  if (!kart_profiles) return std::unexpected(std::move(kart_profiles.error()));
  // These two are the lengths of the lists as read, not the number of rows changed.
  PeopleSyncReport report{.drivers = drivers->size(), .kart_profiles = kart_profiles->size()};

  // The lists go in before ids are chosen, so that list_people_ids_for_fetch asks a library that
  // already holds them.
  auto lists = lib::with_library_lock(library, [&](db::Connection& c) {
    return store_cloud_people_lists(state, sign_in, c, scope, *drivers, *kart_profiles);
  });
  // Three layers again: the lock, the sign-in guard, then the store. An empty guard becomes
  // "stopped".
  if (!lists) return std::unexpected(std::move(lists.error()));
  if (!*lists) return std::unexpected("stopped");
  if (!**lists) return std::unexpected((*lists)->error());

  auto ids = list_people_ids_for_fetch(library, scope);
  if (!ids) return std::unexpected(std::move(ids.error()));
  auto driver_answers = read_people_by_id<cloud::CloudDriver>(compat, client, state, sign_in, "/drivers/",
                                                              ids->first, driver_values);
  // A refused sign-in or a missing answer among the drivers ends the run before any kart profile
  // is read by id.
  if (!driver_answers) return std::unexpected(std::move(driver_answers.error()));
  auto kart_answers = read_people_by_id<cloud::CloudKartProfile>(compat, client, state, sign_in, "/kart-profiles/",
                                                                 ids->second, kart_profile_values);
  if (!kart_answers) return std::unexpected(std::move(kart_answers.error()));

  // Both kinds are applied together under one hold of the lock, and `report` gains its remaining
  // counts only if that succeeds.
  auto applied = lib::with_library_lock(library, [&](db::Connection& c) {
    return store_cloud_person_answers_signed_in(state, sign_in, c, scope, *driver_answers, *kart_answers, report,
                                                hooks);
  });
  if (!applied) return std::unexpected(std::move(applied.error()));
  if (!*applied) return std::unexpected("stopped");
  if (!**applied) return std::unexpected((*applied)->error());
  return report;
}

void log_people_sync_outcome(const lib::LibraryConnection& library, cloud::CloudState& state, const cloud::CloudSignIn& sign_in,
                             const PeopleSyncOutcome& outcome) {
  // Handled before the sign-in check below and without a log line; the expiry is written under the
  // library lock, and a failure to take the lock is ignored.
  if (!outcome && outcome.error() == "unauthorized") {
    (void)lib::with_library_lock(library,
                                 [&](db::Connection& c) { return cloud::mark_sign_in_expired(c, state, sign_in); });
    return;
  }
  // After a change of sign-in nothing is logged, so a run that stopped for that reason ends
  // silently.
  if (!cloud::is_same_sign_in(state, sign_in)) return;
  // "offline" arrives here as well, logged as a warning with that word as its error.
  if (!outcome) {
    corvale_core::log::warn(kSyncPeopleTarget, "could not read the cloud's drivers and kart profiles",
                            {{"base_url", sign_in.base_url}, {"error", outcome.error()}});
  } else if (outcome->feed_carries) {
    corvale_core::log::debug(kSyncPeopleTarget, "the change feed carries the drivers and kart profiles; no list read",
                             {{"base_url", sign_in.base_url}});
  } else {
    corvale_core::log::info(kSyncPeopleTarget, "read the cloud's drivers and kart profiles",
                            {{"base_url", sign_in.base_url},
                             {"drivers", outcome->drivers},
                             {"kart_profiles", outcome->kart_profiles},
                             {"read_by_id", outcome->read_by_id},
                             {"refused", outcome->refused},
                             {"shown", outcome->shown}});
  }
}

}  // namespace corvale_desktop::sync
