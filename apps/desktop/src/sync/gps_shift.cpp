/*
 * Changes a track's GPS correction in the cloud and then mirrors the confirmed value in the local
 * database, or reports whether the account may make such a change. Both commands first try the
 * library's own track id as the cloud id, and search for another id only when the cloud answers
 * 404. The search uses a stored link or asks the cloud about the track's synced recordings. Since
 * requests run without the library lock, the sign-in is compared again after each answer and the
 * local row is checked again at the write. Failures travel as sentences, and some of their opening
 * words also decide the capability that is reported.
 */
#include "sync/gps_shift.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <set>
#include <vector>

#include "base/db/guards.hpp"
#include "cloud/records/tracks.hpp"
#include "cloud/server_check.hpp"

namespace corvale_desktop::sync {

namespace {

namespace db = corvale_core::db;
namespace json = corvale_core::json;
namespace lib = corvale_core::library;
using corvale_core::to_string;

// The opening words of this sentence, of kSignInExpired and of kSignInChanged are matched in
// track_gps_capability, so rewording their start changes which capability it reports.
constexpr std::string_view kCannotReach = "This computer cannot reach the cloud. Connect and try again.";
constexpr std::string_view kSignInExpired = "Your sign-in expired. Sign in again.";
constexpr std::string_view kShiftLinkedTracks =
    "SELECT local_track_id FROM track_cloud_links WHERE base_url=?1 AND account_user_id=?2 AND cloud_track_id=?3";

// A failure that holds no http::Failure counts as unreachable too, as do time-outs and connection
// errors. Any other transport failure gives false and gets the "try again later" wording.
bool cloud_unreachable(const cloud::GatedFailure& failure) {
  const auto* http = std::get_if<http::Failure>(&failure);
  return !http || http->is_timeout() || http->is_connect();
}

// Takes the library lock itself, so it is called between locked reads and never from inside one.
// The result is dropped because the caller reports the expired sign-in whether or not the mark was
// stored.
void note_cloud_auth_expired(const lib::LibraryConnection& library, cloud::CloudState& state, const cloud::CloudSignIn& sign_in) {
  (void)lib::with_library_lock(library, [&](db::Connection& c) { return cloud::mark_sign_in_expired(c, state, sign_in); });
}

// A read under the library lock; its poisoning as "library lock".
template <class T, class F>
std::expected<T, std::string> locked_read(const lib::LibraryConnection& library, F&& read) {
  // Two layers of result meet here: the outer one is the lock's, the inner one is the read's own.
  // Only a lock failure becomes "library lock"; a database error inside passes through with its
  // text.
  auto value = lib::with_library_lock(library, std::forward<F>(read));
  if (!value) return std::unexpected("library lock");
  return std::move(*value);
}

// Runs a query and copies the first column of every row as text, so the result can be used after
// the lock is released. No rows gives an empty vector, not an error.
std::expected<std::vector<std::string>, std::string> shift_texts_of(db::Connection& c, std::string_view sql,
                                                              std::initializer_list<db::Param> params) {
  auto statement = c.prepare_cached(sql);
  if (!statement) return std::unexpected(statement.error().to_string());
  auto rows = (*statement)->query(params, [](const db::Row& row) { return row.text(0); });
  if (!rows) return std::unexpected(rows.error().to_string());
  return std::move(*rows);
}

// One cloud session's track, or the sentence that ends the search; none for a session the cloud
// does not know.
std::expected<std::optional<std::optional<Uuid>>, std::string> cloud_session_track(
    cloud::ServerCompatState& compat, const cloud::CloudClient& client, const lib::LibraryConnection& library, cloud::CloudState& state,
    const cloud::CloudSignIn& sign_in, const Uuid& session_id) {
  // The result has three levels: an error ends the whole search, an empty outer optional means a
  // 404 that the caller skips, and a filled one carries the track.
  auto sent = cloud::send_gated_cloud_request(
      compat, client.http, cloud::cloud_request(client, "GET", "/sessions/" + to_string(session_id), cloud::RequestFamily::account));
  if (!sent) {
    if (cloud_unreachable(sent.error())) return std::unexpected(std::string(kCannotReach));
    return std::unexpected("The cloud identity request failed. Try again later.");
  }
  cloud::note_cloud_answer(sent->head);
  // Compared before the status is read, so that a 401 meant for an earlier sign-in is reported as
  // a change of sign-in and does not mark anything as expired.
  if (!cloud::is_same_sign_in(state, sign_in)) return std::unexpected(std::string(kSignInChanged));
  const std::uint16_t status = sent->head.status;
  if (status == 404) return std::nullopt;
  if (status == 401) {
    note_cloud_auth_expired(library, state, sign_in);
    return std::unexpected(std::string(kSignInExpired));
  }
  if (status == 403) return std::unexpected("The cloud refused the identity check.");
  if (status < 200 || status > 299)
    return std::unexpected("The cloud identity request failed (status " + std::to_string(status) + ").");
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(sent->body.data()), sent->body.size());
  auto identity = cloud::parse_cloud_session_identity(bytes);
  if (!identity) return std::unexpected("The cloud identity response could not be read. Sync recordings and try again.");
  if (!cloud::is_same_sign_in(state, sign_in)) return std::unexpected(std::string(kSignInChanged));
  // The answer must name the session that was asked for; otherwise its track would be credited to
  // the wrong recording.
  if (identity->id != session_id)
    return std::unexpected("The cloud returned a different recording. Sync recordings and try again.");
  if (!identity->track_id)
    return std::unexpected("The cloud recording has no track identity. Sync recordings and try again.");
  // The inner optional is filled here, because a missing track id was refused just above. The
  // triple dereference in resolve_cloud_track_identity depends on that.
  return std::optional(identity->track_id);
}

// The shift the cloud confirmed, or the sentence that refuses it.
std::expected<std::optional<GpsShift>, std::string> confirmed_shift(const cloud::CloudTrackShift& answer) {
  // JSON null means "no value" and is accepted; a number is taken as it is; text, booleans and
  // other kinds are refused.
  auto part = [](const json::JsonValue& value) -> std::expected<std::optional<double>, std::string> {
    if (value.is_null()) return std::nullopt;
    if (auto number = value.as_f64()) return number;
    return std::unexpected("The cloud returned an invalid correction. Refresh before trying again.");
  };
  auto lat = part(answer.gps_shift_lat);
  if (!lat) return std::unexpected(lat.error());
  auto lon = part(answer.gps_shift_lon);
  if (!lon) return std::unexpected(lon.error());
  // The two parts are only valid together: null and null means the shift is cleared, while 0.002
  // and null is refused. After this test, looking at the latitude alone is enough.
  if (lat->has_value() != lon->has_value())
    return std::unexpected("The cloud returned an incomplete correction. Refresh before trying again.");
  if (!*lat) return std::nullopt;
  // The cloud's numbers pass the same range check as the user's, so an out-of-range answer never
  // reaches the cache.
  if (auto refused = check_gps_shift(**lat, **lon)) return std::unexpected(*refused);
  return GpsShift{**lat, **lon};
}

}  // namespace

std::optional<std::string> check_gps_shift(double lat, double lon) {
  // Needed before the range test: every comparison with NaN is false, so NaN would slip through
  // the next line.
  if (!std::isfinite(lat) || !std::isfinite(lon)) return "a GPS shift must be a finite number of degrees";
  // The limit applies to each axis by itself and includes the bound: 0.01 and -0.01 pass, 0.0101
  // is refused even when the other axis is 0.
  if (std::fabs(lat) > 0.01 || std::fabs(lon) > 0.01) return "a GPS shift must be at most 0.01 degrees in each direction";
  return std::nullopt;
}

std::expected<http::Answer, std::string> put_track_gps_shift(cloud::ServerCompatState& compat, const cloud::CloudClient& client,
                                                             const Uuid& track_id, const std::optional<GpsShift>& shift) {
  const std::string path = "/admin/tracks/" + to_string(track_id) + "/gps-shift";
  // Neither the range nor the sign-in is checked here; save_track_gps_shift does both around the
  // call. A status such as 404 or 403 is returned as an answer, not as a failure, because the
  // caller decides on it.
  const http::Request request = shift ? cloud::cloud_request(client, "PUT", path, cloud::RequestFamily::account, *json::to_json(*shift))
                                      : cloud::cloud_request(client, "DELETE", path, cloud::RequestFamily::account);
  auto sent = cloud::send_gated_cloud_request(compat, client.http, request);
  if (!sent) {
    if (cloud_unreachable(sent.error())) return std::unexpected(std::string(kCannotReach));
    return std::unexpected("The cloud request failed. Try again later.");
  }
  cloud::note_cloud_answer(sent->head);
  return std::move(*sent);
}

// Learns about the rights from the status of a read in the same administration area, so nothing is
// changed and the body is ignored. It builds its own client from the given sign-in. A 404 is kept
// apart from the other refusals because track_gps_capability answers it with a search for another
// cloud id.
TrackGpsCapability probe_track_admin_capability(cloud::ServerCompatState& compat, const lib::LibraryConnection& library,
                                                cloud::CloudState& state, const cloud::CloudSignIn& sign_in, const Uuid& track_id) {
  if (!cloud::is_same_sign_in(state, sign_in)) return TrackGpsCapability::signed_out;
  const cloud::CloudClient client = cloud::build_cloud_client(sign_in.base_url, sign_in.access_token, sign_in.user_id, kShiftTimeouts);
  auto sent = cloud::send_gated_cloud_request(
      compat, client.http,
      cloud::cloud_request(client, "GET", "/admin/tracks/" + to_string(track_id) + "/line-proposals", cloud::RequestFamily::account));
  if (!sent) return cloud_unreachable(sent.error()) ? TrackGpsCapability::offline : TrackGpsCapability::unavailable;
  cloud::note_cloud_answer(sent->head);
  // A sign-in that changed during the request makes the status meaningless for the present
  // account, so it is reported as signed out before the status is looked at.
  if (!cloud::is_same_sign_in(state, sign_in)) return TrackGpsCapability::signed_out;
  const std::uint16_t status = sent->head.status;
  if (status >= 200 && status <= 299) return TrackGpsCapability::available;
  if (status == 401) {
    note_cloud_auth_expired(library, state, sign_in);
    return TrackGpsCapability::signed_out;
  }
  if (status == 403) return TrackGpsCapability::not_admin;
  if (status == 404) return TrackGpsCapability::not_found;
  return TrackGpsCapability::unavailable;
}

// A stored link is returned without asking the cloud. Without one, each distinct synced session
// costs a request, and the loop runs through all of them because a later one may contradict the
// first.
std::expected<std::optional<Uuid>, std::string> resolve_cloud_track_identity(
    cloud::ServerCompatState& compat, const cloud::CloudClient& client, const cloud::CloudSignIn& sign_in, cloud::CloudState& state,
    const lib::LibraryConnection& library, const Uuid& track_id) {
  const std::string id = to_string(track_id);
  auto link = locked_read<std::vector<std::string>>(library, [&](db::Connection& c) {
    return shift_texts_of(c, "SELECT cloud_track_id FROM track_cloud_links WHERE base_url=?1 AND account_user_id=?2 AND "
                       "local_track_id=?3",
                    {client.base_url, sign_in.user_id, id});
  });
  if (!link) return std::unexpected(link.error());
  if (!link->empty()) {
    auto linked = corvale_core::parse_uuid(link->front());
    // A link that does not parse ends the search with a sentence; it does not fall back to the
    // recordings.
    if (!linked) return std::unexpected("The saved cloud track identity is invalid. Sync tracks and try again.");
    return std::optional(*linked);
  }
  // The ids are copied out under the lock and the requests follow after its release. Deleted
  // recordings and those without a cloud id have no say, and DISTINCT avoids asking twice for one
  // session.
  auto sessions = locked_read<std::vector<std::string>>(library, [&](db::Connection& c) {
    return shift_texts_of(c, "SELECT DISTINCT cloud_id FROM sessions WHERE track_id=?1 AND deleted_at IS NULL AND "
                       "sync_state IN ('uploaded','duplicate') AND cloud_id IS NOT NULL",
                    {id});
  });
  if (!sessions) return std::unexpected(sessions.error());

  std::optional<Uuid> candidate;
  for (const std::string& text : *sessions) {
    // Tested in each round, since the sign-in may change while the requests of a long list are
    // running.
    if (!cloud::is_same_sign_in(state, sign_in)) return std::unexpected(std::string(kSignInChanged));
    auto session_id = corvale_core::parse_uuid(text);
    if (!session_id)
      return std::unexpected("A synced recording has an invalid cloud identity. Sync recordings and try again.");
    auto track = cloud_session_track(compat, client, library, state, sign_in, *session_id);
    if (!track) return std::unexpected(track.error());
    // A session the cloud does not know speaks neither for nor against a track.
    if (!*track) continue;
    const Uuid found = ***track;
    // All recordings that the cloud knows must agree. Sessions answering T1, 404, T1 give T1; T1,
    // 404, T2 end in the error, because choosing either could shift the wrong track.
    if (candidate && *candidate != found)
      return std::unexpected(
          "Synced recordings resolve to different cloud tracks. Correct their track assignments and try again.");
    candidate = found;
  }
  // Still empty when there were no synced sessions or when each of them answered 404.
  return candidate;
}

// The caller holds the library lock and passes the locked connection. The outer result belongs to
// the sign-in guard, the inner one to the database work. Every failing step returns ahead of the
// commit, and the counts in memory come after it.
cloud::SignInGuarded<std::expected<void, std::string>> store_track_gps_shift(cloud::CloudState& state, const cloud::CloudSignIn& sign_in,
                                                                      db::Connection& c, std::string_view track_id,
                                                                      const Uuid& cloud_track_id,
                                                                      const std::optional<GpsShift>& shift, bool link) {
  return cloud::run_signed_in(state, sign_in, [&]() -> std::expected<void, std::string> {
    const std::string cloud_id = to_string(cloud_track_id);
    const std::string base = cloud::trim_base_url(sign_in.base_url);
    // Without a shift both parameters are SQL NULL, so one set of statements serves both setting
    // and clearing.
    const db::Param lat = shift ? db::Param(shift->lat) : db::Param(nullptr);
    const db::Param lon = shift ? db::Param(shift->lon) : db::Param(nullptr);
    auto transaction = db::Transaction::begin(c);
    if (!transaction) return std::unexpected(transaction.error().to_string());
    auto run = [&](std::string_view sql, std::initializer_list<db::Param> params) -> std::expected<std::int64_t, std::string> {
      auto changed = c.execute(sql, params);
      if (!changed) return std::unexpected(changed.error().to_string());
      return *changed;
    };
    constexpr std::string_view kSetShift = "UPDATE tracks SET gps_shift_lat=?1, gps_shift_lon=?2 WHERE id=?3";
    auto own = run(kSetShift, {lat, lon, track_id});
    if (!own) return std::unexpected(own.error());
    // The lock was free during the requests, so the track may have been deleted since
    // save_track_gps_shift looked for it. Zero changed rows shows that.
    if (*own != 1) return std::unexpected("the local track disappeared");
    // The number of changed rows is not checked here: the cloud id may have no row of its own in
    // this library, or be the same row as the one above.
    if (auto done = run(kSetShift, {lat, lon, cloud_id}); !done) return std::unexpected(done.error());
    if (auto done = run("UPDATE tracks SET gps_shift_lat=?1, gps_shift_lon=?2 WHERE id IN (SELECT local_track_id FROM "
                        "track_cloud_links WHERE base_url=?3 AND account_user_id=?4 AND cloud_track_id=?5)",
                        {lat, lon, base, sign_in.user_id, cloud_id});
        !done)
      return std::unexpected(done.error());
    // The key is server, account and local track, so a track has one link per account. If it
    // pointed to T1 and the search now gave T2, the conflict clause moves the row to T2 and renews
    // verified_at.
    if (link) {
      if (auto done = run("INSERT INTO track_cloud_links (base_url,account_user_id,local_track_id,cloud_track_id,"
                          "verified_at) VALUES (?1,?2,?3,?4,strftime('%Y-%m-%dT%H:%M:%fZ','now')) ON CONFLICT(base_url,"
                          "account_user_id,local_track_id) DO UPDATE SET cloud_track_id=excluded.cloud_track_id, "
                          "verified_at=excluded.verified_at",
                          {base, sign_in.user_id, track_id, cloud_id});
          !done)
        return std::unexpected(done.error());
    } else {
      // Here the cloud id is the track's own id, so a link row is no longer needed. The sectors
      // are cleared only if a row was really removed; a track that had no link keeps them.
      auto removed = run("DELETE FROM track_cloud_links WHERE base_url=?1 AND account_user_id=?2 AND local_track_id=?3",
                         {base, sign_in.user_id, track_id});
      if (!removed) return std::unexpected(removed.error());
      if (*removed > 0) {
        if (auto done = run("UPDATE tracks SET sectors=NULL WHERE id=?1", {track_id}); !done)
          return std::unexpected(done.error());
      }
    }
    // Collects each track whose row was meant to change, once, so that its count rises by one. For
    // track A, cloud track B and links from A and C, the list is A, B, C. The links are read after
    // the change above, which is why the track itself is put in first and not left to the query.
    std::vector<std::string> affected{std::string(track_id)};
    if (cloud_id != track_id) affected.push_back(cloud_id);
    auto linked = shift_texts_of(c, kShiftLinkedTracks, {base, sign_in.user_id, cloud_id});
    if (!linked) return std::unexpected(linked.error());
    for (std::string& id : *linked) {
      if (std::find(affected.begin(), affected.end(), id) == affected.end()) affected.push_back(std::move(id));
    }
    if (auto done = transaction->commit(); !done) return std::unexpected(done.error().to_string());
    // Reached only after a successful commit, so a failed write leaves the counts as they were.
    for (const std::string& id : affected) ++state.track_pass_memory[id];
    return {};
  });
}

// Works from the cheapest refusal to the last effect: range, id and local row, then sign-in, then
// the cloud, then the cache. The cache is never written ahead of the cloud.
std::expected<TrackGpsShiftSaved, std::string> save_track_gps_shift(const lib::LibraryConnection& library,
                                                                    cloud::CloudState& state, const std::string& track_id,
                                                                    const std::optional<GpsShift>& shift,
                                                                    cloud::ServerCompatState& compat) {
  // Clearing has no numbers to check and goes straight on.
  if (shift) {
    if (auto refused = check_gps_shift(shift->lat, shift->lon)) return std::unexpected(*refused);
  }
  auto local = corvale_core::parse_uuid(track_id);
  if (!local) return std::unexpected("The track id is not valid.");
  // Done before any request, so that the cloud is not changed for a track this computer has no row
  // for.
  auto exists = locked_read<bool>(library, [&](db::Connection& c) -> std::expected<bool, std::string> {
    auto found = c.query_row("SELECT EXISTS(SELECT 1 FROM tracks WHERE id=?1)", {track_id},
                             [](const db::Row& row) { return row.get<bool>(0); });
    if (!found) return std::unexpected(found.error().to_string());
    return *found;
  });
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return std::unexpected("This track is not in this computer's cache. Sync tracks and try again.");

  const auto sign_in = cloud::current_sign_in(state);
  if (!sign_in) return std::unexpected("Sign in to the cloud first.");
  const cloud::CloudClient client = cloud::build_cloud_client(sign_in->base_url, sign_in->access_token, sign_in->user_id, kShiftTimeouts);
  auto same = [&] { return cloud::is_same_sign_in(state, *sign_in); };
  if (!same()) return std::unexpected(std::string(kSignInChanged));

  // The first attempt assumes that library and cloud share the track's id. Both variables change
  // only when the search below names a track.
  Uuid expected_id = *local;
  bool link = false;
  auto answer = put_track_gps_shift(compat, client, *local, shift);
  if (!answer) return std::unexpected(answer.error());
  if (!same()) return std::unexpected(std::string(kSignInChanged));
  // Only a 404 starts the search. If the local id L is unknown and the recordings name T, the
  // write is repeated for T and `link` becomes true; if the search gives L again, the write is
  // repeated but no link is wanted.
  if (answer->head.status == 404) {
    auto found = resolve_cloud_track_identity(compat, client, *sign_in, state, library, *local);
    if (!found) return std::unexpected(found.error());
    if (!*found)
      return std::unexpected(
          "This track cannot be verified in the connected cloud. Sync recordings and tracks, then try again.");
    expected_id = **found;
    link = expected_id != *local;
    if (!same()) return std::unexpected(std::string(kSignInChanged));
    answer = put_track_gps_shift(compat, client, expected_id, shift);
    if (!answer) return std::unexpected(answer.error());
    if (!same()) return std::unexpected(std::string(kSignInChanged));
  }

  const std::uint16_t status = answer->head.status;
  // A 404 from the first write was dealt with above, so this one comes from the second write, to
  // the id the search had found.
  if (status == 404) return std::unexpected("The cloud no longer has this verified track.");
  if (status == 403) return std::unexpected("This cloud account is not an administrator.");
  if (status == 401) {
    note_cloud_auth_expired(library, state, *sign_in);
    return std::unexpected(std::string(kSignInExpired));
  }
  if (status < 200 || status > 299)
    return std::unexpected("The cloud refused the adjustment (status " + std::to_string(status) + ").");

  const std::span bytes(reinterpret_cast<const std::uint8_t*>(answer->body.data()), answer->body.size());
  auto parsed = cloud::parse_cloud_track_shift(bytes);
  if (!parsed)
    return std::unexpected("The cloud's save response could not be read. Refresh the track before trying again.");
  if (!same()) return std::unexpected(std::string(kSignInChanged));
  // Compared with the id last written to, which may differ from the library's id. A mismatch stops
  // before another track's shift could be cached.
  if (parsed->id != expected_id) return std::unexpected("The cloud returned a different track. Refresh before trying again.");
  // From here on the cloud's value counts, not the requested one: if 0.002 was sent and 0.0015
  // came back, 0.0015 is stored and returned.
  auto confirmed = confirmed_shift(*parsed);
  if (!confirmed) return std::unexpected(confirmed.error());

  auto stored = lib::with_library_lock(library, [&](db::Connection& c) {
    return store_track_gps_shift(state, *sign_in, c, track_id, expected_id, *confirmed, link);
  });
  // Three layers are opened in order: the lock, then the sign-in guard, then the database work.
  if (!stored) return std::unexpected("library lock");
  if (!*stored) return std::unexpected(std::string(kSignInChanged));
  // The cloud has already taken the change and it is not undone, so the sentence tells the user
  // that only the local copy failed.
  if (!**stored)
    return std::unexpected("The cloud saved the adjustment, but this computer could not cache it: " + (*stored)->error());
  return TrackGpsShiftSaved{track_id, *confirmed ? std::optional((*confirmed)->lat) : std::nullopt,
                            *confirmed ? std::optional((*confirmed)->lon) : std::nullopt};
}

std::expected<TrackGpsCapability, std::string> track_gps_capability(const lib::LibraryConnection& library,
                                                                    cloud::CloudState& state, const std::string& track_id,
                                                                    cloud::ServerCompatState& compat) {
  const auto sign_in = cloud::current_sign_in(state);
  if (!sign_in) return TrackGpsCapability::signed_out;
  auto local = corvale_core::parse_uuid(track_id);
  if (!local) return std::unexpected("The track id is not valid.");
  const TrackGpsCapability own = probe_track_admin_capability(compat, library, state, *sign_in, *local);
  // Every answer but not_found is final, so the search and its requests run only when the cloud
  // does not know the library's id.
  if (own != TrackGpsCapability::not_found) return own;
  const cloud::CloudClient client = cloud::build_cloud_client(sign_in->base_url, sign_in->access_token, sign_in->user_id, kShiftTimeouts);
  auto found = resolve_cloud_track_identity(compat, client, *sign_in, state, library, *local);
  if (found) {
    if (!*found) return TrackGpsCapability::not_found;
    // The second probe's answer is returned whatever it is, not_found included, so there is no
    // further search.
    return probe_track_admin_capability(compat, library, state, *sign_in, **found);
  }
  // The search reports failures as text, so the cause is read from the opening words. "The cloud
  // refused the identity check." becomes not_admin, and both sign-in sentences become signed_out.
  // Sentences that match nothing, such as "library lock" or the one about different cloud tracks,
  // end as not_found.
  const std::string& text = found.error();
  if (text.starts_with("Your sign-in") || text.starts_with("The cloud sign-in")) return TrackGpsCapability::signed_out;
  if (text.starts_with("This computer cannot reach")) return TrackGpsCapability::offline;
  if (text.starts_with("The cloud refused")) return TrackGpsCapability::not_admin;
  return TrackGpsCapability::not_found;
}

}  // namespace corvale_desktop::sync
