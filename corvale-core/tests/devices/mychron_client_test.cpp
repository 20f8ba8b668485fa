/*
 * Drives the TCP client of a MyChron logger against a fake logger run by the test itself, and
 * checks the helpers under it without any connection. The usual download test builds
 * FakeLoggerOptions, starts a FakeLogger on them and calls download_first(), which gathers the
 * data or error text and the progress calls in an Outcome. The fake's own records, such as
 * acknowledgements and request codes, then show what the client sent. The last tests feed CSV text
 * straight to the inventory parser through inventory().
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "mychron_client.hpp"
#include "testkit/fake_logger.hpp"
#include "testkit/xrk_writer.hpp"

namespace corvale_core {
namespace {

using namespace std::chrono_literals;
using testkit::Bytes;
using testkit::FakeLogger;
using testkit::FakeLoggerOptions;

// A compressed logger file whose compressed size is about `inflated` bytes (the content barely
// compresses), opening with the "<hCNF" chunk.
Bytes xrz_file(std::size_t inflated) {
  Bytes raw = {'<', 'h', 'C', 'N', 'F'};
  // A fixed seed gives the same bytes on every run. The top byte of the state is used because the
  // low bits of such a generator repeat after short periods.
  std::uint32_t state = 12345;
  while (raw.size() < inflated) {
    state = state * 1103515245u + 12345u;
    raw.push_back(static_cast<std::uint8_t>(state >> 24));
  }
  return testkit::zlib_compress(raw);
}

FakeLoggerOptions with_file(Bytes data, std::string name = "a_0001.xrz") {
  FakeLoggerOptions options;
  options.files.push_back({std::move(name), std::move(data)});
  return options;
}

MyChronDownloadTimes quick_times(std::chrono::milliseconds timeout = 5s) {
  return {.timeout = timeout, .drain_quiet = 100ms, .close_pause = 5ms};
}

// The download of the fake's first file: its bytes or the error text, and the progress calls.
struct Outcome {
  std::expected<Bytes, std::string> data;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
};

// Downloads by the path the fake lists, "1:/mem/" and the name. The size announced to the client
// is listed_size where a test sets it, so a test can make the listing disagree with the data. Each
// progress call is recorded before on_block runs, so a call that triggers a stop is still counted.
Outcome download_first(FakeLogger& logger, const FakeLoggerOptions& options, const MyChronDownloadTimes& times,
                       const runtime::StopFlag& stop = {}, std::function<void(std::uint64_t)> on_block = {}) {
  Outcome outcome;
  const testkit::FakeLoggerFile& file = options.files.front();
  auto downloaded = download_mychron_file(
      logger.tcp_endpoint(), times, "1:/mem/" + file.name,
      [&](std::uint64_t received, std::uint64_t expected) {
        outcome.progress.emplace_back(received, expected);
        if (on_block) on_block(received);
      },
      stop, file.listed_size.value_or(file.data.size()));
  if (downloaded) {
    outcome.data = std::move(downloaded->data);
  } else {
    outcome.data = std::unexpected(to_string(downloaded.error()));
  }
  return outcome;
}

TEST(MyChronClient, InventoryListsTheLoggersFilesUnderAnUnboundedTimeOut) {
  FakeLoggerOptions options = with_file(xrz_file(100));
  options.files.push_back({"b_0002.xrz", xrz_file(200)});
  options.files.push_back({"COM1.xrz", xrz_file(10)});  // a reserved name is left out
  FakeLogger logger(options);
  // The page's time-out has no upper bound: the largest one must not overflow the clock.
  auto files = fetch_mychron_inventory(logger.tcp_endpoint(), mychron_timeout_ms(UINT64_MAX));
  ASSERT_TRUE(files.has_value()) << to_string(files.error());
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].path, "1:/mem/a_0001.xrz");
  EXPECT_EQ((*files)[0].size_bytes, options.files[0].data.size());
  EXPECT_EQ((*files)[1].name, "b_0002.xrz");
  EXPECT_EQ((*files)[1].track_name, "Lonato");
  EXPECT_EQ((*files)[1].lap_count, 12u);
  EXPECT_EQ((*files)[1].maxvel, 98.5);
  // Listing takes a single request: none of the preparation steps of a download are sent.
  EXPECT_EQ(logger.request_codes(), std::vector<std::uint32_t>{0x00020024});
}

TEST(MyChronClient, DownloadsInBlocksWithTheLoggersRealPacing) {
  // Real pauses: headers in their own segments, 45 to 135 ms before the rest, 134 ms inside frames.
  FakeLoggerOptions options = with_file(xrz_file(20'000));
  FakeLogger logger(options);
  // Setting the time-out alone leaves the drain and close pauses at their defaults, which have to
  // cope with the fake's unshortened pacing.
  const Outcome outcome = download_first(logger, options, {.timeout = 5s});
  ASSERT_TRUE(outcome.data.has_value()) << outcome.data.error();
  EXPECT_EQ(*outcome.data, options.files[0].data);
  const std::uint64_t size = options.files[0].data.size();
  // An acknowledgement carries the total received so far, not the size of the block. The file is a
  // little over 20'000 bytes, so it comes as 8192, 8192 and a rest; the last block completes it
  // and is not acknowledged. Progress also starts with a call at 0, which makes four calls for
  // three blocks.
  EXPECT_EQ(logger.acknowledgements(), (std::vector<std::uint32_t>{8192, 16384}));
  EXPECT_EQ(outcome.progress, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                                  {0, size}, {8192, size}, {16384, size}, {size, size}}));
  EXPECT_EQ(logger.connections(), 2u);
  EXPECT_EQ(logger.cut_frames(), 0u);
}

TEST(MyChronClient, SingleBlockFileIsNotAcknowledged) {
  // About 3000 bytes fit in one block of 8192, so the first block is also the last.
  FakeLoggerOptions options = with_file(xrz_file(3000));
  FakeLogger logger(options);
  const Outcome outcome = download_first(logger, options, {.timeout = 5s});
  ASSERT_TRUE(outcome.data.has_value()) << outcome.data.error();
  EXPECT_EQ(*outcome.data, options.files[0].data);
  EXPECT_TRUE(logger.acknowledgements().empty());
  // The preparation's six steps, then the file request.
  EXPECT_EQ(logger.request_codes(), (std::vector<std::uint32_t>{0x00020003, 0x00020053, 0x00020051, 0x00020051,
                                                                0x00020002, 0x00020008, 0x00040002}));
}

TEST(MyChronClient, GoAheadSentAfterTheSecondEchoAlsoGetsTheData) {
  // The download sends its go-ahead with the request, before the echoes; a host may also wait for
  // both echoes first. Several requests run on one connection.
  FakeLoggerOptions options = with_file(xrz_file(1000));
  FakeLogger logger(options);
  auto connection = open_mychron_connection(logger.tcp_endpoint(), 5s, kAimMaxPayload);
  ASSERT_TRUE(connection.has_value());
  ASSERT_TRUE(write_mychron_frame(*connection, build_mychron_handshake_frame()));
  ASSERT_EQ(read_device_reply_with_timeout(*connection, 5s, "handshake response"),
            (Bytes{0, 0, 0, 0, 0x06, 0x09, 0, 0}));
  // The second round shows that the connection is still usable after a complete transfer.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(write_mychron_frame(*connection, *build_mychron_download_request("1:/mem/a_0001.xrz")));
    const auto first_echo = read_device_reply_with_timeout(*connection, 5s, "echo");
    const auto second_echo = read_device_reply_with_timeout(*connection, 5s, "echo");
    ASSERT_TRUE(first_echo && second_echo);
    EXPECT_EQ((Bytes(first_echo->begin() + 20, first_echo->begin() + 26)), (Bytes{0xC0, 0xFF, 0, 0, 0x09, 0x0A}));
    // The second echo holds the file size with its low byte first: 1000 would be 0xE8, 0x03. Two
    // bytes are enough to compare for a file this small.
    EXPECT_EQ((*second_echo)[16] | (*second_echo)[17] << 8, static_cast<int>(options.files[0].data.size()));
    ASSERT_TRUE(write_mychron_frame(*connection, *build_mychron_u32_frame(0)));
    const auto block = read_device_reply_with_timeout(*connection, 5s, "data");
    ASSERT_TRUE(block.has_value());
    // The first four bytes of a data block are its offset; the file's bytes follow.
    EXPECT_EQ((Bytes(block->begin() + 4, block->end())), options.files[0].data);
  }
}

TEST(MyChronClient, DrainWaitsOutAPauseInsideAReply) {
  // An unasked reply after the setup steps pauses 134 ms inside itself: the preparation must not
  // hang up on it halfway.
  FakeLoggerOptions options = with_file(xrz_file(3000));
  options.pacing = testkit::FakeLoggerPacing::quick();
  // The gap of 134 ms is longer than the 100 ms of quiet that quick_times() sets for the drain.
  // Silence alone therefore cannot end the drain while a frame is half read, or the fake would
  // count a cut frame.
  options.pacing.gap_inside = 134ms;
  options.script.extra_setup_reply = true;
  FakeLogger logger(options);
  const Outcome outcome = download_first(logger, options, quick_times());
  ASSERT_TRUE(outcome.data.has_value()) << outcome.data.error();
  EXPECT_EQ(logger.cut_frames(), 0u);
}

TEST(MyChronClient, MisbehavingLoggerFailsTheDownload) {
  struct Case {
    std::string name;
    std::function<void(FakeLoggerOptions&)> script;
    std::string error;
  };
  // The slow block waits 2500 ms against a time-out of 1000 ms. With the size listed 10 bytes too
  // small, two blocks fit and the third, at offset 16384, runs past the end. With it 10 bytes too
  // large, the client waits for bytes that do not come and times out. The last file is valid zlib
  // data, so it fails only once inflated, on its opening bytes. The expected texts are prefixes,
  // because what follows, such as the block length, depends on the compressed size.
  const std::vector<Case> cases = {
      {"bad checksum", [](FakeLoggerOptions& o) { o.script.bad_checksum_block = 1; },
       "MyChron frame codec error: AiM frame checksum mismatch"},
      {"close in a block", [](FakeLoggerOptions& o) { o.script.close_in_block = 1; },
       "MyChron inventory response was not received"},
      {"slow block", [](FakeLoggerOptions& o) { o.script.slow_block = 1, o.script.slow_delay = 2500ms; },
       "timed out during MyChron TCP file download response"},
      {"listed too small", [](FakeLoggerOptions& o) { o.files[0].listed_size = o.files[0].data.size() - 10; },
       "MyChron file data is outside expected file length: offset 16384, len "},
      {"listed too large", [](FakeLoggerOptions& o) { o.files[0].listed_size = o.files[0].data.size() + 10; },
       "timed out during MyChron TCP file download response"},
      {"not a logger file", [](FakeLoggerOptions& o) { o.files[0].data = testkit::zlib_compress(Bytes(20'000, 7)); },
       "inflated MyChron .xrk does not start with <hCNF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLoggerOptions options = with_file(xrz_file(20'000));
    options.pacing = testkit::FakeLoggerPacing::quick();
    // Changes the options before the fake starts, as both the fake and download_first() work from
    // them.
    c.script(options);
    FakeLogger logger(options);
    const Outcome outcome = download_first(logger, options, quick_times(1000ms));
    ASSERT_FALSE(outcome.data.has_value());
    EXPECT_TRUE(outcome.data.error().starts_with(c.error)) << outcome.data.error();
  }
}

TEST(MyChronClient, NoiseBetweenBlocksIsPassedOver) {
  FakeLoggerOptions options = with_file(xrz_file(20'000));
  options.pacing = testkit::FakeLoggerPacing::quick();
  options.script.noise_frames = 4;
  FakeLogger logger(options);
  const Outcome outcome = download_first(logger, options, quick_times());
  ASSERT_TRUE(outcome.data.has_value()) << outcome.data.error();
  // Equal bytes show that no noise frame was taken for file data.
  EXPECT_EQ(*outcome.data, options.files[0].data);
}

TEST(MyChronClient, StopInTheMiddleEndsTheDownload) {
  FakeLoggerOptions options = with_file(xrz_file(30'000));
  options.pacing = testkit::FakeLoggerPacing::quick();
  FakeLogger logger(options);
  runtime::StopFlag stop;
  const Outcome outcome = download_first(logger, options, quick_times(), stop,
                                         [&](std::uint64_t received) {
                                           // The opening progress call reports 0 and is let pass,
                                           // so the stop comes with the first block. Of the four
                                           // blocks that 30'000 bytes need, one arrives, which
                                           // gives two progress calls: 0 and 8192.
                                           if (received > 0) stop.request_stop();
                                         });
  ASSERT_FALSE(outcome.data.has_value());
  EXPECT_EQ(outcome.data.error(), "The download was stopped.");
  EXPECT_EQ(outcome.progress.size(), 2u);
}

TEST(MyChronClient, WholeDownloadEndsAtTheCallersBound) {
  // Every pause is well inside the reply time-out; the caller's bound still closes the download.
  FakeLoggerOptions options = with_file(xrz_file(3000));
  options.pacing = testkit::FakeLoggerPacing::quick();
  options.pacing.rest_delays = {100ms};
  FakeLogger logger(options);
  const auto start = MyChronClock::now();
  auto result = download_mychron_file(logger.tcp_endpoint(), quick_times(), "1:/mem/a_0001.xrz", [](auto, auto) {}, {},
                                      options.files[0].data.size(), start + 400ms);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, MyChronClientError::Kind::timed_out);
  // The limit of 2 s leaves slack above the 400 ms bound and stays below the 5 s reply time-out,
  // so it was the bound that ended the download.
  EXPECT_LT(MyChronClock::now() - start, 2s);
}

TEST(MyChronClient, RefusesSizesAndPathsBeforeTalking) {
  FakeLogger logger(with_file(xrz_file(100)));
  // Zero and one byte over the maximum are the nearest sizes outside the accepted range. The check
  // comes before the connect, which the connection count of 0 confirms.
  for (std::uint64_t size : {std::uint64_t{0}, kMyChronMaxFileSize + 1}) {
    auto result = download_mychron_file(logger.tcp_endpoint(), quick_times(), "1:/mem/a.xrz", [](auto, auto) {}, {}, size);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(to_string(result.error()), "invalid MyChron expected file size: " + std::to_string(size));
  }
  EXPECT_EQ(logger.connections(), 0u);
  EXPECT_EQ(to_string(build_mychron_download_request(std::string(33, 'p')).error()),
            "MyChron file path is too long for STNC request: " + std::string(33, 'p'));
  // A path of 32 characters is the longest that fits the request; the one of 33 above is refused,
  // not cut short.
  EXPECT_EQ(build_mychron_download_request(std::string(32, 'p'))->size(), 84u);
}

TEST(MyChronClient, ConnectToAClosedPortIsATcpError) {
  // The endpoint is copied out of the block and the fake ends with it, so the address was valid a
  // moment ago but has no listener left.
  asio::ip::tcp::endpoint closed;
  {
    FakeLogger logger(with_file(xrz_file(100)));
    closed = logger.tcp_endpoint();
  }
  auto result = fetch_mychron_inventory(closed, 1s);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(to_string(result.error()).starts_with("MyChron TCP error: ")) << to_string(result.error());
}

TEST(MyChronClient, DeadlinesSaturateAtTheClocksEnd) {
  const auto now = MyChronClock::now();
  // Adding the largest millisecond count to the present would overflow the clock, and a wrapped
  // deadline would lie in the past. The sum stops at the clock's last time point instead, and a
  // negative time-out counts as already over.
  EXPECT_EQ(mychron_deadline(now, std::chrono::milliseconds::max()), MyChronClock::time_point::max());
  EXPECT_EQ(mychron_deadline(now, -5s), now);
  EXPECT_EQ(mychron_deadline(now, 5s), now + 5s);
  EXPECT_EQ(mychron_timeout_ms(UINT64_MAX), std::chrono::milliseconds::max());
}

TEST(MyChronClient, RecognisesOnlyTheNextBlock) {
  // Builds a block payload: the offset in four bytes, lowest first, then the data. Offset 998, or
  // 0x3E6, becomes E6 03 00 00.
  auto block = [](std::uint32_t offset, Bytes data) {
    Bytes payload(4);
    for (int i = 0; i < 4; ++i) payload[i] = static_cast<std::uint8_t>(offset >> (8 * i));
    payload.insert(payload.end(), data.begin(), data.end());
    return payload;
  };
  struct Case {
    Bytes payload;
    std::uint64_t received;
    std::string expected;
  };
  // With 100 bytes received, a block at 50 is a repeat and one at 150 leaves a gap; both are
  // "other", to be passed over without an error. At offset 0 the data must also open with a zlib
  // header, so one byte or none is not enough. A block at the right offset that overruns the file
  // is an error: 998 + 3 = 1001, over the 1000 expected.
  const std::vector<Case> cases = {
      {block(0, {0x78, 0x9C, 1}), 0, "next"},
      {block(0, {0x00, 0x00, 1}), 0, "other"},  // no zlib header at the start
      {block(0, {0x78}), 0, "other"},
      {block(0, {}), 0, "other"},
      {block(100, {1, 2}), 100, "next"},
      {block(50, {1, 2}), 100, "other"},
      {block(150, {1, 2}), 100, "other"},
      {block(998, {1, 2, 3}), 998,
       "MyChron file data is outside expected file length: offset 998, len 3, expected 1000"},
  };
  for (const Case& c : cases) {
    const auto result = check_mychron_data_block(c.payload, c.received, 1000);
    EXPECT_EQ(result ? (*result ? "next" : "other") : to_string(result.error()), c.expected);
  }
}

TEST(MyChronClient, HandshakeFrameBytes) {
  // Pins the whole frame byte for byte, so any change in the framing shows here.
  EXPECT_EQ(build_mychron_handshake_frame(),
            (Bytes{0x3C, 0x68, 0x53, 0x54, 0x43, 0x50, 0x08, 0, 0, 0, 0, 0x3E, 0, 0, 0, 0, 0x06, 0x08, 0, 0,
                   0x3C, 0x53, 0x54, 0x43, 0x50, 0x0E, 0x00, 0x3E}));
  const auto inventory = build_mychron_inventory_request();
  ASSERT_EQ(inventory.size(), 2u);
  EXPECT_EQ(inventory[0].size(), 84u);
  EXPECT_EQ(inventory[1], encode_aim_u32_frame(false, 0));
}

// Puts four bytes before the CSV text, as the parser expects; a payload of three bytes is refused
// as invalid.
std::expected<std::vector<MyChronFileEntry>, MyChronClientError> inventory(std::string_view csv) {
  Bytes payload(4, 0);
  payload.insert(payload.end(), csv.begin(), csv.end());
  return parse_mychron_inventory(payload);
}

TEST(MyChronClient, InventoryNameRules) {
  const std::string header = "name,size,date,hour,nlap,nbest,best,track_name,test_dur\n";
  // Four of the fourteen names survive, in their order. Reserved names are matched in either case
  // and on the part before the first dot, so "CON.backup.xrz" goes while "COM10.xrz" and
  // "CONSOLE.xrz" stay. Leading blanks are kept in a name, but a trailing one drops the file.
  std::string rows;
  for (std::string_view name : {"A.XRZ", ".a.xrz", " .xrz", "a:b.xrz", "COM1.xrz", "com1.xrz", "CON .xrz",
                                "CON.backup.xrz", "LPT\u00b2.hrz", "COM10.xrz", "CONSOLE.xrz", "a b.xrz",
                                "  abc.xrz", "abc.xrz "}) {
    // Unusable values in these fields become empty without losing the row: "x", -1, and
    // 4294967296, one more than 32 bits hold. Blanks around 7 and the track name are trimmed.
    rows += std::string(name) + ",1,d,h, 7 ,x,-1,  Lonato  ,4294967296\n";
  }
  const auto entries = inventory(header + rows);
  ASSERT_TRUE(entries.has_value()) << to_string(entries.error());
  std::vector<std::string> names;
  for (const auto& e : *entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"COM10.xrz", "CONSOLE.xrz", "a b.xrz", "  abc.xrz"}));
  const MyChronFileEntry& first = entries->front();
  EXPECT_EQ(first.lap_count, 7u);
  EXPECT_EQ(first.nbest, std::nullopt);
  EXPECT_EQ(first.best_lap_ms, std::nullopt);
  EXPECT_EQ(first.test_dur, std::nullopt);
  EXPECT_EQ(first.track_name, "Lonato");
  EXPECT_EQ(first.pilota, std::nullopt);
}

TEST(MyChronClient, InventoryRefusals) {
  const std::string header = "name,size,date,hour,nlap,nbest,best,track_name,test_dur\n";
  struct Case {
    std::string csv;
    std::string error;
  };
  const std::vector<Case> cases = {
      {header + "a.xrz, 12,d,h,1,1,1,t,1\n", "invalid MyChron inventory size for a.xrz:  12"},
      {header + "a.xrz,-0,d,h,1,1,1,t,1\n", "invalid MyChron inventory size for a.xrz: -0"},
      {header + "a.xrz,18446744073709551616,d,h,1,1,1,t,1\n",
       "invalid MyChron inventory size for a.xrz: 18446744073709551616"},
      // The byte is the offset of the record's first byte in the CSV text.
      {"name,size,date,hour\na.xrz,1,d,h\n", "invalid MyChron inventory CSV: CSV deserialize error: record 2 "
                                            "(line: 2, byte: 20): missing field `nlap`"},
      {"name,name,size\r\na.xrz,1\n", "invalid MyChron inventory CSV: CSV deserialize error: record 2 "
                                      "(line: 2, byte: 16): duplicate field `name`"},
      {header + "a.xrz,1,d,h,1,1,1,t,1\n\nb.xrz,1,d\n",
       "invalid MyChron inventory CSV: CSV deserialize error: record 3 (line: 4, byte: 79): "
       "expected field, but got end of row"},
      {header + "a.xrz,1,d,h,1,1,1,t\xff,1\n", "invalid MyChron inventory CSV: CSV parse error: record 2 (line 2, "
                                                "field: 8, byte: 56): invalid utf-8: invalid UTF-8 in field 8 near "
                                                "byte index 1"},
  };
  for (const Case& c : cases) {
    const auto result = inventory(c.csv);
    ASSERT_FALSE(result.has_value()) << c.csv;
    EXPECT_EQ(to_string(result.error()), c.error);
  }
  EXPECT_EQ(inventory(header + "a.xrz,+12,d,h,1,1,1,t,1\n")->front().size_bytes, 12u);
  EXPECT_TRUE(inventory(header)->empty());
  EXPECT_TRUE(inventory("")->empty());
  EXPECT_EQ(to_string(parse_mychron_inventory(Bytes{0, 0, 0}).error()), "invalid MyChron inventory payload");
  std::string many = header;
  // One row over the limit of 4096 fails the whole inventory instead of cutting it short.
  for (int i = 0; i < 4097; ++i) many += "a.xrz,1,d,h,1,1,1,t,1\n";
  EXPECT_EQ(to_string(inventory(many).error()), "MyChron inventory holds more than 4096 rows");
}

}  // namespace
}  // namespace corvale_core
