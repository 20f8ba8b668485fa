#include "sync/journal_push.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/db/guards.hpp"
#include "base/json/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "cloud/server_check.hpp"
#include "library/journal/journal.hpp"
#include "library/journal/push.hpp"

namespace corvale_desktop::sync {

namespace journal = corvale_core::library::journal;
namespace json = corvale_core::json;
namespace log = corvale_core::log;
using corvale_core::EditResult;
using corvale_core::FeedGroup;
using corvale_core::RecordAnswer;
using corvale_core::Scope;
using corvale_core::library::LibraryConnection;

namespace {

constexpr std::size_t kRefusalTextLimit = 2000;

struct MissingRoutesNotes {
  std::mutex mutex;
  std::vector<std::string> accounts;
};

MissingRoutesNotes& missing_routes_notes() {
  static MissingRoutesNotes notes;
  return notes;
}

// The answer's results read straight from its text, once as the edits' results and once as their
// record parts, each pass skipping the other's members: no tree of the whole answer is built.
struct PushAnswerResults {
  std::vector<EditResult> results;
};
constexpr auto json_record(json::For<PushAnswerResults>) {
  return json::record<PushAnswerResults>("PushAnswerResults", json::field("results", &PushAnswerResults::results));
}
struct PushAnswerRecords {
  std::vector<RecordAnswer> results;
};
constexpr auto json_record(json::For<PushAnswerRecords>) {
  return json::record<PushAnswerRecords>("PushAnswerRecords", json::field("results", &PushAnswerRecords::results));
}

// The answer read from its text, when both passes take it; none when either refuses it, for the
// reading of the whole answer (read_push_answer) to settle. An answer that is no object is left to
// that reading too (a record would take an array form of it).
std::optional<std::vector<AnsweredEdit>> read_push_answer_text(std::string_view body) {
  const std::size_t start = body.find_first_not_of(" \t\n\r");
  if (start == std::string_view::npos || body[start] != '{') return std::nullopt;
  auto results = json::parse<PushAnswerResults>(body);
  if (!results) return std::nullopt;
  auto records = json::parse<PushAnswerRecords>(body);
  if (!records || records->results.size() != results->results.size()) return std::nullopt;
  std::vector<AnsweredEdit> out;
  out.reserve(results->results.size());
  for (std::size_t i = 0; i < results->results.size(); ++i) {
    out.push_back({std::move(results->results[i]), std::move(records->results[i])});
  }
  return out;
}

}  // namespace

std::optional<std::vector<AnsweredEdit>> read_push_answer(std::string_view body) {
  // Nearly every answer reads from its text. The reading of the whole answer settles the rest: a
  // repeated member (whose last one it takes), an element whose record part does not read (which
  // then stands empty).
  if (auto read = read_push_answer_text(body)) return read;
  auto parsed = json::parse<json::JsonValue>(body);
  if (!parsed) return std::nullopt;
  const auto* object = parsed->as_object();
  const auto* results = object ? object->find("results") : nullptr;
  if (results == nullptr || !results->is_array()) return std::nullopt;
  std::vector<AnsweredEdit> out;
  for (const json::JsonValue& element : *results->as_array()) {
    auto result = json::from_value<EditResult>(element);
    if (!result) return std::nullopt;
    auto record = json::from_value<RecordAnswer>(element);
    out.push_back({std::move(*result), record ? std::optional<RecordAnswer>(std::move(*record)) : RecordAnswer{}});
  }
  return out;
}

namespace {

// The versions of a record, none when the cloud holds no readable history, or the failed read.
struct VersionsFailed {
  bool unauthorized = false;
};
using VersionsRead = std::variant<std::optional<json::JsonArray>, VersionsFailed>;

VersionsRead read_record_versions(cloud::ServerCompatState& compat, const cloud::CloudClient& client, std::string_view record_type,
                                  std::string_view record_id) {
  if (record_type == "track_log_entry") return std::optional<json::JsonArray>();
  const bool own_word = record_type == "lap" || record_type == "driver" || record_type == "kart_profile" ||
                        record_type == "driver_weight";
  const std::string path = "/sync/versions/" + std::string(own_word ? record_type : "session") + "/" +
                           cloud::encode_path_segment(record_id);
  auto answer = send_journal_request(compat, client, cloud::cloud_request(client, "GET", path, cloud::RequestFamily::catalogue));
  if (std::holds_alternative<JournalAnswer::Unauthorized>(answer.outcome)) return VersionsFailed{true};
  const auto* answered = std::get_if<JournalAnswer::Answered>(&answer.outcome);
  if (answered == nullptr) return VersionsFailed{false};
  if (!is_success_status(answered->status)) return std::optional<json::JsonArray>();
  auto parsed = json::parse<json::JsonValue>(answered->body);
  if (!parsed || !parsed->is_object()) return std::optional<json::JsonArray>();
  const auto* versions = parsed->as_object()->find("versions");
  if (versions == nullptr || !versions->is_array()) return std::optional<json::JsonArray>();
  return std::optional<json::JsonArray>(*versions->as_array());
}

// The batch's entries by edit id, the first of each id.
using SentEntries = std::unordered_map<std::string_view, const journal::PushEntry*>;

SentEntries sent_entries(const journal::PushBatch& batch) {
  SentEntries out;
  out.reserve(batch.entries.size());
  for (const auto& entry : batch.entries) out.emplace(entry.edit.edit_id, &entry);
  return out;
}

const journal::PushEntry* sent_entry(const SentEntries& sent, std::string_view edit_id) {
  const auto found = sent.find(edit_id);
  return found == sent.end() ? nullptr : found->second;
}

std::string versions_record_id(const AnsweredEdit& answered, const journal::PushEntry* sent) {
  if (!journal::is_people_record_type(answered.result.record_type)) return answered.result.record_id;
  if (answered.record && answered.record->cloud_id) return *answered.record->cloud_id;
  if (sent != nullptr && sent->edit.session_cloud_id) return *sent->edit.session_cloud_id;
  return answered.result.record_id;
}

// The revisions this push's own applied edits gave each record (by record type and id), with the
// group each one wrote; kept from answer to answer.
// Records are found by views of their type and id, so that no lookup copies them.
struct RecordKeyLess {
  using is_transparent = void;
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    const std::string_view a_type = a.first;
    const std::string_view b_type = b.first;
    if (a_type != b_type) return a_type < b_type;
    return std::string_view(a.second) < std::string_view(b.second);
  }
};
using RecordKey = std::pair<std::string_view, std::string_view>;
using OwnRevisions =
    std::map<std::pair<std::string, std::string>, std::map<std::int64_t, std::string>, RecordKeyLess>;

// Whether the value the result's edit replaced is known to be this computer's own: the revisions
// just before the result's are all own edits of this push, back to one of the same group. The
// replaced value can then record no conflict, and the record's versions need not be read.
bool replaced_own_edit(const OwnRevisions& own, const EditResult& r) {
  const auto found = own.find(RecordKey{r.record_type, r.record_id});
  if (!r.record_revision || found == own.end()) return false;
  const auto& revisions = found->second;
  if (*r.record_revision <= revisions.begin()->first) return false;
  for (std::int64_t revision = *r.record_revision - 1;; --revision) {
    const auto edit = revisions.find(revision);
    if (edit == revisions.end()) return false;
    if (edit->second == r.group) return true;
  }
}

// What each result replaced on the cloud; none in `waiting` for results that must wait.
struct ReplacedItems {
  std::vector<std::optional<journal::ReplacedValue>> replaced;
  std::vector<bool> waiting;
};

// One read of a record's versions that an answer needs.
struct VersionsAsk {
  std::size_t index = 0;  // of the result in the answer
  std::string record_id;
  bool people_create = false;
};

// Reads the versions of each ask, one at a time in answer order on the push's connection; once one
// fails no further read starts (every ask after a failure waits in any case).
std::vector<std::optional<VersionsRead>> read_all_versions(cloud::ServerCompatState& compat,
                                                           const cloud::CloudClient& client,
                                                           const std::vector<AnsweredEdit>& answer,
                                                           const std::vector<VersionsAsk>& asks) {
  std::vector<std::optional<VersionsRead>> out(asks.size());
  for (std::size_t k = 0; k < asks.size(); ++k) {
    out[k] = read_record_versions(compat, client, answer[asks[k].index].result.record_type, asks[k].record_id);
    if (std::holds_alternative<VersionsFailed>(*out[k])) break;
  }
  return out;
}

// The asks of the answer in its order, with the revisions of this push's own applied edits noted.
std::vector<VersionsAsk> plan_versions_reads(const journal::PushBatch& batch, const std::vector<AnsweredEdit>& answer,
                                             OwnRevisions& own) {
  std::vector<VersionsAsk> asks;
  std::unordered_map<std::string_view, std::uint64_t> applied_count;  // views of the answer's record ids
  const SentEntries sent_by_id = sent_entries(batch);
  for (std::size_t i = 0; i < answer.size(); ++i) {
    const AnsweredEdit& answered = answer[i];
    const EditResult& r = answered.result;
    if (r.record_type == "track_log_entry") continue;
    const journal::PushEntry* sent = sent_entry(sent_by_id, r.edit_id);
    const std::uint64_t before = applied_count[r.record_id];
    if (r.group == journal::kCreateGroup && journal::is_people_record_type(r.record_type)) {
      if (r.outcome == "adopted") asks.push_back({i, versions_record_id(answered, sent), true});
      continue;
    }
    if (sent != nullptr && revision_moved_past_base(sent->push_edit, r, before) && !replaced_own_edit(own, r)) {
      asks.push_back({i, versions_record_id(answered, sent), false});
    }
    if (journal::is_applied_outcome(r.outcome)) {
      ++applied_count[r.record_id];
      if (r.record_revision) {
        auto record = own.find(RecordKey{r.record_type, r.record_id});
        if (record == own.end()) record = own.try_emplace({r.record_type, r.record_id}).first;
        record->second.insert_or_assign(*r.record_revision, r.group);
      }
    }
  }
  return asks;
}

ReplacedItems decide_replaced(cloud::ServerCompatState& compat, const cloud::CloudClient& client, const journal::PushBatch& batch,
                              std::vector<AnsweredEdit>& answer, OwnRevisions& own, JournalPushResult& result) {
  ReplacedItems items{std::vector<std::optional<journal::ReplacedValue>>(answer.size()),
                      std::vector<bool>(answer.size(), false)};
  const auto asks = plan_versions_reads(batch, answer, own);
  auto read = (result.offline || result.unauthorized) ? std::vector<std::optional<VersionsRead>>(asks.size())
                                                       : read_all_versions(compat, client, answer, asks);
  for (std::size_t k = 0; k < asks.size(); ++k) {
    const std::size_t i = asks[k].index;
    if (result.offline || result.unauthorized || !read[k]) {
      items.waiting[i] = true;
      continue;
    }
    if (const auto* failed = std::get_if<VersionsFailed>(&*read[k])) {
      log::info(kJournalLogTarget, "the versions of a record could not be read; the edit waits",
                {{"edit_id", answer[i].result.edit_id}});
      (failed->unauthorized ? result.unauthorized : result.offline) = true;
      items.waiting[i] = true;
      continue;
    }
    auto& versions = std::get<std::optional<json::JsonArray>>(*read[k]);
    if (!versions) continue;
    const EditResult& r = answer[i].result;
    if (!asks[k].people_create) {
      items.replaced[i] = find_replaced_value(*versions, r.edit_id, r.group);
      continue;
    }
    AnsweredEdit& answered = answer[i];
    if (!answered.record) answered.record = RecordAnswer{};
    for (std::string_view group : journal::people_record_groups(r.record_type)) {
      if (auto found = find_replaced_value(*versions, r.edit_id, group)) {
        answered.record->previous.insert_or_assign(std::string(group),
                                                   FeedGroup{std::move(found->value), std::move(found->stamp)});
      }
    }
  }
  return items;
}

void count_outcome(const EditResult& r, JournalPushResult& result) {
  const bool is_class = r.group == "class" && r.record_type == "session";
  if (journal::is_applied_outcome(r.outcome)) {
    ++result.edits_applied;
    if (is_class) ++result.class_sent;
  } else if (r.outcome == "lost") {
    ++result.edits_lost;
    if (is_class) ++result.class_failed;
  } else if (r.outcome == "retry_later") {
    ++result.edits_waiting;
  } else {
    ++result.edits_refused;
    if (is_class) ++result.class_failed;
  }
}

std::expected<void, std::string> commit_step(corvale_core::db::Transaction& transaction) {
  if (auto committed = transaction.commit(); !committed) return std::unexpected(committed.error().message());
  return {};
}

// Runs the writes of one step under the library lock in one transaction, so that they reach the
// disk with one flush; a transaction that cannot begin leaves each write to commit on its own.
// The writes may first be tried a quicker way (their second argument false): when that attempt
// answers false, what it wrote is rolled back and they run again the careful way (true) in a new
// transaction. Without a transaction they run the careful way alone. The failure of the lock or of
// the commit, if any.
std::expected<void, std::string> write_in_one_transaction(
    const LibraryConnection& library, const std::function<bool(corvale_core::db::Connection&, bool)>& writes) {
  auto done = with_library_lock(library, [&](corvale_core::db::Connection& connection) -> std::expected<void, std::string> {
    {
      auto transaction = corvale_core::db::Transaction::begin(connection);
      if (!transaction) {
        (void)writes(connection, true);
        return {};
      }
      if (writes(connection, false)) return commit_step(*transaction);
      (void)transaction->rollback();
    }
    auto transaction = corvale_core::db::Transaction::begin(connection);
    (void)writes(connection, true);
    if (!transaction) return {};
    return commit_step(*transaction);
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return *done;
}

// Writes that have no quicker way.
std::expected<void, std::string> write_in_one_transaction(
    const LibraryConnection& library, const std::function<void(corvale_core::db::Connection&)>& writes) {
  return write_in_one_transaction(library, [&](corvale_core::db::Connection& connection, bool) {
    writes(connection);
    return true;
  });
}

// A batch step's batch, or the text of its failure.
using PreparedBatch = std::expected<journal::PushBatch, std::string>;
// A batch step on the caller's connection, under the library lock.
using NextBatchStep = std::function<PreparedBatch(corvale_core::db::Connection&)>;

void bind_edits(corvale_core::db::Connection& connection, const std::vector<std::string>& edit_ids,
                const Scope& scope) {
  if (auto bound = journal::bind_journal_edit_scope(connection, edit_ids, scope); !bound) {
    log::warn(kJournalLogTarget, "could not bind the edits to the account",
              {{"error", journal::library_error_display(bound.error())}});
  }
}

// The results of people records (drivers, kart profiles, weight readings) acknowledged in one
// transaction. The acknowledgement of a driver's create takes some 0.4 ms on two cores, so that an
// answer of 200 of them held the library's lock 100 ms; a part of 20 holds it some 10 ms with its
// commit. A screen's reads wait out one hold each time they come in, and a screen asks for a few
// at a time: at 50 a part the Library's fifty rows waited 250 ms while a pass pushed drivers.
// Those of session and lap edits are ten times quicker, and an answer of them stays in one part.
constexpr std::size_t kPeopleResultsPerPart = 20;

// The end of the part of the answer that begins at `begin`.
std::size_t part_end(const std::vector<AnsweredEdit>& answer, std::size_t begin) {
  std::size_t people = 0;
  for (std::size_t i = begin; i < answer.size(); ++i) {
    if (journal::is_people_record_type(answer[i].result.record_type) && ++people > kPeopleResultsPerPart) return i;
  }
  return answer.size();
}

// What the parts of one answer's acknowledgement add up to.
struct AnswerParts {
  // The edits that left the journal through an acknowledgement that was committed: binding them
  // would change no row.
  std::unordered_set<std::string> left;
  std::uint64_t conflicts = 0;
};

// Acknowledges the results [begin, end) of the answer in one transaction, so that the part reaches
// the disk with one flush, and a failing result rolls back alone: the part is written first without
// a savepoint of each result (a savepoint copies every page its result changes), and only when a
// result fails is that rolled back and the part written again with one savepoint each, where the
// failing result's alone rolls back and is logged.
// The last part then binds the batch's edits that are still in the journal and runs the next
// batch step when given one. No acknowledgement of a session or lap edit reads the binding of one
// (people edits are bound before they are sent), and an edit that leaves the journal need not be
// bound first: binding after the acknowledgements leaves the same rows, without rewriting every row
// the answer deletes. The next step runs in its own savepoint after the answer's writes, so it
// reads them as it would after their commit, and one that fails leaves them standing. Its batch is
// kept only once the commit has succeeded, so nothing is posted that the disk does not hold.
void acknowledge_part(const LibraryConnection& library, const Scope& scope, const std::string& device_id,
                      const SentEntries& sent_by_id, const std::vector<std::string>& edit_ids,
                      std::vector<AnsweredEdit>& answer, ReplacedItems& items, std::size_t begin,
                      std::size_t end, JournalPushResult& result, const NextBatchStep* next_step,
                      std::optional<PreparedBatch>& next, AnswerParts& parts) {
  const bool last = end == answer.size();
  // Each result is acknowledged once: the answer's parts move into the acknowledgements.
  std::vector<std::pair<std::size_t, journal::EditAck>> acks;
  for (std::size_t i = begin; i < end; ++i) {
    if (items.waiting[i]) continue;
    count_outcome(answer[i].result, result);
    acks.emplace_back(i, journal::EditAck{std::move(answer[i].result), scope, device_id,
                                          std::move(items.replaced[i]), true});
  }
  std::vector<std::string> acknowledged;
  std::unordered_set<std::string> left;  // as AnswerParts::left, for this part
  std::uint64_t conflicts = 0;
  std::optional<PreparedBatch> prepared;
  // One writing of the part; false when a result failed without a savepoint of its own.
  const auto write_part = [&](corvale_core::db::Connection& connection, bool savepoint_each) {
    acknowledged.clear();
    left.clear();
    conflicts = 0;
    const auto waiting_restores = journal::restores_waiting(connection);
    for (auto& [i, ack] : acks) {
      ack.restores_waiting = !waiting_restores || *waiting_restores;
      const journal::PushEntry* sent = sent_entry(sent_by_id, ack.result.edit_id);
      const journal::JournalEdit* sent_edit = sent ? &sent->edit : nullptr;
      auto acked = savepoint_each ? journal::ack_journal_edit(connection, ack, answer[i].record, sent_edit)
                                  : journal::ack_journal_edit_unguarded(connection, ack, answer[i].record, sent_edit);
      if (!acked) {
        if (!savepoint_each) return false;
        log::warn(kJournalLogTarget, "could not store an answer; the edit is sent again next pass",
                  {{"error", journal::library_error_display(acked.error())}, {"edit_id", ack.result.edit_id}});
        continue;
      }
      if (acked->acknowledged) left.insert(ack.result.edit_id);
      acknowledged.push_back(ack.result.edit_id);
      if (acked->conflict_recorded) ++conflicts;
    }
    if (!last) return true;
    std::vector<std::string> held;
    held.reserve(edit_ids.size());
    for (const std::string& edit_id : edit_ids) {
      if (!parts.left.contains(edit_id) && !left.contains(edit_id)) held.push_back(edit_id);
    }
    bind_edits(connection, held, scope);
    if (next_step != nullptr) prepared = (*next_step)(connection);
    return true;
  };
  auto written = write_in_one_transaction(library, write_part);
  if (!written) {
    for (const std::string& edit_id : acknowledged) {
      log::warn(kJournalLogTarget, "could not store an answer; the edit is sent again next pass",
                {{"error", written.error()}, {"edit_id", edit_id}});
    }
    return;
  }
  parts.left.merge(left);
  parts.conflicts += conflicts;
  if (last) next = std::move(prepared);
}

// Acknowledges the answer a part at a time (see acknowledge_part), and lets the steps that wait
// for the library's lock (the screens' reads) in between the parts.
void acknowledge_answer(const LibraryConnection& library, const Scope& scope, const std::string& device_id,
                        const journal::PushBatch& batch, const std::vector<std::string>& edit_ids,
                        std::vector<AnsweredEdit>& answer, ReplacedItems& items, JournalPushResult& result,
                        const NextBatchStep* next_step, std::optional<PreparedBatch>& next) {
  const SentEntries sent_by_id = sent_entries(batch);
  AnswerParts parts;
  std::size_t begin = 0;
  while (true) {
    const std::size_t end = part_end(answer, begin);
    acknowledge_part(library, scope, device_id, sent_by_id, edit_ids, answer, items, begin, end, result,
                     next_step, next, parts);
    if (end == answer.size()) break;
    library.let_waiting_in();
    begin = end;
  }
  result.conflicts += parts.conflicts;
}

std::vector<std::string> batch_edit_ids(const journal::PushBatch& batch) {
  std::vector<std::string> ids;
  for (const auto& entry : batch.entries) ids.push_back(entry.edit.edit_id);
  return ids;
}

// Notes the text as the last error of the edits (binding them to the account first when given a
// scope), in one transaction.
void note_error(const LibraryConnection& library, const std::vector<std::string>& edit_ids, const std::string& text,
                const Scope* bind_to = nullptr) {
  (void)write_in_one_transaction(library, [&](corvale_core::db::Connection& connection) {
    if (bind_to != nullptr) bind_edits(connection, edit_ids, *bind_to);
    (void)journal::note_journal_error(connection, edit_ids, text);
  });
}

// The push's state between batches.
struct PushState {
  Scope scope;
  std::string device_id;
  std::int64_t after_seq = 0;
  std::int64_t limit = journal::kPushBatchLimit;
  OwnRevisions own_revisions;
};

enum class BatchStep { next, done };

// The next batch step of the push after its cursor, dated by the latest server clock.
PreparedBatch prepare_batch(corvale_core::db::Connection& connection, const PushState& state,
                            const std::optional<corvale_core::Measurement>& server_clock) {
  auto batch = journal::prepare_push_batch(connection, state.scope, state.device_id, state.after_seq, state.limit,
                                           server_clock);
  if (!batch) return std::unexpected(journal::library_error_display(batch.error()));
  return std::move(*batch);
}

// The next batch step in a step of its own.
PreparedBatch prepare_batch_alone(const LibraryConnection& library, const PushState& state) {
  const auto server_clock = cloud::read_server_clock();
  auto batch = with_library_lock(library, [&](corvale_core::db::Connection& connection) {
    return prepare_batch(connection, state, server_clock);
  });
  if (!batch) return std::unexpected(std::move(batch.error()));
  return std::move(*batch);
}

// Acts on the answer to one batch. When the push goes on after an answer that is acknowledged, the
// next batch step shares the answer's commit and its batch is left in `next`.
BatchStep act_on_answer(const LibraryConnection& library, cloud::ServerCompatState& compat, const cloud::CloudClient& client,
                        PushState& state, std::int64_t batch_start, const journal::PushBatch& batch,
                        const JournalAnswer& answer, JournalPushResult& result, const KeepGoing& keep_going,
                        std::optional<PreparedBatch>& next) {
  const auto ids = batch_edit_ids(batch);
  if (const auto* none = std::get_if<JournalAnswer::NoAnswer>(&answer.outcome)) {
    log::info(kJournalLogTarget, "the cloud gave no answer; the journal waits", {{"error", none->text}});
    result.offline = true;
    return BatchStep::done;
  }
  if (const auto* unsent = std::get_if<JournalAnswer::NotSent>(&answer.outcome)) {
    log::warn(kJournalLogTarget, "the push could not be sent", {{"error", unsent->text}});
    note_error(library, ids, unsent->text);
    result.error = unsent->text;
    return BatchStep::done;
  }
  if (std::holds_alternative<JournalAnswer::Unauthorized>(answer.outcome)) {
    result.unauthorized = true;
    return BatchStep::done;
  }
  const auto& answered = std::get<JournalAnswer::Answered>(answer.outcome);
  if (answered.status == 413) {
    if (batch.entries.size() >= 2) {
      result.edits_sent -= batch.entries.size();
      state.limit = static_cast<std::int64_t>(batch.entries.size() / 2);
      state.after_seq = batch_start;
      return BatchStep::next;
    }
    result.edits_sent -= 1;
    std::string text = "the push was refused with status " + http::status_with_reason(413);
    log::warn(kJournalLogTarget, "the cloud refused one edit as too large", {{"error", text}});
    note_error(library, ids, text);
    result.error = std::move(text);
    return BatchStep::next;
  }
  if (answered.status == 404) {
    note_missing_sync_routes(state.scope, "/sync/push");
    result.no_sync_routes = true;
    return BatchStep::done;
  }
  // The batch's edits are bound to the account in the same transaction as the answer's
  // acknowledgements or last errors; nothing between reads the library.
  auto read = is_success_status(answered.status) ? read_push_answer(answered.body) : std::nullopt;
  if (!read) {
    std::string text = refusal_text("the push was refused with status ", answered.status, answered.body);
    log::warn(kJournalLogTarget, "the cloud refused a push", {{"error", text}});
    note_error(library, ids, text, &state.scope);
    result.error = std::move(text);
    return BatchStep::done;
  }
  state.limit = journal::kPushBatchLimit;
  auto items = decide_replaced(compat, client, batch, *read, state.own_revisions, result);
  if (library.is_poisoned()) return BatchStep::done;
  // Whether the push goes on is asked before the answer is written, as before every request, so
  // that a stop commits the answer alone.
  const bool more = !result.offline && !result.unauthorized && batch.more;
  const bool go_on = more && keep_going();
  if (more && !go_on) result.stopped = true;
  const auto server_clock = cloud::read_server_clock();
  const NextBatchStep next_step = [&](corvale_core::db::Connection& connection) {
    return prepare_batch(connection, state, server_clock);
  };
  acknowledge_answer(library, state.scope, state.device_id, batch, ids, *read, items, result,
                     go_on ? &next_step : nullptr, next);
  return go_on ? BatchStep::next : BatchStep::done;
}

}  // namespace

JournalAnswer send_journal_request(cloud::ServerCompatState& compat, const cloud::CloudClient& client,
                                   const http::Request& request) {
  auto sent = cloud::send_gated_cloud_request(compat, client.http, request);
  if (!sent) {
    if (std::holds_alternative<cloud::ReleaseMismatch>(sent.error())) {
      return {JournalAnswer::NoAnswer{std::string(cloud::kReleaseMismatch)}};
    }
    const auto& failure = std::get<http::Failure>(sent.error());
    std::string text = cloud::cloud_request_error_text(failure);
    if (failure.head) {
      cloud::note_cloud_answer(*failure.head);
      if (failure.head->status == 401) return {JournalAnswer::Unauthorized{}};
      if (!cloud::is_offline_cloud_error(failure)) return {JournalAnswer::Answered{failure.head->status, std::move(text)}};
      return {JournalAnswer::NoAnswer{std::move(text)}};
    }
    if (cloud::is_offline_cloud_error(failure)) return {JournalAnswer::NoAnswer{std::move(text)}};
    return {JournalAnswer::NotSent{std::move(text)}};
  }
  cloud::note_cloud_answer(sent->head);
  if (sent->head.status == 401) return {JournalAnswer::Unauthorized{}};
  // Nearly every body is valid UTF-8 already and is taken as it is; checking that is far cheaper
  // than copying it character by character.
  std::string body =
      corvale_core::is_valid_utf8(sent->body) ? std::move(sent->body) : corvale_core::utf8_lossy(sent->body);
  return {JournalAnswer::Answered{sent->head.status, std::move(body)}};
}

void note_missing_sync_routes(const Scope& scope, std::string_view route) {
  auto& notes = missing_routes_notes();
  const std::string key = scope.base_url + " " + scope.account_user_id;
  std::lock_guard lock(notes.mutex);
  if (std::ranges::find(notes.accounts, key) != notes.accounts.end()) return;
  notes.accounts.push_back(key);
  log::warn(kJournalLogTarget, "the cloud has no sync routes (404); the edits wait until the cloud is updated",
            {{"route", route}, {"base_url", scope.base_url}});
}

void clear_logged_once_statuses() {
  auto& notes = missing_routes_notes();
  std::lock_guard lock(notes.mutex);
  notes.accounts.clear();
}

std::string refusal_text(std::string_view prefix, std::uint16_t status, std::string_view body) {
  std::string text = std::string(prefix) + http::status_with_reason(status) + ": " + std::string(body);
  if (text.size() <= kRefusalTextLimit) return text;
  return std::string(corvale_core::cut_utf8(text, kRefusalTextLimit)) + "...";
}

std::optional<journal::ReplacedValue> find_replaced_value(const json::JsonArray& versions, std::string_view edit_id,
                                                          std::string_view group) {
  for (const json::JsonValue& version : versions) {
    const auto* object = version.as_object();
    if (object == nullptr) continue;
    const auto* id = object->find("edit_id");
    const auto* reason = object->find("reason");
    const auto* previous = object->find("previous");
    if (id == nullptr || !id->is_string() || *id->as_string() != edit_id) continue;
    if (reason == nullptr || !reason->is_string() ||
        (*reason->as_string() != "edit" && *reason->as_string() != "restore")) {
      continue;
    }
    const auto* groups = previous ? previous->as_object() : nullptr;
    const auto* member = groups ? groups->find(group) : nullptr;
    if (member == nullptr) continue;
    journal::ReplacedValue out;
    if (const auto* fields = member->as_object()) {
      if (const auto* value = fields->find("value")) out.value = *value;
      if (const auto* stamp = fields->find("stamp")) out.stamp = *stamp;
    }
    return out;
  }
  return std::nullopt;
}

bool revision_moved_past_base(const json::JsonObject& push_edit, const EditResult& result,
                              std::uint64_t applied_before) {
  if (!journal::is_applied_outcome(result.outcome) || !result.record_revision) return false;
  const auto* base = push_edit.find("base");
  if (base == nullptr || !base->is_object()) return true;
  const auto* revision = base->as_object()->find("record_revision");
  const auto whole = revision ? revision->as_i64() : std::nullopt;
  if (!whole) return true;
  // Wide enough for any sum of the three, so none of them can overflow.
  __extension__ using Wide = __int128;
  const Wide explained = static_cast<Wide>(*whole) + 1 + static_cast<Wide>(applied_before);
  return explained < static_cast<Wide>(*result.record_revision);
}

JournalPushResult push_journal_edits(const LibraryConnection& library, cloud::ServerCompatState& compat,
                                     const cloud::CloudClient& client, const KeepGoing& keep_going) {
  JournalPushResult result;
  if (client.account_user_id.empty()) return result;
  PushState state{journal::make_sync_scope(client.base_url, client.account_user_id), {}, 0, journal::kPushBatchLimit,
                  {}};
  auto device = with_library_lock(library, [&](corvale_core::db::Connection& connection) {
    return journal::get_or_create_device_id(connection);
  });
  if (!device) return result;
  if (!*device) {
    log::warn(kJournalLogTarget, "no device id; the journal waits",
              {{"error", journal::library_error_display(device->error())}});
    return result;
  }
  state.device_id = std::move(**device);
  // The batch step that shared the last answer's commit, if any.
  std::optional<PreparedBatch> next;
  while (true) {
    if (!next) {
      if (!keep_going()) {
        result.stopped = true;
        return result;
      }
      next = prepare_batch_alone(library, state);
    }
    const PreparedBatch batch = std::move(*next);
    next.reset();
    if (!batch) {
      log::warn(kJournalLogTarget, "could not read the journal", {{"error", batch.error()}});
      return result;
    }
    const journal::PushBatch& edits = *batch;
    if (edits.entries.empty()) return result;
    const std::int64_t batch_start = state.after_seq;
    state.after_seq = edits.entries.back().edit.seq;
    result.edits_sent += edits.entries.size();
    ++result.requests;
    const auto answer = send_journal_request(
        compat, client,
        cloud::cloud_request(client, "POST", "/sync/push", cloud::RequestFamily::catalogue,
                      journal::push_request_body(state.device_id, edits.entries)));
    if (act_on_answer(library, compat, client, state, batch_start, edits, answer, result, keep_going, next) ==
        BatchStep::done) {
      return result;
    }
  }
}

}  // namespace corvale_desktop::sync
