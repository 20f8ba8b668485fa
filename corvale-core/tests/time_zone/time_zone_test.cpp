/*
 * Checks the lookup from latitude and longitude to a time zone name, and the decoding of the
 * embedded table behind it. zones_at lists the zones a position touches, and lookup_time_zone
 * gives a name only where the answer is a single zone. The first tests compare answers with known
 * places and a reference list. The later ones damage the table, first as raw bytes and then inside
 * its three compressed streams, which Repacker unpacks, changes and packs again with matching
 * sizes.
 */
#include "time_zone.hpp"
#include "testkit/source_paths.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace corvale_core {
namespace {

using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// An empty zone covers two different cases: no zone at the position, as at sea, and a position on
// a border between zones.
struct Place {
  const char* what;
  double lat;
  double lon;
  std::optional<std::string> zone;
};

// The static table is built on the first call, and the language makes that safe when several
// threads call at once, as the concurrent test does. The close pairs show how sharp the borders
// are: 22.00001 N is Cairo, 21.99999 N is Khartoum, and 22 N itself has no single answer.
const std::vector<Place>& places() {
  static const std::vector<Place> table = {
      {"kart track at Lonato, Italy", 45.4350, 10.4964, "Europe/Rome"},
      {"Suzuka, Japan", 34.8431, 136.5407, "Asia/Tokyo"},
      {"Interlagos, Brazil", -23.7036, -46.6997, "America/Sao_Paulo"},
      {"Granja Viana, Brazil", -23.5896, -46.8402, "America/Sao_Paulo"},
      {"Greenwich", 51.4779, -0.0015, "Europe/London"},
      {"on the edge of a data cell in Piedmont, Italy", 44.85195475728831, 7.0312461937499995, "Europe/Rome"},
      {"just north of the Egypt-Sudan line", 22.00001, 28.0, "Africa/Cairo"},
      {"just south of the Egypt-Sudan line", 21.99999, 28.0, "Africa/Khartoum"},
      {"just west of 154 E, Papua New Guinea", -3.7, 153.99999, "Pacific/Port_Moresby"},
      {"just east of 154 E, Papua New Guinea", -3.7, 154.00001, "Pacific/Bougainville"},
      {"the south pole's corner of the data", -90.0, 180.0, "Antarctica/McMurdo"},
      {"the south pole, west end", -90.0, -180.0, "Antarctica/McMurdo"},
      {"mid-Atlantic", 30.0, -40.0, std::nullopt},
      {"Gulf of Guinea", 0.0, 0.0, std::nullopt},
      {"north pole, antimeridian", 90.0, 180.0, std::nullopt},
      {"on the Egypt-Sudan line (22 N)", 22.0, 28.0, std::nullopt},
      {"on the 154 E line in Papua New Guinea", -3.7, 154.0, std::nullopt},
      {"on a slanted Latvia-Lithuania border edge", 56.3724, 23.28351, std::nullopt},
      {"on a France-Italy border corner", 45.83615, 6.85435, std::nullopt},
  };
  return table;
}

TEST(TimeZone, KnownPlacesSeaAndBorders) {
  for (const auto& place : places()) {
    EXPECT_EQ(lookup_time_zone(place.lat, place.lon), place.zone) << place.what;
  }
}

// The table keeps the source's answers away from the boundaries, which it may move by a few metres.
TEST(TimeZone, AgreesWithTheSourceDataAwayFromBoundaries) {
  std::ifstream in(testkit::source_dir() / "corvale-core/tests/time_zone/reference_positions.txt");
  ASSERT_TRUE(in.is_open());
  std::string line;
  int checked = 0;
  while (std::getline(in, line)) {
    // Each line holds latitude, longitude and zone, separated by spaces. Empty lines and those
    // starting with # are skipped and not counted.
    if (line.empty() || line.front() == '#') continue;
    std::istringstream fields(line);
    double lat = 0;
    double lon = 0;
    std::string zone;
    ASSERT_TRUE(fields >> lat >> lon >> zone) << line;
    // A dash in the file means that no zone is expected.
    const auto expected = zone == "-" ? std::nullopt : std::optional<std::string>(zone);
    EXPECT_EQ(lookup_time_zone(lat, lon), expected) << line;
    ++checked;
  }
  // The count guards against a shortened file, with which the loop would pass after checking too
  // little.
  EXPECT_EQ(checked, 1000);
}

TEST(TimeZone, BorderPositionsLieInBothZonesAndSeaInNone) {
  // These are the border and sea positions for which the single lookup gives no answer. Here the
  // two cases can be told apart: two names on a border, none at sea. The order of the names does
  // not matter.
  const TimeZoneFinder* finder = TimeZoneFinder::embedded();
  ASSERT_NE(finder, nullptr);
  EXPECT_THAT(finder->zones_at(22.0, 28.0), UnorderedElementsAre("Africa/Cairo", "Africa/Khartoum"));
  EXPECT_THAT(finder->zones_at(-3.7, 154.0), UnorderedElementsAre("Pacific/Port_Moresby", "Pacific/Bougainville"));
  EXPECT_THAT(finder->zones_at(56.3724, 23.28351), UnorderedElementsAre("Europe/Riga", "Europe/Vilnius"));
  EXPECT_THAT(finder->zones_at(45.83615, 6.85435), UnorderedElementsAre("Europe/Paris", "Europe/Rome"));
  EXPECT_THAT(finder->zones_at(30.0, -40.0), IsEmpty());
  EXPECT_THAT(finder->zones_at(90.0, 180.0), IsEmpty());
}

TEST(TimeZone, OutOfRangeAndNonNumbersAnswerNone) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The first four lie just outside the limits; the limits themselves are valid, as the south pole
  // entries at -90 and 180 show. Not-a-number needs its own cases because it compares false with
  // everything, so a test for too small or too large does not catch it.
  const std::vector<std::pair<double, double>> positions = {
      {90.0001, 0.0}, {-90.0001, 0.0}, {0.0, -180.5}, {0.0, 180.0001}, {nan, 10.0}, {45.0, nan}, {inf, 0.0}, {0.0, -inf},
  };
  for (const auto& [lat, lon] : positions) {
    EXPECT_EQ(lookup_time_zone(lat, lon), std::nullopt) << lat << ", " << lon;
    EXPECT_THAT(TimeZoneFinder::embedded()->zones_at(lat, lon), IsEmpty()) << lat << ", " << lon;
  }
}

// Every thread may be the first caller: all wait for the one decoding and see the same table.
TEST(TimeZone, ConcurrentFirstLookupsAgree) {
  constexpr int thread_count = 8;
  // Sized before the threads start, so each one appends to its own element and the outer vector
  // never moves. No lock is needed.
  std::vector<std::vector<std::optional<std::string>>> answers(thread_count);
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t) {
    // The index is captured by value because the loop goes on changing its own variable while the
    // threads run.
    threads.emplace_back([&answers, t] {
      for (const auto& place : places()) answers[t].push_back(lookup_time_zone(place.lat, place.lon));
    });
  }
  // All threads must have finished before their answers are read.
  for (auto& thread : threads) thread.join();
  for (const auto& answer : answers) {
    ASSERT_EQ(answer.size(), places().size());
    for (std::size_t i = 0; i < answer.size(); ++i) EXPECT_EQ(answer[i], places()[i].zone) << places()[i].what;
  }
}

TEST(TimeZone, DamagedTablesAreRejected) {
  const auto table = TimeZoneFinder::embedded_table();
  ASSERT_GT(table.size(), 1000u);
  EXPECT_LT(table.size(), std::size_t{8} << 20);
  // The intact table has to decode first; otherwise the rejections below would prove nothing.
  ASSERT_TRUE(TimeZoneFinder::decode(table).has_value());

  const std::vector<std::uint8_t> original(table.begin(), table.end());
  // Each change works on a fresh copy, so the damages do not add up. True means that decoding
  // refused the copy.
  auto damaged = [&](auto change) {
    auto copy = original;
    change(copy);
    return !TimeZoneFinder::decode(copy).has_value();
  };
  EXPECT_TRUE(damaged([](auto& t) { t.clear(); }));
  // One byte less than the 40 bytes of the header.
  EXPECT_TRUE(damaged([](auto& t) { t.resize(39); }));
  EXPECT_TRUE(damaged([](auto& t) { t.resize(t.size() / 2); }));
  // A single byte missing at the end or added there is enough, so the length must match exactly.
  EXPECT_TRUE(damaged([](auto& t) { t.pop_back(); }));
  EXPECT_TRUE(damaged([](auto& t) { t.push_back(0); }));
  EXPECT_TRUE(damaged([](auto& t) { t[0] = 'X'; }));                    // magic
  EXPECT_TRUE(damaged([](auto& t) { t[4] = 2; }));                      // version
  EXPECT_TRUE(damaged([](auto& t) { t[8] = 0; t[9] = 0; t[10] = 0; }));  // grid
  // Byte 19 is the highest of a little-endian 32-bit size that starts at byte 16. With 0x7f in it,
  // the table claims a structure of at least 2,130,706,432 bytes.
  EXPECT_TRUE(damaged([](auto& t) { t[19] = 0x7f; }));                  // structure size
  // An exclusive or with a value other than zero changes the byte whatever it was.
  EXPECT_TRUE(damaged([](auto& t) { t[t.size() / 2] ^= 0x55; }));        // compressed bytes
}

using Streams = std::array<std::vector<std::uint8_t>, 3>;  // structure, x, y
// The sizes start at byte 16 and take 8 bytes for each of the three streams: 16 + 3 * 8 = 40.
constexpr std::size_t header_size = 40;

// Reads four bytes, lowest first: 0x34, 0x12, 0, 0 give 0x1234. The last index, at + 3, must lie
// within the vector. The top byte is made unsigned before the shift, since as an int a value of
// 0x80 or more would reach the sign bit.
std::uint32_t u32_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// For stream i the header holds the unpacked size at 16 + 8 * i and the packed length at 20 + 8 *
// i. The packed streams follow the header back to back, so each one starts where the lengths
// before it add up to.
Streams unpack(const std::vector<std::uint8_t>& table) {
  Streams streams;
  std::size_t offset = header_size;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    streams[i].resize(u32_at(table, 16 + 8 * i));
    const std::size_t length = u32_at(table, 20 + 8 * i);
    // uncompress reads this as the room available and overwrites it with the number of bytes
    // written.
    uLongf size = streams[i].size();
    EXPECT_EQ(uncompress(streams[i].data(), &size, table.data() + offset, length), Z_OK);
    offset += length;
  }
  return streams;
}

// compressBound gives the largest size the result can have, so the buffer is big enough, and it is
// cut to the real length afterwards. Level 1 is the fastest. The packed bytes may differ from
// those in the original table, which does not matter because pack writes the new lengths.
std::vector<std::uint8_t> compressed(const std::vector<std::uint8_t>& stream) {
  uLongf length = compressBound(stream.size());
  std::vector<std::uint8_t> out(length);
  EXPECT_EQ(compress2(out.data(), &length, stream.data(), stream.size(), 1), Z_OK);
  out.resize(length);
  return out;
}

// Rebuilds a table around changed streams, so that the damage gets past the compression check.
// The streams are compressed once; a case recompresses only the stream it changes.
class Repacker {
 public:
  explicit Repacker(const std::vector<std::uint8_t>& table) : table_(table), streams_(unpack(table)) {
    for (std::size_t i = 0; i < streams_.size(); ++i) compressed_[i] = compressed(streams_[i]);
  }

  const std::vector<std::uint8_t>& stream(std::size_t i) const { return streams_[i]; }

  // The table with stream `i` replaced by `changed`.
  std::vector<std::uint8_t> with(std::size_t i, const std::vector<std::uint8_t>& changed) const {
    // Kept in a local variable because parts only points to it; it has to live until pack has
    // copied the bytes.
    const std::vector<std::uint8_t> recompressed = compressed(changed);
    std::array<const std::vector<std::uint8_t>*, 3> parts{};
    std::array<std::size_t, 3> sizes{};
    for (std::size_t k = 0; k < parts.size(); ++k) {
      parts[k] = k == i ? &recompressed : &compressed_[k];
      // The unpacked size follows the changed stream too, so the header agrees with the content
      // and the decoder gets past its size and compression checks.
      sizes[k] = k == i ? changed.size() : streams_[k].size();
    }
    return pack(parts, sizes);
  }
  // Packs the same content again. If this decodes, a later rejection comes from the damage and not
  // from the repacking.
  std::vector<std::uint8_t> unchanged() const { return with(0, streams_[0]); }

 private:
  // The header, then the parts, copied with memcpy: a vector's insert copies through memmove, which
  // the address sanitizer's runtime carries out a byte at a time.
  std::vector<std::uint8_t> pack(const std::array<const std::vector<std::uint8_t>*, 3>& parts,
                                 const std::array<std::size_t, 3>& sizes) const {
    std::size_t total = header_size;
    for (const auto* part : parts) total += part->size();
    std::vector<std::uint8_t> out(total);
    // The header is copied first, which keeps its leading 16 bytes as they were. The sizes are
    // written over the copy afterwards, so this order matters.
    std::memcpy(out.data(), table_.data(), header_size);
    std::size_t at = header_size;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      std::memcpy(out.data() + at, parts[i]->data(), parts[i]->size());
      at += parts[i]->size();
      // Writes both numbers lowest byte first, the layout that u32_at reads.
      for (std::size_t k = 0; k < 4; ++k) {
        out[16 + 8 * i + k] = static_cast<std::uint8_t>(sizes[i] >> (8 * k));
        out[20 + 8 * i + k] = static_cast<std::uint8_t>(parts[i]->size() >> (8 * k));
      }
    }
    return out;
  }

  // A reference, not a copy: the vector given to the constructor must outlive this object.
  const std::vector<std::uint8_t>& table_;
  Streams streams_;
  Streams compressed_;
};

TEST(TimeZone, DamagedStreamsAreRejectedOrStaySafe) {
  const auto embedded = TimeZoneFinder::embedded_table();
  const std::vector<std::uint8_t> table(embedded.begin(), embedded.end());
  const Repacker repack(table);
  ASSERT_TRUE(TimeZoneFinder::decode(repack.unchanged()).has_value());

  for (std::size_t i = 0; i < 3; ++i) {
    // This makes a copy, so the stream kept in repack stays intact for the next case.
    auto changed = repack.stream(i);
    // The header states the shorter size correctly, so the decoder has to notice from the content
    // that bytes are missing.
    changed.resize(changed.size() - 100);
    EXPECT_FALSE(TimeZoneFinder::decode(repack.with(i, changed)).has_value()) << "shorter stream " << i;
    changed = repack.stream(i);
    changed.push_back(0);
    EXPECT_FALSE(TimeZoneFinder::decode(repack.with(i, changed)).has_value()) << "longer stream " << i;
  }

  // Bytes across the totals, names, quadtree, cells and coordinates: whatever a damaged table
  // decodes to must stay within its arrays (the sanitizers watch).
  const std::vector<std::pair<std::size_t, double>> places_to_damage = {
      {0, 0.0}, {0, 0.001}, {0, 0.01}, {0, 0.3}, {0, 0.9}, {1, 0.5}, {2, 0.999},
  };
  // The second number is a fraction of the stream's length and stays below 1, so the index is
  // always in range: 0.5 damages the byte in the middle.
  for (const auto& [stream, where] : places_to_damage) {
    auto changed = repack.stream(stream);
    changed[static_cast<std::size_t>(where * static_cast<double>(changed.size()))] ^= 0xa5;
    const auto finder = TimeZoneFinder::decode(repack.with(stream, changed));
    // Both outcomes are accepted. A changed byte may still form a valid table, for instance with a
    // slightly moved coordinate.
    if (!finder) continue;
    // The zones returned may be wrong and are ignored; what counts is that the search runs through
    // without leaving its arrays.
    for (const auto& place : places()) finder->zones_at(place.lat, place.lon);
  }
}

}  // namespace
}  // namespace corvale_core
