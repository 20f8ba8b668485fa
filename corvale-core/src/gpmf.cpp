/*
 * Unpacks nested key-length-value lists, device then stream then item, into time-stamped sensor
 * samples. For each stream the scale, clock, fix and precision items are gathered into one context
 * first, and the sensor items beside them are then decoded with it. Reading a file goes through
 * all its samples twice: one pass adds up what decoding will take, and only when the budget covers
 * that does the second pass decode. Both passes pick items with the same tests, so a new kind of
 * sensor item has to be added to both.
 */
#include "gpmf.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string_view>

#include "base/text.hpp"
#include "be_bytes.hpp"

namespace corvale_core::gpmf {

namespace {

// Every element of the payload read by `read_at`, `width` bytes each.
template <typename ReadAt>
std::vector<double> read_elements(std::span<const std::uint8_t> payload, std::size_t width, ReadAt read_at) {
  std::vector<double> values;
  values.reserve(payload.size() / width);
  // A rest shorter than one element is never read: 7 bytes of width 2 give three values, at 0, 2
  // and 4.
  for (std::size_t at = 0; at + width <= payload.size(); at += width) values.push_back(read_at(at));
  return values;
}

}  // namespace

std::vector<double> read_gpmf_scale_values(std::span<const std::uint8_t> payload, char type_char) {
  const auto u16 = [&](std::size_t at) { return read_be<std::uint16_t>(payload, at); };
  const auto u32 = [&](std::size_t at) { return read_be<std::uint32_t>(payload, at); };
  switch (type_char) {
    case 'S':
      return read_elements(payload, 2, [&](std::size_t at) { return static_cast<double>(u16(at)); });
    case 's':
      return read_elements(payload, 2, [&](std::size_t at) {
        // The cast keeps the bits and changes only their reading: the bytes FF FF give 65535 for
        // 'S' and -1 for 's'.
        return static_cast<double>(std::bit_cast<std::int16_t>(u16(at)));
      });
    case 'L':
      return read_elements(payload, 4, [&](std::size_t at) { return static_cast<double>(u32(at)); });
    case 'l':
      return read_elements(payload, 4, [&](std::size_t at) {
        return static_cast<double>(std::bit_cast<std::int32_t>(u32(at)));
      });
    case 'f':
      return read_elements(
          payload, 4, [&](std::size_t at) { return static_cast<double>(std::bit_cast<float>(u32(at))); });
    case 'd':
      return read_elements(payload, 8, [&](std::size_t at) {
        return std::bit_cast<double>(read_be<std::uint64_t>(payload, at));
      });
    default:
      // An empty list is not an error further on: Scale then divides by 1, so the stream's values
      // stay raw.
      return {};
  }
}

std::vector<GpmfItem> parse_gpmf_items(std::span<const std::uint8_t> bytes) {
  std::vector<GpmfItem> items;
  std::size_t p = 0;
  // The subtraction is unsigned, so p must never pass the end here; the check after the step keeps
  // that true.
  while (bytes.size() - p >= 8) {
    GpmfItem item;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(p), 4, item.key.begin());
    item.type_char = static_cast<char>(bytes[p + 4]);
    item.struct_size = bytes[p + 5];
    item.repeat = read_be<std::uint16_t>(bytes, p + 6);
    const std::size_t length = std::size_t{item.struct_size} * item.repeat;
    // Compares with what is left after the 8 header bytes. An item that claims more is dropped
    // along with everything after it, since the start of the next item is no longer known.
    if (length > bytes.size() - p - 8) break;
    item.data = bytes.subspan(p + 8, length);
    items.push_back(item);
    // Data is padded to a multiple of 4: a length of 6 takes 8 bytes, so the next item starts at p
    // + 16, while item.data still holds only the 6.
    p += 8 + (length + 3) / 4 * 4;
    // The last item may lack its padding, which puts p past the end. The item is kept, but the
    // loop has to stop before its unsigned subtraction wraps.
    if (p > bytes.size()) break;
  }
  return items;
}

namespace {

using mp4_meta::invalid_file;
using mp4_meta::MetadataSample;
using mp4_meta::Mp4Error;

// The size of a CameraImuSample: four doubles, one time and three axes. If a field is added to
// either sample struct, its constant has to follow or the budget counts too little.
constexpr std::uint64_t kImuDecodedBytes = 32;
constexpr std::uint64_t kGpsDecodedBytes = 64;
// Unix time of 2000-01-01T00:00:00Z, the day origin of "GPS9".
constexpr double kGps9DayOrigin = 946'684'800.0;
constexpr double kNoPrecisionDop = 99.99;

bool is_imu_item(const GpmfItem& item) {
  // Three 16-bit values per entry. As parsing makes the data exactly struct_size × repeat bytes,
  // these size tests also ensure that the decoders find `repeat` whole entries.
  return (item.is("ACCL") || item.is("GYRO")) && item.struct_size == 6 && item.type_char == 's';
}
bool is_gps5_item(const GpmfItem& item) { return item.is("GPS5") && item.struct_size == 20; }
bool is_gps9_item(const GpmfItem& item) { return item.is("GPS9") && item.struct_size == 32; }

// Calls `visit` with the item list of every stream of every device in the payload.
template <typename Visit>
void for_each_stream(std::span<const std::uint8_t> payload, Visit visit) {
  // The item lists live only for the duration of the walk, so a visitor must not keep pointers to
  // items. The data spans point into the payload and last as long as it does.
  for (const GpmfItem& device : parse_gpmf_items(payload)) {
    if (!device.is("DEVC")) continue;
    for (const GpmfItem& stream : parse_gpmf_items(device.data)) {
      if (stream.is("STRM")) visit(parse_gpmf_items(stream.data));
    }
  }
}

const GpmfItem* first_item(std::span<const GpmfItem> items, std::string_view key, std::size_t more_than = 0) {
  // An item that is too short is passed over and a later one with the same key can still be found.
  // The result points into `items`.
  const auto found =
      std::ranges::find_if(items, [&](const GpmfItem& i) { return i.is(key) && i.data.size() > more_than; });
  return found == items.end() ? nullptr : &*found;
}

std::int16_t s16(std::span<const std::uint8_t> d, std::size_t at) {
  return std::bit_cast<std::int16_t>(read_be<std::uint16_t>(d, at));
}
std::int32_t s32(std::span<const std::uint8_t> d, std::size_t at) {
  return std::bit_cast<std::int32_t>(read_be<std::uint32_t>(d, at));
}

// A stream's scale values; a value of 0 divides as 1.
struct Scale {
  std::vector<double> values;
  // A missing value also gives 1, so no caller has to check the index or guard against dividing by
  // zero.
  double divisor(std::size_t i) const { return i < values.size() && values[i] != 0.0 ? values[i] : 1.0; }
  // Entries need `needed` values, or none at all (raw values).
  bool usable_for(std::size_t needed) const { return values.empty() || values.size() >= needed; }
};

// A two-character signed integer: two digits, or a sign and one digit.
std::optional<int> two_char_number(std::string_view text) {
  int value = 0;
  const char* first = text.data();
  // from_chars accepts a minus sign but no plus, so the plus is skipped by hand. "+5" gives 5 and
  // "-5" gives -5, while "5 " fails because not every character is used. The text must hold two
  // characters.
  if (text[0] == '+') ++first;
  const auto [end, error] = std::from_chars(first, text.data() + 2, value);
  if (error != std::errc() || end != text.data() + 2) return std::nullopt;
  return value;
}

// Unix seconds of a "GPSU" text, yymmddhhmmss.sss; none when it does not spell a real time.
std::optional<double> gps_time(const GpmfItem* gpsu) {
  if (gpsu == nullptr || !is_valid_utf8(gpsu->data)) return std::nullopt;
  std::string_view text(reinterpret_cast<const char*>(gpsu->data.data()), gpsu->data.size());
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  // Twelve characters reach up to whole seconds; the fraction is optional.
  if (text.size() < 12) return std::nullopt;
  int fields[5]{};
  for (std::size_t f = 0; f < 5; ++f) {
    const std::optional<int> value = two_char_number(text.substr(2 * f, 2));
    if (!value) return std::nullopt;
    fields[f] = *value;
  }
  double seconds = 0.0;
  const std::string_view rest = text.substr(10);
  // The seconds start at character 10 and must use up the rest of the text. "240229123045.500"
  // gives the fields 24, 2, 29, 12, 30 and the seconds 45.5, which is 1709209845.5 in Unix time.
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), seconds);
  if (error != std::errc() || end != rest.data() + rest.size()) return std::nullopt;

  using namespace std::chrono;
  // Negative fields are raised to 0 before the unsigned conversion; the test below still looks at
  // the original values. day.ok() refuses dates such as 30 February.
  const year_month_day day{year{2000 + fields[0]}, month{static_cast<unsigned>(std::max(fields[1], 0))},
                           std::chrono::day{static_cast<unsigned>(std::max(fields[2], 0))}};
  if (fields[1] < 1 || fields[2] < 1 || !day.ok() || fields[3] < 0 || fields[3] > 23 || fields[4] < 0 ||
      fields[4] > 59)
    return std::nullopt;
  const auto midnight = sys_days(day).time_since_epoch();
  return static_cast<double>(duration_cast<std::chrono::seconds>(midnight).count()) + fields[3] * 3600.0 +
         fields[4] * 60.0 + seconds;
}

// Everything of one stream that its sample entries share.
struct StreamContext {
  Scale scale;
  // The time of a sensor item's first entry; later entries add their offset to it.
  std::optional<double> utc;
  std::uint16_t fix = 0;
  double dop = kNoPrecisionDop;
  double start_s = 0.0;
  double duration_s = 0.0;

  // Spreads the entries evenly over the metadata sample: 200 entries in 1 s are 0.005 s apart. The
  // lower bound of 1 avoids dividing by zero for an item without entries.
  double step(const GpmfItem& item) const { return duration_s / std::max<double>(item.repeat, 1); }
};

StreamContext stream_context(std::span<const GpmfItem> items, const MetadataSample& sample) {
  // Looks through the whole stream, so these items may stand before or after the sensor data.
  // Whatever is absent keeps its default: raw values, no UTC, fix 0 and a precision of 99.99.
  StreamContext context{.start_s = sample.start_s, .duration_s = sample.duration_s};
  if (const GpmfItem* scal = first_item(items, "SCAL"))
    context.scale.values = read_gpmf_scale_values(scal->data, scal->type_char);
  context.utc = gps_time(first_item(items, "GPSU"));
  // The value is in bytes 2 and 3, so the item needs more than 3 bytes.
  if (const GpmfItem* gpsf = first_item(items, "GPSF", 3))
    context.fix = read_be<std::uint16_t>(gpsf->data, 2);
  // Stored in hundredths: 250 becomes 2.5.
  if (const GpmfItem* gpsp = first_item(items, "GPSP", 1))
    context.dop = read_be<std::uint16_t>(gpsp->data, 0) / 100.0;
  return context;
}

void decode_imu(const GpmfItem& item, const StreamContext& c, std::vector<CameraImuSample>& into) {
  // One divisor serves all three axes. It is a double, so the division keeps fractions: -836 with
  // a scale of 418 gives -2.0.
  const double scale = c.scale.divisor(0);
  for (std::size_t i = 0, n = item.data.size() / 6; i < n; ++i) {
    into.push_back({c.start_s + static_cast<double>(i) * c.step(item),
                    {s16(item.data, 6 * i) / scale, s16(item.data, 6 * i + 2) / scale,
                     s16(item.data, 6 * i + 4) / scale}});
  }
}

void decode_gps5(const GpmfItem& item, const StreamContext& c, std::vector<CameraGpsSample>& into) {
  // Latitude, longitude and speed use scale values 0, 1 and 3, so four are enough. With fewer,
  // some fields would be scaled and others raw, so the whole item is left out.
  if (!c.scale.usable_for(4)) return;
  for (std::size_t i = 0, n = item.data.size() / 20; i < n; ++i) {
    const auto entry = item.data.subspan(20 * i, 20);
    // The stream has a single UTC time, so the same offset moves both the video time and the UTC
    // time of each entry.
    const double offset = static_cast<double>(i) * c.step(item);
    into.push_back({.has_utc = c.utc.has_value(),
                    .utc_s = c.utc ? *c.utc + offset : 0.0,
                    .video_s = c.start_s + offset,
                    .lat = s32(entry, 0) / c.scale.divisor(0),
                    .lon = s32(entry, 4) / c.scale.divisor(1),
                    .speed_mps = s32(entry, 12) / c.scale.divisor(3),
                    .dop = c.dop,
                    .fix = c.fix});
  }
}

void decode_gps9(const GpmfItem& item, const StreamContext& c, std::vector<CameraGpsSample>& into) {
  // An entry has seven 32-bit elements at 0 to 24 and two 16-bit ones at 28 and 30, each with its
  // own scale value.
  if (!c.scale.usable_for(9)) return;
  const Scale& k = c.scale;
  for (std::size_t i = 0, n = item.data.size() / 32; i < n; ++i) {
    const auto entry = item.data.subspan(32 * i, 32);
    // Limited to the 16-bit range below, because converting a NaN or an out-of-range double to an
    // integer is undefined; clamp alone would let a NaN through.
    const double fix = read_be<std::uint16_t>(entry, 30) / k.divisor(8);
    // Each entry carries its own clock, as days and seconds of the day: 8766 days × 86400 +
    // 946684800 is 1704067200, the start of 2024.
    into.push_back(
        {.has_utc = true,
         .utc_s = s32(entry, 20) / k.divisor(5) * 86'400.0 + kGps9DayOrigin + s32(entry, 24) / k.divisor(6),
         .video_s = c.start_s + static_cast<double>(i) * c.step(item),
         .lat = s32(entry, 0) / k.divisor(0),
         .lon = s32(entry, 4) / k.divisor(1),
         .speed_mps = s32(entry, 12) / k.divisor(3),
         .dop = read_be<std::uint16_t>(entry, 28) / k.divisor(7),
         .fix = static_cast<std::uint16_t>(std::isnan(fix) ? 0.0 : std::clamp(fix, 0.0, 65'535.0))});
  }
}

std::uint32_t nonzero_values(const GpmfItem& item) {
  std::uint32_t count = 0;
  for (std::size_t at = 0; at + 2 <= item.data.size(); at += 2) count += s16(item.data, at) != 0 ? 1 : 0;
  return count;
}

// The decoded bytes that the sample's entries will take, or none on overflow.
bool add_decoded_bytes(std::span<const std::uint8_t> payload, std::uint64_t& total) {
  bool fits = true;
  for_each_stream(payload, [&](const std::vector<GpmfItem>& items) {
    for (const GpmfItem& item : items) {
      // GPS entries that decoding later drops for a short scale list are counted too, so the total
      // is an upper bound.
      std::uint64_t bytes = 0;
      if (is_imu_item(item)) bytes = kImuDecodedBytes * item.repeat;
      if (is_gps5_item(item) || is_gps9_item(item)) bytes = kGpsDecodedBytes * item.repeat;
      // The walk cannot be stopped from here, so the failure is remembered; after it the total has
      // wrapped and means nothing.
      if (__builtin_add_overflow(total, bytes, &total)) fits = false;
    }
  });
  return fits;
}

}  // namespace

GpmfTelemetry decode_gpmf_samples(std::span<const MetadataSample> samples) {
  GpmfTelemetry telemetry;
  for (const MetadataSample& sample : samples) {
    for_each_stream(sample.payload, [&](const std::vector<GpmfItem>& items) {
      // Built once per stream, before any of its items is decoded, as all of them share it.
      const StreamContext context = stream_context(items, sample);
      for (const GpmfItem& item : items) {
        if (is_imu_item(item)) decode_imu(item, context, item.is("ACCL") ? telemetry.accel : telemetry.gyro);
        if (is_gps5_item(item)) decode_gps5(item, context, telemetry.gps);
        if (is_gps9_item(item)) decode_gps9(item, context, telemetry.gps);
        if (item.is("MSKP") && item.struct_size == 2 && item.type_char == 's')
          telemetry.mskp_nonzero_count += nonzero_values(item);
      }
    });
  }
  return telemetry;
}

std::expected<GpmfTelemetry, Mp4Error> read_gpmf_telemetry(const std::filesystem::path& path,
                                                           TelemetryBudget& budget) {
  auto samples = mp4_meta::read_metadata_samples(path, budget.payload_bytes_left);
  if (!samples) return std::unexpected(samples.error());
  constexpr std::string_view kPayloadLimit = "metadata samples exceed the total payload limit";
  constexpr std::string_view kDecodedLimit = "decoded sensor samples exceed the total budget";

  std::uint64_t payload_bytes = 0;
  for (const MetadataSample& s : *samples) {
    if (__builtin_add_overflow(payload_bytes, s.payload.size(), &payload_bytes))
      return std::unexpected(invalid_file(kPayloadLimit));
  }
  std::uint64_t decoded_bytes = 0;
  for (const MetadataSample& s : *samples) {
    // Counting comes before decoding so that a small file with a huge number of entries is refused
    // before its sample lists are built.
    if (!add_decoded_bytes(s.payload, decoded_bytes)) return std::unexpected(invalid_file(kDecodedLimit));
  }
  // Both limits are tested before either is reduced, so a refusal leaves the budget untouched and
  // neither subtraction can wrap.
  if (payload_bytes > budget.payload_bytes_left) return std::unexpected(invalid_file(kPayloadLimit));
  if (decoded_bytes > budget.decoded_bytes_left) return std::unexpected(invalid_file(kDecodedLimit));
  budget.payload_bytes_left -= payload_bytes;
  budget.decoded_bytes_left -= decoded_bytes;
  return decode_gpmf_samples(*samples);
}

}  // namespace corvale_core::gpmf
