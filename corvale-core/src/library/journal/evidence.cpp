/*
 * Gives each new journal edit its time evidence and id, keeps the measurements of the cloud's
 * clock, and reads the stamps that tell where an edit came from. For a single edit,
 * `next_edit_evidence` advances the time past the last stored one and `store_last_edit_marks` then
 * makes the id from that advanced time and saves both marks. `EditMarksRun` does the same for many
 * edits in memory, with one read before and one write after. Both ways share the same two
 * settings, so they must not be interleaved within a run. Measurements are used later, when an
 * evidence is converted to the cloud's clock.
 */
#include "library/journal/evidence.hpp"

#include <algorithm>
#include <limits>

#include "base/json/json.hpp"
#include "base/numeric.hpp"
#include "base/time_text.hpp"
#include "library/settings.hpp"

namespace corvale_core::library::journal {

namespace {

constexpr std::string_view kLastEditId = "sync_last_edit_id";
constexpr std::string_view kLastEditEvidence = "sync_last_edit_evidence";
constexpr std::int64_t kMeasuredBootsKept = 20;
constexpr std::int64_t kOneHourMs = 3'600'000;

// The empty text in the key column stands for an unknown boot and becomes an absent id again. Such
// a measurement can therefore never count as the same boot in `time_evidence_edit_ms`.
std::expected<std::optional<Measurement>, db::Error> read_measurement_row(const db::Row& row) {
  auto columns = row.columns<std::string, std::int64_t, std::int64_t, std::optional<std::int64_t>>();
  if (!columns) return std::unexpected(std::move(columns.error()));
  auto& [boot_id, server_ms, wall_ms, monotonic_ms] = *columns;
  Measurement m{server_ms, wall_ms, monotonic_ms, std::nullopt};
  if (!boot_id.empty()) m.boot_id = std::move(boot_id);
  return m;
}

// Finding no row is an ordinary answer here, an empty optional; any other database error is passed
// on.
std::expected<std::optional<Measurement>, LibraryError> query_measurement(db::Connection& connection,
                                                                         std::string_view sql,
                                                                         std::initializer_list<db::Param> params) {
  auto statement = connection.prepare_cached(sql);
  if (!statement) return std::unexpected(LibraryError(std::move(statement.error())));
  auto found = (*statement)->query_row(params, read_measurement_row);
  if (!found) {
    if (found.error().is_no_rows()) return std::nullopt;
    return std::unexpected(LibraryError(std::move(found.error())));
  }
  return std::move(*found);
}

// Null for a value that is no object, a missing member or a member that is no text, so callers
// need one test for all three. The pointer leads into the given value.
const std::string* string_member(const json::JsonValue& value, std::string_view name) {
  const json::JsonObject* object = value.as_object();
  if (object == nullptr) return nullptr;
  const json::JsonValue* member = object->find(name);
  return member != nullptr ? member->as_string() : nullptr;
}

}  // namespace

TimeEvidence clock_evidence(const runtime::Clock& clock) {
  TimeEvidence now;
  now.wall_ms = clock.wall_ms();
  now.monotonic_ms = clock.monotonic_ms();
  if (std::string boot = clock.boot_id(); !boot.empty()) now.boot_id = std::move(boot);
  return now;
}

std::expected<TimeEvidence, LibraryError> evidence_now(db::Connection& connection, const runtime::Clock& clock) {
  TimeEvidence now = clock_evidence(clock);
  // Needs the boot id set by `clock_evidence`, since the lookup prefers the measurement of that
  // boot.
  auto measurement = read_clock_measurement(connection, now.boot_id);
  if (!measurement) return std::unexpected(std::move(measurement.error()));
  now.measurement = std::move(*measurement);
  return now;
}

// With a last wall time of 10000, a now from 9000 to 10000 becomes 10001. A now of 8999 is kept,
// as a clock set back further than the window is not pulled forward, and 10001 is kept because it
// is already later.
TimeEvidence advance_edit_evidence(const TimeEvidence& now, const std::optional<TimeEvidence>& last) {
  TimeEvidence out = now;
  if (!last) return out;
  const std::int64_t low = numeric::saturating_sub(last->wall_ms, 1000);
  const std::int64_t next = numeric::saturating_add(last->wall_ms, 1);
  if (now.wall_ms >= low && now.wall_ms < next) out.wall_ms = next;
  // Monotonic readings of different boots have no common origin, so they are compared only when
  // both boot ids are known and equal. With a last reading of 500, a now of 480 becomes 501.
  const bool same_boot = now.boot_id && last->boot_id && *now.boot_id == *last->boot_id;
  if (same_boot && now.monotonic_ms && last->monotonic_ms) {
    out.monotonic_ms = std::max(*now.monotonic_ms, numeric::saturating_add(*last->monotonic_ms, 1));
  }
  return out;
}

namespace {

// The stored last evidence; an unreadable text counts as none.
std::expected<std::optional<TimeEvidence>, LibraryError> read_last_edit_evidence(db::Connection& connection) {
  auto stored = get_setting(connection, kLastEditEvidence);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::nullopt;
  auto read = json::parse<TimeEvidence>(**stored);
  if (!read) return std::nullopt;
  return std::move(*read);
}

// The stored last edit id; an unreadable text counts as none.
std::expected<std::optional<Uuid>, LibraryError> read_last_edit_id(db::Connection& connection) {
  auto stored = get_setting(connection, kLastEditId);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::nullopt;
  auto read = parse_uuid(**stored);
  if (!read) return std::nullopt;
  return *read;
}

// Two separate writes: if the second fails the first has already been made, so the marks stay a
// pair only when the caller's savepoint is rolled back on an error.
std::expected<void, LibraryError> write_last_edit_marks(db::Connection& connection, const EditMarks& marks) {
  if (auto written = set_setting(connection, kLastEditId, marks.edit_id); !written) {
    return std::unexpected(std::move(written.error()));
  }
  if (auto written = set_setting(connection, kLastEditEvidence, marks.evidence_text); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return {};
}

}  // namespace

// Until the marks are stored, a second call advances from the same last evidence and can give the
// same time again.
std::expected<TimeEvidence, LibraryError> next_edit_evidence(db::Connection& connection, const TimeEvidence& now) {
  auto last = read_last_edit_evidence(connection);
  if (!last) return std::unexpected(std::move(last.error()));
  return advance_edit_evidence(now, *last);
}

std::expected<EditMarks, LibraryError> store_last_edit_marks(db::Connection& connection,
                                                             const TimeEvidence& evidence) {
  return store_last_edit_marks(connection, evidence, random_edit_id_bits());
}

// Takes the evidence as given and does not advance it, so it should come from
// `next_edit_evidence`.
std::expected<EditMarks, LibraryError> store_last_edit_marks(db::Connection& connection,
                                                             const TimeEvidence& evidence, EditIdRandom random) {
  auto last = read_last_edit_id(connection);
  if (!last) return std::unexpected(std::move(last.error()));
  // The id is made from the same wall time that is stored as evidence, so the two marks describe
  // one moment.
  EditMarks marks{to_string(next_edit_id(*last, evidence.wall_ms, random)), serialize_time_evidence(evidence)};
  if (auto written = write_last_edit_marks(connection, marks); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return marks;
}

// Settings that are missing or unreadable leave the run without a last mark, and its first edit
// then keeps its own time.
std::expected<EditMarksRun, LibraryError> EditMarksRun::read(db::Connection& connection) {
  auto evidence = read_last_edit_evidence(connection);
  if (!evidence) return std::unexpected(std::move(evidence.error()));
  auto id = read_last_edit_id(connection);
  if (!id) return std::unexpected(std::move(id.error()));
  EditMarksRun run;
  run.last_evidence_ = std::move(*evidence);
  run.last_id_ = *id;
  return run;
}

// Changes only the run; nothing reaches the settings before `store`. With no earlier mark, three
// calls with a wall time of 10000 give 10000, 10001 and 10002.
EditMarksRun::Made EditMarksRun::next(const TimeEvidence& now) {
  Made made{advance_edit_evidence(now, last_evidence_), {}};
  const Uuid id = next_edit_id(last_id_, made.evidence.wall_ms, random_edit_id_bits());
  made.marks = EditMarks{to_string(id), serialize_time_evidence(made.evidence)};
  // The next call advances from these values, so they have to be the ones just made and not the
  // given now.
  last_evidence_ = made.evidence;
  last_id_ = id;
  last_marks_ = made.marks;
  return made;
}

std::expected<void, LibraryError> EditMarksRun::store(db::Connection& connection) const {
  // A run that made no edit leaves the stored marks as they were.
  if (!last_marks_) return {};
  return write_last_edit_marks(connection, *last_marks_);
}

std::string edit_time_text(const TimeEvidence& evidence) { return format_millis_rfc3339(evidence.wall_ms); }

std::optional<std::string> evidence_edit_time(const json::JsonValue& stamp) {
  if (!evidence_names_edit_device(stamp)) return std::nullopt;
  if (const std::string* time = string_member(stamp, "edit_time")) return *time;
  return std::nullopt;
}

std::string stamp_after_previous(const std::optional<std::string>& previous, std::string_view new_stamp) {
  const auto new_ms = parse_rfc3339_to_unix_ms(new_stamp);
  if (!new_ms) return std::string(new_stamp);
  std::int64_t result = *new_ms;
  if (previous) {
    if (auto p = parse_rfc3339_to_unix_ms(*previous)) {
      // With a new stamp of 12:00:00.000, a previous 12:00:00.000 gives 12:00:00.001 and a
      // previous 12:30:00.000 gives 12:30:00.001. A previous 14:00:00.000 is too far ahead to
      // follow, so the new stamp is used, as it is for an earlier or unreadable previous one.
      if (*p >= *new_ms && *p <= numeric::saturating_add(*new_ms, kOneHourMs))
        result = numeric::saturating_add(*p, 1);
    }
  }
  return format_millis_rfc3339(result);
}

std::expected<void, LibraryError> store_clock_measurement(db::Connection& connection,
                                                          const Measurement& measurement) {
  // A boot measured again keeps its row, so the update must also renew `measured_at`; otherwise
  // that boot would keep its old place in the order and could be cut as stale. Measurements
  // without a boot id all share the row of the empty text.
  auto stored = connection.execute_cached(
      "INSERT INTO sync_clock_measurements (boot_id, server_ms, wall_ms, monotonic_ms) VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT (boot_id) DO UPDATE SET server_ms = excluded.server_ms, wall_ms = excluded.wall_ms, "
      "monotonic_ms = excluded.monotonic_ms, measured_at = strftime('%Y-%m-%dT%H:%M:%fZ','now')",
      {measurement.boot_id.value_or(std::string()), measurement.server_ms, measurement.wall_ms,
       measurement.monotonic_ms});
  if (!stored) return std::unexpected(LibraryError(std::move(stored.error())));
  // Runs after the insert so that the new row counts among those kept. The row id settles equal
  // times, in the same order as the lookup of the newest measurement.
  auto cut = connection.execute_cached(
      "DELETE FROM sync_clock_measurements WHERE boot_id NOT IN (SELECT boot_id FROM sync_clock_measurements "
      "ORDER BY measured_at DESC, rowid DESC LIMIT ?1)",
      {kMeasuredBootsKept});
  if (!cut) return std::unexpected(LibraryError(std::move(cut.error())));
  return {};
}

std::expected<std::optional<Measurement>, LibraryError> read_clock_measurement(
    db::Connection& connection, const std::optional<std::string>& boot_id) {
  if (boot_id) {
    auto found = query_measurement(
        connection, "SELECT boot_id, server_ms, wall_ms, monotonic_ms FROM sync_clock_measurements WHERE boot_id = ?1",
        {*boot_id});
    // Returns on an error as well as on a hit; only an empty answer goes on to the newest
    // measurement.
    if (!found || *found) return found;
  }
  // This may come from another boot, whose monotonic reading is of no use here;
  // `time_evidence_edit_ms` then falls back to its wall clock offset.
  return query_measurement(connection,
                           "SELECT boot_id, server_ms, wall_ms, monotonic_ms FROM sync_clock_measurements "
                           "ORDER BY measured_at DESC, rowid DESC LIMIT 1",
                           {});
}

std::int64_t time_evidence_edit_ms(const TimeEvidence& evidence) {
  if (!evidence.measurement) return evidence.wall_ms;
  const Measurement& m = *evidence.measurement;
  const bool same_boot = evidence.boot_id && m.boot_id && *evidence.boot_id == *m.boot_id;
  // A wall clock changed since the measurement does not matter on this path. Measured at server
  // time 50000 and monotonic 1000, an edit at monotonic 4000 gives 53000. An edit made before the
  // measurement gives a negative difference and so an earlier time.
  if (same_boot && evidence.monotonic_ms && m.monotonic_ms) {
    return numeric::saturating_add(m.server_ms,
                                   numeric::saturating_sub(*evidence.monotonic_ms, *m.monotonic_ms));
  }
  // Measured at server time 50000 and wall time 48000, the offset is 2000, so an edit at wall time
  // 60000 gives 62000.
  return numeric::saturating_add(evidence.wall_ms, numeric::saturating_sub(m.server_ms, m.wall_ms));
}

bool evidence_names_edit_device(const json::JsonValue& stamp) {
  const std::string* edit_id = string_member(stamp, "edit_id");
  if (edit_id == nullptr) return false;
  auto uuid = parse_uuid(*edit_id);
  if (!uuid || uuid->is_nil()) return false;
  const std::string* device = string_member(stamp, "edit_device");
  // A missing device still counts as naming an edit, because the id alone is enough.
  return device == nullptr || *device != "unknown";
}

// A stamp without a readable device ends as "other_device".
std::string_view edit_device_source(const json::JsonValue& stamp, std::string_view device_id) {
  const std::string* device = string_member(stamp, "edit_device");
  if (device != nullptr && *device == device_id) return "this_mac";
  if (device != nullptr && *device == "web") return "web";
  return "other_device";
}

ConflictSide classify_edit_evidence(const json::JsonValue& value, const json::JsonValue& stamp,
                                    std::string_view device_id) {
  // Only an object can be "cloud". A stamp that is null or another non-object value passes on and
  // ends as "other_device" without a time.
  if (stamp.is_object() && !evidence_names_edit_device(stamp)) return ConflictSide{"cloud", std::nullopt, value};
  ConflictSide side{std::string(edit_device_source(stamp, device_id)), std::nullopt, value};
  if (const std::string* time = string_member(stamp, "edit_time")) side.time = *time;
  return side;
}

}  // namespace corvale_core::library::journal
