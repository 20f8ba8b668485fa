#pragma once

// The records of the edit journal's exchange with the cloud: the key of a lap that an edit names,
// one group of a record as the cloud holds it, a people record the cloud erased, and the record
// part of the cloud's answer to a pushed edit. Also the texts of a session's class.
//
// Read them with json::parse<T>(text) or json::from_value<T>(value); each place that reads one
// decides what a value that does not read means there.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <vector>

#include "base/json/json.hpp"
#include "scope.hpp"

namespace corvale_core {

// A lap as the cloud and other computers find it: its number, time and start within the logger
// file, with the session's lap count. Kept as JSON text in the journal's `lap` column and sent as
// the member "lap" of a lap edit.
struct FeedLap {
  std::int64_t lap_number = 0;
  std::int64_t lap_time_ms = 0;
  std::optional<std::int64_t> file_start_ms;
  std::int64_t lap_count = 0;

  friend bool operator==(const FeedLap&, const FeedLap&) = default;
};

// The array form needs all four elements: `lap_count` follows the defaulted file start.
constexpr auto json_record(json::For<FeedLap>) {
  using R = FeedLap;
  return json::record<R>(
      "FeedLap", json::field("lap_number", &R::lap_number), json::field("lap_time_ms", &R::lap_time_ms),
      json::field("file_start_ms", &R::file_start_ms).defaulted(), json::field("lap_count", &R::lap_count));
}

// One group of a record as the cloud holds it. A missing member is null.
struct FeedGroup {
  json::JsonValue value;
  json::JsonValue stamp;  // the cloud's stamp of the value

  friend bool operator==(const FeedGroup&, const FeedGroup&) = default;
};

constexpr auto json_record(json::For<FeedGroup>) {
  return json::record<FeedGroup>("FeedGroup", json::field("value", &FeedGroup::value).defaulted(),
                                 json::field("stamp", &FeedGroup::stamp).defaulted());
}

// A people record that the cloud erased, as a pulled page lists it in "record_tombstones".
struct FeedRecordTombstone {
  std::string record_type;
  std::string record_id;
  std::string deleted_at;  // as the cloud gives it
  std::string purged_at;   // as the cloud gives it

  friend bool operator==(const FeedRecordTombstone&, const FeedRecordTombstone&) = default;
};

constexpr auto json_record(json::For<FeedRecordTombstone>) {
  using R = FeedRecordTombstone;
  return json::record<R>("FeedRecordTombstone", json::field("record_type", &R::record_type),
                         json::field("record_id", &R::record_id), json::field("deleted_at", &R::deleted_at),
                         json::field("purged_at", &R::purged_at));
}

// The record part of the cloud's answer to one pushed edit. Every member may be missing or null.
struct RecordAnswer {
  std::optional<std::string> cloud_id;
  std::optional<json::JsonObject> groups;  // one free value per group name, each read as a FeedGroup
  std::optional<json::JsonValue> facts;    // null reads as absent
  std::optional<std::string> code;         // "purged_driver", "purged_weight", ...
  // Not read from the answer: for a create, each group as the cloud held it before the create, from
  // the record's versions.
  std::map<std::string, FeedGroup, std::less<>> previous;

  friend bool operator==(const RecordAnswer&, const RecordAnswer&) = default;
};

constexpr auto json_record(json::For<RecordAnswer>) {
  using R = RecordAnswer;
  return json::record<R>("RecordAnswer", json::field("cloud_id", &R::cloud_id).defaulted(),
                         json::field("groups", &R::groups).defaulted(),
                         json::field("facts", &R::facts).defaulted(),
                         json::field("code", &R::code).defaulted());
}

// A synced record that changed in the cloud.
struct FeedRecord {
  std::string record_type;
  std::string record_id;
  std::string session_id;         // empty when the record belongs to no session
  std::int64_t record_revision = 0;
  json::JsonObject groups;        // one value per group name, any JSON kind, not looked into
  std::optional<FeedLap> lap;  // the lap's identity, for a lap record

  friend bool operator==(const FeedRecord&, const FeedRecord&) = default;
};

constexpr auto json_record(json::For<FeedRecord>) {
  using R = FeedRecord;
  return json::record<R>("FeedRecord", json::field("record_type", &R::record_type),
                         json::field("record_id", &R::record_id), json::field("session_id", &R::session_id).defaulted(),
                         json::field("record_revision", &R::record_revision),
                         json::field("groups", &R::groups).defaulted(), json::field("lap", &R::lap).defaulted());
}

// A session removed in the cloud.
struct FeedTombstone {
  std::string session_id;
  std::optional<std::string> file_hash;
  std::string deleted_at;
  std::string purged_at;

  friend bool operator==(const FeedTombstone&, const FeedTombstone&) = default;
};

constexpr auto json_record(json::For<FeedTombstone>) {
  using R = FeedTombstone;
  return json::record<R>("FeedTombstone", json::field("session_id", &R::session_id),
                         json::field("file_hash", &R::file_hash).defaulted(),
                         json::field("deleted_at", &R::deleted_at), json::field("purged_at", &R::purged_at));
}

// A session that the cloud now files under another session (or no longer does, when removed).
struct FeedAlias {
  std::string session_id;
  std::string alias_of;
  bool removed = false;

  friend bool operator==(const FeedAlias&, const FeedAlias&) = default;
};

constexpr auto json_record(json::For<FeedAlias>) {
  using R = FeedAlias;
  return json::record<R>("FeedAlias", json::field("session_id", &R::session_id),
                         json::field("alias_of", &R::alias_of), json::field("removed", &R::removed).defaulted());
}

// One page of the account's change feed.
struct PullPage {
  std::vector<FeedRecord> records;
  std::vector<FeedTombstone> tombstones;
  std::vector<FeedAlias> aliases;
  std::string horizon;
  std::optional<std::string> next_page;  // none on the last page
  bool complete = false;
  // The account the page was fetched for. Never read from JSON: the pull step sets it before
  // the page is applied.
  std::optional<Scope> scope;

  friend bool operator==(const PullPage&, const PullPage&) = default;
};

constexpr auto json_record(json::For<PullPage>) {
  using R = PullPage;
  return json::record<R>("PullPage", json::field("records", &R::records).defaulted(),
                         json::field("tombstones", &R::tombstones).defaulted(),
                         json::field("aliases", &R::aliases).defaulted(), json::field("horizon", &R::horizon),
                         json::field("next_page", &R::next_page).defaulted(),
                         json::field("complete", &R::complete).defaulted());
}

// The cloud's answer to one pushed edit.
struct EditResult {
  std::string edit_id;
  std::string outcome;  // not compared with the known outcomes here
  std::optional<std::string> reason;
  std::string record_type;
  std::string record_id;
  std::string group;
  json::JsonValue value;  // any kind; null when missing
  json::JsonValue stamp;  // any kind; null when missing
  std::optional<std::int64_t> record_revision;

  friend bool operator==(const EditResult&, const EditResult&) = default;
};

constexpr auto json_record(json::For<EditResult>) {
  using R = EditResult;
  return json::record<R>("EditResult", json::field("edit_id", &R::edit_id), json::field("outcome", &R::outcome),
                         json::field("reason", &R::reason).defaulted(), json::field("record_type", &R::record_type),
                         json::field("record_id", &R::record_id), json::field("group", &R::group),
                         json::field("value", &R::value).defaulted(), json::field("stamp", &R::stamp).defaulted(),
                         json::field("record_revision", &R::record_revision).defaulted());
}

// The class of a session, in this order; stored in `session_type` of `sessions`.
enum class SessionClass { testing, free_practice, qualifying, heat, race };

// "testing", "free_practice", "qualifying", "heat" or "race".
std::string_view session_class_text(SessionClass value);
inline std::string_view to_text(SessionClass value) { return session_class_text(value); }

// The class of exactly one of the five texts, compared byte for byte; none for any other text.
std::optional<SessionClass> parse_session_class(std::string_view text);

}  // namespace corvale_core
