#pragma once

// The result record shared by every logger-file reader (`ParsedSession`), its rows and laps, the
// one error type of the readers (`ParseError`) with its texts, the named parse limits past which a
// file is refused rather than cut short, and the canonical channel keys.

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/bulk_memory.hpp"
#include "base/text.hpp"

namespace corvale_core {

// ---------------------------------------------------------------------------------------------
// Times

// An absolute instant in UTC at nanosecond resolution (the rows' timestamps).
using Timestamp = std::chrono::sys_time<std::chrono::nanoseconds>;
// A UTC date-time at millisecond resolution; wide enough for the years -9999 to 9999.
using UtcMillis = std::chrono::sys_time<std::chrono::milliseconds>;
// A calendar date (proleptic Gregorian).
using CalendarDate = std::chrono::year_month_day;

// Adds seconds to an instant, converting them to whole nanoseconds; the sum saturates at the ends
// of the representable range and NaN adds nothing.
Timestamp add_seconds_saturating(Timestamp base, double seconds);

// The base instant of the rows' timestamps for a file read at `now`: that moment at the whole
// second. The library keeps a row's timestamp as seconds since 1970 in a double; from a base
// without a fraction, the time since the recording's time zero comes back from two such values
// to the microsecond, whatever the moment the file was read.
Timestamp reading_base(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// ---------------------------------------------------------------------------------------------
// Parse limits

// One named limit. A count equal to the value is accepted; one past it is refused.
struct ParseLimit {
  std::string_view name;
  std::uint64_t value;

  constexpr operator std::uint64_t() const { return value; }
};

inline constexpr ParseLimit MAX_PARSE_CHANNELS{"MAX_PARSE_CHANNELS", 1024};
inline constexpr ParseLimit MAX_PARSE_LAPS{"MAX_PARSE_LAPS", 5000};
inline constexpr ParseLimit MAX_PARSE_SAMPLES{"MAX_PARSE_SAMPLES", 8'000'000};
inline constexpr ParseLimit MAX_PARSE_POINTS{"MAX_PARSE_POINTS", 1'500'000};
inline constexpr ParseLimit MAX_PARSE_VALUES{"MAX_PARSE_VALUES", 10'000'000};
inline constexpr ParseLimit MAX_PARSE_CELLS{"MAX_PARSE_CELLS", 150'000'000};
inline constexpr ParseLimit MAX_PARSE_NAME_BYTES{"MAX_PARSE_NAME_BYTES", 536'870'912};
inline constexpr ParseLimit MAX_PARSE_GPS_FIXES{"MAX_PARSE_GPS_FIXES", 500'000};
inline constexpr ParseLimit MAX_LINE_BYTES{"MAX_LINE_BYTES", 65'536};
inline constexpr ParseLimit MAX_ZIP_ENTRIES{"MAX_ZIP_ENTRIES", 10'000};
inline constexpr ParseLimit MAX_ZIP_ENTRY_INFLATED{"MAX_ZIP_ENTRY_INFLATED", 67'108'864};
inline constexpr ParseLimit MAX_ZIP_TOTAL_INFLATED{"MAX_ZIP_TOTAL_INFLATED", 209'715'200};
inline constexpr ParseLimit MAX_CHUNKS{"MAX_CHUNKS", 2'000'000};
inline constexpr ParseLimit MAX_PARSE_LAP_CHANNEL_ROWS{"MAX_PARSE_LAP_CHANNEL_ROWS", 100'000};
inline constexpr ParseLimit MAX_LAP_CELLS{"MAX_LAP_CELLS", 100'000'000};
inline constexpr ParseLimit MAX_SESSION_LAP_CELLS{"MAX_SESSION_LAP_CELLS", 200'000'000};

// The sixteen limits, in table order.
inline constexpr std::array<ParseLimit, 16> kParseLimits{
    MAX_PARSE_CHANNELS,     MAX_PARSE_LAPS,          MAX_PARSE_SAMPLES,
    MAX_PARSE_POINTS,       MAX_PARSE_VALUES,        MAX_PARSE_CELLS,
    MAX_PARSE_NAME_BYTES,   MAX_PARSE_GPS_FIXES,     MAX_LINE_BYTES,
    MAX_ZIP_ENTRIES,        MAX_ZIP_ENTRY_INFLATED,  MAX_ZIP_TOTAL_INFLATED,
    MAX_CHUNKS,             MAX_PARSE_LAP_CHANNEL_ROWS, MAX_LAP_CELLS,
    MAX_SESSION_LAP_CELLS};

// ---------------------------------------------------------------------------------------------
// Errors

enum class ParseErrorKind { csv, missing_column, invalid_format, io, zip, parse_limit };

// The error of every logger-file reader: a kind and its content. The shown text is the kind's
// prefix followed by the content.
struct ParseError {
  ParseErrorKind kind;
  std::string content;

  static ParseError csv(std::string text) { return {ParseErrorKind::csv, std::move(text)}; }
  static ParseError missing_column(std::string text) { return {ParseErrorKind::missing_column, std::move(text)}; }
  static ParseError invalid_format(std::string text) { return {ParseErrorKind::invalid_format, std::move(text)}; }
  static ParseError io(std::string text) { return {ParseErrorKind::io, std::move(text)}; }
  static ParseError zip(std::string text) { return {ParseErrorKind::zip, std::move(text)}; }

  bool operator==(const ParseError&) const = default;
};

// "CSV parsing error: ", "Missing required column: ", "Invalid data format: ", "IO error: ",
// "Zip error: " or "file exceeds a parse limit: ".
std::string_view prefix_of(ParseErrorKind kind);

// The error as the user sees it: prefix and content.
std::string to_string(const ParseError& error);

// The text of a refusal past a limit: "{name} is {limit}, the file has at least {count}".
std::string parse_limit_text(std::string_view name, std::uint64_t limit, std::uint64_t count);

// The ParseLimit-kind error for a refusal past a limit.
ParseError parse_limit_error(std::string_view name, std::uint64_t limit, std::uint64_t count);
ParseError parse_limit_error(ParseLimit limit, std::uint64_t count);

// Refuses a count above the limit.
std::expected<void, ParseError> check_parse_limit(ParseLimit limit, std::uint64_t count);

// The product or sum of two counts, or the largest 64-bit count when it overflows.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b);
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

// ---------------------------------------------------------------------------------------------
// Channel keys

// The sixteen canonical slots of a row, in key order (the key "time" is the row's own time).
enum class ChannelSlot : std::uint8_t {
  gps_lat,
  gps_lon,
  gps_speed,
  gps_heading,
  gps_altitude,
  speed,
  rpm,
  throttle,
  brake,
  steering,
  lat_g,
  lon_g,
  water_temp,
  egt,
  cht,
  oil_temp,
};

inline constexpr std::size_t kChannelSlotCount = 16;
inline constexpr std::string_view kTimeChannelKey = "time";

inline constexpr std::array<ChannelSlot, kChannelSlotCount> kChannelSlots{
    ChannelSlot::gps_lat,   ChannelSlot::gps_lon,    ChannelSlot::gps_speed, ChannelSlot::gps_heading,
    ChannelSlot::gps_altitude, ChannelSlot::speed,   ChannelSlot::rpm,       ChannelSlot::throttle,
    ChannelSlot::brake,     ChannelSlot::steering,   ChannelSlot::lat_g,     ChannelSlot::lon_g,
    ChannelSlot::water_temp, ChannelSlot::egt,       ChannelSlot::cht,       ChannelSlot::oil_temp};

// The key text of a slot ("gps_lat", ..., "oil_temp").
std::string_view to_text(ChannelSlot slot);
// The slot whose key is exactly the text; "time" and every other text give none.
std::optional<ChannelSlot> parse_channel_slot(std::string_view key);

// ---------------------------------------------------------------------------------------------
// Interned channel names

// The names of a session's extra channels, each stored once; rows refer to them by id.
// Not synchronised: a session is built by one thread and only read afterwards.
class ChannelNames {
 public:
  using Id = std::uint16_t;

  // The id of the name, adding it when it is new. Throws std::length_error past 65,536 names.
  Id intern(std::string_view name);
  std::optional<Id> find(std::string_view name) const;
  // The name of an id handed out by this table; stays valid as long as the table lives.
  std::string_view name(Id id) const { return names_[id]; }
  std::size_t size() const { return names_.size(); }

 private:
  std::deque<std::string> names_;  // a deque keeps the strings in place as it grows
  std::unordered_map<std::string_view, Id> ids_;
};

// ---------------------------------------------------------------------------------------------
// Channel tables

// One channel's values over the rows of a table. Only present values are stored, packed in row
// order; a presence bit per row and the number of values before every fourth 64-row word find a
// row's value without a search. Values are kept as floats while every one of them is exactly a float
// (the common case: loggers write 2-byte integers and single-precision numbers), and as doubles
// from the first that is not; either way a value reads back as the same double, bit for bit.
// Setting rows in ascending order appends; a reader that knows how many values and rows a column
// will take reserves them first, so that the column is made once.
class ChannelColumn {
 public:
  bool has(std::size_t row) const {
    const std::size_t word = row >> 6;
    return word < bits_.size() && ((bits_[word] >> (row & 63U)) & 1U) != 0;
  }
  std::optional<double> at(std::size_t row) const {
    if (!has(row)) return std::nullopt;
    return value(index_of(row));
  }
  void set(std::size_t row, double value) {
    // Rows set in ascending order within the last word, with room reserved, the common case,
    // take the short way.
    const std::size_t word = row >> 6;
    if (word + 1 == bits_.size() && (bits_[word] >> (row & 63U)) == 0) {
      if (wide_ && doubles_.size() < doubles_.capacity()) {
        bits_[word] |= std::uint64_t{1} << (row & 63U);
        doubles_.push_back(value);
        return;
      }
      if (!wide_ && floats_.size() < floats_.capacity() && fits_float(value)) {
        bits_[word] |= std::uint64_t{1} << (row & 63U);
        floats_.push_back(static_cast<float>(value));
        return;
      }
    }
    set_other(row, value);
  }
  // Removes the row's value; false when it had none.
  bool erase(std::size_t row);
  std::size_t size() const { return wide_ ? doubles_.size() : floats_.size(); }
  bool empty() const { return size() == 0; }
  // Calls f(row, value) for every present value in the rows [first, last), in row order.
  template <typename F>
  void for_each(std::size_t first, std::size_t last, F&& f) const {
    any_of(first, last, [&](std::size_t row, double value) {
      f(row, value);
      return false;
    });
  }
  // True when pred(row, value) holds for a present value in the rows [first, last); the values
  // are visited in row order up to the first that meets it.
  template <typename Pred>
  bool any_of(std::size_t first, std::size_t last, Pred&& pred) const {
    return wide_ ? any_of_in(doubles_, first, last, pred) : any_of_in(floats_, first, last, pred);
  }
  // The number of values in the rows [first, last).
  std::size_t count_in(std::size_t first, std::size_t last) const {
    return last > first ? values_before(last) - values_before(first) : 0;
  }
  // True when some row of [first, last) holds a value.
  bool any_in(std::size_t first, std::size_t last) const { return count_in(first, last) > 0; }
  // Room for `values` values over the rows [0, rows).
  void reserve(std::size_t values, std::size_t rows);
  void shrink_to_fit();

 private:
  // True when the value reads back from a float as the same double, bit for bit.
  static bool fits_float(double value) {
    // Finite values past the float range are out first: converting them is undefined.
    if (std::abs(value) > static_cast<double>(std::numeric_limits<float>::max()) && !std::isinf(value)) return false;
    return std::bit_cast<std::uint64_t>(static_cast<double>(static_cast<float>(value))) ==
           std::bit_cast<std::uint64_t>(value);
  }
  double value(std::size_t index) const { return wide_ ? doubles_[index] : static_cast<double>(floats_[index]); }
  void push_value(double value) {
    if (!wide_ && !fits_float(value)) widen();
    if (wide_) {
      doubles_.push_back(value);
    } else {
      floats_.push_back(static_cast<float>(value));
    }
  }
  // Moves the values to double storage, keeping the room reserved.
  void widen();
  template <typename Values, typename Pred>
  bool any_of_in(const Values& values, std::size_t first, std::size_t last, Pred& pred) const {
    std::size_t word = first >> 6;
    const std::size_t words = std::min(bits_.size(), (last + 63) >> 6);
    if (word >= words) return false;
    std::size_t index = values_before_word(word);
    std::uint64_t bits = bits_[word];
    index += static_cast<std::size_t>(std::popcount(bits & ((std::uint64_t{1} << (first & 63U)) - 1U)));
    bits &= ~((std::uint64_t{1} << (first & 63U)) - 1U);
    for (;;) {
      while (bits != 0) {
        const std::size_t row = (word << 6) + static_cast<std::size_t>(std::countr_zero(bits));
        if (row >= last) return false;
        if (pred(row, static_cast<double>(values[index++]))) return true;
        bits &= bits - 1;
      }
      if (++word >= words) return false;
      bits = bits_[word];
    }
  }
  void append(std::size_t row, double value) {
    const std::size_t word = row >> 6;
    if (word >= bits_.size()) open_words(word + 1);
    bits_[word] |= std::uint64_t{1} << (row & 63U);
    push_value(value);
  }
  void open_words(std::size_t words);
  void set_other(std::size_t row, double value);
  void set_within(std::size_t row, double value);
  // The number of values in the words before `word`, an open word.
  std::size_t values_before_word(std::size_t word) const {
    std::size_t count = before_[word / kWordsPerCount];
    for (std::size_t w = word / kWordsPerCount * kWordsPerCount; w < word; ++w) {
      count += static_cast<std::size_t>(std::popcount(bits_[w]));
    }
    return count;
  }
  std::size_t index_of(std::size_t row) const {
    const std::size_t word = row >> 6;
    return values_before_word(word) +
           static_cast<std::size_t>(std::popcount(bits_[word] & ((std::uint64_t{1} << (row & 63U)) - 1U)));
  }
  // The number of values in the rows before `row`.
  std::size_t values_before(std::size_t row) const { return (row >> 6) < bits_.size() ? index_of(row) : size(); }

  bulk_memory::BulkVector<float> floats_;    // the values while every one is exactly a float
  bulk_memory::BulkVector<double> doubles_;  // the values once one is not
  bool wide_ = false;
  bulk_memory::BulkVector<std::uint64_t> bits_;
  // The values in the words before each run of `kWordsPerCount` words: a count for every word
  // would take half as much room again as the presence bits.
  static constexpr std::size_t kWordsPerCount = 4;
  bulk_memory::BulkVector<std::uint32_t> before_;
};

class ChannelRow;

// The rows of a session or lap held by channel: a time column, a timestamp column, one column
// per canonical slot and one per extra channel (by name id). Rows are added at the end; values
// are set by row index.
class ChannelTable {
 public:
  using ExtraId = ChannelNames::Id;

  ChannelTable() : names_(std::make_shared<ChannelNames>()) {}
  explicit ChannelTable(std::shared_ptr<ChannelNames> names) : names_(std::move(names)) {}
  // Rows without values at the given times, each with the timestamp `base` plus its time. Such
  // timestamps are worked out when read rather than stored, until a row is added or a time set
  // that breaks the rule.
  ChannelTable(bulk_memory::BulkVector<double> times, Timestamp base);

  std::size_t size() const { return times_.size(); }
  bool empty() const { return times_.empty(); }
  // Adds a row without values and gives its index.
  std::size_t add_row(double time, Timestamp timestamp);
  void reserve(std::size_t rows);
  double time(std::size_t row) const { return times_[row]; }
  Timestamp timestamp(std::size_t row) const {
    return timestamp_base_ ? add_seconds_saturating(*timestamp_base_, times_[row]) : timestamps_[row];
  }
  std::span<const double> times() const { return times_; }
  // Sets a row's time; its timestamp stays.
  void set_time(std::size_t row, double time);

  const ChannelColumn& column(ChannelSlot slot) const {
    const auto i = static_cast<std::size_t>(slot);
    return slot_aliases_[i] < 0 ? slots_[i] : extras_[static_cast<std::size_t>(slot_aliases_[i])];
  }
  // The slot's column to write to; a slot that shows an extra column gets its own copy first.
  ChannelColumn& column(ChannelSlot slot);
  // Lets an empty slot show the values of an extra column without copying them.
  void alias_slot(ChannelSlot slot, ExtraId id);
  // The column of an extra name id; none for an id without one.
  const ChannelColumn* extra_column(ExtraId id) const { return id < extras_.size() ? &extras_[id] : nullptr; }
  // The column of an extra name or id to write to, made when new.
  ChannelColumn& add_extra_column(std::string_view name);
  ChannelColumn& add_extra_column(ExtraId id);
  std::size_t extra_column_count() const { return extras_.size(); }
  std::optional<ExtraId> find_extra(std::string_view name) const { return names_->find(name); }
  ExtraId intern(std::string_view name) { return names_->intern(name); }
  const std::shared_ptr<ChannelNames>& names() const { return names_; }

  void set(std::size_t row, ChannelSlot slot, double value) { column(slot).set(row, value); }
  void set(std::size_t row, ChannelSlot slot, std::optional<double> value);
  void set_extra(std::size_t row, std::string_view name, double value) { add_extra_column(name).set(row, value); }
  void set_extra(std::size_t row, ExtraId id, double value) { add_extra_column(id).set(row, value); }

  // Appends a row of another table with all its values.
  std::size_t append_row(const ChannelRow& row);
  ChannelRow row(std::size_t index) const;
  void shrink_to_fit();

 private:
  bulk_memory::BulkVector<double> times_;
  bulk_memory::BulkVector<Timestamp> timestamps_;  // empty while the timestamps follow from a base
  std::optional<Timestamp> timestamp_base_;
  std::array<ChannelColumn, kChannelSlotCount> slots_;
  std::array<std::int32_t, kChannelSlotCount> slot_aliases_ = filled_aliases();  // extra id, or -1
  std::shared_ptr<ChannelNames> names_;
  std::deque<ChannelColumn> extras_;  // by name id; a deque keeps columns in place as it grows

  // Stores every row's timestamp, for a table whose timestamps followed from a base.
  void store_timestamps();

  static constexpr std::array<std::int32_t, kChannelSlotCount> filled_aliases() {
    std::array<std::int32_t, kChannelSlotCount> aliases{};
    aliases.fill(-1);
    return aliases;
  }
};

// One row of a table seen through it: its time, its timestamp and its values, read from the
// columns. Valid as long as the table lives.
class ChannelRow {
 public:
  using ExtraId = ChannelNames::Id;
  struct Extra {
    ExtraId id;
    double value;
  };

  double time = 0.0;
  Timestamp timestamp{};

  ChannelRow(const ChannelTable& table, std::size_t index)
      : time(table.time(index)), timestamp(table.timestamp(index)), table_(&table), index_(index) {}

  const ChannelTable& table() const { return *table_; }
  std::size_t index() const { return index_; }

  bool has(ChannelSlot slot) const { return table_->column(slot).has(index_); }
  std::optional<double> get(ChannelSlot slot) const { return table_->column(slot).at(index_); }
  std::size_t slot_count() const;
  // Calls f(slot, value) for every slot that holds a value, in key order.
  template <typename F>
  void for_each_slot(F&& f) const {
    for (ChannelSlot slot : kChannelSlots) {
      if (auto value = get(slot)) f(slot, *value);
    }
  }

  std::optional<double> extra(std::string_view name) const;
  std::optional<double> extra(ExtraId id) const {
    const ChannelColumn* column = table_->extra_column(id);
    return column != nullptr ? column->at(index_) : std::nullopt;
  }
  // Calls f(id, value) for every extra value of the row, in id order.
  template <typename F>
  void for_each_extra(F&& f) const {
    for (std::size_t id = 0; id < table_->extra_column_count(); ++id) {
      if (auto value = extra(static_cast<ExtraId>(id))) f(static_cast<ExtraId>(id), *value);
    }
  }
  std::size_t extra_count() const;
  // The i-th extra value (0 <= i < extra_count()), in id order, and its name.
  Extra extra_at(std::size_t i) const;
  std::string_view extra_name(std::size_t i) const { return names()->name(extra_at(i).id); }
  const std::shared_ptr<ChannelNames>& names() const { return table_->names(); }

 private:
  const ChannelTable* table_;
  std::size_t index_;
};

// The rows [first, first + count) of a shared table: a lap's rows. Laps of one recording share
// the table; a row on a lap boundary belongs to both laps without being copied.
class LapRows {
 public:
  class Iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = ChannelRow;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = ChannelRow;

    Iterator() = default;
    Iterator(const ChannelTable* table, std::size_t index) : table_(table), index_(index) {}
    ChannelRow operator*() const { return ChannelRow(*table_, index_); }
    ChannelRow operator[](difference_type n) const { return ChannelRow(*table_, index_ + static_cast<std::size_t>(n)); }
    Iterator& operator++() { ++index_; return *this; }
    Iterator operator++(int) { Iterator old = *this; ++index_; return old; }
    Iterator& operator--() { --index_; return *this; }
    Iterator& operator+=(difference_type n) { index_ += static_cast<std::size_t>(n); return *this; }
    Iterator& operator-=(difference_type n) { index_ -= static_cast<std::size_t>(n); return *this; }
    friend Iterator operator+(Iterator it, difference_type n) { return it += n; }
    friend Iterator operator-(Iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const Iterator& a, const Iterator& b) {
      return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.index_ == b.index_; }
    friend auto operator<=>(const Iterator& a, const Iterator& b) { return a.index_ <=> b.index_; }

   private:
    const ChannelTable* table_ = nullptr;
    std::size_t index_ = 0;
  };

  LapRows() = default;
  LapRows(std::shared_ptr<const ChannelTable> table, std::size_t first, std::size_t count)
      : table_(std::move(table)), first_(first), count_(count) {}
  // All rows of a table.
  explicit LapRows(ChannelTable table);

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  ChannelRow operator[](std::size_t i) const { return ChannelRow(*table_, first_ + i); }
  ChannelRow front() const { return (*this)[0]; }
  ChannelRow back() const { return (*this)[count_ - 1]; }
  Iterator begin() const { return {table_.get(), first_}; }
  Iterator end() const { return {table_.get(), first_ + count_}; }

  const std::shared_ptr<const ChannelTable>& table() const { return table_; }
  std::size_t first() const { return first_; }
  void clear() { *this = LapRows(); }

 private:
  std::shared_ptr<const ChannelTable> table_;
  std::size_t first_ = 0;
  std::size_t count_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Session record

// The lap roles and their stored words.
enum class LapRole { racing, out_lap, in_lap, formation, dnf };
std::string_view to_text(LapRole role);
std::optional<LapRole> parse_lap_role(std::string_view text);

struct ParsedMetadata {
  std::optional<double> duration;
  std::vector<double> beacon_markers;
  std::vector<std::string> segment_times;
  std::optional<std::string> format;
  std::optional<std::string> session;
  std::optional<std::string> vehicle;
  std::optional<std::string> vehicle_model;  // the vehicle's model, where the file names one apart
  std::optional<std::string> racer;
  std::optional<std::string> device_id;
  std::optional<std::string> championship;
  std::optional<std::string> comment;
  std::optional<std::string> date;
  std::optional<std::string> time;
  std::optional<std::uint32_t> sample_rate;

  bool operator==(const ParsedMetadata&) const = default;
};

struct ParsedChannel {
  std::string key;
  std::string original_name;
  std::string unit;

  bool operator==(const ParsedChannel&) const = default;
};

struct ParsedLap {
  LapRows rows;
  std::optional<std::vector<std::int64_t>> sector_times_ms;
  std::int64_t lap_time_ms = 0;
  std::uint32_t number = 0;
  bool is_best = false;
  std::optional<LapRole> role;
  // The lap is cut short by the recording itself: the driving before the first lap mark, after
  // the last one, or a lap the data ends inside. Such a lap is never the best lap.
  bool partial = false;
};

// The one in-memory result of every logger-file reader. Owns all its data.
struct ParsedSession {
  std::optional<ParsedMetadata> metadata;
  std::vector<ParsedLap> laps;
  std::vector<ParsedChannel> channels;
  std::optional<std::string> session_name;
  std::optional<std::string> track_name;
  std::optional<UtcMillis> gps_start_utc;
  std::optional<CalendarDate> session_date;
  std::optional<bool> gps_time_suspect;
  // The header's time-of-day text as an XRK (or XRZ) file's own bytes hold it; empty for every
  // other reader. The content summary takes its start's time of day from here only.
  std::optional<std::string> xrk_time_of_day;
};

// The quick content fingerprint of a file, taken before the full read.
struct ImportFingerprint {
  std::optional<std::pair<double, double>> first_position;  // latitude, longitude in degrees
  std::optional<std::string> driver;
  std::optional<std::string> device_id;
  std::optional<UtcMillis> start_time_utc;
  std::uint32_t lap_count = 0;

  bool operator==(const ImportFingerprint&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Shared counting and lookups of the readers

// The running counts of a CSV reader while it reads rows.
struct CsvRowBudget {
  std::uint64_t header_fields = 0;
  std::uint64_t name_bytes_per_row = 0;
  std::uint64_t rows = 0;
  std::uint64_t cells = 0;
};

// Counts one data row against the channel, point, cell and name-byte limits, in that order.
std::expected<void, ParseError> check_csv_row_limits(CsvRowBudget& budget, std::uint64_t row_fields);

// The size of the lap channel table a session will store.
struct LapTableSize {
  std::uint64_t laps = 0;
  std::uint64_t longest_lap_samples = 0;
  std::uint64_t total_samples = 0;
  std::uint64_t channels = 0;
};

// Refuses a lap table past the lap-channel-row, lap-cell or session-lap-cell limit, in that order.
std::expected<void, ParseError> check_lap_table_limits(const LapTableSize& size);

// The number of distinct channels (canonical keys and extra names) holding a finite value in at
// least one row.
std::uint64_t count_present_channels(const LapRows& rows);

// The same count over the rows of all laps together.
std::uint64_t count_lap_channels(std::span<const ParsedLap> laps);

// The laps' lap table: the laps, the rows of the longest lap, all rows and `count_lap_channels`.
LapTableSize measure_lap_table(std::span<const ParsedLap> laps);

// Refuses a session whose measured lap table is past a lap-table limit.
std::expected<void, ParseError> check_session_lap_limits(std::span<const ParsedLap> laps);

// True when the stretch shows movement: engine speed, speed, GPS speed or a GPS position in a
// slot, or an extra named "velocity", "gps_speed" or beginning with "speed".
bool rows_hold_motion(const LapRows& rows);

// True when some row of some group holds an extra value under exactly this name.
bool rows_have_extra_channel(std::span<const LapRows> groups, std::string_view name);

// The header rules of the AiM CSV export's columns.
enum class HeaderRule { time, gps_latitude, gps_longitude, gps_speed, gps_heading, gps_altitude };

// The position of the first header meeting the rule.
std::optional<std::size_t> find_header_column(std::span<const std::string> headers, HeaderRule rule);

// Hash map from exact channel name to value, looked up with string views.
struct ChannelNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using ChannelValueMap = std::unordered_map<std::string, double, ChannelNameHash, std::equal_to<>>;

// The value found under the first name, else the value stored under the fallback name.
std::optional<double> channel_or_fallback(std::optional<double> found, const ChannelValueMap& values,
                                          std::string_view fallback);

}  // namespace corvale_core
