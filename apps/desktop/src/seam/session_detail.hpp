#pragma once

// The answer of GET /sessions/{id}: one stored session with its laps, best sectors and the lap
// roles pulled from the cloud that matched no lap. Built as a JSON value, so the written object
// lists its members in byte order of the keys; the session route adds the members of the write
// side before writing it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "base/json/time.hpp"
#include "base/time_text.hpp"
#include "base/uuid.hpp"
#include "geo.hpp"
#include "library/read.hpp"
#include "sectors.hpp"
#include "session_telemetry.hpp"

namespace corvale_desktop::seam {

namespace json = corvale_core::json;
using corvale_core::DateTime;
using corvale_core::GpsShift;
using corvale_core::Uuid;
using corvale_core::session_telemetry::SessionDetailLap;
using corvale_core::library::BestSector;

// The records live with the read that fills them.
using corvale_core::library::SessionDetail;
using corvale_core::library::UnmatchedLapRole;

// The answer as a JSON value; fails when an instant or the date has a year outside 0 to 9999.
std::expected<json::JsonValue, json::JsonWriteError> session_detail_to_json(const SessionDetail& detail);

}  // namespace corvale_desktop::seam
