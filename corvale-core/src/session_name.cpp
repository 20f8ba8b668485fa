/*
 * Builds and takes apart the texts used as names: it removes the staging prefix from a logger file
 * name, folds date, time, track, driver and note into one name, and splits a trailing number off a
 * text. Track and driver go through an ASCII slug, while the note keeps its own characters apart
 * from controls and slashes. The functions keep no state.
 */
#include "session_name.hpp"

#include <unicode/utf8.h>

#include <cstdio>

#include "base/text.hpp"
#include "base/uuid.hpp"

namespace corvale_core {

namespace {

constexpr std::size_t kUuidTextSize = 36;
// Prefix, UUID and one hyphen come before the logger's own file name.
constexpr std::size_t kStagedNameStart = kDeviceStagingPrefix.size() + kUuidTextSize + 1;
constexpr std::size_t kMaxSlugBytes = 32;
constexpr std::size_t kSlugWordCutFrom = 16;
constexpr std::size_t kMaxNoteBytes = 64;
constexpr std::size_t kMostNumberDigits = 6;

bool is_ascii_alnum(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The C0 controls, DEL and the C1 controls.
bool is_control(char32_t c) { return c <= 31 || (c >= 127 && c <= 159); }

// The letters an accented Latin-1 letter folds to; empty for every other character.
std::string_view fold_accent(char32_t c) {
  if (c >= 0xC0 && c <= 0xC5) return "A";
  if (c >= 0xE0 && c <= 0xE5) return "a";
  if (c >= 0xC8 && c <= 0xCB) return "E";
  if (c >= 0xE8 && c <= 0xEB) return "e";
  if (c >= 0xCC && c <= 0xCF) return "I";
  if (c >= 0xEC && c <= 0xEF) return "i";
  if (c >= 0xD2 && c <= 0xD6) return "O";
  if (c >= 0xF2 && c <= 0xF6) return "o";
  if (c >= 0xD9 && c <= 0xDC) return "U";
  if (c >= 0xF9 && c <= 0xFC) return "u";
  switch (c) {
    case 0xC7:
      return "C";
    case 0xE7:
      return "c";
    case 0xD1:
      return "N";
    case 0xF1:
      return "n";
    case 0xDF:
      return "ss";
    default:
      return {};
  }
}

// Calls `visit` with each code point of a UTF-8 text (an invalid sequence as a negative value).
template <typename Visit>
void for_each_code_point(std::string_view text, Visit visit) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t at = 0; at < length;) {
    const std::int32_t start = at;
    UChar32 c = 0;
    // Moves `at` past the whole sequence, also when it is invalid, so the loop always advances and
    // start to `at` spans the bytes passed on.
    U8_NEXT(bytes, at, length, c);
    visit(c, text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
  }
}

// Trimmed again after the filter because a removed character can expose white space: "/ wet"
// leaves " wet" and then "wet". Invalid sequences have a negative code point and are kept as they
// stand.
std::string note_part(std::string_view note) {
  std::string kept;
  for_each_code_point(trim_white_space(note), [&](UChar32 c, std::string_view bytes) {
    if (c >= 0 && (is_control(static_cast<char32_t>(c)) || c == '/' || c == '\\')) return;
    kept.append(bytes);
  });
  return std::string(cut_utf8(trim_white_space(kept), kMaxNoteBytes));
}

std::string two_digits(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u", value);
  return text;
}

}  // namespace

std::string to_string(const StagingNameError& error) {
  return "The logger file name \"" + error.file_name + "\" is not a plain file name.";
}

// A name that is not the prefix, a UUID, a hyphen and at least one more byte is returned
// unchanged; only what follows a genuine prefix is checked and can fail.
std::expected<std::string, StagingNameError> strip_device_staging_prefix(std::string_view name) {
  if (name.size() <= kStagedNameStart || !name.starts_with(kDeviceStagingPrefix) ||
      name[kStagedNameStart - 1] != '-') {
    return std::string(name);
  }
  const std::string_view uuid = name.substr(kDeviceStagingPrefix.size(), kUuidTextSize);
  // Of the UUID texts, only the hyphenated form has 36 characters.
  if (!parse_uuid(uuid)) return std::string(name);
  const std::string_view file_name = name.substr(kStagedNameStart);
  // The explicit length 3 keeps the NUL in the search set; a plain literal would end before it.
  // ".." is refused anywhere, so "a..b" fails too.
  if (file_name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos ||
      file_name.find("..") != std::string_view::npos) {
    return std::unexpected(StagingNameError{std::string(file_name)});
  }
  return std::string(file_name);
}

// A separator is only noted in `gap` and written as a hyphen before the next letter or digit. Runs
// therefore collapse into one hyphen and none appears at either end: " São  Paulo!" becomes
// "Sao-Paulo". Case is kept.
std::string name_slug(std::string_view text) {
  std::string slug;
  bool gap = false;
  auto write = [&](char c) {
    if (!is_ascii_alnum(static_cast<unsigned char>(c))) {
      gap = true;
      return;
    }
    if (gap && !slug.empty()) slug += '-';
    gap = false;
    slug += c;
  };
  for_each_code_point(trim_white_space(text), [&](UChar32 c, std::string_view) {
    // Apostrophes vanish without leaving a gap, so "King's" becomes "Kings" and not "King-s".
    if (c == 0x27 || c == 0x2019) return;
    if (const std::string_view folded = c > 0 ? fold_accent(static_cast<char32_t>(c)) : std::string_view{};
        !folded.empty()) {
      for (char f : folded) write(f);
      return;
    }
    // NUL stands for any other character; it is not alphanumeric, so it opens a gap.
    write(c >= 0 && c < 0x80 ? static_cast<char>(c) : '\0');
  });
  if (slug.size() > kMaxSlugBytes) {
    // Must be read before the resize drops that byte. A cut inside a word goes back to the last
    // hyphen if that leaves at least 16 bytes: a hyphen at 20 gives 20 bytes, while one at 10
    // keeps the cut at 32.
    const bool splits_word = is_ascii_alnum(static_cast<unsigned char>(slug[kMaxSlugBytes]));
    slug.resize(kMaxSlugBytes);
    const std::size_t dash = slug.rfind('-');
    if (splits_word && dash != std::string::npos && dash >= kSlugWordCutFrom) slug.resize(dash);
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug;
}

std::optional<std::string> fold_session_name(const SessionNameParts& parts) {
  std::string name;
  char date[32];
  std::snprintf(date, sizeof date, "%04d-%02u-%02u", static_cast<int>(parts.date.year()),
                static_cast<unsigned>(parts.date.month()), static_cast<unsigned>(parts.date.day()));
  name = date;
  bool more = false;
  auto add = [&](std::string_view part) {
    // A part that folds to nothing, such as a track named "!!!", adds no underscore and does not
    // count as content.
    if (part.empty()) return;
    name += '_';
    name += part;
    more = true;
  };
  if (parts.time_of_day) add(two_digits(parts.time_of_day->hour) + two_digits(parts.time_of_day->minute));
  if (parts.track) add(name_slug(*parts.track));
  if (parts.driver) add(name_slug(*parts.driver));
  if (parts.note) add(note_part(*parts.note));
  // The date alone is not enough for a name; at least one other part must have been added.
  if (!more) return std::nullopt;
  return name;
}

// "Race 12" gives "Race" and 12, while "Race12", "12" and a number of seven digits give none.
// Leading zeros are lost: "Race 007" gives 7.
std::optional<std::pair<std::string, std::uint32_t>> split_name_number(std::string_view text) {
  text = trim_white_space(text);
  std::size_t digits = 0;
  while (digits < text.size() && text[text.size() - 1 - digits] >= '0' &&
         text[text.size() - 1 - digits] <= '9')
    ++digits;
  // Text beyond the digits is required so that the index of the space cannot wrap below zero, and
  // six digits at most keep the number within 32 bits.
  if (digits == 0 || digits > kMostNumberDigits || digits == text.size()) return std::nullopt;
  const std::size_t space = text.size() - digits - 1;
  if (text[space] != ' ') return std::nullopt;
  const std::string_view base = trim_white_space_end(text.substr(0, space));
  if (base.empty()) return std::nullopt;
  std::uint32_t number = 0;
  for (char c : text.substr(space + 1)) number = number * 10 + static_cast<std::uint32_t>(c - '0');
  return std::pair{std::string(base), number};
}

std::expected<std::optional<std::string>, library::journal::LabelError> check_optional_label(
    const std::optional<std::string>& label) {
  // An absent label is a success that holds nothing, not an error.
  if (!label) return std::nullopt;
  return library::journal::validate_session_label(*label);
}

}  // namespace corvale_core
