// parse_dump: reads one logger file with the reader its extension picks and prints the parsed
// session as JSON on standard output: its header, laps, and for each channel the number of values
// with their minimum and maximum, and the number of GPS fixes with the first and last position.
// A developer's tool: it shows what the readers make of a file.
//
//   parse_dump FILE                    FILE is of a kind the import reads (.xrk, .xrz, .hrz, .drk, .csv,
//                                      .zip with a .drk+.rrk pair or an Alfano session), or a .drk
//                                      (or .rrk) with the other file of its pair beside it
//   parse_dump --import LIBRARY FILE   imports FILE into the library file LIBRARY (created when missing)
//                                      as the program imports a picked file, keeping FILE where it is,
//                                      and prints the stored session: its row, channels and laps
//
// Exit codes: 0 read (or imported, or already in the library), 1 the reader or the import refused
// the file or it could not be read, 2 usage.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <chrono>
#include <expected>
#include <filesystem>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json/json.hpp"
#include "base/json/value.hpp"
#include "base/time_text.hpp"
#include "library/connection.hpp"
#include "library/import/import.hpp"
#include "library/import/logger_file.hpp"
#include "library/import/store.hpp"
#include "parser.hpp"

namespace {

namespace fs = std::filesystem;
using corvale_core::ParsedSession;
using corvale_core::json::JsonArray;
using corvale_core::json::JsonObject;
using corvale_core::json::JsonValue;

using Bytes = std::vector<std::uint8_t>;
using Read = std::expected<ParsedSession, std::string>;

// The file read as the import reads a picked file: only a regular file, and no more than its kind allows.
std::expected<Bytes, std::string> read_file(const fs::path& path) {
  auto bytes = corvale_core::library::import::read_logger_file(path, path.filename().string());
  if (!bytes) return std::unexpected(path.string() + ": " + bytes.error().message);
  return std::move(*bytes);
}

// The file as the import takes a picked file: its name and bytes; a .drk or .rrk with the other
// file of its pair beside it is the pair, packed as the zip the import reads.
struct Picked {
  std::string name;
  Bytes bytes;
};
std::expected<Picked, std::string> read_picked(const fs::path& path) {
  namespace import = corvale_core::library::import;
  if (auto pair = import::find_loose_drk_rrk(path)) {
    auto packed = import::read_loose_drk_rrk(*pair);
    if (!packed) return std::unexpected(path.string() + ": " + packed.error().message);
    return Picked{std::move(packed->name), std::move(packed->bytes)};
  }
  auto bytes = read_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  return Picked{path.filename().string(), std::move(*bytes)};
}

// The file as the import reads it, by the kind of its name: every kind the program imports (.xrk,
// .xrz and .hrz, .drk, .csv, and a .zip holding a .drk+.rrk pair or an Alfano session), and a .drk
// with its .rrk beside it, read as that pair.
Read read_session(const fs::path& path, const Picked& picked) {
  namespace import = corvale_core::library::import;
  auto read = import::read_import_file(picked.bytes, {picked.name, fs::absolute(path)});
  if (!read) return std::unexpected(import::to_string(read.error()));
  return std::move(read->session);
}

template <typename T>
JsonValue optional_value(const std::optional<T>& value) {
  if (!value) return nullptr;
  return JsonValue(*value);
}

JsonValue metadata_value(const std::optional<corvale_core::ParsedMetadata>& metadata) {
  if (!metadata) return nullptr;
  JsonArray beacons(metadata->beacon_markers.begin(), metadata->beacon_markers.end());
  JsonArray segments(metadata->segment_times.begin(), metadata->segment_times.end());
  return JsonObject({{"duration", optional_value(metadata->duration)},
                     {"beacon_markers", std::move(beacons)},
                     {"segment_times", std::move(segments)},
                     {"format", optional_value(metadata->format)},
                     {"session", optional_value(metadata->session)},
                     {"vehicle", optional_value(metadata->vehicle)},
                     {"vehicle_model", optional_value(metadata->vehicle_model)},
                     {"racer", optional_value(metadata->racer)},
                     {"device_id", optional_value(metadata->device_id)},
                     {"championship", optional_value(metadata->championship)},
                     {"comment", optional_value(metadata->comment)},
                     {"date", optional_value(metadata->date)},
                     {"time", optional_value(metadata->time)}});
}

JsonValue lap_value(const corvale_core::ParsedLap& lap) {
  JsonValue sectors = nullptr;
  if (lap.sector_times_ms) sectors = JsonArray(lap.sector_times_ms->begin(), lap.sector_times_ms->end());
  JsonValue role = nullptr;
  if (lap.role) role = std::string(corvale_core::to_text(*lap.role));
  return JsonObject({{"number", lap.number},
                     {"lap_time_ms", lap.lap_time_ms},
                     {"is_best", lap.is_best},
                     {"role", std::move(role)},
                     {"sector_times_ms", std::move(sectors)},
                     {"rows", lap.rows.size()}});
}

// How many values a channel holds over the laps' rows, and their range.
struct ValueSpread {
  std::size_t count = 0;
  double min = std::numeric_limits<double>::infinity();
  double max = -std::numeric_limits<double>::infinity();

  void add(double value) {
    ++count;
    min = std::min(min, value);
    max = std::max(max, value);
  }
};

// Adds a lap's values of a channel to its spread: a row's value under the channel's key among the
// extra values, else the one in its canonical slot. Each column is looked up once per lap.
void add_channel_values(const corvale_core::LapRows& rows, const std::string& key, ValueSpread& spread) {
  if (rows.empty()) return;
  const corvale_core::ChannelTable& table = *rows.table();
  const std::size_t first = rows.first();
  const std::size_t end = first + rows.size();
  const auto id = table.find_extra(key);
  const corvale_core::ChannelColumn* extra = id ? table.extra_column(*id) : nullptr;
  const auto slot = corvale_core::parse_channel_slot(key);
  const corvale_core::ChannelColumn* canonical = slot ? &table.column(*slot) : nullptr;
  if (extra == nullptr || canonical == nullptr) {
    const corvale_core::ChannelColumn* only = extra != nullptr ? extra : canonical;
    if (only != nullptr) only->for_each(first, end, [&](std::size_t, double value) { spread.add(value); });
    return;
  }
  for (std::size_t row = first; row < end; ++row) {
    if (auto value = extra->at(row)) {
      spread.add(*value);
    } else if (auto value = canonical->at(row)) {
      spread.add(*value);
    }
  }
}

JsonValue position_value(double lat, double lon) { return JsonObject({{"lat", lat}, {"lon", lon}}); }

JsonValue gps_fixes_value(const ParsedSession& session) {
  std::size_t count = 0;
  JsonValue first = nullptr;
  JsonValue last = nullptr;
  for (const auto& lap : session.laps) {
    if (lap.rows.empty()) continue;
    const corvale_core::ChannelTable& table = *lap.rows.table();
    const corvale_core::ChannelColumn& lons = table.column(corvale_core::ChannelSlot::gps_lon);
    std::optional<std::pair<double, double>> last_in_lap;
    table.column(corvale_core::ChannelSlot::gps_lat)
        .for_each(lap.rows.first(), lap.rows.first() + lap.rows.size(), [&](std::size_t row, double lat) {
          const auto lon = lons.at(row);
          if (!lon) return;
          if (count++ == 0) first = position_value(lat, *lon);
          last_in_lap.emplace(lat, *lon);
        });
    if (last_in_lap) last = position_value(last_in_lap->first, last_in_lap->second);
  }
  return JsonObject({{"count", count}, {"first", std::move(first)}, {"last", std::move(last)}});
}

JsonValue session_value(const ParsedSession& session) {
  std::vector<ValueSpread> spreads(session.channels.size());
  for (const auto& lap : session.laps) {
    for (std::size_t c = 0; c < spreads.size(); ++c) add_channel_values(lap.rows, session.channels[c].key, spreads[c]);
  }
  JsonArray channels;
  for (std::size_t c = 0; c < spreads.size(); ++c) {
    const auto& channel = session.channels[c];
    const ValueSpread& spread = spreads[c];
    channels.push_back(JsonObject({{"key", channel.key},
                                   {"original_name", channel.original_name},
                                   {"unit", channel.unit},
                                   {"values", spread.count},
                                   {"min", spread.count > 0 ? JsonValue(spread.min) : JsonValue(nullptr)},
                                   {"max", spread.count > 0 ? JsonValue(spread.max) : JsonValue(nullptr)}}));
  }
  JsonArray laps;
  std::size_t rows = 0;
  for (const auto& lap : session.laps) {
    laps.push_back(lap_value(lap));
    rows += lap.rows.size();
  }
  JsonValue gps_start = nullptr;
  if (session.gps_start_utc) {
    gps_start = corvale_core::format_millis_rfc3339(session.gps_start_utc->time_since_epoch().count());
  }
  JsonValue date = nullptr;
  if (session.session_date) date = optional_value(corvale_core::format_day(*session.session_date));
  return JsonObject({{"metadata", metadata_value(session.metadata)},
                     {"channels", std::move(channels)},
                     {"laps", std::move(laps)},
                     {"row_count", rows},
                     {"gps_fixes", gps_fixes_value(session)},
                     {"session_name", optional_value(session.session_name)},
                     {"track_name", optional_value(session.track_name)},
                     {"gps_start_utc", std::move(gps_start)},
                     {"session_date", std::move(date)},
                     {"gps_time_suspect", optional_value(session.gps_time_suspect)}});
}

// The stored session as the library holds it: the row, its channels and its laps with their
// telemetry row counts, written by SQLite's JSON functions.
constexpr std::string_view kStoredSessionSql = R"(
SELECT json_object(
  'session', (SELECT json_object('id', id, 'name', name, 'track_name', track_name, 'track_id', track_id,
      'track_confidence', track_confidence, 'session_date', session_date, 'file_type', file_type,
      'file_path', file_path, 'file_hash', file_hash, 'file_size', file_size, 'original_filename', original_filename,
      'device_id', device_id, 'rcr_name', rcr_name, 'pilot', pilot, 'pilot_source', pilot_source,
      'gps_start_utc', gps_start_utc, 'time_sync_fidelity', time_sync_fidelity,
      'time_base_provenance', time_base_provenance, 'lap_cut_source', lap_cut_source,
      'session_type', session_type, 'session_type_confidence', session_type_confidence,
      'metadata', json(metadata), 'content_summary', json(content_summary))
    FROM sessions WHERE id = ?1),
  'channels', (SELECT json_group_array(json_object('key', channel_key, 'original_name', original_name, 'unit', unit))
    FROM session_channels WHERE session_id = ?1),
  'laps', (SELECT json_group_array(json_object('lap_number', lap_number, 'lap_time_ms', lap_time_ms,
      'lap_type', lap_type, 'is_best_lap', is_best_lap, 'is_valid', is_valid, 'invalid_reason', invalid_reason,
      'role_uncertain', role_uncertain, 'sector_times', json(sector_times),
      'telemetry_channels', (SELECT count(*) FROM lap_telemetry WHERE lap_id = laps.id)))
    FROM (SELECT * FROM laps WHERE session_id = ?1 ORDER BY lap_number) AS laps))
)";

int import_into_library(const fs::path& library_path, const fs::path& file) {
  namespace import = corvale_core::library::import;
  auto picked = read_picked(file);
  if (!picked) {
    std::cerr << "parse_dump: " << picked.error() << '\n';
    return 1;
  }
  const Bytes& bytes = picked->bytes;
  auto opened = corvale_core::library::open_library(fs::absolute(library_path));
  if (!opened) {
    std::cerr << "parse_dump: " << opened.error().to_string() << '\n';
    return 1;
  }
  corvale_core::db::Connection& c = *opened;
  const std::string hash = import::hash_file_sha256_hex(bytes);
  auto known = import::find_live_session_by_file_hash(c, hash);
  if (!known) {
    std::cerr << "parse_dump: " << known.error().to_string() << '\n';
    return 1;
  }
  std::optional<corvale_core::Uuid> session_id = *known;
  if (!session_id) {
    auto outcome = import::import_session_file(c, bytes, hash, {picked->name, fs::absolute(file)});
    if (!outcome) {
      std::cerr << "parse_dump: " << import::to_string(outcome.error()) << '\n';
      return 1;
    }
    session_id = outcome->session_id;
  }
  auto stored = c.query_row(kStoredSessionSql, {corvale_core::to_string(*session_id)},
                            [](const corvale_core::db::Row& row) { return row.text(0); });
  if (!stored) {
    std::cerr << "parse_dump: " << stored.error().message() << '\n';
    return 1;
  }
  std::cout << *stored << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--import") return import_into_library(argv[2], argv[3]);
  if (argc != 2) {
    std::cerr << "usage: parse_dump FILE (.xrk, .xrz, .hrz, .drk with or without its .rrk, .csv, .zip)\n"
                 "       parse_dump --import LIBRARY FILE\n";
    return 2;
  }
  const fs::path path = argv[1];
  auto picked = read_picked(path);
  if (!picked) {
    std::cerr << "parse_dump: " << picked.error() << '\n';
    return 1;
  }
  auto session = read_session(path, *picked);
  if (!session) {
    std::cerr << "parse_dump: " << session.error() << '\n';
    return 1;
  }
  std::cout << corvale_core::json::write_value(session_value(*session)) << '\n';
  return 0;
}
