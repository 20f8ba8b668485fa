#pragma once

// The content summary of a stored session: a short JSON description of what the recording holds
// (who drove, which logger, when it started, how many laps and where the first GPS fix lies),
// stored with the session so that later steps read the first position without opening the file.

#include "base/json/value.hpp"
#include "parser.hpp"

namespace corvale_core {

// The facts of a parsed recording from which its summary is built: the first usable GPS fix (in
// lap and sample order, finite and not both 0), the header's driver and device id, the recording
// date with the time of day of an XRK header (midnight for other files, or when that does not
// read) and the number of laps.
ImportFingerprint content_summary_input(const ParsedSession& session);

// The summary object, members in key order: "device_id", "driver", "first_gps_lat",
// "first_gps_lon", "lap_count", "start_time_utc". A value that cannot be written is null.
json::JsonValue build_content_summary(const ImportFingerprint& facts);

}  // namespace corvale_core
