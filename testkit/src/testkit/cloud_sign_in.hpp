#pragma once

// The fake cloud's answers to a sign-in, for the tests and benchmarks that sign the real program in
// through its own sign-in command.

#include <string_view>

#include "testkit/fake_cloud.hpp"

namespace testkit {

// The token the fake cloud gives at sign-in: its claims hold the user "u1" and an expiry in 2100;
// its signature is never checked.
inline constexpr std::string_view kSignInToken =
    "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1MSIsImV4cCI6NDEwMjQ0NDgwMH0.c2ln";

// A cloud of a release this program works with, that signs ana@example.com (user "u1") in.
void answer_health_and_sign_in(FakeCloud& cloud);

}  // namespace testkit
