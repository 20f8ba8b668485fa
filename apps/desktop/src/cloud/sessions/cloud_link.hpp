#pragma once

// A downloaded cloud session in the library: its file imported and linked to its cloud id (sync
// state "uploaded"), the cloud's values shown on it and its class stored; or, when the library held
// the same file already, that session linked in its place. A link already there is never replaced,
// and a class chosen here, or waiting to be sent, is never overwritten.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "answers/cloud_sessions.hpp"
#include "base/runtime/sync.hpp"
#include "cloud/client.hpp"
#include "cloud/server_compat.hpp"
#include "context/library_files.hpp"
#include "library/journal/show_stored.hpp"
#include "scope.hpp"

namespace corvale_desktop::cloud::sessions {

// Shows the cloud's stored values on the session; a failure is logged, never returned.
void show_stored_cloud_values(corvale_core::db::Connection& connection, const corvale_core::Scope& scope,
                              std::string_view session_id, corvale_core::library::journal::GroupExtent extent);

// The session's class as the cloud holds it, when it is a known class word; none for any failure
// (logged), a set stop flag, or a session without a class.
std::optional<std::string> read_cloud_session_class(const CloudClient& client, std::string_view cloud_id,
                                                    std::chrono::milliseconds timeout,
                                                    const corvale_core::runtime::StopFlag& cancel,
                                                    ServerCompatState& compat = server_compat_state());

// Links a live session without a cloud id to `cloud_id` (state "uploaded"); a session already
// linked, or not live, is left as it is.
std::expected<void, std::string> link_local_session_to_cloud_id(corvale_core::db::Connection& connection,
                                                                std::string_view session_id,
                                                                std::string_view cloud_id);

answers::CloudDownloadOutcome already_here_item(std::string cloud_id, std::string session_id);

// The already-here steps for a session of the library holding the cloud session's file: link,
// show, fill an empty class. Under the caller's library lock.
answers::CloudDownloadOutcome settle_session_already_here(corvale_core::db::Connection& connection,
                                                           const corvale_core::Scope& scope,
                                                           const std::string& cloud_id,
                                                           const std::string& session_id,
                                                           const std::optional<std::string>& kart_class);

// Imports the downloaded file and links the result. Under the caller's library lock.
answers::CloudDownloadOutcome record_downloaded_cloud_session(corvale_core::db::Connection& connection,
                                                               const std::filesystem::path& sessions_dir,
                                                               const std::filesystem::path& file,
                                                               const std::string& cloud_id,
                                                               const corvale_core::Scope& scope,
                                                               const std::optional<std::string>& kart_class,
                                                               const FreeSpaceQuery& free_space);

}  // namespace corvale_desktop::cloud::sessions
