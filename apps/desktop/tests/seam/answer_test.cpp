// Answers, their HTTP form and the answer log.

#include "seam/answer.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"

namespace {

using namespace corvale_desktop::seam;
namespace log = corvale_core::log;

// The keys of a body are sorted, so code stands before error and reason after it, whatever the
// order of the arguments.
TEST(SeamAnswers, ErrorBodiesAndLists) {
  EXPECT_EQ(answer_error(404, "Not available on this computer").text(), R"({"error":"Not available on this computer"})");
  EXPECT_EQ(answer_error_with_code(503, "Offline.", "weather_offline").text(),
            R"({"code":"weather_offline","error":"Offline."})");
  EXPECT_EQ(answer_error_with_reason(404, "Gone.", "not_on_computer").text(),
            R"({"error":"Gone.","reason":"not_on_computer"})");
  EXPECT_EQ(answer_json_list(200, {}).text(), "[]");
  EXPECT_EQ(answer_json_list(200, {json::JsonValue(1), json::JsonValue("a")}).text(), R"([1,"a"])");
  // The cause given to the library error must not reach the page: the body has a fixed sentence,
  // and the whole text is compared.
  const auto failure = answer_library_failure(corvale_core::db::LibraryError::schema("secret cause"));
  EXPECT_EQ(failure.status, 500);
  EXPECT_EQ(failure.text(), R"({"error":"Operation failed"})");
}

TEST(SeamAnswers, HttpFormCarriesCorsHeadersInOrder) {
  // Even a 204 with an empty body gets the content type it was given and the cross-origin headers.
  const auto response = build_seam_http_response(answer_no_content(), "application/json");
  EXPECT_EQ(response.status, 204);
  EXPECT_TRUE(response.body.empty());
  const corvale_desktop::shell::Headers expected = {
      {"Content-Type", "application/json"},
      {"Access-Control-Allow-Origin", "*"},
      {"Access-Control-Allow-Headers", "Authorization, Content-Type"},
      {"Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS"}};
  // Compares the complete list, so an extra header or a changed order fails too.
  EXPECT_EQ(response.headers, expected);

  // A 200 is sent as a PNG that may be cached for 10800 seconds, which is three hours. A refusal
  // keeps its JSON type and gets no Cache-Control, so the error isn't marked as an image to keep.
  const auto png = build_seam_image_response(answer_text(200, "PNG"));
  EXPECT_EQ(png.header("Content-Type"), "image/png");
  EXPECT_EQ(png.header("Cache-Control"), "public, max-age=10800, immutable");
  const auto refused = build_seam_image_response(answer_error(503, "No radar."));
  EXPECT_EQ(refused.header("Content-Type"), "application/json");
  EXPECT_FALSE(refused.header("Cache-Control"));
}

TEST(SeamAnswers, ErrorTextOfABody) {
  // A body without a readable string under error gives an empty text: a number there, a list,
  // plain words, or a byte that is not valid UTF-8.
  EXPECT_EQ(seam_answer_error_text(R"({"error":"Operation failed"})"), "Operation failed");
  EXPECT_EQ(seam_answer_error_text(R"({"error":5})"), "");
  EXPECT_EQ(seam_answer_error_text("[1]"), "");
  EXPECT_EQ(seam_answer_error_text("not json"), "");
  EXPECT_EQ(seam_answer_error_text("\xff"), "");
}

TEST(SeamAnswers, LogByStatus) {
  // Has to come first, as the debug events expected below depend on the configured level.
  ASSERT_TRUE(log::configure(log::program_config(std::nullopt)));  // the desktop side logs at Debug
  // An empty level means that the status logs nothing at all.
  struct Case {
    std::uint16_t status;
    std::optional<log::Level> level;
  };
  // The status class alone doesn't decide: 501 is logged at debug while 500 and 503 warn, and 409
  // and 422 stay silent while 400 and 404 do not.
  const Case cases[] = {{500, log::Level::warn}, {503, log::Level::warn}, {400, log::Level::debug},
                        {404, log::Level::debug}, {501, log::Level::debug}, {200, std::nullopt},
                        {204, std::nullopt},      {409, std::nullopt},      {422, std::nullopt}};
  for (const auto& c : cases) {
    // A new capture for each case, so events of an earlier status aren't counted again.
    log::Capture capture;
    log_seam_answer("GET", "/api/v1/x", answer_error(c.status, "Why."));
    const auto events = capture.events();
    SCOPED_TRACE(c.status);
    if (!c.level) {
      EXPECT_TRUE(events.empty());
      // Leaves before events[0], which doesn't exist for a silent status.
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, *c.level);
    EXPECT_EQ(events[0].target, "corvale_desktop::seam");
    EXPECT_EQ(events[0].field("method"), "GET");
    EXPECT_EQ(events[0].field("path"), "/api/v1/x");
    EXPECT_EQ(events[0].field("message"), "Why.");
  }
  // A cloud route refused for want of a sign-in is a normal state, not a failure.
  for (const std::string_view refusal : {kSignInFirst, kSignInExpired}) {
    log::Capture capture;
    // The same 503 warned above with another sentence; here the text of the refusal lowers it to
    // debug.
    log_seam_answer("GET", "/api/v1/weather/radar", answer_error(503, refusal));
    ASSERT_EQ(capture.events().size(), 1u);
    EXPECT_EQ(capture.events()[0].level, log::Level::debug) << refusal;
  }
  log::Capture capture;
  // A 500 whose body can't be read is still logged, with an empty message.
  log_seam_answer("GET", "/p", answer_text(500, "not json"));
  ASSERT_EQ(capture.events().size(), 1u);
  EXPECT_EQ(capture.events()[0].field("message"), "");
}

}  // namespace
