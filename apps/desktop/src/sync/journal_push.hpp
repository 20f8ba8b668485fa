#pragma once

// The journal push: the edits this computer made to synced records go to the signed-in account in
// batches (POST "/sync/push"), and the cloud's answer to each is applied to the library. Also the
// one request step of every journal request (push, record versions, change feed) with its four
// outcomes, and the once-per-sign-in note that the cloud lacks the sync routes.
//
// The push runs on the sync pass's task and never fails as a whole: every failure ends in its
// result. The library lock is taken for short steps only, never across a request.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json/value.hpp"
#include "cloud/client.hpp"
#include "cloud/http_client.hpp"
#include "cloud/server_compat.hpp"
#include "library/connection.hpp"
#include "library/journal/ack.hpp"
#include "scope.hpp"

namespace corvale_desktop::sync {

inline constexpr std::string_view kJournalLogTarget = "corvale_desktop::sync_journal";

// The outcome of one journal request.
struct JournalAnswer {
  struct Answered {
    std::uint16_t status = 0;
    std::string body;
  };
  struct Unauthorized {};
  struct NoAnswer {
    std::string text;
  };
  struct NotSent {
    std::string text;
  };
  std::variant<Answered, Unauthorized, NoAnswer, NotSent> outcome;
};

// Sends a request built with cloud_request(..., RequestFamily::catalogue) through the release
// gate, noting every answer (reach and server clock, 401 included).
JournalAnswer send_journal_request(cloud::ServerCompatState& compat, const cloud::CloudClient& client,
                                   const http::Request& request);

// Logs once per account until the next sign-in that the cloud has no sync routes.
void note_missing_sync_routes(const corvale_core::Scope& scope, std::string_view route);
// Forgets the notes; called after each successful sign-in.
void clear_logged_once_statuses();

// A status from 200 to 299.
constexpr bool is_success_status(std::uint16_t status) { return status >= 200 && status <= 299; }

using cloud::encode_url_component;

// `prefix`, the status with its reason phrase, ": " and the body, cut to 2000 bytes on a character
// boundary and followed by "..." when longer.
std::string refusal_text(std::string_view prefix, std::uint16_t status, std::string_view body);

// Whether the caller's sign-in still stands; asked before every request.
using KeepGoing = std::function<bool()>;

struct JournalPushResult {
  std::optional<std::string> error;
  std::uint64_t edits_sent = 0;
  std::uint64_t edits_applied = 0;
  std::uint64_t edits_lost = 0;
  std::uint64_t edits_refused = 0;
  std::uint64_t edits_waiting = 0;
  std::uint64_t conflicts = 0;
  std::uint64_t class_sent = 0;
  std::uint64_t class_failed = 0;
  std::uint64_t requests = 0;  // push requests sent
  bool no_sync_routes = false;
  bool unauthorized = false;
  bool stopped = false;
  bool offline = false;
};

// Pushes the pending edits of the client's account.
JournalPushResult push_journal_edits(const corvale_core::library::LibraryConnection& library,
                                     cloud::ServerCompatState& compat, const cloud::CloudClient& client, const KeepGoing& keep_going);

// One result of a push answer with its record part.
struct AnsweredEdit {
  corvale_core::EditResult result;
  std::optional<corvale_core::RecordAnswer> record;
};

// The results of a push answer's "results", each with its record part (empty when that part does
// not read); none when the answer is no object with such an array or a result does not read.
std::optional<std::vector<AnsweredEdit>> read_push_answer(std::string_view body);

// What an edit replaced on the cloud, from the record's versions: the first version of the edit
// (reason "edit" or "restore") whose "previous" names the group.
std::optional<corvale_core::library::journal::ReplacedValue> find_replaced_value(
    const corvale_core::json::JsonArray& versions, std::string_view edit_id, std::string_view group);

// Whether the cloud's revision moved further than this computer's own applied edits of the record
// in this answer explain (`applied_before` of them came before this result).
bool revision_moved_past_base(const corvale_core::json::JsonObject& push_edit,
                              const corvale_core::EditResult& result, std::uint64_t applied_before);

}  // namespace corvale_desktop::sync
