#include "base/log.hpp"

#include "base/private_files.hpp"

#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <map>
#include <memory>
#include <mutex>

namespace corvale_core::log {

namespace {

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::trace: return spdlog::level::trace;
    case Level::debug: return spdlog::level::debug;
    case Level::info: return spdlog::level::info;
    case Level::warn: return spdlog::level::warn;
    case Level::error: return spdlog::level::err;
    case Level::off: return spdlog::level::off;
  }
  return spdlog::level::info;
}

bool target_has_prefix(std::string_view target, std::string_view prefix) {
  if (!target.starts_with(prefix)) return false;
  return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

// The length of the control character that `text` starts with: 1 for a C0 control or DEL, 2 for a
// C1 control in UTF-8 (U+0080 to U+009F); 0 when it starts with anything else.
std::size_t control_length(std::string_view text) {
  const auto byte = static_cast<unsigned char>(text[0]);
  if (byte < 0x20 || byte == 0x7f) return 1;
  if (byte == 0xc2 && text.size() > 1) {
    const auto next = static_cast<unsigned char>(text[1]);
    if (next >= 0x80 && next <= 0x9f) return 2;
  }
  return 0;
}

bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (control_length(text.substr(i)) > 0) return true;
  }
  return false;
}

// Appends the text with every control character escaped (\n, \r and \t by their short forms, the
// others as \u00XX), so no logged text breaks a line or reaches a terminal as a control sequence.
// In a quoted value, quotes and backslashes take a backslash too.
void append_log_text(std::string& out, std::string_view text, bool quoted) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::size_t control = control_length(text.substr(i));
    if (control == 0) {
      if (quoted && (text[i] == '"' || text[i] == '\\')) out += '\\';
      out += text[i];
      continue;
    }
    const auto code = static_cast<unsigned char>(text[i + control - 1]);
    switch (code) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: fmt::format_to(std::back_inserter(out), "\\u{:04x}", code);
    }
    i += control - 1;
  }
}

// Field values are quoted when they hold blanks, quotes, "=" or control characters, so a line stays
// readable and parseable.
std::string render_value(std::string_view value) {
  const bool plain =
      !value.empty() && value.find_first_of(" \"=") == std::string_view::npos && !has_control(value);
  if (plain) return std::string(value);
  std::string out = "\"";
  append_log_text(out, value, true);
  out += '"';
  return out;
}

// The log files: private to the user (folder 0700, files 0600) and closed in every program this
// process starts.
spdlog::sink_ptr file_sink(const Config& config) {
  if (auto failed = private_files::create_private_folders(*config.folder)) {
    throw std::system_error(failed, config.folder->string());
  }
  spdlog::file_event_handlers handlers;
  handlers.before_open = [](const spdlog::filename_t& file) { (void)private_files::create_private_file(file); };
  handlers.after_open = [](const spdlog::filename_t&, std::FILE* file) {
    const int fd = ::fileno(file);
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    ::fchmod(fd, 0600);
  };
  // spdlog keeps the current file plus max_files rotated ones; five files in all.
  const auto rotated = config.max_files > 0 ? config.max_files - 1 : 0;
  return std::make_shared<spdlog::sinks::rotating_file_sink_mt>((*config.folder / config.file_name).string(),
                                                                config.max_file_bytes, rotated, false, handlers);
}

struct State {
  std::mutex mutex;
  Config config;
  std::string file_error;  // why the log files could not be opened, empty when they were
  std::shared_ptr<spdlog::logger> logger;
  std::map<std::size_t, std::vector<Event>> captures;
  std::size_t next_capture = 1;

  State() { apply(Config{}); }

  void apply(const Config& next) {
    config = next;
    std::vector<spdlog::sink_ptr> sinks;
    if (config.to_stdout) {
      sinks.push_back(std::make_shared<spdlog::sinks::stdout_color_sink_mt>());
      sinks.back()->set_level(to_spdlog(config.stdout_level));
    }
    file_error.clear();
    if (config.folder) {
      try {
        sinks.push_back(file_sink(config));
      } catch (const std::exception& e) {
        file_error = e.what();
      }
    }
    logger = std::make_shared<spdlog::logger>("corvale", sinks.begin(), sinks.end());
    logger->set_level(spdlog::level::trace);
    logger->set_pattern("%Y-%m-%dT%H:%M:%S.%eZ %^%l%$ %v", spdlog::pattern_time_type::utc);
    logger->flush_on(spdlog::level::info);
  }

  Level level_for(std::string_view target) const {
    Level level = config.default_level;
    std::size_t best = 0;
    for (const auto& [prefix, prefix_level] : config.target_levels) {
      if (prefix.size() >= best && target_has_prefix(target, prefix)) {
        best = prefix.size();
        level = prefix_level;
      }
    }
    return level;
  }
};

// Never destroyed: tasks of the program have no stop step and may still log while the process
// exits, after the destructors of static objects ran. The logger is our own and not in spdlog's
// registry, and no asynchronous spdlog logger (whose thread pool is a static) is used.
State& state() {
  static State* instance = new State();
  return *instance;
}

}  // namespace

std::string_view to_text(Level level) {
  switch (level) {
    case Level::trace: return "TRACE";
    case Level::debug: return "DEBUG";
    case Level::info: return "INFO";
    case Level::warn: return "WARN";
    case Level::error: return "ERROR";
    case Level::off: return "OFF";
  }
  return "INFO";
}

Field::Field(std::string_view n, double v) : name(n), value(fmt::format("{}", v)) {}

std::optional<std::string> Event::field(std::string_view name) const {
  for (const auto& [key, value] : fields) {
    if (key == name) return value;
  }
  return std::nullopt;
}

Config program_config(std::optional<std::filesystem::path> folder) {
  Config config;
  config.default_level = Level::info;
  config.target_levels = {{"corvale_desktop", Level::debug}, {"corvale_core", Level::info}};
  config.stdout_level = Level::warn;
  config.folder = std::move(folder);
  return config;
}

std::expected<void, std::string> configure(const Config& config) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.apply(config);
  if (!s.file_error.empty()) return std::unexpected(s.file_error);
  return {};
}

bool enabled(Level level, std::string_view target) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return level != Level::off && level >= s.level_for(target);
}

void write(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.captures.empty()) {
    Event event{level, std::string(target), std::string(message), {}};
    for (const auto& f : fields) event.fields.emplace_back(std::string(f.name), f.value);
    for (auto& [id, events] : s.captures) events.push_back(event);
  }
  if (level == Level::off || level < s.level_for(target)) return;
  std::string line = fmt::format("{}: ", target);
  append_log_text(line, message, false);
  for (const auto& f : fields) fmt::format_to(std::back_inserter(line), " {}={}", f.name, render_value(f.value));
  s.logger->log(to_spdlog(level), line);
}

Capture::Capture() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  id_ = s.next_capture++;
  s.captures[id_];
}

Capture::~Capture() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.captures.erase(id_);
}

std::vector<Event> Capture::events() const {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.captures.at(id_);
}

std::vector<Event> Capture::with_message(std::string_view message) const {
  auto all = events();
  std::erase_if(all, [&](const Event& e) { return e.message != message; });
  return all;
}

void Capture::clear() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.captures.at(id_).clear();
}

}  // namespace corvale_core::log
