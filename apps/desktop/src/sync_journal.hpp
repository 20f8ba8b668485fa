#pragma once

// The cloud's answers to the journal's exchange, as the desktop reads them out of a parsed answer
// body: a page of the account's change feed (records that changed, sessions removed, sessions
// filed under another) and the result of one pushed edit. The desktop only reads these records.
//
// Each reads from its object form (members by name, unknown ones skipped) or its array form
// (members in the order below); a member that may be missing may also end the array form early.
// Texts are taken as they stand: times, hashes, record types and outcomes are checked, if at
// all, where the page or the result is applied. The readers keep no state and log nothing.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "change_feed.hpp"
#include "scope.hpp"

namespace corvale_desktop {

namespace json = corvale_core::json;

// A synced record that changed in the cloud.
struct FeedRecord {
  std::string record_type;
  std::string record_id;
  std::string session_id;         // empty when the record belongs to no session
  std::int64_t record_revision = 0;
  json::JsonObject groups;        // one value per group name, any JSON kind, not looked into
  std::optional<corvale_core::FeedLap> lap;  // the lap's identity, for a lap record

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
  std::optional<corvale_core::Scope> scope;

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

// A page out of the parsed answer body; the page's scope is left for the caller to set. The
// first fault anywhere in the page refuses the whole page.
std::expected<PullPage, json::JsonError> read_pull_page(const json::JsonValue& body);

// One element of the push answer's `results`.
std::expected<EditResult, json::JsonError> read_edit_result(const json::JsonValue& element);

}  // namespace corvale_desktop
