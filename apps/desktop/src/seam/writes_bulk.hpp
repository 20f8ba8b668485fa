#pragma once

// The bulk assignment routes: one value given to many sessions at once (class, label, pilot,
// track, weather, session type), as one journal edit of the same group per session, all in one
// transaction. Sessions that do not exist or are in the trash are skipped; any other refusal
// undoes every edit of the request. Each answers 200 {"updated": n}.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "seam/writes.hpp"

namespace corvale_desktop::seam {

// The texts of the member "session_ids", each a UUID made canonical: 400 "session_ids are
// required" when it is absent, null or empty, 400 "The {what} could not be read." for anything
// else that is not an array of UUID texts.
std::expected<std::vector<std::string>, SeamAnswer> read_bulk_session_ids(const json::JsonObject& body,
                                                                          std::string_view what);

// One edit of the group per session, ids named twice edited once, sessions not found skipped; the
// count, or the first other refusal. Runs inside the caller's transaction.
std::expected<std::int64_t, SeamAnswer> bulk_edit_session_group(corvale_core::db::Connection& connection,
                                                                const std::vector<std::string>& ids,
                                                                std::string_view group, const json::JsonValue& value);

// `bulk_edit_session_group` in one transaction, answered 200 {"updated": n}.
SeamAnswer apply_bulk_group_edit(corvale_core::db::Connection& connection, const std::vector<std::string>& ids,
                                 std::string_view group, const json::JsonValue& value);

SeamAnswer seam_bulk_assign_class(corvale_core::db::Connection& connection, Body body);
SeamAnswer seam_bulk_assign_label(corvale_core::db::Connection& connection, Body body);
SeamAnswer seam_bulk_assign_pilot(corvale_core::db::Connection& connection, Body body);
SeamAnswer seam_bulk_assign_track(corvale_core::db::Connection& connection, Body body);
SeamAnswer seam_bulk_assign_weather(corvale_core::db::Connection& connection, Body body);
SeamAnswer seam_bulk_assign_session_type(corvale_core::db::Connection& connection, Body body);

}  // namespace corvale_desktop::seam
