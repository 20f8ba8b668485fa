#include "library/telemetry.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <set>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "base/numeric.hpp"
#include "base/parallel.hpp"
#include "library/columns.hpp"
#include "telemetry_pack.hpp"

namespace corvale_core::library::telemetry {

namespace {

template <typename Bits>
void put_little_endian(std::uint8_t* out, Bits bits) {
  for (std::size_t b = 0; b < sizeof(Bits); ++b) out[b] = static_cast<std::uint8_t>(bits >> (8 * b));
}

// On a little-endian machine the bytes are the value as they stand: one load.
template <typename Bits>
Bits get_little_endian(const std::uint8_t* in) {
  Bits bits = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&bits, in, sizeof(Bits));
  } else {
    for (std::size_t b = 0; b < sizeof(Bits); ++b) bits |= static_cast<Bits>(in[b]) << (8 * b);
  }
  return bits;
}

// The nearest single-precision number, ties to even. Magnitudes from FLT_MAX plus half its last
// step on round to infinity, as IEEE 754 does (a plain conversion would be undefined there).
float to_nearest_float(double value) {
  if (std::isfinite(value) && std::fabs(value) >= 0x1.ffffffp127) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    return value > 0 ? kInf : -kInf;
  }
  return static_cast<float>(value);
}

template <typename Float>
Float narrow(double value) {
  if constexpr (std::is_same_v<Float, float>) {
    return to_nearest_float(value);
  } else {
    return value;
  }
}

template <typename Float, typename Bits>
std::vector<std::uint8_t> encode(std::span<const double> values) {
  std::vector<std::uint8_t> out(values.size() * sizeof(Bits));
  for (std::size_t i = 0; i < values.size(); ++i) {
    put_little_endian(out.data() + i * sizeof(Bits), std::bit_cast<Bits>(narrow<Float>(values[i])));
  }
  return out;
}

// The whole values of the bytes into `out` (one per value); trailing bytes are not read.
template <typename Float, typename Bits>
void decode_into(std::span<const std::uint8_t> blob, double* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    out[i] =
        static_cast<double>(std::bit_cast<Float>(get_little_endian<Bits>(blob.data() + i * sizeof(Bits))));
  }
}

template <typename Float, typename Bits>
std::optional<std::vector<double>> decode(std::span<const std::uint8_t> blob) {
  if (blob.size() % sizeof(Bits) != 0) return std::nullopt;
  std::vector<double> out(blob.size() / sizeof(Bits));
  decode_into<Float, Bits>(blob, out.data(), out.size());
  return out;
}

// Writes one value at a sample index of a blob of the width.
void put_value(std::vector<std::uint8_t>& blob, bool f8, std::size_t index, double value) {
  if (f8) {
    put_little_endian(blob.data() + index * sizeof(std::uint64_t), std::bit_cast<std::uint64_t>(value));
  } else {
    put_little_endian(blob.data() + index * sizeof(std::uint32_t),
                      std::bit_cast<std::uint32_t>(to_nearest_float(value)));
  }
}

// A series of `count` samples without a value yet: NaN at each.
EncodedSeries series_without_values(std::string_view key, bool f8, std::size_t count) {
  EncodedSeries series{std::string(key), f8, std::vector<std::uint8_t>(count * (f8 ? 8 : 4))};
  for (std::size_t i = 0; i < count; ++i) put_value(series.blob, f8, i, std::numeric_limits<double>::quiet_NaN());
  return series;
}

}  // namespace

bool stored_as_f8(std::string_view key) { return key == "time" || key == "gps_lat" || key == "gps_lon"; }

std::vector<std::uint8_t> encode_values_f4(std::span<const double> values) {
  return encode<float, std::uint32_t>(values);
}

std::vector<std::uint8_t> encode_values_f8(std::span<const double> values) {
  return encode<double, std::uint64_t>(values);
}

std::optional<std::vector<double>> decode_values_f4(std::span<const std::uint8_t> blob) {
  return decode<float, std::uint32_t>(blob);
}

std::optional<std::vector<double>> decode_values_f8(std::span<const std::uint8_t> blob) {
  return decode<double, std::uint64_t>(blob);
}

namespace {

std::optional<std::string_view> provenance_of(std::string_view key) {
  constexpr std::array<std::string_view, 6> kGpsDerived{"slope",    "latacc",        "lonacc",
                                                        "distance", "distance_lap", "distance_on_speed"};
  if (std::find(kGpsDerived.begin(), kGpsDerived.end(), key) != kGpsDerived.end()) return "gps_derived";
  return std::nullopt;
}

// The blobs of one column of `lap_telemetry`, read row by row through one handle that moves from
// row to row, each straight into the room of its series: the statement that finds the rows reads
// only the blobs' types and lengths, so that no blob is copied on the way.
class BlobColumn {
 public:
  BlobColumn(sqlite3* db, const char* column) : db_(db), column_(column) {}
  ~BlobColumn() {
    if (blob_ != nullptr) sqlite3_blob_close(blob_);
  }
  BlobColumn(const BlobColumn&) = delete;
  BlobColumn& operator=(const BlobColumn&) = delete;

  // The first `bytes` bytes of the row's blob into `out`.
  std::expected<void, db::Error> read(std::int64_t rowid, void* out, std::size_t bytes) {
    if (bytes == 0) return {};
    const int opened = blob_ == nullptr ? sqlite3_blob_open(db_, "main", "lap_telemetry", column_, rowid, 0, &blob_)
                                        : sqlite3_blob_reopen(blob_, rowid);
    if (opened != SQLITE_OK) return std::unexpected(db::Error::sqlite(opened, sqlite3_errmsg(db_)));
    const int read = sqlite3_blob_read(blob_, out, static_cast<int>(bytes), 0);
    if (read != SQLITE_OK) return std::unexpected(db::Error::sqlite(read, sqlite3_errmsg(db_)));
    return {};
  }

 private:
  sqlite3* db_;
  const char* column_;
  sqlite3_blob* blob_ = nullptr;
};

// The two blob columns of `lap_telemetry`.
struct BlobColumns {
  BlobColumn f4;
  BlobColumn f8;
};

// The whole values of a stored blob of `bytes` bytes at its width (trailing bytes that do not fill
// a value are not read) into `out`.
template <typename Float, typename Bits, typename Values>
std::expected<void, db::Error> take_whole_values(BlobColumn& column, std::int64_t rowid, std::size_t bytes,
                                                 Values& out) {
  out.resize(bytes / sizeof(Bits));
  auto read = column.read(rowid, out.data(), out.size() * sizeof(Bits));
  if (!read) return read;
  if constexpr (std::endian::native != std::endian::little) {
    for (auto& value : out) {
      std::uint8_t stored[sizeof(Bits)];
      std::memcpy(stored, &value, sizeof stored);
      value = std::bit_cast<Float>(get_little_endian<Bits>(stored));
    }
  }
  return {};
}

// The storage class of a typeof() text.
db::StorageClass storage_class_of(std::string_view type) {
  if (type == "integer") return db::StorageClass::integer;
  if (type == "real") return db::StorageClass::real;
  if (type == "text") return db::StorageClass::text;
  if (type == "blob") return db::StorageClass::blob;
  return db::StorageClass::null;
}

// The length of the blob of a row's column given as its typeof() and length() (from column
// `first` on); none for NULL. A value of another type is a type error, as reading it as a blob
// would be.
std::expected<std::optional<std::size_t>, db::Error> stored_blob_length(const db::Row& row, int first,
                                                                        std::string_view name) {
  std::string type;
  std::optional<std::int64_t> length;
  if (auto read = read_fields_from(row, first, type, length); !read) return std::unexpected(std::move(read.error()));
  const db::StorageClass found = storage_class_of(type);
  if (found == db::StorageClass::null) return std::nullopt;
  if (found != db::StorageClass::blob) return std::unexpected(db::Error::column_type(first, name, found));
  return static_cast<std::size_t>(std::max<std::int64_t>(0, length.value_or(0)));
}

// A stored series read from the row (rowid, key, precision class, then typeof() and length() of
// the f4 blob and of the f8 blob) at its stored width, its bytes copied once; both blob columns
// must hold a blob or NULL, a NULL one is an empty series.
std::expected<StoredSeries, db::Error> read_stored_series(const db::Row& row, BlobColumns& blobs) {
  std::int64_t rowid = 0;
  std::string precision;
  if (auto read = read_fields(row, rowid); !read) return std::unexpected(std::move(read.error()));
  if (auto read = read_fields_from(row, 2, precision); !read) return std::unexpected(std::move(read.error()));
  auto f4 = stored_blob_length(row, 3, "values_f4");
  if (!f4) return std::unexpected(std::move(f4.error()));
  auto f8 = stored_blob_length(row, 5, "values_f8");
  if (!f8) return std::unexpected(std::move(f8.error()));
  StoredSeries series;
  series.is_wide = precision == "f8";
  std::expected<void, db::Error> read;
  if (series.is_wide && *f8) read = take_whole_values<double, std::uint64_t>(blobs.f8, rowid, **f8, series.wide);
  if (!series.is_wide && *f4) read = take_whole_values<float, std::uint32_t>(blobs.f4, rowid, **f4, series.narrow);
  if (!read) return std::unexpected(std::move(read.error()));
  return series;
}

double first_time_or_max(const StoredLapSeries& lap) {
  const auto time = lap.channels.find("time");
  if (time == lap.channels.end() || time->second.size() == 0) return std::numeric_limits<double>::max();
  return SeriesRef(time->second).front();
}

// A stored series as doubles.
std::vector<double> decoded(const StoredSeries& series) {
  if (series.is_wide) return {series.wide.begin(), series.wide.end()};
  return {series.narrow.begin(), series.narrow.end()};
}

}  // namespace

std::expected<TelemetryChannelRow, db::Error> query_telemetry_channel_row(const db::Row& row) {
  return read_record<TelemetryChannelRow>(
      [&](TelemetryChannelRow& channel) { return read_fields(row, channel.id, channel.precision_class); });
}

namespace {

// A registered key's id and width, with whether its provenance stays as it is: the key has one, or
// gets none.
struct RegisteredChannel {
  ChannelId id;
  bool provenance_kept = false;
};

std::expected<std::optional<RegisteredChannel>, db::LibraryError> registered_channel(db::Connection& connection,
                                                                                    const std::string& key) {
  auto statement =
      connection.prepare_cached("SELECT id, precision_class, provenance IS NOT NULL FROM telemetry_channels WHERE key = ?1");
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto row = db::optional_row((*statement)->query_row({key}, [](const db::Row& found) -> std::expected<RegisteredChannel, db::Error> {
    auto channel = query_telemetry_channel_row(found);
    if (!channel) return std::unexpected(std::move(channel.error()));
    auto has_provenance = found.int64(2);
    if (!has_provenance) return std::unexpected(std::move(has_provenance.error()));
    return RegisteredChannel{{channel->id, channel->precision_class == "f8"}, *has_provenance != 0};
  }));
  if (!row) return std::unexpected(std::move(row.error()));
  return std::move(*row);
}

}  // namespace

std::expected<ChannelIds, db::LibraryError> upsert_telemetry_channels(db::Connection& connection,
                                                                     std::span<const std::string> keys) {
  ChannelIds ids;
  for (const std::string& key : keys) {
    if (ids.contains(key)) continue;
    // A key registered as it stays is only read: the library's other imports wrote it already.
    auto known = registered_channel(connection, key);
    if (!known) return std::unexpected(std::move(known.error()));
    if (*known && ((*known)->provenance_kept || !provenance_of(key))) {
      ids.emplace(key, (*known)->id);
      continue;
    }
    auto inserted = connection.execute_cached(
        "INSERT INTO telemetry_channels (key, precision_class, provenance) VALUES (?1, ?2, ?3) ON CONFLICT(key) DO "
        "UPDATE SET provenance = COALESCE(telemetry_channels.provenance, excluded.provenance)",
        {key, stored_as_f8(key) ? "f8" : "f4", provenance_of(key)});
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    auto statement = connection.prepare_cached("SELECT id, precision_class FROM telemetry_channels WHERE key = ?1");
    if (!statement) return std::unexpected(std::move(statement.error()));
    auto row = (*statement)->query_row({key}, query_telemetry_channel_row);
    if (!row) return std::unexpected(std::move(row.error()));
    ids.emplace(key, ChannelId{row->id, row->precision_class == "f8"});
  }
  return ids;
}

EncodedLap encode_lap_telemetry(const Uuid& lap_id, const LapRows& samples, const WidthOf& f8_of) {
  EncodedLap lap{lap_id, samples.size(), {}};
  if (samples.empty()) return lap;
  const std::size_t count = samples.size();
  std::map<std::string, EncodedSeries, std::less<>> by_key;
  const auto series_of = [&](std::string_view key) -> EncodedSeries& {
    auto found = by_key.find(key);
    if (found != by_key.end()) return found->second;
    return by_key.emplace(std::string(key), series_without_values(key, f8_of(key), count)).first->second;
  };

  EncodedSeries& time = series_of("time");
  for (std::size_t i = 0; i < count; ++i) {
    put_value(time.blob, time.f8, i, timestamp_to_unix_seconds(samples[i].timestamp));
  }
  const std::size_t first = samples.first();
  for_each_lap_channel(samples, [&](std::string_view key, const ChannelColumn& column) {
    EncodedSeries* series = nullptr;
    column.for_each(first, first + count, [&](std::size_t row, double value) {
      if (!std::isfinite(value)) return;
      if (series == nullptr) series = &series_of(key);
      put_value(series->blob, series->f8, row - first, value);
    });
  });
  lap.series.reserve(by_key.size());
  for (auto& [key, series] : by_key) lap.series.push_back(std::move(series));
  return lap;
}

std::expected<ChannelIds, db::LibraryError> register_lap_channels(db::Connection& connection,
                                                                  std::span<const EncodedLap> laps) {
  std::vector<std::string> keys;
  for (const EncodedLap& lap : laps) {
    if (lap.sample_count == 0) continue;
    for (const EncodedSeries& series : lap.series) keys.push_back(series.key);
  }
  return upsert_telemetry_channels(connection, keys);
}

bool encoded_at_registered_widths(std::span<const EncodedLap> laps, const ChannelIds& ids) {
  return std::ranges::all_of(laps, [&](const EncodedLap& lap) {
    return lap.sample_count == 0 || std::ranges::all_of(lap.series, [&](const EncodedSeries& series) {
             return ids.at(series.key).f8 == series.f8;
           });
  });
}

std::expected<std::uint64_t, db::LibraryError> write_encoded_lap(db::Connection& connection, const EncodedLap& lap,
                                                                 const ChannelIds& ids) {
  if (lap.sample_count == 0) return 0;
  auto statement = connection.prepare_cached(
      "INSERT INTO lap_telemetry (lap_id, channel_id, n_samples, values_f4, values_f8) VALUES (?1, ?2, ?3, ?4, ?5) "
      "ON CONFLICT(lap_id, channel_id) DO UPDATE SET n_samples = excluded.n_samples, values_f4 = "
      "excluded.values_f4, values_f8 = excluded.values_f8");
  if (!statement) return std::unexpected(std::move(statement.error()));
  const std::string lap_id = to_string(lap.lap_id);
  const auto count = static_cast<std::int64_t>(std::min<std::uint64_t>(lap.sample_count, INT64_MAX));
  std::uint64_t written = 0;
  for (const EncodedSeries& series : lap.series) {
    const auto id = ids.find(series.key);
    if (id == ids.end() || id->second.f8 != series.f8) {
      throw std::invalid_argument("lap telemetry: a series not encoded at its channel's registered width");
    }
    const db::Param none = nullptr;
    const db::Param bytes = db::Blob{series.blob};
    auto done =
        (*statement)->execute({lap_id, id->second.id, count, series.f8 ? none : bytes, series.f8 ? bytes : none});
    if (!done) return std::unexpected(std::move(done.error()));
    ++written;
  }
  return written;
}

std::expected<std::uint64_t, db::LibraryError> write_lap_telemetry(db::Connection& connection, const Uuid& lap_id,
                                                                   const SeriesMap& channels,
                                                                   std::uint64_t sample_count) {
  if (sample_count == 0) return 0;
  std::vector<std::string> keys;
  keys.reserve(channels.size());
  for (const auto& [key, series] : channels) keys.push_back(key);
  auto ids = upsert_telemetry_channels(connection, keys);
  if (!ids) return std::unexpected(std::move(ids.error()));
  EncodedLap lap{lap_id, sample_count, {}};
  lap.series.reserve(channels.size());
  for (const auto& [key, series] : channels) {
    const bool f8 = ids->at(key).f8;
    lap.series.push_back({key, f8, f8 ? encode_values_f8(series) : encode_values_f4(series)});
  }
  return write_encoded_lap(connection, lap, *ids);
}

namespace {

constexpr const char* kStoredSeriesColumns =
    "SELECT lt.rowid, tc.key, tc.precision_class, typeof(lt.values_f4), length(lt.values_f4), "
    "typeof(lt.values_f8), length(lt.values_f8) FROM lap_telemetry lt "
    "JOIN telemetry_channels tc ON tc.id = lt.channel_id WHERE lt.lap_id = ?1";

// Each lap's "time" series, in the order of the ids; none for a lap without one.
std::expected<std::vector<std::optional<StoredSeries>>, db::LibraryError> read_lap_times(
    db::Connection& connection, std::span<const std::string> id_texts, BlobColumns& blobs) {
  auto statement = connection.prepare(std::string(kStoredSeriesColumns) + " AND tc.key = 'time'");
  if (!statement) return std::unexpected(std::move(statement.error()));
  std::vector<std::optional<StoredSeries>> times(id_texts.size());
  for (std::size_t j = 0; j < id_texts.size(); ++j) {
    if (auto bound = statement->bind({id_texts[j]}); !bound) return std::unexpected(std::move(bound.error()));
    auto stepped = statement->step();
    if (!stepped) return std::unexpected(std::move(stepped.error()));
    if (*stepped) {
      auto series = read_stored_series(statement->row(), blobs);
      if (!series) return std::unexpected(std::move(series.error()));
      times[j] = std::move(*series);
    }
    statement->reset();
  }
  return times;
}

// Lets the watcher go on any way out of a read that did not tell it the read is done, before the
// series it was told of go.
struct WatcherRelease {
  StoredSeriesWatcher*& watcher;
  ~WatcherRelease() {
    if (watcher != nullptr) watcher->let_go();
  }
};

}  // namespace

std::expected<std::vector<StoredLapSeries>, db::LibraryError> read_stored_laps(
    db::Connection& connection, std::span<const Uuid> lap_ids, std::optional<std::span<const std::string_view>> keys,
    StoredSeriesWatcher* watcher) {
  auto statement = connection.prepare(kStoredSeriesColumns);
  if (!statement) return std::unexpected(std::move(statement.error()));
  const auto wanted = [&](std::string_view key) {
    return !keys || key == "time" || std::ranges::find(*keys, key) != keys->end();
  };
  BlobColumns blobs{{connection.handle(), "values_f4"}, {connection.handle(), "values_f8"}};
  std::vector<std::string> id_texts;
  id_texts.reserve(lap_ids.size());
  for (const Uuid& lap_id : lap_ids) id_texts.push_back(to_string(lap_id));
  std::vector<StoredLapSeries> laps;
  // With a watcher, the laps' times are read first and told of; each lap's own is then taken from
  // here as its rows come.
  std::vector<std::optional<StoredSeries>> times;
  StoredLapSeries lap;  // the lap being read
  const WatcherRelease release{watcher};
  if (watcher != nullptr) {
    auto read = read_lap_times(connection, id_texts, blobs);
    if (!read) return std::unexpected(std::move(read.error()));
    times = std::move(*read);
    std::vector<LapSeriesRefs> told(lap_ids.size());
    for (std::size_t j = 0; j < lap_ids.size(); ++j) {
      told[j].lap_id = lap_ids[j];
      if (times[j]) told[j].channels.emplace_back(kTimeChannelKey, SeriesRef(*times[j]));
    }
    watcher->times_read(std::move(told));
  }
  for (std::size_t j = 0; j < lap_ids.size(); ++j) {
    lap = StoredLapSeries{.channels = {}, .lap_id = lap_ids[j], .sample_count = 0};
    bool told = j < times.size() && times[j].has_value();
    if (auto bound = statement->bind({id_texts[j]}); !bound) return std::unexpected(std::move(bound.error()));
    bool time_taken = false;
    for (;;) {
      auto stepped = statement->step();
      if (!stepped) return std::unexpected(std::move(stepped.error()));
      if (!*stepped) break;
      // The key first: the blobs of a channel that is not wanted are never read.
      const db::Row row = statement->row();
      std::string key;
      if (auto read = read_fields_from(row, 1, key); !read) return std::unexpected(std::move(read.error()));
      if (!wanted(key)) continue;
      if (key == kTimeChannelKey && j < times.size() && times[j] && !time_taken) {
        lap.sample_count = times[j]->size();
        lap.channels.insert_or_assign(std::move(key), std::move(*times[j]));
        time_taken = true;
        continue;
      }
      auto series = read_stored_series(row, blobs);
      if (!series) return std::unexpected(std::move(series.error()));
      lap.sample_count = series->size();
      auto [at, inserted] = lap.channels.insert_or_assign(std::move(key), std::move(*series));
      if (watcher != nullptr) {
        watcher->series_read(j, at->first, at->second);
        told = true;
      }
    }
    statement->reset();
    // A lap told of that goes, or whose times did not come again, takes its series away: the
    // watcher lets them go first.
    const bool times_kept = time_taken || !(j < times.size() && times[j]);
    if (watcher != nullptr && told && (!times_kept || lap.sample_count == 0)) std::exchange(watcher, nullptr)->let_go();
    if (lap.sample_count > 0) laps.push_back(std::move(lap));
  }
  if (laps.size() > 1) {
    std::ranges::stable_sort(laps, [](const StoredLapSeries& a, const StoredLapSeries& b) {
      return numeric::total_order_less(first_time_or_max(a), first_time_or_max(b));
    });
  }
  if (watcher != nullptr) std::exchange(watcher, nullptr)->read_done();
  return laps;
}

std::vector<ChannelSeriesMap> decode_stored_laps(std::span<const StoredLapSeries> laps) {
  std::vector<ChannelSeriesMap> out(laps.size());
  std::vector<std::pair<const StoredSeries*, std::vector<double>*>> series;
  for (std::size_t j = 0; j < laps.size(); ++j) {
    out[j].lap_id = laps[j].lap_id;
    out[j].sample_count = laps[j].sample_count;
    for (const auto& [key, stored] : laps[j].channels) series.emplace_back(&stored, &out[j].channels[key]);
  }
  parallel::for_each_part(series.size(), [&](std::size_t i) { *series[i].second = decoded(*series[i].first); },
                          parallel::wide_threads());
  return out;
}

std::expected<std::vector<ChannelSeriesMap>, db::LibraryError> read_lap_telemetry(
    db::Connection& connection, std::span<const Uuid> lap_ids, std::optional<std::span<const std::string_view>> keys) {
  auto laps = read_stored_laps(connection, lap_ids, keys);
  if (!laps) return std::unexpected(std::move(laps.error()));
  return decode_stored_laps(*laps);
}

}  // namespace corvale_core::library::telemetry
