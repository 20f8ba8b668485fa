#pragma once

// The two sides of a generated drive where the program reads them: the camera's GPS fixes in a
// camera MP4 file, and the session's rows stored in a library as the import stores them. Together
// with make_sync_scenario they give a recording and a session with a known offset between them.

#include <cstdint>
#include <span>
#include <string_view>

#include "base/db/connection.hpp"
#include "gpmf.hpp"
#include "testkit/mp4_writer.hpp"
#include "video_sync/sync_input.hpp"

namespace testkit {

// A camera file of `seconds` one-second metadata samples. Each sample holds the fixes whose video
// time lies in its second, spread evenly over it as the camera does, in one "GPS5" with its
// "SCAL", a 3D fix and the clock of its first fix in "GPSU" (to the millisecond). A second without
// fixes holds an empty device.
Bytes gps_camera_mp4(std::span<const corvale_core::gpmf::CameraGpsSample> gps, std::uint32_t seconds);

// The session side stored as the import stores a session: the session row with its GPS start at
// the side's UTC start, one racing lap per lap start (ids from numbered_lap_id(first_lap + n)), and
// each lap's rows with "time" in UTC seconds, "gps_lat", "gps_lon", "gps_speed" and the three
// accelerometer channels; a row without a fix or without an accelerometer sample has those as NaN.
void seed_sync_session(corvale_core::db::Connection& connection, std::string_view session_id,
                       const corvale_core::video_sync::SessionSyncInput& side, std::uint32_t first_lap = 1);

}  // namespace testkit
