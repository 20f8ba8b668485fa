/*
 * Answers the requests on track log readings: the person who signs them, the readings of a day,
 * creating and editing one, and clearing a day's late changes. A create or edit becomes a
 * WriteRequest whose edit id is looked up first, so a request sent twice gets its stored outcome
 * and is not applied again. A new request passes the model's checks, then the journal write and
 * its outcome commit in one transaction. Successes and the refusals that go through record_refusal
 * are stored under the edit id; answers such as 404, 409 and 503 are not, which leaves the id free
 * for another try.
 */
#include "seam/track_log.hpp"

#include <optional>
#include <string>
#include <variant>

#include "base/db/guards.hpp"
#include "base/uuid.hpp"
#include "library/journal/evidence.hpp"
#include "library/journal/journal.hpp"
#include "library/journal/log_records.hpp"
#include "library/journal/people_edits.hpp"
#include "library/people.hpp"
#include "library/people_aliases.hpp"
#include "library/track_log.hpp"
#include "library/track_log_answers.hpp"
#include "library/track_log_journal.hpp"
#include "track_log.hpp"
#include "track_log_parse.hpp"

namespace corvale_desktop::seam {

namespace {

namespace core = corvale_core;
namespace db = corvale_core::db;
namespace library = corvale_core::library;
namespace journal = corvale_core::library::journal;
using corvale_core::Scope;
using corvale_core::TrackLogRefusal;
using json::JsonObject;
using json::JsonValue;

constexpr std::string_view kRecordType = "track_log_entry";
// Goes into the content hash of both creates and edits. With another value here, a repeated
// request would no longer match the hash stored for its edit id and would be answered
// edit_id_reused.
constexpr std::string_view kWebDevice = "web";
// The one group that is written through the delete and restore steps of the journal; the other
// groups are written as ordinary record edits.
constexpr std::string_view kDeletedGroup = "deleted";

// A refusal of this module: its code, status and sentence.
struct Coded {
  // The views do not own their text. They are filled from string literals, which live as long as
  // the program; a text built at run time must not be put here.
  std::string_view code;
  std::uint16_t status;
  std::string_view sentence;
};

constexpr Coded kBadRequest{"bad_request", 400, "The request is not valid."};
constexpr Coded kSignIn{"sign_in", 400, "Sign in once on the Cloud screen to add readings on this computer."};
constexpr Coded kDayInvalid{"day_invalid", 400, "The day is not valid."};
constexpr Coded kReadingNotFound{"reading_not_found", 404, "Reading not found"};
constexpr Coded kRecordExists{"record_exists", 409, "This record already exists."};
constexpr Coded kReadingChanged{"reading_changed", 409, "This reading changed. Reload it."};
constexpr Coded kEditIdReused{"edit_id_reused", 422, "This edit id was already used for a different edit."};
constexpr Coded kGroupInvalid{"group_invalid", 422, "This value is not valid for this part of a reading."};
constexpr Coded kPurgedReading{"purged_reading", 422, "This reading was removed after 30 days in the trash."};
constexpr Coded kReadingRefused{"reading_refused", 422,
                                "This reading was not saved in the cloud, so it takes no change."};
constexpr Coded kNeedsNewerRelease{"needs_newer_release", 503, "This change needs a newer release of Corvale."};

SeamAnswer answer(const Coded& coded) { return answer_error_with_code(coded.status, coded.sentence, coded.code); }

// None means the bytes are not JSON. The callers answer that, and JSON that is not an object, with
// the same bad_request.
std::optional<JsonValue> read_body(std::span<const std::uint8_t> body) {
  auto value = json::parse_json_value_bytes(body);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// The member as a hyphenated lower-case UUID text; none when missing, not a text or not a UUID.
std::optional<std::string> read_uuid_field(const JsonObject& object, std::string_view key) {
  const JsonValue* member = object.find(key);
  const std::string* text = member ? member->as_string() : nullptr;
  if (!text) return std::nullopt;
  auto id = core::parse_uuid(*text);
  if (!id) return std::nullopt;
  // The id is written out again from its parsed form, so an id sent in upper case and the same id
  // in lower case find the same stored outcome.
  return core::to_string(*id);
}

// The current account, or the answer that ends the request (none is sign_in).
std::expected<Scope, SeamAnswer> require_scope(db::Connection& connection) {
  // Used by the writes, which need an account. The reads of the person and of a day ask for the
  // scope themselves, because having none is a normal, empty answer there.
  auto scope = library::current_people_scope(connection);
  if (!scope) return std::unexpected(answer_library_failure(scope.error()));
  if (!*scope) return std::unexpected(answer(kSignIn));
  return std::move(**scope);
}

// One write request: its edit id, the reading it names and the hash of its content.
struct WriteRequest {
  // The scope is part of the request because outcomes are looked up by edit id alone: the account
  // has to be compared afterwards.
  Scope scope;
  std::string edit_id;
  std::string record_id;
  std::string content_sha256;
};

// Stores the request's outcome; none when stored, else the failure's answer.
std::optional<SeamAnswer> record_outcome(db::Connection& connection, const WriteRequest& request,
                                         std::uint16_t status, std::optional<std::string_view> code,
                                         std::optional<std::string_view> sentence) {
  // The code and sentence are stored as text, so a repeated refusal is answered in the words of
  // the first time. A success carries neither.
  const library::TrackLogRouteOutcome outcome{
      .base_url = request.scope.base_url,
      .account_user_id = request.scope.account_user_id,
      .record_id = request.record_id,
      .content_sha256 = request.content_sha256,
      .status = status,
      .code = code ? std::optional<std::string>(*code) : std::nullopt,
      .sentence = sentence ? std::optional<std::string>(*sentence) : std::nullopt};
  auto stored = library::store_track_log_route_outcome(connection, request.edit_id, outcome);
  if (!stored) return answer_library_failure(stored.error());
  return std::nullopt;
}

// Records the refusal as the request's outcome and answers it 422.
SeamAnswer record_refusal(db::Connection& connection, const WriteRequest& request, std::string_view code,
                          std::string_view sentence) {
  // The outcome is stored before the refusal is answered. If it cannot be stored, that failure is
  // the answer, since a refusal without a stored outcome could turn out differently when the
  // request is repeated.
  if (auto failed = record_outcome(connection, request, 422, code, sentence)) return std::move(*failed);
  return answer_error_with_code(422, sentence, code);
}

SeamAnswer record_refusal(db::Connection& connection, const WriteRequest& request, const TrackLogRefusal& refusal) {
  return record_refusal(connection, request, refusal.code, refusal.sentence);
}

// Takes only the code and sentence; the status is 422 whatever the constant says. Pass only
// constants whose own status is 422, as kPurgedReading and kReadingRefused are, or the first
// answer will differ from that constant's status.
SeamAnswer record_refusal(db::Connection& connection, const WriteRequest& request, const Coded& coded) {
  return record_refusal(connection, request, coded.code, coded.sentence);
}

// A rejection of the model: a refusal is recorded and answered 422; a form this release does not
// handle is answered 503 and not recorded.
SeamAnswer answer_rejection(db::Connection& connection, const WriteRequest& request,
                            const core::TrackLogRejection& rejection) {
  if (const auto* refusal = std::get_if<TrackLogRefusal>(&rejection)) return record_refusal(connection, request, *refusal);
  // Nothing is stored here, so the same edit id can be sent again and is then judged afresh.
  return answer(kNeedsNewerRelease);
}

// 200 {"entry": view}, or 404 when the scope holds no such reading.
SeamAnswer answer_track_log_entry(db::Connection& connection, const Scope& scope, std::string_view id,
                                  std::int64_t now_ms) {
  auto view = library::read_track_log_entry_answer(connection, scope, id, now_ms);
  if (!view) return answer_library_failure(view.error());
  if (!*view) return answer(kReadingNotFound);
  return answer_json(200, JsonObject({{"entry", std::move(**view)}}));
}

// A failed write of a reading: a reading that is not there is 404, a value the storage refuses 422.
SeamAnswer answer_track_log_read_error(const journal::JournalLogError& error) {
  if (std::holds_alternative<journal::TrackLogEntryNotFound>(error)) return answer(kReadingNotFound);
  // std::get throws when the error holds another alternative, so a new kind of journal error needs
  // its own branch before this line.
  return answer_library_failure(std::get<db::LibraryError>(error));
}

// An invalid value and a refused one share a single answer. What is left is taken to be a library
// error, and std::get throws if it is not, so any further kind must be handled before the last
// line.
SeamAnswer answer_edit_error(const journal::SessionEditError& error) {
  if (error.is_not_found()) return answer(kReadingNotFound);
  if (error.is_invalid() || error.is_refused()) return answer(kGroupInvalid);
  return answer_library_failure(std::get<db::LibraryError>(error.error));
}

// The answer of an edit id that already has an outcome.
SeamAnswer check_edit_id_reuse(db::Connection& connection, const WriteRequest& request,
                               const library::TrackLogRouteOutcome& stored, std::int64_t now_ms) {
  // All three must match. The same edit id with a changed body, or with the same body from another
  // account or server address, is a different edit and does not get the stored answer.
  if (stored.content_sha256 != request.content_sha256 || stored.base_url != request.scope.base_url ||
      stored.account_user_id != request.scope.account_user_id)
    return answer(kEditIdReused);
  // A success is not replayed from stored text: the reading is read again, so the answer shows it
  // as it stands now, with any later edits, and can be a 404 if it can no longer be found.
  if (stored.status == 200) return answer_track_log_entry(connection, request.scope, stored.record_id, now_ms);
  // A stored refusal keeps its status, code and sentence; the bad_request texts fill in only when
  // the row has none.
  return answer_error_with_code(stored.status, stored.sentence.value_or(std::string(kBadRequest.sentence)),
                                stored.code.value_or(std::string(kBadRequest.code)));
}

// The stored outcome of the edit id answered again, or none when the id is new.
std::expected<std::optional<SeamAnswer>, SeamAnswer> answer_repeated(db::Connection& connection,
                                                                     const WriteRequest& request, std::int64_t now_ms) {
  // There are three results: a failure of the lookup itself, an empty optional for a new edit id,
  // and an answer that ends the request.
  auto stored = library::read_track_log_route_outcome(connection, request.edit_id);
  if (!stored) return std::unexpected(answer_library_failure(stored.error()));
  if (!*stored) return std::nullopt;
  return check_edit_id_reuse(connection, request, **stored, now_ms);
}

std::expected<core::TimeEvidence, SeamAnswer> clock_stamp(db::Connection& connection,
                                                         const core::runtime::Clock& clock) {
  auto now = journal::evidence_now(connection, clock);
  if (!now) return std::unexpected(answer_library_failure(now.error()));
  return std::move(*now);
}

// The answer is prepared before the commit and handed back only if the commit succeeds. A failed
// commit replaces it, so the page is not told of a write that was lost.
SeamAnswer commit(db::Transaction& transaction, SeamAnswer done) {
  if (auto committed = transaction.commit(); !committed)
    return answer_library_failure(db::LibraryError(std::move(committed.error())));
  return done;
}

// The checks and the store of a new reading, after its request was read.
SeamAnswer create_checked(db::Connection& connection, const WriteRequest& request, const JsonValue& value,
                          const core::runtime::Clock& clock) {
  const std::int64_t now_ms = clock.wall_ms();
  // This has to come before the record_exists check. A create that is sent twice would otherwise
  // find the reading it made itself and be answered 409 instead of 200.
  auto repeated = answer_repeated(connection, request, now_ms);
  if (!repeated) return std::move(repeated.error());
  if (*repeated) return std::move(**repeated);
  // The refusals from here to the day count are recorded before the transaction below begins, so
  // they do not depend on its commit.
  if (auto size = core::check_track_log_edit_size(value); !size) return record_refusal(connection, request, size.error());
  auto entry = core::parse_track_log_entry_create(value, now_ms);
  if (!entry) return answer_rejection(connection, request, entry.error());
  auto existing = library::canonical_people_id(connection, request.scope, kRecordType, request.record_id);
  if (!existing) return answer_library_failure(existing.error());
  // This conflict is answered without an outcome, unlike the purged reading below.
  if (*existing) return answer(kRecordExists);
  auto tombstoned = library::is_track_log_tombstoned(connection, request.scope, request.record_id);
  if (!tombstoned) return answer_library_failure(tombstoned.error());
  // A removed reading no longer shows up as existing, so its id is checked separately; without
  // this a create could bring it back under the same id.
  if (*tombstoned) return record_refusal(connection, request, kPurgedReading);
  // Facts without a day text are counted under an empty day instead of following a null pointer.
  const std::string* day = entry->facts.find("day") ? entry->facts.find("day")->as_string() : nullptr;
  auto readings = library::count_track_log_entries_of_day(connection, request.scope, day ? *day : std::string());
  if (!readings) return answer_library_failure(readings.error());
  // The count covers the readings already stored for the day; the new one is not in it yet.
  if (auto room = core::check_day_reading_count(*readings); !room) return record_refusal(connection, request, room.error());
  // Fetched before the transaction begins, so rolling back the reading does not take a newly made
  // device id with it.
  auto device_id = journal::get_or_create_device_id(connection);
  if (!device_id) return answer_error(500, kOperationFailed);

  auto transaction = db::Transaction::begin(connection);
  if (!transaction) return answer_library_failure(db::LibraryError(std::move(transaction.error())));
  auto now = clock_stamp(connection, clock);
  if (!now) return std::move(now.error());
  library::TrackLogJournalSteps steps;
  auto created =
      journal::run_journal_log_create(connection, request.scope, request.record_id, *entry, *device_id, *now, steps);
  if (!created) return answer_track_log_read_error(created.error());
  // The outcome is written in the same transaction as the reading. With separate commits, a stop
  // between them could leave a reading whose edit id looks new, and the repeated request would be
  // answered record_exists.
  if (auto failed = record_outcome(connection, request, 200, std::nullopt, std::nullopt)) return std::move(*failed);
  // The argument is evaluated before commit runs, so the entry is read inside the transaction and
  // already includes the new reading.
  return commit(*transaction, answer_track_log_entry(connection, request.scope, request.record_id, now_ms));
}

// The edit of one group of a stored reading, inside the request's transaction.
SeamAnswer apply_track_log_entry_edit(db::Connection& connection, const WriteRequest& request, std::string_view group,
                                      const JsonValue& value, const JsonValue& base_stamp,
                                      const core::runtime::Clock& clock) {
  const std::int64_t now_ms = clock.wall_ms();
  auto resolved = library::canonical_people_id(connection, request.scope, kRecordType, request.record_id);
  if (!resolved) return answer_library_failure(resolved.error());
  // An id that resolves to nothing has two answers: a reading with a tombstone is a recorded 422,
  // and an id never seen here is an unrecorded 404.
  if (!*resolved) {
    auto tombstoned = library::is_track_log_tombstoned(connection, request.scope, request.record_id);
    if (!tombstoned) return answer_library_failure(tombstoned.error());
    if (*tombstoned) return record_refusal(connection, request, kPurgedReading);
    return answer(kReadingNotFound);
  }
  // The id in the path may resolve to another one. The reads and journal writes below use the
  // resolved id, while the stored outcome keeps the id that was asked for.
  const std::string& reading = **resolved;
  // The group name is checked before it is used to look up a stamp or write anything.
  if (auto known = core::check_track_log_edit_group(group); !known) return record_refusal(connection, request, known.error());
  auto current = library::read_track_log_group_stamp(connection, request.scope, reading, group);
  if (!current) return answer_library_failure(current.error());
  // The page sends the stamp it last saw for this group. If another edit has replaced it since,
  // the write stops with 409 and nothing is recorded, so the newer value is not overwritten.
  // Stamps are kept by group, so the comparison looks only at the group being edited.
  if (!core::same_track_log_edit_id(*current, base_stamp)) return answer(kReadingChanged);
  // The deleted group skips this check: a reading the cloud refused can still be moved to the
  // trash or back, but takes no other change.
  if (group != kDeletedGroup) {
    auto refused = library::is_track_log_entry_refused(connection, request.scope, reading);
    if (!refused) return answer_library_failure(refused.error());
    if (*refused) return record_refusal(connection, request, kReadingRefused);
  }
  if (auto size = core::check_track_log_edit_size(value); !size) return record_refusal(connection, request, size.error());
  auto facts = library::read_track_log_entry_facts(connection, request.scope, reading);
  if (!facts) return answer_library_failure(facts.error());
  if (!*facts) return answer(kReadingNotFound);
  // The new value is judged against the reading's current facts, not on its own, which is why the
  // facts are read just before.
  auto edited = core::parse_track_log_entry_edit(group, value, **facts, now_ms);
  if (!edited) return answer_rejection(connection, request, edited.error());
  auto now = clock_stamp(connection, clock);
  if (!now) return std::move(now.error());
  // For this group the value picks the step: true deletes the reading, and any other value the
  // parser accepts restores it.
  if (group == kDeletedGroup) {
    library::TrackLogJournalSteps steps;
    auto written = *edited == JsonValue(true)
                       ? journal::run_journal_log_delete(connection, request.scope, reading, *now, steps)
                       : journal::run_journal_log_restore(connection, request.scope, reading, *now, steps);
    if (!written) return answer_track_log_read_error(written.error());
  } else {
    auto written = journal::edit_people_record(connection, request.scope, kRecordType, reading, group, *edited, *now);
    if (!written) return answer_edit_error(written.error());
  }
  // Stored inside the caller's transaction, so the edit and its outcome are kept or lost together.
  if (auto failed = record_outcome(connection, request, 200, std::nullopt, std::nullopt)) return std::move(*failed);
  // Reads the reading back through the same connection before the caller commits, so the answer
  // already shows the edit.
  return answer_track_log_entry(connection, request.scope, reading, now_ms);
}

}  // namespace

// Answers null with status 200 both without an account and when the account has no person stored,
// so the page cannot tell the two apart from this answer.
SeamAnswer answer_track_log_person(db::Connection& connection) {
  auto scope = library::current_people_scope(connection);
  if (!scope) return answer_library_failure(scope.error());
  if (!*scope) return answer_json(200, nullptr);
  auto person = library::read_track_log_person(connection, **scope);
  if (!person) return answer_library_failure(person.error());
  if (!*person) return answer_json(200, nullptr);
  return answer_json(200, JsonObject({{"name", (*person)->name}, {"role", (*person)->role}}));
}

SeamAnswer put_track_log_person(db::Connection& connection, std::span<const std::uint8_t> body) {
  const auto value = read_body(body);
  const JsonObject* object = value ? value->as_object() : nullptr;
  const JsonValue* name = object ? object->find("name") : nullptr;
  const JsonValue* role = object ? object->find("role") : nullptr;
  // Name and role must both be there as texts. The shape is checked first, then the account, then
  // the content, so a malformed body is bad_request even when nobody is signed in.
  if (!name || !role || !name->as_string() || !role->as_string()) return answer(kBadRequest);
  auto scope = require_scope(connection);
  if (!scope) return std::move(scope.error());
  auto person = core::check_track_log_person(*name->as_string(), *role->as_string());
  // This refusal is not recorded, because the request carries no edit id under which it could be
  // repeated.
  if (!person) return answer_error_with_code(422, person.error().sentence, person.error().code);
  if (auto stored = library::store_track_log_person(connection, *scope, person->name, person->role); !stored)
    return answer_library_failure(stored.error());
  // The answer holds the name and role as the check returned them, which are also the ones stored,
  // rather than the texts in the body.
  return answer_json(200, JsonObject({{"name", person->name}, {"role", person->role}}));
}

SeamAnswer list_track_log_entries(db::Connection& connection, const ApiQuery& query,
                                  const core::runtime::Clock& clock) {
  const auto day = query_value(query, "day");
  // A missing day and an invalid one get the same answer, and both are tested before the account.
  if (!day || !core::is_valid_track_log_day(*day)) return answer(kDayInvalid);
  auto scope = library::current_people_scope(connection);
  if (!scope) return answer_library_failure(scope.error());
  const std::string day_text(*day);
  // Without an account the answer has the same three members with nothing in them, so the page can
  // read it like any other day.
  if (!*scope)
    return answer_json(200, JsonObject({{"day", day_text}, {"entries", json::JsonArray()}, {"late_change_readings", 0}}));
  auto entries = library::list_track_log_day_answers(connection, **scope, day_text, clock.wall_ms());
  if (!entries) return answer_library_failure(entries.error());
  auto late = library::count_track_log_late_changes(connection, **scope, day_text);
  if (!late) return answer_library_failure(late.error());
  return answer_json(
      200, JsonObject({{"day", day_text}, {"entries", std::move(*entries)}, {"late_change_readings", *late}}));
}

SeamAnswer create_track_log_entry(db::Connection& connection, std::span<const std::uint8_t> body,
                                  const core::runtime::Clock& clock) {
  const auto parsed = read_body(body);
  const JsonObject* object = parsed ? parsed->as_object() : nullptr;
  auto edit_id = object ? read_uuid_field(*object, "edit_id") : std::nullopt;
  auto record_id = object ? read_uuid_field(*object, "record_id") : std::nullopt;
  const JsonValue* value = object ? object->find("value") : nullptr;
  // Only the presence of value is tested here, so a null value goes on to the model's own checks.
  // The two ids must be valid UUID texts.
  if (!edit_id || !record_id || !value) return answer(kBadRequest);
  auto scope = require_scope(connection);
  if (!scope) return std::move(scope.error());
  // The body carries the record id itself, so no separate id is passed to the hash; an edit passes
  // the one from its path.
  const WriteRequest request{std::move(*scope), std::move(*edit_id), std::move(*record_id),
                             core::track_log_edit_content_sha256(kWebDevice, std::nullopt, *parsed)};
  return create_checked(connection, request, *value, clock);
}

SeamAnswer patch_track_log_entry(db::Connection& connection, std::string_view id, std::span<const std::uint8_t> body,
                                 const core::runtime::Clock& clock) {
  const auto path_id = core::parse_uuid(id);
  // A path that is not a UUID cannot name a reading, so it is answered as not found rather than as
  // a bad request.
  if (!path_id) return answer(kReadingNotFound);
  const auto parsed = read_body(body);
  const JsonObject* object = parsed ? parsed->as_object() : nullptr;
  auto edit_id = object ? read_uuid_field(*object, "edit_id") : std::nullopt;
  const JsonValue* group = object ? object->find("group") : nullptr;
  const JsonValue* value = object ? object->find("value") : nullptr;
  const JsonValue* base = object ? object->find("base") : nullptr;
  // The stamp sits one level down, as in {"base": {"stamp": ...}}. A missing base, a base that is
  // not an object and a missing stamp all end in bad_request, so an edit cannot skip the
  // comparison of stamps by leaving it out.
  const JsonValue* stamp = base && base->as_object() ? base->as_object()->find("stamp") : nullptr;
  if (!edit_id || !group || !group->as_string() || !value || !stamp) return answer(kBadRequest);
  auto scope = require_scope(connection);
  if (!scope) return std::move(scope.error());
  const std::string record_id = core::to_string(*path_id);
  // The id from the path is hashed along with the body. The same body and edit id sent to two
  // readings thus count as different edits, and the second is answered edit_id_reused. The members
  // are built from left to right, so record_id is copied and not moved: the hash still needs it.
  const WriteRequest request{std::move(*scope), std::move(*edit_id), record_id,
                             core::track_log_edit_content_sha256(kWebDevice, record_id, *parsed)};
  // Checked before the stamps are compared. A repeated edit would otherwise meet the stamp its
  // first run left behind and be answered reading_changed.
  auto repeated = answer_repeated(connection, request, clock.wall_ms());
  if (!repeated) return std::move(repeated.error());
  if (*repeated) return std::move(**repeated);

  auto transaction = db::Transaction::begin(connection);
  if (!transaction) return answer_library_failure(db::LibraryError(std::move(transaction.error())));
  SeamAnswer done = apply_track_log_entry_edit(connection, request, *group->as_string(), *value, *stamp, clock);
  // A 422 is committed like a 200, because record_refusal stores its outcome inside this
  // transaction and a rollback would lose it. A 404, 409 or 503 leaves neither an edit nor an
  // outcome.
  if (done.status != 200 && done.status != 422) return done;  // the transaction rolls back
  return commit(*transaction, std::move(done));
}

SeamAnswer delete_track_log_late_change(db::Connection& connection, std::string_view day) {
  if (!core::is_valid_track_log_day(day)) return answer(kDayInvalid);
  auto scope = library::current_people_scope(connection);
  if (!scope) return answer_library_failure(scope.error());
  // Without an account there are no late changes to clear, so the request succeeds with nothing
  // done.
  if (!*scope) return answer_no_content();
  if (auto cleared = library::delete_track_log_late_changes(connection, **scope, day); !cleared)
    return answer_library_failure(cleared.error());
  return answer_no_content();
}

}  // namespace corvale_desktop::seam
