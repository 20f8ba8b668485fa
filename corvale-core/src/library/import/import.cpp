/*
 * Turns the bytes of one logger file into a session in the library, in two stages. The reading
 * stage picks a reader from the extension of the name, inflates an XRZ first, gathers the quick
 * facts and prepares the laps, all without a database connection. The storing stage moves that
 * result into the store's input and hands it over with the caller's connection and file hash.
 * import_session_file runs both stages in turn. Failures of either stage travel as an ImportError,
 * whose kind decides the text's prefix, whether the refusal is logged and what a person is shown.
 */
#include "library/import/import.hpp"

#include <cctype>

#include "aim_csv.hpp"
#include "alfano_zip.hpp"
#include "base/hash.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/time_text.hpp"
#include "drk_rrk.hpp"
#include "generic_csv.hpp"
#include "import_precheck.hpp"
#include "library/import/store.hpp"
#include "session_name.hpp"
#include "xrk_parser.hpp"
#include "xrz_inflate.hpp"
#include "zip_kind.hpp"

namespace corvale_core::library::import {

namespace {

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a kind is added; the empty text after it serves only values outside the enumeration.
std::string_view prefix_of(ImportError::Kind kind) {
  switch (kind) {
    case ImportError::Kind::unsupported_file_type:
      return "unsupported file type: ";
    case ImportError::Kind::parse:
      return "parse: ";
    case ImportError::Kind::inflate:
      return "inflate: ";
    case ImportError::Kind::library:
      return "library: ";
    case ImportError::Kind::sqlite:
      return "sqlite: ";
    case ImportError::Kind::json:
      return "json: ";
  }
  return "";
}

// A recording without a readable position gives none, which does not fail the import.
std::optional<std::pair<double, double>> start_position(std::span<const std::uint8_t> bytes) {
  auto position = read_xrk_track_position(bytes);
  if (!position) return std::nullopt;
  return std::pair{position->lat, position->lon};
}

// The file as its kind's reader makes it, with the stored kind and the logger's start position.
struct Reading {
  ParsedSession session;
  std::string stored_kind;
  std::optional<std::pair<double, double>> device_start;
};

// Joins each reader to the rest of the import: a parse error is wrapped with its ParseError kept,
// as log_refusal and user_message_for_import_error look into it. Readers that pass no start
// position leave it empty.
std::expected<Reading, ImportError> from_reader(std::expected<ParsedSession, ParseError> parsed, std::string kind,
                                                std::optional<std::pair<double, double>> device_start = {}) {
  if (!parsed) return std::unexpected(ImportError::parse(std::move(parsed.error())));
  return Reading{std::move(*parsed), std::move(kind), device_start};
}

// The pair is tested before the Alfano contents, and a zip with only half of a pair is refused at
// once instead of being tried as Alfano. Only the pair's reader takes `base`.
std::expected<Reading, ImportError> read_zip(std::span<const std::uint8_t> bytes, Timestamp base) {
  switch (classify_zip(bytes)) {
    case ZipKind::drk_rrk_pair: {
      auto pair = extract_drk_rrk_pair(bytes);
      if (!pair) {
        // Both causes named in the text are reported as a parse limit, so even an unreadable entry
        // is logged as a limit and shown to the user as an unreadable recording.
        return std::unexpected(ImportError::parse(
            {ParseErrorKind::parse_limit, "DRK_RRK_MAX_INFLATED is " + std::to_string(DRK_RRK_MAX_INFLATED) +
                                              ", or an entry of the .drk+.rrk pair does not read"}));
      }
      return from_reader(read_drk_rrk_pair(pair->drk, pair->rrk, base), "drk_rrk");
    }
    case ZipKind::drk_rrk_incomplete:
      return std::unexpected(ImportError::unsupported(
          "legacy AiM import needs both the .drk and .rrk in the zip - add the missing file and import the zip again"));
    case ZipKind::no_drk_rrk:
      break;
  }
  if (!is_alfano_zip(bytes)) {
    return std::unexpected(ImportError::unsupported("zip without a known .drk+.rrk pair or Alfano contents"));
  }
  return from_reader(parse_alfano_zip(bytes), "zip");
}

// The content by its kind, the rows timed from `base`; an XRZ's content is the XRK stream it
// inflates to.
std::expected<Reading, ImportError> read_by_kind(std::span<const std::uint8_t> bytes, std::string_view kind,
                                                 Timestamp base) {
  // For "xrz" the bytes must already be inflated, which probe_and_read does; the kind is still
  // passed on unchanged, so the session is stored as "xrz" and not as "xrk".
  if (kind == "xrk" || kind == "drk" || kind == "xrz") {
    return from_reader(parse_xrk_file(bytes, base), std::string(kind), start_position(bytes));
  }
  if (kind == "csv") {
    // The test for an AiM file can itself fail, and that failure ends the import; only a clear
    // "no" leads to the generic reader. Both are stored as "csv".
    auto aim = is_aim_csv(bytes);
    if (!aim) return std::unexpected(ImportError::parse(std::move(aim.error())));
    return from_reader(*aim ? parse_aim_csv(bytes, base) : parse_generic_csv(bytes, base), "csv");
  }
  // Whatever is left is taken for a zip. This holds because import_kind_from_extension gives only
  // five kinds; a new kind there needs its own branch above.
  return read_zip(bytes, base);
}

// The refusal's cause for a name of no kind the import reads: the name, and for the GPS half of an
// older pair (".rrk") where its other half must be.
std::string unsupported_cause(const std::string& name) {
  // The comparison ignores case: "run7.RRK" has its last dot at index 4, the rest lowers to
  // ".rrk", and the hint is added. A name without a dot is returned alone.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || to_lower(std::string_view(name).substr(dot)) != ".rrk") return name;
  return name + " (a .rrk is read with the .drk of the same name beside it)";
}

// Other failures, such as an unsupported type or an ordinary parse error, pass through here
// without a log line.
void log_refusal(const ImportError& error, std::string_view name) {
  if (error.kind == ImportError::Kind::parse && error.parse_error &&
      error.parse_error->kind == ParseErrorKind::parse_limit) {
    log::warn(kImportLogTarget, "the import refused a file past a parse limit",
              {{"file", name}, {"limit", error.cause}});
  } else if (error.kind == ImportError::Kind::inflate) {
    log::warn(kImportLogTarget, "the import refused a compressed file that did not inflate",
              {{"file", name}, {"reason", error.cause}});
  }
}

// The file's quick facts and its reading. An XRZ is inflated once, and its XRK stream is both
// probed and read.
std::expected<std::pair<std::optional<ImportFingerprint>, Reading>, ImportError> probe_and_read(
    std::span<const std::uint8_t> bytes, std::string_view kind, Timestamp base) {
  // Owns the inflated stream that `content` points into, so it is declared outside the branch and
  // lives until the reader has returned.
  std::vector<std::uint8_t> inflated;
  std::span<const std::uint8_t> content = bytes;
  if (kind == "xrz") {
    auto stream = inflate_xrz_stream(bytes);
    if (!stream) return std::unexpected(ImportError::inflate(to_string(stream.error())));
    inflated = std::move(*stream);
    content = inflated;
  }
  std::optional<ImportFingerprint> quick_facts;
  // The probe is told "xrk" for an XRZ because the content is already inflated. A probe that fails
  // or lacks the position or the time only leaves the quick facts empty; the reading below still
  // decides whether the import succeeds.
  if (auto probe = probe_import_bytes(content, kind == "xrz" ? "xrk" : kind); probe && *probe) {
    if ((*probe)->first_position && (*probe)->start_time_utc) quick_facts = std::move(**probe);
  }
  auto reading = read_by_kind(content, kind, base);
  if (!reading) return std::unexpected(std::move(reading.error()));
  return std::pair{std::move(quick_facts), std::move(*reading)};
}

}  // namespace

std::string to_string(const ImportError& error) { return std::string(prefix_of(error.kind)) + error.cause; }

std::optional<std::string_view> import_kind_from_extension(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string extension(file_name.substr(dot + 1));
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes of a UTF-8 name can be where char is signed.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == "xrz" || extension == "hrz") return "xrz";
  // Returns the view of the literal, not of `extension`, which dies with this call. "lap.tar.ZIP"
  // gives "zip", while "lap." has an empty extension and gives none.
  for (std::string_view kind : {"xrk", "drk", "csv", "zip"}) {
    if (extension == kind) return kind;
  }
  return std::nullopt;
}

std::string hash_file_sha256_hex(std::span<const std::uint8_t> bytes) { return sha256_hex(bytes); }

// None when either step fails: the milliseconds do not convert to an instant, or the instant has
// no RFC 3339 text.
std::optional<std::string> format_datetime_text(UtcMillis time) {
  const auto instant = from_unix_ms(time.time_since_epoch().count());
  if (!instant) return std::nullopt;
  auto text = format_rfc3339(*instant);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The results are tied to the laps by position, so `laps` must keep its order and length between
// this call and the store.
LapsAhead prepare_laps(std::span<const ParsedLap> laps) {
  LapsAhead prepared;
  prepared.telemetry.reserve(laps.size());
  for (const ParsedLap& lap : laps) {
    prepared.telemetry.push_back(telemetry::encode_lap_telemetry(new_uuid_v4(), lap.rows));
  }
  prepared.verdicts = lap_validity::judge_laps_validity(lap_validity::validity_laps_of(laps));
  prepared.structure = race_structure::analyse_race_structure(race_structure::race_laps_of(laps));
  return prepared;
}

std::expected<ReadImport, ImportError> read_import_file(std::span<const std::uint8_t> bytes, ImportRequest request,
                                                       std::chrono::system_clock::time_point read_at) {
  // A logger file name recovered from a staging name that could steer a path stays as given.
  if (auto name = strip_device_staging_prefix(request.name)) request.name = std::move(*name);
  // The kind comes from the name after the staging prefix is removed, and the same name appears in
  // the refusal and the log.
  const auto kind = import_kind_from_extension(request.name);
  if (!kind) return std::unexpected(ImportError::unsupported(unsupported_cause(request.name)));

  auto probed = probe_and_read(bytes, *kind, reading_base(read_at));
  if (!probed) {
    log_refusal(probed.error(), request.name);
    return std::unexpected(std::move(probed.error()));
  }
  auto& [quick_facts, reading] = *probed;
  // The request is moved only now, since the refusal above still needs its name. The laps must
  // then be taken from `read.session`, because `reading.session` has been moved from.
  ReadImport read{std::move(request), std::move(reading.stored_kind), std::move(reading.session),
                  reading.device_start, std::move(quick_facts),       bytes.size(), {}};
  read.laps_ahead = prepare_laps(read.session.laps);
  return read;
}

std::expected<ImportOutcome, ImportError> store_read_import(db::Connection& connection, ReadImport read,
                                                            const std::string& file_hash,
                                                            BeforeCommit before_commit) {
  // The input keeps a pointer to `read.laps_ahead`, so `read` must outlive the store call; moving
  // its session out leaves that member untouched.
  StoreInput input{file_hash,      std::move(read.stored_kind), read.device_start, std::move(read.request),
                   read.file_size, std::move(read.quick_facts), true,              &read.laps_ahead,
                   std::move(before_commit)};
  return store_session_in_library(connection, std::move(read.session), input);
}

std::expected<ImportOutcome, ImportError> import_session_file(db::Connection& connection,
                                                              std::span<const std::uint8_t> bytes,
                                                              const std::string& file_hash, ImportRequest request) {
  // Reading counts from the current time by default, and a refusal here returns before the
  // connection is used.
  auto read = read_import_file(bytes, std::move(request));
  if (!read) return std::unexpected(std::move(read.error()));
  return store_read_import(connection, std::move(*read), file_hash);
}

std::string user_message_for_import_error(const ImportError& error) {
  if (error.kind == ImportError::Kind::inflate) return std::string(kUnreadableRecording);
  if (error.kind == ImportError::Kind::parse && error.parse_error) {
    const ParseError& parse = *error.parse_error;
    if (parse.kind == ParseErrorKind::parse_limit) return std::string(kUnreadableRecording);
    // This case is recognised by the parser's exact wording, so a change of that text must be made
    // here too, or the user sees the raw "parse: " message.
    if (parse.kind == ParseErrorKind::invalid_format && parse.content == "Invalid XRK file: not a chunked file") {
      return std::string(kUnreadableRecording);
    }
  }
  return to_string(error);
}

}  // namespace corvale_core::library::import
