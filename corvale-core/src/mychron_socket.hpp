#pragma once

// The TCP connection to a logger: a connect, whole writes, reads of at most 8192 bytes and a
// half-close, each wait bounded by a time-out. Every call runs on the caller's thread on the
// socket's own I/O context; nothing is shared with other connections.
//
// Time-outs come from the page and have no upper bound, so every deadline is saturated: a time-out
// that would pass the clock's end waits until the end of the clock instead of wrapping round.

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace corvale_core {

using MyChronClock = std::chrono::steady_clock;

// `now` + `timeout`, held at the clock's last instant instead of overflowing; a negative time-out
// counts as zero.
MyChronClock::time_point mychron_deadline(MyChronClock::time_point now, std::chrono::milliseconds timeout);

// A count of milliseconds from the page as a duration, held at the largest duration.
std::chrono::milliseconds mychron_timeout_ms(std::uint64_t milliseconds);

// Why a socket operation did not complete.
struct MyChronSocketFailure {
  bool timed_out = false;
  std::string error;  // the system's text when not timed out
};

// What one read brought: bytes, or the peer's orderly close (an empty `bytes`).
struct MyChronRead {
  std::vector<std::uint8_t> bytes;
  bool closed() const { return bytes.empty(); }
};

class MyChronSocket {
 public:
  static constexpr std::size_t kReadBytes = 8192;

  // Connects under `timeout`; a connect still running when it passes is abandoned and the socket
  // closed.
  static std::expected<MyChronSocket, MyChronSocketFailure> connect(const asio::ip::tcp::endpoint& address,
                                                                     std::chrono::milliseconds timeout);

  // Writes every byte; a failure or a zero-byte write is an error.
  std::expected<void, std::string> write_all(std::span<const std::uint8_t> bytes);

  // Reads up to 8192 bytes, waiting at most `timeout` for the first of them.
  std::expected<MyChronRead, MyChronSocketFailure> read_some(std::chrono::milliseconds timeout);

  // Ends the sending direction; the logger sees the end of the stream.
  std::expected<void, std::string> shutdown_send();

 private:
  MyChronSocket();
  // Runs the context until `done` or `deadline`; on the deadline the pending operation is
  // cancelled and its handler run (with operation_aborted unless it had completed).
  void run_until(const bool& done, MyChronClock::time_point deadline);

  std::unique_ptr<asio::io_context> io_;
  std::unique_ptr<asio::ip::tcp::socket> socket_;
};

}  // namespace corvale_core
