#pragma once

// The answers of the local API about readings: one entry, or all entries of a day, each with its
// eight groups (value and the stamp of the edit that last set it), its cloud revision, reading time,
// days left in the trash and the cloud's refusal; and the stamp of one group for the edit route's
// test of a request's base. Reads only.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/json/value.hpp"
#include "library/track_log.hpp"
#include "library/track_log_edits.hpp"
#include "scope.hpp"

namespace corvale_core::library {

// An entry as the answers need it.
struct TrackLogEntryRecord {
  json::JsonValue refused;    // null or {code, sentence}
  json::JsonObject summary;   // {id, facts, time, delete_from_ms}
  json::JsonObject groups;    // group name -> {value, stamp}
  std::int64_t record_revision = 0;
};

// The stamp of a group from the entry's journal edits (newest first), its creation, or else the
// cloud's image under its cloud id; null when none.
std::expected<json::JsonValue, LibraryError> read_track_log_entry_groups(db::Connection& connection,
                                                                         const Scope& scope,
                                                                         std::span<const TrackLogEdit> edits,
                                                                         std::string_view device_id,
                                                                         const std::optional<std::string>& cloud_id,
                                                                         std::string_view group);

// The moment from which a deleted entry's trash days count; none when not deleted or not known.
std::expected<std::optional<std::int64_t>, LibraryError> track_log_delete_from_ms(
    db::Connection& connection, const Scope& scope, std::span<const TrackLogEdit> edits, std::string_view device_id,
    const TrackLogEntryState& state, bool deleted);

// The record of the entry, using the scope's journal edits read once; none when there is no row.
std::expected<std::optional<TrackLogEntryRecord>, LibraryError> build_track_log_entry_record(
    db::Connection& connection, const Scope& scope, std::string_view id, const TrackLogJournalEdits& journal);

// {days_left, groups, id, reading_time, record_revision, refused}.
json::JsonObject track_log_entry_answer_json(std::string_view id, const TrackLogEntryRecord& record,
                                             const json::JsonObject& item);

std::expected<std::optional<json::JsonObject>, LibraryError> read_track_log_entry_answer(db::Connection& connection,
                                                                                        const Scope& scope,
                                                                                        std::string_view id,
                                                                                        std::int64_t now_ms);
// The answers of the day's entries in reading order.
std::expected<json::JsonArray, LibraryError> list_track_log_day_answers(db::Connection& connection,
                                                                        const Scope& scope, std::string_view day,
                                                                        std::int64_t now_ms);

// The current stamp of the group (null when none or when the id names no entry).
std::expected<json::JsonValue, LibraryError> read_track_log_group_stamp(db::Connection& connection,
                                                                        const Scope& scope, std::string_view id,
                                                                        std::string_view group);

}  // namespace corvale_core::library
