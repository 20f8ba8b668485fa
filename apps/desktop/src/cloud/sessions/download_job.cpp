/*
 * Runs one batch of cloud downloads and collects an outcome for the entries it gets through.
 * run_cloud_download_job takes the job slot, builds a Job from the current sign-in, then calls
 * run_passes, run_sessions and spawn_pull in that order before taking the result. For each valid
 * id, handle downloads one file and turns the kind of its result into either an appended item or
 * the end of the job. Progress reports and items share the byte counters: done_bytes_ moves on
 * only when an item is added, and reports add the running file's part on top.
 */
#include "cloud/sessions/download_job.hpp"

#include <exception>
#include <limits>
#include <utility>

#include "base/log.hpp"
#include "cloud/sessions/cloud_link.hpp"
#include "cloud/sessions/hidden.hpp"
#include "cloud/sessions/listing.hpp"
#include "library/journal/journal.hpp"
#include "library/session_class.hpp"

namespace corvale_desktop::cloud::sessions {

namespace fs = std::filesystem;
namespace db = corvale_core::db;
namespace log = corvale_core::log;
namespace library = corvale_core::library;
using answers::CloudDownloadOutcome;
using answers::CloudDownloadOutcomeKind;
using answers::CloudDownloadPhase;
using answers::CloudDownloadProgress;
using answers::CloudDownloadResult;
using library::LibraryConnection;
using library::with_library_lock;

namespace {

constexpr std::chrono::milliseconds kReportGap{100};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return answers::add_done_bytes(a, b); }

// Only a failure is logged as a warning. An outcome that is neither failed nor imported is a
// normal end and is logged as information.
void log_item(const CloudDownloadOutcome& item) {
  if (item.outcome == CloudDownloadOutcomeKind::failed) {
    log::warn(kLogTarget, "a cloud session download failed",
              {{"cloud_id", item.cloud_id}, {"error", item.message.value_or("")}});
  } else if (item.outcome == CloudDownloadOutcomeKind::imported) {
    log::info(kLogTarget, "downloaded and imported a cloud session",
              {{"cloud_id", item.cloud_id}, {"session_id", item.session_id.value_or("")}, {"lap_count", item.lap_count}});
  } else {
    log::info(kLogTarget, "a cloud session download finished",
              {{"cloud_id", item.cloud_id}, {"outcome", answers::to_text(item.outcome)}});
  }
}

// The state of one running job.
class Job {
 public:
  // The client and sign-in are moved in and kept for the whole job, so its requests stay with the
  // account that started it. The library, control, job and compat objects are held by reference
  // and must outlive the Job.
  Job(const LibraryConnection& library, const std::shared_ptr<CloudState>& state, CloudDownloadControl& control,
      const CloudDownloadJob& job, CloudClient client, CloudSignIn sign_in, ServerCompatState& compat)
      : library_(library),
        state_(state),
        control_(control),
        job_(job),
        client_(std::move(client)),
        sign_in_(std::move(sign_in)),
        scope_(library::journal::make_sync_scope(client_.base_url, sign_in_.user_id)),
        compat_(compat) {}

  // False when a pass refused the sign-in.
  bool run_passes(const CloudDownloadHooks& hooks) {
    // An empty function is skipped. Only the unauthorized text ends the job; any other error text
    // is dropped here and the next pass still runs.
    for (const CataloguePass* pass : {&hooks.track_pass, &hooks.people_pass, &hooks.setup_fields_pass}) {
      if (!*pass) continue;
      auto failure = (*pass)(library_, client_, *state_, sign_in_);
      if (failure && *failure == kUnauthorizedPass) {
        // The caller still gets a normal result, without items, and learns of the refusal from
        // this flag.
        result_.unauthorized = true;
        result_.message = expire_sign_in_with_message(library_, *state_, sign_in_);
        return false;
      }
    }
    return true;
  }

  // Entries are handled in the order given. When the job ends early, the items gathered so far
  // stay in the result and the remaining entries get none.
  void run_sessions() {
    sizes_ = sum_mapped_values(job_.ids, job_.sizes);
    total_ = job_.ids.size();
    for (index_ = 0; index_ < job_.ids.size(); ++index_) {
      if (control_.stop.stop_requested()) {
        stop_with(result_.cancelled, answers::kDownloadCancelledMessage);
        return;
      }
      // The user can sign out or change account while a file is transferred, so this is tested
      // again before each entry; otherwise the job would go on downloading for an account that is
      // no longer current.
      if (!is_same_sign_in(*state_, sign_in_)) {
        stop_with(result_.stopped, answers::kSignInFirstMessage);
        return;
      }
      const std::string& entry = job_.ids[index_];
      auto canonical = canonical_cloud_session_id(entry);
      if (!canonical) {
        // An entry that is no valid id fails alone and the job goes on. No byte arrived, hence the
        // 0, but when every size is known its full size still counts as done.
        add_item(answers::failed_outcome(entry, std::string(kInvalidCloudSessionId)), share(parse_uuid_or_display_text(entry), 0));
        continue;
      }
      if (!handle(*canonical)) return;
    }
  }

  // A cancelled or stopped job still starts the pull when at least one item has a session id. An
  // offline or unauthorized one does not, since the cloud was out of reach or refused the sign-in.
  void spawn_pull(const CloudDownloadHooks& hooks) const {
    if (result_.offline || result_.unauthorized || !hooks.pull_after_download) return;
    const bool any_here = std::any_of(result_.results.begin(), result_.results.end(),
                                      [](const CloudDownloadOutcome& item) { return item.session_id.has_value(); });
    if (any_here) hooks.pull_after_download(library_, state_, sign_in_);
  }

  // Moves the result out, so it must be the last call on a Job.
  CloudDownloadResult take() { return std::move(result_); }

 private:
  // The id must be canonical, because the table's keys are; another spelling of the same id would
  // not be found.
  std::optional<std::uint64_t> entry_size(const std::string& id) const {
    auto found = sizes_.table.find(id);
    return found == sizes_.table.end() ? std::nullopt : std::optional(found->second);
  }

  std::optional<std::uint64_t> total_bytes() const {
    return sizes_.complete ? std::optional(sizes_.total) : std::nullopt;
  }

  // This entry's share of the job's bytes: its size when every size is known, else what arrived.
  std::uint64_t share(const std::string& id, std::uint64_t arrived) const {
    // With sizes 100 and 50, a first file that fails after 30 bytes still counts as 100, so the
    // job can end at 150 of 150. With one size missing it counts as 30 and no total is sent.
    if (sizes_.complete) return entry_size(id).value_or(0);
    return arrived;
  }

  // The flag is a field of result_, so the caller chooses the reason and the page gets the
  // matching sentence.
  void stop_with(bool& flag, std::string_view message) {
    flag = true;
    result_.message = std::string(message);
  }

  // Appends the item; the entry's share of the bytes is done.
  void add_item(CloudDownloadOutcome item, std::uint64_t share_bytes) {
    log_item(item);
    done_bytes_ = saturating_add(done_bytes_, share_bytes);
    result_.results.push_back(std::move(item));
  }

  void send(const std::string& id, std::uint64_t received, std::uint64_t expected, std::uint64_t done,
            CloudDownloadPhase phase) {
    if (!job_.report) return;
    // index_ counts from zero: the second of five entries is sent as 1 of 5.
    job_.report(CloudDownloadProgress{id, index_, total_, received, expected, done, total_bytes(), phase});
  }

  void report_bytes(const std::string& id, std::uint64_t received, std::uint64_t expected) {
    // Stored before the throttle below can return, so share() sees the exact count even when the
    // report is dropped.
    received_ = received;
    const auto now = std::chrono::steady_clock::now();
    const bool complete = expected > 0 && received >= expected;
    // Reports at 0, 40 and 120 ms send the first and the third. The piece that completes an
    // announced size passes at any time; with no announced size, expected is 0 and no piece counts
    // as completing.
    if (last_report_ && now - *last_report_ < kReportGap && !complete) return;
    last_report_ = now;
    // Capped at the listed size, so a body longer than listed cannot push the sum past this
    // entry's share: with 200 done, a size of 100 and 120 received, 300 is sent.
    const std::uint64_t part = sizes_.complete ? std::min(entry_size(id).value_or(0), received) : received;
    send(id, received, expected, saturating_add(done_bytes_, part), CloudDownloadPhase::downloading);
  }

  // False when the job must stop.
  bool handle(const std::string& id) {
    // Both belong to one file. A count left from the previous file would be credited to one that
    // fails before its first byte, and an old report time could hold back this file's first
    // report.
    received_ = 0;
    last_report_.reset();
    const ByteReporter reporter = [&](std::uint64_t received, std::uint64_t expected) {
      report_bytes(id, received, expected);
    };
    auto download = download_cloud_session_file(client_, id, reporter, library_, job_.place, control_.stop, compat_);
    // Kinds that concern one file add an item and return true. Unauthorized, Unreachable and the
    // last branch add none and end the job. A new kind without a branch of its own would end the
    // job as cancelled.
    return std::visit(
        [&]<class Kind>(Kind& kind) -> bool {
          using Result = CloudFileDownload;
          if constexpr (std::is_same_v<Kind, Result::Downloaded>) {
            add_item(record_download(id, kind), share(id, received_));
          } else if constexpr (std::is_same_v<Kind, Result::AlreadyHere>) {
            add_item(record_already_here(id, kind.session_id), share(id, received_));
          } else if constexpr (std::is_same_v<Kind, Result::NotStored>) {
            add_item(answers::not_stored_outcome(id), share(id, received_));
          } else if constexpr (std::is_same_v<Kind, Result::NotFound>) {
            add_item(answers::failed_outcome(id, std::string(kCloudNoLongerHolds)), share(id, received_));
          } else if constexpr (std::is_same_v<Kind, Result::Failed>) {
            add_item(answers::failed_outcome(id, kind.message), share(id, received_));
          } else if constexpr (std::is_same_v<Kind, Result::Unauthorized>) {
            result_.unauthorized = true;
            result_.message = expire_sign_in_with_message(library_, *state_, sign_in_);
            return false;
          } else if constexpr (std::is_same_v<Kind, Result::Unreachable>) {
            log::info(kLogTarget, "the cloud gave no answer to a file download", {{"cloud_id", id}, {"error", kind.message}});
            stop_with(result_.offline, kCannotReachCloud);
            return false;
          } else {
            stop_with(result_.cancelled, answers::kDownloadCancelledMessage);
            return false;
          }
          return true;
        },
        download.kind);
  }

  CloudDownloadOutcome record_download(const std::string& id, const CloudFileDownload::Downloaded& file) {
    // Read before the library lock is taken, so a slow answer from the cloud does not hold up
    // other users of the library.
    const auto kart_class = read_cloud_session_class(client_, id, control_.duration, control_.stop, compat_);
    std::error_code error;
    const auto size = fs::file_size(file.file, error);
    const std::uint64_t on_disk = error ? 0 : size;
    // Sends the same sum that add_item stores afterwards, so the done bytes do not jump when the
    // item is added. A size that cannot be read is sent as 0 and does not stop the import.
    send(id, on_disk, on_disk, saturating_add(done_bytes_, share(id, received_)), CloudDownloadPhase::importing);
    CloudDownloadOutcome item;
    // An exception from the import becomes a failed item, so one bad file does not end the job and
    // the folder below is still cleaned up.
    try {
      auto recorded = with_library_lock(library_, [&](db::Connection& c) {
        return record_downloaded_cloud_session(c, job_.place.sessions_dir, file.file, id, scope_, kart_class,
                                               job_.place.free_space);
      });
      item = recorded ? std::move(*recorded) : answers::failed_outcome(id, std::move(recorded.error()));
    } catch (const std::exception& failure) {
      item = answers::failed_outcome(id, std::string(kImportTaskDied) + failure.what());
    }
    // A Downloaded result hands its folder over to this method, which removes it whether or not
    // the import succeeded. A true answer from the rule means the path is allowed; a removal error
    // is ignored.
    if (library::refuse_installed_app_files(file.folder)) fs::remove_all(file.folder, error);
    return item;
  }

  CloudDownloadOutcome record_already_here(const std::string& id, const std::string& session_id) {
    // The lock is taken twice, with the cloud read in between and outside it. A failed lock or
    // query counts as not waiting, and the session is still settled, without a class.
    auto waits = with_library_lock(library_, [&](db::Connection& c) {
      auto awaits = library::session_awaits_cloud_class(c, session_id);
      return awaits && *awaits;
    });
    std::optional<std::string> kart_class;
    if (waits && *waits) kart_class = read_cloud_session_class(client_, id, control_.duration, control_.stop, compat_);
    auto settled = with_library_lock(library_, [&](db::Connection& c) {
      return settle_session_already_here(c, scope_, id, session_id, kart_class);
    });
    if (!settled) return answers::failed_outcome(id, std::string(kLibraryNotAvailable));
    return std::move(*settled);
  }


  const LibraryConnection& library_;
  std::shared_ptr<CloudState> state_;
  CloudDownloadControl& control_;
  const CloudDownloadJob& job_;
  CloudClient client_;
  CloudSignIn sign_in_;
  // Built from client_ and sign_in_, so it must stay declared after both: members are initialised
  // in the order of declaration.
  corvale_core::Scope scope_;
  ServerCompatState& compat_;

  CloudDownloadResult result_;
  MappedSizes sizes_;
  std::uint64_t index_ = 0;
  std::uint64_t total_ = 0;
  std::uint64_t done_bytes_ = 0;
  std::uint64_t received_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_report_;
};

}  // namespace

CloudDownloadHooks& cloud_download_hooks() {
  // Allocated once and never deleted, so the hooks stay usable while the process shuts down.
  static auto* hooks = new CloudDownloadHooks();
  return *hooks;
}

std::string parse_uuid_or_display_text(std::string_view id) {
  if (auto canonical = canonical_cloud_session_id(id)) return std::move(*canonical);
  return std::string(corvale_core::trim_white_space(id));
}

MappedSizes sum_mapped_values(const std::vector<std::string>& ids, const std::map<std::string, std::uint64_t>& sizes) {
  MappedSizes mapped;
  // If two keys become the same canonical id, the later one in map order wins.
  for (const auto& [key, size] : sizes) mapped.table.insert_or_assign(parse_uuid_or_display_text(key), size);
  // An id listed twice is counted twice: two entries of size 10 give 20. The first id without a
  // size clears the total and ends the loop, but the table stays filled. An empty list is complete
  // with a total of 0.
  for (const auto& id : ids) {
    auto found = mapped.table.find(parse_uuid_or_display_text(id));
    if (found == mapped.table.end()) {
      mapped.complete = false;
      mapped.total = 0;
      break;
    }
    mapped.total = saturating_add(mapped.total, found->second);
  }
  return mapped;
}

std::expected<CloudDownloadResult, std::string> run_cloud_download_job(const LibraryConnection& library,
                                                                       const std::shared_ptr<CloudState>& state,
                                                                       CloudDownloadControl& control,
                                                                       const CloudDownloadJob& job,
                                                                       const CloudDownloadHooks& hooks,
                                                                       ServerCompatState& compat) {
  // The slot is held by this local until the function returns. A second call gets the error
  // sentence at once instead of waiting.
  auto holding = control.job.try_acquire();
  if (!holding) return std::unexpected(std::string(kDownloadRunning));
  // Reset only once the slot is held, so a refused second call cannot wipe out a stop request
  // meant for the running job.
  control.stop.reset();
  auto sign_in = current_sign_in(*state);
  if (!sign_in) return std::unexpected(std::string(answers::kSignInFirstMessage));
  CloudClient client = build_cloud_client(sign_in->base_url, sign_in->access_token, sign_in->user_id, kPassTimeouts);
  Job running(library, state, control, job, std::move(client), *sign_in, compat);
  if (!running.run_passes(hooks)) return running.take();
  running.run_sessions();
  running.spawn_pull(hooks);
  return running.take();
}

}  // namespace corvale_desktop::cloud::sessions
