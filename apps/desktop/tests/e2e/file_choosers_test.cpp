// The file choosers as a person uses them: each of the four opened through the command the pages
// send, answered at the keyboard (a path typed into the chooser's location bar, then Enter; or
// Escape), with nothing printed by the toolkit on the program's terminal and each answer the path
// typed. The chooser opens on its Recent list (the toolkit's default), where the location bar
// opens at the first key.

#include "driver_page.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class FileChoosers : public e2e::DriverPageTest {};

// The lines of the toolkit's complaints (criticals and warnings of GTK, GLib and GDK).
std::vector<std::string> toolkit_complaints(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    for (const char* mark : {"-CRITICAL **", "-WARNING **"}) {
      if (line.find(mark) != std::string::npos) lines.push_back(line);
    }
  }
  return lines;
}

TEST_F(FileChoosers, TypedPathsAnswerEachChooserAndTheTerminalStaysQuiet) {
  // Names that share their first letters with others of their folder, so that the chooser has
  // completions to offer while the path is typed.
  const fs::path logs = folders_.root / "logs";
  const fs::path cards = folders_.root / "cards";
  for (const fs::path& folder : {logs / "gearbox", logs / "gear", cards / "card-100", cards / "card-200"}) {
    fs::create_directories(folder);
  }
  const fs::path logger_file = logs / "gearbox" / "lap-one.xrk";
  const fs::path video_file = cards / "card-100" / "GX010046.MP4";
  for (const fs::path& file :
       {logger_file, logs / "gearbox" / "lap-two.xrk", video_file, cards / "card-100" / "GX010047.MP4"}) {
    std::ofstream(file) << "x";
  }
  struct Case {
    std::string command;
    std::string typed;  // empty: Escape
    json answer;
  };
  const std::vector<Case> cases = {
      {"pick_files", logger_file.string(), json::array({logger_file.string()})},
      {"pick_files", "", json::array()},
      {"pick_video_files", video_file.string(), json::array({video_file.string()})},
      {"pick_video_files", "", json::array()},
      {"pick_folder", (logs / "gearbox").string() + "/", (logs / "gearbox").string()},
      {"pick_folder", "", nullptr},
      {"pick_video_folder", (cards / "card-200").string() + "/", (cards / "card-200").string()},
      {"pick_video_folder", "", nullptr},
  };
  {
    std::ofstream typed(folders_.probe / "typed-picks.txt");
    for (const Case& c : cases) typed << c.typed << "\n";
  }

  const json result = check("", "file-choosers", "choosers");
  ASSERT_TRUE(result.contains("answers")) << result.dump();
  ASSERT_EQ(result["answers"].size(), cases.size()) << result.dump();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].command + " answered with \"" + cases[i].typed + "\"");
    EXPECT_EQ(result["answers"][i]["name"], cases[i].command);
    EXPECT_EQ(result["answers"][i]["answer"], cases[i].answer);
  }
  const std::string output = testkit::read_text(folders_.root / "file-choosers.log");
  EXPECT_EQ(toolkit_complaints(output), std::vector<std::string>{}) << output;
}

}  // namespace
