/*
 * Pins the exact JSON text of the events and chat messages, so a renamed key, another key order or
 * a different escape fails here. The first test starts the program and reads back what its
 * emitters recorded. The other two call the payload writers directly and need no running program.
 */
#include "app/status_reporter.hpp"
#include "context/events.hpp"
#include "harness.hpp"

#include <gtest/gtest.h>

namespace corvale_desktop::testing {
namespace {

using namespace events;
using Emitted = std::vector<std::pair<std::string, std::string>>;

TEST(Events, EmittersWriteTheirPayloadsAsJson) {
  Harness h;
  ASSERT_EQ(h.start(), 0);
  // The status reporter's own events, sent before it stopped, come first and are not looked at.
  h.app->state<StatusReporterTask>()->stop();
  // Signed, because it is added to an iterator below. The comparison starts at this index, which
  // leaves out everything recorded during the start.
  const auto before = static_cast<std::ptrdiff_t>(h.app->emitted().size());
  emit(*h.app, kSyncPassEnded, nullptr);
  emit(*h.app, kLanguageChanged, std::string("de"));
  emit(*h.app, kVideoDriveStatus, VideoDriveStatus{"/media/card/\"v\"", std::nullopt, false, true});
  emit_json(*h.app, kCloudStatus, write_cloud_status(ConnectionState::signed_out));
  // A name the shell refuses is dropped; the emitter goes on.
  emit(*h.app, "no spaces allowed", nullptr);
  // Five calls were made but four entries are expected, so the refused name must leave no entry at
  // all. Both iterators below come from this one local list.
  const auto emitted = h.app->emitted();
  EXPECT_EQ(Emitted(emitted.begin() + before, emitted.end()),
            (Emitted{{"sync-pass-ended", "null"},
                     {"language-changed", R"("de")"},
                     {"video-drive-status",
                      R"({"video_dir":"/media/card/\"v\"","video_volume_name":null,"video_on_boot_volume":false,"video_reachable":true})"},
                     {"cloud-status", R"({"state":"signed_out"})"}}));
}

TEST(Events, StatusAndCompatibilityPayloads) {
  // The plain literal holds one backslash and the raw literal two, so this checks that the writer
  // escapes it.
  EXPECT_EQ(write_video_drive_status({"D:\\Videos", "Card", true, false}),
            R"({"video_dir":"D:\\Videos","video_volume_name":"Card","video_on_boot_volume":true,"video_reachable":false})");
  EXPECT_EQ(write_cloud_status(ConnectionState::online), R"({"state":"online"})");
  EXPECT_EQ(write_cloud_status(ConnectionState::offline), R"({"state":"offline"})");

  EXPECT_EQ(write_server_compat_payload({ServerCompatVerdict::app_too_old, "3.1.0", "3.0.0", "2.19.0", 7}),
            R"({"state":"app_too_old","serverRelease":"3.1.0","minRelease":"3.0.0","minDesktop":"2.19.0","revision":7})");
  // An absent value is written as null and its key stays in the object.
  EXPECT_EQ(write_server_compat_payload({ServerCompatVerdict::unknown, std::nullopt, "3.0.0", std::nullopt, 0}),
            R"({"state":"unknown","serverRelease":null,"minRelease":"3.0.0","minDesktop":null,"revision":0})");
  EXPECT_EQ(to_text(ServerCompatVerdict::ok), "ok");
  EXPECT_EQ(to_text(ServerCompatVerdict::too_old), "too_old");
}

TEST(Events, ChatChannelMessages) {
  // A word's position is its numeric code: 0 gives not_signed_in and 5 gives cloud. A word
  // inserted before the end would shift the codes after it.
  const std::vector<std::string_view> words{"not_signed_in", "sign_in_expired", "not_synced",
                                            "no_connection", "unavailable",     "cloud"};
  for (unsigned code = 0; code < words.size(); ++code) EXPECT_EQ(write_chat_error_code(code), words[code]);
  EXPECT_EQ(write_chat_error_code(6), std::nullopt);

  // Bytes travel as decimal numbers; 0 and 255 are the two ends of the range.
  EXPECT_EQ(chat_bytes_message(std::vector<std::uint8_t>{0, 255}), R"({"kind":"bytes","data":[0,255]})");
  EXPECT_EQ(chat_bytes_message({}), R"({"kind":"bytes","data":[]})");
  EXPECT_EQ(chat_error_message(ChatErrorCode::no_connection, "The cloud cannot be reached.\n"),
            R"({"kind":"error","code":"no_connection","message":"The cloud cannot be reached.\n"})");
  EXPECT_EQ(chat_end_message(), R"({"kind":"end"})");
}

}  // namespace
}  // namespace corvale_desktop::testing
