#pragma once

// When an edit was made, and its id. Every journal edit carries its time evidence (wall clock,
// monotonic clock and boot identity, with this boot's reading of the cloud's clock) and a
// time-ordered id. Wall clocks jump, so a new edit never looks older than the last one made here:
// its evidence is advanced past the last stored evidence, and its id sorts after the last id. The
// two marks live in the settings `sync_last_edit_id` and `sync_last_edit_evidence`, shared by
// every kind of journal edit.
//
// Also: the evidence of "now" from the program's clock, the store of clock measurements (one per
// boot), the edit time of an evidence on the cloud's clock, and the readers of an edit stamp.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/json/value.hpp"
#include "base/runtime/clock.hpp"
#include "base/uuid.hpp"
#include "clock.hpp"
#include "library/conflicts.hpp"

namespace corvale_core::library::journal {

using db::LibraryError;

// The evidence of a moment as the clock alone gives it: wall time, monotonic reading and boot id
// (left out when the clock gives none), without a stored measurement.
TimeEvidence clock_evidence(const runtime::Clock& clock);

// The evidence of a moment read from the clock, with the stored measurement of the clock's boot
// (or the newest one of any boot) when there is one. An empty boot id counts as unknown.
std::expected<TimeEvidence, LibraryError> evidence_now(db::Connection& connection, const runtime::Clock& clock);

// A copy of now with its wall time moved past the last one when it lies up to 1000 ms before it
// (or on it), and within one boot its monotonic reading moved past the last one. Saturating. Pure.
TimeEvidence advance_edit_evidence(const TimeEvidence& now, const std::optional<TimeEvidence>& last);

// `advance_edit_evidence` against the stored `sync_last_edit_evidence` (an unreadable text counts
// as none). Writes nothing.
std::expected<TimeEvidence, LibraryError> next_edit_evidence(db::Connection& connection, const TimeEvidence& now);

// The id of a new edit, and its evidence as stored.
struct EditMarks {
  std::string edit_id;
  std::string evidence_text;
};

// Makes the new edit's id (after the stored `sync_last_edit_id`, random bits from the system) and
// records it and the evidence as the last marks. Runs inside the edit's savepoint.
std::expected<EditMarks, LibraryError> store_last_edit_marks(db::Connection& connection,
                                                             const TimeEvidence& evidence);

// The same with the random bits given, for callers that must be repeatable.
std::expected<EditMarks, LibraryError> store_last_edit_marks(db::Connection& connection,
                                                             const TimeEvidence& evidence, EditIdRandom random);

// The marks of a run of edits made one after another inside one savepoint, each as
// next_edit_evidence and store_last_edit_marks would give it had the one before been stored: the
// stored marks are read once before the run and the last ones written once after it.
class EditMarksRun {
 public:
  static std::expected<EditMarksRun, LibraryError> read(db::Connection& connection);

  struct Made {
    TimeEvidence evidence;
    EditMarks marks;
  };
  // The next edit's evidence (advanced past the last one) and its id.
  Made next(const TimeEvidence& now);
  // Stores the last marks made, when the run made any.
  std::expected<void, LibraryError> store(db::Connection& connection) const;

 private:
  std::optional<TimeEvidence> last_evidence_;
  std::optional<Uuid> last_id_;
  std::optional<EditMarks> last_marks_;
};

// The edit time of a people or session edit: the evidence's wall time as RFC 3339 with
// milliseconds.
std::string edit_time_text(const TimeEvidence& evidence);

// The `edit_time` text of a stamp that names an edit (see `evidence_names_edit_device`); none
// otherwise.
std::optional<std::string> evidence_edit_time(const json::JsonValue& stamp);

// A stamp later than the previous one sent: previous + 1 ms when it lies from new to one hour
// after it, else new; written with three fraction digits. A new text that is not RFC 3339 comes
// back unchanged.
std::string stamp_after_previous(const std::optional<std::string>& previous, std::string_view new_stamp);

// ---------------------------------------------------------------------------------------------
// Clock measurements: at most one per boot, the 20 most recent boots kept.

// Stores the measurement under its boot (the empty text when it has none), then cuts the table
// back to the 20 boots measured last.
std::expected<void, LibraryError> store_clock_measurement(db::Connection& connection,
                                                          const Measurement& measurement);

// The measurement of the boot; without one, or when the boot has none, the newest of any boot.
std::expected<std::optional<Measurement>, LibraryError> read_clock_measurement(
    db::Connection& connection, const std::optional<std::string>& boot_id);

// The edit time on the cloud's clock, in Unix ms: within the measured boot by the monotonic
// clock, else by the wall clock corrected by the measured offset, else the wall clock. Saturating.
std::int64_t time_evidence_edit_ms(const TimeEvidence& evidence);

// ---------------------------------------------------------------------------------------------
// Edit stamps: {"edit_id", "edit_device", "edit_time"} as the cloud gives them.

// True when `edit_id` is a text that reads as a UUID other than nil and `edit_device` is not the
// text "unknown".
bool evidence_names_edit_device(const json::JsonValue& stamp);

// "this_mac" when the stamp's `edit_device` is this device, "web" for "web", else
// "other_device".
std::string_view edit_device_source(const json::JsonValue& stamp, std::string_view device_id);

// One side of a conflict from a value and its stamp: "cloud" without time when the stamp is an
// object that names no edit; otherwise the stamp's device and its `edit_time`.
ConflictSide classify_edit_evidence(const json::JsonValue& value, const json::JsonValue& stamp,
                                    std::string_view device_id);

}  // namespace corvale_core::library::journal
