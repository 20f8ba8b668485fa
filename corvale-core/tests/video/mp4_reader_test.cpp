/*
 * Checks the reader that opens MP4 files, lists their boxes, sums up the video track and collects
 * the telemetry samples, including the exact sentences of its refusals. Many tests build a file
 * from Movie, whose parts can be swapped or dropped, write it through the Mp4Files fixture and
 * read it back from disk. metadata_file adds a data box and a telemetry track to such a movie,
 * with chunk offsets that count from the start of the file. The last test compares real camera
 * files with known facts.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "mp4_meta.hpp"
#include "testkit/bounded_call.hpp"
#include "testkit/mp4_writer.hpp"
#include "testkit/temp_dir.hpp"
#include "testkit/source_paths.hpp"

namespace corvale_core::mp4_meta {
namespace {

using testkit::be32s;
using testkit::Bytes;
using testkit::concat;
using testkit::mp4_box;
using testkit::mp4_container;

std::string shared_file(const std::string& name) {
  const std::string path = (testkit::shared_dir() / "testdata/gpmf" / name).string();
  if (!std::filesystem::exists(path)) ADD_FAILURE() << "missing test file " << path;
  return path;
}

// GoogleTest makes a new fixture object for each test, so each gets its own directory. write
// numbers its files, which keeps several files of one test from overwriting each other.
class Mp4Files : public ::testing::Test {
 protected:
  std::filesystem::path write(const Bytes& bytes) {
    const auto path = dir_ / ("file" + std::to_string(++count_) + ".mp4");
    testkit::write_bytes(path, bytes);
    return path;
  }
  // Returns "read" for an accepted file, so a table of expected errors shows an unwanted success
  // as a plain mismatch and does not ask a successful result for its error.
  std::string summary_error(const Bytes& bytes) {
    const auto summary = read_video_track_summary(write(bytes));
    return summary ? "read" : to_string(summary.error());
  }

 private:
  testkit::TempDir dir_{"corvale-mp4"};
  int count_ = 0;
};

// The parts of a movie with one video track, each replaceable by a test.
struct Movie {
  // The defaults agree with each other: 10,010 / 1000 and 300,300 / 30,000 are both 10.01 s, and
  // 300 frames of 1001 ticks make 300,300. The creation time counts seconds from 1904, not from
  // 1970.
  Bytes mvhd = mp4_box("mvhd", testkit::mvhd_payload(0, 3'786'825'600, 1000, 10'010));
  Bytes tkhd = mp4_box("tkhd", testkit::tkhd_payload(0, 1920, 1080));
  Bytes mdhd = mp4_box("mdhd", testkit::mdhd_payload(0, 30'000, 300'300));
  Bytes hdlr = mp4_box("hdlr", testkit::hdlr_payload("vide"));
  Bytes stsd = mp4_box("stsd", testkit::stsd_payload("hvc1"));
  Bytes stts = mp4_box("stts", testkit::stts_payload({{300, 1001}}));
  // Goes into "stbl" after "stsd" and "stts". metadata_file passes its sample tables in this way.
  Bytes extra_stbl;
  // These two flags drop a whole container. A single box is dropped by emptying its bytes, since
  // concat then adds nothing for it.
  bool minf = true;
  bool stbl = true;

  Bytes trak() const {
    const Bytes stbl_box = stbl ? mp4_box("stbl", concat({stsd, stts, extra_stbl})) : Bytes{};
    const Bytes minf_box = minf ? mp4_box("minf", stbl_box) : Bytes{};
    return mp4_box("trak", concat({tkhd, mp4_box("mdia", concat({mdhd, hdlr, minf_box}))}));
  }
  // The additional boxes come before the video track, so a track passed in here is the first one a
  // reader meets.
  Bytes file(const Bytes& more_moov = {}) const {
    return concat({mp4_box("ftyp", be32s({0})), mp4_box("moov", concat({mvhd, more_moov, trak()}))});
  }
};

TEST_F(Mp4Files, BoxListingBySizeField) {
  // Eight bytes of header and four of payload make the 12 that the size lists below expect.
  const Bytes a = mp4_box("free", Bytes(4, 0));
  struct Case {
    const char* what;
    Bytes bytes;
    std::vector<std::uint64_t> sizes;  // empty with an error
    std::string error;
  };
  // The size field counts the header too. The size 0 box has 8 + 9 = 17 bytes up to the end, and
  // the one with a 64-bit size has 16 + 5 = 21. Size 13 is one more than the 12 bytes present,
  // while 5, and 8 given as a 64-bit size, are less than the box's own header. Seven bytes in all
  // are no error but an empty list.
  const Case cases[] = {
      {"size 0 runs to the end of the range",
       concat({a, be32s({0}), Bytes{'s', 'k', 'i', 'p'}, Bytes(9, 0)}),
       {12, 17},
       ""},
      {"three stray bytes after the last box are ignored", concat({a, a, Bytes(3, 7)}), {12, 12}, ""},
      {"largesize", concat({a, testkit::mp4_box64("wide", Bytes(5, 0))}), {12, 21}, ""},
      {"largesize 0",
       concat({be32s({1}), Bytes{'w', 'i', 'd', 'e'}, Bytes(8, 0)}),
       {},
       "not an MP4 file: box size is zero"},
      {"largesize 8",
       concat({be32s({1}), Bytes{'w', 'i', 'd', 'e'}, Bytes{0, 0, 0, 0, 0, 0, 0, 8}}),
       {},
       "not an MP4 file: a box runs past the end of the file"},
      {"size 5",
       concat({be32s({5}), Bytes{'f', 'r', 'e', 'e'}}),
       {},
       "not an MP4 file: a box runs past the end of the file"},
      {"size past the end",
       concat({be32s({13}), Bytes{'f', 'r', 'e', 'e'}, Bytes(4, 0)}),
       {},
       "not an MP4 file: a box runs past the end of the file"},
      {"too short for a header", Bytes(7, 0), {}, ""},
  };
  for (const Case& c : cases) {
    auto file = Mp4File::open(write(c.bytes));
    ASSERT_TRUE(file);
    const auto boxes = list_boxes(*file, 0, file->length());
    if (!c.error.empty()) {
      ASSERT_FALSE(boxes) << c.what;
      EXPECT_EQ(to_string(boxes.error()), c.error) << c.what;
      // After an expected error there is no list to compare.
      continue;
    }
    ASSERT_TRUE(boxes) << c.what;
    std::vector<std::uint64_t> sizes;
    for (const Mp4Box& b : *boxes) sizes.push_back(b.size);
    EXPECT_EQ(sizes, c.sizes) << c.what;
  }
}

TEST_F(Mp4Files, AChildOfSizeZeroEndsWithItsParent) {
  // The "udta" child has 8 + 4 = 12 bytes up to the end of "moov". If size 0 meant the end of the
  // file, it would also swallow the 28 bytes of the "free" box and come to 40.
  const Bytes file = concat({mp4_box("moov", concat({be32s({0}), Bytes{'u', 'd', 't', 'a'}, Bytes(4, 0)})),
                             mp4_box("free", Bytes(20, 0))});
  auto opened = Mp4File::open(write(file));
  const auto top = list_boxes(*opened, 0, opened->length());
  ASSERT_TRUE(top && top->size() == 2);
  const auto children = list_children(*opened, top->front());
  ASSERT_TRUE(children && children->size() == 1);
  EXPECT_EQ(children->front().size, 12u);
  EXPECT_TRUE(children->front().is("udta"));
}

TEST_F(Mp4Files, PayloadReadStopsAtFourMebibytes) {
  // The payload is 100 bytes over the limit. The read must succeed and return the first part, so a
  // caller cannot tell a cut payload from the absence of an error.
  const Bytes big(kMaxPayloadRead + 100, 0xab);
  auto opened = Mp4File::open(write(mp4_box("mdat", big)));
  const auto boxes = list_boxes(*opened, 0, opened->length());
  const auto payload = read_box_payload(*opened, boxes->front());
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->size(), kMaxPayloadRead);
}

TEST_F(Mp4Files, VideoTrackSummaryOfACameraFile) {
  Movie movie;
  // A sound track first: the video track is the second one.
  Movie sound;
  sound.hdlr = mp4_box("hdlr", testkit::hdlr_payload("soun"));
  // A serial needs 16 bytes, so the two "CAME" boxes of 15 are passed over, and the later one does
  // not clear the serial already found. The middle box has 20 bytes, of which the first 16 count.
  // The firmware text ends at its first NUL, so the "x" is left out.
  const Bytes udta = mp4_box(
      "udta", concat({mp4_box("CAME", Bytes(15, 0x11)),
                      mp4_box("CAME", Bytes{0x73, 0x3a, 0x06, 0x98, 0x54, 0xef, 0x0c, 0xa8, 0x7e, 0x87,
                                            0x31, 0x53, 0xa2, 0x9b, 0x3a, 0x44, 1,    2,    3,    4}),
                      mp4_box("CAME", Bytes(15, 0x22)),
                      mp4_box("FIRM", Bytes{'H', '2', '2', '.', '0', '1', 0, 0, 'x'})}));
  const auto summary = read_video_track_summary(write(movie.file(concat({udta, sound.trak()}))));
  ASSERT_TRUE(summary) << to_string(summary.error());
  EXPECT_EQ(summary->codec, "hvc1");
  EXPECT_EQ(summary->firmware, "H22.01");
  EXPECT_EQ(summary->camera_serial, "733a069854ef0ca87e873153a29b3a44");
  ASSERT_TRUE(summary->recorded_at);
  // 2,082,844,800 is the number of seconds from 1 January 1904, where MP4 times begin, to 1
  // January 1970.
  EXPECT_EQ(summary->recorded_at->utc.time_since_epoch().count(), 3'786'825'600 - 2'082'844'800);
  EXPECT_DOUBLE_EQ(summary->duration_s, 10.01);
  EXPECT_EQ(summary->frame_count, 300u);
  EXPECT_DOUBLE_EQ(summary->frame_rate, 300.0 / 10.01);
  EXPECT_EQ(summary->width, 1920u);
  EXPECT_EQ(summary->height, 1080u);
}

TEST_F(Mp4Files, FactsThatAreAbsentOrZero) {
  struct Case {
    const char* what;
    Movie movie;
    Bytes udta;
  };
  Movie epoch, zero_creation, no_media_time, no_frames;
  // A creation time of exactly the offset between 1904 and 1970 is a real time, Unix second 0,
  // whereas a stored 0 means that no time was recorded. The two must not be mixed up. This header
  // and the "mdhd" below use version 1, with its 64-bit times.
  epoch.mvhd = mp4_box("mvhd", testkit::mvhd_payload(1, 2'082'844'800, 1000, 1000));
  zero_creation.mvhd = mp4_box("mvhd", testkit::mvhd_payload(0, 0, 1000, 1000));
  no_media_time.mdhd = mp4_box("mdhd", testkit::mdhd_payload(1, 30'000, 0));
  no_frames.stts = mp4_box("stts", testkit::stts_payload({}));
  const auto firm = [](Bytes text) { return mp4_box("FIRM", text); };

  const auto read = [&](const Movie& m, const Bytes& udta) {
    auto s = read_video_track_summary(write(m.file(udta)));
    EXPECT_TRUE(s);
    return *s;
  };
  EXPECT_EQ(read(epoch, {}).recorded_at->utc.time_since_epoch().count(), 0);
  EXPECT_FALSE(read(zero_creation, {}).recorded_at);
  // With no media time there is nothing to divide by, so the rate is given as 0 and the file is
  // still read.
  EXPECT_EQ(read(no_media_time, {}).frame_rate, 0.0);
  const auto frameless = read(no_frames, {});
  EXPECT_EQ(frameless.frame_count, 0u);
  EXPECT_EQ(frameless.frame_rate, 0.0);
  // A firmware of spaces only clears an earlier one; a short serial is no serial.
  const auto blank =
      read(Movie{},
           mp4_box("udta", concat({firm({'H', 'D', '8'}), firm({' ', ' '}), mp4_box("CAME", Bytes(15, 1))})));
  EXPECT_FALSE(blank.firmware);
  EXPECT_FALSE(blank.camera_serial);
}

TEST_F(Mp4Files, EveryRefusalNamesWhatIsWrong) {
  // A pointer to member lets one helper work on any box of Movie. The emptied box disappears from
  // the file altogether, header included.
  const auto without = [](Bytes Movie::*part) {
    Movie m;
    m.*part = {};
    return m.file();
  };
  // Swaps one box for another while the rest of the movie stays valid, so the error can only come
  // from that box.
  const auto with = [](Bytes Movie::*part, Bytes box) {
    Movie m;
    m.*part = std::move(box);
    return m.file();
  };
  Movie no_minf, no_stbl;
  no_minf.minf = false;
  no_stbl.stbl = false;
  // A "vide" track without "tkhd" fails even when a later track would have one.
  Movie no_tkhd;
  no_tkhd.tkhd = {};
  // The second track is complete, so skipping the faulty one would give a summary where the test
  // wants a refusal.
  const Bytes vide_without_tkhd = concat(
      {mp4_box("ftyp", be32s({0})), mp4_box("moov", concat({Movie{}.mvhd, no_tkhd.trak(), Movie{}.trak()}))});
  Movie sound_only;
  sound_only.hdlr = mp4_box("hdlr", testkit::hdlr_payload("soun"));

  struct Case {
    Bytes file;
    std::string error;
  };
  // The short boxes sit right at their limits: "mvhd" and "mdhd" need 20 bytes in version 0,
  // "tkhd" 84, and "stsd" 16 to reach the codec name. The "stts" declares three entries and holds
  // two. Five bytes cannot hold a box header, so the box list is empty and the complaint is about
  // the absent "moov".
  const Case cases[] = {
      {Bytes(5, 0), "not an MP4 file: no moov box"},
      {without(&Movie::mvhd), "not an MP4 file: no mvhd box"},
      {with(&Movie::mvhd, mp4_box("mvhd", Bytes(19, 0))), "not an MP4 file: mvhd too short"},
      {with(&Movie::mvhd, mp4_box("mvhd", Bytes{1})), "not an MP4 file: mvhd too short"},
      {with(&Movie::mvhd, mp4_box("mvhd", testkit::mvhd_payload(0, 1, 0, 1))),
       "not an MP4 file: mvhd timescale is zero"},
      {vide_without_tkhd, "not an MP4 file: no tkhd box"},
      {with(&Movie::tkhd, mp4_box("tkhd", Bytes(83, 0))), "not an MP4 file: tkhd too short"},
      {without(&Movie::mdhd), "not an MP4 file: no mdhd box"},
      {with(&Movie::mdhd, mp4_box("mdhd", Bytes(19, 0))), "not an MP4 file: mdhd too short"},
      {no_minf.file(), "not an MP4 file: no minf box"},
      {no_stbl.file(), "not an MP4 file: no stbl box"},
      {without(&Movie::stsd), "not an MP4 file: no stsd box"},
      {with(&Movie::stsd, mp4_box("stsd", Bytes(15, 0))), "not an MP4 file: stsd too short"},
      {without(&Movie::stts), "not an MP4 file: no stts box"},
      {with(&Movie::stts, mp4_box("stts", concat({be32s({0, 3, 1, 1, 1, 1})}))),
       "not an MP4 file: stts too short"},
      {sound_only.file(), "the file has no video track"},
  };
  for (const Case& c : cases) EXPECT_EQ(summary_error(c.file), c.error);
  // The second half of this sentence is the system's own text for the failed opening, so it
  // follows the platform's wording.
  EXPECT_EQ(to_string(read_video_track_summary("/nonexistent/GX010001.MP4").error()),
            "could not read the file: No such file or directory");
}

// A chapter's name on a named pipe or a link to a device: both readers refuse it at once with the
// opening's sentence, as they would any card entry that is not a file.
TEST_F(Mp4Files, WhatIsNotAFileIsRefusedWithoutWaiting) {
  testkit::TempDir dir;
  const std::filesystem::path pipe = dir / "GX010046.MP4";
  // Opening a pipe for reading normally waits until something opens it for writing, and /dev/zero
  // never comes to an end. A reader that did not look at the kind of file first could hang on
  // either, hence the time limit below.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "GX010047.MP4");
  const std::vector<std::pair<std::filesystem::path, std::string>> cases{
      {pipe, "This is a named pipe, not a file, so it cannot be imported."},
      {dir / "GX010047.MP4", "This is a device, not a file, so it cannot be imported."},
  };
  for (const auto& [path, sentence] : cases) {
    std::string facts, samples;
    // The errors are turned into strings inside the timed call, so the comparisons that follow
    // need no further access to the files. ASSERT ends the test if the call is late, before the
    // strings are looked at.
    ASSERT_TRUE(testkit::returns_within(std::chrono::seconds(2), [&] {
      facts = to_string(read_video_track_summary(path).error());
      samples = to_string(read_metadata_samples(path, 1u << 20).error());
    }, {pipe})) << path << " was waited on";
    EXPECT_EQ(facts, sentence);
    EXPECT_EQ(samples, sentence);
  }
}

// ---------------------------------------------------------------------------------------------
// Metadata samples

// A file whose "mdat" holds `data` at offset 16 and whose metadata track has these tables.
Bytes metadata_file(const Bytes& data, const Bytes& stbl_tables, std::string_view entry = "gpmd",
                    const Bytes& before = {}) {
  const Bytes mdat = mp4_box("mdat", data);  // after the 8-byte "ftyp": payload at 16
  // Starts from the video movie and changes what makes it a telemetry track. Its "stts" is dropped
  // because a test that needs sample times passes its own among the tables.
  Movie meta;
  meta.hdlr = mp4_box("hdlr", testkit::hdlr_payload("meta"));
  meta.mdhd = mp4_box("mdhd", testkit::mdhd_payload(0, 30'000, 0));
  meta.stsd = mp4_box("stsd", testkit::stsd_payload(entry));
  meta.stts = {};
  meta.extra_stbl = stbl_tables;
  // The data comes before "moov", so its offset of 16 does not depend on how long the tables are.
  // `before` is placed ahead of the telemetry track for tests that need another track to be met
  // first.
  return concat({mp4_box("ftyp", {}), mdat,
                 mp4_box("moov", concat({Movie{}.mvhd, Movie{}.trak(), before, meta.trak()}))});
}

// A fixed size other than 0 holds for all samples, and the list then stays empty. The count is
// separate from the list, so a test can declare any number of samples.
Bytes stsz(std::uint32_t fixed, std::vector<std::uint32_t> sizes, std::uint32_t count) {
  Bytes out = be32s({0, fixed, count});
  for (auto s : sizes) testkit::put_be32(out, s);
  return mp4_box("stsz", out);
}
// Writes a zero word for version and flags and then the words as they are, so the first word must
// be the entry count: {1, 5016} for "stco" is one chunk at byte 5,016. An entry of "co64" takes
// two words, the high half first.
Bytes table(std::string_view type, std::vector<std::uint32_t> words) {
  Bytes out = be32s({0});
  for (auto w : words) testkit::put_be32(out, w);
  return mp4_box(type, out);
}

TEST_F(Mp4Files, MetadataSamplesFoundThroughTheTables) {
  Bytes data(8'000, 0);
  // Every stretch of 1,000 bytes holds its own number, so the bytes of a sample tell where it was
  // read from. The samples starting 5,000 bytes into the data hold 5, 6 and 7.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i / 1000);
  // Three samples of 1,000 bytes in one chunk at 5,016 (5,000 into the data).
  const Bytes tables = concat({stsz(1000, {}, 3), table("stsc", {1, 1, 3, 1}), table("stco", {1, 5016}),
                               mp4_box("stts", testkit::stts_payload({{2, 1001}, {1, 2002}}))});
  // A "meta" track that is not "gpmd" comes first and is passed over.
  Movie other;
  other.hdlr = mp4_box("hdlr", testkit::hdlr_payload("meta"));
  other.stsd = mp4_box("stsd", testkit::stsd_payload("tmcd"));
  const auto samples =
      read_metadata_samples(write(metadata_file(data, tables, "gpmd", other.trak())), 1u << 20);
  ASSERT_TRUE(samples) << to_string(samples.error());
  ASSERT_EQ(samples->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ((*samples)[i].payload, Bytes(1000, static_cast<std::uint8_t>(5 + i)));
  // Start times add up the durations before them: 1001, 1001 and 2002 ticks start the samples at
  // 0, 1001 and 2002. The track has 30,000 ticks per second.
  EXPECT_DOUBLE_EQ((*samples)[1].start_s, 1001.0 / 30'000);
  EXPECT_DOUBLE_EQ((*samples)[2].start_s, 2002.0 / 30'000);
  EXPECT_DOUBLE_EQ((*samples)[2].duration_s, 2002.0 / 30'000);

  // A file without a metadata track has no samples.
  const auto none = read_metadata_samples(write(Movie{}.file()), 1u << 20);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(Mp4Files, MetadataTableRefusals) {
  const Bytes data(4'000, 1);
  // Four chunks 1,000 bytes apart, the first at the start of the data. Samples within a chunk
  // follow each other without gaps.
  const Bytes stco4 = table("stco", {4, 16, 1016, 2016, 3016});
  const Bytes stco10 = table("stco", {10, 16, 116, 216, 316, 416, 516, 616, 716, 816, 916});
  // The limit is the number of payload bytes allowed in total; reaching it exactly is allowed, so
  // 600 + 400 passes at 1,000. The sample of 16,777,217 bytes is one above 16 MiB, and its limit
  // of 1 GiB makes sure that the rule for a single sample is the one that refuses it.
  struct Case {
    const char* what;
    Bytes tables;
    std::uint64_t limit;
    std::string error;  // empty: the count of samples in `samples`
    std::size_t samples = 0;
  };
  // After the count, each "stsc" run is first chunk, samples per chunk and description number, and
  // it holds until the next run begins. {2, 1, 2, 1, 3, 1, 1} puts two samples in chunks 1 and 2
  // and one in chunks 3 and 4, six in all. Chunks left over once all samples are placed are no
  // error. A "co64" replaces "stco" even when it is cut short, so there is no falling back to the
  // other table.
  const Case cases[] = {
      {"runs (1,2) and (3,1) over four chunks place six samples",
       concat({stsz(100, {}, 6), table("stsc", {2, 1, 2, 1, 3, 1, 1}), stco4}), 1u << 20, "", 6},
      {"seven samples are one too many for them",
       concat({stsz(100, {}, 7), table("stsc", {2, 1, 2, 1, 3, 1, 1}), stco4}), 1u << 20,
       "not an MP4 file: stsc table does not cover every metadata sample"},
      {"first run not at chunk 1", concat({stsz(100, {}, 1), table("stsc", {1, 2, 1, 1}), stco4}), 1u << 20,
       "not an MP4 file: malformed stsc table"},
      {"two runs from one chunk", concat({stsz(100, {}, 1), table("stsc", {2, 1, 1, 1, 1, 1, 1}), stco4}),
       1u << 20, "not an MP4 file: malformed stsc table"},
      {"no samples per chunk", concat({stsz(100, {}, 1), table("stsc", {1, 1, 0, 1}), stco4}), 1u << 20,
       "not an MP4 file: malformed stsc table"},
      {"ten chunks for three samples", concat({stsz(100, {}, 3), table("stsc", {1, 1, 1, 1}), stco10}),
       1u << 20, "", 3},
      {"a truncated co64 leaves no offsets",
       concat({stsz(100, {}, 1), table("stsc", {1, 1, 1, 1}), stco4, table("co64", {2, 0, 16})}), 1u << 20,
       "not an MP4 file: stsc table does not cover every metadata sample"},
      {"co64 wins over stco",
       concat({stsz(100, {}, 1), table("stsc", {1, 1, 1, 1}), table("stco", {1, 99999}),
               table("co64", {1, 0, 16})}),
       1u << 20, "", 1},
      {"a sample above 16 MiB", concat({stsz(16'777'217, {}, 1), table("stsc", {1, 1, 1, 1}), stco4}),
       1u << 30, "not an MP4 file: a metadata sample is too large"},
      {"600 + 500 bytes over a limit of 1,000",
       concat({stsz(0, {600, 500}, 2), table("stsc", {1, 1, 2, 1}), stco4}), 1000,
       "not an MP4 file: metadata samples exceed the total payload limit"},
      {"600 + 400 bytes within it", concat({stsz(0, {600, 400}, 2), table("stsc", {1, 1, 2, 1}), stco4}),
       1000, "", 2},
      {"an stsz of 4,194,305 samples is unusable",
       concat({stsz(1, {}, 4'194'305), table("stsc", {1, 1, 1, 1}), stco4}), 1u << 30, "", 0},
  };
  for (const Case& c : cases) {
    const auto samples = read_metadata_samples(write(metadata_file(data, c.tables)), c.limit);
    // An empty error text stands for success, and then the sample count is what has to match.
    if (c.error.empty()) {
      ASSERT_TRUE(samples) << c.what << ": " << to_string(samples.error());
      EXPECT_EQ(samples->size(), c.samples) << c.what;
      // Without "stts" every sample starts at 0 and lasts 0.
      if (!samples->empty()) {
        EXPECT_EQ(samples->back().duration_s, 0.0) << c.what;
      }
    } else {
      ASSERT_FALSE(samples) << c.what;
      EXPECT_EQ(to_string(samples.error()), c.error) << c.what;
    }
  }
}

TEST_F(Mp4Files, AMetadataSampleMayEndAtTheEndOfTheFile) {
  // One sample from byte 16; the tables have the same length whatever its size.
  const auto file_of = [](std::uint32_t size) {
    return metadata_file(Bytes(100, 1),
                         concat({stsz(size, {}, 1), table("stsc", {1, 1, 1, 1}), table("stco", {1, 16})}));
  };
  // The size is a 32-bit number of fixed width in the table, so the length measured with size 0
  // also holds for the two files below.
  const auto length = static_cast<std::uint32_t>(file_of(0).size());
  // Starting at byte 16, a sample of length - 16 bytes ends exactly at the end of the file, and it
  // may run over "moov" on its way. One byte more is refused.
  EXPECT_TRUE(read_metadata_samples(write(file_of(length - 16)), 1u << 20));
  const auto past = read_metadata_samples(write(file_of(length - 15)), 1u << 20);
  ASSERT_FALSE(past);
  EXPECT_EQ(to_string(past.error()), "not an MP4 file: a metadata sample runs past the end of the file");
}

TEST(RealCameraFiles, VideoTrackFactsAndMetadataSamples) {
  struct Case {
    const char* name;
    const char* firmware;
    const char* serial;
    std::int64_t recorded_at;
    std::uint32_t width;
    std::uint64_t frames;
    double duration_s;
    std::size_t samples;
  };
  // The creation time need not agree with the GPS clock. For max-heromode.mp4 it lies 28,782 s,
  // nearly eight hours, before the first fix that the GPMF test expects from the same file,
  // 1,574,120,714.
  const Case cases[] = {
      {"max-heromode.mp4", "H19.03.01.30.00", "733a069854ef0ca87e873153a29b3a44", 1'574'091'932, 848, 315,
       10.517333, 11},
      {"karma.mp4", "HD5.02.02.00.00", "00000000000000000000000000000000", 1'492'457'277, 854, 362, 12.078733,
       13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto summary = read_video_track_summary(shared_file(c.name));
    ASSERT_TRUE(summary) << to_string(summary.error());
    EXPECT_EQ(summary->codec, "avc1");
    EXPECT_EQ(summary->firmware, c.firmware);
    EXPECT_EQ(summary->camera_serial, c.serial);
    EXPECT_EQ(summary->recorded_at->utc.time_since_epoch().count(), c.recorded_at);
    EXPECT_EQ(summary->width, c.width);
    EXPECT_EQ(summary->height, 480u);
    EXPECT_EQ(summary->frame_count, c.frames);
    // The rate comes from the media time of the video track, not from duration_s. For
    // max-heromode.mp4, 315 frames over 10.517333 s would give about 29.95, while the expected
    // rate is about 29.97.
    EXPECT_NEAR(summary->frame_rate, 30'000.0 / 1001.0, 1e-9);
    EXPECT_NEAR(summary->duration_s, c.duration_s, 1e-6);

    // The limit of 1 GiB only has to be larger than the telemetry of either file.
    const auto samples = read_metadata_samples(shared_file(c.name), 1u << 30);
    ASSERT_TRUE(samples) << to_string(samples.error());
    ASSERT_EQ(samples->size(), c.samples);
    // One GPMF payload per 1.001 s, each beginning with a "DEVC" item.
    for (std::size_t i = 0; i < samples->size(); ++i) {
      EXPECT_NEAR((*samples)[i].start_s, 1.001 * static_cast<double>(i), 1e-9);
      EXPECT_EQ(std::string((*samples)[i].payload.begin(), (*samples)[i].payload.begin() + 4), "DEVC");
    }
  }
}

}  // namespace
}  // namespace corvale_core::mp4_meta
