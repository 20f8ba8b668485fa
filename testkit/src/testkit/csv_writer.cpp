/*
 * Produces CSV text in two ways. Small exports are filled in as a struct and then serialised, so a
 * test can alter fields in between; large ones are appended straight to one string until it
 * reaches a byte target. Both take positions and speed from the same circular motion, a pure
 * function of time, so equal arguments give equal text. Every number with decimals goes through
 * one fixed-point formatter.
 */
#include "testkit/csv_writer.hpp"

#include <charconv>
#include <cmath>
#include <numbers>

namespace testkit {

// With `quoted`, every field is wrapped and inner quotes doubled: a"b becomes "a""b". Unquoted
// fields are copied as they are, so a comma inside one would read as a column break. An empty
// field list gives just the line end.
std::string csv_line(const std::vector<std::string>& fields, bool quoted, std::string_view line_end) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ',';
    if (!quoted) {
      line += fields[i];
      continue;
    }
    line += '"';
    for (char c : fields[i]) {
      if (c == '"') line += '"';
      line += c;
    }
    line += '"';
  }
  line += line_end;
  return line;
}

std::string write_aim_csv(const AimCsvExport& file) {
  std::string out;
  for (std::size_t i = 0; i < 14; ++i) {
    out += i < file.metadata.size() ? csv_line(file.metadata[i], file.quoted, file.line_end) : file.line_end;
  }
  out += csv_line(file.names, file.quoted, file.line_end);
  out += csv_line(file.units, file.quoted, file.line_end);
  out += file.line_end;
  for (const auto& row : file.rows) out += csv_line(row, file.quoted, file.line_end);
  return out;
}

std::string fixed_text(double value, int digits) {
  char buffer[64];
  // to_chars ignores the locale, so the decimal mark is always a point. A value whose text needs
  // more than 64 characters yields an empty string.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
  return std::string(buffer, ec == std::errc{} ? end : buffer);
}

namespace {

// Where a kart on a circle of 100 m radius, once round a minute, is after t seconds.
struct Circle {
  double lat;
  double lon;
  double speed_kmh;
  double heading;
};

// The angle grows by a full turn every 60 s, starting due east of the centre at 45 N, 7 E. At t =
// 15 the sine is 1, so the latitude peaks near 45.0009 and the longitude is back at 7.
Circle circle_at(double t) {
  const double angle = 2.0 * std::numbers::pi * t / 60.0;
  const double radius_deg = 100.0 / 111'320.0;
  return {45.0 + radius_deg * std::sin(angle),
          7.0 + radius_deg * std::cos(angle) / std::cos(45.0 * std::numbers::pi / 180.0),
          2.0 * std::numbers::pi * 100.0 / 60.0 * 3.6,
          std::fmod(angle * 180.0 / std::numbers::pi + 90.0, 360.0)};
}

// Appends rows until the text holds `target_bytes` bytes: the time, then the field of every
// further column.
template <typename Field>
void append_rows(std::string& out, std::size_t target_bytes, int rate_hz, int columns, Field field) {
  // The size test counts the header already in `out` and runs before each row, so rows are never
  // cut and the text ends at most one row past the target. A header that already reaches the
  // target gets no rows.
  for (std::size_t i = 0; out.size() < target_bytes; ++i) {
    const double t = static_cast<double>(i) / rate_hz;
    const Circle at = circle_at(t);
    out += fixed_text(t, 3);
    for (int c = 1; c < columns; ++c) {
      out += ',';
      out += field(c, t, at);
    }
    out += '\n';
  }
}

}  // namespace

// The rate of 20 Hz is written out in the metadata, the duration and the row times, so these must
// change together. 600 rows give a duration of 30.000 and a last row at 29.950.
AimCsvExport sample_aim_export(std::size_t rows, double lap_s) {
  AimCsvExport file;
  file.metadata = {{"Format", "AiM CSV File"},
                   {"Session", "Practice 1"},
                   {"Vehicle", "Kart 7"},
                   {"Racer", "Test Driver"},
                   {"Championship", ""},
                   {"Comment", ""},
                   {"Date", "Sunday, June 19, 2022"},
                   {"Time", "3:42 PM"},
                   {"Sample Rate", "20"},
                   {"Duration", fixed_text(static_cast<double>(rows) / 20.0, 3)}};
  std::vector<std::string> markers{"Beacon Markers"};
  const double duration = static_cast<double>(rows) / 20.0;
  // `lap_s` must be positive or the loop would not advance. The end itself gets no marker: 30 s
  // with 10 s laps gives 10.000 and 20.000.
  for (double t = lap_s; t < duration; t += lap_s) markers.push_back(fixed_text(t, 3));
  file.metadata.push_back(markers);
  file.names = {"Time", "GPS Speed", "GPS Latitude", "GPS Longitude", "RPM", "Water Temp"};
  file.units = {"s", "km/h", "deg", "deg", "rpm", "C"};
  for (std::size_t i = 0; i < rows; ++i) {
    const double t = static_cast<double>(i) / 20.0;
    const Circle at = circle_at(t);
    file.rows.push_back({fixed_text(t, 3), fixed_text(at.speed_kmh, 4), fixed_text(at.lat, 8),
                         fixed_text(at.lon, 8), std::to_string(9000 + static_cast<int>(i % 2000)),
                         fixed_text(50.0 + static_cast<double>(i % 100) / 10.0, 1)});
  }
  return file;
}

// Needs `columns` and `rate_hz` of at least 1, since both are divisors. Columns beyond the named
// ones are called "Channel 14", "Channel 15" and so on.
std::string synthesize_aim_csv(std::size_t target_bytes, int rate_hz, int columns) {
  std::string out;
  out.reserve(target_bytes + 4096);
  const std::vector<std::string> named{
      "Time",       "GPS Speed",    "GPS Latitude", "GPS Longitude", "GPS Heading", "GPS Altitude", "RPM",
      "Water Temp", "Exhaust Temp", "LatAcc",       "LonAcc",        "Steering",    "Throttle",     "Brake"};
  std::vector<std::string> names;
  std::vector<std::string> units;
  for (int c = 0; c < columns; ++c) {
    names.push_back(c < static_cast<int>(named.size()) ? named[static_cast<std::size_t>(c)]
                                                       : "Channel " + std::to_string(c));
    units.push_back(c == 0 ? "s" : "u");
  }
  // Estimate the duration from the width of one row, then write the header with its markers.
  const std::size_t row_bytes = static_cast<std::size_t>(columns) * 11;
  // The header precedes the rows, so their number is guessed at 11 bytes per field. For 1,100,000
  // bytes, 10 columns and 20 Hz that is 10,000 rows, or 500 s, with markers from 60 to 480. The
  // real last row time can differ from this duration.
  const double duration = static_cast<double>(target_bytes / row_bytes) / rate_hz;
  std::vector<std::string> markers{"Beacon Markers"};
  std::vector<std::string> segments{"Segment Times"};
  for (double t = 60.0; t < duration; t += 60.0) {
    markers.push_back(fixed_text(t, 3));
    segments.push_back("1:00.000");
  }
  const std::vector<std::vector<std::string>> metadata{{"Format", "AiM CSV File"},
                                                       {"Session", "Synthesised"},
                                                       {"Vehicle", "Kart"},
                                                       {"Racer", "Bench"},
                                                       {"Championship", ""},
                                                       {"Comment", ""},
                                                       {"Date", "Sunday, June 19, 2022"},
                                                       {"Time", "3:42 PM"},
                                                       {"Sample Rate", std::to_string(rate_hz)},
                                                       {"Duration", fixed_text(duration, 3)},
                                                       {"Segment", "Session"},
                                                       markers,
                                                       segments};
  for (const auto& line : metadata) out += csv_line(line);
  out += "\n";
  out += csv_line(names);
  out += csv_line(units);
  out += "\n";
  append_rows(out, target_bytes, rate_hz, columns, [](int c, double t, const Circle& at) {
    // Column 0 never arrives here, as append_rows writes the time itself.
    switch (c) {
      case 1:
        return fixed_text(at.speed_kmh, 4);
      case 2:
        return fixed_text(at.lat, 8);
      case 3:
        return fixed_text(at.lon, 8);
      case 4:
        return fixed_text(at.heading, 4);
      case 5:
        return fixed_text(300.0 + std::sin(t), 4);
      default:
        // The column number scales the frequency, so the filler columns differ from one another.
        return fixed_text(100.0 + 50.0 * std::sin(t * c), 7);
    }
  });
  return out;
}

// Has a single header line, without units or metadata, so no duration estimate is needed. Names
// run out after fifteen columns; the next is "aux_15".
std::string synthesize_generic_csv(std::size_t target_bytes, int rate_hz, int columns) {
  std::string out;
  out.reserve(target_bytes + 4096);
  const std::vector<std::string> named{"time", "lap",        "speed", "lat",      "lon",
                                       "rpm",  "throttle",   "brake", "steering", "latg",
                                       "long", "water_temp", "egt",   "cht",      "oil_temp"};
  std::vector<std::string> names;
  for (int c = 0; c < columns; ++c) {
    names.push_back(c < static_cast<int>(named.size()) ? named[static_cast<std::size_t>(c)]
                                                       : "aux_" + std::to_string(c));
  }
  out += csv_line(names);
  append_rows(out, target_bytes, rate_hz, columns, [](int c, double t, const Circle& at) {
    switch (c) {
      case 1:
        // Laps count from 1 and change with each full circle: 59.95 s is lap 1, 60 s is lap 2.
        return std::to_string(static_cast<int>(t / 60.0) + 1);
      case 2:
        return fixed_text(at.speed_kmh, 3);
      case 3:
        return fixed_text(at.lat, 7);
      case 4:
        return fixed_text(at.lon, 7);
      default:
        return fixed_text(50.0 + 20.0 * std::sin(t * c), 3);
    }
  });
  return out;
}

}  // namespace testkit
