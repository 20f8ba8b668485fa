/*
 * Ties cloud sessions to rows of the local library, for a freshly downloaded file as well as for
 * one the library already held. record_downloaded_cloud_session imports the file and branches on
 * the outcome: a duplicate goes to settle_session_already_here, a new session is linked directly.
 * Both paths then show the stored cloud values and apply the class, which read_cloud_session_class
 * can fetch from the server. Once the session is in the library, a failure in linking, showing or
 * classing is logged and the remaining steps still run.
 */
#include "cloud/sessions/cloud_link.hpp"

#include <utility>
#include <variant>

#include "base/log.hpp"
#include "cloud/read.hpp"
#include "cloud/records/session_detail.hpp"
#include "cloud/sessions/hidden.hpp"
#include "lap_classifier.hpp"
#include "library/session_class.hpp"
#include "library/sync.hpp"

namespace corvale_desktop::cloud::sessions {

namespace db = corvale_core::db;
namespace log = corvale_core::log;
namespace library = corvale_core::library;
using answers::CloudDownloadOutcome;

namespace {

// The fields are filled by position, so a change in the order of SessionSyncUpdate's members must
// be carried over here.
library::SessionSyncUpdate uploaded_link(std::string_view session_id, std::string_view cloud_id) {
  return {std::string(session_id), std::string(cloud_id), std::nullopt, std::nullopt, corvale_core::SyncState::uploaded};
}

}  // namespace

// Both callers in this file run it after their attempt to link, whether or not that succeeded. A
// count of zero is normal and logs nothing.
void show_stored_cloud_values(db::Connection& connection, const corvale_core::Scope& scope, std::string_view session_id,
                              library::journal::GroupExtent extent) {
  auto shown = library::journal::show_stored_session_values(connection, scope, session_id, extent);
  if (!shown) {
    log::warn(kLogTarget, "could not show the stored cloud values of a session",
              {{"session_id", session_id}, {"error", shown.error().to_string()}});
  } else if (*shown > 0) {
    log::info(kLogTarget, "a session that took its cloud id shows the stored cloud values",
              {{"session_id", session_id}, {"shown", *shown}});
  }
}

std::optional<std::string> read_cloud_session_class(const CloudClient& client, std::string_view cloud_id,
                                                    std::chrono::milliseconds timeout,
                                                    const corvale_core::runtime::StopFlag& cancel,
                                                    ServerCompatState& compat) {
  // A stop requested earlier ends here before any request is built; the same flag goes into the
  // read below, so a later stop can end that too.
  if (cancel.stop_requested()) return std::nullopt;
  http::Request request =
      cloud_request(client, "GET", "/sessions/" + encode_path_segment(cloud_id), RequestFamily::account);
  request.total_timeout = timeout;
  auto read = get_cloud_json_cancellable(compat, client.http, request, cancel);
  // A stop is the user's choice and is logged as information, while a failed read is a warning.
  // The caller gets none for both and cannot tell them apart.
  if (std::holds_alternative<ReadStopped>(read)) {
    log::info(kLogTarget, "the class read stopped at Cancel", {{"cloud_id", cloud_id}});
    return std::nullopt;
  }
  if (const auto* failure = std::get_if<CloudReadError>(&read)) {
    log::warn(kLogTarget, "could not read the class of a cloud session",
              {{"cloud_id", cloud_id}, {"error", describe_cloud_read_error(*failure)}});
    return std::nullopt;
  }
  // std::get throws on any other alternative, so the stopped and failed results must be dealt with
  // before this point.
  auto word = std::get<cloud::CloudClass>(std::move(read)).class_name;
  if (!word) return std::nullopt;
  // A class word this build does not know is withheld, so a caller that passes the result on to
  // the library stores only known classes.
  if (!corvale_core::lap_classifier::is_known_kart_class(*word)) {
    log::warn(kLogTarget, "the cloud's class is not known on this computer", {{"cloud_id", cloud_id}, {"class", *word}});
    return std::nullopt;
  }
  return word;
}

// Success does not mean that a link was written: a missing, deleted or already linked session also
// returns without error. The lookup and the write are separate steps, so a lock held by the caller
// keeps another writer from linking the session in between.
std::expected<void, std::string> link_local_session_to_cloud_id(db::Connection& connection,
                                                                std::string_view session_id,
                                                                std::string_view cloud_id) {
  auto statement = connection.prepare("SELECT cloud_id FROM sessions WHERE id = ?1 AND deleted_at IS NULL");
  if (!statement) return std::unexpected(library::LibraryError(std::move(statement.error())).to_string());
  auto rows = statement->query({session_id}, [](const db::Row& row) { return row.opt_text(0); });
  if (!rows) return std::unexpected(library::LibraryError(std::move(rows.error())).to_string());
  // The order matters, because front() on an empty result is undefined. No row means no live
  // session; a value in the row means a link that must stay.
  if (rows->empty() || rows->front()) return {};
  if (auto written = library::write_session_sync_state(connection, uploaded_link(session_id, cloud_id)); !written) {
    return std::unexpected(written.error().to_string());
  }
  return {};
}

CloudDownloadOutcome already_here_item(std::string cloud_id, std::string session_id) {
  return answers::already_here_outcome(std::move(cloud_id), std::move(session_id));
}

// The answer is "already here" whatever happens to the link, the shown values or the class, since
// the file is in the library in any case.
CloudDownloadOutcome settle_session_already_here(db::Connection& connection, const corvale_core::Scope& scope,
                                                 const std::string& cloud_id, const std::string& session_id,
                                                 const std::optional<std::string>& kart_class) {
  if (auto linked = link_local_session_to_cloud_id(connection, session_id, cloud_id); !linked) {
    log::warn(kLogTarget, "could not link a local session to its cloud id",
              {{"cloud_id", cloud_id}, {"session_id", session_id}, {"error", linked.error()}});
  }
  show_stored_cloud_values(connection, scope, session_id, library::journal::GroupExtent::with_archived);
  // No class from the cloud leaves the session's class untouched. A false result of the fill means
  // that nothing was written, and it passes without a log line.
  if (kart_class) {
    auto filled = library::fill_cloud_session_class(connection, session_id, *kart_class);
    if (!filled) {
      log::warn(kLogTarget, "could not store the cloud class of a session already here",
                {{"cloud_id", cloud_id}, {"session_id", session_id}, {"error", filled.error().to_string()}});
    } else if (*filled) {
      log::info(kLogTarget, "a session already here took its cloud class",
                {{"cloud_id", cloud_id}, {"session_id", session_id}, {"class", *kart_class}});
    }
  }
  return already_here_item(cloud_id, session_id);
}

CloudDownloadOutcome record_downloaded_cloud_session(db::Connection& connection,
                                                     const std::filesystem::path& sessions_dir,
                                                     const std::filesystem::path& file, const std::string& cloud_id,
                                                     const corvale_core::Scope& scope,
                                                     const std::optional<std::string>& kart_class,
                                                     const FreeSpaceQuery& free_space) {
  auto imported = import_downloaded_file(connection, sessions_dir, file, std::nullopt, free_space);
  // A duplicate is settled only if the import names the session that holds the file. Without that
  // id it falls through to the next test and is reported as failed, as is an "imported" outcome
  // without an id.
  if (imported.outcome == "duplicate" && imported.session_id) {
    return settle_session_already_here(connection, scope, cloud_id, *imported.session_id, kart_class);
  }
  if (imported.outcome != "imported" || !imported.session_id) {
    return answers::failed_outcome(cloud_id, std::move(imported.error));
  }
  // A reference into `imported`, which therefore must not be moved from or reassigned before the
  // return below.
  const std::string& session_id = *imported.session_id;
  // Writes the link without the lookup used for a session already here: the import has just
  // created this session, so there is no earlier link to protect.
  if (auto linked = library::write_session_sync_state(connection, uploaded_link(session_id, cloud_id)); !linked) {
    log::warn(kLogTarget, "could not link a downloaded session to its cloud id",
              {{"cloud_id", cloud_id}, {"session_id", session_id}, {"error", linked.error().to_string()}});
  }
  show_stored_cloud_values(connection, scope, session_id, library::journal::GroupExtent::with_archived);
  if (kart_class) {
    // Uses the store call rather than the fill call of the already-here path. As with the link, a
    // failure leaves the imported session in place and the outcome is still "imported".
    if (auto stored = library::store_cloud_session_class(connection, session_id, *kart_class); !stored) {
      log::warn(kLogTarget, "could not store the class of a downloaded session",
                {{"cloud_id", cloud_id}, {"session_id", session_id}, {"error", stored.error().to_string()}});
    }
  }
  return {cloud_id, answers::CloudDownloadOutcomeKind::imported, session_id, imported.lap_count, std::nullopt};
}

}  // namespace corvale_desktop::cloud::sessions
