#pragma once

// The steps of the cloud work that other modules own, reached through one set of hooks that the
// program fills once at start (sync_pass_stages()). An empty hook is a step skipped: a sync-pass
// stage then counts 0 and raises no flag, a catalogue pass does not run, and without a preference
// reader no language or format change is told to the page.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/runtime/clock.hpp"
#include "cloud/client.hpp"
#include "cloud/server_compat.hpp"
#include "cloud/sessions/review.hpp"
#include "cloud/sign_in.hpp"
#include "cloud/state.hpp"
#include "library/connection.hpp"
#include "sync/journal_push.hpp"
#include "sync/schedule.hpp"

namespace corvale_desktop::sync {

// What one sync pass works with: the test that the sign-in it started with still stands, the
// library, the client built from that sign-in, and (for the stages that store only while the
// sign-in holds) the cloud state with that sign-in.
struct SyncPassInputs {
  const corvale_core::library::LibraryConnection& library;
  const cloud::CloudClient& client;
  KeepGoing still_same_sign_in;
  cloud::CloudState& state;
  const cloud::CloudSignIn& sign_in;
  cloud::ServerCompatState& compat;
  const corvale_core::runtime::Clock& clock;
};

// The flags that end a pass after the stage that raised them.
struct StageFlags {
  bool unauthorized = false;  // the cloud refused the sign-in (401)
  bool stopped = false;       // the sign-in changed, or the program stops
  bool offline = false;       // no answer, or the release check held the request

  bool any() const { return unauthorized || stopped || offline; }
};

struct WeatherPullCounts {
  std::uint64_t weather_pulled = 0;
  StageFlags flags;
};

struct LineProposalCounts {
  std::uint64_t sent = 0;    // acknowledged by the cloud
  std::uint64_t held = 0;    // kept waiting
  std::uint64_t failed = 0;  // refused for good
  StageFlags flags;
};

// A catalogue pass run with a tick's or a command's client and sign-in; it logs its own outcome.
using CataloguePassHook = std::function<void(const corvale_core::library::LibraryConnection&, const cloud::CloudClient&,
                                             cloud::CloudState&, const cloud::CloudSignIn&)>;

// A run of the language and format pass: what the schedule reads of it, and its log line, written
// when the caller is ready for it.
struct LanguagePassRun {
  PassOutcome outcome;
  std::function<void()> log;
};
using LanguagePassHook = std::function<LanguagePassRun(const corvale_core::library::LibraryConnection&,
                                                       const cloud::CloudClient&, cloud::CloudState&, const cloud::CloudSignIn&,
                                                       bool read_needed, bool send_allowed)>;

struct SyncPassStages {
  // The sync pass's stages.
  std::function<WeatherPullCounts(const SyncPassInputs&)> pull_weather_feed;
  cloud::sessions::UploadSessionFile upload_session_file;
  std::function<LineProposalCounts(const SyncPassInputs&)> deliver_line_proposals;
  // The catalogue passes that are not reached directly.
  CataloguePassHook people_pass;
  LanguagePassHook language_pass;
  // The language and formats cells as they stand, and what follows a new account language besides
  // its event (it becomes the active language).
  std::function<cloud::AccountPreferences()> read_preferences;
  std::function<void(std::string_view language)> activate_language;
};

// The process's stages, filled at start.
SyncPassStages& sync_pass_stages();

// Sends one event with its written payload to the page.
using EmitEvent = std::function<void(std::string_view event, std::string payload_json)>;

// Tells the page what changed in the language and formats cells since `before`: a language set now
// and different from before becomes the active one and is sent as "language-changed" (a language
// that became unset sends nothing); any difference of the three formats sends "formats-changed"
// with the current values. Without a preference reader nothing is sent.
void tell_preference_changes(const SyncPassStages& stages, const std::optional<cloud::AccountPreferences>& before,
                             const EmitEvent& emit);

}  // namespace corvale_desktop::sync
