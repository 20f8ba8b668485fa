/*
 * Follows logger bytes on their way to per-channel samples. XrkWriter builds the byte stream,
 * decode_xrk_sample_records turns it into named series with the help of channel definitions and
 * optional groups, and samples_of picks out one series to compare. The last tests start from
 * hand-made series and cover the steps after decoding: find the recording span, clip the series to
 * it, choose time zero, shift the times and drop empty channels. Record times are milliseconds in
 * the bytes and seconds in the results.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "testkit/xrk_writer.hpp"
#include "xrk_parser.hpp"

namespace corvale_core {
namespace {

using namespace std::string_view_literals;
using testkit::Bytes;
using testkit::XrkWriter;

// The short name is copied before the long name takes the string by move; in the other order it
// would be read from a moved-from string. The period spaces the values of a multi-value record.
XrkChannelDef def(std::uint32_t index, std::string name, unsigned width = 2, std::optional<double> period = 0.1) {
  XrkChannelDef d;
  d.index = index;
  d.short_name = name;
  d.long_name = std::move(name);
  d.sample_width = width;
  d.period_s = period;
  return d;
}

// Copies the first series of this name into a vector that compares with a literal list. A missing
// name records a failure and returns an empty list, so the test goes on.
std::vector<TimedValue> samples_of(const ChannelSeries& series, std::string_view name) {
  for (const NamedSeries& one : series) {
    if (one.name == name) return {one.samples.begin(), one.samples.end()};
  }
  ADD_FAILURE() << "no series " << name;
  return {};
}

std::vector<TimedValue> as_vector(const SampleList& samples) { return {samples.begin(), samples.end()}; }

TEST(XrkSamples, DecodesEveryRecordKindAndWidth) {
  const std::vector<std::int64_t> many{10, -20, 30};
  // The values need their width and sign: 5,000,000,000 does not fit in 32 bits, nor -70000 in 16.
  const Bytes bytes = XrkWriter()
                          .sample(1, 1500, -1, 1)               // 1-byte 0xFF is -1
                          .sample(2, 1000, -300, 2)
                          .sample(3, 2000, -70000, 4)
                          .sample(4, 2500, 5'000'000'000, 8)
                          .samples(2, 3000, many, 2)             // three values at the period
                          .samples(2, 4000, {}, 2)               // k = 0 adds nothing
                          .bytes();
  const std::vector<XrkChannelDef> defs{def(1, "One", 1), def(2, "Two", 2), def(3, "Four", 4), def(4, "Eight", 8)};
  auto series = decode_xrk_sample_records(bytes, defs);
  ASSERT_TRUE(series);
  ASSERT_EQ(series->size(), 4u);
  EXPECT_EQ(samples_of(*series, "One"), (std::vector<TimedValue>{{1.5, -1.0}}));
  // The record at 3 s places its values at 3.0 + k x 0.1. The times are written as sums because in
  // doubles such a sum need not equal the literal 3.2.
  EXPECT_EQ(samples_of(*series, "Two"),
            (std::vector<TimedValue>{{1.0, -300.0}, {3.0, 10.0}, {3.0 + 0.1, -20.0}, {3.0 + 2 * 0.1, 30.0}}));
  EXPECT_EQ(samples_of(*series, "Four"), (std::vector<TimedValue>{{2.0, -70000.0}}));
  EXPECT_EQ(samples_of(*series, "Eight"), (std::vector<TimedValue>{{2.5, 5e9}}));
}

TEST(XrkSamples, RecordsOutOfOrderAreSortedStably) {
  // Neighbours swapped all along, one record far ahead of its place, and two records of one time
  // (which keep their file order).
  XrkWriter writer;
  writer.sample(1, 5000, 500);
  // Writes 10 ms before 0 ms, 30 before 20 and so on, so each pair is out of order.
  for (std::uint32_t i = 0; i < 200; i += 2) writer.sample(1, (i + 1) * 10, i + 1).sample(1, i * 10, i);
  writer.sample(1, 100, -1).sample(1, 100, -2);
  auto series = decode_xrk_sample_records(writer.bytes(), std::vector{def(1, "One")});
  ASSERT_TRUE(series);
  std::vector<TimedValue> expected;
  for (std::uint32_t i = 0; i < 200; ++i) {
    expected.push_back({i / 100.0, static_cast<double>(i)});
    // Time 0.1 s occurs three times: 10 from the writing loop, then -1 and -2 written after it. An
    // unstable sort could swap them.
    if (i == 10) {
      expected.push_back({0.1, -1.0});
      expected.push_back({0.1, -2.0});
    }
  }
  expected.push_back({5.0, 500.0});
  EXPECT_EQ(samples_of(*series, "One"), expected);
}

TEST(XrkSamples, ScaleHalfFloatsAndChannelsWithoutPeriod) {
  XrkChannelDef half = def(1, "Half");
  half.value_type = XrkValueType::half_float;
  XrkChannelDef volts = def(2, "Battery", 2);
  volts.scale = 0.001;
  // The list holds signed values, so 0xC000 is given as the negative number with the same 16 bits.
  // As half floats the patterns are 1, -2, infinity and the smallest subnormal, 2^-24.
  const std::vector<std::int64_t> raw{0x3C00, 0xC000 - 0x10000, 0x7C00, 0x0001};
  const std::vector<std::int64_t> slow{1, 2};
  const Bytes bytes =
      XrkWriter().samples(1, 0, raw, 2).sample(2, 0, 12'600, 2).samples(3, 5000, slow, 2).bytes();
  auto series = decode_xrk_sample_records(bytes, std::vector{half, volts, def(3, "NoPeriod", 2, std::nullopt)});
  ASSERT_TRUE(series);
  const auto h = samples_of(*series, "Half");
  ASSERT_EQ(h.size(), 4u);
  EXPECT_EQ(h[0].value, 1.0);
  EXPECT_EQ(h[1].value, -2.0);
  EXPECT_EQ(h[2].value, std::numeric_limits<double>::infinity());
  EXPECT_EQ(h[3].value, std::ldexp(1.0, -24));
  // NaN equals nothing, itself included, so it cannot be checked with EXPECT_EQ.
  EXPECT_TRUE(std::isnan(decode_half_float(0x7C01)));
  EXPECT_DOUBLE_EQ(samples_of(*series, "Battery")[0].value, 12.6);
  // Without a period there is nothing to space the values by, so both take the record's own time.
  EXPECT_EQ(samples_of(*series, "NoPeriod"), (std::vector<TimedValue>{{5.0, 1.0}, {5.0, 2.0}}));
}

TEST(XrkSamples, DamagedAndUnknownRecordsCostOneByte) {
  XrkWriter writer;
  writer.sample(9, 100, 5, 2);                     // unknown channel: stepped over byte by byte
  // The sv suffix keeps the zero bytes inside the literal; a C string would end at the first one.
  // The next record starts right where the closing byte is missing, so skipping a whole record
  // length here would swallow its opening byte and lose the 6.
  writer.raw("(S\x01\x00\x00\x00\x01\x00\x07\x00"sv);  // closing byte missing
  writer.sample(1, 200, 6, 2);
  writer.raw("(M");                                 // a record cut short at the end
  const Bytes bytes = writer.bytes();
  auto series = decode_xrk_sample_records(bytes, std::vector{def(1, "One")});
  ASSERT_TRUE(series);
  EXPECT_EQ(samples_of(*series, "One"), (std::vector<TimedValue>{{0.2, 6.0}}));
}

TEST(XrkSamples, RecordsInsideChunksAreNotSamples) {
  XrkWriter inner;
  // A well-formed sample of a known channel, so only the chunk around it keeps it out. A decoder
  // that searched the payload byte by byte would report 5 at 0.1 s.
  inner.sample(1, 100, 5, 2);
  const Bytes payload = inner.bytes();
  const Bytes bytes = XrkWriter().chunk("XYZ", payload).sample(1, 300, 7, 2).bytes();
  auto series = decode_xrk_sample_records(bytes, std::vector{def(1, "One")});
  ASSERT_TRUE(series);
  EXPECT_EQ(samples_of(*series, "One"), (std::vector<TimedValue>{{0.3, 7.0}}));
}

TEST(XrkSamples, LaterDefinitionOfANumberGetsTheSamplesAndSharedNamesShareASeries) {
  const Bytes bytes = XrkWriter().sample(1, 300, 1, 2).sample(2, 100, 2, 2).sample(1, 200, 3, 2).bytes();
  // Number 1 is defined twice and the later name wins, so First gets no series. Number 2 shares
  // the name Second, so its sample at 0.1 s is merged by time ahead of those of number 1.
  auto series = decode_xrk_sample_records(bytes, std::vector{def(1, "First"), def(1, "Second"), def(2, "Second")});
  ASSERT_TRUE(series);
  ASSERT_EQ(series->size(), 1u);
  EXPECT_EQ(series->front().name, "Second");
  EXPECT_EQ(as_vector(series->front().samples), (std::vector<TimedValue>{{0.1, 2.0}, {0.2, 3.0}, {0.3, 1.0}}));
}

TEST(XrkSamples, SampleCountIsLimited) {
  // 7,999,999 values in (M records, then a record of two more: the counter reaches 8,000,001.
  XrkWriter writer;
  const std::vector<std::int64_t> block(65'535, 1);
  std::uint64_t written = 0;
  // Stops before a block would pass 7,999,999: 122 blocks give 7,995,270 values, and the other
  // 4,729 go in a shorter record.
  while (written + block.size() <= 7'999'999) {
    writer.samples(1, 0, block, 1);
    written += block.size();
  }
  const std::vector<std::int64_t> rest(7'999'999 - written, 1);
  writer.samples(1, 0, rest, 1);
  const std::vector<std::int64_t> two{1, 2};
  const Bytes over = writer.samples(1, 0, two, 1).bytes();
  EXPECT_EQ(to_string(decode_xrk_sample_records(over, std::vector{def(1, "One", 1)}).error()),
            "file exceeds a parse limit: MAX_PARSE_SAMPLES is 8000000, the file has at least 8000001");
}

XrkChannelDef float_def(std::uint32_t index, std::string name) {
  XrkChannelDef d = def(index, std::move(name), 4);
  d.value_type = XrkValueType::float32;
  return d;
}

TEST(XrkGroups, GroupChunkAsTheLoggerWritesIt) {
  const std::vector<std::uint16_t> members{30, 40, 42, 75};
  const Bytes logged{0x3c, 0x68, 0x47, 0x52, 0x50, 0x00, 0x0c, 0x00, 0x00, 0x00, 0x01, 0x3e, 0x65, 0x00, 0x04, 0x00,
                     0x1e, 0x00, 0x28, 0x00, 0x2a, 0x00, 0x4b, 0x00, 0x3c, 0x47, 0x52, 0x50, 0x00, 0x24, 0x01, 0x3e};
  EXPECT_EQ(testkit::xrk_chunk("GRP", testkit::xrk_group_payload(101, members), 1), logged);

  Bytes short_payload = testkit::xrk_group_payload(7, members);
  short_payload.pop_back();  // four members announced, three and a half written
  // The first payload is cut out of the logged chunk because chunk() adds its own framing. The
  // truncated payload and the three-byte one, too short for an id and a count, yield no group,
  // while a group with zero members is kept.
  const Bytes bytes = XrkWriter()
                          .chunk("GRP", std::span(logged).subspan(12, 12))
                          .chunk("GRP", short_payload)
                          .chunk("GRP", Bytes{1, 0, 0})
                          .group(102, {})
                          .bytes();
  XrkChunkList chunks;
  // Fills the chunk list from which the groups are read, so it has to run first.
  ASSERT_TRUE(walk_xrk_chunks(bytes, 0, false, 0, chunks));
  EXPECT_EQ(read_xrk_groups(chunks), (std::vector<XrkGroup>{{101, members}, {102, {}}}));
}

TEST(XrkGroups, GroupRecordAsTheLoggerWritesIt) {
  const Bytes record{0x28, 0x47, 0xf7, 0xaf, 0x03, 0x00, 0x65, 0x00, 0x00, 0x20, 0x06, 0x45, 0xae,
                     0x47, 0x71, 0x42, 0x9e, 0xef, 0x87, 0x3f, 0x69, 0x11, 0x03, 0x42, 0x29};
  const std::vector<XrkChannelDef> defs{float_def(30, "A"), float_def(40, "B"), float_def(42, "C"), float_def(75, "D")};
  // The record names only the group; the order of the members decides which channel gets which
  // four bytes.
  const std::vector<XrkGroup> groups{{101, {30, 40, 42, 75}}};
  auto series = decode_xrk_sample_records(record, defs, groups);
  ASSERT_TRUE(series);
  const std::pair<const char*, float> expected[] = {{"A", 2146.0f}, {"B", 60.32f}, {"C", 1.0620f}, {"D", 32.767f}};
  for (const auto& [name, value] : expected) {
    const auto samples = samples_of(*series, name);
    ASSERT_EQ(samples.size(), 1u) << name;
    EXPECT_EQ(samples[0].time, 241.655) << name;
    // The values were stored as 32-bit floats, so they are narrowed back before comparing with
    // float literals.
    EXPECT_FLOAT_EQ(static_cast<float>(samples[0].value), value) << name;
  }
}

TEST(XrkGroups, MembersOfEveryKindShareTheRecordTimeAndAreSorted) {
  XrkChannelDef half = def(2, "Half");
  half.value_type = XrkValueType::half_float;
  XrkChannelDef gps = def(4, "GPS Speed", 4);
  gps.value_type = XrkValueType::gps_record;
  const std::vector<XrkChannelDef> defs{float_def(1, "Float"), half, def(3, "Int", 1), gps};
  const std::vector<XrkGroup> groups{{200, {1, 2, 3, 4}}};
  // Packs one value per member in the group's order, 4 + 2 + 1 + 4 bytes. The GPS member's bytes
  // must be there although they give no series, or the closing byte would not be where the
  // members' widths put it.
  const auto values = [](float f, std::uint16_t half_bits, std::int8_t i) {
    Bytes out;
    testkit::put_f32(out, f);
    testkit::put_u16(out, half_bits);
    testkit::put_int(out, i, 1);
    testkit::put_u32(out, 0xFFFFFFFF);
    return out;
  };
  // The later record is written first, so the members' series have to be sorted.
  const Bytes bytes = XrkWriter()
                          .group_record(200, 2000, values(-1.5f, 0xC000, -3))
                          .group_record(200, 1000, values(0.25f, 0x3C00, 7))
                          .bytes();
  auto series = decode_xrk_sample_records(bytes, defs, groups);
  ASSERT_TRUE(series);
  // The channels' period (0.1 s) does not spread a group's values.
  EXPECT_EQ(samples_of(*series, "Float"), (std::vector<TimedValue>{{1.0, 0.25}, {2.0, -1.5}}));
  EXPECT_EQ(samples_of(*series, "Half"), (std::vector<TimedValue>{{1.0, 1.0}, {2.0, -2.0}}));
  EXPECT_EQ(samples_of(*series, "Int"), (std::vector<TimedValue>{{1.0, 7.0}, {2.0, -3.0}}));
  EXPECT_EQ(series->size(), 3u);  // the GPS channel's values come from the GPS records
}

TEST(XrkGroups, BrokenGroupsAndRecordsAreSkipped) {
  const std::vector<XrkChannelDef> defs{def(1, "One"), def(2, "Two")};
  Bytes two_values;
  testkit::put_int(two_values, 11, 2);
  testkit::put_int(two_values, 22, 2);
  Bytes unclosed = XrkWriter().group_record(10, 500, two_values).bytes();
  unclosed.back() = 'x';
  // Each case appends something broken to the same two good records and expects the same result,
  // so broken input neither adds values nor costs earlier ones. In the first case channel 9 has no
  // definition, which leaves the length of group 11's record unknown.
  const struct {
    const char* what;
    std::vector<XrkGroup> groups;
    Bytes broken;
  } cases[] = {
      {"a group naming an unknown channel", {{10, {1, 2}}, {11, {1, 9}}},
       XrkWriter().group_record(11, 500, two_values).bytes()},
      {"a record of an unknown group", {{10, {1, 2}}}, XrkWriter().group_record(12, 500, two_values).bytes()},
      {"a record without its closing byte", {{10, {1, 2}}}, unclosed},
      {"a record cut short at the end", {{10, {1, 2}}}, Bytes{'(', 'G', 1, 0, 0, 0, 10, 0, 5}},
  };
  for (const auto& c : cases) {
    Bytes bytes = XrkWriter().group_record(10, 100, two_values).sample(1, 200, 5).bytes();
    bytes.insert(bytes.end(), c.broken.begin(), c.broken.end());
    auto series = decode_xrk_sample_records(bytes, defs, c.groups);
    ASSERT_TRUE(series) << c.what;
    // 11 comes from the group record and 5 from the plain sample: both kinds feed one series.
    EXPECT_EQ(samples_of(*series, "One"), (std::vector<TimedValue>{{0.1, 11.0}, {0.2, 5.0}})) << c.what;
    EXPECT_EQ(samples_of(*series, "Two"), (std::vector<TimedValue>{{0.1, 22.0}})) << c.what;
  }

  // A later group with the same id replaces the earlier one.
  const Bytes bytes = XrkWriter().group_record(10, 100, two_values).bytes();
  // With {2, 1} in force the first value, 11, goes to channel 2 and 22 to channel 1; the earlier
  // {1, 1} would give both to channel 1.
  auto series = decode_xrk_sample_records(bytes, defs, std::vector<XrkGroup>{{10, {1, 1}}, {10, {2, 1}}});
  ASSERT_TRUE(series);
  EXPECT_EQ(samples_of(*series, "Two"), (std::vector<TimedValue>{{0.1, 11.0}}));
  EXPECT_EQ(samples_of(*series, "One"), (std::vector<TimedValue>{{0.1, 22.0}}));
}

TEST(XrkGroups, GroupValuesCountAgainstTheSampleLimit) {
  // A channel whose values come from the GPS records keeps none, so the test holds no samples;
  // its values still count. 200 records of 40,000 values reach the limit exactly.
  XrkChannelDef gps = def(1, "GPS", 1);
  gps.value_type = XrkValueType::gps_record;
  // Listing channel 1 40,000 times makes one record count as 40,000 values.
  const std::vector<XrkGroup> groups{{5, std::vector<std::uint16_t>(40'000, 1)}};
  const Bytes values(40'000, 0);
  XrkWriter writer;
  for (int i = 0; i < 200; ++i) writer.group_record(5, 0, values);
  EXPECT_TRUE(decode_xrk_sample_records(writer.bytes(), std::vector{gps}, groups));
  // One more record on the same writer. It is counted as a whole, so the total goes from
  // 8,000,000, still accepted, to 8,040,000.
  EXPECT_EQ(to_string(decode_xrk_sample_records(writer.group_record(5, 0, values).bytes(), std::vector{gps}, groups)
                          .error()),
            "file exceeds a parse limit: MAX_PARSE_SAMPLES is 8000000, the file has at least 8040000");
}

TEST(XrkSamples, SpanClippingAndTimeZero) {
  // Fast channel from 10 s to 20 s; a slow channel with one sample far outside; GPS at 9 s.
  std::vector<XrkChannelDef> defs{def(1, "Fast", 2, 0.05), def(2, "Slow", 2, 2.0), def(3, "Fast", 2, 0.1)};
  ChannelSeries series{{"Fast", {{10.0, 1}, {20.0, 2}}}, {"Slow", {{5.0, 1}, {6.9, 2}, {7.0, 3}, {22.1, 4}, {22.2, 5}}}};
  XrkGpsFix fix;
  fix.time = 9.0;
  const std::vector<XrkGpsFix> fixes{fix};
  // Slow does not widen the span although its samples run from 5.0 to 22.2. Fast gives 10 to 20,
  // and the fix at 9 s moves the start back.
  const auto span = xrk_recording_span(defs, series, fixes);
  EXPECT_EQ(span, (TimeSpan{9.0, 20.0}));

  // Has to exist before the clipping, whose log messages it collects.
  log::Capture capture;
  clip_xrk_series(*span, defs, series);
  // Slow keeps 9 - 2 <= t <= 20 + 2.
  EXPECT_EQ(as_vector(series[1].samples), (std::vector<TimedValue>{{7.0, 3}}));
  const auto events = capture.with_message("Dropped channel samples outside the recording span");
  // One debug event for the clipped channel, then one warning that sums up. Fast lost nothing and
  // gets no event; Slow lost 5.0, 6.9, 22.1 and 22.2.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].level, log::Level::debug);
  EXPECT_EQ(events[0].field("channel"), "Slow");
  EXPECT_EQ(events[0].field("dropped"), "4");
  EXPECT_EQ(events[1].level, log::Level::warn);
  EXPECT_EQ(events[1].field("clipped_channels"), "1");
  EXPECT_EQ(events[1].field("first_channels"), "Slow");

  std::vector<XrkLap> laps{{12.0, 15.0, 1}};
  std::vector<XrkGpsFix> moved = fixes;
  // The span's start is chosen even though Slow still has a sample at 7.0, which is why the shift
  // has to clamp.
  EXPECT_EQ(xrk_time_zero(span, series, moved, laps), 9.0);
  shift_xrk_times(9.0, series, moved, laps);
  EXPECT_EQ(series[1].samples[0].time, 0.0);  // 7 - 9 clamps at 0
  EXPECT_EQ(series[0].samples[0].time, 1.0);
  EXPECT_EQ(laps[0], (XrkLap{3.0, 6.0, 1}));

  drop_empty_channels(series);
  EXPECT_EQ(series.size(), 2u);
  series[1].samples.clear();
  drop_empty_channels(series);
  EXPECT_EQ(series.size(), 1u);
}

TEST(XrkSamples, SlowChannelsOnlyGiveNoSpan) {
  std::vector<XrkChannelDef> defs{def(1, "Slow", 2, 1.0), def(2, "None", 2, std::nullopt)};
  ChannelSeries series{{"Slow", {{5.0, 1}}}, {"None", {{3.0, 1}}}};
  XrkGpsFix fix;
  fix.time = 4.0;
  const std::vector<XrkGpsFix> fixes{fix};
  // A period of 1 s is already too slow to set a span, a channel without a period does not count
  // either, and a fix alone is not enough.
  EXPECT_FALSE(xrk_recording_span(defs, series, fixes));
  // Without a span the earliest time is taken: 3.0 out of 5.0, 3.0 and the fix at 4.0. With no
  // samples or fixes the lap's start serves, and with nothing at all there is no time zero.
  EXPECT_EQ(xrk_time_zero(std::nullopt, series, fixes, {}), 3.0);
  const std::vector<XrkLap> laps{{7.0, 9.0, 1}};
  EXPECT_EQ(xrk_time_zero(std::nullopt, {}, {}, laps), 7.0);
  EXPECT_FALSE(xrk_time_zero(std::nullopt, {}, {}, {}));
}

TEST(XrkSamples, ClippingKeepsTheToleranceEdge) {
  std::vector<XrkChannelDef> defs{def(1, "Fast", 2, 0.5)};
  ChannelSeries series{{"Fast", {{0.0, 1}, {10.0, 2}, {10.5, 3}, {10.501, 4}}}};
  clip_xrk_series({0.0, 10.0}, defs, series);
  // The tolerance is one period, 0.5 s, with its edge included: 10.5 stays and 10.501 goes.
  EXPECT_EQ(series[0].samples.size(), 3u);
}

}  // namespace
}  // namespace corvale_core
