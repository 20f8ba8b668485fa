/*
 * Decides whether this build and the cloud server fit together, and keeps that verdict for the
 * release gate. A check takes a ticket from begin_check and later hands it back with the health
 * answer to apply_health_observation, which decodes the answer, compares releases and updates the
 * record. gate_view then tells whether a request has to wait or is refused. mutex_ guards the
 * record, while the wake-up flag of the check task has a mutex of its own. A change of base
 * address raises a generation counter, which makes earlier tickets stale. Events go out after
 * mutex_ is released, from copies of the record and the sender.
 */
#include "cloud/server_compat.hpp"

#include "base/json/json.hpp"
#include "base/text.hpp"
#include "context/config.hpp"

#include <curl/curl.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace corvale_desktop::cloud {

namespace {

namespace json = corvale_core::json;
using events::ServerCompatVerdict;

// The order must match the enumerators of SyncKind, because decode_health_answer casts an index of
// this array straight to the enum: index 2, "driver_weight", becomes SyncKind::driver_weight.
constexpr std::array<std::string_view, 5> kSyncKindWords{"driver", "kart_profile", "driver_weight", "track_log_entry",
                                                         "people_tombstone"};

// JSON null is a valid "none" and leaves `failed` alone; a non-string or a malformed release sets
// it. The flag is never cleared here, so one flag can collect the outcome of several members.
std::optional<ReleaseVersion> release_member(const json::JsonValue& value, bool& failed) {
  if (value.is_null()) return std::nullopt;
  const std::string* text = value.as_string();
  auto release = text ? parse_release_version(*text) : std::nullopt;
  if (!release) failed = true;
  return release;
}

// Keeps the two levels of "nothing" apart: a release not observed yet gives nullopt, while an
// answer that named no release gives the word "none".
std::optional<std::string> observed_text(const std::optional<std::optional<ReleaseVersion>>& observed) {
  if (!observed) return std::nullopt;
  return *observed ? to_text(**observed) : std::string("none");
}

// The path's segments after its leading "/" characters; empty pieces count.
std::vector<std::string_view> path_segments(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  std::vector<std::string_view> segments;
  while (true) {
    const auto slash = path.find('/');
    // Without a further slash, substr(0, npos) takes the whole rest, so even an empty path yields
    // one empty segment. The views point into the caller's text, which must outlive them.
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return segments;
    path.remove_prefix(slash + 1);
  }
}

bool is_exempt_path(std::string_view path) {
  constexpr std::array<std::string_view, 6> kPrefixes{"/health",  "/auth",
                                                      "/dashboard", "/weather",
                                                      "/users/me/weather-location", "/users/me/weather-locations"};
  for (const auto prefix : kPrefixes) {
    // A prefix counts only at a segment boundary: "/auth" and "/auth/login" match, "/authors" does
    // not. That is why both the singular and the plural weather path are listed.
    if (path == prefix || (path.starts_with(prefix) && path.size() > prefix.size() && path[prefix.size()] == '/')) {
      return true;
    }
  }
  // "*" stands for any one segment.
  static const std::vector<std::vector<std::string_view>> kSegments{
      {"assistant", "chat"},       {"coaching", "*"},          {"laps", "*", "summary"},
      {"anomalies", "*", "dismiss"}, {"sessions", "*", "summary"}, {"sessions", "*", "anomalies"},
      {"sessions", "*", "health-analysis"}};
  const auto segments = path_segments(path);
  for (const auto& entry : kSegments) {
    // Patterns match the whole path, not its beginning: "/laps/7/summary" has three segments and
    // is exempt, while "/laps/7" and "/laps/7/summary/x" are not.
    if (entry.size() != segments.size()) continue;
    bool matches = true;
    for (std::size_t i = 0; i < entry.size() && matches; ++i) matches = entry[i] == "*" || entry[i] == segments[i];
    if (matches) return true;
  }
  return false;
}

}  // namespace

std::optional<std::uint64_t> parse_release_number(std::string_view piece) {
  if (piece.empty() || (piece.size() > 1 && piece.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying, since unsigned arithmetic would wrap silently. With
    // 1844674407370955161 read so far, a next digit 5 gives exactly UINT64_MAX and passes; a 6 is
    // refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<ReleaseVersion> parse_release_version(std::string_view text) {
  std::array<std::uint64_t, 3> parts{};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    const auto part = parse_release_number(text.substr(0, dot));
    if (!part) return std::nullopt;
    parts[i] = *part;
    text = i < 2 ? text.substr(dot + 1) : std::string_view();
  }
  return ReleaseVersion{parts[0], parts[1], parts[2]};
}

std::string to_text(const ReleaseVersion& release) {
  return std::to_string(release.major) + "." + std::to_string(release.minor) + "." + std::to_string(release.patch);
}

std::optional<ReleaseVersion> read_min_server_release() {
  const std::string_view line = kMinServerReleaseLine;
  // A line without its final line feed becomes an empty text, which fails to parse and ends in the
  // abort below, just like a malformed release.
  const std::string_view text = line.ends_with('\n') ? line.substr(0, line.size() - 1) : std::string_view();
  if (text == "none") return std::nullopt;
  auto release = parse_release_version(text);
  if (!release || text.find('\n') != std::string_view::npos) {
    std::fprintf(stderr, "MIN_SERVER_RELEASE must be one line with X.Y.Z or none, then one line feed; it holds \"%s\"\n",
                 std::string(line).c_str());
    std::abort();
  }
  return release;
}

std::optional<HealthObservation> decode_health_answer(std::uint16_t status, std::string_view body) {
  if (status != 200) return std::nullopt;
  auto value = json::parse_json_value(body);
  if (!value || !value->is_object()) return std::nullopt;
  const json::JsonObject& object = *value->as_object();
  HealthObservation observation;
  bool failed = false;
  if (const auto* release = object.find("release")) {
    observation.release = release_member(*release, failed);
  } else {
    const auto* status_member = object.find("status");
    // An answer without "release" is accepted only as exactly {"status":"ok"}, and then counts as
    // a server that names no release. Any additional member makes such an answer unusable.
    if (object.size() != 1 || !status_member || !status_member->as_string() || *status_member->as_string() != "ok") {
      return std::nullopt;
    }
  }
  if (const auto* min_desktop = object.find("min_desktop")) observation.min_desktop = release_member(*min_desktop, failed);
  // A missing or null list leaves sync_kinds unset, whereas an empty list gives an empty vector:
  // "lists none" and "supports none of these" stay distinct.
  if (const auto* kinds = object.find("sync_kinds"); kinds && !kinds->is_null()) {
    const json::JsonArray* list = kinds->as_array();
    if (!list) return std::nullopt;
    std::array<bool, kSyncKindWords.size()> seen{};
    for (const auto& element : *list) {
      const std::string* word = element.as_string();
      if (!word) return std::nullopt;
      // Marking flags drops duplicates and ignores words this build does not know, so a newer
      // server's list stays usable. ["driver_weight", "x", "driver", "driver"] gives driver, then
      // driver_weight, in enum order.
      for (std::size_t i = 0; i < kSyncKindWords.size(); ++i) seen[i] = seen[i] || *word == kSyncKindWords[i];
    }
    std::vector<SyncKind> known;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      if (seen[i]) known.push_back(static_cast<SyncKind>(i));
    }
    observation.sync_kinds = std::move(known);
  }
  if (failed) return std::nullopt;
  return observation;
}

std::string normalise_base_address(std::string_view address) {
  std::string text(corvale_core::trim_white_space(address));
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  char* canonical = nullptr;
  // Text that curl cannot parse as a URL is not an error: it skips this block and is merely
  // trimmed and stripped of trailing slashes.
  if (url && curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) == CURLUE_OK &&
      curl_url_get(url.get(), CURLUPART_URL, &canonical, CURLU_NO_DEFAULT_PORT) == CURLUE_OK && canonical) {
    text = canonical;
    curl_free(canonical);
    // Scheme and host in lower case.
    const auto authority = text.find("://");
    // Only the part before the path, query or fragment is lowered, because paths are
    // case-sensitive. If none follows, `end` is npos and the loop's std::min limits it to the
    // text's length.
    const auto end = authority == std::string::npos ? 0 : text.find_first_of("/?#", authority + 3);
    for (std::size_t i = 0; i < std::min(end, text.size()); ++i) {
      if (text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] - 'A' + 'a');
    }
  }
  while (text.ends_with('/')) text.pop_back();
  return text;
}

RequestPlace classify_cloud_request_url(const std::optional<std::string>& base_address, std::string_view url) {
  // A plain, case-sensitive prefix test, so the URL must already be in the same canonical form as
  // the stored base address.
  if (!base_address || !url.starts_with(*base_address)) return RequestPlace::elsewhere;
  std::string_view rest = url.substr(base_address->size());
  std::string path;
  if (rest.empty()) {
    path = "/";
  } else if (rest.front() == '?') {
    path = "/" + std::string(rest);
  } else if (rest.front() == '/') {
    // The base has no trailing slash, so the rest must start at a boundary. For a base ending in
    // "/v1", "/v1/laps" leaves "/laps", but "/v10/laps" leaves "0/laps" and falls to elsewhere.
    path = rest;
  } else {
    return RequestPlace::elsewhere;
  }
  path = path.substr(0, path.find_first_of("?#"));
  return is_exempt_path(path) ? RequestPlace::exempt : RequestPlace::ordinary;
}

// Construction fails hard: a malformed minimum release or an app version that is not X.Y.Z aborts
// the process, so later comparisons can rely on app_release_ being parsed.
ServerCompatState::ServerCompatState() : min_server_release_(read_min_server_release()) {
  auto app = parse_release_version(kAppVersion);
  if (!app) std::abort();
  app_release_ = *app;
}

void ServerCompatState::install_event_sender(EventSender sender) {
  std::lock_guard lock(mutex_);
  event_sender_ = std::move(sender);
}

// The caller must hold mutex_. It is not recursive, so methods that already hold it use this one
// instead of snapshot().
events::ServerCompatRecord ServerCompatState::snapshot_locked() const {
  return events::ServerCompatRecord{verdict_, observed_text(server_release_),
                                    min_server_release_ ? to_text(*min_server_release_) : std::string("none"),
                                    observed_text(min_desktop_), revision_};
}

events::ServerCompatRecord ServerCompatState::snapshot() const {
  std::lock_guard lock(mutex_);
  return snapshot_locked();
}

// Call it without mutex_ held, so that a sender may call back into this object. Two threads can
// then deliver their records out of order; the higher revision is the newer one.
void ServerCompatState::emit(const events::ServerCompatRecord& record, const EventSender& sender) const {
  if (!sender) return;
  try {
    sender(record);
  } catch (...) {
    // A failed emit is dropped; the next change sends the whole record again.
  }
}

bool ServerCompatState::change_base_locked(const std::optional<std::string>& address) {
  if (address) base_address_ = normalise_base_address(*address);
  // Raised even when the address stays the same, so tickets already handed out no longer apply and
  // the gate waits for a fresh check. check_seq_ is not reset, so later tickets still number above
  // latest_check_seq_.
  ++base_generation_;
  sync_kinds_ = std::monostate{};
  // The revision moves only if the visible record changes. From a state that is already unknown
  // and unobserved, the generation advances but no event is due.
  if (verdict_ != ServerCompatVerdict::unknown || server_release_ || min_desktop_) {
    verdict_ = ServerCompatVerdict::unknown;
    server_release_.reset();
    min_desktop_.reset();
    ++revision_;
    return true;
  }
  return false;
}

void ServerCompatState::start_release_check_base(const std::optional<std::string>& base_address) {
  std::unique_lock lock(mutex_);
  // Set even without an address; gate_view also requires a stored base address, so nothing waits
  // on that account.
  check_started_ = true;
  if (!base_address) return;
  if (!change_base_locked(base_address)) return;
  const auto record = snapshot_locked();
  const auto sender = event_sender_;
  lock.unlock();
  emit(record, sender);
}

void ServerCompatState::switch_release_check_base(std::string_view base_address) {
  std::unique_lock lock(mutex_);
  const bool changed = change_base_locked(std::string(base_address));
  const auto record = snapshot_locked();
  const auto sender = event_sender_;
  lock.unlock();
  if (changed) emit(record, sender);
  // Fires even when the record did not change, because the new generation has no completed check
  // yet and gated requests wait for one.
  fire_recheck();
}

void ServerCompatState::adopt_release_check_base(std::string_view base_address) {
  std::unique_lock lock(mutex_);
  // Leaving early keeps the generation. Adopting the same address again would otherwise drop
  // running checks and make the gate wait anew.
  if (base_address_ == normalise_base_address(base_address)) return;
  if (!change_base_locked(std::string(base_address))) return;
  const auto record = snapshot_locked();
  const auto sender = event_sender_;
  lock.unlock();
  emit(record, sender);
}

std::optional<std::string> ServerCompatState::stored_base_address() const {
  std::lock_guard lock(mutex_);
  return base_address_;
}

std::optional<ServerCompatState::CheckTicket> ServerCompatState::begin_check() {
  std::lock_guard lock(mutex_);
  if (!base_address_) return std::nullopt;
  // The ticket copies the address and both counters, so the check can run without the lock and
  // still be recognised as late afterwards.
  return CheckTicket{*base_address_, base_generation_, ++check_seq_};
}

void ServerCompatState::apply_health_observation(const CheckTicket& ticket, const HealthResult& result) {
  std::unique_lock lock(mutex_);
  bool revised = false;
  // If checks 4 and 5 overlap and 5 is applied first, 4 is dropped. The newest sequence is
  // recorded even for a check without a usable answer, which leaves the previous verdict standing.
  if (ticket.generation == base_generation_ && !(latest_check_seq_ && ticket.sequence < *latest_check_seq_)) {
    latest_check_seq_ = ticket.sequence;
    const auto observation = result.status ? decode_health_answer(*result.status, result.body) : std::nullopt;
    if (observation) {
      // Sync kinds are not part of the event record, so a change in them alone raises no revision.
      sync_kinds_ = observation->sync_kinds;
      ServerCompatVerdict verdict = ServerCompatVerdict::ok;
      // A desktop that is too old takes precedence over a server that is too old. Parts compare as
      // numbers: against a minimum of 2.18.0, server 2.9.0 is too old. A side that names no
      // release passes its test.
      if (observation->min_desktop && app_release_ < *observation->min_desktop) {
        verdict = ServerCompatVerdict::app_too_old;
      } else if (observation->release && min_server_release_ && *observation->release < *min_server_release_) {
        verdict = ServerCompatVerdict::too_old;
      }
      // The outer optional is now set even if the inner one is empty, which records "observed,
      // none reported".
      const std::optional<std::optional<ReleaseVersion>> release(observation->release);
      const std::optional<std::optional<ReleaseVersion>> min_desktop(observation->min_desktop);
      if (verdict != verdict_ || release != server_release_ || min_desktop != min_desktop_) {
        verdict_ = verdict;
        server_release_ = release;
        min_desktop_ = min_desktop;
        ++revision_;
        revised = true;
      }
    }
  }
  // Stands outside the test above on purpose: a failed or overtaken check of this generation also
  // counts as completed, so an unreachable server does not keep requests waiting for an answer.
  if (ticket.generation == base_generation_) checked_generation_ = ticket.generation;
  const auto record = snapshot_locked();
  const auto sender = event_sender_;
  lock.unlock();
  if (revised) emit(record, sender);
  changed_.notify_all();
}

KnownSyncKinds ServerCompatState::server_sync_kinds(std::string_view base_address) const {
  std::lock_guard lock(mutex_);
  // Kinds learnt from one server are not reported for another; a different address gets "unknown".
  if (!base_address_ || *base_address_ != normalise_base_address(base_address)) return std::monostate{};
  return sync_kinds_;
}

ServerCompatState::GateView ServerCompatState::gate_view(std::string_view normalised_url) const {
  std::lock_guard lock(mutex_);
  GateView view;
  view.under_base = classify_cloud_request_url(base_address_, normalised_url) == RequestPlace::ordinary;
  if (!view.under_base) return view;
  // After a sign-in raises the generation from 2 to 3, checked_generation_ still holds 2 and
  // requests wait until a check of generation 3 is applied.
  view.waiting = check_started_ && base_address_ && checked_generation_ != base_generation_;
  view.refused = verdict_ == ServerCompatVerdict::too_old || verdict_ == ServerCompatVerdict::app_too_old;
  return view;
}

void ServerCompatState::fire_recheck() {
  {
    std::lock_guard lock(recheck_mutex_);
    recheck_pending_ = true;
  }
  recheck_cv_.notify_all();
}

bool ServerCompatState::wait_for_recheck(std::chrono::milliseconds timeout) {
  std::unique_lock lock(recheck_mutex_);
  // The predicate catches a trigger fired before the wait began and ignores spurious wake-ups.
  // Several triggers before one wait merge into a single wake-up.
  if (!recheck_cv_.wait_for(lock, timeout, [&] { return recheck_pending_; })) return false;
  recheck_pending_ = false;
  return true;
}

ServerCompatState& server_compat_state() {
  // Never destroyed: the check task waits on it until the process ends.
  static ServerCompatState* const state = new ServerCompatState();
  return *state;
}

events::ServerCompatRecord snapshot_server_compat() { return server_compat_state().snapshot(); }

}  // namespace corvale_desktop::cloud
