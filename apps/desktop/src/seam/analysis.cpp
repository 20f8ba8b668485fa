/*
 * Answers AI panel requests about sessions, laps and alerts by turning local ids into cloud ids,
 * asking the cloud and caching its answers for a while. answer_analysis_request waits for the
 * library and cloud state, resolves ids, checks the sign-in, builds the request and tries the
 * cache before it calls ask_cloud. The cache lives in the shared CloudState and is touched here
 * only inside run_signed_in. A generation number read before the request leaves travels with it,
 * so an answer overtaken by a dismissal is not stored. Refusals travel as finished SeamAnswer
 * values on the error side of std::expected.
 */
#include "seam/analysis.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "base/text.hpp"
#include "cloud/server_check.hpp"
#include "library/journal/journal.hpp"
#include "library/journal/laps.hpp"
#include "library/journal/revisions.hpp"
#include "seam/cloud_forward.hpp"
#include "seam/query.hpp"
#include "seam/session_weather.hpp"

namespace corvale_desktop::seam {

namespace log = corvale_core::log;
namespace db = corvale_core::db;
namespace journal = corvale_core::library::journal;
using Identity = journal::SessionCloudIdentity;

namespace {

constexpr std::string_view kAnalysisTarget = "corvale_desktop::seam::analysis";

struct KindRow {
  std::string_view label;
  std::string_view method;
  std::chrono::milliseconds timeout;
};

// The kind's numeric value is the index, so the rows must stay in the order of the AnalysisKind
// enumerators, and a new kind needs a row at its own position.
const KindRow& row_of(AnalysisKind kind) {
  static constexpr KindRow kRows[] = {
      {"session summary", "POST", std::chrono::seconds(90)}, {"health analysis", "POST", std::chrono::seconds(90)},
      {"session alerts", "GET", std::chrono::seconds(20)},   {"lap summary", "POST", std::chrono::seconds(90)},
      {"corner coaching", "POST", std::chrono::seconds(20)}, {"alert dismiss", "POST", std::chrono::seconds(20)},
  };
  return kRows[static_cast<std::size_t>(kind)];
}

// For these kinds the request's id names a lap, and its session has to be looked up; for the other
// kinds but the dismissal it names the session itself.
bool is_lap_kind(AnalysisKind kind) {
  return kind == AnalysisKind::lap_summary || kind == AnalysisKind::corner_coaching;
}

// The cloud identity a request works on: the session's cloud id, and for a lap the local session
// and lap ids too.
struct CloudTarget {
  std::string session_cloud_id;
  std::string session_id;
  std::string lap_id;
};

struct CloudAsk {
  std::string path;
  std::string query;
  std::string body;
};

// The synced session of a session or a lap, or the refusal.
std::expected<Identity::Synced, SeamAnswer> synced_identity(const std::expected<Identity, db::LibraryError>& ids,
                                                            std::string_view not_found) {
  // The order decides the answer: a failed read first, then 404 for an id the library does not
  // hold, then 400 for one that exists but is not synced.
  if (!ids) return std::unexpected(answer_library_failure(ids.error()));
  if (std::holds_alternative<Identity::Missing>(ids->identity)) return std::unexpected(answer_error(404, not_found));
  const auto* synced = std::get_if<Identity::Synced>(&ids->identity);
  if (synced == nullptr) return std::unexpected(answer_error(400, kAfterCloudSync));
  return *synced;
}

std::expected<CloudTarget, SeamAnswer> resolve_analysis_cloud_ids(db::Connection& c, AnalysisKind kind,
                                                                  std::string_view id) {
  if (is_lap_kind(kind)) {
    auto synced = synced_identity(journal::read_lap_session_cloud_ids(c, id), kLapNotFound);
    if (!synced) return std::unexpected(synced.error());
    return CloudTarget{synced->cloud_id, synced->session_id, std::string(id)};
  }
  auto synced = synced_identity(journal::read_session_cloud_ids(c, id), kSessionNotFound);
  if (!synced) return std::unexpected(synced.error());
  // The lap id stays empty, as session requests do not match laps.
  return CloudTarget{synced->cloud_id, synced->session_id, {}};
}

// Laps are matched through their session's keys, so both the cloud and the local session id are
// needed beside the lap id. A lap without a counterpart is refused with 400, not 404, because it
// does exist locally.
std::expected<std::string, SeamAnswer> resolve_reference_lap_cloud_id(db::Connection& c, const corvale_core::Scope& scope,
                                                                      const CloudTarget& lap) {
  auto matched = journal::match_session_lap_keys(c, scope, lap.session_cloud_id, lap.session_id, lap.lap_id);
  if (!matched) return std::unexpected(answer_library_failure(matched.error()));
  if (!*matched) return std::unexpected(answer_error(400, kNoMatchingCloudLap));
  return std::move(**matched);
}

// A coaching body with its "reference_lap_id" turned into the cloud's lap id; any other body as it came.
std::expected<std::string, SeamAnswer> coaching_body(db::Connection& c, const corvale_core::Scope& scope,
                                                     std::string_view body) {
  // A body that does not parse, is not an object or has no string under the key is passed on
  // unchanged, which leaves the judgement to the cloud.
  auto value = json::parse_json_value(body);
  auto* object = value ? value->as_object() : nullptr;
  auto* reference = object ? object->find("reference_lap_id") : nullptr;
  if (reference == nullptr || !reference->as_string()) return std::string(body);
  const std::string lap_id = *reference->as_string();
  // The reference lap's session is looked up afresh instead of reusing the target's, so the two
  // laps may come from different sessions.
  auto synced = synced_identity(journal::read_lap_session_cloud_ids(c, lap_id), kLapNotFound);
  if (!synced) return std::unexpected(synced.error());
  auto cloud_lap = resolve_reference_lap_cloud_id(c, scope, {synced->cloud_id, synced->session_id, lap_id});
  if (!cloud_lap) return std::unexpected(cloud_lap.error());
  *reference = json::JsonValue(std::move(*cloud_lap));
  // The parsed value is changed in place and written out whole, so the other members go along with
  // the replaced id.
  return json::write_value(*value);
}

// The dismissal names the cloud's anomaly itself; its body goes as it came.
CloudAsk dismissal_request(std::string_view anomaly_id, std::string_view body) {
  return CloudAsk{"/anomalies/" + cloud::encode_path_segment(anomaly_id) + "/dismiss", "", std::string(body)};
}

// Local ids do not reach the path: session kinds use the target's cloud id, and lap kinds first
// match the lap. A session with cloud id "s7" gives "/sessions/s7/summary". Summaries and health
// analyses carry neither the caller's query nor its body.
std::expected<CloudAsk, SeamAnswer> build_analysis_cloud_request(db::Connection& c, const corvale_core::Scope& scope,
                                                                 AnalysisKind kind, const CloudTarget& target,
                                                                 std::string_view query, std::string_view body) {
  const std::string session = "/sessions/" + cloud::encode_path_segment(target.session_cloud_id);
  switch (kind) {
    case AnalysisKind::session_summary: return CloudAsk{session + "/summary"};
    case AnalysisKind::health_analysis: return CloudAsk{session + "/health-analysis"};
    case AnalysisKind::session_alerts: {
      // The query is rebuilt rather than forwarded. Only the exact value "true" sets the flag, and
      // other parameters are dropped, so they cannot split the cache into several entries for the
      // same cloud request.
      const bool suppressed = query_value(parse_api_query(query), "include_suppressed") == "true";
      return CloudAsk{session + "/anomalies", suppressed ? "include_suppressed=true" : ""};
    }
    case AnalysisKind::lap_summary:
    case AnalysisKind::corner_coaching: {
      auto cloud_lap = resolve_reference_lap_cloud_id(c, scope, target);
      if (!cloud_lap) return std::unexpected(cloud_lap.error());
      if (kind == AnalysisKind::lap_summary)
        return CloudAsk{"/laps/" + cloud::encode_path_segment(*cloud_lap) + "/summary"};
      auto sent = coaching_body(c, scope, body);
      if (!sent) return std::unexpected(sent.error());
      return CloudAsk{"/coaching/" + cloud::encode_path_segment(*cloud_lap), "", std::move(*sent)};
    }
    // A dismissal needs no lookup in the library, and answer_analysis_request builds it without
    // calling this function.
    case AnalysisKind::alert_dismiss: break;
  }
  return dismissal_request(target.session_cloud_id, body);
}

SeamAnswer answer_analysis_failure(AnalysisKind kind, const CloudExchange& exchange) {
  log::info(kAnalysisTarget, "an AI panel request got no usable answer from the cloud",
            {{"request", row_of(kind).label}, {"error", exchange.error}});
  // A failed connection is told apart from a cloud that was reached but gave nothing usable: 400
  // for the first, 504 for the second.
  if (exchange.connect_failed) return answer_error(400, kCloudUnreachable);
  return answer_error(504, kCloudCouldNotAnswer);
}

// The refusal when no sign-in is usable: an expired one is named.
SeamAnswer answer_no_sign_in(const std::optional<std::shared_ptr<cloud::CloudState>>& state) {
  // The state may be absent when the wait for it ran out; that is answered like being signed out.
  if (state && cloud::cloud_state_snapshot(**state).auth_state == cloud::AuthState::expired) return answer_error(400, kSignInExpired);
  return answer_error(400, kSignInFirst);
}

// Sends the request and answers what the cloud gave.
SeamAnswer ask_cloud(AnalysisKind kind, const CloudAsk& ask, const std::string& key, std::uint64_t generation,
                     cloud::CloudState& state, const cloud::CloudSignIn& sign_in, const LibraryHandle& library,
                     const ApiCells& cells, const WaitClock& wait) {
  const KindRow& row = row_of(kind);
  const auto client = cloud::build_cloud_client(sign_in.base_url, sign_in.access_token, sign_in.user_id,
                                         forwarded_timeouts(row.timeout));
  const std::string path = ask.query.empty() ? ask.path : ask.path + "?" + ask.query;
  const auto request = cloud::cloud_request(client, std::string(row.method), path, cloud::RequestFamily::catalogue, ask.body);
  const auto exchange = exchange_with_cloud(*cells.compat, client.http, request);
  // A request held by the compatibility gate is logged with its real reason, while the page gets
  // the same text as for an unreachable cloud.
  if (exchange.outcome == CloudExchange::Outcome::held_by_gate) {
    log::info(kAnalysisTarget, cloud::kReleaseMismatch, {{"request", row.label}});
    return answer_error(400, kCloudUnreachable);
  }
  if (exchange.outcome == CloudExchange::Outcome::no_answer) return answer_analysis_failure(kind, exchange);
  // This is tested before the body, since a 401 expires the sign-in whether or not a body came
  // with it. The sign-in that was used is passed along to name the one refused.
  if (exchange.status == 401) {
    log::info(kAnalysisTarget, "the cloud refused the sign-in on an AI panel request", {{"request", row.label}});
    mark_seam_sign_in_expired(library, state, sign_in);
    return answer_error(400, kSignInExpired);
  }
  if (!exchange.body) return answer_analysis_failure(kind, exchange);
  // An error status is passed on with the cloud's body and returns before the cache is touched, so
  // failures are not remembered.
  if (exchange.status < 200 || exchange.status > 299) {
    log::info(kAnalysisTarget, "the cloud answered an AI panel request with an error",
              {{"request", row.label}, {"status", exchange.status}});
    return answer_cloud_error_body(exchange.status, *exchange.body);
  }
  // A successful dismissal changes what earlier answers would show, so the cache is emptied
  // instead of extended.
  if (kind == AnalysisKind::alert_dismiss) {
    clear_cached_analysis_answers(state, sign_in);
  } else if (exchange.status == 200) {
    store_cached_analysis_answer(state, sign_in, key, *exchange.body, generation, wait.clock->monotonic_ms());
  }
  return SeamAnswer{exchange.status, std::vector<std::uint8_t>(exchange.body->begin(), exchange.body->end())};
}

// The division drops the part second, so the last second counts in full: were the limit 10, an
// entry aged 10999 ms would be fresh and one aged 11000 ms stale.
bool is_fresh(const cloud::CachedAnalysisAnswer& entry, std::int64_t now_ms) {
  return (now_ms - entry.stored_at_ms) / 1000 <= kCachedAnswerLastSecond;
}

}  // namespace

// The method and the body are part of the key, so two coaching requests for one lap with different
// bodies do not share an answer. The question mark is written even for an empty query: "GET
// /sessions/s7/anomalies?" and a line break.
std::string format_analysis_cache_key(std::string_view method, std::string_view path, std::string_view query,
                                      std::string_view body) {
  return std::string(method) + " " + std::string(path) + "?" + std::string(query) + "\n" +
         corvale_core::utf8_lossy(body);
}

// An empty result means the read did not run for this sign-in. A result without a body is an
// ordinary miss and still carries the generation.
std::optional<CachedAnalysisRead> read_cached_analysis_answer(cloud::CloudState& state, const cloud::CloudSignIn& sign_in,
                                                              const std::string& key, std::int64_t now_ms) {
  auto read = cloud::run_signed_in(state, sign_in, [&] {
    // The generation is taken in the same step as the lookup, so no clearing can fall between the
    // two.
    CachedAnalysisRead out{std::nullopt, state.analysis_generation};
    if (auto it = state.analysis_cache.find(key); it != state.analysis_cache.end() && is_fresh(it->second, now_ms)) {
      out.body = it->second.body;
    }
    return out;
  });
  if (!read) return std::nullopt;
  return std::move(*read);
}

void store_cached_analysis_answer(cloud::CloudState& state, const cloud::CloudSignIn& sign_in, const std::string& key,
                                  std::string body, std::uint64_t generation, std::int64_t now_ms) {
  (void)cloud::run_signed_in(state, sign_in, [&] {
    auto& cache = state.analysis_cache;
    // If the request left at generation 4 and a dismissal has since raised it to 5, the answer may
    // describe the state before the dismissal and is thrown away.
    if (state.analysis_generation != generation) return;
    // Stale entries go first, so a fresh one is evicted only when the cache is still full without
    // them.
    std::erase_if(cache, [&](const auto& entry) { return !is_fresh(entry.second, now_ms); });
    // The oldest entry goes until there is room for one more. The limit must be above zero, or the
    // loop would reach an empty cache and erase its end iterator.
    while (cache.size() >= kAnalysisCacheLimit) {
      cache.erase(std::min_element(cache.begin(), cache.end(), [](const auto& a, const auto& b) {
        return a.second.stored_at_ms < b.second.stored_at_ms;
      }));
    }
    cache.insert_or_assign(key, cloud::CachedAnalysisAnswer{std::move(body), now_ms});
  });
}

void clear_cached_analysis_answers(cloud::CloudState& state, const cloud::CloudSignIn& sign_in) {
  (void)cloud::run_signed_in(state, sign_in, [&] {
    state.analysis_cache.clear();
    // Emptying the map alone would not be enough: a request already under way could put its old
    // answer back. The raised generation makes its store step give up.
    ++state.analysis_generation;
    state.cloud_answer_cache.reset();
  });
}

SeamAnswer answer_analysis_request(AnalysisKind kind, std::string_view id, std::string_view query,
                                   std::span<const std::uint8_t> body, const ApiCells& cells, const WaitClock& wait) {
  // The deadline is fixed before the first wait, so the library and the cloud state share one
  // allowance, and time spent on the library is not granted again.
  const std::int64_t deadline = wait.clock->monotonic_ms() + kLibraryWait.count();
  auto library = wait_for_cell(cells.library, kLibraryWait, wait);
  if (!library) return answer_error(503, kLibraryNotOpen);
  // A missing state is not refused yet. The ids are resolved first, so an unknown session gets its
  // 404 even when nobody is signed in.
  auto state = wait_for_cloud_state(cells.cloud, deadline, wait);
  if (auto refused = refuse_oversize_forwarded_body(body)) return *refused;
  // This only views the caller's bytes, which must stay alive until the request is built.
  const std::string_view body_text(reinterpret_cast<const char*>(body.data()), body.size());

  CloudTarget target{std::string(id), {}, {}};
  if (kind != AnalysisKind::alert_dismiss) {
    auto resolved = run_library_step(*library, [&](db::Connection& c) { return resolve_analysis_cloud_ids(c, kind, id); });
    // Two layers can fail: the outer one is the library step itself, the inner one the refusal
    // made within it.
    if (!resolved) return resolved.error();
    if (!*resolved) return resolved->error();
    target = std::move(**resolved);
  }

  auto sign_in = state ? cloud::current_sign_in(**state) : std::nullopt;
  // Without a state there is no sign-in, so past this line the state can be dereferenced.
  if (!sign_in) return answer_no_sign_in(state);
  const auto scope = journal::make_sync_scope(sign_in->base_url, sign_in->user_id);

  // For a dismissal this is already the final request, with the id as the anomaly's cloud id; the
  // other kinds replace it below.
  CloudAsk ask = dismissal_request(id, body_text);
  if (kind != AnalysisKind::alert_dismiss) {
    auto built = run_library_step(*library, [&](db::Connection& c) {
      return build_analysis_cloud_request(c, scope, kind, target, query, body_text);
    });
    if (!built) return built.error();
    if (!*built) return built->error();
    ask = std::move(**built);
  }

  const std::string key = format_analysis_cache_key(row_of(kind).method, ask.path, ask.query, ask.body);
  // A dismissal reads the cache too, because an empty result shows that the sign-in no longer
  // holds. A cached body is ignored for it, as the cloud must receive each dismissal.
  auto cached = read_cached_analysis_answer(**state, *sign_in, key, wait.clock->monotonic_ms());
  if (!cached) return answer_error(400, kSignInFirst);
  if (cached->body && kind != AnalysisKind::alert_dismiss) return answer_text(200, *cached->body);
  return ask_cloud(kind, ask, key, cached->generation, **state, *sign_in, *library, cells, wait);
}

}  // namespace corvale_desktop::seam
