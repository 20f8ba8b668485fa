#pragma once

// A fresh library for the read tests, with the sessions seeded as the import stores them.

#include <cstdint>
#include <string>

#include "../library_helpers/library_fixture.hpp"
#include "base/uuid.hpp"
#include "testkit/telemetry_laps.hpp"

namespace corvale_core::library {

inline constexpr std::string_view kSession = "5e55105e-0000-4000-8000-000000000001";
inline constexpr std::string_view kOther = "5e55105e-0000-4000-8000-000000000002";
inline constexpr std::string_view kTrack = "7ac07ac0-0000-4000-8000-000000000001";
inline constexpr std::string_view kDriver = "d1d1d1d1-0000-4000-8000-000000000001";
inline constexpr std::string_view kKart = "ca7ca7ca-0000-4000-8000-000000000001";

// The text of the numbered lap id.
inline std::string lap(std::uint32_t number) { return to_string(testkit::numbered_lap_id(number)); }

// An oval of about 400 m near Lonato.
inline testkit::TrackOutline test_oval() { return testkit::TrackOutline::oval({45.46, 10.48}, 120.0, 25.0); }

}  // namespace corvale_core::library
