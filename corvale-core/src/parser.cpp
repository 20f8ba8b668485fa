/*
 * Holds what the logger-file readers share: saturating time and count arithmetic, error texts and
 * limit checks, the column store for samples, and the scans that measure or search it. Values go
 * through ChannelTable into one ChannelColumn per channel, where a presence bitmap, packed values
 * and running counts must change together. Extra channels are reached by ids from a ChannelNames
 * table, so an id has meaning only with the table that gave it. A finished table is held as const
 * inside LapRows, which the counting and lookup functions scan by row range; the sizes measured
 * there feed the lap-table limits.
 */
#include "parser.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "base/numeric.hpp"
#include "base/text.hpp"

namespace corvale_core {

// ---------------------------------------------------------------------------------------------
// Times

Timestamp add_seconds_saturating(Timestamp base, double seconds) {
  // 1.5 seconds become 1,500,000,000 ns; a product outside the 64-bit range is clamped here,
  // before the sum is.
  const auto nanos = numeric::saturating_cast<std::int64_t>(seconds * 1e9);
  const std::int64_t start = base.time_since_epoch().count();
  std::int64_t sum = 0;
  if (__builtin_add_overflow(start, nanos, &sum)) {
    // A sum overflows only when both terms have the same sign, so the sign of `nanos` tells which
    // end was passed.
    sum = nanos > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return Timestamp{std::chrono::nanoseconds{sum}};
}

Timestamp reading_base(std::chrono::system_clock::time_point now) {
  // Floor rounds towards the past before 1970 too, and the step from whole seconds to nanoseconds
  // then loses nothing.
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::floor<std::chrono::seconds>(now));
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
  // Reached only by a value outside the enum; every kind returns above.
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
  // The limit itself passes: 1024 channels are accepted, 1025 refused.
  if (count > limit.value) return std::unexpected(parse_limit_error(limit, count));
  return {};
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  // A wrapped product could come out small and slip under a limit; the largest count stays above
  // every limit in kParseLimits.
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

// Indexed by the slot's enum value in both directions, so the order must match ChannelSlot; a
// swapped pair would file values under the wrong key.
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
  // An id is 16 bits wide and equals the name's index, so 65,535 is the last one. With 65,536
  // names stored the next new name is refused, while known names still resolve above.
  if (names_.size() > std::numeric_limits<Id>::max()) throw std::length_error("too many channel names");
  const auto id = static_cast<Id>(names_.size());
  names_.emplace_back(name);
  // The key is a view into the stored string, not into the caller's text, which may be gone later.
  ids_.emplace(names_.back(), id);
  return id;
}

std::optional<ChannelNames::Id> ChannelNames::find(std::string_view name) const {
  if (auto found = ids_.find(name); found != ids_.end()) return found->second;
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Channel tables

void ChannelColumn::open_words(std::size_t words) {
  if (size() >= std::numeric_limits<std::uint32_t>::max()) throw std::length_error("too many values in one column");
  bits_.resize(words, 0);
  // Each new count starts at the number of values stored so far, which is right because a word is
  // opened before its first value is pushed. Going from 4 words to 5 gives (5 + 3) / 4 = 2 counts,
  // and only the second is filled in.
  before_.resize((words + kWordsPerCount - 1) / kWordsPerCount, static_cast<std::uint32_t>(size()));
}

void ChannelColumn::widen() {
  // Keeps the room reserved for the floats, and at least one place more for the value that forced
  // the change.
  doubles_.reserve(std::max(floats_.capacity(), floats_.size() + 1));
  doubles_.assign(floats_.begin(), floats_.end());
  bulk_memory::BulkVector<float>().swap(floats_);
  // Nothing turns the column back to floats, even when the value that needed doubles is erased or
  // replaced.
  wide_ = true;
}

// The cases of `set` off its short way: a row in a new word, a row before the last one set, or
// no room left for the value.
void ChannelColumn::set_other(std::size_t row, double value) {
  const std::size_t word = row >> 6;
  // With rows 0 to 5 set in the last word, row 6 shifts every bit out and is appended; row 3
  // leaves bits 3 to 5 standing and goes to set_within.
  if (word >= bits_.size() || (word + 1 == bits_.size() && (bits_[word] >> (row & 63U)) == 0)) {
    append(row, value);
  } else {
    set_within(row, value);
  }
}

void ChannelColumn::set_within(std::size_t row, double value) {
  const std::size_t word = row >> 6;
  const std::uint64_t bit = std::uint64_t{1} << (row & 63U);
  // The position counts present values, not rows, so it stays right when the values move to
  // doubles below.
  const auto index = static_cast<std::ptrdiff_t>(index_of(row));
  if (!wide_ && !fits_float(value)) widen();
  // A row that already has a value is overwritten in place, so neither its bit nor the running
  // counts change.
  if ((bits_[word] & bit) != 0) {
    if (wide_) {
      doubles_[static_cast<std::size_t>(index)] = value;
    } else {
      floats_[static_cast<std::size_t>(index)] = static_cast<float>(value);
    }
    return;
  }
  if (size() >= std::numeric_limits<std::uint32_t>::max()) throw std::length_error("too many values in one column");
  bits_[word] |= bit;
  // Every later value moves up one place, so filling a column in descending row order costs far
  // more than in ascending order.
  if (wide_) {
    doubles_.insert(doubles_.begin() + index, value);
  } else {
    floats_.insert(floats_.begin() + index, static_cast<float>(value));
  }
  // Only the counts of later runs include this word: row 300 lies in word 4, which is in run 1, so
  // the first count raised is before_[2].
  for (std::size_t c = word / kWordsPerCount + 1; c < before_.size(); ++c) ++before_[c];
}

// The value, its bit and the later counts go together; if one were left behind, index_of would
// lead other rows to a neighbour's value. The words stay open, so an erased row can be set again.
bool ChannelColumn::erase(std::size_t row) {
  if (!has(row)) return false;
  const std::size_t word = row >> 6;
  const auto index = static_cast<std::ptrdiff_t>(index_of(row));
  if (wide_) {
    doubles_.erase(doubles_.begin() + index);
  } else {
    floats_.erase(floats_.begin() + index);
  }
  bits_[word] &= ~(std::uint64_t{1} << (row & 63U));
  for (std::size_t c = word / kWordsPerCount + 1; c < before_.size(); ++c) --before_[c];
  return true;
}

void ChannelColumn::reserve(std::size_t values, std::size_t rows) {
  // 130 rows need (130 + 63) / 64 = 3 words, and those need (3 + 3) / 4 = 1 running count. Room is
  // reserved only; no word is opened and no row becomes present.
  const std::size_t words = (rows + 63) / 64;
  if (wide_) {
    doubles_.reserve(values);
  } else {
    floats_.reserve(values);
  }
  bits_.reserve(words);
  before_.reserve((words + kWordsPerCount - 1) / kWordsPerCount);
}

void ChannelColumn::shrink_to_fit() {
  floats_.shrink_to_fit();
  doubles_.shrink_to_fit();
  bits_.shrink_to_fit();
  before_.shrink_to_fit();
}

ChannelTable::ChannelTable(bulk_memory::BulkVector<double> times, Timestamp base)
    : times_(std::move(times)), timestamp_base_(base), names_(std::make_shared<ChannelNames>()) {}

std::size_t ChannelTable::add_row(double time, Timestamp timestamp) {
  // Must come before the new time is stored; otherwise store_timestamps would make a timestamp for
  // the new row as well, and the push below would add a second one.
  if (timestamp_base_ && timestamp != add_seconds_saturating(*timestamp_base_, time)) store_timestamps();
  times_.push_back(time);
  if (!timestamp_base_) timestamps_.push_back(timestamp);
  return times_.size() - 1;
}

void ChannelTable::set_time(std::size_t row, double time) {
  // Derived timestamps would shift with the new time, so they are fixed first.
  store_timestamps();
  times_[row] = time;
}

void ChannelTable::store_timestamps() {
  if (!timestamp_base_) return;
  // The timestamp column is still empty here, as it is filled only while there is no base, so one
  // push per time lines the two columns up.
  timestamps_.reserve(times_.capacity());
  for (double time : times_) timestamps_.push_back(add_seconds_saturating(*timestamp_base_, time));
  timestamp_base_.reset();
}

void ChannelTable::reserve(std::size_t rows) {
  times_.reserve(rows);
  if (!timestamp_base_) timestamps_.reserve(rows);
}

void ChannelTable::set(std::size_t row, ChannelSlot slot, std::optional<double> value) {
  if (value) {
    column(slot).set(row, *value);
  } else {
    // An empty optional removes the value. A slot that shows an extra column takes its own copy
    // first, so the extra channel keeps its value.
    column(slot).erase(row);
  }
}

ChannelColumn& ChannelTable::column(ChannelSlot slot) {
  const auto i = static_cast<std::size_t>(slot);
  if (slot_aliases_[i] >= 0) {
    // The first write access ends the sharing: from here on changes to the slot or the extra
    // column no longer reach the other. A read through a non-const table also lands in this
    // overload and pays for the copy.
    slots_[i] = extras_[static_cast<std::size_t>(slot_aliases_[i])];
    slot_aliases_[i] = -1;
  }
  return slots_[i];
}

void ChannelTable::alias_slot(ChannelSlot slot, ExtraId id) {
  const auto i = static_cast<std::size_t>(slot);
  // A stored value would be hidden by the alias and later overwritten by the copy made in
  // column().
  if (!slots_[i].empty()) throw std::logic_error("only an empty slot can show an extra column");
  // Makes sure the column exists, since the const column() indexes extras_ without a check; an id
  // unknown to the name table throws here.
  add_extra_column(id);
  slot_aliases_[i] = id;
}

ChannelColumn& ChannelTable::add_extra_column(std::string_view name) { return add_extra_column(names_->intern(name)); }

ChannelColumn& ChannelTable::add_extra_column(ExtraId id) {
  // Ids index extras_ directly, so lower ids get a column as well: id 5 on a table with 3 columns
  // adds columns 3, 4 and 5.
  if (id >= names_->size()) throw std::logic_error("an extra channel id needs the table's name table");
  while (extras_.size() <= id) extras_.emplace_back();
  return extras_[id];
}

std::size_t ChannelTable::append_row(const ChannelRow& row) {
  const std::size_t index = add_row(row.time, row.timestamp);
  row.for_each_slot([&](ChannelSlot slot, double value) { set(index, slot, value); });
  // Ids carry over only when both tables share one name table; otherwise each value goes by its
  // name and may get a different id here.
  if (row.names() == names_) {
    row.for_each_extra([&](ExtraId id, double value) { set_extra(index, id, value); });
  } else {
    row.for_each_extra([&](ExtraId id, double value) { set_extra(index, row.names()->name(id), value); });
  }
  return index;
}

ChannelRow ChannelTable::row(std::size_t index) const { return ChannelRow(*this, index); }

void ChannelTable::shrink_to_fit() {
  times_.shrink_to_fit();
  timestamps_.shrink_to_fit();
  for (ChannelColumn& column : slots_) column.shrink_to_fit();
  for (ChannelColumn& column : extras_) column.shrink_to_fit();
}

std::size_t ChannelRow::slot_count() const {
  std::size_t count = 0;
  for (ChannelSlot slot : kChannelSlots) count += has(slot) ? 1 : 0;
  return count;
}

std::optional<double> ChannelRow::extra(std::string_view name) const {
  auto id = table_->find_extra(name);
  if (!id) return std::nullopt;
  return extra(*id);
}

std::size_t ChannelRow::extra_count() const {
  std::size_t count = 0;
  for_each_extra([&](ExtraId, double) { ++count; });
  return count;
}

ChannelRow::Extra ChannelRow::extra_at(std::size_t i) const {
  std::optional<Extra> found;
  std::size_t seen = 0;
  for_each_extra([&](ExtraId id, double value) {
    // The walk goes on past the match, so each call costs a pass over all the extra columns.
    if (seen++ == i) found = Extra{id, value};
  });
  if (!found) throw std::out_of_range("no such extra value in the row");
  return *found;
}

LapRows::LapRows(ChannelTable table) {
  // Read before the move, which may leave `table` empty.
  count_ = table.size();
  table_ = std::make_shared<const ChannelTable>(std::move(table));
}

// ---------------------------------------------------------------------------------------------
// Lap roles

namespace {
// Indexed by the role's enum value, so the words must follow the order of LapRole.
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
  // Tested before anything is counted, so a row refused for its width leaves the budget unchanged;
  // the later refusals leave their counts raised.
  if (row_fields > MAX_PARSE_CHANNELS) return std::unexpected(parse_limit_error(MAX_PARSE_CHANNELS, row_fields));
  budget.rows += 1;
  if (budget.rows > MAX_PARSE_POINTS) return std::unexpected(parse_limit_error(MAX_PARSE_POINTS, budget.rows));
  // A short row still costs the header's width: 12 fields under a 20-field header count as 20
  // cells.
  budget.cells += std::max(row_fields, budget.header_fields);
  if (budget.cells > MAX_PARSE_CELLS) return std::unexpected(parse_limit_error(MAX_PARSE_CELLS, budget.cells));
  // At 400 name bytes a row, 1,342,177 rows make 536,870,800 bytes and pass; the next row makes
  // 536,871,200 and is refused.
  const std::uint64_t name_bytes = saturating_mul(budget.rows, budget.name_bytes_per_row);
  if (name_bytes > MAX_PARSE_NAME_BYTES) return std::unexpected(parse_limit_error(MAX_PARSE_NAME_BYTES, name_bytes));
  return {};
}

std::expected<void, ParseError> check_lap_table_limits(const LapTableSize& size) {
  // 200 laps of 500 channels make exactly 100,000 and pass. The products saturate, so huge counts
  // are refused instead of wrapping to small ones.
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

bool any_finite_in(const ChannelColumn& column, std::size_t first, std::size_t last) {
  // A NaN or infinite value is present in the column but does not count here, unlike with any_in.
  return column.any_of(first, last, [](std::size_t, double value) { return std::isfinite(value); });
}

// The distinct channels holding a finite value in at least one row of the stretches; an extra
// name equal to a present slot's key counts once.
std::uint64_t count_present(std::span<const LapRows> stretches) {
  // One bit per slot; a slot found in one stretch is not scanned again in later ones.
  std::uint32_t slots = 0;
  // Ids can differ between tables, so extras are gathered by name. The views stay valid because
  // the stretches keep their tables alive.
  std::vector<std::string_view> other_names;
  for (const LapRows& rows : stretches) {
    if (rows.empty()) continue;
    const ChannelTable& table = *rows.table();
    const std::size_t first = rows.first();
    const std::size_t last = first + rows.size();
    for (ChannelSlot slot : kChannelSlots) {
      const auto bit = 1U << static_cast<unsigned>(slot);
      if ((slots & bit) == 0 && any_finite_in(table.column(slot), first, last)) slots |= bit;
    }
    for (std::size_t id = 0; id < table.extra_column_count(); ++id) {
      const auto extra = static_cast<ChannelNames::Id>(id);
      if (any_finite_in(*table.extra_column(extra), first, last)) other_names.push_back(table.names()->name(extra));
    }
  }
  // Sorting brings equal names together, since std::unique drops only neighbouring duplicates.
  std::sort(other_names.begin(), other_names.end());
  other_names.erase(std::unique(other_names.begin(), other_names.end()), other_names.end());
  std::uint64_t count = static_cast<std::uint64_t>(std::popcount(slots));
  for (std::string_view name : other_names) {
    auto slot = parse_channel_slot(name);
    // With finite values in the slots speed and rpm and in the extras "speed" and "fuel", the
    // result is 3. Were the speed slot empty, the extra "speed" would count by itself and the
    // result would again be 3.
    if (slot && ((slots >> static_cast<unsigned>(*slot)) & 1U)) continue;
    ++count;
  }
  return count;
}

}  // namespace

std::uint64_t count_present_channels(const LapRows& rows) { return count_present(std::span(&rows, 1)); }

std::uint64_t count_lap_channels(std::span<const ParsedLap> laps) {
  std::vector<LapRows> stretches;
  stretches.reserve(laps.size());
  // Copying a LapRows copies a shared pointer and two numbers, not the rows.
  for (const ParsedLap& lap : laps) stretches.push_back(lap.rows);
  return count_present(stretches);
}

LapTableSize measure_lap_table(std::span<const ParsedLap> laps) {
  LapTableSize size{.laps = laps.size(), .channels = count_lap_channels(laps)};
  for (const ParsedLap& lap : laps) {
    size.longest_lap_samples = std::max<std::uint64_t>(size.longest_lap_samples, lap.rows.size());
    // A row on the boundary of two laps is added twice, once for each lap.
    size.total_samples += lap.rows.size();
  }
  return size;
}

std::expected<void, ParseError> check_session_lap_limits(std::span<const ParsedLap> laps) {
  return check_lap_table_limits(measure_lap_table(laps));
}

bool rows_hold_motion(const LapRows& rows) {
  if (rows.empty()) return false;
  const ChannelTable& table = *rows.table();
  const std::size_t first = rows.first();
  const std::size_t last = first + rows.size();
  for (ChannelSlot slot : {ChannelSlot::rpm, ChannelSlot::speed, ChannelSlot::gps_speed}) {
    // Presence is enough: a column holding only zeros counts as motion.
    if (table.column(slot).any_in(first, last)) return true;
  }
  const ChannelColumn& lat = table.column(ChannelSlot::gps_lat);
  const ChannelColumn& lon = table.column(ChannelSlot::gps_lon);
  // Latitude and longitude must stand on the same row; halves on different rows do not make a
  // position.
  if (lat.any_of(first, last, [&](std::size_t row, double) { return lon.has(row); })) return true;
  for (std::size_t id = 0; id < table.extra_column_count(); ++id) {
    const auto extra = static_cast<ChannelNames::Id>(id);
    const std::string_view name = table.names()->name(extra);
    // Case matters, and only "speed" works as a prefix: "speed_rear" qualifies, "velocity_2" does
    // not.
    if (name != "velocity" && name != "gps_speed" && !name.starts_with("speed")) continue;
    if (table.extra_column(extra)->any_in(first, last)) return true;
  }
  return false;
}

bool rows_have_extra_channel(std::span<const LapRows> groups, std::string_view name) {
  for (const LapRows& rows : groups) {
    if (rows.empty()) continue;
    // Looked up anew for each group, since the groups may come from tables with different name
    // ids.
    auto id = rows.table()->find_extra(name);
    // A name can be interned without having a column, so extra_column may give null for a known
    // id.
    const ChannelColumn* column = id ? rows.table()->extra_column(*id) : nullptr;
    if (column != nullptr && column->any_in(rows.first(), rows.first() + rows.size())) return true;
  }
  return false;
}

namespace {

// Only the time rule trims the header. Latitude and longitude need both their words anywhere in
// the text, while the other rules need the whole text to match apart from case.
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
    // The first match wins, so a later header meeting the same rule is ignored.
    if (header_matches(headers[i], rule)) return i;
  }
  return std::nullopt;
}

std::optional<double> channel_or_fallback(std::optional<double> found, const ChannelValueMap& values,
                                          std::string_view fallback) {
  // Tests presence, not value: a found 0.0 is kept and the fallback is not looked up.
  if (found) return found;
  if (auto it = values.find(fallback); it != values.end()) return it->second;
  return std::nullopt;
}

}  // namespace corvale_core
