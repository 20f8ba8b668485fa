/*
 * Re-derives the GPS start and time base of stored xrk and xrz sessions from their recording
 * files, as a pass that a stored rule version closes. check_session_anchors_at_start runs
 * reanchor_sessions and turns its outcome into log lines. The pass lists the live sessions, parses
 * each file, and writes back a start that moved by more than a second, or that was missing or did
 * not parse. Each database step is its own `library.with` call, and the files are read between
 * those calls. The rule version is stored last, so a pass that returns early with an error runs
 * again at the next start.
 */
#include "library/reanchor.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "base/db/guards.hpp"
#include "base/log.hpp"
#include "base/outside_file.hpp"
#include "base/time_text.hpp"
#include "library/clock_rule.hpp"
#include "library/settings.hpp"
#include "xrk_parser.hpp"
#include "xrz_inflate.hpp"

namespace corvale_core::library {

namespace {

constexpr std::string_view kReanchorLogTarget = "corvale_core::library::reanchor";
// Inclusive limit: a stored start 1,000 ms away from the parsed one counts as the same, one 1,001
// ms away is replaced.
constexpr std::int64_t kSameStartMs = 1'000;

// The whole file, or the system's text of the failure (what is not a regular file is refused at once).
std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const std::string& path) {
  auto file = open_outside_file(path);
  if (!file) return std::unexpected(std::move(file.error().message));
  std::vector<std::uint8_t> bytes;
  std::uint8_t block[65536];
  for (;;) {
    const ssize_t got = ::read(file->fd(), block, sizeof block);
    // A signal can interrupt the read before any byte arrives; that is no failure, so the same
    // read is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(std::generic_category().message(errno));
    if (got == 0) break;
    // Only the `got` bytes just read are appended, since a read may fill less than the block; 0
    // means the end of the file.
    bytes.insert(bytes.end(), block, block + got);
  }
  return bytes;
}

bool is_chunked_recording(std::span<const std::uint8_t> bytes) {
  static constexpr std::string_view kMagic = "<hCNF";
  // The size test comes first: it keeps std::equal, which takes its length from the 5-byte magic
  // alone, from reading past the end of a shorter file.
  return bytes.size() >= 12 && std::equal(kMagic.begin(), kMagic.end(), bytes.begin());
}

ReanchorSkip skip(ReanchorSkip::Kind kind, std::optional<std::string> error = std::nullopt) {
  return {kind, std::move(error)};
}

// The anchor texts of a parsed recording's GPS start and time base.
DerivedAnchor derived_from(std::string start, const std::optional<bool>& synthesized) {
  // No verdict from the parser on the time base is kept apart from a synthesized one in the
  // provenance, but both get the fidelity "suspect"; only an explicit false gives "gps".
  if (!synthesized) return {std::move(start), "none", "suspect"};
  if (*synthesized) return {std::move(start), "synthesized", "suspect"};
  return {std::move(start), "live", "gps"};
}

void log_skip(const ReanchorRow& row, const ReanchorSkip& skipped) {
  // The level follows the error text: unreadable, non-inflating and unparsable files carry one and
  // warn, while a file that is not chunked or has no GPS time is logged as info.
  const bool failure = skipped.error.has_value();
  const auto level = failure ? log::Level::warn : log::Level::info;
  if (failure) {
    log::write(level, kReanchorLogTarget, to_message(skipped.kind),
               {{"session_id", row.id}, {"file_path", row.file_path}, {"error", *skipped.error}});
  } else {
    log::write(level, kReanchorLogTarget, to_message(skipped.kind),
               {{"session_id", row.id}, {"file_path", row.file_path}});
  }
}

}  // namespace

std::string_view to_message(ReanchorSkip::Kind kind) {
  switch (kind) {
    case ReanchorSkip::Kind::not_readable:
      return "re-anchor: stored file not readable, skipped";
    case ReanchorSkip::Kind::not_inflatable:
      return "re-anchor: stored .xrz does not inflate, skipped";
    case ReanchorSkip::Kind::not_chunked:
      return "re-anchor: stored file is not a chunked recording, skipped";
    case ReanchorSkip::Kind::not_parsed:
      return "re-anchor: stored file does not parse, skipped";
    case ReanchorSkip::Kind::no_gps_time:
      return "re-anchor: stored file carries no GPS time, skipped";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // point out a kind added without a message.
  return "re-anchor: skipped";
}

std::expected<std::uint32_t, LibraryError> read_anchor_rule_version(db::Connection& connection) {
  auto stored = query_setting_value(connection, kAnchorRuleVersionKey);
  if (!stored) return std::unexpected(std::move(stored.error()));
  // 0 stands for "not run yet": a missing setting and a text that does not parse both give it, and
  // either makes reanchor_sessions do the pass.
  if (!*stored) return 0U;
  return parse_version_text<std::uint32_t>(**stored).value_or(0);
}

std::expected<std::vector<ReanchorRow>, LibraryError> list_reanchor_sessions(db::Connection& connection) {
  auto statement = connection.prepare_cached(
      "SELECT id, file_path, file_type, gps_start_utc FROM sessions "
      "WHERE deleted_at IS NULL AND file_type IN ('xrk', 'xrz') ORDER BY id");
  if (!statement) return std::unexpected(std::move(statement.error()));
  // Copies every row out, so the statement is finished before the slow file work starts.
  auto rows = (*statement)->query({}, [](const db::Row& row) -> std::expected<ReanchorRow, db::Error> {
    auto columns = row.columns<std::string, std::string, std::string, std::optional<std::string>>();
    if (!columns) return std::unexpected(std::move(columns.error()));
    auto& [id, path, type, start] = *columns;
    return ReanchorRow{std::move(id), std::move(path), std::move(type), std::move(start)};
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  return std::move(*rows);
}

RederivedAnchor rederive_session_anchor(const ReanchorRow& row) {
  auto bytes = read_whole_file(row.file_path);
  if (!bytes) return skip(ReanchorSkip::Kind::not_readable, std::move(bytes.error()));
  // Only xrz is inflated; the chunk test and the parser below then see the same kind of bytes for
  // both file types.
  if (row.file_type == "xrz") {
    auto inflated = inflate_xrz_stream(*bytes);
    if (!inflated) return skip(ReanchorSkip::Kind::not_inflatable, to_string(inflated.error()));
    *bytes = std::move(*inflated);
  }
  if (!is_chunked_recording(*bytes)) return skip(ReanchorSkip::Kind::not_chunked);
  auto parsed = parse_xrk_file(*bytes);
  if (!parsed) return skip(ReanchorSkip::Kind::not_parsed, to_string(parsed.error()));
  if (!parsed->gps_start_utc) return skip(ReanchorSkip::Kind::no_gps_time);

  const std::int64_t parsed_ms = parsed->gps_start_utc->time_since_epoch().count();
  if (row.gps_start_utc) {
    const auto stored_ms = parse_rfc3339_to_unix_ms(*row.gps_start_utc);
    // Unchanged leaves the whole row alone, its provenance and fidelity included. A stored text
    // that does not parse cannot match, so the parsed start replaces it.
    if (stored_ms && std::llabs(*stored_ms - parsed_ms) <= kSameStartMs) return AnchorUnchanged{};
  }
  const auto instant = from_unix_ms(parsed_ms);
  // A default-made expected holds an empty text and no error, so the next line has to test
  // `instant` as well as `text`.
  auto text = instant ? format_rfc3339(*instant) : std::expected<std::string, TimeTextError>();
  if (!instant || !text) return skip(ReanchorSkip::Kind::no_gps_time);
  return derived_from(std::move(*text), parsed->gps_time_suspect);
}

std::expected<bool, LibraryError> write_reanchored_session(db::Connection& connection, const ReanchorRow& row,
                                                           const DerivedAnchor& anchor) {
  // The row is changed only while it still holds the start that was listed, because the file was
  // read in between. `IS` rather than `=` lets a NULL start match a NULL parameter. Zero changed
  // rows gives false: the session was deleted or its start was changed meanwhile.
  auto changed = connection.execute_cached(
      "UPDATE sessions SET gps_start_utc = ?1, time_base_provenance = ?2, time_sync_fidelity = ?3 "
      "WHERE id = ?4 AND deleted_at IS NULL AND gps_start_utc IS ?5",
      {anchor.gps_start_utc, anchor.time_base_provenance, anchor.time_sync_fidelity, row.id,
       row.gps_start_utc});
  if (!changed) return std::unexpected(std::move(changed.error()));
  if (*changed == 0) return false;
  log::info(kReanchorLogTarget, "re-anchor: session anchor re-derived from the stored file",
            {{"session_id", row.id},
             {"from", row.gps_start_utc.value_or("none")},
             {"to", anchor.gps_start_utc},
             {"time_sync_fidelity", anchor.time_sync_fidelity}});
  return true;
}

std::expected<void, LibraryError> store_anchor_rule_version(db::Connection& connection,
                                                            const ReanchorSummary& summary) {
  // One savepoint spans both settings, released only after both calls succeed, so the new anchor
  // version is not kept without the clock rule version being cleared.
  auto transaction = db::Savepoint::begin(connection, "anchor_rule_version");
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  if (auto set = set_setting(connection, kAnchorRuleVersionKey, std::to_string(kAnchorRuleVersion)); !set) {
    return std::unexpected(std::move(set.error()));
  }
  // A pass that rewrote no start leaves the clock rule version as it is.
  if (summary.reanchored > 0) {
    if (auto cleared = delete_setting(connection, kClockRuleVersionKey); !cleared) {
      return std::unexpected(std::move(cleared.error()));
    }
  }
  if (auto kept = transaction->release(); !kept) return std::unexpected(std::move(kept.error()));
  return {};
}

std::expected<ReanchorOutcome, LibraryError> reanchor_sessions(const LibraryConnection& library,
                                                               const std::filesystem::path& library_folder) {
  auto version = library.with(read_anchor_rule_version);
  if (!version) return std::unexpected(std::move(version.error()));
  // Any stored version other than 0 ends the pass here, before the folder or a file is touched.
  if (*version != 0) return ReanchorOutcome{ReanchorOutcome::Kind::up_to_date, {}};
  std::error_code error;
  // Tested before the sessions are listed: with the folder away, every file in it would be skipped
  // as unreadable and the version stored all the same, so those sessions would not be tried again.
  // Returning here stores nothing. The error_code overload reports a failed lookup as false
  // instead of throwing.
  if (!std::filesystem::is_directory(library_folder, error)) {
    return ReanchorOutcome{ReanchorOutcome::Kind::folder_unreachable, {}};
  }
  auto rows = library.with(list_reanchor_sessions);
  if (!rows) return std::unexpected(std::move(rows.error()));

  ReanchorSummary summary;
  summary.scanned = rows->size();
  for (const ReanchorRow& row : *rows) {
    const RederivedAnchor rederived = rederive_session_anchor(row);
    if (std::holds_alternative<AnchorUnchanged>(rederived)) {
      ++summary.unchanged;
      continue;
    }
    if (const auto* skipped = std::get_if<ReanchorSkip>(&rederived)) {
      log_skip(row, *skipped);
      ++summary.skipped;
      continue;
    }
    const auto& anchor = std::get<DerivedAnchor>(rederived);
    auto written = library.with([&](db::Connection& c) { return write_reanchored_session(c, row, anchor); });
    if (written) {
      // False from the write means the row no longer matched, which counts as unchanged.
      ++(*written ? summary.reanchored : summary.unchanged);
      continue;
    }
    // A failed write costs only its own session, unless the library is poisoned; then the pass
    // stops with the version unstored.
    if (library.is_poisoned()) return std::unexpected(std::move(written.error()));
    log::warn(kReanchorLogTarget, "re-anchor: could not write the session, skipped",
              {{"session_id", row.id}, {"error", written.error().to_string()}});
    ++summary.skipped;
  }

  // Stored even when sessions were skipped, so one broken file does not make each start read all
  // recordings again.
  auto stored = library.with([&](db::Connection& c) { return store_anchor_rule_version(c, summary); });
  if (!stored) return std::unexpected(std::move(stored.error()));
  return ReanchorOutcome{ReanchorOutcome::Kind::ran, summary};
}

void check_session_anchors_at_start(const LibraryConnection& library,
                                    const std::filesystem::path& library_folder) {
  // The steady clock keeps the logged duration right when the system time is set during the pass.
  const auto started = std::chrono::steady_clock::now();
  auto outcome = reanchor_sessions(library, library_folder);
  // The error ends here as a warning; the caller gets no result and goes on.
  if (!outcome) {
    log::warn(kStartLogTarget, "could not check stored session anchors at start",
              {{"error", outcome.error().to_string()}});
    return;
  }
  switch (outcome->kind) {
    case ReanchorOutcome::Kind::up_to_date:
      return;
    case ReanchorOutcome::Kind::folder_unreachable:
      log::warn(kStartLogTarget, "library folder unreachable, stored session anchors not checked this start",
                {{"library_dir", library_folder}});
      return;
    case ReanchorOutcome::Kind::ran: {
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      const ReanchorSummary& s = outcome->summary;
      log::info(kStartLogTarget, "stored session anchors checked against their files",
                {{"scanned", s.scanned},
                 {"reanchored", s.reanchored},
                 {"unchanged", s.unchanged},
                 {"skipped", s.skipped},
                 {"duration_ms", elapsed.count()}});
      return;
    }
  }
}

}  // namespace corvale_core::library
