// The assistant chat against the fake cloud: the stream relayed piece by piece, the idle gap, the
// cancel (by id and by a page load) stopping the transfer, and the failures sent on the channel.

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "base/log.hpp"
#include "cloud/client.hpp"
#include "cloud_routes.hpp"
#include "commands/assistant.hpp"
#include "commands/assistant_chats.hpp"
#include "testkit/process_status.hpp"

#if defined(__SANITIZE_ADDRESS__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace corvale_desktop::cloud_routes_test {
namespace {

using namespace std::chrono_literals;
using commands::ChatMessage;
using commands::PageContext;

constexpr std::string_view kEnd = R"({"kind":"end"})";

// The chat's channel as the page would see it.
struct Channel {
  std::mutex mutex;
  std::vector<std::string> messages;
  std::promise<void> first_bytes;
  bool first_seen = false;

  commands::ChatSink sink() {
    return [this](std::string message) {
      std::lock_guard lock(mutex);
      if (!first_seen && message.starts_with(R"({"kind":"bytes")")) {
        first_seen = true;
        first_bytes.set_value();
      }
      messages.push_back(std::move(message));
      return true;
    };
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return messages;
  }
  // The bytes of every "bytes" message, in order.
  std::string streamed() {
    std::string out;
    for (const auto& message : all()) {
      auto value = corvale_core::json::parse_json_value(message).value();
      if (*value.as_object()->find("kind")->as_string() != "bytes") continue;
      for (const auto& byte : *value.as_object()->find("data")->as_array()) out += static_cast<char>(*byte.as_u64());
    }
    return out;
  }
};

struct Chat : CloudRoutes {
  std::shared_ptr<AssistantChats> chats = std::make_shared<AssistantChats>();
  Channel channel;

  commands::AssistantChatStates states(std::chrono::milliseconds idle_gap = commands::kChatIdleGap) {
    return {lib.library, state, chats, &compat, idle_gap};
  }
  void run(const std::string& id = "r1", std::chrono::milliseconds idle_gap = commands::kChatIdleGap,
           std::optional<PageContext> context = std::nullopt) {
    commands::run_assistant_chat(states(idle_gap), id, {ChatMessage{"user", "How was lap 3?"}}, context,
                                 channel.sink());
  }
  std::size_t chat_requests() { return cloud.requests_to("POST", "/api/v1/assistant/chat").size(); }
};

TEST(AssistantChat, AStreamOfManySmallPiecesArrivesInOrderThenTheEnd) {
  Chat t;
  std::vector<std::string> pieces;
  std::string whole;
  for (int i = 0; i < 60; ++i) {
    pieces.push_back("data: " + std::to_string(i) + "\n\n");
    whole += pieces.back();
  }
  t.stand(Reach::signed_in, "POST", "/assistant/chat", FakeReply::text(200, "").in_chunks(pieces));
  t.run("r1", commands::kChatIdleGap, PageContext{std::nullopt, std::nullopt, "trk", "Lonato", std::nullopt});

  EXPECT_EQ(t.channel.streamed(), whole);
  const auto messages = t.channel.all();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages.back(), kEnd);
  const auto sent = t.cloud.requests_to("POST", "/api/v1/assistant/chat");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body,
            R"({"context":{"track_id":"trk","track_name":"Lonato"},"messages":[{"content":"How was lap 3?","role":"user"}]})");
  EXPECT_EQ(sent[0].header("Accept"), "text/event-stream");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer token-1");
  EXPECT_EQ(sent[0].header("X-Corvale-App-Version"), "2.18.0");
  EXPECT_FALSE(t.chats->has_early_cancel("r1"));
}

TEST(AssistantChat, APauseLongerThanTheIdleGapEndsTheChatAfterWhatArrived) {
  Chat t;
  corvale_core::log::Capture log;
  t.stand(Reach::signed_in, "POST", "/assistant/chat", FakeReply::text(200, "data: one\n\ndata: two\n\n").stall_in_body());
  t.run("r1", 200ms);
  t.cloud.release_stalls();

  EXPECT_EQ(t.channel.streamed(), "data: one\n\n");
  const auto messages = t.channel.all();
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages[messages.size() - 2], R"({"kind":"error","code":"no_connection"})");
  EXPECT_EQ(messages.back(), kEnd);
  EXPECT_EQ(log.with_message("the assistant answer sent nothing within the idle gap").size(), 1u);
}

TEST(AssistantChat, ACancelStopsTheTransferAtOnceAndSendsNothingMore) {
  struct Case {
    std::string how;
    std::function<void(AssistantChats&)> cancel;
  };
  const Case cases[] = {
      {"assistant_chat_cancel", [](AssistantChats& chats) { chats.cancel("r1"); }},
      {"page load", [](AssistantChats& chats) { chats.cancel_all(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    Chat t;
    t.stand(Reach::signed_in, "POST", "/assistant/chat", FakeReply::text(200, "data: one\n\ndata: two\n\n").stall_in_body());
    auto streaming = t.channel.first_bytes.get_future();
    auto chat = std::async(std::launch::async, [&] { t.run("r1"); });
    ASSERT_EQ(streaming.wait_for(10s), std::future_status::ready);

    const auto cancelled_at = std::chrono::steady_clock::now();
    c.cancel(*t.chats);
    ASSERT_EQ(chat.wait_for(10s), std::future_status::ready);
    const auto took = std::chrono::steady_clock::now() - cancelled_at;
    // The chat returns only after its transfer has ended; 50 ms is the aim, with room for a
    // loaded machine and the sanitizers.
    EXPECT_LT(took, 500ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    t.cloud.release_stalls();

    EXPECT_EQ(t.channel.all().size(), 1u);  // the first piece, neither error nor end
    EXPECT_FALSE(t.chats->has_early_cancel("r1"));
    t.chats->cancel("r1");  // no longer running: remembered as an early cancel
    EXPECT_TRUE(t.chats->has_early_cancel("r1"));
  }
}

TEST(AssistantChat, AChatCancelledBeforeItStartsSendsNothingAndMakesNoRequest) {
  Chat t;
  t.stand(Reach::signed_in, "POST", "/assistant/chat", FakeReply::text(200, "data: x\n\n"));
  t.chats->cancel("r1");
  t.run("r1");
  EXPECT_TRUE(t.channel.all().empty());
  EXPECT_EQ(t.chat_requests(), 0u);
  EXPECT_FALSE(t.chats->has_early_cancel("r1"));  // used up
  t.run("r1");
  EXPECT_EQ(t.channel.all().back(), kEnd);
}

TEST(AssistantChat, FailuresAreOneErrorThenTheEnd) {
  struct Case {
    std::string name;
    Reach reach;
    FakeReply reply;
    std::string error;
    cloud::AuthState after;
  };
  const Case cases[] = {
      {"signed out", Reach::signed_out, FakeReply::text(200, "x"), R"({"kind":"error","code":"not_signed_in"})",
       cloud::AuthState::signed_out},
      {"refused", Reach::refused, FakeReply::text(200, "x"), R"({"kind":"error","code":"sign_in_expired"})",
       cloud::AuthState::expired},
      {"offline", Reach::offline, FakeReply::text(200, "x"), R"({"kind":"error","code":"no_connection"})",
       cloud::AuthState::signed_in},
      {"cloud message", Reach::signed_in, FakeReply::json(500, R"({"error":" Too busy "})"),
       R"({"kind":"error","code":"cloud","message":" Too busy "})", cloud::AuthState::signed_in},
      {"blank message", Reach::signed_in, FakeReply::json(500, R"({"error":"   "})"),
       R"({"kind":"error","code":"unavailable"})", cloud::AuthState::signed_in},
      {"not json", Reach::signed_in, FakeReply::text(502, "<html>"), R"({"kind":"error","code":"unavailable"})",
       cloud::AuthState::signed_in},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Chat t;
    t.stand(c.reach, "POST", "/assistant/chat", c.reply);
    t.run();
    EXPECT_EQ(t.channel.all(), (std::vector<std::string>{c.error, std::string(kEnd)}));
    EXPECT_EQ(t.auth_state(), c.after);
  }

  Chat expired;  // the stored state already expired
  expired.stand(Reach::signed_in, "POST", "/assistant/chat", FakeReply::text(200, "x"));
  cloud::expire_sign_in_in_memory(*expired.state, *cloud::current_sign_in(*expired.state));
  expired.run();
  EXPECT_EQ(expired.channel.all().front(), R"({"kind":"error","code":"sign_in_expired"})");
  EXPECT_EQ(expired.chat_requests(), 0u);
}

TEST(AssistantChat, ALocalSessionWithoutACloudIdIsRefusedBeforeAnyRequest) {
  Chat t;
  t.lib.with([](corvale_core::db::Connection& c) {
    testkit::seed_session(c, "s-local");
    testkit::seed_session(c, "s-synced", {{"cloud_id", "c-9"}});
  });
  t.stand(Reach::signed_in, "POST", "/assistant/chat", FakeReply::text(200, ""));
  t.run("r1", commands::kChatIdleGap, PageContext{"s-local", std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(t.channel.all().front(), R"({"kind":"error","code":"not_synced"})");
  EXPECT_EQ(t.chat_requests(), 0u);

  t.run("r2", commands::kChatIdleGap, PageContext{"s-synced", "no-such-lap", std::nullopt, std::nullopt, "Race"});
  t.run("r3", commands::kChatIdleGap, PageContext{"unknown", std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  const auto sent = t.cloud.requests_to("POST", "/api/v1/assistant/chat");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0].body.find(R"("context":{"session_id":"c-9","session_name":"Race"})"), std::string::npos)
      << sent[0].body;
  EXPECT_NE(sent[1].body.find(R"("context":{})"), std::string::npos) << sent[1].body;
}

// The bytes allocated and not yet freed (freed memory that the sanitizers keep aside for a while is
// not counted).
std::size_t held_heap_bytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// What `step` makes the process hold: the most bytes held allocated over those at its start (looked
// at every millisecond), and the growth of the peak resident size over the resident size at its
// start, which also counts the freed memory that the sanitizers keep aside.
struct Growth {
  double held = 0;
  double resident = 0;
};

template <class Step>
Growth growth_of(Step step) {
  testkit::reset_peak_resident_size();
  const double resident = testkit::process_status_bytes("VmRSS");
  const std::size_t held = held_heap_bytes();
  std::atomic<std::size_t> most{held};
  std::atomic<bool> done{false};
  std::thread watch([&] {
    for (; !done; std::this_thread::sleep_for(1ms)) most = std::max(most.load(), held_heap_bytes());
  });
  step();
  done = true;
  watch.join();
  return {static_cast<double>(std::max(most.load(), held_heap_bytes()) - held),
          testkit::process_status_bytes("VmHWM") - resident};
}

constexpr double kMiB = 1024.0 * 1024.0;

// Appends the bytes of a "bytes" message to `out`, read in place: the page of the test below keeps
// no more than the bytes it took (the sanitizers keep freed memory for a while, so parsing each
// message would grow the resident size by itself).
void append_message_bytes(std::string_view message, std::string& out) {
  std::size_t at = message.find('[') + 1;
  while (at < message.size() && message[at] != ']') {
    unsigned value = 0;
    while (message[at] >= '0' && message[at] <= '9')
      value = value * 10 + static_cast<unsigned>(message[at++] - '0');
    out += static_cast<char>(value);
    if (message[at] == ',') ++at;
  }
}

// A cloud that sends 200 MiB as fast as it can to a page that takes 4 ms per message: the answer is
// read only as the page takes it, never collected, and arrives whole and in order as far as the page
// took it (the page leaves after 150 messages).
TEST(AssistantChat, AFastAnswerToASlowPageIsReadOnlyAsThePageTakesIt) {
  Chat t;
  t.stand(Reach::signed_in, "POST", "/assistant/chat", FakeReply::status(200).generated(200ULL << 20));
  std::string taken;
  taken.reserve(8 << 20);
  int messages = 0;
  const commands::ChatSink slow_page = [&](std::string message) {
    std::this_thread::sleep_for(4ms);
    append_message_bytes(message, taken);
    return ++messages < 150;
  };
  const Growth growth = growth_of([&] {
    commands::run_assistant_chat(t.states(), "r1", {ChatMessage{"user", "Lap 3?"}}, std::nullopt, slow_page);
  });

  EXPECT_EQ(messages, 150);
  EXPECT_EQ(taken, testkit::generated_body_bytes(0, taken.size()));
  const double bound = static_cast<double>(commands::kChatQueueBound);
  EXPECT_LT(growth.held, bound + 4 * kMiB)
      << growth.held / kMiB << " MiB held: the answer was read ahead of the page";
  EXPECT_LT(growth.resident, bound + 64 * kMiB) << growth.resident / kMiB << " MiB resident";
}

// A cancel while the reading waits for a slow page ends the chat at once, the waiting transfer
// included, and the page gets neither an error nor the end. The page takes its first message in a
// second, long enough for the transfer to fill what it may read ahead, then one each 4 ms.
TEST(AssistantChat, ACancelWhileTheReadingWaitsForThePageEndsTheChatAtOnce) {
  Chat t;
  t.stand(Reach::signed_in, "POST", "/assistant/chat", FakeReply::status(200).generated(200ULL << 20));
  std::atomic<int> messages = 0;
  std::atomic<bool> other_than_bytes = false;
  const commands::ChatSink slow_page = [&](std::string message) {
    if (!message.starts_with(R"({"kind":"bytes")")) other_than_bytes = true;
    std::this_thread::sleep_for(messages == 0 ? 1000ms : 4ms);
    ++messages;
    return true;
  };
  auto chat = std::async(std::launch::async, [&] {
    commands::run_assistant_chat(t.states(), "r1", {ChatMessage{"user", "Lap 3?"}}, std::nullopt, slow_page);
  });
  while (messages < 3) std::this_thread::sleep_for(1ms);
  const auto cancelled_at = std::chrono::steady_clock::now();
  t.chats->cancel("r1");
  ASSERT_EQ(chat.wait_for(10s), std::future_status::ready);
  const auto took = std::chrono::steady_clock::now() - cancelled_at;
  EXPECT_LT(took, 500ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_FALSE(other_than_bytes);
}

// An error answer's body is read up to its bound: one announced past it is not read, one without a
// length stops at the bound; both are empty bodies (the page says the assistant is unavailable),
// while a message within the bound still reaches the page.
TEST(AssistantChat, AnErrorBodyPastItsBoundIsNotReadOn) {
  for (const bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "announced" : "unannounced");
    Chat t;
    t.stand(Reach::signed_in, "POST", "/assistant/chat",
            FakeReply::status(500).generated(200ULL << 20, announced));
    const Growth growth = growth_of([&] { t.run(); });
    EXPECT_EQ(t.channel.all(),
              (std::vector<std::string>{R"({"kind":"error","code":"unavailable"})", std::string(kEnd)}));
    const double bound = static_cast<double>(cloud::kJsonAnswerLimit);
    EXPECT_LT(growth.held, bound + 4 * kMiB)
        << growth.held / kMiB << " MiB held: the body was read past its bound";
    EXPECT_LT(growth.resident, bound + 64 * kMiB) << growth.resident / kMiB << " MiB resident";
  }
  Chat t;
  const std::string padded =
      R"({"error":"Too busy","padding":")" + std::string(cloud::kJsonAnswerLimit - 64, 'x') + "\"}";
  t.stand(Reach::signed_in, "POST", "/assistant/chat", FakeReply::json(500, padded));
  t.run();
  EXPECT_EQ(t.channel.all(),
            (std::vector<std::string>{R"({"kind":"error","code":"cloud","message":"Too busy"})",
                                      std::string(kEnd)}));
}

TEST(AssistantChat, AnEarlyCancelOlderThan119SecondsIsDroppedByTheNext) {
  auto clock = std::make_shared<corvale_core::runtime::ManualClock>(0, 1'000, "boot");
  AssistantChats chats(clock);
  chats.cancel("old");
  clock->advance_ms(119'999);
  chats.cancel("kept");
  EXPECT_TRUE(chats.has_early_cancel("old"));
  clock->advance_ms(1);
  chats.cancel("new");
  EXPECT_FALSE(chats.has_early_cancel("old"));
  EXPECT_TRUE(chats.has_early_cancel("kept"));
}

}  // namespace
}  // namespace corvale_desktop::cloud_routes_test
