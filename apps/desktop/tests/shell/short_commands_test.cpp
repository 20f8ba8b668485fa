// The short commands of the page: build and status, pickers, web and legal pages, diagnostics.

#include "base/log.hpp"
#include "cloud/state.hpp"
#include "commands/diagnostics.hpp"
#include "commands/web_pages.hpp"
#include "context/status.hpp"
#include "harness.hpp"
#include "testkit/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

namespace corvale_desktop::testing {
namespace {

namespace log = corvale_core::log;
using namespace std::chrono_literals;

std::string ok_answer(Harness& h, std::string name, std::string args = "{}") {
  auto answer = h.app->invoke(std::move(name), std::move(args)).get();
  EXPECT_TRUE(answer.has_value()) << answer.error();
  return answer.value_or("");
}

std::string refusal(Harness& h, std::string name, std::string args = "{}") {
  auto answer = h.app->invoke(std::move(name), std::move(args)).get();
  EXPECT_FALSE(answer.has_value()) << *answer;
  return answer ? std::string() : answer.error();
}

TEST(StatusCommands, AnswerTheBuildTheServerRecordAndTheSignedOutState) {
  Harness installed;
  ASSERT_EQ(installed.start(), 0);
  const std::string build = ok_answer(installed, "app_version");
  EXPECT_TRUE(std::regex_match(build, std::regex(R"(\{"version":"2\.18\.0","commit":"[0-9a-f]{40}","dev":false\})")))
      << build;
  EXPECT_EQ(ok_answer(installed, "server_compat"),
            R"({"state":"unknown","serverRelease":null,"minRelease":"2.18.0","minDesktop":null,"revision":0})");
  EXPECT_EQ(ok_answer(installed, "cloud_reach_status"), R"({"state":"signed_out"})");
  // A cloud that answers does not make a signed-out program online.
  cloud_reach_clock().note_answered();
  EXPECT_EQ(ok_answer(installed, "cloud_reach_status"), R"({"state":"signed_out"})");

  Harness development;
  ASSERT_EQ(development.start({"corvale"}, program_library_access(), "io.r7q.corvale.desktop.dev"), 0);
  EXPECT_TRUE(ok_answer(development, "app_version").ends_with(R"(,"dev":true})"));
}

TEST(StatusCommands, TheCloudIsOnlineForThirtySecondsAfterItsLastAnswerWhileSignedIn) {
  auto clock = std::make_shared<corvale_core::runtime::ManualClock>(0, 1'000'000, "boot");
  CloudReachClock reach(clock);
  cloud::CloudState cloud;
  using events::ConnectionState;
  EXPECT_EQ(cloud_reach_state(cloud, reach), ConnectionState::signed_out);
  cloud.auth_state = cloud::AuthState::signed_in;
  EXPECT_EQ(cloud_reach_state(cloud, reach), ConnectionState::offline);  // never answered
  reach.note_answered();
  clock->advance_ms(29'999);
  EXPECT_EQ(cloud_reach_state(cloud, reach), ConnectionState::online);
  clock->advance_ms(1);
  EXPECT_EQ(cloud_reach_state(cloud, reach), ConnectionState::offline);
  reach.note_answered();
  cloud.auth_state = cloud::AuthState::expired;
  EXPECT_EQ(cloud_reach_state(cloud, reach), ConnectionState::signed_out);
}

TEST(Pickers, OfferTheirFiltersAndAnswerTheChoiceInTheDialogsOrder) {
  Harness h;
  ASSERT_EQ(h.start(), 0);
  const std::string not_utf8 = std::string("/cards/a") + char(0xff) + ".mp4";
  h.app->script_picks({{},
                       {"/logs/b.xrk", "/logs/a.hrz", "/logs/c.zip"},
                       {},
                       {"/media/card"},
                       {},
                       {"/cards/1.MP4", not_utf8},
                       {},
                       {"/videos/card"}});
  EXPECT_EQ(ok_answer(h, "pick_files"), "[]");
  EXPECT_EQ(ok_answer(h, "pick_files"), R"(["/logs/b.xrk","/logs/a.hrz","/logs/c.zip"])");
  EXPECT_EQ(ok_answer(h, "pick_folder"), "null");
  EXPECT_EQ(ok_answer(h, "pick_folder"), R"("/media/card")");
  EXPECT_EQ(ok_answer(h, "pick_video_files"), "[]");
  EXPECT_EQ(ok_answer(h, "pick_video_files"), "[\"/cards/1.MP4\",\"/cards/a\xEF\xBF\xBD.mp4\"]");
  EXPECT_EQ(ok_answer(h, "pick_video_folder"), "null");
  EXPECT_EQ(ok_answer(h, "pick_video_folder"), R"("/videos/card")");

  using shell::headless::PickerRequest;
  const shell::FileFilter telemetry{"Telemetry", {"xrz", "hrz", "xrk", "drk", "rrk", "csv", "zip"}};
  const shell::FileFilter all_files{"All files", {}};
  const shell::FileFilter video{"Video", {"mp4", "MP4", "mov", "MOV"}};
  const auto requests = h.app->picker_requests();
  ASSERT_EQ(requests.size(), 8u);
  const std::vector<std::pair<bool, std::vector<shell::FileFilter>>> expected = {
      {false, {telemetry, all_files}}, {false, {telemetry, all_files}}, {true, {}}, {true, {}},
      {false, {video}},     {false, {video}},     {true, {}}, {true, {}}};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].folder, expected[i].first) << i;
    EXPECT_EQ(requests[i].filters, expected[i].second) << i;
    EXPECT_EQ(requests[i].title, "") << i;  // the system's default title
  }
}

TEST(WebPages, BuildTheWebAppAddressFromTheCloudBase) {
  const std::optional<std::string> none;
  struct Case {
    std::string base;
    std::string page;
    std::optional<std::string> address;
  };
  const std::vector<Case> cases = {
      {"https://cloud.example.org/api/v1", "track-sessions", "https://cloud.example.org/morna/track-sessions"},
      {"  https://cloud.example.org/api/v1/  ", "track-sessions", "https://cloud.example.org/morna/track-sessions"},
      {"https://cloud.example.org/custom/api/v1/", "track-sessions",
       "https://cloud.example.org/custom/morna/track-sessions"},
      {"https://cloud.example.org/custom", "track-sessions", "https://cloud.example.org/morna/track-sessions"},
      {"https://cloud.example.org", "track-sessions", "https://cloud.example.org/morna/track-sessions"},
      {"https://ana:secret@cloud.example.org/api/v1?x=1#top", "track-sessions",
       "https://cloud.example.org/morna/track-sessions"},
      {"http://localhost:8000/api/v1", "track-sessions", "http://localhost:3000/morna/track-sessions"},
      {"http://127.0.0.1:8000/api/v1", "track-sessions", "http://127.0.0.1:3000/morna/track-sessions"},
      {"http://localhost:8001/api/v1", "track-sessions", "http://localhost:8001/morna/track-sessions"},
      {"https://cloud.example.org:8000/api/v1", "track-sessions", "https://cloud.example.org:8000/morna/track-sessions"},
      {"ftp://cloud.example.org/api/v1", "track-sessions", none},
      {"cloud.example.org/api/v1", "track-sessions", none},
      {"", "track-sessions", none},
      {"https://cloud.example.org/api/v1", "Track-Sessions", none},
      {"https://cloud.example.org/api/v1", "sessions", none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(commands::build_web_app_page_address(c.base, c.page), c.address) << c.base << " " << c.page;
  }
}

TEST(WebPages, OpenThroughTheLauncherOrRefuseWithTheirTexts) {
  Harness h;
  ASSERT_EQ(h.start(), 0);
  log::Capture logs;
  // Signed out with nothing configured: the built-in address.
  EXPECT_EQ(ok_answer(h, "open_web_page", R"({"page":"track-sessions"})"), "null");
  // The configured address of a signed-out program, then the sign-in's own.
  auto cloud = h.app->state<cloud::CloudState>();
  cloud->configured_base_url = "http://localhost:8000/api/v1";
  EXPECT_EQ(ok_answer(h, "open_web_page", R"({"page":"track-sessions"})"), "null");
  cloud->sign_in = cloud::CloudSignIn{"https://eu.cloud.example.org/api/v1", "ana@example.org", "Ana", "u1", "token", {}};
  EXPECT_EQ(ok_answer(h, "open_web_page", R"({"page":"track-sessions"})"), "null");
  EXPECT_EQ(ok_answer(h, "open_legal_page", R"({"page":"privacy"})"), "null");
  EXPECT_EQ(ok_answer(h, "open_legal_page", R"({"page":"privacy","anchor":"pilotos-que-registras"})"), "null");
  EXPECT_EQ(ok_answer(h, "open_legal_page", R"({"page":"terms","anchor":null})"), "null");
  EXPECT_EQ(h.launcher->launched(),
            (std::vector<std::string>{"https://cloud.corvale.app/morna/track-sessions",
                                      "http://localhost:3000/morna/track-sessions",
                                      "https://eu.cloud.example.org/morna/track-sessions",
                                      "https://corvale.app/morna/legal/privacy",
                                      "https://corvale.app/morna/legal/privacy#pilotos-que-registras",
                                      "https://corvale.app/morna/legal/terms"}));
  const auto opened = logs.with_message("opening a page of the web app in the browser");
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[0].target, "corvale_desktop::commands::web_app");
  EXPECT_EQ(opened[0].field("page"), "track-sessions");
  const auto legal = logs.with_message("opening a legal page in the browser");
  ASSERT_EQ(legal.size(), 3u);
  EXPECT_EQ(legal[1].target, "corvale_desktop::commands::legal");
  EXPECT_EQ(legal[1].field("anchor"), "pilotos-que-registras");

  // Refusals start nothing.
  logs.clear();
  EXPECT_EQ(refusal(h, "open_web_page", R"({"page":"sessions"})"), "unknown web page");
  cloud->sign_in = cloud::CloudSignIn{"ftp://cloud.example.org/api/v1", "ana@example.org", "Ana", "u1", "token", {}};
  EXPECT_EQ(refusal(h, "open_web_page", R"({"page":"track-sessions"})"), "unknown web page");
  const auto reasons = logs.with_message("could not build the address of a page of the web app");
  ASSERT_EQ(reasons.size(), 2u);
  EXPECT_EQ(reasons[0].field("reason"), "the page is not a page that the desktop opens");
  EXPECT_EQ(reasons[1].field("reason"), "the cloud address is not an http or https address");
  EXPECT_EQ(refusal(h, "open_legal_page", R"({"page":"cookies"})"), "unknown legal page");
  EXPECT_EQ(refusal(h, "open_legal_page", R"({"page":"privacy","anchor":"top"})"), "unknown legal page");
  EXPECT_EQ(h.launcher->launched().size(), 6u);

  // An opener that cannot start.
  cloud->sign_in.reset();
  h.launcher->fail_with("No such file or directory");
  EXPECT_EQ(refusal(h, "open_legal_page", R"({"page":"notice"})"),
            "could not open the browser: No such file or directory");
  EXPECT_EQ(refusal(h, "open_web_page", R"({"page":"track-sessions"})"),
            "could not open the browser: No such file or directory");
  const auto failed = logs.with_message("the browser did not open a page of the web app");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].field("error"), "could not open the browser: No such file or directory");
}

TEST(WebPages, TheOpenerTakesOnlyHttpAndHttpsAddresses) {
  platform::RecordingLauncher launcher;
  for (std::string uri : {"file:///etc/passwd", "javascript:alert(1)", "-h", "httpx://a", ""}) {
    EXPECT_EQ(platform::open_with_explorer(launcher, uri),
              std::unexpected(std::string("could not open the browser: only http and https addresses are opened")))
        << uri;
  }
  EXPECT_TRUE(platform::open_with_explorer(launcher, "HTTPS://a.example/"));
  EXPECT_EQ(launcher.launched(), std::vector<std::string>{"HTTPS://a.example/"});
}

TEST(WebPages, TheDesktopOpenerGetsTheAddressAsItsOneArgument) {
  testkit::TempDir folder{"corvale-opener"};
  const auto opener = folder / "opener";
  const auto received = folder / "received";
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" << received.string() << ".part\"\nmv \""
                        << received.string() << ".part\" \"" << received.string() << "\"\n";
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  platform::XdgOpenLauncher launcher(opener.string());
  const std::string uri = "https://a.example/x;touch $HOME/y 'z'#top";
  ASSERT_TRUE(platform::open_with_explorer(launcher, uri));
  for (int i = 0; i < 200 && !std::filesystem::exists(received); ++i) std::this_thread::sleep_for(10ms);
  std::ifstream in(received);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "1\n" + uri + "\n");

  platform::XdgOpenLauncher missing((folder / "no-such-opener").string());
  EXPECT_EQ(platform::open_with_explorer(missing, "https://a.example/"),
            std::unexpected(std::string("could not open the browser: No such file or directory")));
}

TEST(Diagnostics, WriteThePagesLinesIntoTheLogCutTo4000Characters) {
  EXPECT_EQ(commands::truncate_log_text(""), "");
  EXPECT_EQ(commands::truncate_log_text(std::string(4000, 'a')), std::string(4000, 'a'));
  std::string two_byte;
  for (int i = 0; i < 4001; ++i) two_byte += "\xC3\xA9";  // é
  EXPECT_EQ(commands::truncate_log_text(two_byte), two_byte.substr(0, 8000));
  std::string four_byte;
  for (int i = 0; i < 4002; ++i) four_byte += "\xF0\x9F\x8F\x81";  // 🏁
  EXPECT_EQ(commands::truncate_log_text(four_byte).size(), 16000u);

  Harness h;
  ASSERT_EQ(h.start(), 0);
  log::Capture logs;
  EXPECT_EQ(ok_answer(h, "log_diagnostic", R"({"level":"info","text":"history back"})"), "null");
  EXPECT_EQ(ok_answer(h, "log_diagnostic", R"({"level":"INFO","text":"loud"})"), "null");
  EXPECT_EQ(ok_answer(h, "log_diagnostic", R"({"level":"debug","text":")" + two_byte + "\"}"), "null");
  EXPECT_EQ(ok_answer(h, "report_frontend_error", R"({"kind":"render","message":"map failed","detail":"at Map"})"),
            "null");
  EXPECT_EQ(ok_answer(h, "report_frontend_error", R"({"kind":"unhandledrejection","message":"x"})"), "null");
  EXPECT_EQ(ok_answer(h, "current_location"), R"({"status":"unsupported"})");

  std::vector<log::Event> page_lines;
  for (const auto& e : logs.events()) {
    if (e.target == "corvale_desktop::commands") page_lines.push_back(e);
  }
  ASSERT_EQ(page_lines.size(), 5u);
  EXPECT_EQ(page_lines[0].level, log::Level::info);
  EXPECT_EQ(page_lines[0].message, "webview diagnostic: history back");
  EXPECT_EQ(page_lines[1].level, log::Level::debug);
  EXPECT_EQ(page_lines[1].message, "webview diagnostic: loud");
  EXPECT_EQ(page_lines[2].message, "webview diagnostic: " + two_byte.substr(0, 8000));
  EXPECT_EQ(page_lines[3].level, log::Level::error);
  EXPECT_EQ(page_lines[3].message, "webview: map failed");
  EXPECT_EQ(page_lines[3].fields, (std::vector<std::pair<std::string, std::string>>{{"kind", "render"},
                                                                                   {"detail", "at Map"}}));
  EXPECT_EQ(page_lines[4].field("detail"), "");
  EXPECT_EQ(page_lines[4].field("kind"), "unhandledrejection");

  EXPECT_EQ(refusal(h, "log_diagnostic", R"({"level":"info"})"),
            "invalid args `text` for command `log_diagnostic`: command log_diagnostic missing required key text");
}

}  // namespace
}  // namespace corvale_desktop::testing
