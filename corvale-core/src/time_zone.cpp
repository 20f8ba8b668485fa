#include "time_zone.hpp"

#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "base/log.hpp"

// The boundary table (third_party/timezones/time-zones.bin), placed into read-only data by the
// assembler; its path comes from the build.
asm(".pushsection .rodata.corvale_time_zone_table,\"a\",@progbits\n"
    ".balign 16\n"
    ".globl corvale_time_zone_table_begin\n"
    ".hidden corvale_time_zone_table_begin\n"
    "corvale_time_zone_table_begin:\n"
    ".incbin \"" CORVALE_TIME_ZONE_TABLE "\"\n"
    ".globl corvale_time_zone_table_end\n"
    ".hidden corvale_time_zone_table_end\n"
    "corvale_time_zone_table_end:\n"
    ".popsection\n");

extern "C" {
extern const std::uint8_t corvale_time_zone_table_begin[];
extern const std::uint8_t corvale_time_zone_table_end[];
}

namespace corvale_core {

namespace {

constexpr std::string_view log_target = "time_zone";
constexpr std::size_t stream_count = 3;  // structure, x, y
constexpr std::size_t header_size = 16 + 8 * stream_count;
constexpr std::uint32_t table_version = 1;
constexpr std::size_t largest_stream = std::size_t{64} << 20;
constexpr std::uint32_t edges_per_chunk = 32;

// Child entries of the quadtree nodes.
enum ChildKind : std::uint32_t { sea = 0, node = 1, zone_list = 2, clipped_cell = 3 };

// The quadtree's extent and the edge of the data at the poles and the antimeridian.
constexpr double edge_lat = 89.9999;
constexpr double edge_lon = 179.9999;

std::uint32_t read_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Reads LEB128 varints from a byte range; any read past the end marks the reader failed and
// yields zeros from then on, so a damaged table is noticed at the next check.
class VarintReader {
 public:
  explicit VarintReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint64_t next() {
    if (pos_ < bytes_.size() && bytes_[pos_] < 0x80) return bytes_[pos_++];
    return next_long();
  }

  [[gnu::noinline]] std::uint64_t next_long() {
    std::uint64_t value = 0;
    for (unsigned shift = 0; shift < 64; shift += 7) {
      if (pos_ >= bytes_.size()) return fail();
      const std::uint8_t byte = bytes_[pos_++];
      value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
      if (byte < 0x80) return value;
    }
    return fail();
  }

  std::int64_t next_signed() {
    const std::uint64_t v = next();
    return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
  }

  // A count that cannot exceed the bytes left (every counted item takes at least one byte).
  std::uint64_t next_count() {
    const std::uint64_t n = next();
    if (n > remaining()) return fail();
    return n;
  }

  std::span<const std::uint8_t> take(std::size_t n) {
    if (n > remaining()) {
      fail();
      return {};
    }
    const auto out = bytes_.subspan(pos_, n);
    pos_ += n;
    return out;
  }

  std::size_t remaining() const { return bytes_.size() - pos_; }
  bool failed() const { return failed_; }
  bool finished() const { return !failed_ && pos_ == bytes_.size(); }

 private:
  std::uint64_t fail() {
    failed_ = true;
    pos_ = bytes_.size();
    return 0;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

// Reads LEB128 varints from a zlib stream, inflating it a piece at a time, so that the
// coordinates never sit in memory whole. Fails like VarintReader; also when the stream is damaged
// or longer or shorter than its stated size.
class InflatingReader {
 public:
  InflatingReader(std::span<const std::uint8_t> compressed, std::size_t size)
      : buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(buffer_size)), size_(size) {
    z_.next_in = const_cast<Bytef*>(compressed.data());  // zlib's interface; the input is only read
    z_.avail_in = static_cast<uInt>(compressed.size());
    opened_ = compressed.size() <= std::numeric_limits<uInt>::max() && inflateInit(&z_) == Z_OK;
    failed_ = !opened_;
  }
  InflatingReader(const InflatingReader&) = delete;
  InflatingReader& operator=(const InflatingReader&) = delete;
  ~InflatingReader() {
    if (opened_) inflateEnd(&z_);
  }

  std::uint64_t next() {
    if (pos_ < end_ && buffer_[pos_] < 0x80) return buffer_[pos_++];
    return next_long();
  }

  std::int64_t next_signed() {
    const std::uint64_t v = next();
    return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
  }

  // Reads count signed varints into out; false when the stream fails.
  bool read_signed(std::int64_t* out, std::size_t count) {
    std::size_t i = 0;
    while (i < count && !failed_) {
      // Varints that surely end within the inflated bytes need no bounds checks (10 bytes at most).
      const std::uint8_t* p = buffer_.get() + pos_;
      const std::uint8_t* const safe_end = buffer_.get() + (end_ >= 10 ? end_ - 10 : 0);
      while (i < count && p < safe_end) {
        std::uint64_t v = 0;
        unsigned shift = 0;
        std::uint8_t byte = 0;
        do {
          byte = *p++;
          v |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
          shift += 7;
        } while (byte >= 0x80 && shift < 70);
        if (byte >= 0x80) {
          fail();
          return false;
        }
        out[i++] = static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
      }
      pos_ = static_cast<std::size_t>(p - buffer_.get());
      if (i < count) out[i++] = next_signed();  // near the end of the inflated bytes
    }
    return !failed_;
  }

  std::size_t size() const { return size_; }
  bool failed() const { return failed_; }

  // Whether every byte was read and the stream ended where it said it would.
  bool finished() {
    if (failed_ || pos_ < end_) return false;
    if (!ended_ && refill()) return false;
    return !failed_ && ended_ && produced_ == size_ && z_.avail_in == 0;
  }

 private:
  static constexpr std::size_t buffer_size = 64 * 1024;

  [[gnu::noinline]] std::uint64_t next_long() {
    std::uint64_t value = 0;
    for (unsigned shift = 0; shift < 64; shift += 7) {
      if (pos_ == end_ && !refill()) return fail();
      const std::uint8_t byte = buffer_[pos_++];
      value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
      if (byte < 0x80) return value;
    }
    return fail();
  }

  // The next piece of the stream; false at its end or when it is damaged.
  bool refill() {
    pos_ = end_ = 0;
    while (!failed_ && !ended_ && end_ == 0) {
      z_.next_out = buffer_.get();
      z_.avail_out = static_cast<uInt>(buffer_size);
      const int status = inflate(&z_, Z_NO_FLUSH);
      if (status == Z_STREAM_END) ended_ = true;
      else if (status != Z_OK) failed_ = true;
      end_ = buffer_size - z_.avail_out;
      produced_ += end_;
      if (produced_ > size_) failed_ = true;
    }
    if (failed_) end_ = 0;
    return end_ > 0;
  }

  std::uint64_t fail() {
    failed_ = true;
    pos_ = end_ = 0;
    return 0;
  }

  z_stream z_{};
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t size_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::size_t produced_ = 0;
  bool opened_ = false;
  bool ended_ = false;
  bool failed_ = false;
};

// Rounds n / d to the nearest integer, halves away from zero (d > 0).
std::int64_t divide_rounded(std::int64_t n, std::int64_t d) {
  const std::int64_t q = (std::abs(n) * 2 + d) / (2 * d);
  return n < 0 ? -q : q;
}

// Degrees to units of 1 / quantum degree, rounded the way the boundary data was (halves upwards).
std::int64_t snap_to_source(double degrees, std::int64_t quantum) {
  const double scaled = degrees * static_cast<double>(quantum);
  double units = std::floor(scaled);
  if (scaled - units >= 0.5) units += 1.0;
  return static_cast<std::int64_t>(units);
}

}  // namespace

void TimeZoneFinder::PageRelease::operator()(std::byte* block) const noexcept { munmap(block, bytes); }

// Turns a table into a finder.
class TimeZoneTableReader {
 public:
  using Block = std::unique_ptr<std::byte, TimeZoneFinder::PageRelease>;

  static std::expected<TimeZoneFinder, std::string> read(std::span<const std::uint8_t> table) {
    if (table.size() < header_size || std::memcmp(table.data(), "CVTZ", 4) != 0) {
      return std::unexpected("not a time-zone table");
    }
    if (read_u32(table.data() + 4) != table_version) return std::unexpected("unknown table version");
    TimeZoneFinder finder;
    finder.quantum_ = read_u32(table.data() + 8);
    finder.source_quantum_ = read_u32(table.data() + 12);
    // Points are kept in source units, which must fit 32 bits.
    if (finder.quantum_ == 0 || finder.source_quantum_ < finder.quantum_ || finder.source_quantum_ > 10'000'000 ||
        finder.source_quantum_ % finder.quantum_ != 0) {
      return std::unexpected("bad grid");
    }
    std::array<std::span<const std::uint8_t>, stream_count> compressed;
    std::array<std::size_t, stream_count> sizes{};
    std::size_t offset = header_size;
    for (std::size_t i = 0; i < stream_count; ++i) {
      sizes[i] = read_u32(table.data() + 16 + 8 * i);
      const std::size_t length = read_u32(table.data() + 20 + 8 * i);
      if (sizes[i] > largest_stream || length > table.size() - offset) return std::unexpected("bad sizes");
      compressed[i] = table.subspan(offset, length);
      offset += length;
    }
    if (offset != table.size()) return std::unexpected("bad sizes");

    // The structure is small and read in every order; the coordinates are inflated as they are read.
    std::vector<std::uint8_t> structure(sizes[0]);
    uLongf inflated = sizes[0];
    if (uncompress(structure.data(), &inflated, compressed[0].data(), compressed[0].size()) != Z_OK ||
        inflated != sizes[0]) {
      return std::unexpected("damaged compressed data");
    }
    TimeZoneTableReader reader(finder, structure, compressed[1], sizes[1], compressed[2], sizes[2]);
    if (auto error = reader.read_all()) return std::unexpected(std::move(*error));
    return finder;
  }

 private:
  TimeZoneTableReader(TimeZoneFinder& finder, std::span<const std::uint8_t> structure,
                      std::span<const std::uint8_t> xs, std::size_t xs_size, std::span<const std::uint8_t> ys,
                      std::size_t ys_size)
      : f_(finder), structure_(structure), xs_(xs, xs_size), ys_(ys, ys_size) {}

  // Big arrays get pages of their own, which the kernel may back with huge pages and which are
  // faulted in by one call: faulting tens of megabytes in 4 KiB at a time takes longer than
  // decoding them. Both requests are advice; the memory works without them.
  static Block allocate_pages(std::size_t bytes) {
    bytes = std::max<std::size_t>(bytes, 1);
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
    madvise(block, bytes, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    madvise(block, bytes, MADV_POPULATE_WRITE);
#endif
    return Block(static_cast<std::byte*>(block), {bytes});
  }

  // Starts the lifetime of count objects of T at the block's offset and moves the offset past them.
  template <class T>
  static std::span<T> carve(std::byte* block, std::size_t& offset, std::size_t count) {
    static_assert(std::is_trivially_default_constructible_v<T> && alignof(T) <= 4 && sizeof(T) % 4 == 0);
    T* first = new (block + offset) T[count];
    offset += count * sizeof(T);
    return {first, count};
  }

  std::optional<std::string> read_all() {
    if (!read_totals() || !read_names() || !read_lists() || !read_nodes() || !read_cells()) {
      return "damaged structure";
    }
    if (point_count_ != f_.points_.size() || arc_count_ != f_.arcs_.size() || ref_count_ != f_.refs_.size()) {
      return "wrong totals";
    }
    f_.chunks_ = f_.chunks_.first(chunk_count_);
    if (!structure_.finished() || !xs_.finished() || !ys_.finished()) return "damaged or trailing data";
    if (!children_valid()) return "bad quadtree";
    return std::nullopt;
  }

  // The totals of the big arrays, so that they take one block.
  bool read_totals() {
    const auto points = structure_.next();
    const auto arcs = structure_.next();
    const auto refs = structure_.next();
    if (structure_.failed() || points > xs_.size() || arcs > structure_.remaining() ||
        refs > structure_.remaining()) {
      return false;
    }
    // An arc of n points has at most n / edges_per_chunk + 1 chunks.
    const std::size_t chunks = arcs + points / edges_per_chunk;
    const std::size_t bytes = points * sizeof(TimeZoneFinder::Point) + chunks * sizeof(TimeZoneFinder::Chunk) +
                              arcs * sizeof(TimeZoneFinder::Arc) + refs * sizeof(std::uint32_t);
    f_.block_ = allocate_pages(bytes);
    std::size_t offset = 0;
    f_.points_ = carve<TimeZoneFinder::Point>(f_.block_.get(), offset, points);
    f_.chunks_ = carve<TimeZoneFinder::Chunk>(f_.block_.get(), offset, chunks);
    f_.arcs_ = carve<TimeZoneFinder::Arc>(f_.block_.get(), offset, arcs);
    f_.refs_ = carve<std::uint32_t>(f_.block_.get(), offset, refs);
    return true;
  }

  bool read_names() {
    const auto count = structure_.next_count();
    if (count == 0) return false;
    f_.names_.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
      const auto bytes = structure_.take(structure_.next_count());
      if (structure_.failed() || bytes.empty()) return false;
      f_.names_.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    return true;
  }

  bool read_zone(std::uint32_t& zone) {
    const auto z = structure_.next();
    if (z >= f_.names_.size()) return false;
    zone = static_cast<std::uint32_t>(z);
    return true;
  }

  bool read_lists() {
    const auto count = structure_.next_count();
    f_.list_starts_.reserve(count + 1);
    for (std::uint64_t i = 0; i < count; ++i) {
      f_.list_starts_.push_back(static_cast<std::uint32_t>(f_.list_zones_.size()));
      const auto n = structure_.next_count();
      for (std::uint64_t k = 0; k < n; ++k) {
        if (!read_zone(f_.list_zones_.emplace_back())) return false;
      }
    }
    f_.list_starts_.push_back(static_cast<std::uint32_t>(f_.list_zones_.size()));
    return !structure_.failed();
  }

  bool read_nodes() {
    const auto count = structure_.next_count();
    if (count == 0 || count > std::numeric_limits<std::uint32_t>::max() / 4) return false;
    f_.nodes_.resize(count);
    for (auto& children : f_.nodes_) {
      for (auto& child : children) {
        const auto v = structure_.next();
        if (v > std::numeric_limits<std::uint32_t>::max()) return false;
        child = static_cast<std::uint32_t>(v);
      }
    }
    return !structure_.failed();
  }

  // Children must point forwards (so every descent ends) and at things that exist.
  bool children_valid() const {
    for (std::size_t i = 0; i < f_.nodes_.size(); ++i) {
      for (const auto child : f_.nodes_[i]) {
        const std::size_t index = child >> 2;
        const bool ok = (child & 3) == sea         ? index == 0
                        : (child & 3) == node      ? index > i && index < f_.nodes_.size()
                        : (child & 3) == zone_list ? index + 1 < f_.list_starts_.size()
                                                   : index < f_.cells_.size();
        if (!ok) return false;
      }
    }
    return true;
  }

  bool read_cells() {
    const auto count = structure_.next_count();
    f_.cells_.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
      if (!read_cell()) return false;
    }
    return true;
  }

  bool read_cell() {
    const auto first_arc = arc_count_;
    const auto arc_count = structure_.next_count();
    TimeZoneFinder::Point anchor{0, 0};
    for (std::uint64_t a = 0; a < arc_count; ++a) {
      if (!read_arc(anchor)) return false;
    }
    TimeZoneFinder::Cell cell{static_cast<std::uint32_t>(f_.cell_zones_.size()), 0};
    const auto zone_count = structure_.next_count();
    for (std::uint64_t z = 0; z < zone_count; ++z) {
      TimeZoneFinder::CellZone zone{};
      if (!read_zone(zone.zone)) return false;
      zone.first_ref = static_cast<std::uint32_t>(ref_count_);
      const auto ref_count = structure_.next_count();
      if (ref_count > f_.refs_.size() - ref_count_) return false;
      std::uint64_t local = 0;
      for (std::uint64_t r = 0; r < ref_count; ++r) {
        local += structure_.next();
        if (local >= arc_count) return false;
        f_.refs_[ref_count_++] = static_cast<std::uint32_t>(first_arc + local);
      }
      zone.ref_count = static_cast<std::uint32_t>(ref_count);
      f_.cell_zones_.push_back(zone);
    }
    cell.zone_count = static_cast<std::uint32_t>(zone_count);
    f_.cells_.push_back(cell);
    return !structure_.failed();
  }

  bool read_arc(TimeZoneFinder::Point& anchor) {
    const auto point_count = structure_.next_count();
    if (point_count < 2 || point_count > f_.points_.size() - point_count_ || arc_count_ == f_.arcs_.size()) {
      return false;
    }
    const std::int64_t x_limit = 180 * f_.quantum_;
    const std::int64_t y_limit = 90 * f_.quantum_;
    const std::int64_t scale = f_.source_quantum_ / f_.quantum_;
    if (scratch_x_.size() < point_count) {
      scratch_x_.resize(point_count);
      scratch_y_.resize(point_count);
    }
    if (!xs_.read_signed(scratch_x_.data(), point_count) || !ys_.read_signed(scratch_y_.data(), point_count)) {
      return false;
    }
    std::int64_t step_x = step_x_;
    std::int64_t step_y = step_y_;
    std::int64_t x = anchor.x;
    std::int64_t y = anchor.y;
    const auto first_point = static_cast<std::uint32_t>(point_count_);
    TimeZoneFinder::Point* out = f_.points_.data() + first_point;
    for (std::uint64_t i = 0; i < point_count; ++i) {
      const std::int64_t ddx = scratch_x_[i];
      const std::int64_t ddy = scratch_y_[i];
      if (ddx < -4 * x_limit || ddx > 4 * x_limit || ddy < -4 * y_limit || ddy > 4 * y_limit) return false;
      step_x += ddx;
      step_y += ddy;
      x += step_x;
      y += step_y;
      if (std::abs(x) > x_limit || std::abs(y) > y_limit) return false;
      out[i] = {static_cast<std::int32_t>(x * scale), static_cast<std::int32_t>(y * scale)};
    }
    step_x_ = step_x;
    step_y_ = step_y;
    point_count_ += point_count;
    anchor = {static_cast<std::int32_t>(out[0].x / scale), static_cast<std::int32_t>(out[0].y / scale)};
    return add_chunks(first_point, static_cast<std::uint32_t>(point_count - 1));
  }

  bool add_chunks(std::uint32_t first_point, std::uint32_t edges) {
    constexpr auto none_low = std::numeric_limits<std::int32_t>::max();
    constexpr auto none_high = std::numeric_limits<std::int32_t>::min();
    TimeZoneFinder::Arc arc{none_low, none_high, none_low, none_high, static_cast<std::uint32_t>(chunk_count_), 0};
    for (std::uint32_t start = 0; start < edges; start += edges_per_chunk) {
      if (chunk_count_ == f_.chunks_.size()) return false;
      const std::uint32_t n = std::min(edges_per_chunk, edges - start);
      TimeZoneFinder::Chunk chunk{none_low, none_high, none_low, none_high, first_point + start, n};
      for (std::uint32_t i = first_point + start; i <= first_point + start + n; ++i) {
        const auto p = f_.points_[i];
        chunk.min_x = std::min(chunk.min_x, p.x);
        chunk.max_x = std::max(chunk.max_x, p.x);
        chunk.min_y = std::min(chunk.min_y, p.y);
        chunk.max_y = std::max(chunk.max_y, p.y);
      }
      arc.min_x = std::min(arc.min_x, chunk.min_x);
      arc.max_x = std::max(arc.max_x, chunk.max_x);
      arc.min_y = std::min(arc.min_y, chunk.min_y);
      arc.max_y = std::max(arc.max_y, chunk.max_y);
      f_.chunks_[chunk_count_++] = chunk;
      ++arc.chunk_count;
    }
    f_.arcs_[arc_count_++] = arc;
    return true;
  }

  TimeZoneFinder& f_;
  VarintReader structure_;
  InflatingReader xs_;
  InflatingReader ys_;
  std::size_t point_count_ = 0;  // filled so far
  std::size_t chunk_count_ = 0;
  std::size_t arc_count_ = 0;
  std::size_t ref_count_ = 0;
  std::vector<std::int64_t> scratch_x_;  // one arc's second differences
  std::vector<std::int64_t> scratch_y_;
  std::int64_t step_x_ = 0;  // the step between the last two points of the streams
  std::int64_t step_y_ = 0;
};

std::expected<TimeZoneFinder, std::string> TimeZoneFinder::decode(std::span<const std::uint8_t> table) {
  return TimeZoneTableReader::read(table);
}

std::span<const std::uint8_t> TimeZoneFinder::embedded_table() {
  return {corvale_time_zone_table_begin, corvale_time_zone_table_end};
}

const TimeZoneFinder* TimeZoneFinder::embedded() {
  static const std::optional<TimeZoneFinder> finder = []() -> std::optional<TimeZoneFinder> {
    auto decoded = decode(embedded_table());
    if (!decoded) {
      log::error(log_target, "time-zone table could not be read", {{"reason", decoded.error()}});
      return std::nullopt;
    }
    return std::move(*decoded);
  }();
  return finder ? &*finder : nullptr;
}

std::vector<std::string_view> TimeZoneFinder::zones_at(double lat, double lon) const {
  if (!(std::abs(lat) <= 90.0) || !(std::abs(lon) <= 180.0)) return {};
  // The data ends just short of the poles and the antimeridian; positions beyond take its edge.
  lat = std::clamp(lat, -edge_lat, edge_lat);
  lon = std::clamp(lon, -edge_lon, edge_lon);

  // Descend the quadtree, halving each cell in the order and arithmetic the data was cut with.
  double top = edge_lat, bottom = -edge_lat, left = -edge_lon, right = edge_lon;
  double mid_lat = 0.0, mid_lon = 0.0;
  std::uint32_t at = 0;
  for (;;) {
    const bool north = lat >= mid_lat;
    const bool east = lon >= mid_lon;
    (north ? bottom : top) = mid_lat;
    (east ? left : right) = mid_lon;
    const int quadrant = north ? (east ? 0 : 1) : (east ? 3 : 2);
    const std::uint32_t child = nodes_[at][quadrant];
    const std::uint32_t index = child >> 2;
    switch (child & 3) {
      case sea:
        return {};
      case zone_list: {
        std::vector<std::string_view> out;
        for (auto i = list_starts_[index]; i < list_starts_[index + 1]; ++i) out.push_back(names_[list_zones_[i]]);
        return out;
      }
      case clipped_cell: {
        // Compare at the source data's resolution. The cell's outline went through both grids,
        // so a position just inside the cell may lie just outside the outline: bring it onto it.
        const std::int64_t scale = source_quantum_ / quantum_;
        const auto snap = [this](double degrees) { return snap_to_source(degrees, source_quantum_); };
        const auto outline = [&](double degrees) { return divide_rounded(snap(degrees), scale) * scale; };
        const Point p{static_cast<std::int32_t>(std::clamp(snap(lon), outline(left), outline(right))),
                      static_cast<std::int32_t>(std::clamp(snap(lat), outline(bottom), outline(top)))};
        std::vector<std::string_view> out;
        const Cell& cell = cells_[index];
        for (auto z = cell.first_zone; z < cell.first_zone + cell.zone_count; ++z) {
          if (contains(cell_zones_[z], p)) out.push_back(names_[cell_zones_[z].zone]);
        }
        return out;
      }
      default:
        at = index;
        mid_lat = (top + bottom) / 2;
        mid_lon = (left + right) / 2;
    }
  }
}

// Even-odd rule over the zone's arcs in the cell, with a ray from p towards growing x; a point on
// an edge is contained. Exact in integers.
bool TimeZoneFinder::contains(const CellZone& zone, Point p) const {
  bool inside = false;
  for (auto r = zone.first_ref; r < zone.first_ref + zone.ref_count; ++r) {
    const Arc& arc = arcs_[refs_[r]];
    if (p.y < arc.min_y || p.y > arc.max_y || p.x > arc.max_x) continue;
    for (auto c = arc.first_chunk; c < arc.first_chunk + arc.chunk_count; ++c) {
      const Chunk& chunk = chunks_[c];
      if (p.y < chunk.min_y || p.y > chunk.max_y || p.x > chunk.max_x) continue;
      for (auto i = chunk.first_point; i < chunk.first_point + chunk.edge_count; ++i) {
        const Point a = points_[i];
        const Point b = points_[i + 1];
        if ((a.y > p.y) != (b.y > p.y)) {
          const std::int64_t cross = std::int64_t{b.x - a.x} * (p.y - a.y) - std::int64_t{b.y - a.y} * (p.x - a.x);
          if (cross == 0) return true;
          if ((cross > 0) == (b.y > a.y)) inside = !inside;
        } else if (a.y == p.y) {
          if (b.y == p.y ? std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) : a.x == p.x) return true;
        } else if (b.y == p.y && b.x == p.x) {
          return true;
        }
      }
    }
  }
  return inside;
}

std::optional<std::string> lookup_time_zone(double lat, double lon) {
  if (!(std::abs(lat) <= 90.0) || !(std::abs(lon) <= 180.0)) return std::nullopt;
  const TimeZoneFinder* finder = TimeZoneFinder::embedded();
  if (finder == nullptr) return std::nullopt;
  const auto zones = finder->zones_at(lat, lon);
  if (zones.size() != 1) return std::nullopt;
  return std::string(zones.front());
}

}  // namespace corvale_core
