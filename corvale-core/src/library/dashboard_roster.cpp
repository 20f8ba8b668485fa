#include "library/dashboard_roster.hpp"

#include <algorithm>
#include <utility>

#include "base/hash.hpp"
#include "base/uuid.hpp"

namespace corvale_core::library {

RosterEntry roster_entry_of(const KeptRosterEntry& kept) {
  RosterEntry entry{.driver_id = to_string(kept.driver_id),
                    .name = kept.name,
                    .session_count = kept.session_count,
                    .last_session_id = kept.last_session_id,
                    .last_outing = kept.last_outing};
  if (kept.last_active) entry.last_active = format_rfc3339(*kept.last_active).value();
  return entry;
}

RosterEntry roster_entry_from_tally(PilotTally tally) {
  Sha256 hasher;
  return roster_entry_of(kept_roster_entry_from_tally(std::move(tally), hasher));
}

KeptRosterEntry kept_roster_entry_from_tally(PilotTally tally, Sha256& hasher) {
  hasher.update("pilot:");
  hasher.update(tally.key);
  const Sha256Digest digest = hasher.finish();
  Uuid::Bytes bytes{};
  std::copy_n(digest.begin(), bytes.size(), bytes.begin());

  KeptRosterEntry entry{.driver_id = Uuid(bytes), .session_count = tally.count, .name = std::move(tally.name)};
  // A start that cannot be written (a year past 9999) is left out, with its session.
  if (tally.latest && format_rfc3339(*tally.latest)) {
    entry.last_active = tally.latest;
    entry.last_session_id = tally.latest_session;
    entry.last_outing = std::move(tally.latest_outing);
  }
  return entry;
}

}  // namespace corvale_core::library
