#include "mychron_frame.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace corvale_core {

namespace {

constexpr std::size_t kHeaderBytes = 12;
constexpr std::size_t kFrameOverhead = 20;
constexpr std::array<std::uint8_t, 4> kStcp{'S', 'T', 'C', 'P'};
constexpr std::array<std::uint8_t, 4> kStnc{'S', 'T', 'N', 'C'};

std::string hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04x", value);
  return text;
}

std::string tag_list(const std::array<std::uint8_t, 4>& tag) {
  std::string text = "[";
  for (std::size_t i = 0; i < tag.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(tag[i]);
  }
  return text + "]";
}

}  // namespace

std::string to_string(const AimFrameError& error) {
  using Kind = AimFrameError::Kind;
  switch (error.kind) {
    case Kind::invalid_header: return "invalid AiM frame header";
    case Kind::unsupported_tag: return "unsupported AiM frame tag: " + tag_list(error.tag);
    case Kind::payload_too_large: return "AiM frame payload is too large: " + std::to_string(error.length) + " bytes";
    case Kind::invalid_footer: return "invalid AiM frame footer";
    case Kind::footer_tag_mismatch: return "AiM frame footer tag does not match header tag";
    case Kind::checksum_mismatch:
      return "AiM frame checksum mismatch: expected " + hex4(error.stored_checksum) + ", got " +
             hex4(error.computed_checksum);
  }
  return {};
}

std::vector<std::uint8_t> encode_aim_frame(bool stnc, std::span<const std::uint8_t> payload) {
  const auto& tag = stnc ? kStnc : kStcp;
  const auto length = static_cast<std::uint32_t>(payload.size());
  std::vector<std::uint8_t> frame;
  frame.reserve(payload.size() + kFrameOverhead);
  frame.push_back('<');
  frame.push_back('h');
  frame.insert(frame.end(), tag.begin(), tag.end());
  for (int shift = 0; shift < 32; shift += 8) frame.push_back(static_cast<std::uint8_t>(length >> shift));
  frame.push_back(0);
  frame.push_back('>');
  frame.insert(frame.end(), payload.begin(), payload.end());
  std::uint16_t sum = 0;
  for (std::uint8_t b : payload) sum = static_cast<std::uint16_t>(sum + b);
  frame.push_back('<');
  frame.insert(frame.end(), tag.begin(), tag.end());
  frame.push_back(static_cast<std::uint8_t>(sum));
  frame.push_back(static_cast<std::uint8_t>(sum >> 8));
  frame.push_back('>');
  return frame;
}

std::vector<std::uint8_t> encode_aim_u32_frame(bool stnc, std::uint32_t value) {
  std::array<std::uint8_t, 4> payload;
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return encode_aim_frame(stnc, payload);
}

std::vector<std::uint8_t> encode_aim_u64_frame(bool stnc, std::uint64_t value) {
  std::array<std::uint8_t, 8> payload;
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return encode_aim_frame(stnc, payload);
}

AimFrameOutcome decode_aim_frame(std::span<const std::uint8_t> bytes, std::uint64_t max_payload) {
  using Kind = AimFrameError::Kind;
  if (bytes.size() < kHeaderBytes) return AimFrameNeedMore{};
  if (bytes[0] != '<' || bytes[1] != 'h' || bytes[10] != 0 || bytes[11] != '>') {
    return AimFrameError{Kind::invalid_header};
  }
  std::array<std::uint8_t, 4> tag;
  std::copy_n(bytes.begin() + 2, 4, tag.begin());
  if (tag != kStcp && tag != kStnc) return AimFrameError{.kind = Kind::unsupported_tag, .tag = tag};
  std::uint32_t length = 0;
  std::memcpy(&length, bytes.data() + 6, sizeof length);
  if (length > max_payload) return AimFrameError{.kind = Kind::payload_too_large, .length = length};
  const std::uint64_t total = std::uint64_t{length} + kFrameOverhead;
  if (bytes.size() < total) return AimFrameNeedMore{};
  const std::size_t footer = kHeaderBytes + length;
  if (bytes[footer] != '<' || bytes[footer + 7] != '>') return AimFrameError{Kind::invalid_footer};
  std::array<std::uint8_t, 4> footer_tag;
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(footer + 1), 4, footer_tag.begin());
  if (footer_tag != tag) return AimFrameError{.kind = Kind::footer_tag_mismatch, .tag = footer_tag};
  const auto payload = bytes.subspan(kHeaderBytes, length);
  std::uint16_t computed = 0;
  for (std::uint8_t b : payload) computed = static_cast<std::uint16_t>(computed + b);
  std::uint16_t stored = 0;
  std::memcpy(&stored, bytes.data() + footer + 5, sizeof stored);
  if (stored != computed) {
    return AimFrameError{.kind = Kind::checksum_mismatch, .stored_checksum = stored, .computed_checksum = computed};
  }
  return AimFrameDecoded{AimFrame{std::vector<std::uint8_t>(payload.begin(), payload.end()), tag == kStnc},
                         static_cast<std::size_t>(total)};
}

std::expected<std::vector<AimFrame>, AimFrameError> AimFrameStream::push(std::span<const std::uint8_t> received) {
  buffer_.insert(buffer_.end(), received.begin(), received.end());
  std::vector<AimFrame> frames;
  std::size_t front = 0;
  for (;;) {
    auto outcome = decode_aim_frame(std::span(buffer_).subspan(front), max_payload_);
    if (auto* decoded = std::get_if<AimFrameDecoded>(&outcome)) {
      front += decoded->used;
      frames.push_back(std::move(decoded->frame));
      continue;
    }
    // The decoded frames leave the buffer whether this push ends in need-more or in a failure.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(front));
    if (auto* error = std::get_if<AimFrameError>(&outcome)) return std::unexpected(*error);
    return frames;
  }
}

}  // namespace corvale_core
