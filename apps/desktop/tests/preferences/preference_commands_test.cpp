// The five preference commands through the command table, on a real library and a headless shell:
// what they answer, the event a format choice sends, and their refusals.

#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "cloud/auth.hpp"
#include "cloud/server_check.hpp"
#include "commands/preferences.hpp"
#include "commands/sync.hpp"
#include "context/events.hpp"
#include "platform/credentials.hpp"
#include "platform/folders.hpp"
#include "preferences_fixture.hpp"
#include "shell/headless/headless_shell.hpp"
#include "testkit/fake_cloud.hpp"

namespace corvale_desktop::testing {
namespace {

// Runs the commands by name through a CommandTable and compares their JSON answers, the events the
// shell recorded and the settings left in a library file. The fixture hands one library and one
// CloudState to the headless shell, so a test can alter the sign-in directly and then see what a
// command makes of it. Base setup comes first, then the managed objects, then the commands, and
// call() relies on that having been done. The tests go from stored choices, through refusals that
// leave no trace, to a sign-in that delivers a choice made earlier.
class PreferenceCommands : public PreferencesLibrary {
 protected:
  // The base step empties the process-wide language and formats cells; without it a choice from an
  // earlier test in the same process could show in the first formats_state answer.
  void SetUp() override {
    PreferencesLibrary::SetUp();
    app.manage(library);
    app.manage(state);
    commands::add_preference_commands(table);
  }

  // Turns the reply callback into a return value: the callback fills the promise and get() blocks
  // until it has, so the lambda's reference to the local promise stays valid even if the reply
  // comes from another thread.
  shell::CommandAnswer call(std::string name, std::string args = "{}") {
    std::promise<shell::CommandAnswer> got;
    auto future = got.get_future();
    EXPECT_TRUE(table.dispatch(app, {name, std::move(args), [&](shell::CommandAnswer a) { got.set_value(std::move(a)); },
                                     {"main", "corvale://localhost/index.html"}}));
    return future.get();
  }
  // Payloads in the order sent, over the whole test so far, so a superfluous event shows up as an
  // extra element.
  std::vector<std::string> formats_events() const {
    std::vector<std::string> out;
    for (const auto& [event, payload] : app.emitted()) {
      if (event == events::kFormatsChanged) out.push_back(payload);
    }
    return out;
  }

  std::shared_ptr<cloud::CloudState> state = std::make_shared<cloud::CloudState>();
  // The folders get a fixed empty environment, not that of the machine running the test.
  shell::headless::HeadlessShell app{"io.r7q.corvale.test",
                                     std::make_shared<platform::XdgFolders>(platform::fixed_environment({}))};
  commands::CommandTable table;
};

TEST_F(PreferenceCommands, AnswerTheCellsAndStoreChoices) {
  EXPECT_EQ(call("formats_state"), R"({"date_format":null,"time_format":null,"pressure_unit":null})");
  EXPECT_EQ(call("language_state"), R"({"choice":null})");

  // Signed out: stored with no account, announced once.
  EXPECT_EQ(call("choose_formats", R"({"dateFormat":"mdy","timeFormat":null,"pressureUnit":"psi"})"), "true");
  // Members left out keep their value and mdy is already held, so nothing changes: the answer is
  // false, no second event follows, and psi is still there in the next formats_state.
  EXPECT_EQ(call("choose_formats", R"({"dateFormat":"mdy"})"), "false");
  EXPECT_EQ(formats_events(), std::vector<std::string>{R"({"date_format":"mdy","time_format":null,"pressure_unit":"psi"})"});
  EXPECT_EQ(call("formats_state"), R"({"date_format":"mdy","time_format":null,"pressure_unit":"psi"})");
  // setting() gives "-" for an unset key, so this also fails when nothing was stored.
  EXPECT_NE(setting("formats_pending").find(R"("base_url":null,"user_id":null)"), std::string::npos);

  // Expired, the sign-in record still names the account.
  cloud::set_signed_in_state(*state, cloud::CloudSignIn{"https://cloud.test/api/v1", "a@b.c", "A", "u1", "tok", std::nullopt}, false);
  (void)cloud::expire_sign_in_in_memory(*state, *state->sign_in);
  EXPECT_EQ(call("choose_language", R"({"language":"es"})"), "true");
  EXPECT_EQ(call("choose_language", R"({"language":"es"})"), "false");
  EXPECT_NE(setting("language_pending").find(R"("base_url":"https://cloud.test/api/v1","user_id":"u1")"),
            std::string::npos);
  EXPECT_EQ(call("language_state"), R"({"choice":"es"})");
  EXPECT_EQ(call("report_language", R"({"language":"en"})"), "null");
  EXPECT_EQ(active_language(), "en");
  // The report moved the active language to en but left the stored choice es alone; the two are
  // separate values.
  EXPECT_EQ(setting("language"), "es");
}

TEST_F(PreferenceCommands, RefuseWhatIsNotAChoice) {
  const std::string none = "no date format, no time format and no pressure unit to choose";
  struct Case {
    std::string command;
    std::string args;
    std::string refusal;  // exact, or the beginning of a refusal of the arguments ending in "..."
  };
  // Words match by exact case: YMD and ES are refused where ymd and es pass. In the case of ymd
  // with h7 the date is good and the time is not, and the checks after the loop show that the good
  // half is not stored either.
  const std::vector<Case> cases{
      {"choose_formats", "{}", none},
      {"choose_formats", R"({"dateFormat":null,"timeFormat":null,"pressureUnit":null})", none},
      {"choose_formats", R"({"dateFormat":"YMD"})", "unsupported date_format: YMD"},
      {"choose_formats", R"({"dateFormat":""})", "unsupported date_format: "},
      {"choose_formats", R"({"dateFormat":"ymd","timeFormat":"h7"})", "unsupported time_format: h7"},
      {"choose_formats", R"({"pressureUnit":"kPa"})", "unsupported pressure_unit: kPa"},
      {"choose_formats", R"({"dateFormat":7})", "invalid args `dateFormat` for command `choose_formats`: ..."},
      {"choose_language", R"({"language":"EN"})", "unsupported language: EN"},
      {"choose_language", R"({"language":"en-GB"})", "unsupported language: en-GB"},
      {"choose_language", "{}", "invalid args `language` for command `choose_language`: ..."},
      {"choose_language", R"({"language":5})", "invalid args `language` for command `choose_language`: ..."},
      {"report_language", R"({"language":"fr"})", "unsupported language: fr"},
      {"report_language", R"({"language":"ES"})", "unsupported language: ES"},
  };
  const auto active_before = active_language();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    const auto answer = call(c.command, c.args);
    // error() may be read on a refusal alone, so an unexpected success ends the test here.
    ASSERT_FALSE(answer.has_value());
    if (c.refusal.ends_with("...")) {
      EXPECT_TRUE(answer.error().starts_with(c.refusal.substr(0, c.refusal.size() - 3))) << answer.error();
    } else {
      EXPECT_EQ(answer.error(), c.refusal);
    }
  }
  for (auto key : {"date_format", "time_format", "pressure_unit", "formats_pending", "language", "language_pending"}) {
    EXPECT_EQ(setting(key), "-") << key;
  }
  EXPECT_TRUE(formats_events().empty());
  EXPECT_EQ(active_language(), active_before);
}

TEST_F(PreferenceCommands, ASignInBindsAChoiceMadeSignedOutAndSendsIt) {
  ASSERT_EQ(call("choose_formats", R"({"pressureUnit":"psi"})"), "true");
  testkit::FakeCloud cloud;
  cloud.on("GET", "/api/v1/health", testkit::FakeReply::json(200, R"({"release":"9.0.0","min_desktop":"2.0.0"})"));
  cloud::server_compat_state().switch_release_check_base(cloud.base_url());
  cloud::fetch_server_health(cloud::server_compat_state());
  // The account says bar while psi waits locally, and it names no time_format; the first conflict
  // is what this test settles.
  cloud.on("POST", "/api/v1/auth/login",
           testkit::FakeReply::json(200, R"({"access_token":"tok","user":{"id":"u1","email":"a@b.c","name":"A",)"
                                         R"("locale":"es","date_format":"ymd","pressure_unit":"bar"}})"));
  cloud.on("PUT", "/api/v1/users/me/formats",
           testkit::FakeReply::json(200, R"({"date_format":"ymd","time_format":null,"pressure_unit":"psi"})"));
  app.manage(std::make_shared<cloud::SignInStore>(std::make_shared<platform::MemoryCredentialStore>(), "io.r7q.corvale.test"));
  // SetUp registers the preference commands alone, so the sign-in commands must be added before
  // the call below.
  commands::add_sign_in_commands(table);

  ASSERT_TRUE(call("cloud_sign_in", R"({"baseUrl":")" + cloud.base_url() + R"(","email":"a@b.c","password":"pw"})"));
  // The login answer's language and date format apply; the pressure unit chosen here won and was sent.
  EXPECT_EQ(call("language_state"), R"({"choice":"es"})");
  EXPECT_EQ(call("formats_state"), R"({"date_format":"ymd","time_format":null,"pressure_unit":"psi"})");
  const auto sent = cloud.requests_to("PUT", "/api/v1/users/me/formats");
  // Stops before sent[0] would be read from an empty list.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].body.find(R"("pressure_unit":"psi")"), std::string::npos);
  EXPECT_EQ(setting("formats_pending"), "-");
  std::vector<std::string> changes;
  for (const auto& [event, payload] : app.emitted()) {
    if (event == events::kLanguageChanged || event == events::kFormatsChanged) changes.push_back(event + " " + payload);
  }
  // The first entry is the signed-out choice. Signing in adds one language and one formats event,
  // although both the login answer and the answer to the PUT carry formats.
  EXPECT_EQ(changes, (std::vector<std::string>{
                         R"(formats-changed {"date_format":null,"time_format":null,"pressure_unit":"psi"})",
                         R"(language-changed "es")",
                         R"(formats-changed {"date_format":"ymd","time_format":null,"pressure_unit":"psi"})"}));
}

}  // namespace
}  // namespace corvale_desktop::testing
