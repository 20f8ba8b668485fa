#pragma once

// Deleting a session moves it to the trash, restoring takes it out again; both are edits of the
// journal group "deleted". A delete may carry the revision the page saw, and is refused when the
// session changed in the cloud since for another reason than this computer's own edits.

#include <optional>
#include <string_view>

#include "base/db/connection.hpp"
#include "seam/answer.hpp"

namespace corvale_desktop::seam {

// DELETE /sessions/{id}[?base_revision=N]: 204, or the refusal.
SeamAnswer seam_delete_session(corvale_core::db::Connection& connection, std::string_view id,
                               std::optional<std::string_view> base_revision);
// POST /sessions/{id}/restore: {"outcome": "restored", ...}, or {"outcome": "alias", ...} when a
// live session holds the same file.
SeamAnswer seam_restore_session(corvale_core::db::Connection& connection, std::string_view id);
// GET /sessions/trash: {"purge_enabled": true, "sessions": [...], "total": n}.
SeamAnswer seam_list_trash(corvale_core::db::Connection& connection);
// GET /sessions/label-suggestions[?session_id=ID].
SeamAnswer seam_label_suggestions(corvale_core::db::Connection& connection,
                                  std::optional<std::string_view> session_id);

}  // namespace corvale_desktop::seam
