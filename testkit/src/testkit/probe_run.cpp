/*
 * Runs the program once on a page and turns the files found under root/probe, with the memory
 * samples, into a report or a sentence of failure. Those files are read only after the program has
 * been told to terminate and waited for.
 */
#include "testkit/probe_run.hpp"

#include "testkit/desktop_session.hpp"

namespace testkit {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::expected<ProbeRun, std::string> run_probe_page(const fs::path& program, const fs::path& root,
                                                    const std::string& page, std::chrono::seconds limit,
                                                    const std::string& screen) {
  DesktopSession session(screen);
  const fs::path probe = root / "probe";
  // A "ready" file left by an earlier run would end the wait below at once.
  fs::remove_all(probe);
  fs::create_directories(probe);
  auto env = program_environment(session, root, root, probe);
  env["CORVALE_TEST_PROBE_PAGE"] = page;
  env["CORVALE_TEST_PROBE_SECONDS"] = std::to_string(limit.count());
  ChildProcess child({program.string()}, env, root / "program.log");
  MemoryWatch watch(child.pid());
  // The extra minute leaves room beyond the page's own limit: with 30 s the wait lasts up to 90 s.
  const bool ready = wait_for_file(probe / "ready", limit + 60s);
  // Stopped before the program is terminated, so its shutdown does not enter the samples.
  watch.stop();
  child.terminate();
  (void)child.wait_for_exit(30s);
  if (!ready) return std::unexpected("the driver page never finished; see " + (root / "program.log").string());
  const std::string page_errors = read_text(probe / "page-errors.txt");
  if (!page_errors.empty()) return std::unexpected("the pages reported errors: " + page_errors);
  // A missing "result" becomes null, which the object check below turns into the no-report error.
  auto result = nlohmann::json::parse(read_text(probe / "page.json")).value("result", nlohmann::json{});
  if (!result.is_object()) return std::unexpected("the driver page gave no report within its time");
  if (result.contains("error")) return std::unexpected(result["error"].get<std::string>());
  return ProbeRun{std::move(result), watch.samples()};
}

}  // namespace testkit
