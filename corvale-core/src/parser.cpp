#include "parser.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "base/numeric.hpp"

namespace corvale_core {

// ---------------------------------------------------------------------------------------------
// Times

Timestamp add_seconds_saturating(Timestamp base, double seconds) {
  const auto nanos = numeric::saturating_cast<std::int64_t>(seconds * 1e9);
  const std::int64_t start = base.time_since_epoch().count();
  std::int64_t sum = 0;
  if (__builtin_add_overflow(start, nanos, &sum)) {
    sum = nanos > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return Timestamp{std::chrono::nanoseconds{sum}};
}

// ---------------------------------------------------------------------------------------------
// Errors

std::string_view prefix_of(ParseErrorKind kind) {
  switch (kind) {
    case ParseErrorKind::csv: return "CSV parsing error: ";
    case ParseErrorKind::missing_column: return "Missing required column: ";
    case ParseErrorKind::invalid_format: return "Invalid data format: ";
    case ParseErrorKind::io: return "IO error: ";
    case ParseErrorKind::zip: return "Zip error: ";
    case ParseErrorKind::parse_limit: return "file exceeds a parse limit: ";
  }
  return "";
}

std::string to_string(const ParseError& error) {
  std::string text(prefix_of(error.kind));
  text += error.content;
  return text;
}

std::string parse_limit_text(std::string_view name, std::uint64_t limit, std::uint64_t count) {
  std::string text(name);
  text += " is ";
  text += std::to_string(limit);
  text += ", the file has at least ";
  text += std::to_string(count);
  return text;
}

ParseError parse_limit_error(std::string_view name, std::uint64_t limit, std::uint64_t count) {
  return {ParseErrorKind::parse_limit, parse_limit_text(name, limit, count)};
}

ParseError parse_limit_error(ParseLimit limit, std::uint64_t count) {
  return parse_limit_error(limit.name, limit.value, count);
}

std::expected<void, ParseError> check_parse_limit(ParseLimit limit, std::uint64_t count) {
  if (count > limit.value) return std::unexpected(parse_limit_error(limit, count));
  return {};
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::numeric_limits<std::uint64_t>::max();
  return product;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::numeric_limits<std::uint64_t>::max();
  return sum;
}

// ---------------------------------------------------------------------------------------------
// Channel keys

namespace {

constexpr std::array<std::string_view, kChannelSlotCount> kSlotKeys{
    "gps_lat", "gps_lon", "gps_speed", "gps_heading", "gps_altitude", "speed",
    "rpm",     "throttle", "brake",    "steering",    "lat_g",        "lon_g",
    "water_temp", "egt",   "cht",      "oil_temp"};

}  // namespace

std::string_view to_text(ChannelSlot slot) { return kSlotKeys[static_cast<std::size_t>(slot)]; }

std::optional<ChannelSlot> parse_channel_slot(std::string_view key) {
  for (std::size_t i = 0; i < kSlotKeys.size(); ++i) {
    if (kSlotKeys[i] == key) return static_cast<ChannelSlot>(i);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Interned channel names

ChannelNames::Id ChannelNames::intern(std::string_view name) {
  if (auto found = ids_.find(name); found != ids_.end()) return found->second;
  if (names_.size() > std::numeric_limits<Id>::max()) throw std::length_error("too many channel names");
  const auto id = static_cast<Id>(names_.size());
  names_.emplace_back(name);
  ids_.emplace(names_.back(), id);
  return id;
}

std::optional<ChannelNames::Id> ChannelNames::find(std::string_view name) const {
  if (auto found = ids_.find(name); found != ids_.end()) return found->second;
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Rows

ChannelRow::ChannelRow(const ChannelRow& other)
    : time(other.time), timestamp(other.timestamp), names_(other.names_), slot_mask_(other.slot_mask_) {
  if (other.size_ == 0) return;
  grow(other.size_);
  std::memcpy(values(), other.values(), other.size_ * sizeof(double));
  std::memcpy(keys(), other.keys(), other.size_ * sizeof(std::uint16_t));
  size_ = other.size_;
}

ChannelRow& ChannelRow::operator=(const ChannelRow& other) {
  if (this != &other) {
    ChannelRow copy(other);
    *this = std::move(copy);
  }
  return *this;
}

ChannelRow::ChannelRow(ChannelRow&& other) noexcept
    : time(other.time),
      timestamp(other.timestamp),
      names_(std::move(other.names_)),
      block_(std::move(other.block_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      slot_mask_(std::exchange(other.slot_mask_, 0)) {}

ChannelRow& ChannelRow::operator=(ChannelRow&& other) noexcept {
  time = other.time;
  timestamp = other.timestamp;
  names_ = std::move(other.names_);
  block_ = std::move(other.block_);
  size_ = std::exchange(other.size_, 0);
  capacity_ = std::exchange(other.capacity_, 0);
  slot_mask_ = std::exchange(other.slot_mask_, 0);
  return *this;
}

std::uint16_t* ChannelRow::keys() const {
  return reinterpret_cast<std::uint16_t*>(block_.get() + capacity_ * sizeof(double));
}

void ChannelRow::grow(std::size_t capacity) {
  if (capacity <= capacity_) return;
  if (capacity > kExtraBase + std::size_t{std::numeric_limits<ExtraId>::max()} + 1) {
    throw std::length_error("too many values in one row");
  }
  auto block = std::make_unique_for_overwrite<std::byte[]>(capacity * (sizeof(double) + sizeof(std::uint16_t)));
  if (size_ > 0) {
    std::memcpy(block.get(), values(), size_ * sizeof(double));
    std::memcpy(block.get() + capacity * sizeof(double), keys(), size_ * sizeof(std::uint16_t));
  }
  block_ = std::move(block);
  capacity_ = static_cast<std::uint32_t>(capacity);
}

void ChannelRow::reserve_values(std::size_t count) { grow(count); }

namespace {
// The number of set bits of a 16-bit mask (inline: no processor popcount is assumed).
std::size_t count_bits(std::uint32_t x) {
  x = x - ((x >> 1) & 0x5555U);
  x = (x & 0x3333U) + ((x >> 2) & 0x3333U);
  x = (x + (x >> 4)) & 0x0F0FU;
  return (x + (x >> 8)) & 0x1FU;
}
}  // namespace

std::size_t ChannelRow::slot_count() const { return count_bits(slot_mask_); }

std::optional<std::size_t> ChannelRow::find_key(std::uint32_t key) const {
  if (key < kExtraBase) {
    if (((slot_mask_ >> key) & 1U) == 0) return std::nullopt;
    return count_bits(slot_mask_ & ((1U << key) - 1U));
  }
  const std::uint16_t* begin = keys() + slot_count();
  const std::uint16_t* end = keys() + size_;
  const std::uint16_t* at = std::lower_bound(begin, end, key);
  if (at == end || *at != key) return std::nullopt;
  return static_cast<std::size_t>(at - keys());
}

void ChannelRow::put(std::uint32_t key, double value) {
  const auto mark_slot = [&] {
    if (key < kExtraBase) slot_mask_ = static_cast<std::uint16_t>(slot_mask_ | (1U << key));
  };
  // Appending in key order is the common case while a reader builds a row.
  if (size_ == 0 || keys()[size_ - 1] < key) {
    if (size_ == capacity_) grow(std::max<std::size_t>(4, std::size_t{capacity_} * 2));
    values()[size_] = value;
    keys()[size_] = static_cast<std::uint16_t>(key);
    ++size_;
    mark_slot();
    return;
  }
  const auto at = static_cast<std::size_t>(std::lower_bound(keys(), keys() + size_, key) - keys());
  if (keys()[at] == key) {
    values()[at] = value;
    return;
  }
  if (size_ == capacity_) grow(std::size_t{capacity_} * 2);
  double* vals = values();
  std::uint16_t* ks = keys();
  std::memmove(vals + at + 1, vals + at, (size_ - at) * sizeof(double));
  std::memmove(ks + at + 1, ks + at, (size_ - at) * sizeof(std::uint16_t));
  vals[at] = value;
  ks[at] = static_cast<std::uint16_t>(key);
  ++size_;
  mark_slot();
}

void ChannelRow::erase_at(std::size_t index) {
  const std::uint32_t key = keys()[index];
  std::memmove(values() + index, values() + index + 1, (size_ - index - 1) * sizeof(double));
  std::memmove(keys() + index, keys() + index + 1, (size_ - index - 1) * sizeof(std::uint16_t));
  --size_;
  if (key < kExtraBase) slot_mask_ = static_cast<std::uint16_t>(slot_mask_ & ~(1U << key));
}

std::optional<double> ChannelRow::get(ChannelSlot slot) const {
  if (auto at = find_key(static_cast<std::uint32_t>(slot))) return values()[*at];
  return std::nullopt;
}

void ChannelRow::set(ChannelSlot slot, double value) { put(static_cast<std::uint32_t>(slot), value); }

void ChannelRow::set(ChannelSlot slot, std::optional<double> value) {
  if (value) {
    set(slot, *value);
  } else {
    clear(slot);
  }
}

void ChannelRow::clear(ChannelSlot slot) {
  if (auto at = find_key(static_cast<std::uint32_t>(slot))) erase_at(*at);
}

std::optional<double> ChannelRow::extra(ExtraId id) const {
  if (auto at = find_key(kExtraBase + id)) return values()[*at];
  return std::nullopt;
}

std::optional<double> ChannelRow::extra(std::string_view name) const {
  if (!names_) return std::nullopt;
  auto id = names_->find(name);
  if (!id) return std::nullopt;
  return extra(*id);
}

void ChannelRow::set_extra(ExtraId id, double value) {
  if (!names_) throw std::logic_error("an extra channel id needs the row's name table");
  put(kExtraBase + id, value);
}

void ChannelRow::set_extra(std::string_view name, double value) {
  if (!names_) names_ = std::make_shared<ChannelNames>();
  set_extra(names_->intern(name), value);
}

bool ChannelRow::remove_extra(std::string_view name) {
  if (!names_) return false;
  auto id = names_->find(name);
  if (!id) return false;
  auto at = find_key(kExtraBase + *id);
  if (!at) return false;
  erase_at(*at);
  return true;
}

ChannelRow::Extra ChannelRow::extra_at(std::size_t i) const {
  const std::size_t at = slot_count() + i;
  return {static_cast<ExtraId>(keys()[at] - kExtraBase), values()[at]};
}

std::string_view ChannelRow::extra_name(std::size_t i) const { return names_->name(extra_at(i).id); }

// ---------------------------------------------------------------------------------------------
// Lap roles

namespace {
constexpr std::array<std::string_view, 5> kLapRoleWords{"racing", "out_lap", "in_lap", "formation", "dnf"};
}

std::string_view to_text(LapRole role) { return kLapRoleWords[static_cast<std::size_t>(role)]; }

std::optional<LapRole> parse_lap_role(std::string_view text) {
  for (std::size_t i = 0; i < kLapRoleWords.size(); ++i) {
    if (kLapRoleWords[i] == text) return static_cast<LapRole>(i);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Shared counting and lookups

std::expected<void, ParseError> check_csv_row_limits(CsvRowBudget& budget, std::uint64_t row_fields) {
  if (row_fields > MAX_PARSE_CHANNELS) return std::unexpected(parse_limit_error(MAX_PARSE_CHANNELS, row_fields));
  budget.rows += 1;
  if (budget.rows > MAX_PARSE_POINTS) return std::unexpected(parse_limit_error(MAX_PARSE_POINTS, budget.rows));
  budget.cells += std::max(row_fields, budget.header_fields);
  if (budget.cells > MAX_PARSE_CELLS) return std::unexpected(parse_limit_error(MAX_PARSE_CELLS, budget.cells));
  const std::uint64_t name_bytes = saturating_mul(budget.rows, budget.name_bytes_per_row);
  if (name_bytes > MAX_PARSE_NAME_BYTES) return std::unexpected(parse_limit_error(MAX_PARSE_NAME_BYTES, name_bytes));
  return {};
}

std::expected<void, ParseError> check_lap_table_limits(const LapTableSize& size) {
  const std::uint64_t lap_rows = saturating_mul(size.laps, size.channels);
  if (lap_rows > MAX_PARSE_LAP_CHANNEL_ROWS) {
    return std::unexpected(parse_limit_error(MAX_PARSE_LAP_CHANNEL_ROWS, lap_rows));
  }
  const std::uint64_t lap_cells = saturating_mul(size.longest_lap_samples, size.channels);
  if (lap_cells > MAX_LAP_CELLS) return std::unexpected(parse_limit_error(MAX_LAP_CELLS, lap_cells));
  const std::uint64_t session_cells = saturating_mul(size.total_samples, size.channels);
  if (session_cells > MAX_SESSION_LAP_CELLS) {
    return std::unexpected(parse_limit_error(MAX_SESSION_LAP_CELLS, session_cells));
  }
  return {};
}

namespace {

template <typename It>
std::uint64_t count_present(It first, It last) {
  std::uint32_t slots = 0;
  // Extra names seen with a finite value, per name table (rows of one session share one).
  std::vector<std::pair<const ChannelNames*, std::vector<bool>>> seen;
  for (It it = first; it != last; ++it) {
    const ChannelRow& row = *it;
    row.for_each_slot([&](ChannelSlot slot, double value) {
      if (std::isfinite(value)) slots |= 1U << static_cast<unsigned>(slot);
    });
    if (row.extra_count() == 0) continue;
    const ChannelNames* table = row.names().get();
    auto entry = std::find_if(seen.begin(), seen.end(), [&](const auto& e) { return e.first == table; });
    if (entry == seen.end()) entry = seen.insert(seen.end(), {table, std::vector<bool>(table->size())});
    for (std::size_t i = 0; i < row.extra_count(); ++i) {
      const auto [id, value] = row.extra_at(i);
      if (!std::isfinite(value)) continue;
      if (id >= entry->second.size()) entry->second.resize(table->size());
      entry->second[id] = true;
    }
  }
  // Gather the extra names; a name equal to a present slot's key counts once.
  std::vector<std::string_view> other_names;
  for (const auto& [table, ids] : seen) {
    for (std::size_t id = 0; id < ids.size(); ++id) {
      if (ids[id]) other_names.push_back(table->name(static_cast<ChannelNames::Id>(id)));
    }
  }
  std::sort(other_names.begin(), other_names.end());
  other_names.erase(std::unique(other_names.begin(), other_names.end()), other_names.end());
  std::uint64_t count = count_bits(slots);
  for (std::string_view name : other_names) {
    auto slot = parse_channel_slot(name);
    if (slot && ((slots >> static_cast<unsigned>(*slot)) & 1U)) continue;
    ++count;
  }
  return count;
}

template <typename It>
bool hold_motion(It first, It last) {
  for (It it = first; it != last; ++it) {
    const ChannelRow& row = *it;
    if (row.has(ChannelSlot::rpm) || row.has(ChannelSlot::speed) || row.has(ChannelSlot::gps_speed)) return true;
    if (row.has(ChannelSlot::gps_lat) && row.has(ChannelSlot::gps_lon)) return true;
  }
  for (It it = first; it != last; ++it) {
    const ChannelRow& row = *it;
    for (std::size_t i = 0; i < row.extra_count(); ++i) {
      const std::string_view name = row.extra_name(i);
      if (name == "velocity" || name == "gps_speed" || name.starts_with("speed")) return true;
    }
  }
  return false;
}

}  // namespace

std::uint64_t count_present_channels(std::span<const ChannelRow> rows) {
  return count_present(rows.begin(), rows.end());
}

std::uint64_t count_present_channels(const std::deque<ChannelRow>& rows) {
  return count_present(rows.begin(), rows.end());
}

namespace {

// Walks the rows of all laps in order, as one sequence.
class LapRowIterator {
 public:
  LapRowIterator(std::span<const ParsedLap> laps, std::size_t lap) : laps_(laps), lap_(lap) { skip_empty_laps(); }

  const ChannelRow& operator*() const { return laps_[lap_].rows[row_]; }
  LapRowIterator& operator++() {
    if (++row_ == laps_[lap_].rows.size()) {
      ++lap_;
      row_ = 0;
      skip_empty_laps();
    }
    return *this;
  }
  bool operator!=(const LapRowIterator& other) const { return lap_ != other.lap_ || row_ != other.row_; }

 private:
  void skip_empty_laps() {
    while (lap_ < laps_.size() && laps_[lap_].rows.empty()) ++lap_;
  }

  std::span<const ParsedLap> laps_;
  std::size_t lap_;
  std::size_t row_ = 0;
};

}  // namespace

std::uint64_t count_lap_channels(std::span<const ParsedLap> laps) {
  return count_present(LapRowIterator(laps, 0), LapRowIterator(laps, laps.size()));
}

LapTableSize measure_lap_table(std::span<const ParsedLap> laps) {
  LapTableSize size{.laps = laps.size(), .channels = count_lap_channels(laps)};
  for (const ParsedLap& lap : laps) {
    size.longest_lap_samples = std::max<std::uint64_t>(size.longest_lap_samples, lap.rows.size());
    size.total_samples += lap.rows.size();
  }
  return size;
}

std::expected<void, ParseError> check_session_lap_limits(std::span<const ParsedLap> laps) {
  return check_lap_table_limits(measure_lap_table(laps));
}

bool rows_hold_motion(std::span<const ChannelRow> rows) { return hold_motion(rows.begin(), rows.end()); }

bool rows_hold_motion(const std::deque<ChannelRow>& rows, std::size_t first, std::size_t last) {
  return hold_motion(rows.begin() + static_cast<std::ptrdiff_t>(first), rows.begin() + static_cast<std::ptrdiff_t>(last));
}

bool rows_have_extra_channel(std::span<const std::vector<ChannelRow>> groups, std::string_view name) {
  for (const auto& group : groups) {
    for (const ChannelRow& row : group) {
      if (row.extra(name)) return true;
    }
  }
  return false;
}

namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool header_matches(std::string_view header, HeaderRule rule) {
  // Lower-casing only ASCII letters is enough: no other letter lower-cases into these words.
  switch (rule) {
    case HeaderRule::time: return ascii_lower(trim_white_space(header)) == "time";
    case HeaderRule::gps_latitude: {
      const std::string lower = ascii_lower(header);
      return lower.find("latitude") != std::string::npos && lower.find("gps") != std::string::npos;
    }
    case HeaderRule::gps_longitude: {
      const std::string lower = ascii_lower(header);
      return lower.find("longitude") != std::string::npos && lower.find("gps") != std::string::npos;
    }
    case HeaderRule::gps_speed: return ascii_lower(header) == "gps speed";
    case HeaderRule::gps_heading: return ascii_lower(header) == "gps heading";
    case HeaderRule::gps_altitude: return ascii_lower(header) == "gps altitude";
  }
  return false;
}

}  // namespace

std::optional<std::size_t> find_header_column(std::span<const std::string> headers, HeaderRule rule) {
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (header_matches(headers[i], rule)) return i;
  }
  return std::nullopt;
}

std::optional<double> channel_or_fallback(std::optional<double> found, const ChannelValueMap& values,
                                          std::string_view fallback) {
  if (found) return found;
  if (auto it = values.find(fallback); it != values.end()) return it->second;
  return std::nullopt;
}

}  // namespace corvale_core
