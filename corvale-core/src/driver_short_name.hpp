#pragma once

// A person's name in parts and a driver's three-character short name: the full name built from
// its parts, the first word and the rest of a free-text name, the key under which two names are
// the same, the "(2nd)" numbering of a name already in use, and the deterministic derivation of
// short names. Pure functions; the caller gives the short names and names already taken.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvale_core::driver_short_name {

// ---------------------------------------------------------------------------------------------
// Name parts

// The parts that hold something, in the order first, middle, last: each trimmed of Unicode white
// space, empty parts left out; white space inside a part stays.
std::vector<std::string> present_name_parts(std::optional<std::string_view> first_name,
                                            std::optional<std::string_view> middle_names,
                                            std::optional<std::string_view> last_name);

// The present parts joined with one blank.
std::string join_name_parts(std::optional<std::string_view> first_name, std::optional<std::string_view> middle_names,
                            std::optional<std::string_view> last_name);

// Every white-space-separated word of the three parts, in order, joined by single blanks.
std::string collapse_name_whitespace(std::string_view first_name, std::optional<std::string_view> middle_names,
                                     std::optional<std::string_view> last_name);

// The text trimmed and lower-cased by the full Unicode mapping: two names with the same key are
// the same name.
std::string name_key(std::string_view text);

// The first word of the trimmed name (up to the first white space) and the rest, trimmed, or none
// when nothing follows.
std::pair<std::string, std::optional<std::string>> split_first_name(std::string_view full_name);

// "th" for 11 to 13 modulo 100, else "st", "nd", "rd" for 1, 2, 3 modulo 10, else "th".
std::string_view ordinal_suffix(std::uint64_t n);

// The part without trailing white space and without a trailing repeat marker such as " (2nd)"
// (a number of 2 or more with its own suffix, letters in any case).
std::string strip_repeat_marker(std::string_view part);

struct NameParts {
  std::string first;
  std::optional<std::string> middle;
  std::optional<std::string> last;

  bool operator==(const NameParts&) const = default;
};

// The parts trimmed, with the repeat marker of the last filled part removed.
NameParts base_name_parts(std::string_view first, std::optional<std::string_view> middle,
                          std::optional<std::string_view> last);

// The base parts with the lowest repeat marker (from "(2nd)" on) on the last filled part whose full
// name's key is not among the names in use.
NameParts next_free_numbered_name(std::string_view first, std::optional<std::string_view> middle,
                                  std::optional<std::string_view> last, std::span<const std::string> names_in_use);

// ---------------------------------------------------------------------------------------------
// Short names

// The letters of a name as upper-case A-Z: ASCII letters upper-cased, the Latin letters of the fold
// table turned into their base letters (Æ into AE, ß into S), everything else dropped.
std::string fold_name_letters(std::string_view text);

// Exactly n characters: the text's first n, then the fill's from its start, then "X".
std::string pad_letters(std::string_view text, std::string_view fill, std::size_t n);

using TakenShortNames = std::set<std::string, std::less<>>;

// The first of the 24 candidates of the name that is not taken, else the first free three-character
// text from AAA on (letters, then digits, at the end), else "XXX". Taken names compare exactly.
std::string derive_driver_short_name(std::string_view first_name, std::optional<std::string_view> rest,
                                     const TakenShortNames& taken);

// A map from a name key to a short name.
using ShortNameMap = std::map<std::string, std::string, std::less<>>;

// The known map extended with a short name for each name text whose key it does not hold yet, in
// the given order; the known map's short names count as taken. Blank names get no entry.
ShortNameMap assign_pilot_short_names(ShortNameMap known, TakenShortNames taken,
                                      std::span<const std::string> names);

// That map with the short name each name was given: empty where the name was passed over (blank,
// its key known or met before in the order).
struct PilotShortNames {
  ShortNameMap map;
  std::vector<std::string> each;
};
PilotShortNames assign_each_pilot_short_name(ShortNameMap known, TakenShortNames taken,
                                             std::span<const std::string> names);

// Goes on giving short names as assign_each_pilot_short_name gives them, after the names that
// `so_far` was made for (with no taken set of its own): each name in turn whose key the map does
// not hold yet gets the first free short name, every short name in the map taken, and is added to
// it. The short name each name was given, empty where it was passed over.
std::vector<std::string> add_pilot_short_names(ShortNameMap& so_far, std::span<const std::string> names);

}  // namespace corvale_core::driver_short_name
