#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cloud/auth.hpp"
#include "platform/credentials.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_desktop {
namespace {

constexpr const char* kChildMark = "CORVALE_KEYRING_SESSION";
// The unlocked daemon takes the secrets' name on the bus a moment after it has started: a store
// asked before then has the bus start a second daemon, which finds the first one's keyring half
// written and fails. The run waits (five seconds at most) until the name has its owner.
constexpr const char* kUntilTheKeyringAnswers =
    "i=0; until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
    "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; do "
    "i=$((i + 1)); [ $i -ge 50 ] && break; sleep 0.1; done;";

// The real store in a private session bus with its own keyring daemon: this test program runs
// itself again under dbus-run-session, with a temporary home, and that run does the checks.
TEST(SecretServiceStore, RoundTripInAPrivateKeyring) {
  if (std::getenv(kChildMark)) {
    platform::SecretServiceStore secrets;
    cloud::SignInStore store(std::make_shared<platform::SecretServiceStore>(), "io.r7q.corvale.desktop.test");
    ASSERT_TRUE(store.store_sign_in_in_credential_store("ana@example.com", "token-a"));
    ASSERT_TRUE(store.store_sign_in_in_credential_store("ana@example.com", "token-b"));
    EXPECT_EQ(*store.read_sign_in_from_credential_store("ana@example.com"), "token-b");
    EXPECT_EQ(*store.read_sign_in_from_credential_store("ben@example.com"), std::nullopt);
    EXPECT_EQ(*secrets.get("io.r7q.corvale.desktop.other", "ana@example.com"), std::nullopt);
    ASSERT_TRUE(store.remove_sign_in_from_credential_store("ana@example.com"));
    EXPECT_EQ(*store.read_sign_in_from_credential_store("ana@example.com"), std::nullopt);
    EXPECT_TRUE(store.remove_sign_in_from_credential_store("ana@example.com")) << "removing nothing succeeds";
    return;
  }
  testkit::TempDir home;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command =
      "HOME='" + home.path().string() + "' XDG_DATA_HOME='" + home.path().string() + "/data' " + kChildMark +
      "=1 timeout 60 dbus-run-session -- sh -c 'printf corvale-test | gnome-keyring-daemon --unlock --components=secrets "
      ">/dev/null 2>&1 || exit 77; " + kUntilTheKeyringAnswers + " exec \"$0\" "
      "--gtest_filter=SecretServiceStore.RoundTripInAPrivateKeyring' '" +
      self + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  std::array<char, 4096> buffer{};
  while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code == 77 || code == 127) {
    GTEST_SKIP() << "gnome-keyring-daemon or dbus-run-session could not start in this sandbox:\n" << output;
  }
  EXPECT_EQ(code, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

TEST(SecretServiceStore, NoSessionBusIsAFailureNotAFallback) {
  if (std::getenv(kChildMark)) GTEST_SKIP() << "runs outside the private session";
  // Without any session bus the store fails with its description; nothing goes to a file.
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string kept = saved ? saved : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvale-test-bus", 1);
  cloud::SignInStore store(std::make_shared<platform::SecretServiceStore>(), "io.r7q.corvale.desktop.test");
  auto stored = store.store_sign_in_in_credential_store("ana@example.com", "token");
  if (saved) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", kept.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  ASSERT_FALSE(stored);
  EXPECT_TRUE(stored.error().starts_with("could not store the sign-in in the keychain: ")) << stored.error();
}

}  // namespace
}  // namespace corvale_desktop
