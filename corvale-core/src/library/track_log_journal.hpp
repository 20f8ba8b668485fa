#pragma once

// The edit journal's steps as the track-log writes take them: new edit ids and evidence, the
// "create" edit with its local stamp, the journalled edit of one group of a reading, and the trash
// clock. Each runs inside the savepoint of the track-log write that calls it.

#include "library/journal/log_records.hpp"

namespace corvale_core::library {

class TrackLogJournalSteps final : public journal::JournalLogSteps {
 public:
  std::expected<NewEdit, LibraryError> take_next_edit(db::Connection& connection, const TimeEvidence& now) override;
  std::expected<void, LibraryError> insert_create_edit(db::Connection& connection, const Scope& scope,
                                                       std::string_view entry_id, const NewEdit& edit,
                                                       std::string_view edit_time,
                                                       const json::JsonValue& value) override;
  // A reading the journal cannot find is TrackLogEntryNotFound; every other failure is a library
  // error (a refused value carries its sentence as the schema kind).
  std::expected<void, journal::JournalLogError> record_group_edit(db::Connection& connection, const Scope& scope,
                                                                  std::string_view entry_id, std::string_view group,
                                                                  const json::JsonValue& value,
                                                                  const TimeEvidence& now) override;
  std::expected<std::int64_t, LibraryError> resolve_deletion_clock(db::Connection& connection,
                                                                   const TimeEvidence& stamp) override;
};

}  // namespace corvale_core::library
