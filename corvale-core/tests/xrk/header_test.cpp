/*
 * Checks what the header chunks of an XRK file yield: session texts, device number, track
 * position, and the date and time texts. Files are built with the testkit writer and walked into
 * chunks, and the readers then search those chunks. When a chunk is repeated, the rule for which
 * copy counts differs by chunk name, and track name and track position follow different rules too.
 * The date and time parsers are tested on plain strings, without a file.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "testkit/xrk_writer.hpp"
#include "walked.hpp"
#include "xrk_parser.hpp"

namespace corvale_core {
namespace {

using namespace std::chrono_literals;
using testkit::Bytes;
using testkit::XrkWriter;

TEST(XrkHeader, ReadsTheSessionTextsWithTheirPrecedence) {
  const Bytes zero_number = testkit::xrk_device_payload(0);
  Bytes not_idn = testkit::xrk_device_payload(7);
  // The payload keeps its length and number; only its first byte is wrong, which is enough for it
  // to be ignored.
  not_idn[0] = 'x';
  const Bytes bytes = XrkWriter()
                          .text("TRK", "First Track")
                          .text("TRK", "  Lonato  ")
                          .text("NDV", "Kart A")
                          .text("NDV", "Kart B")
                          .text("RCR", "Ada")
                          .text("RCR", "Bea")
                          .text("TMD", "2024-03-07")
                          .chunk("TMT", Bytes{0, '1', '2'})  // starts with NUL: no text, the earlier stays absent
                          .text("PDLT", "wet")
                          .chunk("SRC", testkit::xrk_device_payload(255))
                          .chunk("SRC", zero_number)
                          .chunk("SRC", not_idn)
                          .bytes();
  const XrkHeader header = read_xrk_header_chunks(walked(bytes));
  // The last "TRK" and "RCR" texts win, but the first "NDV" does. Spaces around a text are
  // trimmed.
  EXPECT_EQ(header.track_name, "Lonato");
  EXPECT_EQ(header.metadata.vehicle, "Kart A");
  EXPECT_EQ(header.metadata.racer, "Bea");
  EXPECT_EQ(header.metadata.date, "2024-03-07");
  EXPECT_EQ(header.metadata.time, std::nullopt);
  EXPECT_EQ(header.metadata.comment, "wet");
  // 255 is written as eight hex digits. The device payloads after it, one with number zero and one
  // with a wrong first byte, do not replace it.
  EXPECT_EQ(header.metadata.device_id, "000000ff");
  EXPECT_EQ(header.metadata.format, "AiM Chunked XRK");
  EXPECT_FALSE(header.metadata.session);
  EXPECT_TRUE(header.metadata.beacon_markers.empty());
}

TEST(XrkHeader, TrackPositionComesFromTheFirstValidTrackChunk) {
  Bytes short_trk = testkit::xrk_track_payload("Short", std::pair{45.0, 10.0});
  short_trk.pop_back();  // 43 bytes: a name but no position
  const Bytes bytes = XrkWriter()
                          .begin_container()
                          .chunk("TRK", short_trk)
                          .chunk("TRK", testkit::xrk_track_payload("Zero", std::pair{0.0, 0.0}))
                          .chunk("TRK", testkit::xrk_track_payload("Lonato", std::pair{45.4321, 10.4812}))
                          .chunk("TRK", testkit::xrk_track_payload("Other", std::pair{1.0, 1.0}))
                          .end_container()
                          .bytes();
  const auto chunks = walked(bytes);
  // The name comes from the last chunk, while the position comes from the third: the first is too
  // short to hold one, and 0, 0 does not count as a position.
  EXPECT_EQ(read_xrk_header_chunks(chunks).track_name, "Other");
  EXPECT_EQ(find_trk_chunk_position(chunks), (TrackPosition{45.4321, 10.4812}));
  EXPECT_EQ(read_xrk_track_position(bytes), (TrackPosition{45.4321, 10.4812}));
  // Without its first 12 bytes the data no longer starts with the container's header, so no
  // position is found.
  EXPECT_EQ(read_xrk_track_position(Bytes(bytes.begin() + 12, bytes.end())), std::nullopt);
}

TEST(XrkHeader, DateTexts) {
  using std::chrono::day;
  using std::chrono::month;
  using std::chrono::year;
  // Slashed dates are read month first, so 03/07/2024 is 7 March. 13/07/2024 has no month 13 and
  // is read day first, as 13 July. Dashed dates ending in the year are day first: 07-03-2024 is 7
  // March. Spaces are accepted around the text but not inside it, and a day missing from the
  // calendar, such as 29 February 2023, gives no date.
  const struct {
    const char* text;
    std::optional<CalendarDate> date;
  } cases[] = {
      {"2024-03-07", year{2024} / 3 / 7},  {" 03/07/2024 ", year{2024} / 3 / 7}, {"13/07/2024", year{2024} / 7 / 13},
      {"07-03-2024", year{2024} / 3 / 7},  {"2024-2-3", year{2024} / 2 / 3},     {"2024-02-29", year{2024} / 2 / 29},
      {"+2024-+02-+03", year{2024} / 2 / 3}, {"03/15/-44", year{-44} / 3 / 15},  {"2024-02-30", std::nullopt},
      {"30/02/2024", std::nullopt},       {"2023-02-29", std::nullopt},         {"10000-01-01", std::nullopt},
      {"2024-256-01", std::nullopt},      {"2024 -03-07", std::nullopt},         {"2024-03", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_xrk_date_text(c.text), c.date) << c.text;
}

TEST(XrkHeader, TimeOfDayTexts) {
  // PM adds twelve hours to 2:05 but leaves 12:00 and 13:00 alone, and 12:30:15 am becomes
  // 0:30:15. An unknown suffix such as XM is ignored. Hours and minutes are required, seconds are
  // optional, and a fraction of a second is refused.
  const struct {
    const char* text;
    std::optional<TimeOfDay> time;
  } cases[] = {
      {"2:05 PM", TimeOfDay{14, 5, 0}}, {"12:30:15 am", TimeOfDay{0, 30, 15}}, {"7:5", TimeOfDay{7, 5, 0}},
      {"12:00 pm", TimeOfDay{12, 0, 0}}, {" 23:59:59 ", TimeOfDay{23, 59, 59}}, {"11:00 XM", TimeOfDay{11, 0, 0}},
      {"24:00", std::nullopt},           {"10:61", std::nullopt},               {"7:05:00.5", std::nullopt},
      {"7", std::nullopt},               {"1:2:3:4", std::nullopt},             {"-1:00", std::nullopt},
      {"13:00 PM", TimeOfDay{13, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_xrk_time_of_day(c.text), c.time) << c.text;
}

}  // namespace
}  // namespace corvale_core
