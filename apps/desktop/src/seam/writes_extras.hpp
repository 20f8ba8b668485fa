#pragma once

// What the session answers carry for the edit routes: the revision a later delete sends back as
// its base, whether the pilot was set by hand, and the naming state of the session's track. A
// member that cannot be read never fails the answer: the revision is left out, the others are
// null (or false).

#include <string_view>

#include "base/db/connection.hpp"
#include "base/json/value.hpp"

namespace corvale_desktop::seam {

// "sync_revision" and "pilot_source" on every item of the page's "sessions" array that has a text
// "id".
void add_session_list_extras(corvale_core::db::Connection& connection, corvale_core::json::JsonValue& page);

// "sync_revision", "pilot", "pilot_source", "track_name_state", "track_osm_next_try_at" and
// "track_name_admin_set" on the session detail, "upload_failed" and "upload_error" (why its upload
// failed, while it stands failed), "time_zone" (the zone its track or its logger's start lies in,
// in which its logger's wall clock reads), and "is_valid" and "invalid_reason" on each of its laps.
void add_session_detail_extras(corvale_core::db::Connection& connection, std::string_view session_id,
                               corvale_core::json::JsonValue& detail);

}  // namespace corvale_desktop::seam
