#pragma once

// Signing this computer in to a cloud account, and out again.
//
// The sign-in's steps run in an order that decides what survives a failure: the login request
// (no token, no gate); the token into the credential store; the new sign-in installed in memory
// (from here the rest of the program uses it); the release check pointed at the new server; then,
// under one hold of the library lock, the sign-in recorded in the settings and failed uploads put
// back to pending. A failure before the store leaves everything as it was (but the reach note and
// the server clock when an answer came); a later one keeps what was done before it.
//
// The password lives only for the login request; neither it nor the token is ever logged.

#include "auth.hpp"
#include "cloud_client.hpp"
#include "server_compat.hpp"

#include <expected>
#include <memory>
#include <string>

namespace corvale_core::library {
class LibraryConnection;
}

namespace corvale_desktop {

struct CloudState;

// What a sign-in works on.
struct SignInStates {
  std::shared_ptr<corvale_core::library::LibraryConnection> lib;
  std::shared_ptr<CloudState> state;
  std::shared_ptr<SignInStore> store;
  ServerCompatState* compat = nullptr;  // the process record when null
};

inline constexpr std::string_view kSignInNeedsAll = "the server, the email, and the password are all needed";
inline constexpr std::string_view kSignInTimedOut = "the cloud did not answer in time";

// Signs in and answers the account status, or the failure's text.
std::expected<AccountStatus, std::string> run_cloud_sign_in(const SignInStates& states, std::string_view base_url,
                                                            std::string_view email, std::string password);

// Signs out: memory first, then the settings under the library lock, then the credential entry.
std::expected<void, std::string> sign_out_of_cloud(const SignInStates& states);

// The status under the library lock ("library lock" when it is poisoned).
std::expected<AccountStatus, std::string> cloud_status_body(const SignInStates& states);

}  // namespace corvale_desktop
