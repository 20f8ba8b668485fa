#pragma once

// The journal's reads of its bookkeeping tables and of the library rows it weighs: one-row lookups
// (a value, a stamp, a revision, an open conflict) and the row readers of its list queries. None
// interprets a value: identifiers, times, JSON texts and enumeration words come back as stored and
// the journal's steps parse them. They run on the caller's connection, under its lock and savepoint.
//
// A one-row lookup prepares its statement, binds the values given (a count that differs from the
// statement's parameters is the parameter-count error), steps once and reads the first row; no row
// is the no-rows error, which the callers turn into an absent value. The value a local edit wrote
// and a group's local stamp are read by read_local_edit_value and read_local_stamp (record
// helpers). A list read (query_all with the statement and its row reader) reads every row in
// statement order; the first failure ends it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/db/statement.hpp"
#include "library/journal/laps.hpp"

namespace corvale_core::library::journal {

// ---------------------------------------------------------------------------------------------
// One-row lookups of the bookkeeping

// The value of one group of one record as the cloud last gave it.
struct ServerImageRow {
  std::string value;  // a JSON text
  std::optional<std::string> stamp;
  std::int64_t record_revision = 0;

  friend bool operator==(const ServerImageRow&, const ServerImageRow&) = default;
};

// An open conflict as the restore reads it.
struct ConflictRestoreRow {
  std::string session_id;
  std::string group_name;
  std::string kind;
  std::string replaced_value;  // a JSON text
  std::optional<std::string> restore_edit_id;
  std::string record_type;
  std::optional<std::string> record_id;
  std::optional<std::string> base_url;
  std::optional<std::string> account_user_id;

  friend bool operator==(const ConflictRestoreRow&, const ConflictRestoreRow&) = default;
};

// The key of one record's group in an account scope (the empty texts for unscoped session stamps).
struct GroupKey {
  std::string_view base_url;
  std::string_view account_user_id;
  std::string_view record_type;
  std::string_view record_key;
  std::string_view group_name;
};

// The evidence of a journal edit (JSON text).
std::expected<std::string, db::Error> query_track_log_record_row(db::Connection& connection, std::string_view edit_id);
// The evidence with which an unscoped session stamp's edit was first sent (none: never sent).
std::expected<std::optional<std::string>, db::Error> query_local_stamp_sent_evidence_row(
    db::Connection& connection, std::string_view session_id, std::string_view group_name);
// The same for a stamp in an account scope.
std::expected<std::optional<std::string>, db::Error> query_people_record_row_b(db::Connection& connection,
                                                                              const GroupKey& key);
// The edit time of the unscoped session stamp of the group "deleted".
std::expected<std::string, db::Error> query_local_deleted_stamp_time_row(db::Connection& connection,
                                                                         std::string_view session_id);
std::expected<ServerImageRow, db::Error> query_server_image_row(db::Connection& connection, const GroupKey& key);
std::expected<std::int64_t, db::Error> query_record_revision_row(db::Connection& connection,
                                                                 std::string_view base_url,
                                                                 std::string_view account_user_id,
                                                                 std::string_view record_type,
                                                                 std::string_view record_id);
// How many distinct revisions in (base_revision, current_revision] this computer's acknowledged
// edits of the session produced.
std::expected<std::int64_t, db::Error> query_acked_revision_count_row(
    db::Connection& connection, std::string_view base_url, std::string_view account_user_id,
    std::string_view session_cloud_id, std::int64_t base_revision, std::int64_t current_revision);
std::expected<std::string, db::Error> query_pull_state_horizon_row(db::Connection& connection,
                                                                   std::string_view base_url,
                                                                   std::string_view account_user_id);
std::expected<std::string, db::Error> query_setting_value(db::Connection& connection, std::string_view key);
std::expected<std::string, db::Error> query_lap_key_session_cloud_id_row(db::Connection& connection,
                                                                         std::string_view base_url,
                                                                         std::string_view account_user_id,
                                                                         std::string_view lap_record_id);
std::expected<ConflictRestoreRow, db::Error> query_open_conflict_row(db::Connection& connection,
                                                                     std::string_view conflict_id);
// 1 when an equal open unmatched-lap conflict exists (the scope compared with IS, so that absent
// matches NULL).
std::expected<std::int64_t, db::Error> query_unmatched_lap_conflict_row(
    db::Connection& connection, std::string_view session_id, std::string_view group_name, std::int64_t lap_number,
    std::string_view pulled_value, std::optional<std::string_view> base_url,
    std::optional<std::string_view> account_user_id);

// ---------------------------------------------------------------------------------------------
// One-row lookups of sessions, laps and tracks. Values come back as stored; a cloud id selected
// plainly keeps an empty text, one selected through NULLIF reads it as absent.

// The session's cloud id: the one statement behind the acknowledgement, the base revision, the
// stored server values and the session's record revision.
std::expected<std::optional<std::string>, db::Error> query_session_cloud_id_row(db::Connection& connection,
                                                                               std::string_view session_id);
// (session id, cloud id or none for an empty one).
using SessionCloudIds = std::pair<std::string, std::optional<std::string>>;
std::expected<SessionCloudIds, db::Error> query_session_cloud_ids_row(db::Connection& connection,
                                                                      std::string_view session_id);
std::expected<SessionCloudIds, db::Error> query_lap_session_cloud_ids_row(db::Connection& connection,
                                                                          std::string_view lap_id);
// The session of a journal edit, its cloud id as stored.
std::expected<SessionCloudIds, db::Error> query_journal_edit_session_row(db::Connection& connection,
                                                                         std::string_view edit_id);
// The newest live session holding the cloud id.
std::expected<std::string, db::Error> query_live_session_by_cloud_id_row(db::Connection& connection,
                                                                         std::string_view cloud_id);
std::expected<std::string, db::Error> query_other_session_with_cloud_id_row(db::Connection& connection,
                                                                            std::string_view cloud_id,
                                                                            std::string_view session_id);
// Whether the session is outside the trash.
std::expected<bool, db::Error> query_session_live_row(db::Connection& connection, std::string_view session_id);
// (cloud id, in the trash).
std::expected<std::pair<std::optional<std::string>, bool>, db::Error> query_session_cloud_state_row(
    db::Connection& connection, std::string_view session_id);

// The session columns from which the journal derives the current value of a session group.
struct SessionGroupColumns {
  std::optional<std::string> kart_class;  // `class`
  std::optional<std::string> session_type;
  std::optional<std::string> session_type_source;
  std::optional<std::string> track_id;
  std::string track_name;
  std::optional<std::string> track_confidence;
  std::optional<std::string> pilot;
  std::optional<std::string> pilot_source;
  std::optional<std::string> weather;
  std::optional<double> gps_offset_lat;
  std::optional<double> gps_offset_lon;
  std::optional<std::int64_t> sync_offset_ms;
  std::optional<std::string> sync_offset_source;
  std::optional<std::string> archived_at;
  std::optional<std::string> deleted_at;
  std::optional<std::string> driver_id;
  std::optional<std::string> kart_profile_id;
  std::optional<std::string> label;

  friend bool operator==(const SessionGroupColumns&, const SessionGroupColumns&) = default;
};
std::expected<SessionGroupColumns, db::Error> query_session_group_columns_row(db::Connection& connection,
                                                                             std::string_view session_id);
// The columns of `SessionGroupColumns`, in the order `read_session_group_columns` reads them from
// the row's column `first` on.
inline constexpr std::string_view kSessionGroupColumns =
    "class, session_type, session_type_source, track_id, track_name, track_confidence, pilot, pilot_source, "
    "weather, gps_offset_lat, gps_offset_lon, sync_offset_ms, sync_offset_source, archived_at, deleted_at, "
    "driver_id, kart_profile_id, label";
std::expected<SessionGroupColumns, db::Error> read_session_group_columns(const db::Row& row, int first);
// (lap type, its source) of a lap of the session.
std::expected<std::pair<std::string, std::string>, db::Error> query_lap_role_row(db::Connection& connection,
                                                                                std::string_view lap_id,
                                                                                std::string_view session_id);
// The track's name.
std::expected<std::string, db::Error> query_journal_row_c(db::Connection& connection, std::string_view track_id);
std::expected<std::int64_t, db::Error> query_track_exists_row(db::Connection& connection, std::string_view track_id);
std::expected<std::int64_t, db::Error> query_manual_session_type_row(db::Connection& connection,
                                                                     std::string_view session_id);
// The session's metadata JSON text.
std::expected<std::optional<std::string>, db::Error> query_journal_row_b(db::Connection& connection,
                                                                        std::string_view session_id);
// The session's logger device id.
std::expected<std::optional<std::string>, db::Error> query_journal_row_a(db::Connection& connection,
                                                                        std::string_view session_id);
// (device id, the driver name of the logger file, session date).
struct SessionPilotContext {
  std::optional<std::string> device_id;
  std::optional<std::string> rcr_name;
  std::string session_date;

  friend bool operator==(const SessionPilotContext&, const SessionPilotContext&) = default;
};
std::expected<SessionPilotContext, db::Error> query_session_pilot_context_row(db::Connection& connection,
                                                                             std::string_view session_id);
// (content summary JSON text, track latitude, track longitude); no row without a track.
struct ClearedTrackContext {
  std::optional<std::string> content_summary;
  double lat = 0.0;
  double lon = 0.0;

  friend bool operator==(const ClearedTrackContext&, const ClearedTrackContext&) = default;
};
std::expected<ClearedTrackContext, db::Error> query_cleared_track_context_row(db::Connection& connection,
                                                                             std::string_view session_id);
// The session's driver id.
std::expected<std::optional<std::string>, db::Error> query_people_record_row(db::Connection& connection,
                                                                            std::string_view session_id);

// ---------------------------------------------------------------------------------------------
// One-row lookups of people and track-log records, keyed by scope and id. A lookup whose statement
// names the record type's table runs nothing for a record type without one ("session", "lap"):
// its result is then none.

struct PeopleRecordKey {
  std::string_view record_type;
  std::string_view base_url;
  std::string_view account_user_id;
  std::string_view id;
};

// The refusal stored on the record (the inner none: not refused).
std::expected<std::optional<std::optional<std::string>>, db::Error> query_people_record_refused_row(
    db::Connection& connection, const PeopleRecordKey& key);
std::expected<std::optional<std::optional<std::string>>, db::Error> query_people_record_cloud_id_row(
    db::Connection& connection, const PeopleRecordKey& key);
std::expected<bool, db::Error> query_track_log_entry_deleted_row(db::Connection& connection,
                                                                 const PeopleRecordKey& key);
// Whether another scope still holds the id as an id, a cloud id or an alias ("driver" and
// "kart_profile"; none for other types).
std::expected<std::optional<bool>, db::Error> query_people_id_known_elsewhere_row(db::Connection& connection,
                                                                                 const PeopleRecordKey& key);
// The name of a driver or kart profile (none for other types).
std::expected<std::optional<std::string>, db::Error> query_people_record_name_row(db::Connection& connection,
                                                                                 const PeopleRecordKey& key);
std::expected<std::string, db::Error> query_track_log_entry_day_row(db::Connection& connection,
                                                                    const PeopleRecordKey& key);
// (driver name, day) of a weight reading.
std::expected<std::pair<std::optional<std::string>, std::string>, db::Error> query_weight_reading_title_row(
    db::Connection& connection, const PeopleRecordKey& key);
// The title of a weight reading: the driver's trimmed name, ", " and the day; the day alone
// without a name.
std::string weight_reading_title(const std::optional<std::string>& driver_name, std::string_view day);

struct DriverGroupColumns {
  std::string first_name;
  std::optional<std::string> middle_names;
  std::optional<std::string> last_name;
  std::optional<std::string> short_name;
  std::string short_name_source;
  std::string nationalities;  // a JSON array text
  std::optional<std::string> license_type;
  std::optional<std::string> date_of_birth;
  std::optional<std::int64_t> height_cm;
  std::optional<std::string> photo_url;
  std::optional<std::string> bio;
  bool archived = false;
  std::optional<std::string> age_group;
  bool guardian_confirmed = false;

  friend bool operator==(const DriverGroupColumns&, const DriverGroupColumns&) = default;
};
std::expected<DriverGroupColumns, db::Error> query_driver_groups_row(db::Connection& connection,
                                                                     const PeopleRecordKey& key);

struct KartProfileGroupColumns {
  // name, chassis, engine, class, engine_class, notes, engine_make, engine_model, engine_serial,
  // chassis_make, chassis_model, chassis_serial
  std::vector<std::optional<std::string>> texts;
  std::optional<std::string> tires;
  std::optional<std::int64_t> chassis_year;
  bool deleted = false;

  friend bool operator==(const KartProfileGroupColumns&, const KartProfileGroupColumns&) = default;
};
std::expected<KartProfileGroupColumns, db::Error> query_kart_profile_groups_row(db::Connection& connection,
                                                                               const PeopleRecordKey& key);
// (weight in kilograms, deleted).
std::expected<std::pair<std::optional<double>, bool>, db::Error> query_weight_reading_groups_row(
    db::Connection& connection, const PeopleRecordKey& key);
// (driver id, day).
std::expected<std::pair<std::string, std::string>, db::Error> query_weight_reading_identity_row(
    db::Connection& connection, const PeopleRecordKey& key);
// (short name, its source, first name, last name).
struct DriverShortNameRow {
  std::optional<std::string> short_name;
  std::string short_name_source;
  std::string first_name;
  std::optional<std::string> last_name;

  friend bool operator==(const DriverShortNameRow&, const DriverShortNameRow&) = default;
};
std::expected<DriverShortNameRow, db::Error> query_driver_short_name_row(db::Connection& connection,
                                                                         const PeopleRecordKey& key);

// ---------------------------------------------------------------------------------------------
// Row readers of the journal's lists: each statement with the reader of its rows.

inline constexpr std::string_view kSessionScopePairs =
    "SELECT base_url, account_user_id FROM sync_records WHERE record_type = 'session' AND record_id = ?1 "
    "ORDER BY rowid DESC";
std::expected<std::pair<std::string, std::string>, db::Error> read_session_scope_pair_row(const db::Row& row);

inline constexpr std::string_view kSessionJournalEditIds =
    "SELECT edit_id FROM sync_journal WHERE session_id = ?1 ORDER BY seq";
inline constexpr std::string_view kUnpassedAckedEditIds =
    "SELECT edit_id FROM sync_acked_edits WHERE base_url = ?1 AND account_user_id = ?2 AND session_cloud_id = ?3 "
    "AND passed_at IS NULL ORDER BY acked_at, edit_id";
inline constexpr std::string_view kAliasCloudIds =
    "SELECT session_cloud_id FROM sync_aliases WHERE base_url = ?1 AND account_user_id = ?2 AND alias_of = ?3";
inline constexpr std::string_view kClashingLapKeys =
    "SELECT record_id FROM sync_lap_keys WHERE base_url = ?1 AND account_user_id = ?2 AND session_cloud_id = ?3 "
    "AND record_id <> ?4 AND (lap_number = ?5 OR lap_count <> ?6)";
inline constexpr std::string_view kOtherShortNames =
    "SELECT short_name FROM drivers WHERE base_url = ?1 AND account_user_id = ?2 AND id <> ?3 AND archived = 0 "
    "AND refused IS NULL AND short_name IS NOT NULL";
inline constexpr std::string_view kDriverWeightReadingIds =
    "SELECT id FROM driver_weight_readings WHERE base_url = ?1 AND account_user_id = ?2 AND driver_id = ?3";
inline constexpr std::string_view kUnsentWeightReadingIds =
    "SELECT id FROM driver_weight_readings WHERE base_url = ?1 AND account_user_id = ?2 AND driver_id = ?3 AND "
    "cloud_id IS NULL AND refused IS NULL ORDER BY recorded_on, id";
// The readers of the one-text lists above: `edit_id`, `session_cloud_id`, `record_id`,
// `short_name` or `id`.
std::expected<std::string, db::Error> read_text_row(const db::Row& row);

inline constexpr std::string_view kRacingLapTimes =
    "SELECT lap_time_ms FROM laps WHERE session_id = ?1 AND lap_type = 'racing' AND lap_time_ms > 0 "
    "ORDER BY lap_number";
// A lap time outside 32 bits fails the list.
std::expected<std::int32_t, db::Error> read_racing_lap_time_row(const db::Row& row);

struct WaitingTrackChoiceRow {
  std::string session_id;
  std::string value;  // the stored server value of the "track" group (JSON text)
  std::optional<std::string> stamp;
  std::optional<std::string> track_id;
  std::optional<std::string> track_confidence;

  friend bool operator==(const WaitingTrackChoiceRow&, const WaitingTrackChoiceRow&) = default;
};
inline constexpr std::string_view kWaitingTrackChoices =
    "SELECT s.id, i.value, i.stamp, s.track_id, s.track_confidence FROM sync_server_images i JOIN sessions s ON "
    "s.cloud_id = i.record_id WHERE i.base_url = ?1 AND i.account_user_id = ?2 AND i.record_type = 'session' AND "
    "i.group_name = 'track' AND json_extract(i.value, '$.track_id') IS NOT NULL AND (s.track_id IS NOT "
    "json_extract(i.value, '$.track_id') OR s.track_confidence IS NOT 'manual') AND EXISTS (SELECT 1 FROM tracks t "
    "WHERE t.id = json_extract(i.value, '$.track_id')) AND NOT EXISTS (SELECT 1 FROM sync_journal j WHERE "
    "j.session_id = s.id AND j.group_name = 'track')";
std::expected<WaitingTrackChoiceRow, db::Error> read_waiting_track_choice_row(const db::Row& row);

// In no order: a cloud id has nearly always one session, and ordering in the statement would open
// a sorter for each lookup.
inline constexpr std::string_view kCloudIdSessions =
    "SELECT id, deleted_at IS NOT NULL, created_at FROM sessions WHERE cloud_id = ?1";
struct CloudIdSessionRow {
  std::string id;
  bool trashed = false;
  std::string created_at;
};
std::expected<CloudIdSessionRow, db::Error> read_cloud_id_session_row(const db::Row& row);

struct SessionLapKeyRow {
  std::string record_id;
  std::int64_t lap_number = 0;
  std::int64_t lap_time_ms = 0;
  std::optional<std::int64_t> file_start_ms;
  std::int64_t lap_count = 0;

  friend bool operator==(const SessionLapKeyRow&, const SessionLapKeyRow&) = default;
};
inline constexpr std::string_view kSessionLapKeys =
    "SELECT record_id, lap_number, lap_time_ms, file_start_ms, lap_count FROM sync_lap_keys WHERE base_url = ?1 "
    "AND account_user_id = ?2 AND session_cloud_id = ?3 ORDER BY lap_number, record_id";
std::expected<SessionLapKeyRow, db::Error> read_session_lap_key_row(const db::Row& row);

// ?2 is the channel key "time".
inline constexpr std::string_view kLocalLapTimeEnds =
    "SELECT l.id, l.lap_number, l.lap_time_ms, substr(lt.values_f8, 1, 8), substr(lt.values_f8, -8, 8), "
    "substr(lt.values_f4, 1, 4), substr(lt.values_f4, -4, 4) FROM laps l LEFT JOIN lap_telemetry lt ON lt.lap_id = "
    "l.id AND lt.n_samples > 0 AND lt.channel_id = (SELECT id FROM telemetry_channels WHERE key = ?2) WHERE "
    "l.session_id = ?1 ORDER BY l.lap_number, l.id";
// The local laps with the raw ends of their time samples (`LocalLapTimeEnds`).
std::expected<LapSpanRow, db::Error> read_local_lap_time_ends_row(const db::Row& row);

struct UnmatchedLapConflictRow {
  std::string id;
  std::optional<std::int64_t> lap_number;
  std::string replaced_value;

  friend bool operator==(const UnmatchedLapConflictRow&, const UnmatchedLapConflictRow&) = default;
};
inline constexpr std::string_view kUnmatchedLapConflicts =
    "SELECT id, lap_number, replaced_value FROM sync_conflicts WHERE session_id = ?1 AND kind = 'unmatched_lap' AND "
    "group_name = ?2 AND replaced_source <> 'this_mac' AND resolved_at IS NULL AND base_url IS ?3 AND "
    "account_user_id IS ?4";
std::expected<UnmatchedLapConflictRow, db::Error> read_unmatched_lap_conflict_row(const db::Row& row);

inline constexpr std::string_view kOtherListedShortNames =
    "SELECT name, short_name FROM drivers WHERE base_url = ?1 AND account_user_id = ?2 AND id <> ?3 AND archived = "
    "0 AND listed = 1 AND refused IS NULL AND short_name IS NOT NULL";
inline constexpr std::string_view kDriverNames =
    "SELECT id, name FROM drivers WHERE base_url = ?1 AND account_user_id = ?2 AND refused IS NULL";
// (`name`, `short_name`) or (`id`, `name`).
std::expected<std::pair<std::string, std::string>, db::Error> read_text_pair_row(const db::Row& row);

// The statement of the rows of one people table that came from the cloud, are not refused and were
// downloaded before ?3; none for a record type without a people table.
std::optional<std::string> undelivered_rows_sql(std::string_view record_type);

struct PendingPeopleEditRow {
  std::string edit_id;
  std::string record_id;
  std::string group_name;
  std::string value;

  friend bool operator==(const PendingPeopleEditRow&, const PendingPeopleEditRow&) = default;
};
inline constexpr std::string_view kPendingPeopleEdits =
    "SELECT edit_id, record_id, group_name, value FROM sync_journal WHERE record_type = ?1 AND base_url = ?2 AND "
    "account_user_id = ?3 ORDER BY seq";
std::expected<PendingPeopleEditRow, db::Error> read_pending_people_edit_row(const db::Row& row);

// The sessions whose cloud image of a person group ("driver" or "kart_profile") names a person by
// a JSON text and that hold no journal edit of that group: ?1 and ?2 the scope, ?3 the group. None
// for any other group (the session column comes only from that pair). The walk goes through the
// sessions that hold a cloud id alone (a library's own sessions that never went to the cloud have
// no image), and leaves out the sessions that already link the person their image names, by its
// id or by its cloud id, so that a page of people walks no more than the library's cloud sessions.
// A person named by a former id (an alias) is left for the caller to resolve.
std::optional<std::string> waiting_person_links_sql(std::string_view group);
struct WaitingPersonLink {
  std::string session_id;
  std::optional<std::string> local_person_id;  // the session's `driver_id` or `kart_profile_id`
  std::string cloud_person_id;                 // the person the cloud's image names

  friend bool operator==(const WaitingPersonLink&, const WaitingPersonLink&) = default;
};
std::expected<WaitingPersonLink, db::Error> read_waiting_person_link_row(const db::Row& row);

// The weight readings that the cloud holds with an image of their driver link (?3 "fact:driver_id")
// and that this computer does not show yet: ?1 and ?2 the scope.
inline constexpr std::string_view kWaitingWeightReadings =
    "SELECT r.record_id, r.record_revision FROM sync_records r WHERE r.base_url = ?1 AND r.account_user_id = ?2 AND "
    "r.record_type = 'driver_weight' AND EXISTS (SELECT 1 FROM sync_server_images i WHERE i.base_url = r.base_url "
    "AND i.account_user_id = r.account_user_id AND i.record_type = 'driver_weight' AND i.record_id = r.record_id AND "
    "i.group_name = ?3) AND NOT EXISTS (SELECT 1 FROM driver_weight_readings w WHERE w.base_url = r.base_url AND "
    "w.account_user_id = r.account_user_id AND (w.id = r.record_id OR w.cloud_id = r.record_id)) ORDER BY "
    "r.record_id";
struct WaitingRecordRow {
  std::string record_id;
  std::int64_t record_revision = 0;

  friend bool operator==(const WaitingRecordRow&, const WaitingRecordRow&) = default;
};
std::expected<WaitingRecordRow, db::Error> read_waiting_record_row(const db::Row& row);

}  // namespace corvale_core::library::journal
