#pragma once

// Events to the front end: named messages with one JSON payload each, sent to every page. An
// emitter writes its payload with the JSON writer and hands it to the shell; a failed emit is
// logged and dropped, and the operation that emitted goes on.
//
//   events::emit(app, events::kSyncPassEnded, nullptr);                  // null
//   events::emit(app, events::kLanguageChanged, std::string("de"));      // a bare JSON string
//   events::emit(app, events::kVideoImportProgress, progress);           // a record, declared order
//
// The payload writers of the three events that the shell and its status reporter send are here;
// the other emitters write their own records.
//
// The messages of the assistant chat go through the page's channel (commands/dispatcher.hpp),
// each one JSON object whose first member is `kind`: "bytes", "error" or "end".

#include "base/json/json.hpp"
#include "base/runtime/sync.hpp"
#include "shell/shell.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace corvale_desktop::events {

namespace json = corvale_core::json;

inline constexpr std::string_view kVideoDriveStatus = "video-drive-status";
inline constexpr std::string_view kCloudStatus = "cloud-status";
inline constexpr std::string_view kServerCompatChanged = "server-compat-changed";
inline constexpr std::string_view kFormatsChanged = "formats-changed";
inline constexpr std::string_view kLanguageChanged = "language-changed";
inline constexpr std::string_view kSyncPassEnded = "sync-pass-ended";
inline constexpr std::string_view kVideoMoveProgress = "video-move-progress";
inline constexpr std::string_view kVideoImportProgress = "video-import-progress";
inline constexpr std::string_view kDeviceDownloadProgress = "device-download-progress";
inline constexpr std::string_view kCloudDownloadProgress = "cloud-download-progress";

// The window, once the shell has made it: for the parts built before it that send events to it.
using ShellCell = corvale_core::runtime::OnceCell<shell::Shell*>;

inline constexpr std::string_view kMakeDriversProgress = "make-drivers-progress";

// Hands a written payload to the shell; a refusal is logged and dropped.
void emit_json(shell::Shell& app, std::string_view event, std::string payload_json);
// Logs a payload that could not be written; the event is not sent.
void drop_unwritten(std::string_view event, std::string_view error);

// Writes the payload by its codec (nullptr gives null) and emits it.
template <class T>
void emit(shell::Shell& app, std::string_view event, const T& payload) {
  if constexpr (std::is_null_pointer_v<T>) {
    emit_json(app, event, "null");
  } else {
    auto written = json::to_json(payload);
    if (!written) return drop_unwritten(event, written.error().message);
    emit_json(app, event, std::move(*written));
  }
}

// ---- "video-drive-status" -----------------------------------------------------------------------

struct VideoDriveStatus {
  std::string video_dir;
  std::optional<std::string> video_volume_name;
  bool video_on_boot_volume = false;
  bool video_reachable = false;
  friend bool operator==(const VideoDriveStatus&, const VideoDriveStatus&) = default;
};

constexpr auto json_record(json::For<VideoDriveStatus>) {
  return json::record<VideoDriveStatus>("VideoDriveStatus", json::field("video_dir", &VideoDriveStatus::video_dir),
                                        json::field("video_volume_name", &VideoDriveStatus::video_volume_name),
                                        json::field("video_on_boot_volume", &VideoDriveStatus::video_on_boot_volume),
                                        json::field("video_reachable", &VideoDriveStatus::video_reachable));
}

std::string write_video_drive_status(const VideoDriveStatus& status);

// ---- "cloud-status" -----------------------------------------------------------------------------

enum class ConnectionState : std::uint8_t { online, offline, signed_out };

std::string_view to_text(ConnectionState state);

// {"state": word}: the payload, also the answer of `cloud_reach_status`.
struct CloudReach {
  ConnectionState state = ConnectionState::signed_out;
};

constexpr auto json_record(json::For<CloudReach>) {
  return json::record<CloudReach>("CloudReach", json::field("state", &CloudReach::state));
}

std::string write_cloud_status(ConnectionState state);

// ---- "server-compat-changed" --------------------------------------------------------------------

enum class ServerCompatVerdict : std::uint8_t { ok, too_old, app_too_old, unknown };

std::string_view to_text(ServerCompatVerdict state);

// What the server release check publishes.
struct ServerCompatRecord {
  ServerCompatVerdict state = ServerCompatVerdict::unknown;
  std::optional<std::string> server_release;  // as the server reported it
  std::string min_release;                    // the lowest server release this build accepts
  std::optional<std::string> min_desktop;     // the lowest desktop release the server asks for
  std::uint64_t revision = 0;
};

// The payload of "server-compat-changed", also the answer of `server_compat`: `state`,
// `serverRelease`, `minRelease`, `minDesktop`, `revision`.
constexpr auto json_record(json::For<ServerCompatRecord>) {
  using R = ServerCompatRecord;
  return json::record<R>("ServerCompatRecord", json::field("state", &R::state),
                         json::field("serverRelease", &R::server_release), json::field("minRelease", &R::min_release),
                         json::field("minDesktop", &R::min_desktop), json::field("revision", &R::revision));
}

std::string write_server_compat_payload(const ServerCompatRecord& record);

// ---- Messages of the assistant chat's channel ---------------------------------------------------

// The error codes of the chat, numbered from 0 in this order.
enum class ChatErrorCode : std::uint8_t { not_signed_in, sign_in_expired, not_synced, no_connection, unavailable, cloud };

// The word of a code value 0 to 5; none for another value.
std::optional<std::string_view> write_chat_error_code(unsigned code);
std::string_view to_text(ChatErrorCode code);

// {"kind":"bytes","data":[...]}: a piece of the cloud's answer stream as it arrived.
std::string chat_bytes_message(std::span<const std::uint8_t> data);
// {"kind":"error","code":word,"message":text}
std::string chat_error_message(ChatErrorCode code, std::string_view message);
// {"kind":"error","code":word}: a failure without a message of the cloud's.
std::string chat_error_message(ChatErrorCode code);
// {"kind":"end"}
std::string chat_end_message();

}  // namespace corvale_desktop::events
