/*
 * Fetches a MyChron logger's file inventory over TCP and downloads one of its files, with failures
 * returned as one error type. Both exchanges connect, send a handshake and wait for its reply
 * before any request. Replies come through one reader, which feeds socket bytes to the
 * connection's frame stream, queues complete frames and drops the STNC ones. A download takes two
 * connections in order: the first runs the setup steps and drains late replies, the second
 * requests the file and alternates between checking a block and acknowledging the bytes held. The
 * connection carries the overall deadline and the count of skipped frames shared by these loops.
 */
#include "mychron_client.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <thread>
#include <utility>

#include "base/text.hpp"
#include "csv_reader.hpp"
#include "le_bytes.hpp"
#include "library/logger_text.hpp"
#include "xrz_inflate.hpp"

namespace corvale_core {

namespace {

using ErrorKind = MyChronClientError::Kind;
using Bytes = std::vector<std::uint8_t>;

// The counter it is tested against is raised before the comparison, so 1000 skipped frames pass
// and the 1001st ends the wait as a timeout.
constexpr std::uint64_t kSkipLimit = 1000;
constexpr std::uint64_t kInventoryMaxPayload = 1'048'576;
// Counts data rows, including those later dropped for an unusable name; the header row is not
// counted.
constexpr std::uint64_t kInventoryMaxRows = 4096;
constexpr std::size_t kRequestBytes = 64;
// The argument fills the request from here to its end, which leaves it 64 - 32 = 32 bytes.
constexpr std::size_t kArgumentAt = 32;
constexpr std::uint32_t kInventoryCode = 0x00020024;
constexpr std::uint32_t kFileRequestCode = 0x00040002;
// Compared from byte 4 of a reply. Its 20 characters plus those 4 bytes give the minimum of 24
// that `inventory_has_csv_header` asks for; change the two together.
constexpr std::string_view kInventoryHeader = "name,size,date,hour,";
constexpr std::string_view kPathPrefix = "1:/mem/";

// The step text is part of the error's identity: `prepare_download` compares a whole error with
// `timed_out(drain)` to tell the end of its drain from a failure.
MyChronClientError timed_out(std::string_view step) {
  return {.kind = ErrorKind::timed_out, .text = std::string(step)};
}
MyChronClientError tcp_error(std::string text) { return {.kind = ErrorKind::tcp, .text = std::move(text)}; }

// ---------------------------------------------------------------------------------------------
// Characters of the inventory's texts

// Decodes the UTF-8 text (already checked by the CSV reader) into characters.
std::u32string decode_utf8(std::string_view text) {
  // The lead byte gives the length and the first bits, and each following byte adds six more. "¹"
  // is C2 B9: 0xC2 & 0x1F = 2, then (2 << 6) | 0x39 = 0xB9. The bound on `i + k` keeps a cut-off
  // last character from being read past the end.
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1Fu) : n == 3 ? (b & 0x0Fu) : (b & 0x07u);
    for (std::size_t k = 1; k < n && i + k < text.size(); ++k) c = (c << 6) | (text[i + k] & 0x3Fu);
    out.push_back(c);
    i += n;
  }
  return out;
}

std::string encode_utf8(std::u32string_view text) {
  // The inverse of `decode_utf8`, with the shortest form for each character: U+00E9 becomes C3 A9.
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Characters that leave no visible mark on a device: controls and invisible format characters.
bool is_hidden_char(char32_t c) {
  // Both ends of each range are included, and a single character is written as a range of one.
  constexpr std::array<std::pair<char32_t, char32_t>, 24> ranges{{
      {0x0000, 0x001F}, {0x007F, 0x009F}, {0x00AD, 0x00AD}, {0x034F, 0x034F}, {0x0600, 0x0605},
      {0x061C, 0x061C}, {0x06DD, 0x06DD}, {0x070F, 0x070F}, {0x115F, 0x1160}, {0x17B4, 0x17B5},
      {0x180B, 0x180F}, {0x200B, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x2064}, {0x2066, 0x206F},
      {0x3164, 0x3164}, {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF}, {0xFFA0, 0xFFA0}, {0xFFF0, 0xFFF8},
      {0x110BD, 0x110BD}, {0x1D173, 0x1D17A}, {0xE0000, 0xE007F}, {0xE0100, 0xE01EF},
  }};
  return std::any_of(ranges.begin(), ranges.end(), [c](const auto& r) { return c >= r.first && c <= r.second; });
}

using library::clean_logger_text;

// An optional "+" and ASCII digits, within the type.
template <typename T>
std::optional<T> read_unsigned(std::string_view text) {
  // `std::from_chars` does not take a leading plus, so it is removed first. A lone "+" leaves an
  // empty text and gives none.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // White space is not accepted here; a caller that tolerates it must trim first, as the lap
  // counts do and the file size does not.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  T value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value too large for the type ends here: "4294967296" gives none as 32 bits but is read as 64
  // bits.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> read_speed(std::string_view text) {
  text = trim_white_space(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // After one plus is removed a second sign is refused, so "+-5" and "++5" give none.
  if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // The test is written as a negated range so that NaN, which `from_chars` can read and for which
  // both comparisons are false, is refused too. Infinity, 0 and 500 also fall outside.
  if (!(value > 0 && value < 500)) return std::nullopt;
  return value;
}

// Recognises the names that Windows keeps for devices whatever suffix follows. Only the part
// before the first dot counts, without trailing white space and in upper case, so "nul .xrz" and
// "com1.a.xrz" both match.
bool is_reserved_device_name(std::string_view name) {
  std::string stem(trim_white_space_end(name.substr(0, name.find('.'))));
  std::transform(stem.begin(), stem.end(), stem.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" || stem == "CONOUT$") {
    return true;
  }
  if (!stem.starts_with("COM") && !stem.starts_with("LPT")) return false;
  // Counted in characters because a superscript digit takes two bytes in UTF-8. "COM1" and "COM¹"
  // each leave one character and match; "COM10" leaves two and does not.
  const std::u32string rest = decode_utf8(std::string_view(stem).substr(3));
  return rest.size() == 1 && ((rest[0] >= U'0' && rest[0] <= U'9') || rest[0] == U'¹' || rest[0] == U'²' ||
                              rest[0] == U'³');
}

// Decides which inventory rows become entries. The limit of 64 is in characters, whereas the
// suffix is cut by bytes, which works because both suffixes are plain ASCII.
bool is_usable_file_name(std::string_view name) {
  const std::u32string chars = decode_utf8(name);
  // The empty test comes first, since `name.front()` needs at least one byte; the length test
  // guards the subtraction of 4 below.
  if (chars.empty() || chars.size() > 64 || name.front() == '.' || name.size() < 4) return false;
  // Byte for byte: an upper-case suffix is refused.
  const std::string_view suffix = name.substr(name.size() - 4);
  if (suffix != ".xrz" && suffix != ".hrz") return false;
  // A name that is nothing but white space before its suffix is refused.
  if (trim_white_space(name.substr(0, name.size() - 4)).empty()) return false;
  for (char32_t c : chars) {
    // Refuses both path separators, the other characters that Windows forbids in file names, and
    // characters a user could not see.
    if (std::u32string_view(U"\"*/:<>?\\|").find(c) != std::u32string_view::npos || is_hidden_char(c)) return false;
  }
  return !is_reserved_device_name(name);
}

// ---------------------------------------------------------------------------------------------
// Inventory CSV rows

constexpr std::array<std::string_view, 9> kRequiredColumns{"name", "nlap", "size", "date", "hour",
                                                            "nbest", "best", "track_name", "test_dur"};

// `number` counts the header as record 1, so the first data row is reported as record 2.
MyChronClientError csv_deserialize_error(const CsvRecord& record, std::uint64_t number, std::string cause) {
  return {.kind = ErrorKind::inventory_csv,
          .text = "CSV deserialize error: record " + std::to_string(number) + " (line: " +
                  std::to_string(record.line()) + ", byte: " + std::to_string(record.byte()) + "): " + std::move(cause)};
}

// Maps a header name to its position, so the logger may order its columns freely as far as row
// reading is concerned. `duplicate` keeps the first repeated name, while `index` keeps the
// position of that name's first occurrence.
struct InventoryColumns {
  std::map<std::string, std::size_t, std::less<>> index;
  std::optional<std::string> duplicate;
};

// Does not fail by itself: a repeated name is only noted and becomes an error when the first data
// row is read. A header without rows therefore still gives an empty list.
InventoryColumns read_header(const CsvRecord& header) {
  InventoryColumns columns;
  for (std::size_t i = 0; i < header.size(); ++i) {
    const std::string name(header[i]);
    if (!columns.index.emplace(name, i).second && !columns.duplicate) columns.duplicate = name;
  }
  return columns;
}

// None means either that the header lacks the column or that this row is too short to reach it;
// `read_inventory_row` tells the two apart for its errors.
std::optional<std::string_view> column(const CsvRecord& record, const InventoryColumns& columns,
                                       std::string_view name) {
  const auto found = columns.index.find(name);
  if (found == columns.index.end() || found->second >= record.size()) return std::nullopt;
  return record[found->second];
}

// Makes a refused size fit for an error message: hidden characters are dropped and at most 32 of
// the remaining characters are kept.
std::string shown_size_text(std::string_view size) {
  std::u32string shown;
  for (char32_t c : decode_utf8(size)) {
    if (!is_hidden_char(c) && shown.size() < 32) shown.push_back(c);
  }
  return encode_utf8(shown);
}

// One data row as an entry; none when its name is unusable.
std::expected<std::optional<MyChronFileEntry>, MyChronClientError> read_inventory_row(
    const CsvRecord& record, const InventoryColumns& columns, std::uint64_t number) {
  // Column faults are tested before the name, so they fail the whole inventory even on a row that
  // would otherwise be skipped.
  if (columns.duplicate) return std::unexpected(csv_deserialize_error(record, number, "duplicate field `" + *columns.duplicate + "`"));
  // Once this loop has passed, each required column has a field in this row; the unchecked
  // dereferences of `column` below depend on it.
  for (std::string_view required : kRequiredColumns) {
    if (!columns.index.contains(required)) {
      return std::unexpected(csv_deserialize_error(record, number, "missing field `" + std::string(required) + "`"));
    }
    if (!column(record, columns, required)) {
      return std::unexpected(csv_deserialize_error(record, number, "expected field, but got end of row"));
    }
  }
  const std::string name(*column(record, columns, "name"));
  // An unusable name skips the row before its size is looked at, so a bad size there does no harm.
  // For a usable name a bad size fails the whole inventory.
  if (!is_usable_file_name(name)) return std::optional<MyChronFileEntry>{};
  const std::string_view size = *column(record, columns, "size");
  const auto size_bytes = read_unsigned<std::uint64_t>(size);
  if (!size_bytes) {
    return std::unexpected(MyChronClientError{
        .kind = ErrorKind::inventory_size, .text = name, .size_text = shown_size_text(size)});
  }
  // A count that cannot be read becomes none and keeps the entry, unlike the size, which the
  // download needs.
  const auto count = [&](std::string_view key) {
    return read_unsigned<std::uint32_t>(trim_white_space(*column(record, columns, key)));
  };
  // For columns outside the required list: a missing column, a short row and an empty field all
  // give none.
  const auto optional_text = [&](std::string_view key) -> std::optional<std::string_view> {
    const auto field = column(record, columns, key);
    if (!field || field->empty()) return std::nullopt;
    return field;
  };
  MyChronFileEntry entry;
  entry.name = name;
  // The prefix takes 7 of the 32 bytes that a download request has for its path, which leaves 25
  // for the name.
  entry.path = std::string(kPathPrefix) + name;
  entry.size_bytes = *size_bytes;
  // Date and time fall back to an empty text when cleaning leaves nothing, while the track name
  // stays none.
  entry.date = clean_logger_text(*column(record, columns, "date")).value_or("");
  entry.time = clean_logger_text(*column(record, columns, "hour")).value_or("");
  entry.lap_count = count("nlap");
  entry.nbest = count("nbest");
  entry.best_lap_ms = count("best");
  entry.track_name = clean_logger_text(*column(record, columns, "track_name"));
  entry.test_dur = count("test_dur");
  if (const auto pilota = optional_text("pilota")) entry.pilota = clean_logger_text(*pilota);
  if (const auto maxvel = optional_text("maxvel")) entry.maxvel = read_speed(*maxvel);
  return entry;
}

std::string csv_parse_error_text(const CsvError& error) {
  if (error.kind == CsvError::Kind::io) return error.io.message;
  return "CSV parse error: record " + std::to_string(error.record) + " (line " + std::to_string(error.line) +
         ", field: " + std::to_string(error.field) + ", byte: " + std::to_string(error.byte) +
         "): invalid utf-8: invalid UTF-8 in field " +
         std::to_string(error.field) + " near byte index " + std::to_string(error.fault.index);
}

// ---------------------------------------------------------------------------------------------
// Waiting for replies

// Takes the next STCP frame. The wait for bytes is bounded by `quiet` while no part of a frame is
// held, and by `timeout` while a frame has begun to arrive: a logger pauses inside its frames.
std::expected<Bytes, MyChronClientError> read_reply(MyChronConnection& connection, std::chrono::milliseconds quiet,
                                                    std::chrono::milliseconds timeout, std::string_view step) {
  // Queued frames are used up before the socket is read again, since one read may complete several
  // frames. STNC frames are dropped and counted in `connection.skipped`, which the callers also
  // raise for replies they do not want.
  for (;;) {
    while (!connection.pending.empty()) {
      AimFrame frame = std::move(connection.pending.front());
      connection.pending.pop_front();
      if (!frame.stnc) return std::move(frame.payload);
      if (++connection.skipped > kSkipLimit) return std::unexpected(timed_out(step));
    }
    // Frames already received are taken first; no new read starts once the whole exchange is over.
    if (MyChronClock::now() >= connection.overall) return std::unexpected(timed_out(step));
    // With `quiet` at 300 ms and `timeout` at 5 s, an idle line ends the wait after 300 ms, but a
    // half-received frame gets 5 s for its next bytes. The overall deadline can shorten either.
    const auto bound = connection.stream.buffered() > 0 ? std::max(quiet, timeout) : quiet;
    auto read = connection.socket.read_some(mychron_wait_within(bound, connection.overall));
    if (!read) {
      if (read.error().timed_out) return std::unexpected(timed_out(step));
      return std::unexpected(tcp_error(read.error().error));
    }
    // A close by the logger gives this kind at any step, not just during an inventory; the drain
    // in `prepare_download` relies on it as a normal end.
    if (read->closed()) return std::unexpected(MyChronClientError{.kind = ErrorKind::inventory_not_received});
    // May yield no frame when the bytes end inside one; the loop then reads again, with the longer
    // bound if bytes are buffered.
    auto frames = connection.stream.push(read->bytes);
    if (!frames)
      return std::unexpected(MyChronClientError{.kind = ErrorKind::frame, .frame = frames.error()});
    for (AimFrame& frame : *frames) connection.pending.push_back(std::move(frame));
  }
}

std::expected<void, MyChronClientError> write_frames(MyChronConnection& connection, const std::vector<Bytes>& frames) {
  // Stops at the first failed write; the frames before it have already been handed to the socket.
  for (const Bytes& frame : frames) {
    if (auto written = write_mychron_frame(connection, frame); !written) return written;
  }
  return {};
}

// Connects and completes the handshake.
std::expected<MyChronConnection, MyChronClientError> open_with_handshake(
    const asio::ip::tcp::endpoint& address, std::chrono::milliseconds timeout, std::uint64_t max_payload,
    std::string_view step, MyChronClock::time_point overall = MyChronClock::time_point::max()) {
  // With the default `overall`, the latest possible time point, the wait is simply `timeout`.
  auto connection = open_mychron_connection(address, mychron_wait_within(timeout, overall), max_payload);
  if (!connection) return connection;
  // Set before the first reply is awaited, because `read_reply` takes the deadline from the
  // connection.
  connection->overall = overall;
  if (auto written = write_mychron_frame(*connection, build_mychron_handshake_frame()); !written) {
    return std::unexpected(written.error());
  }
  // The reply's content is not examined: the first frame that is not STNC completes the handshake.
  if (auto reply = read_device_reply_with_timeout(*connection, timeout, step); !reply) {
    return std::unexpected(reply.error());
  }
  return connection;
}

// The preparation: six setup steps, then waiting for the logger to fall silent.
std::expected<void, MyChronClientError> prepare_download(const asio::ip::tcp::endpoint& address,
                                                         const MyChronDownloadTimes& times,
                                                         MyChronClock::time_point overall) {
  auto connection =
      open_with_handshake(address, times.timeout, kAimMaxPayload, "download setup handshake response", overall);
  if (!connection) return std::unexpected(connection.error());
  for (const DownloadSetupStep& step : build_mychron_download_setup()) {
    if (auto written = write_frames(*connection, step.frames); !written) return written;
    // The step's replies are all taken before the next step is sent, so a wrong count in the setup
    // table would either time out here or leave replies for the following step to mistake for its
    // own.
    for (std::size_t i = 0; i < step.replies; ++i) {
      if (auto reply = read_device_reply_with_timeout(*connection, times.timeout, "download setup response"); !reply) {
        return std::unexpected(reply.error());
      }
    }
  }
  constexpr std::string_view drain = "download setup response drain";
  for (;;) {
    // Replies beyond the counted ones are thrown away until the line has been quiet for
    // `drain_quiet`.
    auto reply = read_reply(*connection, times.drain_quiet, times.timeout, drain);
    if (reply) {
      if (++connection->skipped > kSkipLimit) return std::unexpected(timed_out(drain));
      continue;
    }
    // Silence, seen as a timeout with the drain's own step text, and a close by the logger both
    // end the drain successfully; other errors fail the preparation.
    if (reply.error() == timed_out(drain) || reply.error().kind == ErrorKind::inventory_not_received) break;
    return std::unexpected(reply.error());
  }
  // Ends the sending side first, then pauses, so that the logger has time to notice before
  // `download_mychron_file` opens its second connection. The pause is cut short by the overall
  // deadline.
  if (auto shut = connection->socket.shutdown_send(); !shut) return std::unexpected(tcp_error(shut.error()));
  std::this_thread::sleep_for(mychron_wait_within(times.close_pause, overall));
  return {};
}

}  // namespace

// Which members matter depends on the kind: `text` is a cause, a file name, a path or a step, and
// `value` is a size, an offset or a row limit. A new kind needs a case here and must fill the
// members that its case reads.
std::string to_string(const MyChronClientError& error) {
  switch (error.kind) {
    case ErrorKind::invalid_inventory_payload:
      return "invalid MyChron inventory payload";
    case ErrorKind::inventory_csv:
      return "invalid MyChron inventory CSV: " + error.text;
    case ErrorKind::inventory_size:
      return "invalid MyChron inventory size for " + error.text + ": " + error.size_text;
    case ErrorKind::path_too_long:
      return "MyChron file path is too long for STNC request: " + error.text;
    case ErrorKind::invalid_expected_size:
      return "invalid MyChron expected file size: " + std::to_string(error.value);
    case ErrorKind::data_outside_file:
      return "MyChron file data is outside expected file length: offset " + std::to_string(error.value) + ", len " +
             std::to_string(error.length) + ", expected " + std::to_string(error.expected);
    case ErrorKind::xrz_zlib:
      return "invalid MyChron .xrz zlib stream: " + error.text;
    case ErrorKind::not_xrk:
      return "inflated MyChron .xrk does not start with <hCNF";
    case ErrorKind::frame:
      return "MyChron frame codec error: " + to_string(error.frame);
    case ErrorKind::tcp:
      return "MyChron TCP error: " + error.text;
    case ErrorKind::timed_out:
      return "timed out during MyChron TCP " + error.text;
    case ErrorKind::inventory_not_received:
      return "MyChron inventory response was not received";
    case ErrorKind::inventory_too_large:
      return "MyChron inventory holds more than " + std::to_string(error.value) + " rows";
    case ErrorKind::stopped:
      return "The download was stopped.";
  }
  return {};
}

// Leaves the overall deadline to the caller; `open_with_handshake` sets it after the connection is
// made. `max_payload` goes to the frame stream, so the inventory can use a smaller limit than a
// download.
std::expected<MyChronConnection, MyChronClientError> open_mychron_connection(const asio::ip::tcp::endpoint& address,
                                                                              std::chrono::milliseconds timeout,
                                                                              std::uint64_t max_payload) {
  auto socket = MyChronSocket::connect(address, timeout);
  if (!socket) {
    if (socket.error().timed_out) return std::unexpected(timed_out("connect"));
    return std::unexpected(tcp_error(socket.error().error));
  }
  return MyChronConnection{.socket = std::move(*socket), .stream = AimFrameStream(max_payload)};
}

std::chrono::milliseconds mychron_wait_within(std::chrono::milliseconds timeout, MyChronClock::time_point overall) {
  const auto now = MyChronClock::now();
  if (overall <= now) return std::chrono::milliseconds::zero();
  // Rounded up so that a remainder under a millisecond does not become a zero wait: 0.4 ms left
  // gives 1 ms. With 2 s left and a timeout of 5 s the result is 2 s.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(overall - now);
  return std::min(timeout, left);
}

std::expected<void, MyChronClientError> write_mychron_frame(MyChronConnection& connection,
                                                            std::span<const std::uint8_t> frame) {
  if (auto written = connection.socket.write_all(frame); !written) return std::unexpected(tcp_error(written.error()));
  return {};
}

std::expected<std::vector<std::uint8_t>, MyChronClientError> read_device_reply_with_timeout(
    MyChronConnection& connection, std::chrono::milliseconds timeout, std::string_view step) {
  // Passing the same value twice removes the distinction between an idle line and a half-received
  // frame. The limit applies to each read, so a reply arriving in pieces can take longer in total.
  return read_reply(connection, timeout, timeout, step);
}

std::vector<std::uint8_t> build_mychron_handshake_frame() {
  constexpr std::array<std::uint8_t, 8> payload{0, 0, 0, 0, 0x06, 0x08, 0, 0};
  return encode_aim_frame(false, payload);
}

std::vector<std::uint8_t> build_mychron_request_payload(std::uint32_t code, std::span<const std::uint8_t> argument) {
  Bytes payload(kRequestBytes, 0);
  // The code is stored low byte first in bytes 8 to 11: 0x00020024 becomes 24 00 02 00.
  for (std::size_t i = 0; i < 4; ++i) payload[8 + i] = static_cast<std::uint8_t>(code >> (8 * i));
  payload[24] = 1;
  // An argument longer than 32 bytes would be cut silently here, which is why
  // `build_mychron_download_request` tests the path's length first. Unused bytes stay zero.
  std::copy_n(argument.begin(), std::min(argument.size(), kRequestBytes - kArgumentAt), payload.begin() + kArgumentAt);
  return payload;
}

std::vector<std::vector<std::uint8_t>> build_mychron_inventory_request() {
  return {encode_aim_frame(true, build_mychron_request_payload(kInventoryCode, {})), encode_aim_u32_frame(false, 0)};
}

// Tells the inventory from other replies by its first four columns, which must come in this order.
// The first 4 bytes are not examined, and the size test keeps the comparison inside the payload.
bool inventory_has_csv_header(std::span<const std::uint8_t> payload) {
  return payload.size() >= 24 && std::equal(kInventoryHeader.begin(), kInventoryHeader.end(), payload.begin() + 4);
}

std::expected<std::vector<MyChronFileEntry>, MyChronClientError> parse_mychron_inventory(
    std::span<const std::uint8_t> payload) {
  // Four bytes precede the CSV text. A payload of exactly 4 passes and holds an empty text.
  if (payload.size() <= 3)
    return std::unexpected(MyChronClientError{.kind = ErrorKind::invalid_inventory_payload});
  SliceSource source(payload.subspan(4));
  CsvReader reader(source);
  CsvRecord record;
  auto more = reader.read_record(record);
  if (!more)
    return std::unexpected(
        MyChronClientError{.kind = ErrorKind::inventory_csv, .text = csv_parse_error_text(more.error())});
  std::vector<MyChronFileEntry> entries;
  // No header record at all means an empty inventory, not an error.
  if (!*more) return entries;
  const InventoryColumns columns = read_header(record);
  for (std::uint64_t rows = 0;; ++rows) {
    more = reader.read_record(record);
    if (!more)
      return std::unexpected(
          MyChronClientError{.kind = ErrorKind::inventory_csv, .text = csv_parse_error_text(more.error())});
    if (!*more) return entries;
    // Tested after a further row was read, so exactly 4096 rows are accepted and the 4097th fails
    // the whole call rather than cutting the list.
    if (rows == kInventoryMaxRows) {
      return std::unexpected(
          MyChronClientError{.kind = ErrorKind::inventory_too_large, .value = kInventoryMaxRows});
    }
    auto entry = read_inventory_row(record, columns, rows + 2);
    if (!entry) return std::unexpected(entry.error());
    // The outer value is the success of the row, the inner one the entry; an empty inner value is
    // a skipped row.
    if (*entry) entries.push_back(std::move(**entry));
  }
}

// The CSV must arrive whole in one frame, since the first reply with the expected header is parsed
// alone. Each skipped reply starts a fresh `timeout`; `overall` and the skip limit bound the sum.
std::expected<std::vector<MyChronFileEntry>, MyChronClientError> fetch_mychron_inventory(
    const asio::ip::tcp::endpoint& address, std::chrono::milliseconds timeout, MyChronClock::time_point overall) {
  auto connection = open_with_handshake(address, timeout, kInventoryMaxPayload, "handshake response", overall);
  if (!connection) return std::unexpected(connection.error());
  if (auto written = write_frames(*connection, build_mychron_inventory_request()); !written) {
    return std::unexpected(written.error());
  }
  constexpr std::string_view step = "inventory response";
  for (;;) {
    auto reply = read_device_reply_with_timeout(*connection, timeout, step);
    if (!reply) return std::unexpected(reply.error());
    if (inventory_has_csv_header(*reply)) return parse_mychron_inventory(*reply);
    if (++connection->skipped > kSkipLimit) return std::unexpected(timed_out(step));
  }
}

// ---------------------------------------------------------------------------------------------
// Download

std::vector<DownloadSetupStep> build_mychron_download_setup() {
  const Bytes go_ahead = encode_aim_u32_frame(false, 0);
  const auto request = [](std::uint32_t code) { return encode_aim_frame(true, build_mychron_request_payload(code, {})); };
  constexpr std::array<std::uint8_t, 4> all_ones{0xFF, 0xFF, 0xFF, 0xFF};
  const Bytes clear = encode_aim_frame(true, build_mychron_request_payload(0x00020051, all_ones));
  // Each step pairs the frames to send with the number of replies to await, 16 over the six steps.
  // The two `clear` steps go without the go-ahead frame and expect one reply fewer.
  return {
      {{request(0x00020003), go_ahead}, 3}, {{request(0x00020053), go_ahead}, 3}, {{clear}, 2},
      {{clear}, 2}, {{request(0x00020002), go_ahead}, 3}, {{request(0x00020008), go_ahead}, 3},
  };
}

std::expected<std::vector<std::uint8_t>, MyChronClientError> build_mychron_download_request(std::string_view path) {
  // A path of exactly 32 bytes fits; one of 33 is refused instead of asking the logger for a
  // shortened name.
  if (path.size() > kRequestBytes - kArgumentAt) {
    return std::unexpected(MyChronClientError{.kind = ErrorKind::path_too_long, .text = std::string(path)});
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(path.data());
  return encode_aim_frame(true, build_mychron_request_payload(kFileRequestCode, std::span(bytes, path.size())));
}

std::expected<std::vector<std::uint8_t>, MyChronClientError> build_mychron_u32_frame(std::uint64_t value) {
  // Refuses a value beyond 32 bits, since the cast below would otherwise wrap it: 4294967296 would
  // be sent as 0.
  if (value > 0xFFFF'FFFFull)
    return std::unexpected(MyChronClientError{.kind = ErrorKind::invalid_expected_size, .value = value});
  return encode_aim_u32_frame(false, static_cast<std::uint32_t>(value));
}

// Has three results: true for the next block of the file, false for a reply to be skipped, and an
// error for a block that would pass the expected size.
std::expected<bool, MyChronClientError> check_mychron_data_block(std::span<const std::uint8_t> payload,
                                                                 std::uint64_t received, std::uint64_t expected_size) {
  if (payload.size() < 5) return false;
  // The first 4 bytes are the block's offset in the file. Only the block that continues the
  // received bytes is taken, so a repeated one or one further ahead is skipped.
  if (read_le<std::uint32_t>(payload, 0) != received) return false;
  // Another reply may also begin with four zero bytes, so at offset 0 the data must start with a
  // zlib header as well: low half of the first byte 8, and both bytes as a big-endian number
  // divisible by 31. For 78 9C that is 30876 = 31 × 996.
  if (received == 0) {
    if (payload.size() == 5) return false;
    const unsigned header = payload[4] * 256u + payload[5];
    if ((payload[4] & 0x0F) != 8 || header % 31 != 0) return false;
  }
  const std::uint64_t length = payload.size() - 4;
  // With 1000 bytes received, a payload of 504 bytes carries 500. Against an expected size of 1400
  // the sum of 1500 is refused, and the error reports offset 1000, len 500, expected 1400.
  if (received + length > expected_size) {
    return std::unexpected(MyChronClientError{.kind = ErrorKind::data_outside_file,
                                              .value = received,
                                              .length = length,
                                              .expected = expected_size});
  }
  return true;
}

// Appends without looking at the offset, so it must follow a true result from
// `check_mychron_data_block`, which has shown that the offset equals the buffer's size and that
// data follows it.
void place_mychron_file_block(std::vector<std::uint8_t>& buffer, std::span<const std::uint8_t> payload) {
  buffer.insert(buffer.end(), payload.begin() + 4, payload.end());
}

std::expected<void, MyChronClientError> check_inflated_xrk_start(std::span<const std::uint8_t> bytes) {
  Bytes head;
  if (auto inflated = inflate_xrz_prefix(bytes, head); !inflated) {
    return std::unexpected(
        MyChronClientError{.kind = ErrorKind::xrz_zlib, .text = to_string(inflated.error())});
  }
  constexpr std::array<std::uint8_t, 5> start{'<', 'h', 'C', 'N', 'F'};
  // The size test comes first because a short stream may inflate to fewer than five bytes. Nothing
  // after those five is compared.
  if (head.size() < start.size() || !std::equal(start.begin(), start.end(), head.begin())) {
    return std::unexpected(MyChronClientError{.kind = ErrorKind::not_xrk});
  }
  return {};
}

std::expected<DownloadedMyChronFile, MyChronClientError> download_mychron_file(
    const asio::ip::tcp::endpoint& address, const MyChronDownloadTimes& times, std::string_view path,
    const MyChronProgress& progress, const runtime::StopFlag& stop, std::uint64_t expected_size,
    MyChronClock::time_point overall) {
  // Tested before any connection is made, and it also bounds the memory reserved below.
  if (expected_size == 0 || expected_size > kMyChronMaxFileSize) {
    return std::unexpected(
        MyChronClientError{.kind = ErrorKind::invalid_expected_size, .value = expected_size});
  }
  // Must finish before the second connection is opened: the setup runs on a connection of its own,
  // which is gone when this call returns.
  if (auto prepared = prepare_download(address, times, overall); !prepared) return std::unexpected(prepared.error());

  auto connection = open_with_handshake(address, times.timeout, kAimMaxPayload, "handshake response", overall);
  if (!connection) return std::unexpected(connection.error());
  progress(0, expected_size);
  auto request = build_mychron_download_request(path);
  if (!request) return std::unexpected(request.error());
  if (auto written = write_frames(*connection, {*request, encode_aim_u32_frame(false, 0)}); !written) {
    return std::unexpected(written.error());
  }
  DownloadedMyChronFile file{.path = std::string(path), .expected_size = expected_size};
  file.data.reserve(expected_size);
  constexpr std::string_view step = "file download response";
  // A block that would pass the expected size is an error, so the loop ends with exactly
  // `expected_size` bytes.
  while (file.data.size() < expected_size) {
    // Looked at once per reply, so a stop requested during a wait takes effect when that wait is
    // over.
    if (stop.stop_requested()) return std::unexpected(MyChronClientError{.kind = ErrorKind::stopped});
    auto reply = read_device_reply_with_timeout(*connection, times.timeout, step);
    if (!reply) return std::unexpected(reply.error());
    auto next = check_mychron_data_block(*reply, file.data.size(), expected_size);
    if (!next) return std::unexpected(next.error());
    if (!*next) {
      if (++connection->skipped > kSkipLimit) return std::unexpected(timed_out(step));
      continue;
    }
    // The skip limit here applies between two accepted blocks, so a long file is not ended by
    // stray frames adding up over the whole transfer.
    connection->skipped = 0;
    place_mychron_file_block(file.data, *reply);
    progress(file.data.size(), expected_size);
    // The last block is not acknowledged; the exchange ends as soon as the file is complete.
    if (file.data.size() >= expected_size) break;
    // Sends the total received so far, which is also the offset the next block must carry: after a
    // first block of 500 bytes it sends 500, and the next payload must begin F4 01 00 00.
    if (auto written = write_mychron_frame(*connection, encode_aim_u32_frame(false, static_cast<std::uint32_t>(file.data.size())));
        !written) {
      return std::unexpected(written.error());
    }
  }
  // Runs on the complete file; if it fails, the caller gets the error and none of the data.
  if (auto checked = check_inflated_xrk_start(file.data); !checked) return std::unexpected(checked.error());
  return file;
}

}  // namespace corvale_core
