/*
 * Brings the account's change feed into the library. The pull plans from the stored horizon, then
 * loops: it builds a path, sends the request and lets act_on_page judge the answer, store the page
 * and either hand back the next cursor or end the loop. The cursor, the note of missing lap keys
 * and one PullOutcome are shared by reference across the turns. Values that waited for a track or
 * a person are shown once, after the loop.
 */
#include "sync/journal_pull.hpp"

#include "library/journal/people_pull.hpp"

#include <utility>

#include "base/json/json.hpp"
#include "base/log.hpp"
#include "cloud/server_check.hpp"
#include "library/journal/journal.hpp"
#include "library/journal/people_pull.hpp"
#include "library/journal/pull.hpp"
#include "library/journal/session_values.hpp"
#include "library/people_pull_page.hpp"
#include "sync/journal.hpp"

namespace corvale_desktop::sync {

namespace journal = corvale_core::library::journal;
namespace json = corvale_core::json;
namespace log = corvale_core::log;
using corvale_core::Scope;
using corvale_core::library::LibraryConnection;

namespace {

// The optional parts each end in "&" and the kinds come last, so no separator is left over.
// Horizon "h1", cursor "p2" and kinds "a,b" give "/sync/changes?horizon=h1&page=p2&kinds=a,b".
std::string changes_path(const std::optional<std::string>& horizon, const std::optional<std::string>& cursor,
                         const std::string& kinds) {
  std::string query;
  if (horizon) query += "horizon=" + encode_url_component(*horizon) + "&";
  if (cursor) query += "page=" + encode_url_component(*cursor) + "&";
  // Kind words are the program's own; the commas between them stay readable.
  query += "kinds=" + kinds;
  return "/sync/changes?" + query;
}

// A page read from a 2xx body, or none when the body is not a page.
struct ReadPage {
  PullPage page;
  corvale_core::library::PeoplePullPage people;
};

// Both readers work on the same parsed value. Only the feed page can refuse the body here; the
// people part is taken as its reader returns it.
std::optional<ReadPage> read_page(std::string_view body) {
  auto parsed = json::parse<json::JsonValue>(body);
  if (!parsed) return std::nullopt;
  auto people = corvale_core::library::read_people_pull_page(*parsed);
  auto page = read_pull_page(*parsed);
  if (!page) return std::nullopt;
  return ReadPage{std::move(*page), std::move(people)};
}

bool page_lacks_lap_key(const PullPage& page) {
  for (const auto& record : page.records) {
    if (record.record_type == "lap" && !record.lap) return true;
  }
  return false;
}

// The three steps do not depend on each other: a failing one is logged and the next still runs. No
// failure here reaches outcome.error, and a lock that cannot be had leaves the counts as they
// were.
void show_waiting_values(const LibraryConnection& library, const Scope& scope, PullOutcome& outcome) {
  (void)with_library_lock(library, [&](corvale_core::db::Connection& connection) {
    if (auto shown = journal::show_waiting_track_choices(connection, scope)) {
      outcome.track_choices_shown = *shown;
    } else {
      log::warn(kJournalLogTarget, "could not show the waiting track choices",
                {{"error", journal::library_error_display(shown.error())}});
    }
    if (auto shown = journal::show_waiting_people_links(connection, scope)) {
      outcome.links_shown += *shown;
    } else {
      log::warn(kJournalLogTarget, "could not show the waiting links",
                {{"error", journal::library_error_display(shown.error())}});
    }
    // This step may be unset, and is then passed over.
    if (const auto& readings = journal::people_pull_steps().apply_waiting_readings) {
      if (auto shown = readings(connection, scope); !shown) {
        log::warn(kJournalLogTarget, "could not show the waiting weight readings",
                  {{"error", journal::library_error_display(shown.error())}});
      }
    }
  });
}

// Records of a page applied in one take of the library's lock: a page of 500 people records held it
// for some 70 ms, a wait that every screen's read paid behind it.
constexpr std::size_t kPullPartRecords = 250;

// Applies the page a part at a time, each in its own commit, letting the screens' reads in between,
// and adds each part's counts to the outcome. The last part's result, or none when a part could not
// be stored (the pull stops there, and its next run brings the page again).
std::optional<journal::PullPageResult> apply_page_in_parts(const LibraryConnection& library, PullPage page,
                                                           journal::PulledPeople people, PullOutcome& outcome) {
  std::vector<journal::PullPagePart> parts = journal::cut_pull_page(std::move(page), std::move(people), kPullPartRecords);
  journal::PullPageResult last;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Called between parts, while this pull does not hold the lock: three parts give two openings,
    // none before the first or after the last.
    if (i > 0) library.let_waiting_in();
    auto applied = with_library_lock(library, [&](corvale_core::db::Connection& connection) {
      return journal::pull_change_feed_page(connection, parts[i].page, parts[i].people);
    });
    // Two failures are told apart: the outer one is the lock's and leaves no error text, the inner
    // one is the library's and is logged and kept in the outcome.
    if (!applied) return std::nullopt;
    if (!*applied) {
      const std::string text = journal::library_error_display(applied->error());
      log::warn(kJournalLogTarget, "could not store a page of the change feed", {{"error", text}});
      outcome.error = text;
      return std::nullopt;
    }
    last = **applied;
    // Added part by part, so parts already committed stay counted when a later one fails.
    outcome.records += last.records;
    outcome.shown += last.shown;
    outcome.purged += last.purged;
  }
  return last;
}

enum class PageStep { next, done };

// Handles one answer; `cursor` takes the next page's cursor.
PageStep act_on_page(const LibraryConnection& library, const Scope& scope, const JournalAnswer& answer,
                     const journal::PulledPeople& people_base, bool from_start, std::int64_t now_ms,
                     bool& lap_key_missing, std::optional<std::string>& cursor, PullOutcome& outcome) {
  if (std::holds_alternative<JournalAnswer::Unauthorized>(answer.outcome)) {
    outcome.unauthorized = true;
    return PageStep::done;
  }
  if (const auto* none = std::get_if<JournalAnswer::NoAnswer>(&answer.outcome)) {
    log::info(kJournalLogTarget, "the cloud gave no answer; the pull waits", {{"error", none->text}});
    outcome.offline = true;
    return PageStep::done;
  }
  if (const auto* unsent = std::get_if<JournalAnswer::NotSent>(&answer.outcome)) {
    log::warn(kJournalLogTarget, "the change feed could not be requested", {{"error", unsent->text}});
    outcome.error = unsent->text;
    return PageStep::done;
  }
  // The other three alternatives have returned above; std::get would throw if one of them reached
  // this line.
  const auto& answered = std::get<JournalAnswer::Answered>(answer.outcome);
  // Handled ahead of the general refusal, so a cloud without these routes sets its own flag and no
  // error text.
  if (answered.status == 404) {
    note_missing_sync_routes(scope, "/sync/changes");
    outcome.no_sync_routes = true;
    return PageStep::done;
  }
  // A status outside 2xx and a 2xx body that does not read as a page take the same way out, with
  // the status and the body in the text.
  auto read = is_success_status(answered.status) ? read_page(answered.body) : std::nullopt;
  if (!read) {
    std::string detail = refusal_text("the pull was refused with status ", answered.status, answered.body);
    log::warn(kJournalLogTarget, "the change feed could not be read", {{"error", detail}});
    outcome.error = std::move(detail);
    return PageStep::done;
  }
  read->page.scope = scope;
  // Only ever set, never cleared: one such page marks the whole pull, even if the pages after it
  // are complete.
  if (page_lacks_lap_key(read->page)) lap_key_missing = true;
  // Copied, since the next page starts from the same base with its own people records.
  journal::PulledPeople people = people_base;
  people.page = std::move(read->people);
  // Taken out before the page is moved away on the next line.
  std::optional<std::string> next_page = read->page.next_page;
  auto page_result = apply_page_in_parts(library, std::move(read->page), std::move(people), outcome);
  if (!page_result) return PageStep::done;
  ++outcome.pages;
  if (page_result->horizon_stored) {
    outcome.complete = true;
    // Only a pull that began without a horizon reads the feed from its start, so only then does
    // the flag speak for more than the latest changes.
    if (from_start) {
      (void)with_library_lock(library, [&](corvale_core::db::Connection& connection) {
        if (auto noted = journal::note_lap_keys_state(connection, scope, lap_key_missing, now_ms); !noted) {
          log::warn(kJournalLogTarget, "could not note the pull from the start",
                    {{"error", journal::library_error_display(noted.error())}});
        }
      });
    }
    return PageStep::done;
  }
  // Without a stored horizon and without a cursor there is nothing left to ask for; the pull ends
  // with complete still false.
  if (!next_page) return PageStep::done;
  cursor = std::move(next_page);
  return PageStep::next;
}

}  // namespace

std::vector<std::string> wanted_feed_kinds(const cloud::KnownSyncKinds& reported) {
  journal::FeedKindsChoice choice;
  // When the report holds the other alternative, the choice keeps its default.
  if (const auto* listed = std::get_if<std::optional<std::vector<cloud::SyncKind>>>(&reported)) {
    if (!*listed) {
      choice.kind = journal::FeedKindsChoice::Kind::all_but_tombstones;
    } else {
      choice.kind = journal::FeedKindsChoice::Kind::listed;
      for (cloud::SyncKind kind : **listed) {
        // The enum's value serves as the index, so SyncKind and kPeopleFeedKinds must keep the
        // same order.
        choice.listed.emplace_back(journal::kPeopleFeedKinds[static_cast<std::size_t>(kind)]);
      }
    }
  }
  std::vector<std::string> out;
  for (std::string_view kind : journal::people_feed_record_types(choice)) out.emplace_back(kind);
  return out;
}

PullOutcome pull_change_feed_pages(const std::vector<std::string>& wanted_kinds, const LibraryConnection& library,
                                   cloud::ServerCompatState& compat, const cloud::CloudClient& client, const KeepGoing& keep_going,
                                   std::int64_t now_ms) {
  PullOutcome outcome;
  std::vector<std::string_view> kind_views(wanted_kinds.begin(), wanted_kinds.end());
  const std::string kinds = journal::join_with_commas(kind_views);
  const Scope scope = journal::make_sync_scope(client.base_url, client.account_user_id);
  auto planned = with_library_lock(library, [&](corvale_core::db::Connection& connection) {
    return journal::plan_change_feed_pull(connection, scope, wanted_kinds, now_ms);
  });
  // If the lock fails, nothing is requested and the outcome goes back with its defaults.
  if (!planned) return outcome;
  // A plan that could not be made is replaced by a default one, and the pull goes on.
  const journal::PullPlan plan = planned->value_or(journal::PullPlan{});
  const bool from_start = !plan.horizon;
  journal::PulledPeople people_base{{}, plan.restart, now_ms, wanted_kinds};
  bool lap_key_missing = false;
  std::optional<std::string> cursor;
  // Bounds a feed that keeps handing out cursors. Reaching the limit leaves complete false, while
  // the pages stored so far stay.
  while (outcome.requests < kPullRequestLimit) {
    ++outcome.requests;
    if (!keep_going()) {
      outcome.stopped = true;
      break;
    }
    // The horizon is the same for every page of the pull; only the cursor moves.
    const auto answer = send_journal_request(
        compat, client, cloud::cloud_request(client, "GET", changes_path(plan.horizon, cursor, kinds), cloud::RequestFamily::catalogue));
    if (act_on_page(library, scope, answer, people_base, from_start, now_ms, lap_key_missing, cursor, outcome) ==
        PageStep::done) {
      break;
    }
  }
  // Also runs after a stop, a 404 or an error, because what waits in the library does not depend
  // on this pull having finished.
  if (!outcome.unauthorized && !outcome.offline) show_waiting_values(library, scope, outcome);
  return outcome;
}

PullOutcome pull_change_feed_step(const LibraryConnection& library, cloud::ServerCompatState& compat,
                                  const cloud::CloudClient& client, const KeepGoing& keep_going, std::int64_t now_ms) {
  (void)cloud::await_server_release_check(compat, client.base_url + "/sync/changes");
  // The reported kinds are read after the wait, so a report that arrived during it counts. The
  // result of the wait is dropped: the pull starts either way.
  return pull_change_feed_pages(wanted_feed_kinds(compat.server_sync_kinds(client.base_url)), library, compat, client,
                                keep_going, now_ms);
}

}  // namespace corvale_desktop::sync
