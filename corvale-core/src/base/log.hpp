#pragma once

// Structured logging: an event has a level, a target (the module path that logs it, such as
// "corvale_desktop::sync_journal"), a fixed message and named fields. Output goes through spdlog.

#include <concepts>
#include <expected>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace corvale_core::log {

enum class Level { trace, debug, info, warn, error, off };

std::string_view to_text(Level level);

// One named value of an event. Texts are kept as given; numbers and flags are written as text. In a
// written line a value is quoted when it holds a blank, a quote, "=" or a control character, and
// every control character of a line is escaped (\n, \r, \t, else \u00XX), so a value can neither
// break the line nor reach the terminal as a control sequence.
struct Field {
  std::string_view name;
  std::string value;

  Field(std::string_view n, std::string_view v) : name(n), value(v) {}
  Field(std::string_view n, const std::string& v) : name(n), value(v) {}
  Field(std::string_view n, const char* v) : name(n), value(v) {}
  Field(std::string_view n, bool v) : name(n), value(v ? "true" : "false") {}
  template <typename T>
    requires(std::integral<T> && !std::same_as<T, bool>)
  Field(std::string_view n, T v) : name(n), value(std::to_string(v)) {}
  Field(std::string_view n, double v);
  Field(std::string_view n, const std::filesystem::path& v) : name(n), value(v.string()) {}
};

// A finished event as sinks and test captures see it.
struct Event {
  Level level;
  std::string target;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;

  // The value of a field by name, if the event carries it.
  std::optional<std::string> field(std::string_view name) const;
};

// Where events go and which pass. A target's level is the one of its longest configured prefix
// (a prefix matches whole path segments: "corvale_core" covers "corvale_core::library").
struct Config {
  Level default_level = Level::info;
  std::vector<std::pair<std::string, Level>> target_levels;
  bool to_stdout = true;
  Level stdout_level = Level::trace;  // the least level standard output shows of the events that pass
  std::optional<std::filesystem::path> folder;  // log files, when set
  std::string file_name = "corvale.log";
  std::size_t max_file_bytes = 20'971'520;
  std::size_t max_files = 5;
};

// The program's configuration: Info by default, Debug for the desktop side, Info for the core; the
// terminal shows warnings and errors only, the log files every event that passes.
Config program_config(std::optional<std::filesystem::path> folder);

// Replaces the active configuration. Before the first call, events go to standard output at Info.
// The configuration and its outputs live until the process ends (no exit step destroys them), so a
// task that still logs while the process exits writes to a live log.
// When the log files cannot be opened, events go to standard output only and the failure's text is
// returned.
std::expected<void, std::string> configure(const Config& config);

// Whether an event of this level and target would be written.
bool enabled(Level level, std::string_view target);

void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});

inline void trace(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { write(Level::trace, t, m, f); }
inline void debug(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { write(Level::debug, t, m, f); }
inline void info(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { write(Level::info, t, m, f); }
inline void warn(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { write(Level::warn, t, m, f); }
inline void error(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { write(Level::error, t, m, f); }

// Collects every event written while it lives (whatever the levels), for tests.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Event> events() const;
  // Events whose message equals the text.
  std::vector<Event> with_message(std::string_view message) const;
  void clear();

 private:
  std::size_t id_;
};

}  // namespace corvale_core::log
