#pragma once

// One start of the program on a driver page of its front end (checks/app-check.html?check=...),
// for the window benchmarks: the program started in a private desktop session on the data folder
// `root`, both its processes' memory read while it runs, and the driver's report once the page
// is done.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testkit/process_status.hpp"

namespace testkit {

struct ProbeRun {
  nlohmann::json result;              // the driver's report
  std::vector<MemorySample> samples;  // the program's and its web process's memory, every 20 ms
};

// `page` is the front end's address from its root ("/checks/app-check.html?check=tour"); the run
// ends when the page is done, or after `limit`. The program's output goes to root/program.log.
// `screen` is the desktop's screen as DesktopSession takes it (the window fills it). Fails with a
// sentence when the page never finished, reported a script error, or its driver reported an error.
std::expected<ProbeRun, std::string> run_probe_page(const std::filesystem::path& program,
                                                    const std::filesystem::path& root, const std::string& page,
                                                    std::chrono::seconds limit,
                                                    const std::string& screen = "1600x1000x24");

}  // namespace testkit
