#pragma once

// The member keys of the cloud records whose readers match names against a fixed table, and the
// names by which the cloud records are called in reading errors ("invalid type: ..., expected
// struct CloudLap"; "invalid length 0, expected struct ListPagination with 1 element").
//
// A key selects a member only when it equals the member's key byte for byte: no trimming, no
// case folding, no prefix match. Every other name selects no member, and the reader skips the
// member with its value. The records declared with a field table (EditResult,
// SectorDefinitionResponse, PendingField, FeedLap) match their keys by that table, in the same way.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace corvale_desktop {

// The keys of one record, in field order (which is also the order of its array form).
struct KeyTable {
  std::string_view record;
  std::span<const std::string_view> keys;

  // The position of the member that `key` selects; none when it selects no member.
  std::optional<std::size_t> position(std::string_view key) const;
};

inline constexpr std::array<std::string_view, 20> kTrackInfoTrackKeys{
    "name",           "short_name",       "lat",
    "lon",            "country",          "country_code",
    "city",           "track_length_m",   "start_finish_lat",
    "start_finish_lon", "start_finish_heading_deg", "start_finish_width_m",
    "start_finish_source", "gps_shift_lat", "gps_shift_lon",
    "footprint",      "alias_of",         "name_state",
    "osm_next_try_at", "name_admin_set"};

inline constexpr std::array<std::string_view, 16> kListItemKeys{
    "id",          "name",           "track_name",      "track_short_name", "track_id",
    "session_date", "session_time",  "start_utc",       "utc_offset_minutes", "lap_count",
    "best_lap_time_ms", "racer",     "pilot",           "driver_name",      "import_status",
    "file_size"};

inline constexpr std::array<std::string_view, 9> kCloudSessionDetailKeys{
    "original_filename", "driver_name", "racer",       "session_date", "session_time",
    "duration_secs",     "import_status", "best_lap_id", "laps"};

inline constexpr std::array<std::string_view, 7> kCloudDriverKeys{
    "id", "name", "first_name", "middle_names", "last_name", "short_name", "short_name_source"};

inline constexpr std::array<std::string_view, 8> kLoginUserKeys{
    "id", "email", "name", "locale", "date_format", "time_format", "pressure_unit", "password_change_required"};

inline constexpr KeyTable kTrackInfoTrack{"TrackInfoTrack", kTrackInfoTrackKeys};
inline constexpr KeyTable kListItem{"ListItem", kListItemKeys};
inline constexpr KeyTable kCloudSessionDetail{"CloudSessionDetail", kCloudSessionDetailKeys};
inline constexpr KeyTable kCloudDriver{"CloudDriver", kCloudDriverKeys};
inline constexpr KeyTable kLoginUser{"LoginUser", kLoginUserKeys};

// A record's name in reading errors, with its number of members where its array form can be too
// short (none where it never reports that).
struct RecordName {
  std::string_view name;
  std::optional<std::size_t> members;
};

inline constexpr std::array<RecordName, 24> kCloudRecordNames{{
    {"TrackSummary", 2},
    {"TrackInfoEnvelope", 2},
    {"TrackInfoTrack", 20},
    {"TrackSearchHit", 3},
    {"NeighboursEnvelope", 1},
    {"ListPage", 2},
    {"ListPagination", 1},
    {"ListItem", 16},
    {"FingerprintsPage", 2},
    {"FingerprintItem", 4},
    {"TrashState", 1},
    {"CloudClass", std::nullopt},
    {"SessionGpsShiftBody", std::nullopt},
    {"LapGpsShiftBody", std::nullopt},
    {"TrackViewPrefBody", 1},
    {"MeAnswer", std::nullopt},
    {"PendingField", std::nullopt},
    {"PendingFormats", std::nullopt},
    {"AccountFormats", std::nullopt},
    {"PendingLanguage", std::nullopt},
    {"CloudSessionIdentity", std::nullopt},
    {"CloudTrackShift", std::nullopt},
    {"CloudLap", std::nullopt},
    {"CloudSessionDetail", std::nullopt},
}};

}  // namespace corvale_desktop
