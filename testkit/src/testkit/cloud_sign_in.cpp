/*
 * Scripts two JSON replies on the given cloud; the login body splices in kSignInToken, so a test
 * can compare the token the program received with that constant.
 */
#include "testkit/cloud_sign_in.hpp"

#include <string>

namespace testkit {

void answer_health_and_sign_in(FakeCloud& cloud) {
  cloud.on("GET", "/api/v1/health", FakeReply::json(200, R"({"release":"9.0.0","min_desktop":"2.0.0"})"));
  cloud.on("POST", "/api/v1/auth/login",
           FakeReply::json(200, R"({"access_token":")" + std::string(kSignInToken) +
                                    R"(","user":{"id":"u1","email":"ana@example.com","name":"Ana",)"
                                    R"("password_change_required":false}})"));
}

}  // namespace testkit
