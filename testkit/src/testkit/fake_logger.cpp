/*
 * Plays a logger on loopback with two threads: one accepts TCP connections and serves them one
 * after another, the other answers UDP probes. On a connection, received bytes become frames, a
 * handshake opens the session, and each 64-byte STNC request then gets two echo frames and, if
 * there is data, a wait for the host's go-ahead before the data goes out. A false return from a
 * sending or waiting step travels up to serve(), which ends the connection. Both threads read the
 * options without a lock, since nothing changes them once the constructor has started the threads;
 * what the host did is recorded under one mutex, which the accessors take too.
 */
#include "testkit/fake_logger.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <stdexcept>

#include "mychron_frame.hpp"

namespace testkit {

namespace {

using Bytes = std::vector<std::uint8_t>;
using corvale_core::AimFrame;

constexpr std::uint32_t kInventoryCode = 0x00020024;
constexpr std::uint32_t kFileRequestCode = 0x00040002;
constexpr std::uint32_t kClearCode = 0x00020051;
constexpr std::string_view kPathPrefix = "1:/mem/";

// Little-endian, whatever the machine's own order: bytes 24 00 02 00 give 0x00020024. The caller
// makes sure that four bytes exist from `at` on.
std::uint32_t u32_at(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

void put_u32_at(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

std::uint16_t bound_port(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// Binds to port 0, so the kernel picks a free port, which bound_port() reads back; parallel tests
// therefore don't collide. The caller owns the descriptor.
int open_socket(int type) {
  const int fd = ::socket(AF_INET, type, 0);
  const sockaddr_in address = loopback(0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("fake logger: cannot bind a socket on 127.0.0.1");
  }
  return fd;
}

bool is_handshake(const AimFrame& frame) {
  return !frame.stnc && frame.payload == Bytes{0, 0, 0, 0, 0x06, 0x08, 0, 0};
}

bool is_u32(const AimFrame& frame, std::uint32_t value) {
  return !frame.stnc && frame.payload.size() == 4 && u32_at(frame.payload, 0) == value;
}

// Only the name and the size differ between rows. `listed_size` wins over the real size, so a test
// can announce 500 bytes for a file that holds 300. Names go in unquoted, so a comma in one would
// shift the columns after it.
std::string inventory_csv(const std::vector<FakeLoggerFile>& files) {
  std::string csv = "name,size,date,hour,nlap,nbest,best,track_name,test_dur,pilota,maxvel\r\n";
  for (const FakeLoggerFile& file : files) {
    csv += file.name + "," + std::to_string(file.listed_size.value_or(file.data.size())) +
           ",17/12/2026,09:30:00,12,4,48123,Lonato,600,Driver,98.5\r\n";
  }
  return csv;
}

}  // namespace

// The name starts at byte 148 and is cut after 64 bytes, so it ends by byte 211 and a zero byte
// still follows it.
std::vector<std::uint8_t> fake_discovery_answer(std::string_view name) {
  Bytes answer(236, 0);
  put_u32_at(answer, 0, 236);
  std::copy_n(name.begin(), std::min<std::size_t>(name.size(), 64), answer.begin() + 148);
  return answer;
}

// One host connection, served on the logger's thread.
class FakeLogger::Connection {
 public:
  Connection(FakeLogger& logger, int fd) : logger_(logger), fd_(fd) {}

  void serve() {
    bool handshaken = false;
    while (auto frame = next_frame()) {
      if (!handshaken) {
        // Silent until the handshake.
        if (!is_handshake(*frame)) continue;
        handshaken = true;
        if (!send_frame(corvale_core::encode_aim_frame(false, Bytes{0, 0, 0, 0, 0x06, 0x09, 0, 0}))) return;
        continue;
      }
      // Checking the size here is what lets answer_request() and data_for() read fixed offsets up
      // to byte 63 without checks of their own. Other frames, such as a late acknowledgement of a
      // file's last block, are passed over.
      if (frame->stnc && frame->payload.size() == 64 && !answer_request(frame->payload)) return;
    }
  }

 private:
  const FakeLoggerOptions& options() const { return logger_.options_; }

  // The next frame from the host; none when it closed or the logger stops.
  std::optional<AimFrame> next_frame() {
    while (inbox_.empty()) {
      std::uint8_t buffer[8192];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return std::nullopt;
      auto frames = stream_.push(std::span(buffer, static_cast<std::size_t>(n)));
      if (!frames) return std::nullopt;
      for (AimFrame& frame : *frames) inbox_.push_back(std::move(frame));
    }
    AimFrame frame = std::move(inbox_.front());
    inbox_.pop_front();
    return frame;
  }

  // Waits `time`, or less once the host has hung up (or the logger stops): the frame after it then
  // fails as it would after the whole pause, without the test waiting it out.
  void pause(std::chrono::milliseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
      pollfd poll_fd{fd_, POLLRDHUP, 0};
      // Rounded up, since a remainder under one millisecond would become a timeout of 0 and the
      // loop would spin until the deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
      if (::poll(&poll_fd, 1, static_cast<int>(left.count())) > 0) return;
    }
  }

  bool host_closed() {
    pollfd poll_fd{fd_, POLLIN, 0};
    if (::poll(&poll_fd, 1, 0) <= 0) return false;
    std::uint8_t byte;
    // Peeking leaves the byte in place for next_frame(). Only an end of stream counts as closed:
    // unread bytes from the host make this false, even if its close comes right behind them.
    return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }

  bool send_bytes(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
      // would end the whole test process. A send may also take only part of the bytes, hence the
      // loop.
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Sends a frame as the logger does: the header alone, then the rest after a pause, in segments.
  // `cut_after` closes the connection after that many bytes of the rest.
  bool send_frame(const Bytes& frame, std::optional<std::size_t> cut_after = std::nullopt) {
    const FakeLoggerPacing& pacing = options().pacing;
    pause(pacing.header_delay);
    if (!send_bytes(std::span(frame).first(12))) return false;
    // The turn runs on across all frames of a connection and starts again with the next one. The
    // constructor keeps the list from being empty, which the modulo relies on.
    pause(pacing.rest_delays[rest_turn_++ % pacing.rest_delays.size()]);
    std::span<const std::uint8_t> rest = std::span(frame).subspan(12);
    if (cut_after) {
      send_bytes(rest.first(std::min(*cut_after, rest.size())));
      ::shutdown(fd_, SHUT_RDWR);
      // False although the bytes went out, so that the callers stop serving this connection.
      return false;
    }
    for (bool first = true; !rest.empty(); first = false) {
      // True only when exactly one full segment has gone: of a 3000-byte frame, 2988 bytes follow
      // the header, 1552 are left after the first segment, and 1552 + 1436 + 12 = 3000. A frame
      // whose rest fits in one segment gets no such pause.
      if (!first && pacing.gap_inside.count() > 0 && rest.size() + pacing.segment + 12 == frame.size()) {
        pause(pacing.gap_inside);
      }
      // Looked at before every segment, because a send can still succeed after the host has
      // closed. Only a close noticed here is counted as a cut frame; a failing send is not.
      if (host_closed()) {
        logger_.note_cut();
        return false;
      }
      const std::size_t take = std::min(pacing.segment, rest.size());
      if (!send_bytes(rest.first(take))) return false;
      rest = rest.subspan(take);
    }
    return true;
  }

  // The data a request asks for; empty when there is nothing to send.
  Bytes data_for(std::uint32_t code, const Bytes& request) const {
    if (code == kInventoryCode) {
      const std::string csv = inventory_csv(options().files);
      return Bytes(csv.begin(), csv.end());
    }
    if (code == kFileRequestCode) {
      // The path starts at byte 32 and runs to the first zero byte, or to the end of the request
      // if there is none. An unknown path gives the same empty result as an empty file.
      const auto end = std::find(request.begin() + 32, request.end(), std::uint8_t{0});
      const std::string path(request.begin() + 32, end);
      for (const FakeLoggerFile& file : options().files) {
        if (path == std::string(kPathPrefix) + file.name) return file.data;
      }
      return {};
    }
    if (code == kClearCode) return {};
    // Any other code gets 16 bytes holding its lowest byte: 0x00020008 gives sixteen times 0x08.
    return Bytes(16, static_cast<std::uint8_t>(code));
  }

  // Waits for the host's STCP frame holding `value`; other frames are passed over.
  bool await_u32(std::uint32_t value) {
    while (auto frame = next_frame()) {
      if (is_u32(*frame, value)) return true;
    }
    return false;
  }

  bool answer_request(const Bytes& request) {
    const std::uint32_t code = u32_at(request, 8);
    // Recorded before the first echo, so a test that has received an answer already finds the code
    // in request_codes().
    logger_.note_request(code);
    const Bytes data = data_for(code, request);
    Bytes echo = request;
    put_u32_at(echo, 20, 0x0000FFC0);
    echo[24] = 0x09;
    echo[25] = 0x0A;
    if (!send_frame(corvale_core::encode_aim_frame(false, echo))) return false;
    echo = request;
    put_u32_at(echo, 16, static_cast<std::uint32_t>(data.size()));
    echo[24] = data.empty() ? 0x1D : 0x11;
    echo[25] = 0x0A;
    if (!send_frame(corvale_core::encode_aim_frame(false, echo))) return false;
    // With nothing to send there is no go-ahead to wait for, and the next request may follow at
    // once.
    if (data.empty()) return true;
    if (!await_u32(0)) return false;
    if (code == kFileRequestCode) return send_blocks(data);
    Bytes payload(4, 0);
    payload.insert(payload.end(), data.begin(), data.end());
    if (!send_frame(corvale_core::encode_aim_frame(false, payload))) return false;
    if (code == 0x00020008 && options().script.extra_setup_reply) {
      return send_frame(corvale_core::encode_aim_frame(false, Bytes(3 * options().pacing.segment, 0xEE)));
    }
    return true;
  }

  // Each block is its u32 offset followed by the data. With 20000 bytes and blocks of 8192, the
  // offsets are 0, 8192 and 16384, the last block holds 3616 bytes, and acknowledgements of 8192
  // and 16384 are awaited; none is awaited for the last block. `block_bytes` must be above zero,
  // or the offset would never advance.
  bool send_blocks(const Bytes& data) {
    const FakeLoggerScript& script = options().script;
    std::size_t offset = 0;
    for (std::size_t block = 0; offset < data.size(); ++block) {
      for (std::size_t i = 0; i < script.noise_frames; ++i) {
        Bytes noise(12, 0x5A);
        // Counts down from 0xFFFFFFF0, far beyond the offsets of real blocks, while the frame kind
        // alternates, starting with STCP.
        put_u32_at(noise, 0, 0xFFFFFFF0u - static_cast<std::uint32_t>(i));
        if (!send_frame(corvale_core::encode_aim_frame(i % 2 == 1, noise))) return false;
      }
      // An unset option equals no block number, so these script steps are skipped by default.
      if (script.slow_block == block) pause(script.slow_delay);
      const std::size_t take = std::min(options().block_bytes, data.size() - offset);
      Bytes payload(4, 0);
      put_u32_at(payload, 0, static_cast<std::uint32_t>(offset));
      payload.insert(payload.end(), data.begin() + static_cast<std::ptrdiff_t>(offset),
                     data.begin() + static_cast<std::ptrdiff_t>(offset + take));
      Bytes frame = corvale_core::encode_aim_frame(false, payload);
      if (script.bad_checksum_block == block) frame[frame.size() - 3] ^= 0xFF;
      std::optional<std::size_t> cut;
      if (script.close_in_block == block) cut = payload.size() / 2;
      if (!send_frame(frame, cut)) return false;
      offset += take;
      if (offset < data.size() && !await_ack(static_cast<std::uint32_t>(offset))) return false;
    }
    return true;
  }

  bool await_ack(std::uint32_t value) {
    while (auto frame = next_frame()) {
      // Wrong values are recorded too, before the comparison, so a test can see what the host sent
      // even if the awaited count never comes.
      if (!frame->stnc && frame->payload.size() == 4) logger_.note_ack(u32_at(frame->payload, 0));
      if (is_u32(*frame, value)) return true;
    }
    return false;
  }

  FakeLogger& logger_;
  int fd_;
  corvale_core::AimFrameStream stream_;
  std::deque<AimFrame> inbox_;
  std::size_t rest_turn_ = 0;
};

FakeLogger::FakeLogger(FakeLoggerOptions options) : options_(std::move(options)) {
  if (options_.pacing.rest_delays.empty()) options_.pacing.rest_delays.emplace_back(0);
  if (options_.discovery_answers.empty()) options_.discovery_answers.push_back(fake_discovery_answer("MyChron Fake"));
  listen_fd_ = open_socket(SOCK_STREAM);
  ::listen(listen_fd_, 4);
  tcp_port_ = bound_port(listen_fd_);
  udp_fd_ = open_socket(SOCK_DGRAM);
  udp_port_ = bound_port(udp_fd_);
  // Started last, since the threads use the sockets and options set up above. A host may connect
  // even earlier: the listening socket already queues it.
  tcp_thread_ = std::thread([this] { serve_tcp(); });
  udp_thread_ = std::thread([this] { serve_udp(); });
}

// The flag goes first, then the shutdowns wake a thread blocked in accept(), recv() or a pause;
// the UDP thread sees the flag within its 20 ms poll. The descriptors are closed only after both
// joins, so that neither thread uses a number the system has given to something else.
FakeLogger::~FakeLogger() {
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  if (const int fd = active_fd_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
  tcp_thread_.join();
  udp_thread_.join();
  ::close(listen_fd_);
  ::close(udp_fd_);
}

asio::ip::tcp::endpoint FakeLogger::tcp_endpoint() const {
  return {asio::ip::address_v4::loopback(), tcp_port_};
}

asio::ip::udp::endpoint FakeLogger::udp_endpoint() const {
  return {asio::ip::address_v4::loopback(), udp_port_};
}

void FakeLogger::serve_tcp() {
  while (!stopping_) {
    const int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    {
      std::lock_guard lock(mutex_);
      ++connections_;
    }
    active_fd_ = fd;
    // Checked again after `active_fd_` is published. The destructor sets the flag first and reads
    // the descriptor second, so either it shuts this connection down or this check skips serving;
    // otherwise its join could wait for the host.
    if (!stopping_) Connection(*this, fd).serve();
    active_fd_ = -1;
    ::close(fd);
  }
}

void FakeLogger::serve_udp() {
  while (!stopping_) {
    pollfd poll_fd{udp_fd_, POLLIN, 0};
    if (::poll(&poll_fd, 1, 20) <= 0) continue;
    std::uint8_t buffer[64];
    sockaddr_in sender{};
    socklen_t length = sizeof sender;
    const ssize_t n = ::recvfrom(udp_fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &length);
    // The length must match exactly, so a longer datagram that merely begins with the probe is
    // ignored, as is a failed receive.
    if (n != 6 || std::string_view(reinterpret_cast<const char*>(buffer), 6) != "aim-ka") continue;
    {
      std::lock_guard lock(mutex_);
      ++probes_;
    }
    for (const Bytes& answer : options_.discovery_answers) {
      ::sendto(udp_fd_, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&sender), length);
    }
  }
}

void FakeLogger::note_ack(std::uint32_t value) {
  std::lock_guard lock(mutex_);
  acks_.push_back(value);
}

void FakeLogger::note_request(std::uint32_t code) {
  std::lock_guard lock(mutex_);
  codes_.push_back(code);
}

void FakeLogger::note_cut() {
  std::lock_guard lock(mutex_);
  ++cut_;
}

// Returns a copy made under the lock, since the serving thread may append while the test looks at
// it.
std::vector<std::uint32_t> FakeLogger::acknowledgements() const {
  std::lock_guard lock(mutex_);
  return acks_;
}

std::vector<std::uint32_t> FakeLogger::request_codes() const {
  std::lock_guard lock(mutex_);
  return codes_;
}

std::size_t FakeLogger::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

std::size_t FakeLogger::probes() const {
  std::lock_guard lock(mutex_);
  return probes_;
}

std::size_t FakeLogger::cut_frames() const {
  std::lock_guard lock(mutex_);
  return cut_;
}

}  // namespace testkit
