#pragma once

// The fixed user messages that several command bodies and cloud passes share, and the small
// conversions that turn a lower-level outcome into them: an absent value, a sign-in guard that
// refused to run a step, a poisoned library lock, a library or database error. Each is a pure
// function: it logs nothing, retries nothing and touches nothing.
//
// A step that ran is passed on whole: when its own result is a Result<T>, that result comes out
// unchanged (its error is not replaced by the mapper's text).

#include "answers/result.hpp"
#include "library/connection.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace corvale_desktop::answers {

inline constexpr std::string_view kStopped = "stopped";
inline constexpr std::string_view kLibraryNotAvailable = "The library is not available.";
inline constexpr std::string_view kSignInChanged = "The cloud sign-in changed. Refresh this track before editing again.";
inline constexpr std::string_view kSignInFirst = "Sign in to the cloud first.";
inline constexpr std::string_view kNoMatchingCloudSession = "The cloud did not name the matching session.";
inline constexpr std::string_view kNoReviewNeeded = "This session does not need a review.";
inline constexpr std::string_view kInvalidCloudShift =
    "The cloud returned an invalid correction. Refresh before trying again.";
inline constexpr std::string_view kLibraryLockPoisoned = corvale_core::library::kPoisonedDesktop;
inline constexpr std::string_view kLibraryLockShort = "library lock";
inline constexpr std::string_view kCacheFailurePrefix =
    "The cloud saved the adjustment, but this computer could not cache it: ";

// Why the sign-in guard did not run a step: its lock was unusable, there was no valid sign-in, or
// the valid sign-in was no longer the one the caller started with.
enum class SignInGuardRefusal { poisoned, not_signed_in, sign_in_changed };

// The outcome of a step run under the sign-in guard.
template <class T>
using SignInGuarded = std::expected<T, SignInGuardRefusal>;

namespace detail {

// A step's result as a Result: a Result stays as it is, any other value is wrapped.
template <class R>
struct Passed {
  using type = Result<R>;
  static type pass(R&& value) { return type(std::move(value)); }
};
template <class T>
struct Passed<Result<T>> {
  using type = Result<T>;
  static type pass(Result<T>&& result) { return std::move(result); }
};

// The outcome's value passed on, or the fixed text when the outcome is an error of the guard or
// the lock.
// The outcome is taken by reference: moved into a parameter of its own, g++ 12 takes a nested
// expected's members for uninitialised (-Wmaybe-uninitialized) in a release build.
template <class R, class E>
typename Passed<R>::type pass_or(std::expected<R, E>&& outcome, std::string_view text) {
  if (!outcome) return std::unexpected(std::string(text));
  return Passed<R>::pass(std::move(*outcome));
}

template <class T>
Result<T> require(std::optional<T> value, std::string_view text) {
  if (!value) return std::unexpected(std::string(text));
  return std::move(*value);
}

}  // namespace detail

// A sign-in-guarded step of the language-and-format or tyre-make pass: "stopped" when the guard
// refused.
template <class R>
auto map_stopped_step_result(SignInGuarded<R> outcome) {
  return detail::pass_or(std::move(outcome), kStopped);
}

// The cache write of save_track_gps_shift: kSignInChanged when the guard refused.
template <class R>
auto map_changed_sign_in_guard(SignInGuarded<R> outcome) {
  return detail::pass_or(std::move(outcome), kSignInChanged);
}

inline Result<std::string> require_matching_cloud_session(std::optional<std::string> cloud_id) {
  return detail::require(std::move(cloud_id), kNoMatchingCloudSession);
}

// The session record awaiting review, of whatever type the review reads.
template <class T>
Result<T> require_review_needed(std::optional<T> session) {
  return detail::require(std::move(session), kNoReviewNeeded);
}

inline Result<double> require_cloud_shift_number(std::optional<double> number) {
  return detail::require(number, kInvalidCloudShift);
}

// A step run under the library lock (with_library_lock): the step's result, or the lock's text
// when it was poisoned. The lock is already released when the outcome arrives.
template <class R>
auto map_poisoned_library_lock(std::expected<R, std::string> outcome) {
  return detail::pass_or(std::move(outcome), kLibraryLockPoisoned);
}

template <class R>
auto map_poisoned_library_lock_short(std::expected<R, std::string> outcome) {
  return detail::pass_or(std::move(outcome), kLibraryLockShort);
}

// A library or database error turned into its display text ("sqlite: ...", "io: ...", "schema:
// ..." for a LibraryError, the database error's own text for a db::Error).
template <class T, class E>
Result<T> library_error_to_text(std::expected<T, E> result) {
  if (!result) return std::unexpected(std::string(result.error().to_string()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// The cache write's failure after the cloud saved a GPS shift.
template <class T>
Result<T> prefix_cache_failure(Result<T> result) {
  if (!result) return std::unexpected(std::string(kCacheFailurePrefix) + result.error());
  return result;
}

inline std::optional<std::string> optional_text_to_owned(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

}  // namespace corvale_desktop::answers
