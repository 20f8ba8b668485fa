/*
 * Downloads the file of one cloud session into a fresh folder under the staging folder and sorts
 * every ending into a kind of CloudFileDownload. The stream's callbacks drive a Transfer: on_head
 * checks the headers and opens the part file, on_piece hashes and writes the body, and finish
 * checks the whole and gives the file its final name. The first decision stored in outcome_
 * settles the result, and on_piece then stops the stream. Unless the result is Downloaded, the
 * Transfer's destructor removes the folder; with Downloaded, the folder passes to the caller.
 */
#include "cloud/sessions/file_download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <system_error>
#include <utility>

#include "base/hash.hpp"
#include "base/json/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "cloud/server_check.hpp"
#include "cloud/sessions/hidden.hpp"
#include "context/library_files.hpp"
#include "library/file_rule.hpp"
#include "library/import/store.hpp"

namespace corvale_desktop::cloud::sessions {

namespace fs = std::filesystem;
namespace db = corvale_core::db;
namespace json = corvale_core::json;
namespace log = corvale_core::log;
using corvale_core::library::LibraryConnection;
using Download = CloudFileDownload;

namespace {

// The body of an error answer is read only this far.
constexpr std::size_t kErrorBodyLimit = 65'536;
// Counted in bytes, not characters, so a name in a non-Latin script reaches it with fewer letters.
constexpr std::size_t kMaxFileNameBytes = 255;

Download failed(std::string message) { return {Download::Failed{std::move(message)}}; }

// The body is written under this name in the download's own folder: a name of its own that fits
// whatever the length of the cloud's name (up to 255 bytes).
constexpr std::string_view kPartFileName = "download.part";

// A file or folder of the download that could not be written: the path goes to the log, the page
// gets a sentence with the system's reason only.
Download write_failure(std::string_view cloud_id, const fs::path& path, const std::error_code& error) {
  log::warn(kLogTarget, "the download could not be written",
            {{"cloud_id", cloud_id}, {"path", path.string()}, {"error", error.message()}});
  return failed("The downloaded file could not be saved in the library folder (" + error.message() + ").");
}

// A header value counts only when every byte is a tab or printable ASCII.
std::optional<std::string> plain_header(const http::Head& head, std::string_view name) {
  // A header with any other byte is treated as absent, so a file name sent as raw UTF-8 leaves the
  // download without a name.
  auto value = head.header(name);
  if (!value) return std::nullopt;
  const bool plain = std::all_of(value->begin(), value->end(), [](char ch) {
    const auto byte = static_cast<unsigned char>(ch);
    return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
  });
  return plain ? value : std::nullopt;
}

// Gives a length only for a whole decimal number above zero: " 1234 " gives 1234, while "12a", "0"
// and a number too large for 64 bits give none. As a result, 0 is free to mean an unknown size in
// the progress reports.
std::optional<std::uint64_t> content_length(const http::Head& head) {
  auto text = plain_header(head, "content-length");
  if (!text) return std::nullopt;
  const std::string_view digits = corvale_core::trim_white_space(*text);
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  if (error != std::errc() || end != digits.data() + digits.size() || length == 0) return std::nullopt;
  return length;
}

// Only the text is lowered, so the prefix must be passed in lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && corvale_core::ascii_lower(text.substr(0, prefix.size())) == prefix;
}

int hex_digit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// "%" and two hex digits become that byte; every other byte is copied unchanged.
std::string percent_decode_lenient(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie within the text. "a%20b" becomes "a b", while "100%" and "%zz" stay as
    // they are.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_digit(text[i + 1]);
      const int low = hex_digit(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// A name from the cloud as a file name of ours: one plain component (no separator, ".", ".." or
// ":"), no control character, at most 255 bytes.
std::expected<std::string, std::string> check_cloud_file_name(const std::string& name) {
  // Runs on the decoded name, so a separator sent as "%2F" is already a "/" here and is judged as
  // one.
  if (name.size() > kMaxFileNameBytes) return std::unexpected("the file name is longer than 255 bytes");
  const bool control = std::any_of(name.begin(), name.end(), [](char ch) {
    const auto byte = static_cast<unsigned char>(ch);
    return byte < 0x20 || byte == 0x7F;
  });
  if (control) return std::unexpected(std::string("the file name holds a control character"));
  return check_device_filename(name);
}

// Removes the download folder, unless the development build's rule refuses it.
void remove_download_folder(const fs::path& folder) {
  // A false answer from the rule means the path is refused, and the folder then stays. Errors of
  // the removal are ignored, as the download's result is already settled.
  if (!corvale_core::library::refuse_installed_app_files(folder)) return;
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

// One transfer: the decisions taken on the answer's head, then the body written piece by piece.
class Transfer {
 public:
  // Only the id is copied. The other arguments are kept as references and must outlive the
  // transfer.
  Transfer(std::string_view cloud_id, const ByteReporter& report, const LibraryConnection& library,
           const DownloadPlace& place, const corvale_core::runtime::StopFlag& cancel)
      : cloud_id_(cloud_id), report_(report), library_(library), place_(place), cancel_(cancel) {}

  // Closes the part file before removing its folder, and also runs when the stream or a callback
  // throws. folder_ is empty until the folder exists, so a transfer refused earlier removes
  // nothing.
  ~Transfer() {
    close_part();
    if (!folder_.empty() && !(outcome_ && std::holds_alternative<Download::Downloaded>(outcome_->kind))) {
      remove_download_folder(folder_);
    }
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  void on_head(const http::Head& head) {
    status_ = head.status;
    // For an error status no folder is made; the body is collected in memory by on_piece and
    // finish reads the status.
    if (status_ < 200 || status_ > 299) return;
    if (auto refusal = prepare(head)) outcome_ = std::move(*refusal);
  }

  // False stops the transfer.
  bool on_piece(std::string_view piece) {
    if (outcome_) return false;
    // Past the limit the rest is dropped but the stream goes on, so the transfer still ends with
    // the status and not with a broken stream.
    if (status_ < 200 || status_ > 299) {
      if (error_body_.size() < kErrorBodyLimit) error_body_.append(piece.substr(0, kErrorBodyLimit - error_body_.size()));
      return true;
    }
    hasher_.update(piece);
    if (!write_all(piece)) return false;
    received_ += piece.size();
    // An unknown size is reported as 0.
    report_(received_, expected_.value_or(0));
    if (cancel_.stop_requested()) {
      outcome_ = Download{Download::Cancelled{}};
      return false;
    }
    // Tested after the piece is written and counted, so the remaining size is up to date.
    return keeps_reserve();
  }

  // The result once the stream ended (`streamed` is its outcome).
  Download finish(const std::expected<http::Head, http::Failure>& streamed) {
    // A stored outcome comes before the stream's own error: when on_piece stopped the transfer,
    // the reason is the one recorded here, such as a full drive, and not the interrupted stream.
    if (outcome_) return take();
    if (!streamed) return end_with(classify(streamed.error()));
    if (status_ == 401) return end_with({Download::Unauthorized{}});
    if (status_ == 404) return end_with(not_found_kind());
    // Also catches a status_ still at 0, when no head arrived.
    if (status_ < 200 || status_ > 299) {
      log::warn(kLogTarget, "the file download answered an error", {{"cloud_id", cloud_id_}, {"status", status_}});
      return end_with(failed(std::string(kCloudAnsweredErrorText)));
    }
    // A stop request that came after the last piece is honoured here, before the file is flushed
    // and renamed.
    if (cancel_.stop_requested()) return end_with({Download::Cancelled{}});
    // The data must be on disk and the descriptor closed before verify renames the file, so that
    // the final name never stands for a body that failed to be written.
    if (auto closed = flush_part(); !closed) return end_with(write_failure(cloud_id_, part_, closed.error()));
    return end_with(verify());
  }

  static constexpr std::string_view kCloudAnsweredErrorText = "The cloud answered with an error. Try again later.";

 private:
  Download end_with(Download result) {
    outcome_ = std::move(result);
    return take();
  }
  // Returns a copy: outcome_ stays filled because the destructor reads its kind to decide whether
  // the folder remains.
  Download take() { return *outcome_; }

  Download classify(const http::Failure& failure) {
    if (failure.kind == http::FailureKind::cancelled) return {Download::Cancelled{}};
    const std::string text = cloud_request_error_text(failure);
    // Unreachable ends the whole job, Failed only this file. A timeout while connecting is
    // Unreachable, but a timeout after that is Failed, since the cloud did answer the connection.
    // A connection that breaks without a timeout is Unreachable too, while errors in building the
    // request or following a redirect are Failed.
    const bool unreachable = failure.stage != http::Stage::build && failure.stage != http::Stage::redirect &&
                             (failure.is_connect() || !failure.is_timeout());
    if (unreachable) return {Download::Unreachable{text}};
    return failed(text);
  }

  Download not_found_kind() const {
    // A 404 has two meanings, told apart by the "error" text of its JSON body. A body that is no
    // JSON, no object or has another text counts as NotFound.
    auto parsed = json::parse_json_value(error_body_);
    if (parsed) {
      const auto* object = parsed->as_object();
      const auto* error = object ? object->find("error") : nullptr;
      const auto* text = error ? error->as_string() : nullptr;
      if (text && *text == kNotStoredError) return {Download::NotStored{}};
    }
    return {Download::NotFound{}};
  }

  // Steps from the headers to the opened part file; the refusal when one step refuses.
  std::optional<Download> prepare(const http::Head& head) {
    // Lowered because it is compared as text with the computed hash and used for the library
    // lookup. A blank header counts as no hash.
    if (auto hash = plain_header(head, "x-file-hash")) {
      std::string trimmed = corvale_core::ascii_lower(corvale_core::trim_white_space(*hash));
      if (!trimmed.empty()) expected_hash_ = std::move(trimmed);
    }
    auto disposition = plain_header(head, "content-disposition");
    auto name = disposition ? file_name_from_content_disposition(*disposition) : std::nullopt;
    if (!name) return failed(std::string(kFileNotNamed));
    auto checked = check_cloud_file_name(*name);
    if (!checked) {
      log::warn(kLogTarget, "the cloud's file name was refused", {{"cloud_id", cloud_id_}, {"error", checked.error()}});
      return failed(std::string(kUnsafeFileName));
    }
    expected_ = content_length(head);
    if (expected_hash_) {
      // Asks the library before any byte is written. The answer has three layers: the lock can
      // fail, the query can fail, and the session can be absent. When it is present, AlreadyHere
      // stops the transfer and the body is not saved.
      auto held = corvale_core::library::with_library_lock(library_, [&](db::Connection& c) {
        return corvale_core::library::import::find_live_session_by_file_hash(c, *expected_hash_);
      });
      if (!held) return failed(held.error());
      if (!*held) return failed(held->error().to_string());
      if (**held) return Download{Download::AlreadyHere{corvale_core::to_string(***held)}};
    }
    // The whole announced size is tested before a folder is made. Without an announced size, the
    // test waits for keeps_reserve.
    if (expected_) {
      if (auto refusal = check_free_space_for_copy(place_.sessions_dir, *expected_, place_.free_space)) {
        return failed(std::move(*refusal));
      }
    }
    return open_part(*checked);
  }

  std::optional<Download> open_part(const std::string& name) {
    // A new UUID for each transfer keeps downloads apart, even when the cloud gives two files the
    // same name.
    const fs::path folder = place_.staging_dir / corvale_core::to_string(corvale_core::new_uuid_v4());
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return write_failure(cloud_id_, folder, error);
    // Set only after the folder was created; from here on the destructor is responsible for
    // removing it.
    folder_ = folder;
    part_ = folder / kPartFileName;
    file_ = folder / name;
    if (auto allowed = corvale_core::library::refuse_installed_app_files(part_); !allowed) {
      return failed(allowed.error().message);
    }
    // O_NOFOLLOW refuses a symbolic link in place of the part file, O_CLOEXEC keeps the descriptor
    // from programs started later, and mode 0600 limits the file to its owner.
    fd_ = ::open(part_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return write_failure(cloud_id_, part_, std::error_code(errno, std::generic_category()));
    // Reports the start before the first byte, so the page can show the file while the body is
    // still on its way.
    report_(0, expected_.value_or(0));
    if (cancel_.stop_requested()) return Download{Download::Cancelled{}};
    // keeps_reserve has stored its refusal in outcome_; it is moved out here and on_head stores it
    // again.
    if (!keeps_reserve()) return std::move(outcome_);
    return std::nullopt;
  }

  bool write_all(std::string_view piece) {
    // One write may take only part of the piece: of 8192 bytes with 5000 written, the remaining
    // 3192 go round again. An interrupted call is repeated, and a write of 0 bytes is treated as
    // an input/output error so the loop cannot spin.
    while (!piece.empty()) {
      const ssize_t written = ::write(fd_, piece.data(), piece.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        const int code = written < 0 ? errno : EIO;
        outcome_ = write_failure(cloud_id_, part_, std::error_code(code, std::generic_category()));
        return false;
      }
      piece.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
  }

  // Tests the drive at the start and each time another step of bytes arrived: what remains of an
  // announced body, or nothing more when none was announced, must leave the reserve free.
  bool keeps_reserve() {
    // next_space_check_ starts at 0, so the first call, from open_part, always tests. After that,
    // pieces pass without a test until the count reaches the next step.
    if (received_ < next_space_check_) return true;
    next_space_check_ = received_ + kFreeSpaceCheckStep;
    // With 1000 bytes announced and 400 received, room for 600 is asked for. If more arrived than
    // announced, 0 is used, because the unsigned subtraction would wrap to a huge number.
    auto refusal = expected_ ? check_free_space_for_copy(place_.sessions_dir,
                                                         *expected_ > received_ ? *expected_ - received_ : 0,
                                                         place_.free_space)
                             : check_free_space_for_unknown_size(place_.sessions_dir, place_.free_space);
    if (refusal) {
      outcome_ = failed(std::move(*refusal));
      return false;
    }
    return true;
  }

  std::expected<void, std::error_code> flush_part() {
    if (::fsync(fd_) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    // fd_ is cleared before the close result is known, so the destructor cannot close the same
    // number again, which might by then belong to another file. When fsync fails, fd_ is kept and
    // the destructor closes it.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    return {};
  }

  void close_part() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

  Download verify() {
    // Any difference fails, a body longer than announced as well as a shorter one. Without an
    // announced size this test is skipped.
    if (expected_ && received_ != *expected_) {
      log::warn(kLogTarget, "the file download was short",
                {{"cloud_id", cloud_id_}, {"received", received_}, {"expected", *expected_}});
      return failed(std::string(kDownloadShort));
    }
    const auto digest = hasher_.finish();
    const std::string hash = corvale_core::to_hex(digest);
    // Without a hash from the cloud the file is accepted on its length alone.
    if (!expected_hash_) {
      log::info(kLogTarget, "the cloud sent no hash for this file; the import's own duplicate check applies",
                {{"cloud_id", cloud_id_}});
    } else if (*expected_hash_ != hash) {
      log::warn(kLogTarget, "the downloaded file does not match the cloud's hash",
                {{"cloud_id", cloud_id_}, {"cloud_hash", *expected_hash_}, {"hash", hash}});
      return failed(std::string(kDownloadHashMismatch));
    }
    std::error_code error;
    if (!corvale_core::library::refuse_installed_app_files(part_) ||
        !corvale_core::library::refuse_installed_app_files(file_)) {
      error = std::make_error_code(std::errc::permission_denied);
    } else {
      // Both paths lie in the same folder, so this is a plain rename without copying, and the
      // cloud's name appears only on a complete file that passed the checks above.
      fs::rename(part_, file_, error);
    }
    if (error) return write_failure(cloud_id_, file_, error);
    return {Download::Downloaded{folder_, file_}};
  }

  std::string cloud_id_;
  const ByteReporter& report_;
  const LibraryConnection& library_;
  const DownloadPlace& place_;
  const corvale_core::runtime::StopFlag& cancel_;

  std::uint16_t status_ = 0;
  std::string error_body_;
  std::optional<std::string> expected_hash_;
  // Never holds 0, as content_length gives none for it.
  std::optional<std::uint64_t> expected_;
  fs::path folder_;
  fs::path part_;
  fs::path file_;
  int fd_ = -1;
  corvale_core::Sha256 hasher_;
  std::uint64_t received_ = 0;
  std::uint64_t next_space_check_ = 0;
  std::optional<Download> outcome_;
};

}  // namespace

// An extended "filename*=" name wins over a plain "filename=" wherever it stands. From attachment;
// filename="a.bin"; filename*=UTF-8''b%20c.bin the plain part sets the candidate a.bin, then the
// extended part returns "b c.bin". If several plain names are given, the last one that is not
// empty is used.
std::optional<std::string> file_name_from_content_disposition(std::string_view value) {
  std::optional<std::string> candidate;
  std::size_t start = 0;
  while (start <= value.size()) {
    // When no ";" is left, find gives npos, the largest value, and min turns it into the end of
    // the text.
    const std::size_t end = std::min(value.find(';', start), value.size());
    const std::string_view part = corvale_core::trim_white_space(value.substr(start, end - start));
    start = end + 1;
    if (starts_with_ignoring_case(part, "filename*=")) {
      std::string_view rest = part.substr(10);
      if (const auto quotes = rest.find("''"); quotes != std::string_view::npos) rest.remove_prefix(quotes + 2);
      // Decoded bytes need not be valid UTF-8, so they are repaired before use. An empty name does
      // not return, which leaves the plain name to be used.
      std::string name = corvale_core::utf8_lossy(percent_decode_lenient(rest));
      if (!name.empty()) return name;
    } else if (starts_with_ignoring_case(part, "filename=")) {
      std::string_view rest = corvale_core::trim_white_space(part.substr(9));
      // The size test keeps a single quote mark from counting as both the opening and the closing
      // one.
      if (rest.size() > 1 && rest.front() == '"' && rest.back() == '"') rest = rest.substr(1, rest.size() - 2);
      if (!rest.empty()) candidate = std::string(rest);
    }
    if (end == value.size()) break;
  }
  return candidate;
}

CloudFileDownload download_cloud_session_file(const CloudClient& client, std::string_view cloud_id,
                                              const ByteReporter& report, const LibraryConnection& library,
                                              const DownloadPlace& place,
                                              const corvale_core::runtime::StopFlag& cancel,
                                              ServerCompatState& compat) {
  const http::Request request = cloud_request(
      client, "GET", "/sessions/" + encode_path_segment(cloud_id) + "/file", RequestFamily::account);
  // Waits for the server check before anything is sent. A refusal is given as Unreachable, which
  // makes the job stop instead of trying the next file.
  if (!await_server_release_check(compat, request.url)) return {Download::Unreachable{std::string(kReleaseMismatch)}};
  // Must live until finish has returned, since both callbacks refer to it and its destructor
  // cleans up the folder.
  Transfer transfer(cloud_id, report, library, place, cancel);
  auto streamed = client.http.stream(
      request,
      [&](const http::Head& head) {
        note_cloud_answer(head);
        transfer.on_head(head);
      },
      [&](std::string_view piece) { return transfer.on_piece(piece); }, &cancel);
  return transfer.finish(streamed);
}

}  // namespace corvale_desktop::cloud::sessions
