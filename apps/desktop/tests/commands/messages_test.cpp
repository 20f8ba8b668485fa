// The fixed command messages and the mappers that produce them, as one table of outcome and answer.

#include "answers/messages.hpp"
#include "cloud/state.hpp"
#include "library/connection.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

#include <gtest/gtest.h>

namespace corvale_desktop::commands {
namespace {

using corvale_core::library::LibraryError;
using Answer = Result<std::string>;

// Builds the error side of an Answer. In the table a bare literal converts to a value instead, so
// the two kinds of outcome stay apart even when their text is the same.
Answer fails(std::string text) { return std::unexpected(std::move(text)); }

TEST(FixedMessages, EachMapperPassesValuesOnAndAnswersItsOneText) {
  const cloud::CloudSignIn ana{"https://cloud.example.org/api/v1", "ana@example.org", "Ana", "u1", "token", {}};
  // Each mapper's answer written as text: the value, or the error text.
  auto text = [](const auto& result) -> Answer {
    // The mappers return different value types, and if constexpr drops the branches that do not
    // fit, which would not compile for a sign-in or a double. A sign-in is reduced to its email,
    // enough to see that it was passed on.
    if (!result) return std::unexpected(result.error());
    if constexpr (std::is_same_v<std::decay_t<decltype(*result)>, cloud::CloudSignIn>) {
      return result->email;
    } else if constexpr (std::is_same_v<std::decay_t<decltype(*result)>, double>) {
      // to_string gives six decimals, "0.500000" for 0.5, so the expected side of that row is
      // built with the same function.
      return std::to_string(*result);
    } else {
      return std::string(*result);
    }
  };
  using Guarded = cloud::SignInGuarded<Result<std::string>>;
  // A guarded result has two layers: the guard may refuse, or it lets the step run and the step
  // has its own result. Here the outer layer fails.
  const Guarded refused = std::unexpected(cloud::SignInGuardRefusal::not_signed_in);
  // The outer layer succeeded and holds a failed inner result. It must be wrapped explicitly like
  // this, and the mappers have to hand on the inner "HTTP 500" and not their own text.
  const Guarded ran_and_failed = Result<std::string>(std::unexpected(std::string("HTTP 500")));
  const Guarded ran = Result<std::string>(std::string("saved"));
  const std::expected<std::string, std::string> poisoned = std::unexpected(std::string("the library lock was poisoned"));
  const std::expected<std::string, std::string> locked = std::string("row");

  struct Case {
    const char* what;
    Answer got;
    Answer expected;
  };
  // Each mapper gets at least one failing and one passing row. The stopped and changed mappers
  // replace only the guard's refusal. The two lock mappers turn the same poisoned outcome into
  // different texts. The library mapper puts the error's kind before its message, "schema: ", and
  // the cache mapper keeps the original error after its own sentence.
  const std::vector<Case> cases = {
      {"stopped: refused", text(map_stopped_step_result(refused)), fails("stopped")},
      {"stopped: the step's own error", text(map_stopped_step_result(ran_and_failed)), fails("HTTP 500")},
      {"stopped: ran", text(map_stopped_step_result(ran)), "saved"},
      {"stopped: a plain value", text(map_stopped_step_result(cloud::SignInGuarded<std::string>("plain"))), "plain"},
      {"changed: refused", text(map_changed_sign_in_guard(Guarded(std::unexpected(cloud::SignInGuardRefusal::poisoned)))),
       fails("The cloud sign-in changed. Refresh this track before editing again.")},
      {"changed: the step's own error", text(map_changed_sign_in_guard(ran_and_failed)), fails("HTTP 500")},
      {"sign-in: absent", text(require_cloud_sign_in(std::nullopt)), fails("Sign in to the cloud first.")},
      {"sign-in: present", text(require_cloud_sign_in(ana)), "ana@example.org"},
      {"matching: absent", text(require_matching_cloud_session(std::nullopt)),
       fails("The cloud did not name the matching session.")},
      {"matching: present", text(require_matching_cloud_session("c-1")), "c-1"},
      {"review: absent", text(require_review_needed(std::optional<std::string>())),
       fails("This session does not need a review.")},
      {"review: present", text(require_review_needed(std::optional<std::string>("s-1"))), "s-1"},
      {"shift: absent", text(require_cloud_shift_number(std::nullopt)),
       fails("The cloud returned an invalid correction. Refresh before trying again.")},
      {"shift: present", text(require_cloud_shift_number(0.5)), std::to_string(0.5)},
      {"lock: poisoned", text(map_poisoned_library_lock(poisoned)), fails("the library lock was poisoned")},
      {"lock: held", text(map_poisoned_library_lock(locked)), "row"},
      {"short lock: poisoned", text(map_poisoned_library_lock_short(poisoned)), fails("library lock")},
      {"short lock: held", text(map_poisoned_library_lock_short(locked)), "row"},
      {"library error", text(library_error_to_text(std::expected<std::string, LibraryError>(
                            std::unexpected(LibraryError::schema("no alignment to confirm"))))),
       fails("schema: no alignment to confirm")},
      {"library value", text(library_error_to_text(std::expected<std::string, LibraryError>("v"))), "v"},
      {"cache failure", text(prefix_cache_failure(fails("the local track disappeared"))),
       fails("The cloud saved the adjustment, but this computer could not cache it: the local track disappeared")},
      {"cache value", text(prefix_cache_failure(Answer("stored"))), "stored"},
  };
  // Compares value with value and error with error: an error "stopped" would not equal a value
  // "stopped".
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  EXPECT_EQ(optional_text_to_owned(std::string_view("moved")), std::optional<std::string>("moved"));
  // An absent text stays absent and does not become an empty one.
  EXPECT_EQ(optional_text_to_owned(std::nullopt), std::nullopt);
}

TEST(FixedMessages, APoisonedLockIsFreeForTheNextUserAfterEitherLockMapper) {
  // Declared before the library, so it is destroyed after it and the database is closed before its
  // folder goes.
  testkit::TempDir folder{"corvale-messages"};
  corvale_core::library::LibraryConnection library(testkit::new_library(folder / "library.sqlite"));
  // The exception passes through to the caller and leaves the lock poisoned, which the calls below
  // rely on. The lambda needs its return type, as a body that only throws would be deduced as
  // void.
  EXPECT_THROW((void)library.with([](auto&) -> int { throw std::runtime_error("bug"); }), std::runtime_error);
  // Would give 1 on a usable lock, so an error below means that the step's value never came
  // through.
  auto step = [](auto&) { return 1; };
  EXPECT_EQ(map_poisoned_library_lock(corvale_core::library::with_library_lock(library, step)),
            Result<int>(std::unexpected(std::string("the library lock was poisoned"))));
  EXPECT_EQ(map_poisoned_library_lock_short(corvale_core::library::with_library_lock(library, step)),
            Result<int>(std::unexpected(std::string("library lock"))));
  // After both mappers a direct call still returns, and still reports the poison: neither mapper
  // holds the lock or clears its mark. The extra parentheses keep the comma of the template
  // arguments from splitting the macro's argument.
  EXPECT_EQ(corvale_core::library::with_library_lock(library, step),
            (std::expected<int, std::string>(std::unexpected(std::string("the library lock was poisoned")))));
}

}  // namespace
}  // namespace corvale_desktop::commands
