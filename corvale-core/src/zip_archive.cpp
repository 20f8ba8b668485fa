/*
 * Opens a zip held in memory through libzip and adds a check of its own on the local headers.
 * Opening stores the libzip handle, then walks the central directory once in the raw bytes to note
 * where each entry's local header starts. Opening or reading an entry first tests the header at
 * that noted place and only then asks libzip for the entry. The handle and the noted offsets both
 * refer to the caller's bytes, which are not copied.
 */
#include "zip_archive.hpp"

#include <zip.h>

#include <array>

#include "base/text.hpp"
#include "le_bytes.hpp"

namespace corvale_core {

namespace {

zip_t* as_zip(void* archive) { return static_cast<zip_t*>(archive); }

// The characters of code page 437 from byte 0x80 on; the lower half is ASCII.
constexpr std::array<const char*, 128> kCp437High{
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å", "É", "æ", "Æ",
    "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ", "á", "í", "ó", "ú", "ñ", "Ñ",
    "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»", "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕",
    "╣", "║", "╗", "╝", "╜", "╛", "┐", "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦",
    "╠", "═", "╬", "╧", "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐",
    "▀", "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩", "≡", "±",
    "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", " ",
};

// The bounds test comes first, so a position past the end is a plain mismatch. Positions come from
// 32-bit fields or from the span's own size, so the 64-bit sum cannot wrap.
bool signature_at(std::span<const std::uint8_t> bytes, std::uint64_t at, std::uint32_t signature) {
  return at + 4 <= bytes.size() && read_le<std::uint32_t>(bytes, at) == signature;
}

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndRecord = 0x06054b50;
constexpr std::uint64_t kLocalHeaderSize = 30;
constexpr std::uint64_t kCentralHeaderSize = 46;
constexpr std::uint64_t kEndRecordSize = 22;
constexpr std::uint64_t kLongestComment = 65535;

// The local header offsets of the `entries` central headers that the directory at `offset` holds.
std::optional<std::vector<std::uint64_t>> walk_directory(std::span<const std::uint8_t> bytes,
                                                         std::uint64_t offset, std::uint64_t entries) {
  std::vector<std::uint64_t> offsets;
  // The caller has matched `entries` against a 16-bit field, so at most 65,535 places are
  // reserved.
  offsets.reserve(entries);
  for (std::uint64_t k = 0; k < entries; ++k) {
    if (offset + kCentralHeaderSize > bytes.size() || !signature_at(bytes, offset, kCentralHeader))
      return std::nullopt;
    offsets.push_back(read_le<std::uint32_t>(bytes, offset + 42));
    // A central header is 46 fixed bytes followed by name, extra field and comment, whose lengths
    // stand at 28, 30 and 32. With an 8-byte name and nothing else, the next header starts 54
    // bytes on.
    offset += kCentralHeaderSize + read_le<std::uint16_t>(bytes, offset + 28) +
              read_le<std::uint16_t>(bytes, offset + 30) + read_le<std::uint16_t>(bytes, offset + 32);
  }
  return offsets;
}

// The local header offsets of the archive's entries: from the last end record, within a comment's
// reach of the end, whose directory holds that many entries.
std::vector<std::uint64_t> local_header_offsets(std::span<const std::uint8_t> bytes, std::uint64_t entries) {
  if (bytes.size() < kEndRecordSize) return {};
  const std::uint64_t lowest =
      bytes.size() > kEndRecordSize + kLongestComment ? bytes.size() - kEndRecordSize - kLongestComment : 0;
  // The decrement inside the test makes the loop visit size - 22 down to `lowest`, both included.
  // For a 22-byte file `at` starts at 1, is tested and lowered to 0, and position 0 is the one
  // place looked at.
  for (std::uint64_t at = bytes.size() - kEndRecordSize + 1; at-- > lowest;) {
    // The count must equal libzip's, so that an index means the same entry in both listings. A
    // signature that merely occurs inside a comment tends to fail here or in the walk, and the
    // search goes on towards the front.
    if (!signature_at(bytes, at, kEndRecord) || read_le<std::uint16_t>(bytes, at + 10) != entries) continue;
    if (auto offsets = walk_directory(bytes, read_le<std::uint32_t>(bytes, at + 16), entries))
      return std::move(*offsets);
  }
  return {};
}

// Closes the entry on every way out of a method, including early error returns. Copying is deleted
// because two owners would close the same handle twice.
struct ZipFile {
  explicit ZipFile(zip_file_t* file) : file(file) {}
  ~ZipFile() {
    if (file != nullptr) zip_fclose(file);
  }
  ZipFile(const ZipFile&) = delete;
  ZipFile& operator=(const ZipFile&) = delete;

  zip_file_t* file;
};

}  // namespace

// Discarding frees the handle and its source without writing, which fits an archive opened
// read-only.
void ZipArchive::Close::operator()(void* archive) const { zip_discard(as_zip(archive)); }

std::expected<ZipArchive, std::string> ZipArchive::open(std::span<const std::uint8_t> bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer; the memory stays the caller's.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(std::move(text));
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    // A successful open takes over the source, but a failed one leaves it to the caller, so it is
    // freed on this path only. The text is copied before `zip_error_fini` releases the error's
    // storage.
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(std::move(text));
  }
  zip_error_fini(&error);
  return ZipArchive(archive, bytes);
}

ZipArchive::ZipArchive(void* archive, std::span<const std::uint8_t> bytes)
    : archive_(archive), bytes_(bytes) {
  // Runs in the body because `entry_count` needs `archive_` to be set already.
  local_headers_ = local_header_offsets(bytes_, entry_count());
}

std::uint64_t ZipArchive::entry_count() const {
  const zip_int64_t count = zip_get_num_entries(as_zip(archive_.get()), 0);
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

std::optional<std::string> ZipArchive::entry_name(std::uint64_t index) const {
  const char* raw = zip_get_name(as_zip(archive_.get()), index, ZIP_FL_ENC_RAW);
  if (raw == nullptr) return std::nullopt;
  const std::string_view bytes(raw);
  // The bytes themselves decide, not the entry's encoding flag. A lone 0x81 is not valid UTF-8 and
  // becomes "ü"; plain ASCII passes unchanged.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return decode_cp437(bytes);
}

bool ZipArchive::local_header_reads(std::uint64_t index) const {
  // libzip takes the local header's lengths without testing its signature.
  if (index >= local_headers_.size()) return true;
  const std::uint64_t at = local_headers_[index];
  if (!signature_at(bytes_, at, kLocalHeader) || at + kLocalHeaderSize > bytes_.size()) return false;
  // Name and extra field must also fit in the file. A header at 100 with an 8-byte name and no
  // extra field needs at least 138 bytes.
  return at + kLocalHeaderSize + read_le<std::uint16_t>(bytes_, at + 26) +
             read_le<std::uint16_t>(bytes_, at + 28) <=
         bytes_.size();
}

bool ZipArchive::entry_opens(std::uint64_t index) const {
  if (!local_header_reads(index)) return false;
  // Asking for the compressed data needs no decompressor, so damage inside the data shows up only
  // in `read_entry`.
  const ZipFile file(zip_fopen_index(as_zip(archive_.get()), index, ZIP_FL_COMPRESSED));
  return file.file != nullptr;
}

std::expected<std::vector<std::uint8_t>, std::string> ZipArchive::read_entry(std::uint64_t index,
                                                                             std::uint64_t max_bytes) const {
  if (!local_header_reads(index))
    return std::unexpected(std::string("Not a zip archive: broken local file header"));
  zip_t* archive = as_zip(archive_.get());
  const ZipFile file(zip_fopen_index(archive, index, 0));
  if (file.file == nullptr) return std::unexpected(std::string(zip_strerror(archive)));
  std::vector<std::uint8_t> bytes;
  // Room for the size the directory states, never past the cap (untouched room costs nothing).
  zip_stat_t stat;
  zip_stat_init(&stat);
  // The size counts only when libzip marks it as valid. It serves as a reservation and does not
  // steer the loop below.
  if (zip_stat_index(archive, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0) {
    bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(stat.size, max_bytes)));
  }
  std::vector<std::uint8_t> chunk(65536);
  while (bytes.size() < max_bytes) {
    // The last request shrinks to what the cap leaves: with a cap of 100,000 the requests are at
    // most 65,536 and then 34,464 bytes. Reaching the cap is no error, so a caller that must
    // notice a longer entry has to ask for one byte more than it accepts.
    const std::uint64_t want = std::min<std::uint64_t>(chunk.size(), max_bytes - bytes.size());
    const zip_int64_t got = zip_fread(file.file, chunk.data(), want);
    if (got < 0) return std::unexpected(std::string(zip_file_strerror(file.file)));
    if (got == 0) break;
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
  }
  return bytes;
}

std::string decode_cp437(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // Plain char may be signed; without the cast 0x80 could compare as negative and be copied as
    // ASCII instead of becoming "Ç".
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      text += c;
    } else {
      text += kCp437High[b - 0x80];
    }
  }
  return text;
}

// Returns a view into the caller's text. "a/b.drk" gives "b.drk", and a directory name such as
// "a/" gives an empty view.
std::string_view zip_base_name(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

}  // namespace corvale_core
