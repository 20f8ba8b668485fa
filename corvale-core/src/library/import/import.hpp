#pragma once

// The library import of one logger file: the kind of a file from its name, the content hash of its
// bytes, the reading of the bytes with the reader of their kind, and the entry that hands the
// parsed session to the store (store.hpp), which writes it into the library.
//
//   auto hash = hash_file_sha256_hex(bytes);
//   if (find_live_session_by_file_hash(c, hash) ...)          // the callers refuse duplicates first
//   auto outcome = import_session_file(c, bytes, hash, {.name = "a.xrk", .path = stored_copy});
//
// Reading needs no library: a caller that must not hold the library lock while a large file is
// parsed reads it first (`read_import_file`) and stores the result under the lock
// (`store_read_import`); the stored session is the same as from `import_session_file`.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/uuid.hpp"
#include "lap_validity.hpp"
#include "library/telemetry.hpp"
#include "parser.hpp"
#include "race_structure.hpp"

namespace corvale_core::library::import {

inline constexpr std::string_view kImportLogTarget = "corvale_core::library::import";

// What the caller says about the file.
struct ImportRequest {
  std::string name;                 // the file's original name as the user or the logger knows it
  std::filesystem::path path;       // where the file is kept in the library (`file_path`)
  std::optional<std::string> pilot;  // wins over every other pilot source
  std::optional<Uuid> kart_profile;  // wins over the device assignment
};

// The answer of a successful import or store.
struct ImportOutcome {
  enum class Kind { imported, duplicate };

  Kind kind = Kind::imported;
  Uuid session_id;                      // the new session, or the live session of the same content
  std::string lap_cut_source;           // imported: "device" or "track_line"
  std::uint32_t lap_count = 0;          // imported: the laps stored

  static ImportOutcome imported(std::string lap_cut_source, Uuid session_id, std::uint32_t lap_count) {
    return {Kind::imported, session_id, std::move(lap_cut_source), lap_count};
  }
  static ImportOutcome duplicate(Uuid session_id) { return {Kind::duplicate, session_id, {}, 0}; }
};

// The failure of an import: its text is the kind's prefix ("unsupported file type: ", "parse: ",
// "inflate: ", "library: ", "sqlite: ", "json: ") followed by the cause's own text. A parse
// failure keeps the reader's error, so that callers can tell damaged files apart.
struct ImportError {
  enum class Kind { unsupported_file_type, parse, inflate, library, sqlite, json };

  Kind kind;
  std::string cause;
  std::optional<ParseError> parse_error;  // for the parse kind

  static ImportError unsupported(std::string text) { return {Kind::unsupported_file_type, std::move(text), {}}; }
  static ImportError parse(ParseError error) { return {Kind::parse, to_string(error), std::move(error)}; }
  static ImportError inflate(std::string text) { return {Kind::inflate, std::move(text), {}}; }
  static ImportError library(const db::LibraryError& error) { return {Kind::library, error.to_string(), {}}; }
  static ImportError sqlite(const db::LibraryError& error) {
    return {Kind::sqlite, error.db_error() ? error.db_error()->message() : error.cause(), {}};
  }
};

std::string to_string(const ImportError& error);

// The kind of a file from the text after the last "." of its name, ASCII letters in any case:
// "xrz" (also for "hrz"), "xrk", "drk", "csv" or "zip"; none for any other extension or a name
// without one.
std::optional<std::string_view> import_kind_from_extension(std::string_view file_name);

// The SHA-256 of the bytes in 64 lower-case hexadecimal digits.
std::string hash_file_sha256_hex(std::span<const std::uint8_t> bytes);

// "YYYY-MM-DDTHH:MM:SS[.fff]Z"; none for a year outside 0 to 9999.
std::optional<std::string> format_datetime_text(UtcMillis time);

// What the store works out of the laps as read without the library: each lap's telemetry encoded
// as it is stored, the laps' validity and the race structure. A caller prepares it before it takes
// the library, so that the lock covers only the writes.
struct LapsAhead {
  std::vector<telemetry::EncodedLap> telemetry;  // one per lap, in order
  std::vector<lap_validity::LapVerdict> verdicts;  // one per lap, in order
  race_structure::RaceStructure structure;
};

// The laps prepared, each under a new lap id.
LapsAhead prepare_laps(std::span<const ParsedLap> laps);

// A file read by the reader of its kind, ready to be stored.
struct ReadImport {
  ImportRequest request;                     // its name with the logger's staging prefix taken off
  std::string stored_kind;                   // "xrz", "xrk", "drk", "csv", "zip" or "drk_rrk"
  ParsedSession session;
  std::optional<std::pair<double, double>> device_start;  // chunked recordings: the logger's start
  std::optional<ImportFingerprint> quick_facts;           // only with a first fix and a start time
  std::uint64_t file_size = 0;
  LapsAhead laps_ahead;  // the laps as read, prepared for the store
};

// Reads the bytes by the kind of the request's name and prepares the laps for the store (their
// telemetry encoded as stored, their judgements), so that the store has only to write them. The
// rows' timestamps count from `read_at` at the whole second (reading_base), so the stored session
// gives the same times since its time zero whenever the file is read.
// Refusals past a parse limit and streams that do not inflate are logged (WARN) before they are
// returned.
std::expected<ReadImport, ImportError> read_import_file(
    std::span<const std::uint8_t> bytes, ImportRequest request,
    std::chrono::system_clock::time_point read_at = std::chrono::system_clock::now());

// A step of the caller inside the session's transaction, run just before the commit.
using BeforeCommit = std::function<std::expected<void, ImportError>()>;

// Stores a read file (the store's own duplicate test off: callers test before).
std::expected<ImportOutcome, ImportError> store_read_import(db::Connection& connection, ReadImport read,
                                                            const std::string& file_hash,
                                                            BeforeCommit before_commit = {});

// Reads and stores one file with the library connection held for the whole call.
std::expected<ImportOutcome, ImportError> import_session_file(db::Connection& connection,
                                                              std::span<const std::uint8_t> bytes,
                                                              const std::string& file_hash, ImportRequest request);

// The text a person is shown for a failed import: one fixed sentence for a recording that is
// damaged or of a form not supported (an XRK that is not a chunk stream, a refusal past a parse
// limit, a compressed file that does not inflate), the error's own text otherwise.
std::string user_message_for_import_error(const ImportError& error);

inline constexpr std::string_view kUnreadableRecording =
    "This recording could not be read. It is either damaged or in a format that is not supported yet. Uploading "
    "the same file again will give the same result.";

}  // namespace corvale_core::library::import
