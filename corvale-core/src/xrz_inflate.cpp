/*
 * Inflates a zlib stream held in memory, either into a full byte vector or into a short prefix
 * plus the total size. Both public functions run the same stepped loop and differ in the consumer
 * that receives each inflated piece. Bad input comes back as an error value, while a failed
 * allocation throws.
 */
#include "xrz_inflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>

namespace corvale_core {

// The error's size means the inflated bytes counted so far for too_large, but the leftover input
// bytes for trailing_bytes.
std::string to_string(const XrzInflateError& error) {
  switch (error.kind) {
    case XrzInflateError::Kind::not_zlib: return "xrz stream is not valid zlib";
    case XrzInflateError::Kind::too_large:
      return "inflated size " + std::to_string(error.size) + " exceeds " + std::to_string(error.limit) + " byte limit";
    case XrzInflateError::Kind::truncated: return "xrz stream ends before its end";
    case XrzInflateError::Kind::trailing_bytes:
      return "xrz stream is followed by " + std::to_string(error.size) + " more bytes";
  }
  return {};
}

namespace {

// Bounds both the input slice and the output window, so their sizes fit zlib's uInt counters
// whatever the length of the input.
constexpr std::size_t kStep = 65'536;

// A zlib inflater that is released on every path.
class Inflater {
 public:
  Inflater() {
    stream_.zalloc = Z_NULL;
    stream_.zfree = Z_NULL;
    stream_.opaque = Z_NULL;
    const int status = inflateInit(&stream_);
    if (status == Z_MEM_ERROR) throw std::bad_alloc();
    if (status != Z_OK) throw std::runtime_error("zlib inflater could not be created");
  }
  ~Inflater() { inflateEnd(&stream_); }
  // A copy would make two destructors release the same zlib state.
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
};

// Runs the stepped inflation and hands every produced piece to the consumer.
std::expected<std::uint64_t, XrzInflateError> inflate_steps(
    std::span<const std::uint8_t> bytes, const std::function<void(std::span<const std::uint8_t>)>& consume) {
  Inflater inflater;
  z_stream& stream = inflater.stream();
  std::array<std::uint8_t, kStep> window;
  std::uint64_t total = 0;
  std::size_t next_input = 0;  // the first input byte not yet placed in the input window
  bool input_ended = false;
  std::span<const std::uint8_t> input;  // the unconsumed part of the input window

  for (;;) {
    if (input.empty() && !input_ended) {
      const std::size_t take = std::min(kStep, bytes.size() - next_input);
      input = bytes.subspan(next_input, take);
      next_input += take;
      // An empty refill marks the end of input and switches the next call to Z_FINISH; empty input
      // gets here on the first pass and ends as truncated.
      if (take == 0) input_ended = true;
    }
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = window.data();
    stream.avail_out = static_cast<uInt>(window.size());
    const int status = inflate(&stream, input_ended ? Z_FINISH : Z_NO_FLUSH);
    const std::size_t consumed = input.size() - stream.avail_in;
    const std::size_t produced = window.size() - stream.avail_out;

    if (status == Z_MEM_ERROR) throw std::bad_alloc();
    // Z_BUF_ERROR means that this call could make no progress or not finish, so the check at the
    // loop's end decides. A stream that asks for a preset dictionary is refused here as not_zlib.
    if (status != Z_OK && status != Z_BUF_ERROR && status != Z_STREAM_END) {
      return std::unexpected(XrzInflateError{XrzInflateError::Kind::not_zlib});
    }
    if (produced > 0) {
      total += produced;
      // Checked before the piece is handed over, so a consumer never receives bytes past the
      // limit. The reported size is the count at that moment, not the stream's full size.
      if (total > kXrzMaxInflated) {
        return std::unexpected(XrzInflateError{XrzInflateError::Kind::too_large, total, kXrzMaxInflated});
      }
      consume(std::span<const std::uint8_t>(window.data(), produced));
    }
    input = input.subspan(consumed);
    if (status == Z_STREAM_END) {
      // With 70,000 input bytes and a stream ending at 65,000, the window still holds 536 and
      // 4,464 were never loaded, giving 5,000.
      const std::uint64_t trailing = input.size() + (bytes.size() - next_input);
      if (trailing > 0) {
        return std::unexpected(XrzInflateError{XrzInflateError::Kind::trailing_bytes, trailing});
      }
      return total;
    }
    // Without this exit a stalled stream would loop forever.
    if (consumed == 0 && produced == 0) {
      return std::unexpected(
          XrzInflateError{input_ended ? XrzInflateError::Kind::truncated : XrzInflateError::Kind::not_zlib});
    }
  }
}

}  // namespace

std::expected<std::vector<std::uint8_t>, XrzInflateError> inflate_xrz_stream(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> output;
  auto total = inflate_steps(bytes, [&](std::span<const std::uint8_t> piece) {
    output.insert(output.end(), piece.begin(), piece.end());
  });
  // Pieces gathered before the failure are dropped with the local vector.
  if (!total) return std::unexpected(total.error());
  return output;
}

std::expected<std::uint64_t, XrzInflateError> inflate_xrz_prefix(std::span<const std::uint8_t> bytes,
                                                                  std::vector<std::uint8_t>& sink) {
  return inflate_steps(bytes, [&](std::span<const std::uint8_t> piece) {
    // Bytes already in the sink count towards the five: a sink holding 2 takes 3 more. Later
    // pieces add nothing, yet the whole stream is still inflated for its total and its errors, and
    // after an error the sink keeps what it took.
    const std::size_t room = sink.size() < 5 ? 5 - sink.size() : 0;
    const std::size_t take = std::min(room, piece.size());
    sink.insert(sink.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(take));
  });
}

}  // namespace corvale_core
