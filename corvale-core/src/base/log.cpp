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

// Field values are quoted when they hold blanks or quotes, so a line stays readable and parseable.
std::string render_value(std::string_view value) {
  const bool plain = !value.empty() && value.find_first_of(" \t\r\n\"=") == std::string_view::npos;
  if (plain) return std::string(value);
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') { out += "\\n"; continue; }
    if (c == '\r') { out += "\\r"; continue; }
    out += c;
  }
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
    if (config.to_stdout) sinks.push_back(std::make_shared<spdlog::sinks::stdout_color_sink_mt>());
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

State& state() {
  static State instance;
  return instance;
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
  std::string line = fmt::format("{}: {}", target, message);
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
