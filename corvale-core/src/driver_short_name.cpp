/*
 * Turns name texts into comparison keys, numbered variants and three-character short names. Names
 * are compared through name_key, both against the short name maps and against the names in use in
 * next_free_numbered_name. A short name comes from folding the first word and the rest to A-Z,
 * trying texts built from those letters, then walking a fixed list of fallback texts. The batch
 * functions mark each short name as taken before deriving the next, so their result depends on the
 * order of the names. No state outlives a call: DerivedSoFar and TakenCandidates are built anew
 * each time.
 */
#include "driver_short_name.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <unordered_set>

#include "base/text.hpp"
#include "base/text_order.hpp"

namespace corvale_core::driver_short_name {

// ---------------------------------------------------------------------------------------------
// Name parts

std::vector<std::string> present_name_parts(std::optional<std::string_view> first_name,
                                            std::optional<std::string_view> middle_names,
                                            std::optional<std::string_view> last_name) {
  std::vector<std::string> out;
  for (const auto& part : {first_name, middle_names, last_name}) {
    if (!part) continue;
    const std::string_view trimmed = trim_white_space(*part);
    // Copies the trimmed view, so the result does not depend on the caller's texts staying alive.
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

std::string join_name_parts(std::optional<std::string_view> first_name, std::optional<std::string_view> middle_names,
                            std::optional<std::string_view> last_name) {
  std::string out;
  for (const std::string& part : present_name_parts(first_name, middle_names, last_name)) {
    // Parts are never empty, so an empty `out` means the first part: "Ann", " " and "Lee" give
    // "Ann Lee" with one blank.
    if (!out.empty()) out += ' ';
    out += part;
  }
  return out;
}

std::string collapse_name_whitespace(std::string_view first_name, std::optional<std::string_view> middle_names,
                                     std::optional<std::string_view> last_name) {
  std::string out;
  // Appends the words of one part. `in_word` starts false for each part, so a part boundary
  // separates words just as white space does: "Ann " and "Marie  Lee" give "Ann Marie Lee".
  auto add_words = [&out](std::string_view part) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(part.data());
    const auto length = static_cast<std::int32_t>(part.size());
    bool in_word = false;
    std::int32_t i = 0;
    while (i < length) {
      const std::int32_t at = i;
      UChar32 c = 0;
      // Moves `i` past one whole character while `at` keeps its start. Ill-formed bytes give a
      // negative `c`; they count as part of a word and are copied unchanged.
      U8_NEXT(bytes, i, length, c);
      if (c >= 0 && is_white_space(static_cast<char32_t>(c))) {
        in_word = false;
        continue;
      }
      if (!in_word && !out.empty()) out += ' ';
      in_word = true;
      out.append(part.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(i - at)));
    }
  };
  add_words(first_name);
  if (middle_names) add_words(*middle_names);
  if (last_name) add_words(*last_name);
  return out;
}

// Only the ends are trimmed, so "Ann  Lee" with two blanks and "Ann Lee" have different keys. A
// blank text gives an empty key, which the batch functions pass over.
std::string name_key(std::string_view text) { return to_lower(trim_white_space(text)); }

// " Ann  Lee Smith " gives "Ann" and "Lee Smith". A blank name gives an empty first word and no
// rest.
std::pair<std::string, std::optional<std::string>> split_first_name(std::string_view full_name) {
  const std::string_view name = trim_white_space(full_name);
  std::size_t at = 0;
  while (at < name.size()) {
    UChar32 c = 0;
    // `next` runs one character ahead and `at` follows only when that character is not white
    // space, so the loop leaves `at` at the end of the first word.
    std::size_t next = at;
    U8_NEXT(name.data(), next, name.size(), c);
    if (c >= 0 && is_white_space(static_cast<char32_t>(c))) break;
    at = next;
  }
  std::string first(name.substr(0, at));
  const std::string_view rest = trim_white_space(name.substr(at));
  if (rest.empty()) return {std::move(first), std::nullopt};
  return {std::move(first), std::string(rest)};
}

std::string_view ordinal_suffix(std::uint64_t n) {
  // Holds the last two digits, so 112 gives "th" although it ends in 2, while 122 gives "nd".
  const std::uint64_t hundreds = n % 100;
  if (hundreds >= 11 && hundreds <= 13) return "th";
  switch (n % 10) {
    case 1:
      return "st";
    case 2:
      return "nd";
    case 3:
      return "rd";
    default:
      return "th";
  }
}

namespace {

// Must keep the form that strip_repeat_marker recognises; otherwise numbering an already numbered
// name would stack a second marker on it.
std::string repeat_marker(std::uint64_t n) {
  return "(" + std::to_string(n) + std::string(ordinal_suffix(n)) + ")";
}

// A trimmed copy, or none for a missing or blank text, so callers need not tell the two apart.
std::optional<std::string> present(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

// Removes one marker at most: "Lee (2nd) (3rd)" becomes "Lee (2nd)". A text that is nothing but a
// marker becomes empty, which base_name_parts has to handle.
std::string strip_repeat_marker(std::string_view part) {
  const std::string_view text = trim_white_space_end(part);
  if (!text.ends_with(')')) return std::string(text);
  const std::size_t open = text.rfind('(', text.size() - 1);
  if (open == std::string_view::npos) return std::string(text);
  const std::string_view inside = text.substr(open + 1, text.size() - open - 2);
  std::uint32_t n = 0;
  const auto [end, error] = std::from_chars(inside.data(), inside.data() + inside.size(), n);
  if (error != std::errc() || end == inside.data()) return std::string(text);
  // Writing the number out again and comparing accepts just the exact form: "(2ND)" passes, while
  // "(2th)", "(02nd)" and "(1st)" stay part of the name.
  if (n < 2 || ascii_lower(inside) != std::to_string(n) + std::string(ordinal_suffix(n))) return std::string(text);
  return std::string(trim_white_space_end(text.substr(0, open)));
}

// Looks for the last part that still holds text once its marker is gone. A last name of just
// "(2nd)" is dropped and the middle part is stripped instead; the first name is stripped only when
// neither of the others remains.
NameParts base_name_parts(std::string_view first, std::optional<std::string_view> middle,
                          std::optional<std::string_view> last) {
  const std::optional<std::string> middle_part = present(middle);
  if (last) {
    const std::string stripped(trim_white_space(strip_repeat_marker(trim_white_space(*last))));
    if (!stripped.empty()) return {std::string(trim_white_space(first)), middle_part, stripped};
  }
  if (middle_part) {
    const std::string stripped(trim_white_space(strip_repeat_marker(*middle_part)));
    if (!stripped.empty()) return {std::string(trim_white_space(first)), stripped, std::nullopt};
  }
  return {std::string(trim_white_space(strip_repeat_marker(first))), std::nullopt, std::nullopt};
}

// Numbering starts again from the bare name: "Ann" and "Lee (3rd)" with "Ann Lee (2nd)" in use
// give the base "Lee", find 2 taken and return "Lee (3rd)".
NameParts next_free_numbered_name(std::string_view first, std::optional<std::string_view> middle,
                                  std::optional<std::string_view> last, std::span<const std::string> names_in_use) {
  std::set<std::string, std::less<>> in_use;
  for (const std::string& name : names_in_use) in_use.insert(name_key(name));
  const NameParts base = base_name_parts(first, middle, last);
  for (std::uint64_t n = 2;; ++n) {
    NameParts numbered = base;
    // A reference into the copy `numbered`, so each round marks a fresh copy of the base and
    // markers do not pile up.
    std::string& part = numbered.last ? *numbered.last : numbered.middle ? *numbered.middle : numbered.first;
    // An empty part, possible when the whole name is blank, becomes the marker alone without a
    // leading blank.
    part = part.empty() ? repeat_marker(n) : part + " " + repeat_marker(n);
    // The loop ends because every `n` gives a different key and the names in use are finite. With
    // none in use, 2 is returned without building a key.
    if (in_use.empty() || !in_use.contains(name_key(join_name_parts(numbered.first, numbered.middle, numbered.last))))
      return numbered;
  }
}

// ---------------------------------------------------------------------------------------------
// Short names

namespace {

// Each element of `from` is one whole code point, so a search in it cannot match half a letter;
// `to` may hold more than one base letter.
struct Fold {
  std::u32string_view from;
  std::string_view to;
};

// The Latin letters that fold to base letters; every other non-ASCII character is dropped.
constexpr Fold kFolds[] = {
    {U"ÀÁÂÃÄÅàáâãäåĄą", "A"},
    {U"Ææ", "AE"},
    {U"ÇçĆćČč", "C"},
    {U"Ďď", "D"},
    {U"ÈÉÊËèéêëĘę", "E"},
    {U"ÌÍÎÏìíîï", "I"},
    {U"Łł", "L"},
    {U"ÑñŃń", "N"},
    {U"ÒÓÔÕÖØòóôõöøŐő", "O"},
    {U"Řř", "R"},
    {U"ßŚśŞşŠš", "S"},
    {U"ŤťȚț", "T"},
    {U"ÙÚÛÜùúûüŰű", "U"},
    {U"Ýýÿ", "Y"},
    {U"ŹźŻżŽž", "Z"},
};

// An empty result means the character has no entry, and appending it drops the character.
std::string_view fold_letter(char32_t c) {
  for (const Fold& fold : kFolds) {
    if (fold.from.find(c) != std::u32string_view::npos) return fold.to;
  }
  return {};
}

char letter_at(std::string_view letters, std::size_t index) {
  return index < letters.size() ? letters[index] : 'X';
}

}  // namespace

// A letter written as "e" plus a combining accent still gives "E": the ASCII letter is kept and
// the mark, not being in the table, is dropped.
std::string fold_name_letters(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    UChar32 c = 0;
    U8_NEXT(text.data(), at, text.size(), c);
    if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c);
    } else if (c > 0x7F) {
      // Ill-formed bytes give a negative `c` and fail the test above, as do ASCII digits and
      // punctuation, so they leave no trace in the result.
      out += fold_letter(static_cast<char32_t>(c));
    }
  }
  return out;
}

// The fill is read from its own start, whatever the text already used: "LI" with the fill "LIBO"
// and n = 3 gives "LIL".
std::string pad_letters(std::string_view text, std::string_view fill, std::size_t n) {
  std::string out(text.substr(0, std::min(n, text.size())));
  for (std::size_t i = 0; out.size() < n; ++i) out += i < fill.size() ? fill[i] : 'X';
  return out;
}

namespace {

constexpr std::string_view kFallbackLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kFallbackLast = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// 26 * 26 * 36 = 24336 texts; indexes passed to fallback_candidate must stay below this.
constexpr std::size_t kFallbackCount = kFallbackLetters.size() * kFallbackLetters.size() * kFallbackLast.size();

// Reads the index as three digits, the last running fastest: 0 is "AAA", 26 is "AA0", 36 is "ABA"
// and 936 is "BAA".
std::string fallback_candidate(std::size_t index) {
  const std::size_t per_first = kFallbackLetters.size() * kFallbackLast.size();
  return {kFallbackLetters[index / per_first], kFallbackLetters[index % per_first / kFallbackLast.size()],
          kFallbackLast[index % kFallbackLast.size()]};
}

// The first free text of those derived from the folded first name `f` and rest `l`, none when all
// are taken.
template <typename Taken>
std::optional<std::string> derive_from_letters(const std::string& f, const std::string& l, const Taken& taken) {
  // With no rest, the first name takes its place, so some candidates repeat; a repeat only fails
  // the same test again. If both are empty, the six letter texts are all "XXX" and the numbered
  // ones run from "XX1".
  const std::string& p = l.empty() ? f : l;
  const std::string fill = p + f;
  const char initial = letter_at(f, 0);
  const char a1 = letter_at(p, 0);
  const char a2 = letter_at(p, 1);
  const char z = p.empty() ? 'X' : p.back();
  const std::string p2 = pad_letters(p, fill, 2);
  const std::string f2 = pad_letters(f, fill, 2);

  // Tried in this order, each made only once those before it are taken.
  const std::string first_six[] = {pad_letters(p, fill, 3), initial + p2, p2 + initial,
                                   std::string{a1, a2, z}, f2 + a1,      a1 + f2};
  for (const std::string& candidate : first_six) {
    if (!taken.contains(candidate)) return candidate;
  }
  for (const std::string* two : {&p2, &f2}) {
    for (char digit = '1'; digit <= '9'; ++digit) {
      std::string candidate = *two + digit;
      if (!taken.contains(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

// What a caller whose taken set only grows keeps between names: the fallback texts before
// `fallback_from` are all taken, and so is every text derived from the folded letters in
// `exhausted`, so a library with thousands of pilots does not try them again for each name.
struct DerivedSoFar {
  std::size_t fallback_from = 0;
  std::unordered_set<std::string> exhausted;  // folded first name, a NUL, the folded rest
};

// The short name for a name, the fallback texts searched from `so_far.fallback_from` on.
template <typename Taken>
std::string derive_short_name_from(std::string_view first_name, std::optional<std::string_view> rest,
                                   const Taken& taken, DerivedSoFar& so_far) {
  const std::string f = fold_name_letters(first_name);
  const std::string l = rest ? fold_name_letters(*rest) : std::string();
  // Folded texts hold only A-Z, so the NUL keeps "AB" with "C" apart from "A" with "BC".
  std::string letters = f + '\0' + l;
  if (!so_far.exhausted.contains(letters)) {
    if (auto derived = derive_from_letters(f, l, taken)) return *derived;
    so_far.exhausted.insert(std::move(letters));
  }
  // `at` refers to the stored field, so the progress is kept for the next name. It stays on the
  // text returned, which the next search skips once the caller has marked it as taken.
  for (std::size_t& at = so_far.fallback_from; at < kFallbackCount; ++at) {
    std::string candidate = fallback_candidate(at);
    if (!taken.contains(candidate)) return candidate;
  }
  // Reached when every fallback text is taken, "XXX" among them, so from here on short names are
  // no longer unique.
  return "XXX";
}

}  // namespace

std::string derive_driver_short_name(std::string_view first_name, std::optional<std::string_view> rest,
                                     const TakenShortNames& taken) {
  // Starts empty for each call, so a call depends on its arguments alone and searches the fallback
  // texts from "AAA".
  DerivedSoFar so_far;
  return derive_short_name_from(first_name, rest, taken, so_far);
}

namespace {

// Every text a short name is derived as is three characters of A-Z and 0-9. Those texts taken are
// kept as bits, so a library of tens of thousands of pilots, each trying some twenty texts, looks
// them up without hashing; a taken text of any other form is never derived, so it is not kept.
class TakenCandidates {
 public:
  bool contains(std::string_view text) const {
    const std::optional<std::size_t> at = slot(text);
    return at && taken_[*at];
  }
  void insert(std::string_view text) {
    if (const std::optional<std::size_t> at = slot(text)) taken_[*at] = true;
  }

 private:
  static constexpr std::size_t kSymbols = 36;  // A-Z, then 0-9

  // Reads the text as a three-digit number in base 36: "AB1" is (0 * 36 + 1) * 36 + 27 = 63 and
  // "999" is 46655, the last bit. Lower-case letters give no slot.
  static std::optional<std::size_t> slot(std::string_view text) {
    if (text.size() != 3) return std::nullopt;
    std::size_t at = 0;
    for (const char c : text) {
      std::size_t symbol = 0;
      if (c >= 'A' && c <= 'Z') {
        symbol = static_cast<std::size_t>(c - 'A');
      } else if (c >= '0' && c <= '9') {
        symbol = 26 + static_cast<std::size_t>(c - '0');
      } else {
        return std::nullopt;
      }
      at = at * kSymbols + symbol;
    }
    return at;
  }

  std::vector<bool> taken_ = std::vector<bool>(kSymbols * kSymbols * kSymbols);
};

// The places of the names with a key, in key order, the same keys in the given order. Most keys
// are told apart by their first bytes, so most comparisons need not read the texts.
std::vector<std::uint32_t> places_by_key(const std::vector<std::string>& keys) {
  struct Place {
    TextOrderPrefix prefix;
    std::uint32_t at;
  };
  std::vector<Place> places;
  places.reserve(keys.size());
  for (std::uint32_t i = 0; i < keys.size(); ++i) {
    // Leaving out empty keys here is what keeps blank names from getting a short name.
    if (!keys[i].empty()) places.push_back({TextOrderPrefix(keys[i]), i});
  }
  std::ranges::sort(places, [&](const Place& a, const Place& b) {
    const std::optional<std::strong_ordering> by_prefix = a.prefix.order(b.prefix);
    const std::strong_ordering order = by_prefix ? *by_prefix : keys[a.at].compare(keys[b.at]) <=> 0;
    // Equal keys keep the given order, so the first of a run is the name met first, which the
    // caller relies on. The key order must also match that of ShortNameMap, or the merge would
    // place entries wrongly.
    return order != 0 ? order < 0 : a.at < b.at;
  });
  std::vector<std::uint32_t> out;
  out.reserve(places.size());
  for (const Place& place : places) out.push_back(place.at);
  return out;
}

}  // namespace

ShortNameMap assign_pilot_short_names(ShortNameMap known, TakenShortNames given, std::span<const std::string> names) {
  return assign_each_pilot_short_name(std::move(known), std::move(given), names).map;
}

// Works in three passes: sorting finds the first name of each new key, the given order hands out
// the short names, and key order builds the map. The `given` texts only block candidates and get
// no map entry.
PilotShortNames assign_each_pilot_short_name(ShortNameMap known, TakenShortNames given,
                                             std::span<const std::string> names) {
  TakenCandidates taken;
  for (const std::string& short_name : given) taken.insert(short_name);
  for (const auto& [key, short_name] : known) taken.insert(short_name);

  // Each key's first name, unless the known map holds the key, is given a short name.
  std::vector<std::string> keys;
  keys.reserve(names.size());
  for (const std::string& name : names) keys.push_back(name_key(name));
  const std::vector<std::uint32_t> by_key = places_by_key(keys);
  std::vector<bool> named(names.size());
  for (std::size_t k = 0; k < by_key.size(); ++k) {
    const std::string& key = keys[by_key[k]];
    // Equal keys lie side by side in `by_key`, so comparing with the one before finds duplicates:
    // of "Ann Lee" and " ann lee" only the first is marked.
    if ((k == 0 || keys[by_key[k - 1]] != key) && !known.contains(key)) named[by_key[k]] = true;
  }

  // The short names in the given order, as each depends on those given before it.
  PilotShortNames out;
  out.each.resize(names.size());
  DerivedSoFar so_far;  // the taken set only grows below
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!named[i]) continue;
    const auto [first, rest] = split_first_name(names[i]);
    out.each[i] = derive_short_name_from(first, rest, taken, so_far);
    taken.insert(out.each[i]);
  }

  // The new keys and the known ones merged in key order, each placed at the map's end.
  auto next_known = known.begin();
  for (const std::uint32_t i : by_key) {
    if (!named[i]) continue;
    while (next_known != known.end() && next_known->first < keys[i]) {
      // The iterator moves on before its node is extracted, so it stays valid; the node itself is
      // moved over without copying its texts.
      out.map.insert(out.map.end(), known.extract(next_known++));
    }
    // Each place occurs once in `by_key` and this is the last use of its key, so the key can be
    // moved out.
    out.map.emplace_hint(out.map.end(), std::move(keys[i]), out.each[i]);
  }
  while (next_known != known.end()) out.map.insert(out.map.end(), known.extract(next_known++));
  return out;
}

// Changes the map in place, so a name repeated later in the list finds its key there and is passed
// over. The taken bits are rebuilt from the map on each call.
std::vector<std::string> add_pilot_short_names(ShortNameMap& so_far, std::span<const std::string> names) {
  TakenCandidates taken;
  for (const auto& [key, short_name] : so_far) taken.insert(short_name);
  std::vector<std::string> each(names.size());
  DerivedSoFar derived;  // the taken set only grows below
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string key = name_key(names[i]);
    if (key.empty() || so_far.contains(key)) continue;
    const auto [first, rest] = split_first_name(names[i]);
    each[i] = derive_short_name_from(first, rest, taken, derived);
    // Must happen before the next name is derived, or two names could get the same short name.
    taken.insert(each[i]);
    so_far.emplace(std::move(key), each[i]);
  }
  return each;
}

}  // namespace corvale_core::driver_short_name
