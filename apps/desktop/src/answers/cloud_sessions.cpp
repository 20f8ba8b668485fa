/*
 * Gives the download job its words, its byte sum, its ready-made outcomes and the guard that
 * clears its working folder. The outcome builders here cover the cases where nothing was imported,
 * so they set the lap count to 0. The guard does its work in its destructor, where it first asks
 * its refusal rule about the folder.
 */
#include "answers/cloud_sessions.hpp"

#include "library/file_rule.hpp"

#include <limits>
#include <system_error>
#include <utility>

namespace corvale_desktop::answers {

std::string_view to_text(CloudDownloadPhase phase) {
  return phase == CloudDownloadPhase::importing ? "importing" : "downloading";
}

std::string_view to_text(CloudDownloadOutcomeKind kind) {
  switch (kind) {
    case CloudDownloadOutcomeKind::imported:
      return "imported";
    case CloudDownloadOutcomeKind::already_here:
      return "already_here";
    case CloudDownloadOutcomeKind::not_stored:
      return "not_stored";
    case CloudDownloadOutcomeKind::failed:
      break;
  }
  return "failed";
}

std::uint64_t add_done_bytes(std::uint64_t done, std::uint64_t more) {
  // Compares with the room left because done + more could wrap first: with done 10 below the
  // maximum, more = 11 gives the maximum.
  return more > std::numeric_limits<std::uint64_t>::max() - done ? std::numeric_limits<std::uint64_t>::max()
                                                                  : done + more;
}

CloudDownloadOutcome already_here_outcome(std::string cloud_id, std::string local_session_id) {
  return {std::move(cloud_id), CloudDownloadOutcomeKind::already_here, std::move(local_session_id), 0,
          std::string(kAlreadyHereMessage)};
}

CloudDownloadOutcome not_stored_outcome(std::string cloud_id) {
  return {std::move(cloud_id), CloudDownloadOutcomeKind::not_stored, std::nullopt, 0, std::string(kNotStoredMessage)};
}

CloudDownloadOutcome failed_outcome(std::string cloud_id, std::optional<std::string> error) {
  if (!error || error->empty()) error = std::string(kImportFailedMessage);
  return {std::move(cloud_id), CloudDownloadOutcomeKind::failed, std::nullopt, 0, std::move(error)};
}

WorkFolderGuard::WorkFolderGuard(std::filesystem::path folder)
    : WorkFolderGuard(std::move(folder),
                      [](const std::filesystem::path& path) { return !corvale_core::library::may_change_file(path); }) {}

WorkFolderGuard::WorkFolderGuard(std::filesystem::path folder, Refuses refuses)
    : folder_(std::move(folder)), refuses_(std::move(refuses)) {}

WorkFolderGuard::~WorkFolderGuard() {
  // An empty Refuses would throw when called, so it is tested first and then refuses nothing.
  if (folder_.empty() || (refuses_ && refuses_(folder_))) return;
  std::error_code ignored;
  // The error_code overload reports a failure instead of throwing, since an exception leaving a
  // destructor ends the program.
  std::filesystem::remove_all(folder_, ignored);
}

}  // namespace corvale_desktop::answers
