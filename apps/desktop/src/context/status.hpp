#pragma once

// What the program tells the page about itself: which build this is (the answer of app_version,
// written with json::to_json, members in the order below) and whether the cloud is reachable now
// (the answer of cloud_reach_status and the payload of "cloud-status").

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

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
// started a health ping of its own, on the monotonic clock. A ping started while the cloud still
// counted as reachable keeps it reachable until the ping ends, so that the quiet moment between the
// last answer growing old and the ping's answer never reads as offline. Each operation reads the
// clock once and holds the lock only for the instants.
class CloudReachClock {
 public:
  explicit CloudReachClock(std::shared_ptr<corvale_core::runtime::Clock> clock);

  // Stores the present instant; called after every answer the program receives from the cloud.
  void note_answered();
  // Whether the cloud answered less than `window` ago, or a ping started less than `window` after
  // the answer before it has not ended yet; false when the cloud never answered.
  bool reachable_within(std::chrono::milliseconds window) const;
  // Stores the present instant as the start of a health ping; gives the ping's number for
  // note_ping_ended.
  std::uint64_t note_ping_started();
  // The ping of that number ended, answered or not (its answer is noted before).
  void note_ping_ended(std::uint64_t ping);
  // True when the cloud has not answered within `quiet`, unless a ping that no answer has followed
  // yet was started within `spacing`: an answering cloud is pinged as soon as its last answer is
  // `quiet` old, a silent one once per `spacing`.
  bool ping_due(std::chrono::milliseconds quiet, std::chrono::milliseconds spacing) const;

 private:
  std::shared_ptr<corvale_core::runtime::Clock> clock_;
  mutable std::mutex mutex_;
  std::optional<std::int64_t> answered_at_ms_;
  std::optional<std::int64_t> ping_started_at_ms_;
  std::uint64_t answers_ = 0;              // answers noted so far
  std::uint64_t answers_before_ping_ = 0;  // of them, those noted before the last ping started
  std::uint64_t pings_started_ = 0;
  // The running ping that was started while the cloud answered within a window of it: its number
  // and how long after the answer before it it began.
  std::optional<std::pair<std::uint64_t, std::int64_t>> open_ping_;
};

// How a sign-in or a sign-out asks the status reporter to look at once, so that the status bar
// follows the account without waiting for the reporter's next cycle. An application state: a ring
// does nothing until the reporter answers it.
class StatusLookNow {
 public:
  // The reporter's look; it is called on the ringer's thread and must return at once.
  void answer_with(std::function<void()> look);
  void ring() const;

 private:
  mutable std::mutex mutex_;
  std::function<void()> look_;
};

// The process-wide reach record, on the system clock.
CloudReachClock& cloud_reach_clock();

// How long a cloud answer keeps the program online.
inline constexpr std::chrono::seconds kCloudReachWindow{30};
// How long before an answer grows too old a quiet cloud is pinged: two status cycles, so that a
// late cycle still starts the ping in time.
inline constexpr std::chrono::seconds kCloudPingLead{6};

}  // namespace corvale_desktop
