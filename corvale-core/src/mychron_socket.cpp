/*
 * Runs asynchronous TCP operations to completion on the calling thread, so that callers see plain
 * blocking calls with a deadline. A connect or a read starts one operation whose handler writes to
 * the caller's locals, then run_until drives the private I/O context until that handler has run.
 * Writes and the half-close go straight to the socket. Socket failures come back as values, with a
 * time-out told apart from a system error.
 */
#include "mychron_socket.hpp"

#include <asio/connect.hpp>
#include <asio/write.hpp>

#include <limits>

namespace corvale_core {

MyChronClock::time_point mychron_deadline(MyChronClock::time_point now, std::chrono::milliseconds timeout) {
  if (timeout <= std::chrono::milliseconds::zero()) return now;
  // Compared in milliseconds before adding, since the sum in the clock's finer unit could
  // overflow.
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(MyChronClock::time_point::max() - now);
  return timeout >= room ? MyChronClock::time_point::max() : now + timeout;
}

std::chrono::milliseconds mychron_timeout_ms(std::uint64_t milliseconds) {
  using Rep = std::chrono::milliseconds::rep;
  constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<Rep>::max());
  // A larger count cast straight to the signed type would turn negative, and mychron_deadline
  // would then read it as no wait.
  return std::chrono::milliseconds(static_cast<Rep>(milliseconds > largest ? largest : milliseconds));
}

MyChronSocket::MyChronSocket()
    : io_(std::make_unique<asio::io_context>(1)), socket_(std::make_unique<asio::ip::tcp::socket>(*io_)) {}

void MyChronSocket::run_until(const bool& done, MyChronClock::time_point deadline) {
  // A context that ran out of work stays stopped, so without this the second operation on a socket
  // would not run.
  io_->restart();
  while (!done && MyChronClock::now() < deadline) io_->run_one_until(deadline);
  if (done) return;
  asio::error_code ignored;
  socket_->cancel(ignored);
  io_->restart();
  // Cancelling only queues the handler; it must run before returning, because it holds references
  // to the caller's locals.
  while (!done && io_->run_one() > 0) {
  }
}

std::expected<MyChronSocket, MyChronSocketFailure> MyChronSocket::connect(const asio::ip::tcp::endpoint& address,
                                                                           std::chrono::milliseconds timeout) {
  const auto deadline = mychron_deadline(MyChronClock::now(), timeout);
  MyChronSocket socket;
  bool done = false;
  asio::error_code result;
  socket.socket_->async_connect(address, [&](const asio::error_code& ec) {
    result = ec;
    done = true;
  });
  socket.run_until(done, deadline);
  if (result == asio::error::operation_aborted) {
    asio::error_code ignored;
    socket.socket_->close(ignored);
    return std::unexpected(MyChronSocketFailure{.timed_out = true});
  }
  if (result) return std::unexpected(MyChronSocketFailure{.error = result.message()});
  return socket;
}

std::expected<void, std::string> MyChronSocket::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    asio::error_code ec;
    const std::size_t written = socket_->write_some(asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec) return std::unexpected(ec.message());
    // Without this a zero count would leave the span unchanged and loop for ever.
    if (written == 0) return std::unexpected(std::string("write accepted no bytes"));
    bytes = bytes.subspan(written);
  }
  return {};
}

std::expected<MyChronRead, MyChronSocketFailure> MyChronSocket::read_some(std::chrono::milliseconds timeout) {
  const auto deadline = mychron_deadline(MyChronClock::now(), timeout);
  MyChronRead read;
  // Sized before the buffer is taken from it; the storage must not move until the handler has run.
  read.bytes.resize(kReadBytes);
  bool done = false;
  asio::error_code result;
  std::size_t received = 0;
  socket_->async_read_some(asio::buffer(read.bytes), [&](const asio::error_code& ec, std::size_t n) {
    result = ec;
    received = n;
    done = true;
  });
  run_until(done, deadline);
  // A read that completed as the deadline passed keeps its bytes.
  if (result == asio::error::operation_aborted) {
    return std::unexpected(MyChronSocketFailure{.timed_out = true});
  }
  if (result == asio::error::eof) return MyChronRead{};
  if (result) return std::unexpected(MyChronSocketFailure{.error = result.message()});
  read.bytes.resize(received);
  return read;
}

std::expected<void, std::string> MyChronSocket::shutdown_send() {
  asio::error_code ec;
  socket_->shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

}  // namespace corvale_core
