#pragma once

// A logger on 127.0.0.1 that answers as a real one does: silent until the host's handshake; two echo
// frames for every request (the request copied, then the size of what follows); the data only after
// the host's go-ahead (an STCP frame holding u32 0), in blocks of at most `block_bytes`, each but
// the last acknowledged by the host with the count received. Every frame's 12-byte header goes in
// its own segment, the rest after a pause, in segments of 1436 bytes, with the real logger's pauses
// unless a test asks for quick ones. Several requests may follow one handshake. A script makes it
// misbehave.
//
// Discovery: a UDP socket answering the probe "aim-ka" with the scripted datagrams.

#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testkit {

struct FakeLoggerFile {
  std::string name;
  std::vector<std::uint8_t> data;
  std::optional<std::uint64_t> listed_size;  // the size the inventory gives; the data's size when absent
};

// How the logger spaces out what it sends. The defaults are the pauses of a real logger: each
// frame's 12-byte header a few milliseconds after the host's frame, the rest 45 to 135 ms later in
// segments of 1436 bytes, with a pause of 134 ms after the first segment of a longer frame.
struct FakeLoggerPacing {
  std::chrono::milliseconds header_delay{3};
  std::vector<std::chrono::milliseconds> rest_delays{std::chrono::milliseconds(45), std::chrono::milliseconds(90),
                                                     std::chrono::milliseconds(135)};  // used in turn
  std::chrono::milliseconds gap_inside{134};  // a pause after the first segment of a longer frame
  std::size_t segment = 1436;

  static FakeLoggerPacing real() { return {}; }
  // Headers still in segments of their own, with short pauses, for tests that are not about pacing.
  static FakeLoggerPacing quick() {
    return {.header_delay = std::chrono::milliseconds(0),
            .rest_delays = {std::chrono::milliseconds(1)},
            .gap_inside = std::chrono::milliseconds(0)};
  }
};

struct FakeLoggerScript {
  std::optional<std::size_t> bad_checksum_block;  // this data block's frame carries a wrong checksum
  std::size_t noise_frames = 0;                   // frames that are no block, sent before every block
  std::optional<std::size_t> close_in_block;      // the connection closes halfway through this block
  std::optional<std::size_t> slow_block;          // this block comes only after `slow_delay`
  std::chrono::milliseconds slow_delay{0};
  bool extra_setup_reply = false;                 // one unasked reply after the last setup step
};

struct FakeLoggerOptions {
  std::vector<FakeLoggerFile> files;
  std::size_t block_bytes = 8192;
  FakeLoggerPacing pacing;
  FakeLoggerScript script;
  std::vector<std::vector<std::uint8_t>> discovery_answers;  // sent for every probe; one named answer when empty
};

// A 236-byte discovery answer carrying `name`.
std::vector<std::uint8_t> fake_discovery_answer(std::string_view name);

class FakeLogger {
 public:
  explicit FakeLogger(FakeLoggerOptions options);
  ~FakeLogger();
  FakeLogger(const FakeLogger&) = delete;
  FakeLogger& operator=(const FakeLogger&) = delete;

  asio::ip::tcp::endpoint tcp_endpoint() const;
  asio::ip::udp::endpoint udp_endpoint() const;

  // What the host did, for the tests to check.
  std::vector<std::uint32_t> acknowledgements() const;
  std::vector<std::uint32_t> request_codes() const;
  std::size_t connections() const;
  std::size_t probes() const;
  // Frames whose sending the host cut short by closing its side while they were on their way.
  std::size_t cut_frames() const;

 private:
  class Connection;
  void serve_tcp();
  void serve_udp();
  void note_ack(std::uint32_t value);
  void note_request(std::uint32_t code);
  void note_cut();

  FakeLoggerOptions options_;
  int listen_fd_ = -1;
  int udp_fd_ = -1;
  std::uint16_t tcp_port_ = 0;
  std::uint16_t udp_port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> active_fd_{-1};
  mutable std::mutex mutex_;
  std::vector<std::uint32_t> acks_;
  std::vector<std::uint32_t> codes_;
  std::size_t connections_ = 0;
  std::size_t probes_ = 0;
  std::size_t cut_ = 0;
  std::thread tcp_thread_;
  std::thread udp_thread_;
};

}  // namespace testkit
