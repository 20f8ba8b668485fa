#include "seam/session_reads.hpp"

#include <set>

#include "library/journal/laps.hpp"
#include "library/journal/revisions.hpp"
#include "library/lap_stats.hpp"
#include "library/people.hpp"
#include "library/read.hpp"
#include "library/video_listings.hpp"
#include "seam/session_detail.hpp"
#include "seam/telemetry.hpp"
#include "seam/writes_extras.hpp"

namespace corvale_desktop::seam {

namespace db = corvale_core::db;
namespace json = corvale_core::json;
namespace library = corvale_core::library;
namespace journal = corvale_core::library::journal;

namespace {

// A read's outcome as its answer: the record, 404 with the text when there is none, 500 for a
// library error.
template <class T>
SeamAnswer answer_read(const std::expected<std::optional<T>, library::LibraryError>& read, std::string_view none) {
  if (!read) return answer_library_failure(read.error());
  if (!*read) return answer_error(404, none);
  return answer_record(200, **read);
}

// "video_offered": whether the session's video panel has a recording to offer, so that the page
// can lay itself out before it reads the recordings. A failed read answers false: the panel's own
// reads then say what there is.
void add_video_offered(db::Connection& connection, std::string_view session_id, json::JsonValue& detail) {
  json::JsonObject* object = detail.as_object();
  if (!object) return;
  object->insert_or_assign("video_offered", library::session_has_video_choice(connection, session_id).value_or(false));
}

// The session's laps that the cloud holds a record of: those its copy in the account (the signed-in
// one, else the last) pairs with by their keys. None for a session the cloud does not hold.
std::expected<std::set<std::string>, db::LibraryError> laps_in_cloud(db::Connection& connection,
                                                                     std::string_view session_id) {
  auto ids = journal::read_session_cloud_ids(connection, session_id);
  if (!ids) return std::unexpected(std::move(ids.error()));
  const auto* synced = std::get_if<journal::SessionCloudIdentity::Synced>(&ids->identity);
  if (synced == nullptr) return std::set<std::string>{};
  auto scope = library::current_people_scope(connection);
  if (!scope) return std::unexpected(std::move(scope.error()));
  if (!*scope) return std::set<std::string>{};
  auto cloud = journal::read_cloud_lap_keys(connection, **scope, synced->cloud_id);
  if (!cloud) return std::unexpected(std::move(cloud.error()));
  auto local = journal::read_local_lap_keys(connection, session_id);
  if (!local) return std::unexpected(std::move(local.error()));
  std::set<std::string> paired;
  for (const auto& at : journal::match_lap_key_lists(*cloud, *local)) {
    if (at) paired.insert((*local)[*at].lap_id);
  }
  return paired;
}

// "in_cloud" on each lap: whether the cloud holds a record of the lap, without which its summary
// and its coaching cannot be asked for. A failed read says no lap is held.
void add_laps_in_cloud(db::Connection& connection, std::string_view session_id, json::JsonValue& detail) {
  json::JsonObject* object = detail.as_object();
  json::JsonValue* laps = object ? object->find("laps") : nullptr;
  json::JsonArray* items = laps ? laps->as_array() : nullptr;
  if (!items) return;
  const std::set<std::string> held = laps_in_cloud(connection, session_id).value_or(std::set<std::string>{});
  for (json::JsonValue& item : *items) {
    json::JsonObject* lap = item.as_object();
    const json::JsonValue* id = lap ? lap->find("id") : nullptr;
    if (lap) lap->insert_or_assign("in_cloud", id && id->as_string() && held.contains(*id->as_string()));
  }
}

}  // namespace

std::optional<std::uint32_t> query_downsample(std::optional<std::int32_t> value) {
  if (!value) return std::nullopt;
  return *value < 0 ? 0u : static_cast<std::uint32_t>(*value);
}

SeamAnswer answer_session_detail(db::Connection& connection, std::string_view session_id) {
  auto detail = library::read_session_detail(connection, session_id);
  if (!detail) return answer_library_failure(detail.error());
  if (!*detail) return answer_error(404, kSessionNotFound);
  auto value = session_detail_to_json(**detail);
  if (!value) return answer_error(500, kOperationFailed);
  add_session_detail_extras(connection, session_id, *value);
  add_video_offered(connection, session_id, *value);
  add_laps_in_cloud(connection, session_id, *value);
  return answer_json(200, *value);
}

SeamAnswer answer_session_channels(db::Connection& connection, std::string_view session_id) {
  return answer_read(library::read_session_channels(connection, session_id), kSessionNotFound);
}

SeamAnswer answer_session_telemetry(db::Connection& connection, std::string_view session_id,
                                    const SessionTelemetryAsk& ask) {
  auto read = library::read_session_telemetry_sources(connection, session_id, ask.all_roles,
                                                      library::SessionTelemetrySelection{ask.downsample, ask.window});
  if (!read) return answer_library_failure(read.error());
  if (!*read) return answer_error(404, kSessionNotFound);
  // The answer is made from the stored series once the library lock is released.
  auto sources = std::make_shared<library::SessionTelemetrySources>(std::move(**read));
  SeamAnswer answer{200, {}, {}, {}};
  answer.body_after_lock = std::make_shared<const std::function<SeamBody()>>([sources, ask] {
    // The stored series are let go before the text is written, which takes their room.
    const auto columns = library::session_telemetry_columns_of(std::move(*sources), ask.downsample, ask.window);
    return SeamBody{{}, session_telemetry_body(columns)};
  });
  return answer;
}

SeamAnswer answer_gps_track(db::Connection& connection, std::string_view session_id) {
  return answer_read(library::read_session_track_points(connection, session_id), kSessionNotFound);
}

SeamAnswer answer_session_sectors(db::Connection& connection, std::string_view session_id) {
  return answer_read(library::read_session_sectors(connection, session_id), kSessionNotFound);
}

SeamAnswer answer_theoretical_best(db::Connection& connection, std::string_view session_id) {
  auto best = library::read_theoretical_best(connection, session_id);
  if (!best) return answer_library_failure(best.error());
  if (const auto* record = std::get_if<corvale_core::sectors::TheoreticalBest>(&*best)) {
    return answer_record(200, *record);
  }
  switch (std::get<library::TheoreticalBestRefusal>(*best)) {
    case library::TheoreticalBestRefusal::session_missing: return answer_error(404, kSessionNotFound);
    case library::TheoreticalBestRefusal::no_track: return answer_error(400, kNoTrackAssigned);
    case library::TheoreticalBestRefusal::no_sectors: return answer_error(400, kNoSectorDefinitions);
    case library::TheoreticalBestRefusal::not_enough_data: return answer_error(400, kNotEnoughSectorData);
  }
  return answer_error(500, kOperationFailed);
}

SeamAnswer answer_lap_telemetry(db::Connection& connection, std::string_view lap_id,
                                std::optional<std::uint32_t> downsample) {
  return answer_read(library::read_lap_telemetry_answer(connection, lap_id, downsample), kLapNotFound);
}

SeamAnswer answer_lap_stats(db::Connection& connection, std::string_view lap_id) {
  return answer_read(library::compute_lap_stats(connection, lap_id), kLapNotFound);
}

}  // namespace corvale_desktop::seam
