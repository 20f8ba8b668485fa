/*
 * Writes a finished listing into the library while keeping GPS shifts that were changed during the
 * pass. Two maps of save counts decide this: the snapshot copied before the listing was pulled,
 * and the live one read at store time; a track whose count grew in between counts as changed.
 * PassStore writes rows, then links, then facts, and the links step depends on that order because
 * it reads back the shifts the rows step stored. All three share one transaction, and the sync
 * time is written after its commit.
 */
#include "sync/tracks_store.hpp"

#include <cmath>
#include <set>
#include <vector>

#include "base/db/guards.hpp"
#include "base/time_text.hpp"
#include "library/settings.hpp"
#include "library/tracks.hpp"

namespace corvale_desktop::sync {

namespace {

namespace db = corvale_core::db;
namespace lib = corvale_core::library;
using corvale_core::GpsShift;

// One cloud track may be linked to several local tracks, so this can return more than one row.
// Links belong to a server and an account, and those of other accounts stay untouched.
constexpr std::string_view kLinksOf =
    "SELECT local_track_id FROM track_cloud_links WHERE base_url=?1 AND account_user_id=?2 AND cloud_track_id=?3";
// Keyed by the local side of the link, unlike the query above, which searches by the cloud side.
constexpr std::string_view kDeleteLink =
    "DELETE FROM track_cloud_links WHERE base_url=?1 AND account_user_id=?2 AND local_track_id=?3";
constexpr std::string_view kSetShift = "UPDATE tracks SET gps_shift_lat=?1, gps_shift_lon=?2 WHERE id=?3";

// A track without an entry counts as zero saves, so a first save during the pass (live 1, snapshot
// absent) still shows as a change.
std::int64_t count_in(const ShiftSaves& saves, const std::string& id) {
  auto found = saves.find(id);
  return found == saves.end() ? 0 : found->second;
}

// Everything one store works with.
struct PassStore {
  db::Connection& c;
  const CloudTrackListing& listing;
  const ShiftSaves& live;
  const ShiftSaves& snapshot;

  // Compares counts, not shifts: live 3 against snapshot 2 is a change even if the same value was
  // saved again, while 2 against 2 is none.
  bool changed(const std::string& id) const { return count_in(live, id) > count_in(snapshot, id); }

  // The ids are collected into a vector first, so store_links can delete from the same table while
  // going through them.
  std::expected<std::vector<std::string>, std::string> links_of(const std::string& cloud_id) const {
    auto rows = c.prepare_cached(kLinksOf);
    if (!rows) return std::unexpected(rows.error().to_string());
    auto ids = (*rows)->query({listing.scope.base_url, listing.scope.account_user_id, cloud_id},
                              [](const db::Row& row) { return row.text(0); });
    if (!ids) return std::unexpected(ids.error().to_string());
    return std::move(*ids);
  }

  std::expected<void, std::string> run(std::string_view sql, std::initializer_list<db::Param> params) const {
    auto done = c.execute_cached(sql, params);
    if (!done) return std::unexpected(done.error().to_string());
    return {};
  }

  // The shift a track changed during the pass keeps: its own stored one, else that of the first
  // linked local track also changed during the pass that holds one.
  std::expected<std::optional<GpsShift>, std::string> kept_shift(const std::string& cloud_id) const {
    // Returns at once on an error or on a stored shift; only a track without a usable shift goes
    // on to its linked tracks.
    auto own = read_track_gps_shift(c, cloud_id);
    if (!own || *own) return own;
    auto links = links_of(cloud_id);
    if (!links) return std::unexpected(links.error());
    for (const std::string& local : *links) {
      // An unchanged local track is passed over, since its shift is older than the pass and must
      // not replace the cloud's value.
      if (!changed(local)) continue;
      auto id = corvale_core::parse_uuid(local);
      if (!id) return std::unexpected(corvale_core::to_string(id.error()));
      auto shift = read_track_gps_shift(c, corvale_core::to_string(*id));
      if (!shift || *shift) return shift;
    }
    return std::optional<GpsShift>();
  }

  std::expected<void, std::string> store_rows() const {
    // Each record is copied, because the listing is const and a changed track needs its shift
    // replaced before the upsert.
    for (CloudTrackRecord record : listing.track_records) {
      const std::string id = corvale_core::to_string(record.id);
      if (changed(id)) {
        auto shift = kept_shift(id);
        if (!shift) return std::unexpected(shift.error());
        // May also set none: if neither the track nor a changed linked track holds a shift, a
        // shift cleared during the pass stays cleared instead of coming back from the cloud.
        record.gps_shift = *shift;
      }
      if (auto done = lib::upsert_track_row(c, record); !done) return std::unexpected(done.error().to_string());
    }
    return {};
  }

  std::expected<void, std::string> store_links() const {
    // Collected before the loop, because a local id may match a record that comes later in the
    // list.
    std::set<std::string, std::less<>> cloud_ids;
    for (const auto& record : listing.track_records) cloud_ids.insert(corvale_core::to_string(record.id));
    const auto& scope = listing.scope;
    for (const auto& record : listing.track_records) {
      const std::string id = corvale_core::to_string(record.id);
      // A cloud track listed here should not itself hang on another cloud track as a local copy,
      // so its own link goes. If it was changed during the pass, the link stays.
      if (!changed(id)) {
        if (auto done = run(kDeleteLink, {scope.base_url, scope.account_user_id, id}); !done) return done;
      }
      // Read from the row rather than from the listing, because store_rows may have kept a
      // different shift from the one the cloud sent.
      auto shift = read_track_gps_shift(c, id);
      if (!shift) return std::unexpected(shift.error());
      auto links = links_of(id);
      if (!links) return std::unexpected(links.error());
      for (const std::string& local : *links) {
        // For a track changed during the pass, both its link and its shift are left alone. With L1
        // unchanged and L2 changed, both linked to the same cloud track, only L1 receives that
        // track's shift.
        if (changed(local)) continue;
        // A linked id that is also in the listing has its own cloud row, so the link is removed
        // and no shift is copied over it.
        if (cloud_ids.contains(local)) {
          if (auto done = run(kDeleteLink, {scope.base_url, scope.account_user_id, local}); !done) return done;
          continue;
        }
        // Both columns are set together; when the cloud track has no shift, both become NULL and
        // the local track's shift is cleared too.
        const std::optional<double> lat = *shift ? std::optional((*shift)->lat) : std::nullopt;
        const std::optional<double> lon = *shift ? std::optional((*shift)->lon) : std::nullopt;
        if (auto done = run(kSetShift, {lat, lon, local}); !done) return done;
      }
    }
    return {};
  }

  std::expected<void, std::string> store_facts() const {
    auto failed = [](const lib::LibraryError& error) { return std::unexpected(error.to_string()); };
    for (const auto& [id, facts] : listing.footprints) {
      if (auto done = lib::store_track_footprint(c, id, facts); !done) return failed(done.error());
    }
    for (const auto& [id, naming] : listing.namings) {
      if (auto done = lib::set_track_short_name(c, id, naming.short_name); !done) return failed(done.error());
      if (auto done = lib::set_track_name_state(c, id, naming.name_state, naming.osm_next_try_at); !done)
        return failed(done.error());
      if (auto done = lib::set_track_name_admin_set(c, id, naming.name_admin_set); !done) return failed(done.error());
    }
    // The two empty lists are filled just below, which keeps neighbours read in this pass apart
    // from those carried over. Parents whose neighbours could not be read are passed along
    // separately.
    lib::TrackListingPass pass{listing.pass_id, listing.scope, listing.listed_ids, {}, listing.carried_parents, {}};
    for (const auto& list : listing.neighbour_lists) pass.fresh_neighbours.emplace_back(list.parent, list.neighbour_ids);
    for (const auto& list : listing.carried_lists) pass.carried_neighbours.emplace_back(list.parent, list.neighbour_ids);
    if (auto done = lib::store_track_listing_pass(c, pass); !done) return failed(done.error());
    return {};
  }
};

}  // namespace

ShiftSaves snapshot_track_shift_saves(cloud::CloudState& state) {
  // Returns a copy made under the mutex, so later saves change the live map but not the snapshot.
  std::lock_guard lock(state.mutex);
  return state.track_pass_memory;
}

std::expected<std::optional<GpsShift>, std::string> read_track_gps_shift(db::Connection& c, std::string_view track_id) {
  auto row = db::optional_row(c.query_row("SELECT gps_shift_lat, gps_shift_lon FROM tracks WHERE id=?1", {track_id},
                                          [](const db::Row& r) {
                                            return r.columns<std::optional<double>, std::optional<double>>();
                                          }));
  if (!row) return std::unexpected(row.error().to_string());
  // A missing row, a NULL half and a non-finite half all read as no shift; only a failed query is
  // an error.
  if (!*row) return std::optional<GpsShift>();
  const auto& [lat, lon] = **row;
  if (!lat || !lon || !std::isfinite(*lat) || !std::isfinite(*lon)) return std::optional<GpsShift>();
  return std::optional(GpsShift{*lat, *lon});
}

std::expected<void, std::string> store_cloud_track_pass(db::Connection& c, const CloudTrackListing& listing,
                                                        const ShiftSaves& live, const ShiftSaves& snapshot) {
  // An error in any of the three steps returns before the commit, so rows, links and facts are
  // committed together or not at all.
  auto transaction = db::Transaction::begin(c);
  if (!transaction) return std::unexpected(transaction.error().to_string());
  const PassStore store{c, listing, live, snapshot};
  if (auto done = store.store_rows(); !done) return done;
  if (auto done = store.store_links(); !done) return done;
  if (auto done = store.store_facts(); !done) return done;
  if (auto done = transaction->commit(); !done) return std::unexpected(done.error().to_string());

  // Written only after a successful commit, so the stamp does not appear for a pass whose rows
  // were not stored. If the stamp itself fails, the error is returned although the tracks are
  // already committed.
  auto stamp = corvale_core::format_rfc3339(cloud::utc_now());
  if (!stamp) return std::unexpected(std::string(corvale_core::to_string(stamp.error())));
  if (auto done = lib::set_setting(c, "tracks_synced_at", *stamp); !done) return std::unexpected(done.error().to_string());
  return {};
}

cloud::SignInGuarded<std::expected<void, std::string>> apply_track_pass_signed_in(cloud::CloudState& state,
                                                                           const cloud::CloudSignIn& sign_in,
                                                                           db::Connection& c,
                                                                           const CloudTrackListing& listing,
                                                                           const ShiftSaves& snapshot) {
  // The live counts are read inside the guard, at store time, so saves made up to that moment
  // count as changes. If the guard does not run the store, the result is empty, and run_track_pass
  // turns that into "stopped".
  return cloud::run_signed_in(state, sign_in,
                       [&] { return store_cloud_track_pass(c, listing, state.track_pass_memory, snapshot); });
}

}  // namespace corvale_desktop::sync
