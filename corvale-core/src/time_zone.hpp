#pragma once

// The time zone of a position, from zone boundaries compiled into the program.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvale_core {

// The IANA name of the time zone at a position in degrees. None when the position is out of range
// or not a number, lies in no zone (the open sea beyond territorial waters), or lies in more than
// one zone (on a border, or where zones overlap). The boundary table is decoded on the first call.
std::optional<std::string> lookup_time_zone(double lat, double lon);

// A decoded boundary table (made by scripts/make-time-zone-table). Immutable once built, so any
// number of threads may ask it at once.
class TimeZoneFinder {
 public:
  // Decodes a table; an error text when it is damaged.
  static std::expected<TimeZoneFinder, std::string> decode(std::span<const std::uint8_t> table);

  // The table embedded in the program.
  static std::span<const std::uint8_t> embedded_table();

  // The finder over the table embedded in the program, built once on first use; nullptr when
  // the table could not be decoded (logged once).
  static const TimeZoneFinder* embedded();

  // Every zone that contains the position, those with the position on their boundary included.
  // Nothing for positions out of range.
  std::vector<std::string_view> zones_at(double lat, double lon) const;

 private:
  struct Point {
    std::int32_t x;  // longitude in source units
    std::int32_t y;  // latitude in source units
  };
  // A run of up to a few dozen edges of an arc with their bounding box.
  struct Chunk {
    std::int32_t min_x, max_x, min_y, max_y;
    std::uint32_t first_point;  // the edges join points first_point .. first_point + edge_count
    std::uint32_t edge_count;
  };
  struct Arc {
    std::int32_t min_x, max_x, min_y, max_y;
    std::uint32_t first_chunk;
    std::uint32_t chunk_count;
  };
  // One zone within a clipped cell: the arcs that bound it there.
  struct CellZone {
    std::uint32_t zone;
    std::uint32_t first_ref;
    std::uint32_t ref_count;
  };
  struct Cell {
    std::uint32_t first_zone;
    std::uint32_t zone_count;
  };

  TimeZoneFinder() = default;

  bool contains(const CellZone& zone, Point p) const;

  std::int64_t quantum_ = 1;         // table grid units per degree
  std::int64_t source_quantum_ = 1;  // source units per degree (the data the table was made from)
  std::vector<std::string> names_;
  std::vector<std::uint32_t> list_starts_;  // zone lists of whole cells: [start[i], start[i+1])
  std::vector<std::uint32_t> list_zones_;
  std::vector<std::array<std::uint32_t, 4>> nodes_;  // child = kind | index << 2
  // The big arrays share one block of pages (see time_zone.cpp).
  struct PageRelease {
    std::size_t bytes;
    void operator()(std::byte* block) const noexcept;
  };
  std::unique_ptr<std::byte, PageRelease> block_;
  std::span<Point> points_;
  std::span<Chunk> chunks_;
  std::span<Arc> arcs_;
  std::span<std::uint32_t> refs_;  // arc indices of the cell zones
  std::vector<CellZone> cell_zones_;
  std::vector<Cell> cells_;

  friend class TimeZoneTableReader;
};

}  // namespace corvale_core
