/*
 * Turns the tally of one pilot into a compact roster entry, spells that entry out in the form the
 * answers write, and packs a whole roster into bytes and back. A tally goes through
 * kept_roster_entry_from_tally, which derives the id and settles whether the latest start can be
 * shown; roster_entry_of later makes the texts from the kept values. put_entry and take_entry
 * mirror each other: both must go through the same parts in the same order and widths, or rosters
 * already stored no longer read back.
 */
#include "library/dashboard_roster.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "base/hash.hpp"
#include "base/uuid.hpp"

namespace corvale_core::library {

// Members that the latest start does not fill stay at their defaults, so that two entries saying
// the same compare equal. The name is copied into texts_, so the view need not outlive the call.
KeptRosterEntry::KeptRosterEntry(Uuid driver_id, std::string_view name, std::uint64_t session_count,
                                 std::optional<RosterLatest> latest)
    : driver_id_(driver_id), session_count_(session_count), texts_(name), name_size_(static_cast<std::uint32_t>(name.size())) {
  if (!latest) return;
  flags_ |= kLatest;
  latest_ = latest->start;
  // A start that is not shown ends here: a session or an outing given with it is dropped, while
  // latest_ and kLatest stay.
  if (!latest->shown) return;
  flags_ |= kShown;
  if (latest->session) {
    flags_ |= kSession;
    last_session_ = *latest->session;
  }
  if (const auto& outing = latest->outing) {
    flags_ |= kOuting;
    if (outing->date_unknown) flags_ |= kDateUnknown;
    // The texts are joined without a separator, so only the sizes part them: "Ann", "2024-05-01"
    // and "14:30" become "Ann2024-05-0114:30" with name_size_ 3 and date_size_ 10, and the time is
    // whatever follows.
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
  // The flag decides, not the length: a time of day that was given as an empty text comes back as
  // an empty text and not as none.
  if ((flags_ & kTime) != 0) outing.session_time = std::string(texts.substr(date_size_));
  return outing;
}

RosterEntry roster_entry_of(const KeptRosterEntry& kept) {
  RosterEntry entry{.driver_id = to_string(kept.driver_id()),
                    .name = std::string(kept.name()),
                    .session_count = kept.session_count(),
                    .last_session_id = kept.last_session_id(),
                    .last_outing = kept.last_outing()};
  // value() counts on kShown standing only on a start that format_rfc3339 can write, which
  // kept_roster_entry_from_tally has tried before.
  if (const auto start = kept.last_active()) entry.last_active = format_rfc3339(*start).value();
  return entry;
}

RosterEntry roster_entry_from_tally(PilotTally tally) {
  Sha256 hasher;
  return roster_entry_of(kept_roster_entry_from_tally(std::move(tally), hasher));
}

// The hasher may come from the entry before, so this relies on finish() leaving it ready for a new
// digest. The id depends on the key alone: another spelling of the name or another count does not
// change it.
KeptRosterEntry kept_roster_entry_from_tally(PilotTally tally, Sha256& hasher) {
  hasher.update("pilot:");
  hasher.update(tally.key);
  const Sha256Digest digest = hasher.finish();
  Uuid::Bytes bytes{};
  std::copy_n(digest.begin(), bytes.size(), bytes.begin());

  std::optional<RosterLatest> latest;
  if (tally.latest) {
    // Whether the start can be shown is settled here by trying to write it; the text itself is
    // thrown away and made again in roster_entry_of.
    latest = RosterLatest{*tally.latest, tally.latest_session, std::move(tally.latest_outing),
                          format_rfc3339(*tally.latest).has_value()};
  }
  return KeptRosterEntry(Uuid(bytes), tally.name, tally.count, std::move(latest));
}

namespace {

// The stored form: integers of fixed width in little-endian order, a text as its length (32 bits)
// and its bytes. The roster: its number of entries (64 bits), each entry (flags as
// KeptRosterEntry's, the id, the count, the name, then the latest start, the session and the
// outing where the flags say so), then the number of keys with other texts, each key with its
// number of texts and the texts.
enum StoredFlag : std::uint8_t { kLatest = 1, kShown = 2, kSession = 4, kOuting = 8, kDateUnknown = 16, kTime = 32 };

// The width written is that of the argument's type, so a caller passing a member as it is ties the
// stored form to that member's type.
template <typename T>
void put(std::string& out, T value) {
  if constexpr (std::endian::native == std::endian::big) value = std::byteswap(value);
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

void put_text(std::string& out, std::string_view text) {
  put(out, static_cast<std::uint32_t>(text.size()));
  out += text;
}

void put_uuid(std::string& out, const Uuid& id) { out.append(reinterpret_cast<const char*>(id.bytes().data()), 16); }

// Reads the stored form from the front; every read fails once the bytes run out.
class StoredReader {
 public:
  explicit StoredReader(std::span<const std::uint8_t> bytes) : left_(bytes) {}

  bool at_end() const { return left_.empty(); }

  template <typename T>
  std::optional<T> take() {
    if (left_.size() < sizeof(T)) return std::nullopt;
    T value;
    // Copied byte by byte because a value may begin at any offset, such as right after a text of
    // odd length, where a T could not be read in place.
    std::memcpy(&value, left_.data(), sizeof(T));
    left_ = left_.subspan(sizeof(T));
    if constexpr (std::endian::native == std::endian::big) value = std::byteswap(value);
    return value;
  }
  std::optional<std::string> take_text() {
    const auto size = take<std::uint32_t>();
    // The length is compared with the bytes left before the text is built, so a length of 500 with
    // 20 bytes left gives none instead of reading past the end.
    if (!size || left_.size() < *size) return std::nullopt;
    std::string text(reinterpret_cast<const char*>(left_.data()), *size);
    left_ = left_.subspan(*size);
    return text;
  }
  std::optional<Uuid> take_uuid() {
    if (left_.size() < 16) return std::nullopt;
    Uuid::Bytes bytes{};
    std::copy_n(left_.begin(), bytes.size(), bytes.begin());
    left_ = left_.subspan(16);
    return Uuid(bytes);
  }

 private:
  std::span<const std::uint8_t> left_;
};

void put_entry(std::string& out, const KeptRosterEntry& entry) {
  const auto latest = entry.latest();
  const bool shown = entry.last_active().has_value();
  const auto session = entry.last_session_id();
  const auto outing = entry.last_outing();
  // Built from the accessors and not copied from the entry, so the stored bits rest on StoredFlag.
  // A shown start with a session and an outing that has a time of day gives 1 + 2 + 4 + 8 + 32 =
  // 47.
  std::uint8_t flags = (latest ? kLatest : 0) | (shown ? kShown : 0) | (session ? kSession : 0) | (outing ? kOuting : 0);
  if (outing && outing->date_unknown) flags |= kDateUnknown;
  if (outing && outing->session_time) flags |= kTime;
  put(out, flags);
  put_uuid(out, entry.driver_id());
  put(out, entry.session_count());
  put_text(out, entry.name());
  if (latest) {
    // The reader takes these three as 64, 32 and 32 bits; a change to the types in DateTime must
    // not change the widths written here.
    put(out, static_cast<std::int64_t>(latest->utc.time_since_epoch().count()));
    put(out, latest->nanos);
    put(out, latest->offset_seconds);
  }
  if (session) put_uuid(out, *session);
  if (outing) {
    put_text(out, outing->session_date);
    if (outing->session_time) put_text(out, *outing->session_time);
  }
}

std::optional<KeptRosterEntry> take_entry(StoredReader& in) {
  const auto flags = in.take<std::uint8_t>();
  const auto id = in.take_uuid();
  const auto count = in.take<std::uint64_t>();
  auto name = in.take_text();
  // All four are checked together because a short read may still succeed after a longer one
  // failed: with 10 bytes left the id fails, but the count is read.
  if (!flags || !id || !count || !name) return std::nullopt;
  std::optional<RosterLatest> latest;
  // The parts of the latest start are read only under kLatest, as put_entry writes them; each flag
  // must be followed by its part or the whole entry is refused.
  if ((*flags & kLatest) != 0) {
    const auto seconds = in.take<std::int64_t>();
    const auto nanos = in.take<std::uint32_t>();
    const auto offset = in.take<std::int32_t>();
    if (!seconds || !nanos || !offset) return std::nullopt;
    latest = RosterLatest{.start = {.utc = std::chrono::sys_seconds(std::chrono::seconds(*seconds)), .nanos = *nanos,
                                    .offset_seconds = *offset},
                          .shown = (*flags & kShown) != 0};
    if ((*flags & kSession) != 0) {
      latest->session = in.take_uuid();
      if (!latest->session) return std::nullopt;
    }
    if ((*flags & kOuting) != 0) {
      auto date = in.take_text();
      if (!date) return std::nullopt;
      latest->outing = RosterOuting{.date_unknown = (*flags & kDateUnknown) != 0, .session_date = std::move(*date)};
      if ((*flags & kTime) != 0) {
        latest->outing->session_time = in.take_text();
        if (!latest->outing->session_time) return std::nullopt;
      }
    }
  }
  return KeptRosterEntry(*id, *name, *count, std::move(latest));
}

}  // namespace

// The keys are written in the map's own order, which is unspecified, so equal rosters may give
// different bytes. Compare rosters and not their bytes.
std::string stored_roster_bytes(const KeptRoster& roster) {
  std::string out;
  put(out, static_cast<std::uint64_t>(roster.entries.size()));
  for (const KeptRosterEntry& entry : roster.entries) put_entry(out, entry);
  put(out, static_cast<std::uint64_t>(roster.other_texts.size()));
  for (const auto& [key, texts] : roster.other_texts) {
    put_text(out, key);
    put(out, static_cast<std::uint32_t>(texts.size()));
    for (const std::string& text : texts) put_text(out, text);
  }
  return out;
}

std::optional<KeptRoster> roster_of_stored_bytes(std::span<const std::uint8_t> bytes) {
  StoredReader in(bytes);
  KeptRoster roster;
  const auto entries = in.take<std::uint64_t>();
  // Each entry takes 29 bytes at least: a count beyond the bytes is not one of this form.
  if (!entries || *entries > bytes.size() / 29) return std::nullopt;
  // The 29 bytes are 1 of flags, 16 of id, 8 of count and 4 of the name's length, so 100 bytes
  // allow 3 entries at most. The bound stands before this reserve, which would otherwise ask for
  // as much memory as a damaged count names.
  roster.entries.reserve(*entries);
  for (std::uint64_t i = 0; i < *entries; ++i) {
    auto entry = take_entry(in);
    if (!entry) return std::nullopt;
    roster.entries.push_back(std::move(*entry));
  }
  const auto keys = in.take<std::uint64_t>();
  if (!keys) return std::nullopt;
  // This count needs no bound of its own: nothing is reserved for it, and a count too high ends at
  // the first read that finds no bytes.
  for (std::uint64_t i = 0; i < *keys; ++i) {
    auto key = in.take_text();
    const auto count = in.take<std::uint32_t>();
    if (!key || !count) return std::nullopt;
    std::vector<std::string> texts;
    for (std::uint32_t j = 0; j < *count; ++j) {
      auto text = in.take_text();
      if (!text) return std::nullopt;
      texts.push_back(std::move(*text));
    }
    roster.other_texts.emplace(std::move(*key), std::move(texts));
  }
  // Bytes left over mean that the counts and the content do not belong together, so the roster is
  // refused as a whole.
  if (!in.at_end()) return std::nullopt;
  return roster;
}

}  // namespace corvale_core::library
