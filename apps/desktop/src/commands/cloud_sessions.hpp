#pragma once

// The cloud-session commands; their answers are in answers/cloud_sessions.hpp.

#include "answers/cloud_sessions.hpp"

namespace corvale_desktop::commands {

class CommandTable;

// cloud_sessions_not_here, hide_cloud_session, show_hidden_cloud_sessions, cancel_cloud_download,
// download_cloud_sessions, review_candidates, review_cloud_session and resolve_review.
void add_cloud_session_commands(CommandTable& table);

}  // namespace corvale_desktop::commands
