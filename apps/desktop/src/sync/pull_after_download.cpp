/*
 * Pulls the change feed and then the weather feed with one cloud client and one sign-in check
 * shared by both. Each pull reports what happened in its result, and the code here decides from
 * that whether to go on, to expire the sign-in or to log.
 */
#include "sync/pull_after_download.hpp"

#include <mutex>

#include "base/log.hpp"
#include "cloud/sessions/hidden.hpp"
#include "cloud/sessions/listing.hpp"
#include "sync/journal_pull.hpp"
#include "sync/pass.hpp"

namespace corvale_desktop::sync {

void pull_after_download(const corvale_core::library::LibraryConnection& library, cloud::CloudState& state,
                         const cloud::CloudSignIn& sign_in, const corvale_core::runtime::Clock& clock,
                         const SyncPassStages& stages, cloud::ServerCompatState& compat) {
  // The lock is held until the function returns. The sign-in is checked after taking it because
  // the wait can last as long as another pass, and the account may have changed meanwhile.
  std::lock_guard pass(sync_pass_lock());
  if (!cloud::is_same_sign_in(state, sign_in)) return;
  const cloud::CloudClient client = cloud::build_cloud_client(sign_in.base_url, sign_in.access_token, sign_in.user_id, cloud::kPassTimeouts);
  const KeepGoing still_same_sign_in = [&] { return cloud::is_same_sign_in(state, sign_in); };
  const PullOutcome pulled = pull_change_feed_step(library, compat, client, still_same_sign_in, clock.wall_ms());
  if (pulled.unauthorized) {
    (void)cloud::sessions::expire_sign_in_with_message(library, state, sign_in);
    return;
  }
  std::uint64_t weather_rows = 0;
  // A stop or a lost connection in the first pull skips the second, and so does an unset weather
  // stage. The log line is still written then, with weather_rows at 0.
  if (!pulled.stopped && !pulled.offline && stages.pull_weather_feed) {
    const WeatherPullCounts weather =
        stages.pull_weather_feed(SyncPassInputs{library, client, still_same_sign_in, state, sign_in, compat, clock});
    if (weather.flags.unauthorized) {
      (void)cloud::sessions::expire_sign_in_with_message(library, state, sign_in);
      return;
    }
    weather_rows = weather.weather_pulled;
  }
  corvale_core::log::info(cloud::sessions::kLogTarget, "pulled the change feed after a download",
                          {{"records", pulled.records},
                           {"shown_changed", pulled.shown},
                           {"tracks_shown", pulled.track_choices_shown},
                           {"complete", pulled.complete},
                           {"offline", pulled.offline},
                           {"error", pulled.error.value_or("")},
                           {"weather_rows", weather_rows}});
}

}  // namespace corvale_desktop::sync
