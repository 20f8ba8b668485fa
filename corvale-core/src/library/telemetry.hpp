#pragma once

// The stored telemetry of laps: one `lap_telemetry` row per lap and channel holding the channel's
// whole series over the lap as one blob, the registry of channel keys (`telemetry_channels`, which
// fixes each key's stored width the first time the key is met), and the blob forms themselves: n
// samples as n consecutive IEEE 754 numbers, single ("f4") or double ("f8") precision,
// little-endian. "time", "gps_lat" and "gps_lon" are stored as f8, every other key as f4.
//
// The writes and reads run on the caller's connection inside the caller's library step (the
// import writes inside its transaction); database failures come back as the LibraryError.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/db/statement.hpp"
#include "base/uuid.hpp"
#include "lap_series.hpp"
#include "parser.hpp"
#include "track_identity.hpp"

namespace corvale_core::library::telemetry {

// Each value rounded to the nearest single-precision number (ties to even): 4 bytes per value.
std::vector<std::uint8_t> encode_values_f4(std::span<const double> values);

// Each value's 8 bytes: 8 bytes per value.
std::vector<std::uint8_t> encode_values_f8(std::span<const double> values);

// The values of a stored blob, widened to double; none when its length is not a whole number of
// values.
std::optional<std::vector<double>> decode_values_f4(std::span<const std::uint8_t> blob);
std::optional<std::vector<double>> decode_values_f8(std::span<const std::uint8_t> blob);

// A lap's series by channel key, in sample order.
using SeriesMap = std::map<std::string, std::vector<double>, std::less<>>;

// Stores the series of one lap, one row per channel, replacing rows of the same lap and channel.
// A lap of 0 samples writes nothing (no channel is registered). Answers the rows written.
std::expected<std::uint64_t, db::LibraryError> write_lap_telemetry(db::Connection& connection, const Uuid& lap_id,
                                                                   const SeriesMap& channels,
                                                                   std::uint64_t sample_count);

// A channel key's registry entry.
struct ChannelId {
  std::int64_t id = 0;
  bool f8 = false;  // its series are stored as f8

  friend bool operator==(const ChannelId&, const ChannelId&) = default;
};
using ChannelIds = std::map<std::string, ChannelId, std::less<>>;

// Whether a key not yet registered is stored as f8: "time", "gps_lat" and "gps_lon".
bool stored_as_f8(std::string_view key);

// One channel's series over a lap as its blob: sample_count values at the blob's width.
struct EncodedSeries {
  std::string key;
  bool f8 = false;
  std::vector<std::uint8_t> blob;
};

// A lap's series encoded as they are stored, in key order. Encoding needs no library, so that a
// large file's laps are encoded before the library is taken and only written while it is held.
struct EncodedLap {
  Uuid lap_id;
  std::uint64_t sample_count = 0;
  std::vector<EncodedSeries> series;
};

// The stored width of a key (true for f8).
using WidthOf = std::function<bool(std::string_view key)>;

// Encodes the samples of one lap as the pack of telemetry_pack.hpp holds them ("time" from each
// sample's timestamp, a channel only when some sample holds a finite value for it, NaN where a
// sample holds none), straight into blobs at the width `f8_of` gives each key: the blobs are
// byte for byte those of the pack's columns encoded at those widths.
EncodedLap encode_lap_telemetry(const Uuid& lap_id, const LapRows& samples, const WidthOf& f8_of = stored_as_f8);

// Registers the channel keys of the laps that hold samples (in lap order, each lap's keys in
// order), as the writes of the laps one after another would.
std::expected<ChannelIds, db::LibraryError> register_lap_channels(db::Connection& connection,
                                                                  std::span<const EncodedLap> laps);

// Whether every series of the laps is encoded at its key's registered width; the keys must be
// registered.
bool encoded_at_registered_widths(std::span<const EncodedLap> laps, const ChannelIds& ids);

// Stores an encoded lap, one row per channel, replacing rows of the same lap and channel. Every key
// must be registered at its series' width (a bug otherwise: std::invalid_argument). A lap of 0
// samples writes nothing. Answers the rows written.
std::expected<std::uint64_t, db::LibraryError> write_encoded_lap(db::Connection& connection, const EncodedLap& lap,
                                                                 const ChannelIds& ids);

// The registry row of one key, read from "SELECT id, precision_class FROM telemetry_channels WHERE
// key = ?1": its id and its stored width ('f4' or 'f8').
struct TelemetryChannelRow {
  std::int64_t id = 0;
  std::string precision_class;
};
std::expected<TelemetryChannelRow, db::Error> query_telemetry_channel_row(const db::Row& row);

// Registers the keys (a key met twice is registered once): a new key gets its width and, for the
// GPS-derived keys, the provenance 'gps_derived'; a stored key keeps its width and gains a
// provenance only while it has none.
std::expected<ChannelIds, db::LibraryError> upsert_telemetry_channels(
    db::Connection& connection, std::span<const std::string> keys);

// Told of a read's series as they come out of the library, so that work on them can begin before
// the read is done. The series stay in place until the laps the read gives are let go.
class StoredSeriesWatcher {
 public:
  virtual ~StoredSeriesWatcher() = default;
  // Each lap's "time" series, read before the other series: the laps of `lap_ids` in their order,
  // each with its "time" series only (none without one).
  virtual void times_read(std::vector<LapSeriesRefs> laps) = 0;
  // One more series of the lap at `lap` in `lap_ids`.
  virtual void series_read(std::size_t lap, std::string_view key, const StoredSeries& series) = 0;
  // Every series is read.
  virtual void read_done() = 0;
  // The series told of may go (a lap left out, or the read failed): no more use of them once
  // this returns.
  virtual void let_go() = 0;
};

// The stored series of the laps at their stored widths, one lap per lap that has a stored sample:
// every channel when no key list is given, else the listed keys and "time". A blob is read as its
// whole values (trailing bytes ignored, a missing blob an empty series); a lap's sample count is
// that of the series read last, and a lap whose count is 0 is left out. The laps come ordered by
// their first "time" value (IEEE total order; a lap without one last), laps of equal starts in the
// order asked for. Only the statement's steps and one copy of each blob: the decoding is left to
// the caller. A watcher is told of the laps' times before their other series are read, and of each
// series as it comes; a lap left out after its series were told of makes it let them go, and it
// is told of nothing more.
std::expected<std::vector<StoredLapSeries>, db::LibraryError> read_stored_laps(
    db::Connection& connection, std::span<const Uuid> lap_ids,
    std::optional<std::span<const std::string_view>> keys = std::nullopt, StoredSeriesWatcher* watcher = nullptr);

// The laps' series decoded, lap by lap, the series spread over a few threads.
std::vector<ChannelSeriesMap> decode_stored_laps(std::span<const StoredLapSeries> laps);

// The stored series of the laps, one map per lap that has a stored sample: every channel when no
// key list is given, else the listed keys and "time". A blob is read as its whole values (trailing
// bytes ignored, a missing blob an empty series); a lap's sample count is that of the series read
// last, and a lap whose count is 0 is left out. The laps come ordered by their first "time" value
// (IEEE total order; a lap without one last), laps of equal starts in the order asked for.
std::expected<std::vector<ChannelSeriesMap>, db::LibraryError> read_lap_telemetry(
    db::Connection& connection, std::span<const Uuid> lap_ids,
    std::optional<std::span<const std::string_view>> keys = std::nullopt);

}  // namespace corvale_core::library::telemetry
