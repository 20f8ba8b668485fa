// Feeds arbitrary bytes to the camera-file readers: as a whole file to the video-track facts, the
// metadata samples and the GPMF telemetry (with a small budget), and as one GPMF payload to the
// item parser and the decoder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "gpmf.hpp"
#include "mp4_meta.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvale_core;
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("corvale-fuzz-camera-" + std::to_string(::getpid()) + ".mp4");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  (void)mp4_meta::read_video_track_summary(path);
  (void)mp4_meta::read_metadata_samples(path, 1u << 20);
  gpmf::TelemetryBudget budget{1u << 20, 1u << 20};
  (void)gpmf::read_gpmf_telemetry(path, budget);

  const mp4_meta::MetadataSample sample{std::vector<std::uint8_t>(data, data + size), 0.0, 1.0};
  (void)gpmf::decode_gpmf_samples(std::span(&sample, 1));
  std::filesystem::remove(path);
  return 0;
}
