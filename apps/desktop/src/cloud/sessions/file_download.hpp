#pragma once

// The download of one cloud session's logger file into a folder of its own below the library's
// staging folder. The file the library already holds (by the cloud's content hash) is refused
// before anything is written. The body streams to "<name>.part" beside its final name while it is
// hashed, never held whole in memory; the drive of the sessions folder keeps its 1 GiB reserve,
// tested before the transfer when the length is announced and again while the body arrives (so
// also when it is not). Only a body whose length and SHA-256 agree with the answer's headers takes
// its final name; every other ending removes the folder again.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/runtime/sync.hpp"
#include "cloud/client.hpp"
#include "cloud/server_compat.hpp"
#include "context/library_files.hpp"
#include "library/connection.hpp"

namespace corvale_desktop::cloud::sessions {

inline constexpr std::string_view kNotStoredError = "The original file of this session is not stored on the server.";
inline constexpr std::string_view kFileNotNamed = "The cloud did not name the file.";
inline constexpr std::string_view kUnsafeFileName = "The cloud named the file with an unsafe name.";
inline constexpr std::string_view kDownloadShort = "The download from the cloud was incomplete. Nothing was imported.";
inline constexpr std::string_view kDownloadHashMismatch =
    "The downloaded file does not match the cloud's copy. Nothing was imported.";
// Free space is tested again each time this many more bytes have arrived.
inline constexpr std::uint64_t kFreeSpaceCheckStep = 4 * 1024 * 1024;

struct CloudFileDownload {
  struct Downloaded {
    std::filesystem::path folder;
    std::filesystem::path file;
  };
  struct AlreadyHere {
    std::string session_id;
  };
  struct NotStored {};
  struct NotFound {};
  struct Failed {
    std::string message;
  };
  struct Unauthorized {};
  struct Unreachable {
    std::string message;
  };
  struct Cancelled {};
  std::variant<Downloaded, AlreadyHere, NotStored, NotFound, Failed, Unauthorized, Unreachable, Cancelled> kind;
};

// Where a download goes and how the drive's space is read.
struct DownloadPlace {
  std::filesystem::path sessions_dir;
  std::filesystem::path staging_dir;
  FreeSpaceQuery free_space;
};

// Told (bytes received so far, bytes expected or 0 when unknown).
using ByteReporter = std::function<void(std::uint64_t received, std::uint64_t expected)>;

// The file name a "Content-Disposition" value gives: the first non-empty `filename*=` (its
// percent escapes decoded, read as UTF-8), else the last non-empty `filename=`; none without one.
// The name is not checked here.
std::optional<std::string> file_name_from_content_disposition(std::string_view value);

CloudFileDownload download_cloud_session_file(const CloudClient& client, std::string_view cloud_id,
                                              const ByteReporter& report,
                                              const corvale_core::library::LibraryConnection& library,
                                              const DownloadPlace& place,
                                              const corvale_core::runtime::StopFlag& cancel,
                                              ServerCompatState& compat = server_compat_state());

}  // namespace corvale_desktop::cloud::sessions
