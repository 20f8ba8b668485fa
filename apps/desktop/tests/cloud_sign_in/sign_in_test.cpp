/*
 * Drives a whole cloud sign-in, the change of a first password and the sign-out against a fake
 * cloud on this machine, with a real library file and a credential store held in memory. A test
 * queues the cloud's replies first, makes a call, and then compares four places that must agree:
 * the answer, the state in memory, the library settings and the stored token. The SignIn fixture
 * owns these parts. SignInSteps adds hooks that record their order, and FirstPassword a login
 * whose password change is pending. The last tests need no cloud and work on the state and the
 * token claims directly.
 */
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>

#include "answers/messages.hpp"
#include "base/log.hpp"
#include "cloud/records/account.hpp"
#include "cloud/sign_in.hpp"
#include "cloud/state.hpp"
#include "library/connection.hpp"
#include "library/schema.hpp"
#include "library/settings.hpp"
#include "preferences/formats.hpp"
#include "testkit/fake_cloud.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_desktop {
namespace {

namespace library = corvale_core::library;
namespace db = corvale_core::db;
using testkit::FakeCloud;
using testkit::FakeReply;

// Encodes without "=" padding, as the parts of a token are written. The one byte "M" (0x4D,
// 01001101) gives 010011 = 19 = "T", and the two bits left over become 010000 = 16 = "Q", so the
// result is "TQ".
std::string base64url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const unsigned char c : bytes) {
    // At most 4 bits wait here when a byte arrives, so count reaches 12 at the highest. Bits
    // already written out drift off the top of the unsigned value, and the mask of 63 hides those
    // still in it.
    bits = (bits << 8) | c;
    count += 8;
    while (count >= 6) {
      count -= 6;
      out.push_back(kAlphabet[(bits >> count) & 63]);
    }
  }
  // The 2 or 4 bits that remain are moved to the high end of a last group of six. An input whose
  // length divides by three leaves none, and an empty input gives an empty string.
  if (count > 0) out.push_back(kAlphabet[(bits << (6 - count)) & 63]);
  return out;
}

// A token whose claims are `claims`; the signature is never checked.
std::string token_with(std::string_view claims) { return "eyJhbGciOiJIUzI1NiJ9." + base64url(claims) + ".c2ln"; }

const std::string kToken = token_with(R"({"sub":"u1","exp":4102444800})");  // 2100-01-01
// The spaces at both ends are part of the password: a trim on the way to the cloud would show in
// the expected request body.
constexpr std::string_view kPassword = "  s3cret pass ";

// Pastes its arguments into the JSON text without escaping them. A caller can therefore pass a
// JSON escape such as \n, which becomes a real control character only when the answer is parsed; a
// quote in an argument would break the answer.
std::string login_answer(const std::string& token, std::string_view email = "ana@example.com", std::string_view id = "u1",
                         bool password_change = false) {
  return R"({"access_token":")" + token + R"(","user":{"id":")" + std::string(id) + R"(","email":")" +
         std::string(email) + R"(","name":"Ana","password_change_required":)" + (password_change ? "true" : "false") +
         "}}";
}

// Members are built in the order they are declared, whatever the initialiser list says: the
// directory before the library file in it, and the library, the credentials and compat before
// states, which refers to all three.
class SignIn : public ::testing::Test {
 protected:
  SignIn()
      : lib(std::make_shared<library::LibraryConnection>(
            testkit::library_at_version(dir / "library.sqlite", library::kSchemaVersion))),
        credentials(std::make_shared<platform::MemoryCredentialStore>()),
        states{lib, std::make_shared<cloud::CloudState>(),
               std::make_shared<cloud::SignInStore>(credentials, "io.r7q.corvale.desktop"), &compat} {}

  // A failed read is recorded as a test failure and then returned as nullopt, so a test that
  // expects a missing key cannot pass on a read error.
  std::optional<std::string> setting(std::string_view key) {
    auto value = lib->with([&](db::Connection& c) { return library::get_setting(c, key); });
    EXPECT_TRUE(value);
    return value ? *value : std::nullopt;
  }

  // The service name must be the one the constructor gives to SignInStore; with another name the
  // look-up would miss an entry that exists.
  std::optional<std::string> stored_token(std::string_view email) {
    return *credentials->get("io.r7q.corvale.desktop", email);
  }

  // Adds spaces and surplus slashes to the address, and the default e-mail has spaces around it,
  // so each test that signs in through this helper also depends on the trimming.
  std::expected<cloud::AccountStatus, std::string> sign_in(std::string_view email = " ana@example.com ") {
    return cloud::run_cloud_sign_in(states, " " + cloud.base_url() + "// ", email, std::string(kPassword));
  }

  testkit::TempDir dir;
  std::shared_ptr<library::LibraryConnection> lib;
  std::shared_ptr<platform::MemoryCredentialStore> credentials;
  cloud::ServerCompatState compat;
  // Shares the library, the state and the store with the tests, but holds compat by plain pointer,
  // so compat must stay declared above it.
  cloud::SignInStates states;
  FakeCloud cloud;
};

TEST_F(SignIn, EndToEndThenRestartThenSignOut) {
  cloud.on("POST", "/api/v1/auth/login", FakeReply::json(200, login_answer(kToken)).date("Sun, 06 Nov 1994 08:49:37 GMT"));
  // Must exist before the sign-in, since the log checks below need the lines written during it.
  corvale_core::log::Capture log;
  // A library never signed in knows no account: its people and readings have no scope to go under.
  auto before = cloud::cloud_status_body(states);
  ASSERT_TRUE(before) << before.error();
  EXPECT_FALSE(before->account_known);

  auto status = sign_in();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->auth_state, cloud::AuthState::signed_in);
  EXPECT_TRUE(status->account_known);
  EXPECT_EQ(status->email, "ana@example.com");
  EXPECT_EQ(status->base_url, cloud.base_url());
  EXPECT_EQ(*json::to_json(*status->expires_at), "\"2100-01-01T00:00:00Z\"");

  // The login: trimmed address and e-mail, the password as given, no token, no version header.
  const auto logins = cloud.requests_to("POST", "/api/v1/auth/login");
  // An ASSERT and not an EXPECT, because the next lines index the first request.
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].body, R"({"email":"ana@example.com","password":"  s3cret pass "})");
  EXPECT_EQ(logins[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(logins[0].header("X-Corvale-App-Version"), std::nullopt);

  // The token only in the store; the account in the settings; the release check on the new server.
  EXPECT_EQ(stored_token("ana@example.com"), kToken);
  EXPECT_EQ(setting("cloud_auth_state"), "signed_in");
  EXPECT_EQ(setting("cloud_base_url"), cloud.base_url());
  EXPECT_EQ(setting("cloud_account"), R"({"email":"ana@example.com","name":"Ana","user_id":"u1"})");
  EXPECT_EQ(setting("cloud_token_expires_at"), "2100-01-01T00:00:00Z");
  EXPECT_EQ(compat.stored_base_address(), cloud.base_url());
  // With a wait of zero the recheck must already have been asked for when the sign-in returns; a
  // request made later would not count.
  EXPECT_TRUE(compat.wait_for_recheck(std::chrono::milliseconds(0)));
  // The Date header has whole seconds only. 08:49:37 on that day is 784111777 s after the epoch,
  // and the expected reading lies 500 ms on, in the middle of that second.
  EXPECT_EQ(cloud::read_server_clock()->server_ms, 784111777000 + 500);

  // Neither the password nor the token appears in any log line.
  EXPECT_FALSE(log.with_message("signed in to the cloud").empty());
  // The fields are joined to the message before the search, so a secret passed as a field value is
  // found as well.
  for (const auto& event : log.events()) {
    std::string line = event.message;
    for (const auto& [name, value] : event.fields) line += " " + name + "=" + value;
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    // Searches for 20 characters from the claims part, after the first dot. The whole token would
    // miss a shortened one, and the part before the dot is the same for each token these tests
    // make.
    EXPECT_EQ(line.find(kToken.substr(kToken.find('.') + 1, 20)), std::string::npos) << line;
  }

  // A restart comes back signed in from the settings and the store.
  cloud::CloudState restarted;
  // Fills a fresh state from the same library and the same store, the way a new process would,
  // with nothing carried over in memory.
  lib->with([&](db::Connection& c) { cloud::load_cloud_state(c, *states.store, restarted); });
  EXPECT_EQ(cloud::current_sign_in(restarted), cloud::current_sign_in(*states.state));
  EXPECT_EQ(cloud::configured_cloud_base_url(restarted), cloud.base_url());

  // Sign-out: memory, settings (the address stays), then the credential entry.
  ASSERT_TRUE(cloud::sign_out_of_cloud(states));
  EXPECT_EQ(cloud::cloud_state_snapshot(*states.state).auth_state, cloud::AuthState::signed_out);
  EXPECT_EQ(setting("cloud_auth_state"), "signed_out");
  EXPECT_EQ(setting("cloud_account"), std::nullopt);
  EXPECT_EQ(setting("cloud_token_expires_at"), std::nullopt);
  EXPECT_EQ(setting("cloud_base_url"), cloud.base_url());
  EXPECT_EQ(stored_token("ana@example.com"), std::nullopt);
  EXPECT_EQ(cloud::configured_cloud_base_url(*states.state), cloud.base_url());
  EXPECT_EQ(cloud.requests().size(), 1u) << "the sign-out sends nothing";
  // Signed out, the library still knows the account it was signed in to.
  auto after = cloud::cloud_status_body(states);
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(after->auth_state, cloud::AuthState::signed_out);
  EXPECT_TRUE(after->account_known);
}

// Failures before the credential store leave the store, the memory and the settings as they were.
TEST_F(SignIn, EarlyFailuresChangeNothing) {
  // The replies form a queue: on() sets the first, then() adds the next, and each login takes one.
  // The five sign_in() calls below must keep this order. The last reply stays in place for further
  // requests.
  cloud.on("POST", "/api/v1/auth/login", FakeReply::json(401, R"({"error":"Wrong e-mail or password."})"));
  cloud.then("POST", "/api/v1/auth/login", FakeReply::status(401));
  cloud.then("POST", "/api/v1/auth/login", FakeReply::json(503, R"({"error":12})"));
  cloud.then("POST", "/api/v1/auth/login", FakeReply::json(200, R"({"token":"x"})"));
  cloud.then("POST", "/api/v1/auth/login", FakeReply::json(200, login_answer(kToken)).cut_in_the_middle());

  // An empty password is refused before a request goes out. So is the address " / " in the next
  // call, of which nothing is left after trimming.
  EXPECT_EQ(cloud::run_cloud_sign_in(states, cloud.base_url(), "ana@example.com", "").error(), cloud::kSignInNeedsAll);
  EXPECT_EQ(cloud::run_cloud_sign_in(states, " / ", "ana@example.com", "p").error(), cloud::kSignInNeedsAll);
  EXPECT_TRUE(cloud.requests().empty());

  // The cloud's own "error" text is used when it is a string. An answer with no body, or with a
  // number there as in the 503 reply, falls back to the status line.
  EXPECT_EQ(sign_in().error(), "Wrong e-mail or password.");
  EXPECT_EQ(sign_in().error(), "sign-in failed with status 401 Unauthorized");
  EXPECT_EQ(sign_in().error(), "sign-in failed with status 503 Service Unavailable");
  // The reply is a 200 in valid JSON, but has "token" where the login answer needs "access_token"
  // and a user.
  EXPECT_TRUE(sign_in().error().starts_with("unexpected sign-in response: ")) << sign_in().error();
  EXPECT_TRUE(sign_in().error().starts_with("the body was cut off")) << sign_in().error();
  const auto refused = cloud::run_cloud_sign_in(
      states, "http://127.0.0.1:" + std::to_string(testkit::closed_loopback_port()), "ana@example.com", "p");
  EXPECT_EQ(refused.error(), "the connection was refused");
  EXPECT_EQ(cloud::run_cloud_sign_in(states, "http://cloud.example/api/v1", "ana@example.com", "p").error(),
            "the address must begin with https://");

  // The login itself succeeds here and only the storing fails. The store comes before the memory
  // and the settings, so the checks below must find both untouched.
  credentials->fail_with("the keyring is locked");
  cloud.on("POST", "/api/v1/auth/login", FakeReply::json(200, login_answer(kToken)));
  EXPECT_EQ(sign_in().error(), "could not store the sign-in in the keychain: the keyring is locked");
  // Ends the forced failure before the store is examined.
  credentials->fail_with(std::nullopt);

  EXPECT_EQ(credentials->size(), 0u);
  EXPECT_EQ(cloud::cloud_state_snapshot(*states.state).sign_in, std::nullopt);
  EXPECT_EQ(cloud::configured_cloud_base_url(*states.state), std::nullopt);
  EXPECT_EQ(setting("cloud_auth_state"), std::nullopt);
  EXPECT_EQ(setting("cloud_account"), std::nullopt);
  EXPECT_EQ(compat.stored_base_address(), std::nullopt);
}

// A token that could add header lines (or is anything but visible ASCII) is an unreadable answer:
// nothing is stored, and nothing later carries it.
TEST_F(SignIn, ATokenOutsideVisibleAsciiIsRefused) {
  for (const std::string token : {R"(abc\r\nX-Injected: yes)", R"(abc\nX-Injected: yes)", "abc def",
                                  R"(abc\u0000)", R"(abc\u00e9)", R"(abc\t)"}) {
    SCOPED_TRACE(token);
    cloud.on("POST", "/api/v1/auth/login", FakeReply::json(200, login_answer(token)));
    const auto answer = sign_in();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              "unexpected sign-in response: the access token holds characters outside visible ASCII");
  }
  EXPECT_EQ(credentials->size(), 0u);
  EXPECT_EQ(cloud::cloud_state_snapshot(*states.state).sign_in, std::nullopt);
  EXPECT_EQ(setting("cloud_auth_state"), std::nullopt);
  EXPECT_EQ(setting("cloud_account"), std::nullopt);
  // Looks through the requests of all the rounds: a later login must not carry anything taken from
  // an earlier refused answer.
  for (const auto& request : cloud.requests()) {
    EXPECT_EQ(request.path, "/api/v1/auth/login") << "no request after a refused answer";
    EXPECT_EQ(request.header("X-Injected"), std::nullopt);
  }
}

// A poisoned library lock at the settings step: the token and the new sign-in stay, the settings do not.
TEST_F(SignIn, PoisonedLibraryLockKeepsTheStoredTokenAndTheNewSignIn) {
  cloud.on("POST", "/api/v1/auth/login", FakeReply::json(200, login_answer(kToken)));
  // An exception thrown inside with() poisons the lock, and from then on each use of the library
  // answers "library lock".
  EXPECT_ANY_THROW(lib->with([](db::Connection&) -> int { throw std::runtime_error("fault"); }));
  // The sign-in reports a failure although the steps before the settings have taken effect: the
  // token is stored, the memory is signed in and the release check has the new address.
  EXPECT_EQ(sign_in().error(), "library lock");
  EXPECT_EQ(stored_token("ana@example.com"), kToken);
  EXPECT_EQ(cloud::current_sign_in(*states.state)->access_token, kToken);
  EXPECT_EQ(compat.stored_base_address(), cloud.base_url());
  // The sign-out fails at the same step, yet the memory is already signed out, because it is
  // cleared before the settings are touched.
  EXPECT_EQ(cloud::sign_out_of_cloud(states).error(), "library lock");
  EXPECT_EQ(cloud::cloud_state_snapshot(*states.state).auth_state, cloud::AuthState::signed_out);
}

// Entries are kept by e-mail, so storing the token for "ben" does not overwrite the one for "ana".
// The switch has to remove the old entry itself, and the size of 1 proves that it did.
TEST_F(SignIn, AnAccountSwitchRemovesThePreviousToken) {
  // Has no "exp" claim, and the sign-in accepts it: a token without an expiry is valid here.
  const std::string other_token = token_with(R"({"sub":"u2"})");
  cloud.on("POST", "/api/v1/auth/login", FakeReply::json(200, login_answer(kToken)));
  cloud.then("POST", "/api/v1/auth/login", FakeReply::json(200, login_answer(other_token, "ben@example.com", "u2")));
  ASSERT_TRUE(sign_in());
  ASSERT_TRUE(sign_in("ben@example.com"));
  EXPECT_EQ(stored_token("ana@example.com"), std::nullopt);
  EXPECT_EQ(stored_token("ben@example.com"), other_token);
  EXPECT_EQ(credentials->size(), 1u);
  EXPECT_EQ(cloud::cloud_state_snapshot(*states.state).sign_in->user_id, "u2");
}

// An expired token is marked at the first look, and the guarded steps then refuse with "stopped".
TEST_F(SignIn, ExpiredTokenMarkedAndGuardedStepsRefuse) {
  // 1000000000 is in September 2001, long past. The "pcr" claim asks for a password change, which
  // must no longer be reported once the sign-in has expired.
  const std::string expired = token_with(R"({"exp":1000000000,"pcr":true})");
  cloud.on("POST", "/api/v1/auth/login", FakeReply::json(200, login_answer(expired)));
  auto status = sign_in();
  ASSERT_TRUE(status) << status.error();
  // Taken from the snapshot on purpose: current_sign_in() marks an expired sign-in as a side
  // effect, and the status check on the next line needs it unmarked.
  const cloud::CloudSignIn started = *cloud::cloud_state_snapshot(*states.state).sign_in;
  EXPECT_EQ(status->auth_state, cloud::AuthState::signed_in) << "the status does not judge the expiry";

  bool ran = false;
  // The guarded step runs only while the sign-in it started with is still the usable one. The
  // lambda sets ran, so a step that ran despite the expiry would show there, even if its result
  // were thrown away.
  auto guarded = lib->with([&](db::Connection&) { return cloud::run_signed_in(*states.state, started, [&] { return ran = true; }); });
  ASSERT_TRUE(guarded);
  EXPECT_EQ(answers::map_stopped_step_result(*guarded).error(), "stopped");
  EXPECT_FALSE(ran);
  EXPECT_EQ(cloud::cloud_state_snapshot(*states.state).auth_state, cloud::AuthState::expired);
  EXPECT_EQ(cloud::current_sign_in(*states.state), std::nullopt);
  auto after = cloud::cloud_status_body(states);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->auth_state, cloud::AuthState::expired);
  // Expiry keeps the account's details, so the status can still name who was signed in.
  EXPECT_EQ(after->email, "ana@example.com");
  EXPECT_FALSE(after->password_change_required);

  // A restart derives expired from the stored expiry.
  cloud::CloudState restarted;
  lib->with([&](db::Connection& c) { cloud::load_cloud_state(c, *states.store, restarted); });
  EXPECT_EQ(cloud::cloud_state_snapshot(restarted).auth_state, cloud::AuthState::expired);
}

// Hooks that write down what ran, in order; the cells read "en" and no formats before the sign-in.
struct RecordingHooks {
  std::vector<std::string> trace;
  // Stands for the preference cells. The two apply hooks change it, so the second read differs
  // from the first, and that difference is what produces the change events.
  cloud::AccountPreferences now{"en", {}};
  std::optional<std::string> language_failure;
  std::optional<std::string> track_failure;
  std::vector<std::string> pass_clients;  // base address, token and whole-request time-out of each pass's client

  // The hooks capture this object by pointer, so it must stay where it is and live as long as they
  // can be called.
  cloud::SignInHooks hooks(library::LibraryConnection&) {
    cloud::SignInHooks h;
    h.read_preferences = [this] {
      trace.push_back("read cells");
      return now;
    };
    h.apply_account_language = [this](db::Connection& c, const cloud::CloudSignIn&, const cloud::LoginUser& user)
        -> std::expected<void, std::string> {
      // Under the sign-in's hold of the library lock, after the settings were written.
      trace.push_back("language " + user.locale.value_or("none") + " after " +
                      library::get_setting(c, "cloud_auth_state")->value_or("nothing"));
      // Fails after the step was traced but before the language changes, so a failed step is seen
      // to have run while the cells keep their old value.
      if (language_failure) return std::unexpected(*language_failure);
      now.language = user.locale;
      return {};
    };
    h.apply_account_formats = [this](db::Connection&, const cloud::CloudSignIn&, const cloud::LoginUser&)
        -> std::expected<void, std::string> {
      trace.push_back("formats");
      now.formats.date_format = DateFormat::dmy_dot;
      return {};
    };
    h.clear_logged_once_statuses = [this] { trace.push_back("statuses"); };
    h.forget_missing_weather_feed_notes = [this] { trace.push_back("weather"); };
    h.forget_refusal_notes_for_account = [this](const cloud::CloudSignIn& s) { trace.push_back("refusals of " + s.user_id); };
    // The one pass that can report a failure; the four built by pass() below return nothing.
    h.track_pass = [this](const cloud::CloudClient& client, const cloud::CloudSignIn&) -> std::expected<void, std::string> {
      trace.push_back("tracks");
      // Keeps just the first six characters of the token, enough to show that the client carries
      // one.
      pass_clients.push_back(client.base_url + " " + client.access_token.substr(0, 6) + " " +
                             std::to_string(client.http.config().total_timeout.count()));
      if (track_failure) return std::unexpected(*track_failure);
      return {};
    };
    const auto pass = [this](std::string name) {
      // The name is copied into the returned hook, because the parameter is gone once pass()
      // returns.
      return [this, name](const cloud::CloudClient&, const cloud::CloudSignIn&) { trace.push_back(name); };
    };
    h.people_pass = pass("people");
    h.setup_fields_pass = pass("setup fields");
    h.tire_makes_pass = pass("tyre makes");
    h.language_pass = pass("language pass");
    return h;
  }
};

std::string login_answer_with_locale(std::string_view locale, bool password_change = false) {
  std::string answer = login_answer(kToken, "ana@example.com", "u1", password_change);
  return answer.replace(answer.find(R"("name")"), 0, R"("locale":")" + std::string(locale) + R"(",)");
}

// Attaches the recording hooks to the states the base class has already built. recording is
// declared before hooks because hooks is made from it, and states keeps only a pointer to hooks.
class SignInSteps : public SignIn {
 protected:
  SignInSteps() : hooks(recording.hooks(*lib)) {
    states.hooks = &hooks;
    states.emit = [this](std::string_view event, std::string payload) { emitted.emplace_back(event, payload); };
  }
  RecordingHooks recording;
  cloud::SignInHooks hooks;
  std::vector<std::pair<std::string, std::string>> emitted;
};

TEST_F(SignInSteps, RunInOrderAndAFailedTracksPassOnlyLogs) {
  cloud.on("POST", "/api/v1/auth/login", FakeReply::json(200, login_answer_with_locale("es")));
  recording.track_failure = "the cloud did not answer";
  corvale_core::log::Capture log;
  auto status = sign_in();
  ASSERT_TRUE(status) << status.error();
  // The cells are read before everything else and again at the very end. "people" and the passes
  // after it follow "tracks" although that pass failed.
  EXPECT_EQ(recording.trace,
            (std::vector<std::string>{"read cells", "language es after signed_in", "formats", "statuses", "weather",
                                      "refusals of u1", "tracks", "people", "setup fields", "tyre makes",
                                      "language pass", "read cells"}));
  EXPECT_EQ(recording.pass_clients, std::vector<std::string>{cloud.base_url() + " " + kToken.substr(0, 6) + " 600000"});
  const auto warned = log.with_message("could not read the cloud's tracks after signing in");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("error"), "the cloud did not answer");
  // The two reads differ in the language, "en" to "es", and in the date format, null to "dmy_dot".
  // Each difference gives one event, the language first.
  EXPECT_EQ(emitted, (std::vector<std::pair<std::string, std::string>>{
                         {"language-changed", R"("es")"},
                         {"formats-changed", R"({"date_format":"dmy_dot","time_format":null,"pressure_unit":null})"}}));
}

// Which steps run when the account must choose its first password, when a step fails, and when
// nothing changes in the cells.
TEST_F(SignInSteps, StepsByOutcome) {
  struct Case {
    std::string_view name;
    FakeReply login;
    std::optional<std::string> language_failure;
    std::string_view error;  // empty: the sign-in succeeds
    std::vector<std::string> trace;
    std::size_t events;
  };
  // What runs after an accepted login up to the point where the passes would start. With a
  // password change pending they are left out, and only the closing read of the cells follows.
  const std::vector<std::string> through_formats{"read cells", "language en after signed_in", "formats", "statuses",
                                                 "weather", "refusals of u1"};
  std::vector<std::string> no_catalogue = through_formats;
  no_catalogue.push_back("read cells");
  // The event counts follow from the cells. Each login with a locale uses "en", which they already
  // hold, so the language gives no event; the formats step gives one where it runs, which is in
  // the first case only.
  const std::vector<Case> cases{
      {"first password pending: no catalogue", FakeReply::json(200, login_answer_with_locale("en", true)), {}, "",
       no_catalogue, 1},
      {"a refused login still reads the cells again", FakeReply::json(401, R"({"error":"No."})"), {}, "No.",
       {"read cells", "read cells"}, 0},
      {"the language step fails", FakeReply::json(200, login_answer_with_locale("en")), "sqlite: disk I/O error",
       "sqlite: disk I/O error", {"read cells", "language en after signed_in", "read cells"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so the trace, the cells and the events are reset for each. A
    // date format left from an earlier case would hide a later change to the same value.
    recording.trace.clear();
    recording.now = {"en", {}};
    recording.language_failure = c.language_failure;
    emitted.clear();
    cloud.on("POST", "/api/v1/auth/login", c.login);
    auto status = sign_in();
    if (c.error.empty()) {
      ASSERT_TRUE(status) << status.error();
      // Holds because the single case that succeeds is the one with the password change pending.
      EXPECT_TRUE(status->password_change_required);
    } else {
      EXPECT_EQ(status.error(), c.error);
    }
    EXPECT_EQ(recording.trace, c.trace);
    EXPECT_EQ(emitted.size(), c.events) << "only the formats changed, and only when the formats step ran";
  }
  EXPECT_EQ(setting("cloud_auth_state"), "signed_in") << "the settings written before the failing step stay";
}

// The first password of an invited account.
class FirstPassword : public SignIn {
 protected:
  // Only prepares the reply; each test signs in itself. The reply is served again for each login,
  // which the test that signs in repeatedly relies on.
  void SetUp() override {
    cloud.on("POST", "/api/v1/auth/login", FakeReply::json(200, login_answer(kToken, "ana@example.com", "u1", true)));
  }
  std::expected<cloud::AccountStatus, std::string> set(std::string password = "new pass") {
    return cloud::set_initial_password(states, std::move(password));
  }
};

TEST_F(FirstPassword, ANewTokenReplacesTheOldOneEverywhere) {
  ASSERT_TRUE(sign_in());
  // One year of 365 days after the expiry of kToken: 4102444800 + 365 * 86400 = 4133980800. The
  // different date shows that the stored expiry was replaced along with the token.
  const std::string renewed = token_with(R"({"sub":"u1","exp":4133980800})");  // 2101-01-01
  cloud.on("PUT", "/api/v1/auth/initial-password", FakeReply::json(200, R"({"token":")" + renewed + R"("})"));
  auto status = set("");
  ASSERT_TRUE(status) << status.error();
  EXPECT_FALSE(status->password_change_required);
  EXPECT_EQ(*json::to_json(*status->expires_at), "\"2101-01-01T00:00:00Z\"");

  const auto sent = cloud.requests_to("PUT", "/api/v1/auth/initial-password");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"new_password":""})") << "sent as given, even empty";
  // The request still carries the old token, since the new one arrives only in its answer.
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + kToken);
  EXPECT_EQ(sent[0].header(cloud::kAppVersionHeader), std::nullopt);

  EXPECT_EQ(stored_token("ana@example.com"), renewed);
  EXPECT_EQ(cloud::current_sign_in(*states.state)->access_token, renewed);
  EXPECT_FALSE(cloud::sign_in_requires_password_change(*states.state));
  EXPECT_EQ(setting("cloud_token_expires_at"), "2101-01-01T00:00:00Z");
  EXPECT_EQ(setting("cloud_auth_state"), "signed_in");
}

TEST_F(FirstPassword, RefusalsAnswerTheirTextAndSignOutOnlyWhenTheSignInIsOver) {
  struct Case {
    FakeReply reply;
    std::string_view error;
    bool signs_out;
  };
  // The sign-in ends on a 401 and on a 409 whose code is "not_required", "sign_in_again" or
  // "account_inactive". Another code, a 400, a cut body or an unreadable 200 keeps it, with the
  // old token in the store. An empty "error" text counts as none, so the status line is given
  // instead.
  const std::vector<Case> cases{
      {FakeReply::json(200, "{}"), "unexpected answer to the new password", false},
      {FakeReply::json(200, R"({"token":""})"), "unexpected answer to the new password", false},
      {FakeReply::json(200, R"({"token":5})"), "unexpected answer to the new password", false},
      {FakeReply::text(200, "token"), "unexpected answer to the new password", false},
      {FakeReply::json(200, R"({"token":"t2\r\nX-Injected: yes"})"), "unexpected answer to the new password",
       false},
      {FakeReply::json(200, R"({"token":"t2 t3"})"), "unexpected answer to the new password", false},
      {FakeReply::json(200, R"({"token":"t2\u00e9"})"), "unexpected answer to the new password", false},
      {FakeReply::text(401, "no"), "the new password failed with status 401 Unauthorized", true},
      {FakeReply::json(409, R"({"error":"Already set.","code":"not_required"})"), "Already set.", true},
      {FakeReply::json(409, R"({"error":"Already set.","code":"sign_in_again"})"), "Already set.", true},
      {FakeReply::json(409, R"({"error":"Already set.","code":"account_inactive"})"), "Already set.", true},
      {FakeReply::json(409, R"({"error":"Already set.","code":"other"})"), "Already set.", false},
      {FakeReply::json(400, R"({"error":""})"), "the new password failed with status 400 Bad Request", false},
      {FakeReply::json(200, R"({"token":"x"})").cut_in_the_middle(), "the body was cut off", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // Signs in again in each round, because the case before may have signed out.
    ASSERT_TRUE(sign_in());
    cloud.on("PUT", "/api/v1/auth/initial-password", c.reply);
    const auto answer = set();
    ASSERT_FALSE(answer);
    // Compares only the beginning, as the cut-off error may go on with details.
    EXPECT_TRUE(answer.error().starts_with(c.error)) << answer.error();
    EXPECT_EQ(cloud::cloud_state_snapshot(*states.state).auth_state, c.signs_out ? cloud::AuthState::signed_out : cloud::AuthState::signed_in);
    EXPECT_EQ(stored_token("ana@example.com"), c.signs_out ? std::nullopt : std::optional(kToken));
    EXPECT_EQ(setting("cloud_auth_state"), c.signs_out ? "signed_out" : "signed_in");
  }
  for (const auto& request : cloud.requests()) EXPECT_EQ(request.header("X-Injected"), std::nullopt);
  // Signed out: nothing is sent.
  ASSERT_TRUE(cloud::sign_out_of_cloud(states));
  // Drops the requests of the rounds above, so the check for none covers only the call that
  // follows.
  cloud.clear_requests();
  EXPECT_EQ(set().error(), "Sign in to the cloud first.");
  EXPECT_TRUE(cloud.requests().empty());
}

// A sign-out while the request is under way wins: the new token is not stored.
TEST_F(FirstPassword, ASignOutDuringTheRequestWins) {
  ASSERT_TRUE(sign_in());
  cloud.on("PUT", "/api/v1/auth/initial-password", FakeReply::json(200, R"({"token":"t2"})").stall_before_head());
  // Needs a thread of its own: a deferred call would start only at get(), and the loop below would
  // wait for ever. The loop makes sure the request has reached the cloud before the sign-out;
  // otherwise set() could find itself signed out and send nothing.
  auto pending = std::async(std::launch::async, [this] { return set(); });
  while (cloud.requests_to("PUT", "/api/v1/auth/initial-password").empty()) std::this_thread::yield();
  ASSERT_TRUE(cloud::sign_out_of_cloud(states));
  // Released only after the sign-out has finished, so the new token is certain to arrive too late.
  cloud.release_stalls();
  const auto status = pending.get();
  // Losing to the sign-out is not an error: the call succeeds and reports the signed-out status.
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->auth_state, cloud::AuthState::signed_out);
  EXPECT_EQ(credentials->size(), 0u);
  EXPECT_EQ(setting("cloud_auth_state"), "signed_out");
}

// Passes the time in as an argument, so the edges of the expiry at 100 s can be tested exactly
// without waiting.
TEST(SignInState, UsableSignInAndAccountMemories) {
  cloud::CloudState state;
  const auto at = [](std::int64_t s, std::uint32_t ns = 0) {
    return corvale_core::DateTime{std::chrono::sys_seconds(std::chrono::seconds(s)), ns, 0};
  };
  cloud::CloudSignIn a{"https://c.example/api/v1", "a@x", "A", "u1", "t1", at(100)};
  cloud::set_signed_in_state(state, a, true);
  // The generation marks a change of account: 1 after the first sign-in, 2 once u2 signs in and 3
  // after the clearing. The renewed token and the expiry in between leave it alone.
  EXPECT_EQ(state.analysis_generation, 1u);
  state.track_pass_memory["k"] = 1;
  // One nanosecond before the expiry the sign-in is still usable. The look-up for sync is stricter
  // and already refuses it with one second left.
  EXPECT_TRUE(cloud::current_sign_in(state, at(99, 999'999'999)));
  EXPECT_EQ(cloud::current_sign_in_for_sync(state, at(99)), std::nullopt);
  EXPECT_TRUE(cloud::sign_in_requires_password_change(state));

  cloud::CloudSignIn renewed = a;
  renewed.access_token = "t2";
  cloud::set_signed_in_state(state, renewed, false);
  EXPECT_EQ(state.track_pass_memory.size(), 1u) << "the same account keeps its memories";
  // The old copy holds "t1" while the state holds "t2", so work begun with the old token no longer
  // counts as the same sign-in. A changed e-mail alone, as in renamed, makes no difference.
  EXPECT_FALSE(cloud::is_same_sign_in(state, a, at(50)));
  cloud::CloudSignIn renamed = renewed;
  renamed.email = "other@x";
  EXPECT_TRUE(cloud::is_same_sign_in(state, renamed, at(50)));
  // A late report about the old token must not expire the newer sign-in, so the call changes
  // nothing and answers false.
  EXPECT_FALSE(cloud::expire_sign_in_in_memory(state, a));

  EXPECT_EQ(cloud::current_sign_in(state, at(100)), std::nullopt) << "an expiry equal to now has passed";
  EXPECT_EQ(cloud::cloud_state_snapshot(state).auth_state, cloud::AuthState::expired);
  EXPECT_FALSE(cloud::sign_in_requires_password_change(state));

  // Another user id is another account, so the memories of the track pass are dropped; the renewal
  // above kept them.
  cloud::set_signed_in_state(state, cloud::CloudSignIn{"https://c.example/api/v1", "b@x", "B", "u2", "t3", std::nullopt}, false);
  EXPECT_TRUE(state.track_pass_memory.empty());
  EXPECT_EQ(state.analysis_generation, 2u);
  cloud::clear_sign_in_state(state);
  EXPECT_EQ(cloud::configured_cloud_base_url(state), "https://c.example/api/v1");
  EXPECT_EQ(state.analysis_generation, 3u);
}

TEST(SignInClaims, ExpiryAndPasswordFlagFromTheToken) {
  EXPECT_EQ(cloud::token_expiry_from_claims(token_with(R"({"exp":-1})"))->utc.time_since_epoch().count(), -1);
  // A token with no signature part is still read: one dot followed by the claims is enough.
  EXPECT_EQ(cloud::token_expiry_from_claims("x." + base64url(R"({"exp":5})"))->utc.time_since_epoch().count(), 5);
  // "exp" must be written as a plain integer, so 1e9 is refused although its value is whole, as
  // are a fraction, a string and a number too large for a date. The claims part must exist and
  // have no "=" padding.
  for (const std::string& token : {token_with(R"({"exp":1e9})"), token_with(R"({"exp":1.5})"),
                                   token_with(R"({"exp":"100"})"), std::string("no-dots"),
                                   "a." + base64url(R"({"exp":5})") + "=.b",
                                   token_with(R"({"exp":99999999999999})")}) {
    EXPECT_EQ(cloud::token_expiry_from_claims(token), std::nullopt) << token;
  }
  // Only the JSON value true sets the flag; the number 1 and the string "true" do not.
  EXPECT_TRUE(cloud::password_change_required_claim(token_with(R"({"pcr":true})")));
  EXPECT_FALSE(cloud::password_change_required_claim(token_with(R"({"pcr":1})")));
  EXPECT_FALSE(cloud::password_change_required_claim(token_with(R"({"pcr":"true"})")));
  // The stored names are matched with their case, and an unknown one reads as signed out.
  EXPECT_EQ(cloud::parse_cloud_auth_state("Signed_in"), cloud::AuthState::signed_out);
}

}  // namespace
}  // namespace corvale_desktop
