#pragma once

// Logger files of every kind the import takes, made for import tests and benchmarks: a chunked
// recording (".xrk", packed as ".xrz" with zlib_compress) of laps driven around a circle with GPS
// and engine channels, a legacy pair (".drk" with its ".rrk") in a zip, a generic CSV and an Alfano
// zip, each with a few laps and GPS fixes at a given place.

#include <cstdint>
#include <string>
#include <vector>

#include "testkit/xrk_writer.hpp"

namespace testkit {

// A chunked recording of laps around a circle.
struct LapXrkSpec {
  double lat = 45.0;             // the circle's start/finish point
  double lon = 10.0;
  double radius_m = 150.0;
  std::size_t laps = 5;
  double lap_s = 40.0;
  double rate_hz = 10.0;         // every channel and the GPS
  std::size_t channels = 2;      // "RPM", "Water Temp", then "Chan 3", ...
  std::string track = "Lonato";  // TRK chunk, with the start position
  std::string date = "2024-03-07";
  std::string time = "14:05:00";
  std::string racer = "Ada";
  std::uint32_t device = 0;      // the logger's number in an "SRC" chunk; 0: no such chunk
  std::vector<double> lap_times_s;  // each lap's own time, driven at its own pace; empty: `laps` of `lap_s`
  double tail_s = 0.0;              // driving after the last lap mark, at the last lap's pace
  bool tail_fixes = true;           // whether the tail has GPS fixes (engine samples it always has)
  bool fixes = true;                // whether the laps have GPS fixes
};

Bytes lap_xrk(const LapXrkSpec& spec);

// The two files of the older pair: laps of `lap_s` seconds with fixes at 4 Hz around a circle at
// the place, one engine channel, and `tail_s` seconds of fixes driven on after the last lap.
struct DrkRrkPair {
  Bytes drk;
  Bytes rrk;
};
DrkRrkPair drk_rrk_pair(double lat, double lon, std::size_t laps, double lap_s, double tail_s = 0.0);

// A zip holding "<stem>.drk" and "<stem>.rrk" of drk_rrk_pair.
Bytes drk_rrk_zip(double lat, double lon, std::size_t laps, double lap_s, const std::string& stem = "run",
                  double tail_s = 0.0);

// A generic CSV of laps with a "Lap" column, time, GPS position and speed, and engine speed, at
// 10 Hz; `tail_s` seconds of rows after the last lap carry the next lap's number.
std::string lap_generic_csv(double lat, double lon, std::size_t laps, double lap_s, double tail_s = 0.0);

// An Alfano export of laps around a circle at the place, at 10 Hz; a `tail_s` above 0 adds the
// stretch driven after the last lap as one more lap file, timed in the summary by its rows.
Bytes lap_alfano_zip(double lat, double lon, std::size_t laps, double lap_s, double tail_s = 0.0);

}  // namespace testkit
