#include "library/dashboard_roster.hpp"

#include <algorithm>
#include <utility>

#include "base/hash.hpp"
#include "base/uuid.hpp"

namespace corvale_core::library {

KeptRosterEntry::KeptRosterEntry(Uuid driver_id, std::string_view name, std::uint64_t session_count,
                                 std::optional<RosterLatest> latest)
    : driver_id_(driver_id), session_count_(session_count), texts_(name), name_size_(static_cast<std::uint32_t>(name.size())) {
  if (!latest) return;
  flags_ |= kLatest;
  latest_ = latest->start;
  if (!latest->shown) return;
  flags_ |= kShown;
  if (latest->session) {
    flags_ |= kSession;
    last_session_ = *latest->session;
  }
  if (const auto& outing = latest->outing) {
    flags_ |= kOuting;
    if (outing->date_unknown) flags_ |= kDateUnknown;
    texts_ += outing->session_date;
    date_size_ = static_cast<std::uint32_t>(outing->session_date.size());
    if (outing->session_time) {
      flags_ |= kTime;
      texts_ += *outing->session_time;
    }
  }
}

std::optional<DateTime> KeptRosterEntry::latest() const {
  return (flags_ & kLatest) != 0 ? std::optional(latest_) : std::nullopt;
}

std::optional<DateTime> KeptRosterEntry::last_active() const {
  return (flags_ & kShown) != 0 ? std::optional(latest_) : std::nullopt;
}

std::optional<Uuid> KeptRosterEntry::last_session_id() const {
  return (flags_ & kSession) != 0 ? std::optional(last_session_) : std::nullopt;
}

std::optional<RosterOuting> KeptRosterEntry::last_outing() const {
  if ((flags_ & kOuting) == 0) return std::nullopt;
  const std::string_view texts = std::string_view(texts_).substr(name_size_);
  RosterOuting outing{.date_unknown = (flags_ & kDateUnknown) != 0, .session_date = std::string(texts.substr(0, date_size_))};
  if ((flags_ & kTime) != 0) outing.session_time = std::string(texts.substr(date_size_));
  return outing;
}

RosterEntry roster_entry_of(const KeptRosterEntry& kept) {
  RosterEntry entry{.driver_id = to_string(kept.driver_id()),
                    .name = std::string(kept.name()),
                    .session_count = kept.session_count(),
                    .last_session_id = kept.last_session_id(),
                    .last_outing = kept.last_outing()};
  if (const auto start = kept.last_active()) entry.last_active = format_rfc3339(*start).value();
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

  std::optional<RosterLatest> latest;
  if (tally.latest) {
    latest = RosterLatest{*tally.latest, tally.latest_session, std::move(tally.latest_outing),
                          format_rfc3339(*tally.latest).has_value()};
  }
  return KeptRosterEntry(Uuid(bytes), tally.name, tally.count, std::move(latest));
}

}  // namespace corvale_core::library
