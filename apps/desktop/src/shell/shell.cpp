/*
 * Supplies the plain helpers behind the shell interface: header lookup, response bodies,
 * file-filter patterns and event-name checks. They keep no shared state and can be called in any
 * order. A response's content is its body followed by its tail parts, and the size and the joined
 * text both count it that way.
 */
#include "shell/shell.hpp"

#include <algorithm>
#include <cctype>

namespace corvale_desktop::shell {

namespace {

// The sizes are compared first because std::equal reads as many characters of b as a holds. The
// casts matter: std::tolower is undefined for a negative char.
bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (same_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

std::size_t SchemeResponse::body_size() const {
  std::size_t size = body.size();
  for (const std::string& part : body_tail) size += part.size();
  return size;
}

std::string joined_body(std::span<const std::uint8_t> body, std::span<const std::string> tail) {
  std::string out(body.begin(), body.end());
  for (const std::string& part : tail) out += part;
  return out;
}

std::string SchemeResponse::whole_body() const { return joined_body(body, body_tail); }

SchemeResponse SchemeResponse::text(int status, std::string_view content_type, std::string_view body) {
  SchemeResponse response;
  response.status = status;
  response.headers.emplace_back("Content-Type", std::string(content_type));
  response.body.assign(body.begin(), body.end());
  return response;
}

std::vector<std::string> filter_patterns(const FileFilter& filter) {
  if (filter.extensions.empty()) return {"*"};
  std::vector<std::string> patterns;
  for (const std::string& extension : filter.extensions) {
    std::string pattern = "*.";
    for (const char c : extension) {
      // Folds ASCII capitals by hand, so the locale plays no part: "M4a" gives "*.[mM]4[aA]".
      const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      if (lower >= 'a' && lower <= 'z') {
        pattern += {'[', lower, static_cast<char>(lower - 'a' + 'A'), ']'};
      } else if (c == '*' || c == '?' || c == '[' || c == ']') {
        // A one-character class makes the sign literal: "a*b" becomes "*.[aA][*][bB]".
        pattern += {'[', c, ']'};
      } else {
        pattern += c;
      }
    }
    patterns.push_back(std::move(pattern));
  }
  return patterns;
}

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

bool valid_event_name(std::string_view name) {
  // std::all_of is true for an empty range, so the empty name needs its own refusal.
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

}  // namespace corvale_desktop::shell
