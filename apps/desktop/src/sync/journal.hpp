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

namespace corvale_desktop::sync {

namespace json = corvale_core::json;

// The records themselves live with the core's change-feed records, which apply them.
using corvale_core::EditResult;
using corvale_core::FeedAlias;
using corvale_core::FeedRecord;
using corvale_core::FeedTombstone;
using corvale_core::PullPage;

// A page out of the parsed answer body; the page's scope is left for the caller to set. The
// first fault anywhere in the page refuses the whole page.
std::expected<PullPage, json::JsonError> read_pull_page(const json::JsonValue& body);

// One element of the push answer's `results`.
std::expected<EditResult, json::JsonError> read_edit_result(const json::JsonValue& element);

}  // namespace corvale_desktop::sync
