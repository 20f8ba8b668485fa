/*
 * Builds label suggestions from the sessions table in two separate parts. For a given session, the
 * labels of the other live sessions of its date are narrowed to its track and passed to
 * propose_next_label, which counts on from the highest number. The choices come from a second
 * query over the live labelled sessions of all days, which collect_label_choices trims and frees
 * of repeats. Without a session id only the choices are filled. Labels are compared in lower case
 * but returned in a spelling that was stored.
 */
#include "library/session_labels.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "base/text.hpp"
#include "library/journal/session_values.hpp"
#include "library/queries.hpp"

namespace corvale_core::library {

namespace {

constexpr std::size_t kMaxLabelChoices = 50;

struct LabelSessionRow {
  std::string session_date;
  LabelTrack track;
  std::optional<std::string> label;
};

struct SameDayRow {
  LabelTrack track;
  std::string label;
};

std::string folded_text(std::string_view text) { return to_lower(trim_white_space(text)); }

}  // namespace

// "Rain Heat 12" gives "Rain Heat" and 12, and "Heat 007" gives 7; "Heat12", "12" and "Heat
// 1234567" give none.
std::optional<LabelNumber> split_label_number(std::string_view label) {
  const std::string_view text = trim_white_space(label);
  std::size_t digits = 0;
  while (digits < text.size() && text[text.size() - 1 - digits] >= '0' && text[text.size() - 1 - digits] <= '9') {
    ++digits;
  }
  // A text of digits alone has to leave here, as the subtraction below would wrap around without a
  // character before them. Six digits at most also keep the number, and the one after it, well
  // within 32 bits.
  if (digits == 0 || digits > 6 || digits == text.size()) return std::nullopt;
  const std::size_t blank = text.size() - digits - 1;
  if (text[blank] != ' ') return std::nullopt;
  const std::string_view prefix = trim_white_space_end(text.substr(0, blank));
  if (prefix.empty()) return std::nullopt;
  std::uint32_t number = 0;
  for (const char c : text.substr(blank + 1)) number = number * 10 + static_cast<std::uint32_t>(c - '0');
  return LabelNumber{std::string(prefix), number};
}

bool same_label_track(const LabelTrack& session, const LabelTrack& row) {
  if (session.track_id) return row.track_id == session.track_id;
  if (row.track_id) return false;
  const std::string a = folded_text(session.track_name);
  // Without the test for an empty name, two sessions with neither an id nor a name would count as
  // being on one track.
  return !a.empty() && a == folded_text(row.track_name);
}

std::optional<std::string> propose_next_label(std::span<const std::string> labels) {
  std::optional<LabelNumber> best;
  std::string best_key;
  for (const std::string& label : labels) {
    std::optional<LabelNumber> split = split_label_number(label);
    if (!split) continue;
    std::string key = to_lower(split->prefix);
    // "Heat 2", "Heat 3" and "Final 3" propose "Final 4": 3 beats 2, and "final" sorts before
    // "heat". When number and lower-cased prefix are both equal, the spelling met first stays.
    if (!best || split->number > best->number || (split->number == best->number && key < best_key)) {
      best = std::move(split);
      best_key = std::move(key);
    }
  }
  if (!best) return std::nullopt;
  auto valid = journal::validate_session_label(best->prefix + " " + std::to_string(best->number + 1));
  // An error or an empty answer from the validation only drops the proposal; the choices are still
  // given.
  if (!valid || !*valid) return std::nullopt;
  return std::move(**valid);
}

std::vector<std::string> collect_label_choices(std::span<const std::string> labels,
                                               std::optional<std::string_view> own_label) {
  std::optional<std::string> own_key;
  if (own_label && !trim_white_space(*own_label).empty()) own_key = folded_text(*own_label);
  std::set<std::string, std::less<>> seen;
  std::vector<std::string> choices;
  for (const std::string& label : labels) {
    const std::string_view text = trim_white_space(label);
    if (text.empty()) continue;
    std::string key = to_lower(text);
    // An unset own_key equals no key. The comparison must come before the insert, which moves the
    // key away; a failed insert means that the spelling is already listed, so the earliest one in
    // the input is kept.
    if (key == own_key || !seen.insert(std::move(key)).second) continue;
    choices.emplace_back(text);
    // Only accepted labels count towards the limit, not the blank, repeated or own ones.
    if (choices.size() == kMaxLabelChoices) break;
  }
  return choices;
}

std::expected<std::optional<LabelSuggestions>, LibraryError> suggest_session_labels(
    db::Connection& connection, std::optional<std::string_view> session_id) {
  LabelSuggestions suggestions;
  std::optional<std::string> own_label;
  if (session_id) {
    auto session = query_one(
        connection,
        "SELECT session_date, track_id, track_name, label FROM sessions WHERE id = ?1 AND deleted_at IS NULL",
        {*session_id}, [](const db::Row& row) -> std::expected<LabelSessionRow, db::Error> {
          auto c = row.columns<std::string, std::optional<std::string>, std::string, std::optional<std::string>>();
          if (!c) return std::unexpected(std::move(c.error()));
          auto& [date, track_id, track_name, label] = *c;
          return LabelSessionRow{std::move(date), {std::move(track_id), std::move(track_name)}, std::move(label)};
        });
    if (!session) return std::unexpected(std::move(session.error()));
    if (!*session) return std::nullopt;
    // The session itself is left out, so its own number does not push the proposal on: a session
    // labelled "Heat 3" beside one labelled "Heat 2" is offered "Heat 3" again.
    auto same_day = query_all(connection,
                              "SELECT track_id, track_name, label FROM sessions WHERE session_date = ?1 AND id <> ?2 "
                              "AND deleted_at IS NULL AND label IS NOT NULL",
                              {(*session)->session_date, *session_id},
                              [](const db::Row& row) -> std::expected<SameDayRow, db::Error> {
                                auto c = row.columns<std::optional<std::string>, std::string, std::string>();
                                if (!c) return std::unexpected(std::move(c.error()));
                                auto& [track_id, track_name, label] = *c;
                                return SameDayRow{{std::move(track_id), std::move(track_name)}, std::move(label)};
                              });
    if (!same_day) return std::unexpected(std::move(same_day.error()));
    std::vector<std::string> series;
    for (SameDayRow& row : *same_day) {
      if (same_label_track((*session)->track, row.track)) series.push_back(std::move(row.label));
    }
    suggestions.proposed = propose_next_label(series);
    own_label = std::move((*session)->label);
  }
  // The order decides which spelling of a repeated label is shown, the most recent one, and which
  // labels fall past the limit; the id settles equal dates and times.
  auto labels = query_all(connection,
                          "SELECT label FROM sessions WHERE deleted_at IS NULL AND label IS NOT NULL ORDER BY "
                          "session_date DESC, created_at DESC, id",
                          {}, [](const db::Row& row) { return row.text(0); });
  if (!labels) return std::unexpected(std::move(labels.error()));
  suggestions.labels = collect_label_choices(*labels, own_label);
  return suggestions;
}

}  // namespace corvale_core::library
