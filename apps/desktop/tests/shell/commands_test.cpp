#include "app_states.hpp"
#include "commands/assistant_chats.hpp"
#include "commands/dispatcher.hpp"
#include "harness.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace corvale_desktop::testing {
namespace {

shell::CommandAnswer answer(Harness& h, std::string name, std::string args = "{}") {
  return h.app->invoke(std::move(name), std::move(args)).get();
}

TEST(Commands, MatchNamesExactlyAndRepeatTheNameAsSent) {
  Harness h;
  ASSERT_EQ(h.start(), 0);
  for (std::string name : {"Core_version", "core_version ", "CORE_VERSION", "", "core-version"}) {
    EXPECT_EQ(answer(h, name), std::unexpected("Command " + name + " not found"));
  }
  // Commands whose bodies are not built are not registered.
  EXPECT_EQ(answer(h, "list_sessions"), std::unexpected(std::string("Command list_sessions not found")));
}

TEST(Commands, ShellBodiesAnswerAtOnce) {
  Harness h;
  ASSERT_EQ(h.start({"corvale", "--log-input"}), 0);
  EXPECT_EQ(answer(h, "core_version"), "\"0.1.0\"");
  EXPECT_EQ(answer(h, "core_version", "{\"anything\":[1,2]}"), "\"0.1.0\"");
  EXPECT_EQ(answer(h, "map_imagery"), "{\"pnoa_year\":null}");
  EXPECT_EQ(answer(h, "history_input_config"), "{\"native_steps\":false,\"log_input\":true}");

  Harness with_year;
  ASSERT_EQ(with_year.start({"corvale", "--pnoa-year", "2019"}), 0);
  EXPECT_EQ(answer(with_year, "map_imagery"), "{\"pnoa_year\":2019}");
}

TEST(Commands, TaskBodiesRunOffTheCallerAndFailuresBecomeTheFixedSentence) {
  Harness h;
  ASSERT_EQ(h.start(), 0);
  commands::CommandTable table;
  const auto caller = std::this_thread::get_id();
  table.add("where", commands::Runs::task, [caller](commands::Call&) -> shell::CommandAnswer {
    return std::this_thread::get_id() == caller ? "\"caller\"" : "\"task\"";
  });
  table.add("broken", commands::Runs::task, [](commands::Call&) -> shell::CommandAnswer {
    throw std::runtime_error("bug");
  });
  table.add("refuses", commands::Runs::at_once, [](commands::Call&) -> shell::CommandAnswer {
    return std::unexpected(std::string("The library is not available."));
  });
  EXPECT_THROW(table.add("where", commands::Runs::task, {}), std::logic_error);

  auto run = [&](std::string name) {
    std::promise<shell::CommandAnswer> got;
    EXPECT_TRUE(table.dispatch(*h.app, {name, "{}", [&](shell::CommandAnswer a) { got.set_value(a); }}));
    return got.get_future().get();
  };
  EXPECT_EQ(run("where"), "\"task\"");
  EXPECT_EQ(run("broken"), std::unexpected(std::string(commands::kUnexpectedFailure)));
  EXPECT_EQ(run("refuses"), std::unexpected(std::string("The library is not available.")));
  EXPECT_FALSE(table.dispatch(*h.app, {"missing", "{}", [](shell::CommandAnswer) {}}));
}

TEST(AssistantChats, AnEarlyCancelStopsTheChatOnceAndKeepsAtMost64) {
  AssistantChats chats;
  chats.cancel("early");
  EXPECT_EQ(chats.register_chat("early"), nullptr);  // the chat must not start
  EXPECT_NE(chats.register_chat("early"), nullptr);  // the cancel was consumed

  auto running = chats.register_chat("live");
  chats.cancel("live");
  EXPECT_TRUE(running->notified());
  EXPECT_FALSE(chats.has_early_cancel("live"));

  AssistantChats many;
  for (int i = 0; i < 65; ++i) many.cancel("id-" + std::to_string(i));
  EXPECT_EQ(many.early_cancel_count(), 64u);
  EXPECT_FALSE(many.has_early_cancel("id-0"));
  EXPECT_TRUE(many.has_early_cancel("id-1"));
  EXPECT_TRUE(many.has_early_cancel("id-64"));
}

}  // namespace
}  // namespace corvale_desktop::testing
