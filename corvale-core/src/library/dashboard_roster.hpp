#pragma once

// The roster band of the local dashboard: one entry per pilot found in the library's sessions, with
// an identifier that is stable without a driver record.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/hash.hpp"
#include "base/json/json.hpp"
#include "base/time_text.hpp"
#include "base/uuid.hpp"

namespace corvale_core::library {

// A pilot's last outing as the session list shows its session: the day as stored, the time of day
// the file gives, and whether the day is the file's own.
struct RosterOuting {
  bool date_unknown = false;
  std::string session_date;
  std::optional<std::string> session_time;

  friend bool operator==(const RosterOuting&, const RosterOuting&) = default;
};

// In byte order of the names, as RosterEntry's.
constexpr auto json_record(json::For<RosterOuting>) {
  using R = RosterOuting;
  return json::record<R>("RosterOuting", json::field("date_unknown", &R::date_unknown),
                         json::field("session_date", &R::session_date),
                         json::field("session_time", &R::session_time));
}

// The live sessions of one pilot, as the dashboard tallies them.
struct PilotTally {
  std::string key;                // the pilot text trimmed and lower-cased
  std::string name;               // the pilot text to show (trimmed)
  std::optional<DateTime> latest;  // the latest start among the sessions
  std::uint64_t count = 0;
  std::optional<Uuid> latest_session;  // the session of that start
  std::optional<RosterOuting> latest_outing;  // and how it is shown
};

struct RosterEntry {
  std::string driver_id;  // hyphenated lower-case UUID text
  std::string name;
  std::vector<std::string> nationalities;  // always empty: sessions do not tell
  std::optional<std::string> photo_url;    // always none
  std::uint64_t session_count = 0;
  std::optional<std::string> last_active;  // RFC 3339, none when unknown or not writable
  // The session of that start, so that a page can show the start as it shows the session's own.
  std::optional<Uuid> last_session_id;
  // That session as the session list shows its start, so that the entry needs no read of its own.
  std::optional<RosterOuting> last_outing;

  friend bool operator==(const RosterEntry&, const RosterEntry&) = default;
};

// The fields in byte order of their names, so that an entry streamed (a roster of tens of thousands
// is written straight into its answer's text) reads as its JSON value does.
constexpr auto json_record(json::For<RosterEntry>) {
  using R = RosterEntry;
  return json::record<R>("RosterEntry", json::field("driver_id", &R::driver_id),
                         json::field("last_active", &R::last_active),
                         json::field("last_outing", &R::last_outing).omitted_when_absent(),
                         json::field("last_session_id", &R::last_session_id), json::field("name", &R::name),
                         json::field("nationalities", &R::nationalities), json::field("photo_url", &R::photo_url),
                         json::field("session_count", &R::session_count));
}

// A pilot's latest start as a roster entry keeps it: the start, its session and how the session
// list shows that session. A start that RFC 3339 cannot write (a year past 9999) is not shown,
// nor its session, but still places the entry.
struct RosterLatest {
  DateTime start;
  std::optional<Uuid> session;
  std::optional<RosterOuting> outing;
  bool shown = true;
};

// An entry as a library connection keeps it from one read to the next, for a roster of tens of
// thousands of pilots: what its RosterEntry says, in less than half the room. The id and the last
// start are kept as values and written as texts only when the entry is written (roster_entry_of);
// the name and the outing's texts share one string; the members that sessions never tell
// (nationalities, photo) are not kept.
class KeptRosterEntry {
 public:
  KeptRosterEntry() = default;
  KeptRosterEntry(Uuid driver_id, std::string_view name, std::uint64_t session_count,
                  std::optional<RosterLatest> latest = std::nullopt);

  const Uuid& driver_id() const { return driver_id_; }
  std::string_view name() const { return std::string_view(texts_).substr(0, name_size_); }
  std::uint64_t session_count() const { return session_count_; }
  void set_session_count(std::uint64_t count) { session_count_ = count; }
  // The latest start, shown or not: what places the entry in the roster.
  std::optional<DateTime> latest() const;
  std::optional<DateTime> last_active() const;  // the latest start where it is shown
  std::optional<Uuid> last_session_id() const;
  std::optional<RosterOuting> last_outing() const;

  friend bool operator==(const KeptRosterEntry&, const KeptRosterEntry&) = default;

 private:
  enum Flag : std::uint8_t { kLatest = 1, kShown = 2, kSession = 4, kOuting = 8, kDateUnknown = 16, kTime = 32 };

  Uuid driver_id_;
  Uuid last_session_;
  std::uint64_t session_count_ = 0;
  DateTime latest_;
  std::string texts_;  // the name, then the outing's day and time of day
  std::uint32_t name_size_ = 0;
  std::uint32_t date_size_ = 0;
  std::uint8_t flags_ = 0;
};

// The entry as the answers write it.
RosterEntry roster_entry_of(const KeptRosterEntry& kept);

// The roster as a connection keeps it: the entries in order, and the pilot texts of the keys
// written in a text other than their entry's name (in several, or with white space around), so
// that it can be brought up to date for the pilots a change moves.
struct KeptRoster {
  std::vector<KeptRosterEntry> entries;
  std::unordered_map<std::string, std::vector<std::string>> other_texts;  // by key: all its texts

  friend bool operator==(const KeptRoster&, const KeptRoster&) = default;
};

// The roster as the library file keeps it beside the mark it was made at, so that a start reads it
// instead of working it out again: its bytes in the form numbered kStoredRosterForm, and the roster
// those bytes hold, none where they are not a roster of that form (cut short, or of a form a later
// program wrote, which stores it under another number).
inline constexpr std::int64_t kStoredRosterForm = 1;
std::string stored_roster_bytes(const KeptRoster& roster);
std::optional<KeptRoster> roster_of_stored_bytes(std::span<const std::uint8_t> bytes);

// The entry of a tally. Its id is the first 16 bytes of SHA-256 of "pilot:" and the key, taken as a
// UUID unchanged, so the same pilot gets the same id on every computer.
RosterEntry roster_entry_from_tally(PilotTally tally);
// The same as a roster keeps it, with the hasher given, for a roster of many entries.
KeptRosterEntry kept_roster_entry_from_tally(PilotTally tally, Sha256& hasher);

}  // namespace corvale_core::library
