#pragma once

// What the program tells the page about itself: which build this is (the answer of app_version,
// written with json::to_json, members in the order below) and whether the cloud is reachable now
// (the answer of cloud_reach_status and the payload of "cloud-status").

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/json/json.hpp"
#include "base/runtime/clock.hpp"
#include "context/events.hpp"
#include "context/paths.hpp"

namespace corvale_desktop {

namespace json = corvale_core::json;

struct BuildInfo {
  std::string version;                // the build's release, kAppVersion
  std::optional<std::string> commit;  // the source revision, 40 hexadecimal digits; none when unknown
  bool dev = false;                   // a development build

  friend bool operator==(const BuildInfo&, const BuildInfo&) = default;
};

constexpr auto json_record(json::For<BuildInfo>) {
  using R = BuildInfo;
  return json::record<R>("BuildInfo", json::field("version", &R::version), json::field("commit", &R::commit),
                         json::field("dev", &R::dev));
}

// Which build this is: the installed one, or the development build with its confinement.
enum class BuildKind { installed, development };
struct BuildIdentity {
  BuildKind kind = BuildKind::installed;
  std::optional<DevFolderLists> dev_folders;  // the development build's confinement
};

// This build: its release, its source commit and whether it is the development build.
BuildInfo current_build_info(const BuildIdentity& variant);

// When the cloud last answered a request of this program, and when the status reporter last
// started a health ping of its own, on the monotonic clock. Each operation reads the clock once and
// holds the lock only for the instants.
class CloudReachClock {
 public:
  explicit CloudReachClock(std::shared_ptr<corvale_core::runtime::Clock> clock);

  // Stores the present instant; called after every answer the program receives from the cloud.
  void note_answered();
  // Whether the cloud answered less than `window` ago; false when it never answered.
  bool answered_within(std::chrono::milliseconds window) const;
  // Stores the present instant as the start of a health ping.
  void note_ping_started();
  // True when the cloud has not answered within `window` and no ping was started within it either.
  bool ping_due(std::chrono::milliseconds window) const;

 private:
  std::shared_ptr<corvale_core::runtime::Clock> clock_;
  mutable std::mutex mutex_;
  std::optional<std::int64_t> answered_at_ms_;
  std::optional<std::int64_t> ping_started_at_ms_;
};

// The process-wide reach record, on the system clock.
CloudReachClock& cloud_reach_clock();

// How long a cloud answer keeps the program online.
inline constexpr std::chrono::seconds kCloudReachWindow{30};

}  // namespace corvale_desktop
