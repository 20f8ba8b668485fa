/*
 * Gives the video records their words, JSON values and media URLs. The enum words are looked up by
 * enumerator position, while the sync estimate is the one conversion here that can return an
 * error. Chapter entries get their URLs from media_url_for_path.
 */
#include "answers/video.hpp"

#include <array>
#include <cstddef>

namespace corvale_desktop::answers {

namespace {

// Indexed by the enumerator's number, so the order must match VideoImportPhase: copying is 2 and
// gives "copying".
constexpr std::array<std::string_view, 6> kPhaseWords{"not_started", "checking", "copying",
                                                      "done",        "failed",   "stopped"};
constexpr std::array<std::string_view, 8> kOutcomeWords{"imported", "reattached", "already_here", "refused",
                                                        "failed",   "replaced",   "stopped",      "not_started"};

}  // namespace

std::string_view to_text(VideoStatusKind kind) { return kind == VideoStatusKind::synced ? "synced" : "attached"; }

std::string_view to_text(VideoImportPhase phase) { return kPhaseWords[static_cast<std::size_t>(phase)]; }

std::string_view to_text(VideoImportOutcome outcome) { return kOutcomeWords[static_cast<std::size_t>(outcome)]; }

std::expected<json::JsonValue, std::string> encode_sync_estimate(const SyncEstimate& estimate) {
  // Fails, for instance, when the motion peak ratio is NaN or negative infinity, which
  // PeakRatioCodec refuses.
  auto value = json::to_value(estimate);
  if (!value) return std::unexpected("The sync reliability could not be encoded: " + value.error().message);
  return std::move(*value);
}

json::JsonArray chapter_media_entries(std::span<const ChapterFile> files) {
  const auto number = [](double value) { return std::isfinite(value) ? json::JsonValue(value) : json::JsonValue(); };
  json::JsonArray entries;
  entries.reserve(files.size());
  for (const ChapterFile& file : files) {
    entries.push_back(json::JsonObject({{"url", media_url_for_path(file.path)},
                                        {"start_s", number(file.chapter.offset_s)},
                                        {"duration_s", number(file.chapter.duration_s)}}));
  }
  return entries;
}

}  // namespace corvale_desktop::answers

namespace corvale_desktop {

std::string media_url_for_path(const std::filesystem::path& file) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : file.string()) {
    // The unsigned cast keeps bytes above 0x7F from turning negative, which would break the kHex
    // index below: 0xE9 becomes "%E9".
    const auto byte = static_cast<unsigned char>(c == '\\' ? '/' : c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
        byte == '-' || byte == '.' || byte == '/' || byte == '_' || byte == '~') {
      encoded.push_back(static_cast<char>(byte));
    } else {
      encoded.push_back('%');
      encoded.push_back(kHex[byte >> 4]);
      encoded.push_back(kHex[byte & 0x0F]);
    }
  }
  const auto first = encoded.find_first_not_of('/');
  return std::string(kMediaBaseAddress) + (first == std::string::npos ? std::string() : encoded.substr(first));
}

}  // namespace corvale_desktop
