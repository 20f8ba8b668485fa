#pragma once

// Regular expressions over bytes (PCRE2). Patterns are matched byte by byte: "(?i)" ignores
// ASCII case only, "\d" is an ASCII digit, "." is any byte but a line feed and "$" matches only at
// the very end of the subject.

#include <memory>
#include <optional>
#include <string_view>

namespace corvale_core {

class RegexPattern {
 public:
  // Compiles a pattern of the program's own; a pattern that does not compile is a bug and throws
  // std::invalid_argument.
  explicit RegexPattern(std::string_view pattern);

  // Whether the pattern matches the subject.
  bool matches(std::string_view subject) const;
  // The text of the first capture group of the first match; none without a match or when the group
  // took no part in it.
  std::optional<std::string_view> first_group(std::string_view subject) const;

 private:
  struct Free {
    void operator()(void* code) const;
  };
  std::unique_ptr<void, Free> code_;
};

}  // namespace corvale_core
