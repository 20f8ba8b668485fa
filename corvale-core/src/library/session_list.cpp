#include "library/session_list.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "base/text.hpp"
#include "base/time_text.hpp"

namespace corvale_core::library {

std::vector<std::string> collect_names_into_records(std::string_view text, char separator) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(separator, start), text.size());
    const std::string_view item = trim_white_space(text.substr(start, end - start));
    if (!item.empty()) out.emplace_back(item);
    start = end + 1;
  }
  return out;
}

namespace {

// The code points of valid UTF-8 text.
std::u32string code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    out.push_back(c);
    i += length;
  }
  return out;
}

// One element of a LIKE pattern.
struct PatternItem {
  enum class Kind { any_run, one, literal } kind;
  char32_t c = 0;
};

std::vector<PatternItem> like_pattern(std::u32string_view pattern) {
  std::vector<PatternItem> items;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char32_t c = pattern[i];
    if (c == U'\\' && i + 1 < pattern.size()) {
      items.push_back({PatternItem::Kind::literal, pattern[++i]});
    } else if (c == U'%') {
      items.push_back({PatternItem::Kind::any_run, 0});
    } else if (c == U'_') {
      items.push_back({PatternItem::Kind::one, 0});
    } else {
      items.push_back({PatternItem::Kind::literal, c});
    }
  }
  return items;
}

// Whether the whole value matches: the greedy match with one back-up point per "%", linear in
// practice.
bool like_matches(std::u32string_view value, const std::vector<PatternItem>& pattern) {
  std::size_t v = 0;
  std::size_t p = 0;
  std::optional<std::size_t> star;
  std::size_t star_v = 0;
  while (v < value.size()) {
    if (p < pattern.size() && pattern[p].kind == PatternItem::Kind::any_run) {
      star = p++;
      star_v = v;
    } else if (p < pattern.size() && (pattern[p].kind == PatternItem::Kind::one || pattern[p].c == value[v])) {
      ++p;
      ++v;
    } else if (star) {
      p = *star + 1;
      v = ++star_v;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p].kind == PatternItem::Kind::any_run) ++p;
  return p == pattern.size();
}

bool text_in(const std::vector<std::string>& list, const std::optional<std::string>& value) {
  return value && std::ranges::find(list, *value) != list.end();
}

// The test of an id list with its unassigned flag: an entry with an id passes only when it parses
// and is listed, one without only when unassigned ones are wanted.
bool id_passes(const FilterList<Uuid>& list, const std::optional<std::string>& id) {
  if (list.items.empty() && !list.unassigned) return true;
  if (!id) return list.unassigned;
  auto parsed = parse_uuid(*id);
  return parsed && std::ranges::find(list.items, *parsed) != list.items.end();
}

}  // namespace

bool like_match_folded(std::optional<std::string_view> value, std::string_view search) {
  if (!value) return false;
  const std::u32string pattern = code_points("%" + to_lower(search) + "%");
  return like_matches(code_points(to_lower(*value)), like_pattern(pattern));
}

SessionListFilter build_session_list_filter(const SessionListQuery& query) {
  const auto texts = [](const std::optional<std::string>& text) {
    return text ? collect_names_into_records(*text, ',') : std::vector<std::string>{};
  };
  SessionListFilter filter;
  filter.tracks = parse_id_filter_list(query.track_id);
  filter.tracks.unassigned = filter.tracks.unassigned || query.track_unassigned;
  filter.drivers = parse_id_filter_list(query.driver_id);
  filter.weathers = parse_text_filter_list(query.weather);
  filter.session_types = texts(query.session_type);
  filter.classes = texts(query.kart_class);
  filter.track_name = query.track_name;
  filter.vehicle = query.vehicle;
  filter.racer = query.racer;
  filter.pilot = query.pilot;
  filter.device_id = query.device_id;
  filter.date_from = query.date_from;
  filter.date_to = query.date_to;
  filter.pilot_unassigned = query.unassigned;
  filter.include_archived = query.include_archived;
  return filter;
}

FilterableSession filterable_session(const SessionListEntry& entry) {
  std::optional<std::chrono::year_month_day> date;
  if (auto day = parse_day(std::string_view(entry.session_date).substr(0, 10))) date = *day;
  return {entry, read_session_metadata_json(entry.metadata), date};
}

bool session_matches_filter(const SessionListFilter& f, const FilterableSession& session) {
  const SessionListEntry& e = session.entry;
  const auto opt_view = [](const std::optional<std::string>& text) -> std::optional<std::string_view> {
    if (!text) return std::nullopt;
    return std::string_view(*text);
  };
  if (e.archived && !f.include_archived) return false;
  if (f.track_name && !like_match_folded(e.track_name, *f.track_name) &&
      !like_match_folded(opt_view(e.track_short_name), *f.track_name))
    return false;
  if (!id_passes(f.tracks, e.track_id)) return false;
  if (f.vehicle && !like_match_folded(opt_view(session.metadata.vehicle), *f.vehicle)) return false;
  if (f.racer && !like_match_folded(opt_view(session.metadata.racer), *f.racer)) return false;
  if (!id_passes(f.drivers, e.driver_id)) return false;
  if (!f.session_types.empty() && !text_in(f.session_types, e.session_type)) return false;
  if (!f.classes.empty() && !text_in(f.classes, e.kart_class)) return false;
  if (!f.weathers.items.empty() || f.weathers.unassigned) {
    if (e.weather ? !text_in(f.weathers.items, e.weather) : !f.weathers.unassigned) return false;
  }
  if (session.date && f.date_from && *session.date < *f.date_from) return false;
  if (session.date && f.date_to && *session.date > *f.date_to) return false;
  if (f.pilot && !like_match_folded(opt_view(e.pilot), *f.pilot)) return false;
  if (f.device_id && e.device_id != f.device_id) return false;
  if (f.pilot_unassigned && e.pilot) return false;
  return true;
}

std::strong_ordering compare_text_caseless(std::string_view a, std::string_view b) {
  if (const auto folded = to_lower(a) <=> to_lower(b); folded != 0) return folded;
  return a <=> b;
}

}  // namespace corvale_core::library
