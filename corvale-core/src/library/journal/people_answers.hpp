#pragma once

// The cloud's answers to pushed edits of people records (drivers, kart profiles, weight readings,
// track-log entries): per outcome word, whether the edit leaves the journal, what the server images,
// the history and the conflicts receive, whether a create adopts its cloud id, and which value the
// local row shows afterwards. Beside it the pieces the pull of people records shares: adopting a
// cloud record, showing a cloud value on a row, the fact images of a weight reading.
//
// Everything runs inside the caller's savepoint ("journal_ack" for push answers) under the library
// lock; on an error the caller rolls back and the edit is sent again next pass.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/json/value.hpp"
#include "change_feed.hpp"
#include "library/journal/ack.hpp"
#include "library/journal/edit_rows.hpp"
#include "scope.hpp"

namespace corvale_core::library::journal {

using db::LibraryError;

// Applies the answer to one pushed people edit; true when a conflict row was written for a driver,
// kart profile or weight reading. The ack's `replaced` is the group as the cloud held it before the
// edit.
std::expected<bool, LibraryError> apply_people_push_results(db::Connection& connection, const EditAck& ack,
                                                            const JournalEdit& edit,
                                                            const std::optional<RecordAnswer>& answer);

// Joins a cloud record to the local record that stands for it (the people merge); answers the
// local id that stands for it afterwards. When the merge removed another row, the record's pending
// values are written onto the row again.
std::expected<std::string, LibraryError> adopt_cloud_people_record(db::Connection& connection, const Scope& scope,
                                                                   std::string_view record_type,
                                                                   std::string_view local_id,
                                                                   std::string_view cloud_id);

// Whether a pending edit of the record has the group or is a create.
std::expected<bool, LibraryError> pending_edit_covers_group(db::Connection& connection, const Scope& scope,
                                                            std::string_view record_type, std::string_view id,
                                                            std::string_view group);

// Writes the cloud value into the row unless it equals the local one or does not pass the group's
// check (logged); answers the value the row held before when it wrote.
std::expected<std::optional<json::JsonValue>, LibraryError> show_cloud_value_on_people_record(
    db::Connection& connection, const Scope& scope, std::string_view record_type, std::string_view id,
    std::string_view group, const json::JsonValue& cloud_value);

// Rewrites the `deleted` group: the newest pending local value wins, else the cloud's image is
// true only when it holds JSON true.
std::expected<void, LibraryError> reapply_people_deleted_group(db::Connection& connection, const Scope& scope,
                                                               std::string_view record_type, std::string_view id,
                                                               std::string_view cloud_id);

// The driver and day of a pulled weight reading that waits for its row.
inline constexpr std::string_view kFactDriverIdGroup = "fact:driver_id";
inline constexpr std::string_view kFactRecordedOnGroup = "fact:recorded_on";
std::expected<void, LibraryError> store_weight_reading_fact_images(db::Connection& connection, const Scope& scope,
                                                                   std::string_view cloud_id,
                                                                   std::int64_t record_revision,
                                                                   std::string_view driver_id, std::string_view day);
std::expected<void, LibraryError> drop_weight_reading_fact_images(db::Connection& connection, const Scope& scope,
                                                                  std::string_view cloud_id);

// The marks an answer leaves on a track-log entry's row.
std::expected<void, LibraryError> apply_track_log_push_results(db::Connection& connection, const Scope& scope,
                                                               std::string_view entry_id, const JournalEdit& edit,
                                                               const EditResult& result,
                                                               const std::optional<RecordAnswer>& answer);

}  // namespace corvale_core::library::journal
