/*
 * Keeps a list of tyre makes per scope (base URL and account) in tire_makes, where a row is either
 * settled or carries a pending choice stamped in pending_chosen_at. A choice is written as
 * pending, read back through read_pending_tire_make_choices and settled by clear_tire_make_choice,
 * while a downloaded list replaces settled rows only. Both of these multi-step writes run in a
 * savepoint. A scope without rows shows the built-in makes, and fold_name_key decides which
 * spellings count as one make.
 */
#include "library/tire_makes.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "base/code_points.hpp"
#include "base/db/guards.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/time_text.hpp"
#include "library/journal/evidence.hpp"
#include "library/queries.hpp"
#include "library/settings.hpp"

namespace corvale_core::library {

namespace {

// list_tire_make_names hands these out unsorted, so they must stand here in the order of
// tire_make_sort_key.
constexpr std::array<std::string_view, 13> kBuiltIn{"Bridgestone", "Burris", "Dunlop",  "Evinco", "Hoosier",
                                                    "Komet",       "LeCont", "LeVanto", "Maxxis", "MG",
                                                    "Mojo",        "Shinko", "Vega"};

constexpr std::size_t kMaxNameLength = 100;
// Longer names are refused before any normalisation.
constexpr std::size_t kQuickLengthBound = 1000;

const std::string kTooLong = "The name of a make is longer than 100 characters.";
const std::string kEmpty = "The name of a make must not be empty.";
const std::string kInvisible = "The name of a make must not hold a line break or another invisible character.";
const std::string kNotShown =
    "The name of a make must not hold a character that cannot be stored in a form that every device shows.";

// The Unicode category Zs. Tabs and line breaks are left out on purpose of the check: they survive
// collapse_spaces, and validate_tire_make_name then refuses them as invisible.
bool is_space_separator(char32_t c) {
  return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Tested after nfkc, so only jamo that did not compose are met: U+1100 U+1161 becomes the syllable
// U+AC00 and passes, while U+1100 alone is refused.
bool is_conjoining_jamo(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0xA960 && c <= 0xA97C) || (c >= 0xD7B0 && c <= 0xD7C6) ||
         (c >= 0xD7CB && c <= 0xD7FB);
}

// Every run of space separators between two other characters becomes one blank; runs at the ends go.
std::string collapse_spaces(std::string_view text) {
  std::u32string out;
  bool in_run = false;
  for (char32_t c : to_code_points(text)) {
    if (is_space_separator(c)) {
      in_run = true;
      continue;
    }
    // The blank is written only once a further character arrives, so a run at the end leaves
    // nothing: "  Le  Cont " gives "Le Cont".
    if (in_run && !out.empty()) out.push_back(U' ');
    in_run = false;
    out.push_back(c);
  }
  return from_code_points(out);
}

std::string tire_makes_last_key(const Scope& scope) {
  return "tire_makes_last " + scope.base_url + " " + scope.account_user_id;
}

// An exact repeat of a stored name changes nothing: the row keeps its listed flag and its pending
// stamp.
std::expected<void, LibraryError> insert_make(db::Connection& connection, const Scope& scope, std::string_view name,
                                              bool listed) {
  return db::done(
      connection.execute_cached("INSERT INTO tire_makes (base_url, account_user_id, name, listed, "
                                "pending_chosen_at) VALUES (?1, ?2, ?3, ?4, "
                                "NULL) ON CONFLICT (base_url, account_user_id, name) DO NOTHING",
                                {scope.base_url, scope.account_user_id, name, listed}));
}

// Only rows with a pending choice survive the delete, so a download cannot overwrite a choice that
// is not settled yet. The read must follow the delete and precede the inserts.
std::expected<void, LibraryError> replace_steps(db::Connection& connection, const Scope& scope,
                                                std::span<const std::string> names) {
  if (auto cleared = db::done(connection.execute(
          "DELETE FROM tire_makes WHERE base_url = ?1 AND account_user_id = ?2 AND pending_chosen_at IS NULL",
          {scope.base_url, scope.account_user_id}));
      !cleared) {
    return cleared;
  }
  auto rows = read_tire_makes(connection, scope);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::set<std::string, std::less<>> pending;
  for (const TireMakeRow& row : *rows) {
    if (row.pending) pending.insert(fold_name_key(row.name));
  }
  for (const std::string& name : names) {
    if (auto stored = insert_tire_make_unless_pending(connection, scope, pending, name, true); !stored) return stored;
  }
  // An empty list still has to leave rows behind, because a scope without rows shows the built-in
  // makes. Stored as unlisted, they make list_tire_make_names answer with an empty list, plus any
  // pending choice that is listed.
  if (names.empty()) {
    for (std::string_view name : kBuiltIn) {
      if (auto stored = insert_tire_make_unless_pending(connection, scope, pending, name, false); !stored) return stored;
    }
  }
  return {};
}

// The remembered stamp, the built-in rows and the choice are separate writes, so this must run
// inside a savepoint.
std::expected<void, LibraryError> choose_steps(db::Connection& connection, const Scope& scope, std::string_view now,
                                               std::string_view name, bool listed,
                                               const StampAfterPrevious& stamp_after_previous) {
  const std::string key = tire_makes_last_key(scope);
  auto previous = query_setting_value(connection, key);
  if (!previous) return std::unexpected(std::move(previous.error()));
  const std::string stamp = stamp_after_previous(*previous, now);
  // Only a stamp that parses is remembered as the scope's last one; the choice below is stored
  // with its stamp either way.
  if (parse_rfc3339_to_unix_ms(stamp)) {
    if (auto stored = set_setting(connection, key, stamp); !stored) return stored;
  }
  auto rows = read_tire_makes(connection, scope);
  if (!rows) return std::unexpected(std::move(rows.error()));
  // The first row of a scope ends the fallback to the built-in makes. Storing them as listed keeps
  // them on show beside the choice.
  if (rows->empty()) {
    for (std::string_view builtin : kBuiltIn) {
      if (auto stored = insert_make(connection, scope, builtin, true); !stored) return stored;
    }
  }
  const std::string chosen_key = fold_name_key(name);
  // The table's conflict key compares exact spellings, so the spelling already stored is reused:
  // choosing "HOOSIER" when "Hoosier" was read updates that row instead of adding a second one.
  const auto same = std::ranges::find_if(*rows, [&](const TireMakeRow& row) { return fold_name_key(row.name) == chosen_key; });
  const std::string stored_name = same == rows->end() ? std::string(name) : same->name;
  // A newer choice for the same row overwrites the earlier flag and stamp, so at most one choice
  // per row is pending.
  return db::done(
      connection.execute("INSERT INTO tire_makes (base_url, account_user_id, name, listed, "
                         "pending_chosen_at) VALUES (?1, ?2, ?3, ?4, ?5) "
                         "ON CONFLICT (base_url, account_user_id, name) DO UPDATE SET listed = "
                         "excluded.listed, pending_chosen_at = "
                         "excluded.pending_chosen_at",
                         {scope.base_url, scope.account_user_id, stored_name, listed, stamp}));
}

// Runs the steps inside the named savepoint: released on success, rolled back on failure.
template <class Steps>
std::expected<void, LibraryError> in_savepoint(db::Connection& connection, std::string_view name, Steps&& steps) {
  auto savepoint = db::Savepoint::begin(connection, name);
  if (!savepoint) return std::unexpected(LibraryError(std::move(savepoint.error())));
  // Returning before the release is what leaves the steps to be rolled back.
  if (auto result = steps(); !result) return result;
  if (auto released = savepoint->release(); !released) return std::unexpected(LibraryError(std::move(released.error())));
  return {};
}

// The downloaded names that the store keeps, with the counts of those it drops.
struct KeptNames {
  std::vector<std::string> names;
  std::size_t refused = 0;
  std::size_t repeated = 0;
  std::size_t over_limit = 0;
};

// The first spelling of a make wins, and a refused name never claims a key. For "Vega", "vega" and
// "" the result is one name, one repeated and one refused.
KeptNames keep_downloaded_names(std::span<const std::string> downloaded) {
  KeptNames kept;
  std::set<std::string, std::less<>> keys;
  for (const std::string& name : downloaded) {
    auto checked = validate_tire_make_name(name);
    if (!checked) {
      ++kept.refused;
    } else if (!keys.insert(fold_name_key(*checked)).second) {
      ++kept.repeated;
    } else {
      kept.names.push_back(std::move(*checked));
    }
  }
  // Cut last, so that refused and repeated names take up no room; the earliest names stay.
  if (kept.names.size() > kMaxStoredTireMakes) {
    kept.over_limit = kept.names.size() - kMaxStoredTireMakes;
    kept.names.resize(kMaxStoredTireMakes);
  }
  return kept;
}

}  // namespace

std::span<const std::string_view> builtin_tire_makes() { return kBuiltIn; }

// Normalised again after lowering, since lowered text need not be in normal form. "Vega", "VEGA"
// and a full-width "VEGA" all give "vega". For comparison only, not for storing or showing.
std::string fold_name_key(std::string_view name) { return nfkc(to_lower(nfkc(name))); }

std::vector<std::string> listed_tire_make_names(std::span<const TireMakeRow> rows) {
  std::set<std::string, std::less<>> seen;
  std::vector<std::string> names;
  for (const TireMakeRow& row : rows) {
    // The flag is tested first, so an unlisted row does not claim the key and hide a listed
    // spelling of the same make.
    if (row.listed && seen.insert(fold_name_key(row.name)).second) names.push_back(row.name);
  }
  if (names.size() < 2) return names;
  using Keyed = std::pair<std::pair<std::string, std::string>, std::string>;
  std::vector<Keyed> keyed;
  keyed.reserve(names.size());
  // std::move is only a cast here; the string is moved when the pair is built, after its sort key
  // has been computed.
  for (std::string& name : names) keyed.emplace_back(tire_make_sort_key(name), std::move(name));
  std::ranges::stable_sort(keyed, {}, &Keyed::first);
  names.clear();
  for (Keyed& item : keyed) names.push_back(std::move(item.second));
  return names;
}

// The first part ignores case and accents, which nfd must split off before they can be removed;
// the second settles ties. "Vegá" and "Vega" share "vega" in the first part, and the second puts
// "Vega" ahead.
std::pair<std::string, std::string> tire_make_sort_key(std::string_view name) {
  return {to_lower(remove_combining_marks(nfd(name))), fold_name_key(name)};
}

bool is_invisible_char(char32_t c) {
  constexpr std::array<char32_t, 14> kSingles{0x00AD, 0x034F, 0x061C, 0x06DD,  0x070F,  0x08E2,  0x2800,
                                              0x3164, 0xFEFF, 0xFFA0, 0x110BD, 0x110CD, 0x16FE4, 0x1D159};
  constexpr std::array<std::pair<char32_t, char32_t>, 17> kRanges{{
      {0x0000, 0x001F},   {0x007F, 0x009F},   {0x0600, 0x0605},   {0x0890, 0x0891},   {0x115F, 0x1160},
      {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x206F},
      {0xFE00, 0xFE0F},   {0xFFF0, 0xFFFC},   {0x13430, 0x1343F}, {0x13441, 0x13442}, {0x1BCA0, 0x1BCA3},
      {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
  }};
  if (std::ranges::find(kSingles, c) != kSingles.end()) return true;
  return std::ranges::any_of(kRanges, [c](const auto& range) { return c >= range.first && c <= range.second; });
}

// Answers the form to store, or the message for the refusal. Normalising can itself produce new
// blanks, so passes repeat until one changes nothing: "Vega  X" with two blanks becomes "Vega X"
// in the first pass and is returned by the second.
std::expected<std::string, std::string> validate_tire_make_name(std::string_view name) {
  std::string text(trim_white_space(name));
  if (count_code_points(text) > kQuickLengthBound) return std::unexpected(kTooLong);
  for (int pass = 0; pass < 4; ++pass) {
    const std::string result = nfkc(collapse_spaces(text));
    if (result.empty()) return std::unexpected(kEmpty);
    const std::u32string points = to_code_points(result);
    // Checked before the next test, so a character that fits both gets the more precise message.
    if (std::ranges::any_of(points, is_invisible_char)) return std::unexpected(kInvisible);
    if (std::ranges::any_of(points, [](char32_t c) { return is_unassigned_or_private_use(c) || is_conjoining_jamo(c); })) {
      return std::unexpected(kNotShown);
    }
    if (result == text) {
      // Counted on the final form because nfkc can lengthen a text: the single character U+FDFA
      // becomes 18.
      if (points.size() > kMaxNameLength) return std::unexpected(kTooLong);
      return result;
    }
    text = result;
  }
  // A text that still changes in the fourth pass has no settled form to store, so it is refused.
  return std::unexpected(kNotShown);
}

// The rows come in no fixed order; callers that show them must sort.
std::expected<std::vector<TireMakeRow>, LibraryError> read_tire_makes(db::Connection& connection, const Scope& scope) {
  auto statement = connection.prepare_cached(
      "SELECT name, listed, pending_chosen_at IS NOT NULL FROM tire_makes WHERE base_url = ?1 AND account_user_id = ?2");
  if (!statement) return std::unexpected(LibraryError(std::move(statement.error())));
  auto rows = (*statement)->query({scope.base_url, scope.account_user_id},
                                  [](const db::Row& row) -> std::expected<TireMakeRow, db::Error> {
                                    auto c = row.columns<std::string, bool, bool>();
                                    if (!c) return std::unexpected(std::move(c.error()));
                                    auto& [name, listed, pending] = *c;
                                    return TireMakeRow{std::move(name), listed, pending};
                                  });
  if (!rows) return std::unexpected(LibraryError(std::move(rows.error())));
  return std::move(*rows);
}

std::expected<void, LibraryError> insert_tire_make_unless_pending(db::Connection& connection, const Scope& scope,
                                                                  const std::set<std::string, std::less<>>& pending,
                                                                  std::string_view name, bool listed) {
  // Compared by folded key, so a downloaded "HOOSIER" is not put beside a pending "Hoosier", which
  // the table would take as a different name.
  if (pending.contains(fold_name_key(name))) return {};
  return insert_make(connection, scope, name, listed);
}

std::expected<void, LibraryError> tire_makes_replace(db::Connection& connection, std::string_view savepoint,
                                                     const Scope& scope, std::span<const std::string> names) {
  // If an insert fails, the settled rows deleted before it come back.
  return in_savepoint(connection, savepoint, [&] { return replace_steps(connection, scope, names); });
}

std::expected<void, LibraryError> tire_makes_choose(db::Connection& connection, std::string_view savepoint,
                                                    const Scope& scope, std::string_view now, std::string_view name,
                                                    bool listed, const StampAfterPrevious& stamp_after_previous) {
  return in_savepoint(connection, savepoint,
                      [&] { return choose_steps(connection, scope, now, name, listed, stamp_after_previous); });
}

std::expected<std::vector<std::string>, LibraryError> list_tire_make_names(db::Connection& connection,
                                                                          const Scope& scope) {
  auto rows = read_tire_makes(connection, scope);
  if (!rows) return std::unexpected(std::move(rows.error()));
  // No rows at all means the built-in makes; rows that are all unlisted mean an empty list.
  if (rows->empty()) return std::vector<std::string>(kBuiltIn.begin(), kBuiltIn.end());
  return listed_tire_make_names(*rows);
}

std::expected<std::vector<std::string>, LibraryError> choose_tire_make(db::Connection& connection,
                                                                       const Scope& scope, std::string_view name,
                                                                       bool listed, std::string_view chosen_at) {
  if (auto chosen = tire_makes_choose(connection, "tire_makes_choose", scope, chosen_at, name, listed,
                                      journal::stamp_after_previous);
      !chosen) {
    return std::unexpected(std::move(chosen.error()));
  }
  // Read after the savepoint is released, so the answer includes the new choice; an error here
  // does not undo it.
  return list_tire_make_names(connection, scope);
}

// Ordered by stamp as text, so choices come out oldest first as far as their stamps sort that way,
// and by name at equal stamps.
std::expected<std::vector<PendingTireMakeChoice>, LibraryError> read_pending_tire_make_choices(
    db::Connection& connection, const Scope& scope) {
  return query_all(
      connection,
      "SELECT name, listed, pending_chosen_at FROM tire_makes WHERE base_url = ?1 AND account_user_id = ?2 AND "
      "pending_chosen_at IS NOT NULL ORDER BY pending_chosen_at, name",
      {scope.base_url, scope.account_user_id},
      [&](const db::Row& row) -> std::expected<PendingTireMakeChoice, db::Error> {
        auto c = row.columns<std::string, bool, std::string>();
        if (!c) return std::unexpected(std::move(c.error()));
        auto& [name, listed, chosen_at] = *c;
        const std::string key = fold_name_key(name);
        // Built from the choice's own values, without a clock or counter, so reading an unchanged
        // row again passes the same parts. Key and id must be made before name and chosen_at are
        // moved out.
        const Uuid op_id = uuid_v8_from_parts({scope.account_user_id, key, listed ? "1" : "0", chosen_at});
        return PendingTireMakeChoice{std::move(name), listed, std::move(chosen_at), op_id};
      });
}

// The stamp must match too: if a choice stamped T1 has since been replaced by one stamped T2,
// clearing T1 touches no row and T2 stays pending. A cleared row keeps its listed flag, but the
// next download may replace it.
std::expected<void, LibraryError> clear_tire_make_choice(db::Connection& connection, const Scope& scope,
                                                         std::string_view name, std::string_view chosen_at) {
  return db::done(
      connection.execute("UPDATE tire_makes SET pending_chosen_at = NULL WHERE base_url = ?1 AND "
                         "account_user_id = ?2 AND name = ?3 "
                         "AND pending_chosen_at = ?4",
                         {scope.base_url, scope.account_user_id, name, chosen_at}));
}

// Names that cannot be kept do not fail the download: they are counted, logged and left out, and
// the others are stored.
std::expected<void, LibraryError> replace_tire_makes(db::Connection& connection, const Scope& scope,
                                                     std::span<const std::string> downloaded) {
  const KeptNames kept = keep_downloaded_names(downloaded);
  if (kept.refused + kept.repeated + kept.over_limit > 0) {
    log::warn("corvale_core::library::tire_makes", "the downloaded tyre make list held names that are not stored",
              {{"refused", kept.refused}, {"repeated", kept.repeated}, {"over_limit", kept.over_limit}});
  }
  return tire_makes_replace(connection, "tire_makes_replace", scope, kept.names);
}

}  // namespace corvale_core::library
