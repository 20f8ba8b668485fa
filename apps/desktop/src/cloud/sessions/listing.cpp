/*
 * Builds the list of cloud sessions missing from this library by comparing the account's pages
 * with local keys. The query is checked first, then the pages and their fingerprints are fetched
 * with no library lock held, and only afterwards is the local side read in one go. Ids and hashes
 * are lower-cased on both sides before they are compared, so each new lookup key needs the same
 * treatment. A failed session page ends the listing, whereas a failed hash list usually only marks
 * the answer incomplete. A failed trash query is just logged.
 */
#include "cloud/sessions/listing.hpp"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "base/text.hpp"
#include "cloud/auth.hpp"
#include "cloud/client.hpp"
#include "cloud/records/session_list.hpp"
#include "cloud/sessions/hidden.hpp"

namespace corvale_desktop::cloud::sessions {

namespace db = corvale_core::db;
namespace log = corvale_core::log;
using corvale_core::library::LibraryConnection;
using corvale_core::library::with_library_lock;
using answers::CloudSessionList;
using answers::CloudSessionRow;

namespace {

constexpr CloudTimeouts kListingTimeouts{std::chrono::seconds(10), std::chrono::seconds(30)};

bool is_two_digits(std::string_view text) {
  return text.size() == 2 && corvale_core::is_digit(text[0]) && corvale_core::is_digit(text[1]);
}

// Checks the shape first and the calendar second. The length test makes the fixed positions valid,
// and the digit tests mean std::stoi cannot throw. "2023-02-29" has the right shape but is refused
// by ok(), because 2023 is not a leap year; "2024-02-29" passes.
bool is_iso_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  if (!std::all_of(text.begin(), text.begin() + 4, corvale_core::is_digit)) return false;
  if (!is_two_digits(text.substr(5, 2)) || !is_two_digits(text.substr(8, 2))) return false;
  const int year = std::stoi(std::string(text.substr(0, 4)));
  const unsigned month = static_cast<unsigned>(std::stoi(std::string(text.substr(5, 2))));
  const unsigned day = static_cast<unsigned>(std::stoi(std::string(text.substr(8, 2))));
  return std::chrono::year_month_day(std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)).ok();
}

// application/x-www-form-urlencoded: unreserved bytes kept, a blank as "+", every other byte %XX.
std::string form_encode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : value) {
    // The character functions need a value in the unsigned char range, and the shifts below need
    // one that is not negative; a plain char may be negative for bytes above 0x7F.
    const auto byte = static_cast<unsigned char>(ch);
    if (std::isalnum(byte) != 0 || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
      out += ch;
    } else if (ch == ' ') {
      out += '+';
    } else {
      out += '%';
      // The high four bits give the first digit and the low four the second: the UTF-8 bytes C3 A9
      // become "%C3%A9", and "A & B" becomes "A+%26+B".
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

// The first parameter is joined with "?" and later ones with "&", judged by whether the path
// already has a "?". Only the value is encoded, so the key must already be fit for a URL.
void add_query(std::string& path, std::string_view key, std::string_view value) {
  path += path.find('?') == std::string::npos ? '?' : '&';
  path += key;
  path += '=';
  path += form_encode(value);
}

// The query after trimming and date checks. An absent member leaves its parameter out of the
// request instead of sending it empty.
struct Narrowing {
  std::optional<std::string> track;
  std::optional<std::string> date_from;
  std::optional<std::string> date_to;
};

// Page 2 with the track "Red Hill" and no dates gives
// "/sessions?page=2&per_page=500&track_name=Red+Hill". The same narrowing must go with every page,
// or the pages would belong to different lists.
std::string list_page_path(std::int64_t page, const Narrowing& narrowing) {
  std::string path = "/sessions";
  add_query(path, "page", std::to_string(page));
  add_query(path, "per_page", std::to_string(kListPageSize));
  if (narrowing.track) add_query(path, "track_name", *narrowing.track);
  if (narrowing.date_from) add_query(path, "date_from", *narrowing.date_from);
  if (narrowing.date_to) add_query(path, "date_to", *narrowing.date_to);
  return path;
}

// What the cloud's hash list says about one session's file. An absent file_stored means the cloud
// did not say, which is treated differently from false.
struct Fingerprint {
  std::optional<std::string> file_hash;
  std::optional<std::string> original_filename;
  std::optional<bool> file_stored;
};

// What the library says about the listing, read under one lock.
struct LocalView {
  LocalSessionKeys keys;
  std::unordered_map<std::string, std::string> cities;
  HiddenCloudSessions hidden;
};

// The first field that is present wins, even if its text is empty.
std::optional<std::string> driver_of(const cloud::ListItem& item) {
  if (item.driver_name) return item.driver_name;
  if (item.pilot) return item.pilot;
  return item.racer;
}

// Takes the entry apart by moving its texts into the row, so the entry is spent afterwards. The
// lower-cased key comes in separately because the entry's id is moved away before the hidden set
// is asked. A null print means the hash list had nothing for this session.
CloudSessionRow not_here_row(cloud::ListItem&& item, const std::string& key, const Fingerprint* print,
                             const LocalView& local) {
  CloudSessionRow row;
  if (item.track_id) {
    auto city = local.cities.find(corvale_core::to_lower(*item.track_id));
    if (city != local.cities.end()) row.track_city = city->second;
  }
  row.cloud_id = std::move(item.id);
  row.name = std::move(item.name);
  row.track_name = std::move(item.track_name);
  row.track_short_name = std::move(item.track_short_name);
  row.session_date = std::move(item.session_date);
  row.session_time = std::move(item.session_time);
  row.start_utc = std::move(item.start_utc);
  row.utc_offset_minutes = item.utc_offset_minutes;
  row.driver = driver_of(item);
  row.lap_count = item.lap_count;
  row.best_lap_ms = item.best_lap_time_ms;
  row.import_status = std::move(item.import_status);
  // A negative size would turn into a huge number in the unsigned field, so it is left absent.
  if (item.file_size && *item.file_size >= 0) row.file_size = static_cast<std::uint64_t>(*item.file_size);
  // Only an explicit false blocks the download. With no fingerprint, or one that does not say, the
  // row stays downloadable.
  row.downloadable = !(print && print->file_stored == false);
  if (!row.downloadable) row.reason = std::string(answers::kNotStoredReason);
  if (print) {
    row.file_hash = print->file_hash;
    row.original_filename = print->original_filename;
  }
  row.hidden = local.hidden.contains(key);
  return row;
}

// The three reads share one hold of the lock, so keys, cities and hidden set describe the same
// moment. The first that fails ends the read with its own message; a lock that cannot be had gives
// kLibraryLock.
std::expected<LocalView, std::string> read_local_view(const LibraryConnection& library) {
  auto view = with_library_lock(library, [](db::Connection& c) -> std::expected<LocalView, std::string> {
    LocalView local;
    auto keys = read_local_session_keys(c);
    if (!keys) return std::unexpected(std::move(keys.error()));
    local.keys = std::move(*keys);
    auto cities = read_track_cities(c);
    if (!cities) return std::unexpected(std::move(cities.error()));
    local.cities = std::move(*cities);
    auto hidden = read_hidden_cloud_sessions(c);
    if (!hidden) return std::unexpected(std::move(hidden.error()));
    local.hidden = std::move(*hidden);
    return local;
  });
  if (!view) return std::unexpected(std::string(kLibraryLock));
  return std::move(*view);
}

// Picks the failures of the hash list that end the whole listing. Others, such as a timeout, leave
// a list that is still usable, only less certain.
bool is_refused_or_unanswered(const CloudReadError& error) {
  return std::holds_alternative<CloudReadError::Unauthorized>(error.kind) ||
         std::holds_alternative<CloudReadError::NoAnswer>(error.kind);
}

}  // namespace

// The outer result says whether the text was acceptable, the inner one whether there is a date at
// all. A blank field therefore succeeds with no date and does not narrow the list.
std::expected<std::optional<std::string>, std::string> parse_optional_iso_date(const std::optional<std::string>& text) {
  if (!text) return std::optional<std::string>();
  const std::string_view trimmed = corvale_core::trim_white_space(*text);
  if (trimmed.empty()) return std::optional<std::string>();
  if (!is_iso_date(trimmed)) return std::unexpected("The date " + std::string(trimmed) + " is not a date (YYYY-MM-DD).");
  return std::optional<std::string>(std::string(trimmed));
}

std::expected<LocalSessionKeys, std::string> read_local_session_keys(db::Connection& connection) {
  // Deleted sessions are left out, so a cloud session whose local copy was deleted counts as not
  // here and is listed again.
  auto statement = connection.prepare("SELECT cloud_id, file_hash FROM sessions WHERE deleted_at IS NULL");
  if (!statement) return std::unexpected(statement.error().message());
  LocalSessionKeys keys;
  auto rows = statement->query({}, [&](const db::Row& row) -> std::expected<bool, db::Error> {
    auto cloud_id = row.opt_text(0);
    if (!cloud_id) return std::unexpected(std::move(cloud_id.error()));
    auto hash = row.text(1);
    if (!hash) return std::unexpected(std::move(hash.error()));
    // A session without a cloud id still adds its file hash, which lets a file imported on its own
    // be matched with its cloud session.
    if (*cloud_id) keys.cloud_ids.insert(corvale_core::to_lower(**cloud_id));
    keys.file_hashes.insert(corvale_core::to_lower(*hash));
    return true;
  });
  if (!rows) return std::unexpected(rows.error().message());
  return keys;
}

std::expected<std::unordered_map<std::string, std::string>, std::string> read_track_cities(db::Connection& connection) {
  auto statement = connection.prepare("SELECT id, city FROM tracks WHERE city IS NOT NULL AND trim(city) <> ''");
  if (!statement) return std::unexpected(statement.error().message());
  std::unordered_map<std::string, std::string> cities;
  auto rows = statement->query({}, [&](const db::Row& row) -> std::expected<bool, db::Error> {
    auto pair = row.columns<std::string, std::string>();
    if (!pair) return std::unexpected(std::move(pair.error()));
    // Should two ids differ only in letter case, the row read later wins.
    cities.insert_or_assign(corvale_core::to_lower(std::get<0>(*pair)), std::move(std::get<1>(*pair)));
    return true;
  });
  if (!rows) return std::unexpected(rows.error().message());
  return cities;
}

std::string expire_sign_in_with_message(const LibraryConnection& library, CloudState& state,
                                        const CloudSignIn& refused) {
  (void)with_library_lock(library, [&](db::Connection& c) { return mark_sign_in_expired(c, state, refused); });
  return std::string(kSignInExpired);
}

// Picks the sentence by the kind of failure. A refused sign-in also changes state and takes the
// library lock on the way, so the listing calls this while it does not hold that lock itself. A
// timeout is the one kind that gets its sentence with neither a log line nor a marking here.
std::string describe_cloud_read_failure(const LibraryConnection& library, CloudState& state, const CloudSignIn& used,
                                        std::string_view what, const CloudReadError& failure) {
  const std::string error = describe_cloud_read_error(failure);
  return std::visit(
      [&]<class Kind>(const Kind&) -> std::string {
        if constexpr (std::is_same_v<Kind, CloudReadError::Unauthorized>) {
          return expire_sign_in_with_message(library, state, used);
        } else if constexpr (std::is_same_v<Kind, CloudReadError::NoAnswer>) {
          log::info(kLogTarget, "the cloud gave no answer to a read", {{"error", error}, {"what", what}});
          return std::string(kCannotReachCloud);
        } else if constexpr (std::is_same_v<Kind, CloudReadError::TimedOut>) {
          return std::string(kCloudTooSlow);
        } else {
          log::warn(kLogTarget, "the cloud answered a read with an error", {{"error", error}, {"what", what}});
          return std::string(kCloudAnsweredError);
        }
      },
      failure.kind);
}

std::expected<CloudSessionList, std::string> list_cloud_sessions_not_here(const LibraryConnection& library,
                                                                          CloudState& state,
                                                                          const CloudSessionQuery& query,
                                                                          std::uint32_t page_cap,
                                                                          ServerCompatState& compat) {
  // The dates are checked before the sign-in and before any request, so a mistyped date is
  // reported without touching the network.
  Narrowing narrowing;
  auto from = parse_optional_iso_date(query.date_from);
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = parse_optional_iso_date(query.date_to);
  if (!to) return std::unexpected(std::move(to.error()));
  narrowing.date_from = std::move(*from);
  narrowing.date_to = std::move(*to);
  if (query.track_query) {
    const std::string_view track = corvale_core::trim_white_space(*query.track_query);
    if (!track.empty()) narrowing.track = std::string(track);
  }
  // One sign-in serves the whole listing, and the same one is named as refused if the cloud turns
  // it down.
  auto sign_in = current_sign_in(state);
  if (!sign_in) return std::unexpected(std::string(answers::kSignInFirstMessage));
  const CloudClient client =
      build_cloud_client(sign_in->base_url, sign_in->access_token, sign_in->user_id, kListingTimeouts);

  CloudSessionList answer;
  answer.complete = true;
  std::vector<cloud::ListItem> entries;
  // Fingerprints of all pages gather here under the lower-cased session id; a later page replaces
  // an earlier entry for the same id.
  std::unordered_map<std::string, Fingerprint> prints;
  for (std::int64_t page = 1;; ++page) {
    auto read = get_cloud_json_gated<cloud::ListPage>(
        compat, client.http, cloud_request(client, "GET", list_page_path(page, narrowing), RequestFamily::account));
    // A failure on any page, not just the first, gives up the entries gathered so far.
    if (!read) return std::unexpected(describe_cloud_read_failure(library, state, *sign_in, "sessions", read.error()));
    // An empty page has no earliest or latest date, so there is no span to ask for.
    if (!read->sessions.empty()) {
      // Dates written YYYY-MM-DD sort as text in calendar order. A page with 2024-05-10,
      // 2024-03-02 and 2024-04-01 asks for the hashes from 2024-03-02 to 2024-05-10. Both results
      // point into the page, so they must be used before its entries are moved out below.
      auto [low, high] = std::minmax_element(read->sessions.begin(), read->sessions.end(),
                                             [](const auto& a, const auto& b) { return a.session_date < b.session_date; });
      std::string path = "/mobile/sessions/fingerprints";
      add_query(path, "date_from", low->session_date);
      add_query(path, "date_to", high->session_date);
      auto hashes = get_cloud_json_gated<cloud::FingerprintsPage>(
          compat, client.http, cloud_request(client, "GET", path, RequestFamily::account));
      if (!hashes && is_refused_or_unanswered(hashes.error())) {
        return std::unexpected(describe_cloud_read_failure(library, state, *sign_in, "fingerprints", hashes.error()));
      }
      if (!hashes) {
        log::warn(kLogTarget, "the cloud's hash list was not read", {{"error", describe_cloud_read_error(hashes.error())}});
        // Without these hashes a session held here under another cloud id, or under none, can show
        // up as not here; the flag tells the caller so.
        answer.complete = false;
      } else {
        // Only an explicit false counts as a full hash list; an absent value is taken as
        // truncated.
        if (hashes->truncated != false) answer.complete = false;
        for (auto& item : hashes->sessions) {
          prints.insert_or_assign(corvale_core::to_lower(item.id),
                                  Fingerprint{std::move(item.file_hash), std::move(item.original_filename),
                                              item.file_stored});
        }
      }
    }
    std::move(read->sessions.begin(), read->sessions.end(), std::back_inserter(entries));
    // The end of the list is tested before the cap, so a list of exactly page_cap pages is not
    // reported as capped. With a cap of 100 and 250 pages in all, reading stops after page 100 and
    // list_capped is set. Since the tests come after the read, even a cap of 0 reads one page.
    // Capping leaves "complete" alone, which speaks only of the hash lists.
    if (page >= read->pagination.total_pages) break;
    if (page >= static_cast<std::int64_t>(page_cap)) {
      answer.list_capped = true;
      break;
    }
  }

  // Read after the last page, so the lock is not held while the cloud is awaited, and a session
  // imported in the meantime is already seen as held.
  auto local = read_local_view(library);
  if (!local) return std::unexpected(std::move(local.error()));

  answer.cloud_total = entries.size();
  std::uint64_t not_downloadable = 0;
  std::uint64_t hidden = 0;
  for (auto& entry : entries) {
    std::string key = corvale_core::to_lower(entry.id);
    // A session missing from the hash lists has no print and can then be recognised by its cloud
    // id alone.
    auto found = prints.find(key);
    const Fingerprint* print = found == prints.end() ? nullptr : &found->second;
    // Either match is enough. The hash finds a file that came in by another way, and the cloud id
    // finds a session whose hash the cloud did not give.
    const bool held = (print && print->file_hash &&
                       local->keys.file_hashes.contains(corvale_core::to_lower(*print->file_hash))) ||
                      local->keys.cloud_ids.contains(key);
    if (held) continue;
    // This empties the entry, so the key and the held test have to come before it.
    answer.sessions.push_back(not_here_row(std::move(entry), key, print, *local));
    not_downloadable += answer.sessions.back().downloadable ? 0 : 1;
    hidden += answer.sessions.back().hidden ? 1 : 0;
  }
  // Everything listed but not kept was held: 120 entries with 45 rows left give 75. The total
  // counts what was read, so a capped list gives a smaller number than the account holds.
  answer.held_here = answer.cloud_total - answer.sessions.size();

  // The trash state is asked for only when a visible row has no stored file; otherwise the extra
  // request is saved.
  const bool ask_trash = std::any_of(answer.sessions.begin(), answer.sessions.end(),
                                     [](const CloudSessionRow& row) { return !row.downloadable && !row.hidden; });
  if (ask_trash) {
    auto trash = get_cloud_json_gated<cloud::TrashState>(
        compat, client.http, cloud_request(client, "GET", "/sessions/trash", RequestFamily::account));
    if (trash) {
      answer.trash_purge_enabled = trash->purge_enabled;
    } else {
      // The rows are already complete without this answer, so a failure, even a refused sign-in,
      // is only logged and trash_purge_enabled is left unset by this step.
      log::warn(kLogTarget, "the cloud's trash state was not read", {{"error", describe_cloud_read_error(trash.error())}});
    }
  }
  // The last two counts can overlap, as a hidden row without a stored file is in both.
  log::info(kLogTarget, "read the cloud sessions not on this computer",
            {{"cloud_total", answer.cloud_total},
             {"held_here", answer.held_here},
             {"not_here", answer.sessions.size()},
             {"complete", answer.complete},
             {"list_capped", answer.list_capped},
             {"not_downloadable", not_downloadable},
             {"hidden", hidden}});
  return answer;
}

}  // namespace corvale_desktop::cloud::sessions
