/*
 * Keeps a set of ids in one settings row by reading it whole, changing the copy and writing it
 * whole again. Ids from outside are brought to canonical form before the library lock is taken, so
 * a bad id costs neither a lock nor a read. The hide and show changes then run as a step under
 * that lock, which stops a second change from slipping in between the read and the write. Failures
 * reach the caller as fixed sentences, while the underlying database or JSON error goes to the
 * log.
 */
#include "cloud/sessions/hidden.hpp"

#include <algorithm>
#include <utility>

#include "base/json/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "library/settings.hpp"

namespace corvale_desktop::cloud::sessions {

namespace db = corvale_core::db;
namespace json = corvale_core::json;
namespace log = corvale_core::log;
using corvale_core::library::LibraryConnection;

namespace {

using Change = std::expected<void, std::string>;

// Runs one change of the set under the library lock; a poisoned lock changes nothing.
template <class Step>
Change lock_library_for_hidden_set(const LibraryConnection& library, Step&& step) {
  // The result has two layers: the outer one fails when the lock cannot be had, the inner one is
  // the step's own answer.
  auto outcome = corvale_core::library::with_library_lock(library, std::forward<Step>(step));
  if (!outcome) {
    log::warn(kLogTarget, "the library lock is poisoned; the hidden set was not changed");
    return std::unexpected(std::string(kHiddenNotSaved));
  }
  // The lock was held, so the step's own success or failure is passed on unchanged.
  return std::move(*outcome);
}

}  // namespace

// The set compares ids as exact strings, so every spelling of one UUID has to end as the same
// text; otherwise hiding in one form and showing in another would miss.
std::optional<std::string> canonical_cloud_session_id(std::string_view text) {
  auto uuid = corvale_core::parse_uuid(corvale_core::trim_white_space(text));
  if (!uuid) return std::nullopt;
  return corvale_core::to_string(*uuid);
}

// All or nothing: one bad id refuses the whole list, so a request is never carried out in part.
// Duplicates are kept, which does no harm because erasing an id a second time removes nothing.
std::expected<std::vector<std::string>, std::string> normalise_cloud_session_ids(
    const std::vector<std::string>& ids) {
  std::vector<std::string> canonical;
  canonical.reserve(ids.size());
  for (const auto& id : ids) {
    auto one = canonical_cloud_session_id(id);
    if (!one) return std::unexpected(std::string(kNotACloudSessionId));
    canonical.push_back(std::move(*one));
  }
  return canonical;
}

// Stored ids are put into canonical form again on reading, so a value holding the same UUID twice
// in different letter case gives one entry. Entries that are skipped here disappear from the row
// at the next write, since the whole set is written back.
HiddenCloudSessions collect_uuid_set(const std::vector<std::string>& texts) {
  HiddenCloudSessions set;
  for (const auto& text : texts) {
    if (auto uuid = corvale_core::parse_uuid(text)) set.insert(corvale_core::to_string(*uuid));
  }
  return set;
}

// Only a failed database call is an error here. A missing row, a value that is not text and text
// that is not a JSON string list all give an empty set, so a damaged value does not block the
// callers.
std::expected<HiddenCloudSessions, std::string> read_hidden_cloud_sessions(db::Connection& connection) {
  auto statement = connection.prepare_cached("SELECT value FROM settings WHERE key = ?1");
  if (!statement) {
    log::warn(kLogTarget, "the hidden cloud sessions were not read", {{"error", statement.error().message()}});
    return std::unexpected(std::string(kHiddenNotRead));
  }
  auto value = (*statement)->query({kHiddenSetting}, [](const db::Row& row) { return row.value(0); });
  if (!value) {
    log::warn(kLogTarget, "the hidden cloud sessions were not read", {{"error", value.error().message()}});
    return std::unexpected(std::string(kHiddenNotRead));
  }
  // No row is the normal state when nothing is hidden, so it is not logged.
  if (value->empty()) return HiddenCloudSessions{};
  const auto* text = std::get_if<std::string>(&value->front());
  if (!text) {
    log::warn(kLogTarget, "the hidden cloud sessions are not text; read as none");
    return HiddenCloudSessions{};
  }
  auto list = json::parse_string_list(*text);
  if (!list) {
    log::warn(kLogTarget, "the hidden cloud sessions are unreadable; read as none",
              {{"error", json::to_string(list.error())}});
    // The damaged value stays in the row for now: showing by id finds nothing to erase and writes
    // nothing, while the next hide replaces it and showing all deletes it.
    return HiddenCloudSessions{};
  }
  return collect_uuid_set(*list);
}

std::expected<std::size_t, std::string> write_hidden_cloud_sessions(db::Connection& connection,
                                                                     const HiddenCloudSessions& hidden) {
  // Logs the detailed cause and hands the caller the fixed sentence, so the three ways to fail
  // below look the same from outside.
  auto failed = [](const std::string& error) -> std::expected<std::size_t, std::string> {
    log::warn(kLogTarget, "the hidden cloud sessions were not saved", {{"error", error}});
    return std::unexpected(std::string(kHiddenNotSaved));
  };
  // Deleting the row keeps "nothing hidden" in one form only, the one the reader takes as an empty
  // set.
  if (hidden.empty()) {
    auto deleted = corvale_core::library::delete_setting(connection, kHiddenSetting);
    if (!deleted) return failed(deleted.error().to_string());
    return 0;
  }
  // std::set keeps byte order already.
  auto text = json::to_json(std::vector<std::string>(hidden.begin(), hidden.end()));
  if (!text) return failed("the hidden set could not be written as JSON");
  if (auto stored = corvale_core::library::set_setting(connection, kHiddenSetting, *text); !stored) {
    return failed(stored.error().to_string());
  }
  return hidden.size();
}

// The read, the insert and the write share one hold of the lock. Without that, two hides at once
// could both read the old set and the later write would drop the other's id.
Change hide_cloud_session_here(const LibraryConnection& library, std::string_view cloud_id) {
  auto id = canonical_cloud_session_id(cloud_id);
  if (!id) return std::unexpected(std::string(kNotACloudSessionId));
  return lock_library_for_hidden_set(library, [&](db::Connection& c) -> Change {
    auto hidden = read_hidden_cloud_sessions(c);
    if (!hidden) return std::unexpected(std::move(hidden.error()));
    // An id that is already hidden counts as success, with no write and no log line.
    if (!hidden->insert(*id).second) return {};
    auto stored = write_hidden_cloud_sessions(c, *hidden);
    if (!stored) return std::unexpected(std::move(stored.error()));
    log::info(kLogTarget, "hid a cloud session on this computer", {{"cloud_id", *id}, {"hidden", *stored}});
    return {};
  });
}

// Ids that are not hidden are ignored. An empty list still takes the lock and reads the set, so a
// read failure is reported even then.
Change show_hidden_cloud_sessions_by_id(const LibraryConnection& library, const std::vector<std::string>& cloud_ids) {
  auto ids = normalise_cloud_session_ids(cloud_ids);
  if (!ids) return std::unexpected(std::move(ids.error()));
  return lock_library_for_hidden_set(library, [&](db::Connection& c) -> Change {
    auto hidden = read_hidden_cloud_sessions(c);
    if (!hidden) return std::unexpected(std::move(hidden.error()));
    std::size_t shown = 0;
    // The erase gives 1 for an id that was in the set and 0 otherwise, so the sum counts real
    // removals: asking for A, A and B when only A is hidden gives 1.
    for (const auto& id : *ids) shown += hidden->erase(id);
    // With nothing removed the stored set is already right, so the write is skipped.
    if (shown == 0) return {};
    auto stored = write_hidden_cloud_sessions(c, *hidden);
    if (!stored) return std::unexpected(std::move(stored.error()));
    log::info(kLogTarget, "showed hidden cloud sessions again", {{"shown", shown}, {"hidden", *stored}});
    return {};
  });
}

// Deletes the row without reading it, so it also works when the stored value cannot be parsed.
// Having no row to delete is a success too, logged with "cleared" as false.
Change show_all_hidden_cloud_sessions(const LibraryConnection& library) {
  return lock_library_for_hidden_set(library, [&](db::Connection& c) -> Change {
    auto deleted = corvale_core::library::delete_setting(c, kHiddenSetting);
    if (!deleted) {
      log::warn(kLogTarget, "the hidden cloud sessions were not saved", {{"error", deleted.error().to_string()}});
      return std::unexpected(std::string(kHiddenNotSaved));
    }
    log::info(kLogTarget, "showed the hidden cloud sessions again", {{"cleared", *deleted > 0}});
    return {};
  });
}

Change run_show_hidden_cloud_sessions(const LibraryConnection& library,
                                      const std::optional<std::vector<std::string>>& cloud_ids) {
  // An absent list and an empty list must stay apart: the first clears everything, the second
  // changes nothing.
  if (!cloud_ids) return show_all_hidden_cloud_sessions(library);
  return show_hidden_cloud_sessions_by_id(library, *cloud_ids);
}

}  // namespace corvale_desktop::cloud::sessions
