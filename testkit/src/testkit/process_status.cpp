/*
 * Reads memory figures from the text files of /proc and samples them on a background thread.
 * MemoryWatch starts its loop on construction; each round takes the time, reads the program and,
 * once found, its web process, and appends under a mutex, so samples() can be called while it
 * runs.
 */
#include "testkit/process_status.hpp"

#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace testkit {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

double process_status_bytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The line reads like "VmRSS:  1234 kB"; stod skips the blanks and stops at the unit, giving
    // 1234 * 1024 = 1,263,616 bytes.
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) * 1024.0;
  }
  return 0.0;
}

void reset_peak_resident_size() { std::ofstream("/proc/self/clear_refs") << "5"; }

double resident_mb(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The colon check keeps a field from matching a longer name that begins with it.
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::atof(line.c_str() + field.size() + 1) / 1024.0;
    }
  }
  return 0;
}

pid_t web_process_of(pid_t program) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // A process name may contain blanks or parentheses, so state and parent are read after the
    // last ')'. The kernel cuts names to 15 characters, hence the shortened name.
    const auto close = text.rfind(')');
    if (close == std::string::npos || text.find("(WebKitWebProces") == std::string::npos) continue;
    int parent = 0;
    char state = 0;
    std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent);
    if (parent == program) return std::stoi(name);
  }
  return 0;
}

double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

MemoryWatch::MemoryWatch(pid_t program) : program_(program), thread_([this] { run(); }) {}

MemoryWatch::~MemoryWatch() { stop(); }

void MemoryWatch::stop() {
  stopping_ = true;
  // A second call finds nothing to join, so the destructor can follow an explicit stop().
  if (thread_.joinable()) thread_.join();
}

std::vector<MemorySample> MemoryWatch::samples() {
  std::lock_guard lock(mutex_);
  return samples_;
}

void MemoryWatch::run() {
  pid_t web = 0;
  while (!stopping_) {
    // Searched each round until found, then kept, which spares further scans of /proc; until then
    // the web figures are 0.
    if (web == 0) web = web_process_of(program_);
    const MemorySample sample{wall_ms(), resident_mb(program_), web ? resident_mb(web) : 0,
                              resident_mb(program_, "RssAnon"), web ? resident_mb(web, "RssAnon") : 0};
    {
      std::lock_guard lock(mutex_);
      samples_.push_back(sample);
    }
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace testkit
