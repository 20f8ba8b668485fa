#pragma once

// The client side of the logger's TCP protocol: the handshake, the file inventory and the download
// of one file. Every exchange opens its own connection and closes it when it returns; nothing is
// retried and nothing outlives a call. Failures are one `MyChronClientError` with its fixed text.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/ip/tcp.hpp>

#include "base/runtime/sync.hpp"
#include "mychron_frame.hpp"
#include "mychron_socket.hpp"

namespace corvale_core {

// The logger's TCP port.
inline constexpr std::uint16_t kMyChronTcpPort = 2000;

struct MyChronClientError {
  enum class Kind {
    invalid_inventory_payload,
    inventory_csv,
    inventory_size,
    path_too_long,
    invalid_expected_size,
    data_outside_file,
    xrz_zlib,
    not_xrk,
    frame,
    tcp,
    timed_out,
    inventory_not_received,
    inventory_too_large,
    stopped,
  };

  Kind kind;
  // inventory_csv: the CSV reader's text; inventory_size: the file name; path_too_long: the path;
  // xrz_zlib: the inflater's text; tcp: the system's text; timed_out: the step label.
  std::string text;
  std::string size_text;  // inventory_size
  // invalid_expected_size: the size; data_outside_file: offset, length, expected size;
  // inventory_too_large: the row limit.
  std::uint64_t value = 0;
  std::uint64_t length = 0;
  std::uint64_t expected = 0;
  AimFrameError frame{};  // frame

  bool operator==(const MyChronClientError&) const = default;
};

// The error's text, such as "timed out during MyChron TCP handshake response".
std::string to_string(const MyChronClientError& error);

// One file on a logger, as its inventory lists it.
struct MyChronFileEntry {
  std::string name;
  std::string path;  // "1:/mem/" + name
  std::uint64_t size_bytes = 0;
  std::string date;
  std::string time;
  std::optional<std::uint32_t> lap_count;
  std::optional<std::uint32_t> nbest;
  std::optional<std::uint32_t> best_lap_ms;
  std::optional<std::string> track_name;
  std::optional<std::uint32_t> test_dur;
  std::optional<std::string> pilota;
  std::optional<double> maxvel;

  bool operator==(const MyChronFileEntry&) const = default;
};

// One open connection: the socket, the frames received and not yet taken, and the count of frames
// passed over on it.
struct MyChronConnection {
  MyChronSocket socket;
  AimFrameStream stream;
  std::deque<AimFrame> pending;
  std::uint64_t skipped = 0;
  // The caller's bound on the whole exchange: no wait reaches past it.
  MyChronClock::time_point overall = MyChronClock::time_point::max();
};

// The wait still allowed before `overall`, and no more than `timeout`.
std::chrono::milliseconds mychron_wait_within(std::chrono::milliseconds timeout, MyChronClock::time_point overall);

// Connects and returns the connection with a frame stream of the given payload limit; a time-out
// is `timed_out` with the label "connect".
std::expected<MyChronConnection, MyChronClientError> open_mychron_connection(const asio::ip::tcp::endpoint& address,
                                                                              std::chrono::milliseconds timeout,
                                                                              std::uint64_t max_payload);

// Writes one frame whole.
std::expected<void, MyChronClientError> write_mychron_frame(MyChronConnection& connection,
                                                            std::span<const std::uint8_t> frame);

// The payload of the next STCP frame. STNC frames are passed over and counted; the 1001st frame
// passed over on a connection, or `timeout` of silence, fails with `timed_out` carrying `step`. The
// logger closing the connection is `inventory_not_received`.
std::expected<std::vector<std::uint8_t>, MyChronClientError> read_device_reply_with_timeout(
    MyChronConnection& connection, std::chrono::milliseconds timeout, std::string_view step);

// The handshake frame (STCP 00 00 00 00 06 08 00 00).
std::vector<std::uint8_t> build_mychron_handshake_frame();
// The inventory request: the STNC request frame and the STCP go-ahead frame.
std::vector<std::vector<std::uint8_t>> build_mychron_inventory_request();
// The 64-byte payload of a request frame with its code and argument bytes (at most 32).
std::vector<std::uint8_t> build_mychron_request_payload(std::uint32_t code, std::span<const std::uint8_t> argument);

// Whether a payload is the inventory answer: bytes 4..23 read "name,size,date,hour,".
bool inventory_has_csv_header(std::span<const std::uint8_t> payload);
// The files of an inventory answer, in its order; rows whose names are unusable are left out.
std::expected<std::vector<MyChronFileEntry>, MyChronClientError> parse_mychron_inventory(
    std::span<const std::uint8_t> payload);

// The whole inventory exchange with the logger at `address`, each wait bounded by `timeout` and the
// whole exchange by `overall` (a wait cut by it fails as timed out).
std::expected<std::vector<MyChronFileEntry>, MyChronClientError> fetch_mychron_inventory(
    const asio::ip::tcp::endpoint& address, std::chrono::milliseconds timeout,
    MyChronClock::time_point overall = MyChronClock::time_point::max());

// ---------------------------------------------------------------------------------------------
// Download

// The largest file a download accepts (200 MiB).
inline constexpr std::uint64_t kMyChronMaxFileSize = 209'715'200;

struct DownloadSetupStep {
  std::vector<std::vector<std::uint8_t>> frames;
  std::size_t replies = 0;
};

// The six fixed steps that prepare the logger for a download.
std::vector<DownloadSetupStep> build_mychron_download_setup();
// The file request for a logger path of at most 32 bytes.
std::expected<std::vector<std::uint8_t>, MyChronClientError> build_mychron_download_request(std::string_view path);
// The STCP frame carrying a u32 value; 2^32 or more is `invalid_expected_size`.
std::expected<std::vector<std::uint8_t>, MyChronClientError> build_mychron_u32_frame(std::uint64_t value);
// Whether a reply is the block that starts at `received`; a block reaching past `expected_size` is
// `data_outside_file`.
std::expected<bool, MyChronClientError> check_mychron_data_block(std::span<const std::uint8_t> payload,
                                                                 std::uint64_t received, std::uint64_t expected_size);
// Appends an accepted block's data bytes.
void place_mychron_file_block(std::vector<std::uint8_t>& buffer, std::span<const std::uint8_t> payload);
// The whole file must be one zlib stream whose inflated bytes begin "<hCNF".
std::expected<void, MyChronClientError> check_inflated_xrk_start(std::span<const std::uint8_t> bytes);

struct DownloadedMyChronFile {
  std::string path;
  std::vector<std::uint8_t> data;
  std::uint64_t expected_size = 0;
};

using MyChronProgress = std::function<void(std::uint64_t received, std::uint64_t expected)>;

// Waits of a download: `timeout` bounds each connect and each silence between received bytes;
// `drain_quiet` is the silence after which the preparation connection counts as drained.
struct MyChronDownloadTimes {
  std::chrono::milliseconds timeout{std::chrono::seconds(15)};
  std::chrono::milliseconds drain_quiet{std::chrono::milliseconds(100)};
  std::chrono::milliseconds close_pause{std::chrono::milliseconds(100)};
};

// Downloads one file into memory over a preparation and a transfer connection. `progress` is called
// with (0, expected) once the transfer starts and after every block; `stop` is tested before each
// block wait. No wait reaches past `overall`: the caller's bound on the whole download, after which
// the open connection is closed and the download fails as timed out. Nothing is written to disk.
std::expected<DownloadedMyChronFile, MyChronClientError> download_mychron_file(
    const asio::ip::tcp::endpoint& address, const MyChronDownloadTimes& times, std::string_view path,
    const MyChronProgress& progress, const runtime::StopFlag& stop, std::uint64_t expected_size,
    MyChronClock::time_point overall = MyChronClock::time_point::max());

}  // namespace corvale_core
