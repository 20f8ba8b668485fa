/*
 * Runs the CSV reader and the byte checks under it on texts held in memory. A SliceSource hands
 * out the text in chunks, CsvReader turns them into records, and a LineLimitReader can sit between
 * the two to refuse overlong lines. Two helpers pull records until the reader reports the end or
 * an error. The last tests read single lines through a LineCursor, which keeps the same limit but
 * counts the bytes of a refused line differently.
 */
#include "csv_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "csv_text.hpp"
#include "testkit/csv_writer.hpp"
#include "text_lines.hpp"

namespace corvale_core {
namespace {

using Records = std::vector<std::vector<std::string>>;

using testkit::bytes_of;

// Reads until read_record gives false, which marks the end of input; an error discards the records
// collected so far. The same CsvRecord is filled on every pass, so its fields are taken out as
// strings before the next read.
std::expected<Records, CsvError> read_all(std::string_view text, CsvOptions options = {},
                                          std::size_t chunk = 65536) {
  SliceSource source(bytes_of(text), chunk);
  CsvReader reader(source, options);
  Records records;
  CsvRecord record;
  for (;;) {
    auto read = reader.read_record(record);
    if (!read) return std::unexpected(read.error());
    if (!*read) return records;
    records.push_back(record.to_strings());
  }
}

TEST(CsvReader, TokenizesQuotingLineEndsAndEmptyLines) {
  struct Case {
    std::string input;
    Records expected;
  };
  // An empty line gives no record, but a line with only a comma gives two empty fields. A lone
  // carriage return ends a record just as a line feed does.
  const std::vector<Case> cases{
      {"", {}},
      {"\n\r\n\r", {}},
      {"a,b,c", {{"a", "b", "c"}}},
      {"a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}},
      {"a\rb\r\nc\n\nd", {{"a"}, {"b"}, {"c"}, {"d"}}},
      {"a,,\n,", {{"a", "", ""}, {"", ""}}},
      {"key,", {{"key", ""}}},
      {"x,\"a,b\",y", {{"x", "a,b", "y"}}},
      {"\"say \"\"hi\"\"\"", {{"say \"hi\""}}},
      {"\"two\nlines\",z\r\nnext", {{"two\nlines", "z"}, {"next"}}},
      {"ab\"c\"d,e", {{"ab\"c\"d", "e"}}},               // a quote inside an unquoted field is data
      {"\"ab\"cd,e", {{"abcd", "e"}}},                   // bytes after a closing quote are kept
      {"\"open,field\nstill", {{"open,field\nstill"}}},  // unterminated at the end of input
      {"\xEF\xBB\xBF\"Format\",x", {{"Format", "x"}}},   // byte order mark passed over
      {"a,\xEF\xBB\xBF", {{"a", "\xEF\xBB\xBF"}}},       // only at the very start
  };
  for (const Case& c : cases) {
    // Small chunks put boundaries inside marks that belong together, and the result must not
    // change. With chunks of 4 the first one of "a\rb\r\nc" ends between \r and \n; with chunks of
    // 3 the first doubled quote around hi is split.
    for (std::size_t chunk : {std::size_t{3}, std::size_t{4}, std::size_t{7}, std::size_t{65536}}) {
      auto records = read_all(c.input, {}, chunk);
      ASSERT_TRUE(records) << c.input;
      EXPECT_EQ(*records, c.expected) << "input " << c.input << " chunk " << chunk;
    }
  }
}

TEST(CsvReader, TrimsUnicodeWhiteSpaceAroundFields) {
  // Trimming also reaches inside quotes, so "b " followed by a tab becomes b. The literal is cut
  // before the c because c is a hex digit and would otherwise join the escape \xA0.
  auto records = read_all(
      " a ,\"b \"\t, \xC2\xA0"
      "c\xE2\x80\x83\n",
      {.trim = true});
  ASSERT_TRUE(records);
  EXPECT_EQ(*records, (Records{{"a", "b", "c"}}));
}

TEST(CsvReader, ReportsARecordThatIsNotUtf8) {
  const std::string text = "ok,\xC3\xA9\nline,two\nbad,\"x\xFF\"\n";
  SliceSource source(bytes_of(text));
  CsvReader reader(source);
  CsvRecord record;
  ASSERT_TRUE(reader.read_record(record).value());
  ASSERT_TRUE(reader.read_record(record).value());
  auto failed = reader.read_record(record);
  ASSERT_FALSE(failed);
  // Records, lines and fields count from 1, but the byte index counts from 0 within the field and
  // without its quote: x is byte 0 and the bad byte is 1.
  EXPECT_EQ(to_string(failed.error()),
            "record 3 (line 3): field 2 is not valid UTF-8: invalid UTF-8 sequence of 1 bytes from index 1");
  EXPECT_EQ(map_csv_error(failed.error()).kind, ParseErrorKind::csv);
}

TEST(Utf8Fault, FindsTheFirstFaultAndItsLength) {
  EXPECT_FALSE(find_utf8_fault(std::string_view("plain ascii text and \xE2\x82\xAC")));
  struct Case {
    std::string bytes;
    std::size_t index;
    std::size_t length;
  };
  // The length covers the bytes that began a valid character before it broke, and at least one. It
  // is 0 only where the text ends inside a character, since more bytes could still complete it.
  const std::vector<Case> cases{
      {"abc\x80", 3, 1},           // lone continuation byte
      {"\xC0\xAF", 0, 1},          // over-long form
      {"\xED\xA0\x80", 0, 1},      // surrogate
      {"\xF4\x90\x80\x80", 0, 1},  // past U+10FFFF
      {"\xE2\x82x", 0, 2},         // broken after two valid bytes
      {"12345678\xE2\x82", 8, 0},  // ends inside a character
  };
  for (const Case& c : cases) {
    auto fault = find_utf8_fault(c.bytes);
    ASSERT_TRUE(fault) << c.bytes;
    EXPECT_EQ(fault->index, c.index);
    EXPECT_EQ(fault->length, c.length);
  }
  EXPECT_EQ(describe(Utf8Fault{7, 0}), "incomplete UTF-8 byte sequence from index 7");
}

// ---------------------------------------------------------------------------------------------
// Line-length guard

std::expected<Records, ParseError> read_guarded(std::string_view text) {
  // Chunks of 4,096 bytes spread a line of 65,536 over at least 16 reads, so the guard has to
  // carry its count from one read to the next. Its refusal travels through CsvReader as a
  // CsvError, and map_csv_error turns it back into the limit error.
  SliceSource source(bytes_of(text), 4096);
  LineLimitReader guarded(source);
  CsvReader reader(guarded);
  Records records;
  CsvRecord record;
  for (;;) {
    auto read = reader.read_record(record);
    if (!read) return std::unexpected(map_csv_error(read.error()));
    if (!*read) return records;
    records.push_back(record.to_strings());
  }
}

TEST(LineLimitReader, RefusesALineOfMoreThan65536Bytes) {
  const std::string longest(65536, 'x');
  // The line end does not count towards the limit, and the last line needs none.
  auto fits = read_guarded("h\n" + longest + "\r\n" + longest);
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->size(), 3u);

  auto refused = read_guarded("h\n" + longest + "y\n");
  ASSERT_FALSE(refused);
  EXPECT_EQ(to_string(refused.error()),
            "file exceeds a parse limit: MAX_LINE_BYTES is 65536, the file has at least 65537");
}

TEST(LineLimitReader, CountsLineEndsInsideQuotesAndSkipsTheByteOrderMark) {
  // A quoted field whose lines are short still makes one long CSV line.
  std::string quoted = "\"";
  // This adds 70,000 bytes in lines of 10, so the field passes the limit only if line ends inside
  // quotes do not reset the count.
  for (int i = 0; i < 7000; ++i) quoted += "123456789\n";
  quoted += "\"";
  EXPECT_FALSE(read_guarded(quoted));
  // A doubled quote stays inside the field; the line end after the field resets the count.
  EXPECT_TRUE(read_guarded("\"a\"\"b\"\n" + std::string(65536, 'z')));
  // The byte order mark does not count towards the first line.
  auto with_mark = read_guarded("\xEF\xBB\xBF" + std::string(65536, 'm'));
  ASSERT_TRUE(with_mark);
  EXPECT_EQ((*with_mark)[0][0].size(), 65536u);
}

TEST(ReadLimitedLine, ReadsLinesUnderTheLimitWithTheirEnds) {
  const std::string text = "first\r\nsecond\nthird";
  LineCursor cursor(bytes_of(text));
  std::string target;
  // The result counts the line end too: 5 + 2, then 6 + 1, then 5 for the last line without one. 0
  // means the end of input. Each call appends to target, which is why it holds the whole text
  // afterwards.
  EXPECT_EQ(read_limited_line(cursor, target).value(), 7u);
  EXPECT_EQ(read_limited_line(cursor, target).value(), 7u);
  EXPECT_EQ(read_limited_line(cursor, target).value(), 5u);
  EXPECT_EQ(read_limited_line(cursor, target).value(), 0u);
  EXPECT_EQ(target, text);

  LineCursor trimmed(bytes_of(text));
  std::vector<std::string> lines;
  // The trimmed form drops \n and \r\n and marks the end with an empty optional, so an empty line
  // would not stop this loop.
  while (auto line = read_limited_line_trimmed(trimmed).value())
    lines.emplace_back(line->begin(), line->end());
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "third"}));
}

TEST(ReadLimitedLine, CountsTheBytesReadWhenALineIsTooLong) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> refused_count;
  };
  // The limit applies to the line without its end, so 65,536 bytes plus \r\n pass although 65,538
  // are read. Once a line is refused, the count includes the end that was read: 65,537 + 1 =
  // 65,538. It goes no higher than 65,539, as the line of 70,000 bytes shows.
  const std::vector<Case> cases{
      {std::string(65536, 'a') + "\r\n", std::nullopt}, {std::string(65536, 'a'), std::nullopt},
      {std::string(65537, 'a') + "\n", 65538},          {std::string(65537, 'a'), 65537},
      {std::string(70000, 'a') + "\n", 65539},
  };
  for (const Case& c : cases) {
    LineCursor cursor(bytes_of(c.text));
    std::string target;
    auto read = read_limited_line(cursor, target);
    if (!c.refused_count) {
      EXPECT_TRUE(read);
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), parse_limit_error(MAX_LINE_BYTES, *c.refused_count));
  }
  // Bad UTF-8 is an IO error here, not a CSV error, and the message names no record or field.
  LineCursor bad(bytes_of("ok\xFF\n"));
  std::string target;
  EXPECT_EQ(to_string(read_limited_line(bad, target).error()),
            "IO error: invalid UTF-8 sequence of 1 bytes from index 2");
}

}  // namespace
}  // namespace corvale_core
