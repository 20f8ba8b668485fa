/*
 * Drives the command dispatcher and compares its answers word for word: JSON text for a result, an
 * unexpected string for a refusal. Some tests send commands to a started program through the
 * harness; others fill a CommandTable of their own and use the harness for the shell, its states
 * and its recorded channel messages. Those tests must start the harness before they send anything.
 * Answers arrive through a callback, which the helpers turn into a waiting call. The chat
 * cancellation test at the end works on its object directly and needs no shell.
 */
#include "commands/assistant_chats.hpp"
#include "commands/dispatcher.hpp"
#include "context/events.hpp"
#include "context/states.hpp"
#include "harness.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace corvale_desktop::testing {

// An argument record of the kind the video commands take.
struct Anchor {
  // The zeros do not fill in for a missing member when a record is read: {"elapsed_s":1} is
  // refused with "missing field `video_s`".
  double elapsed_s = 0;
  double video_s = 0;
};
constexpr auto json_record(corvale_core::json::For<Anchor>) {
  namespace json = corvale_core::json;
  // The order of the fields is also the order of the array form and of the output: [1,2] reads as
  // elapsed_s 1 and video_s 2. The name "Anchor" shows up in refusals such as "expected struct
  // Anchor".
  return json::record<Anchor>("Anchor", json::field("elapsed_s", &Anchor::elapsed_s),
                              json::field("video_s", &Anchor::video_s));
}

// An answer that the writer refuses.
struct Unwritable {};

}  // namespace corvale_desktop::testing

// A specialisation has to stand in a namespace that encloses the template, so the test namespace
// is closed above and opened again below. It also has to come before the first command that
// answers an Unwritable.
template <>
struct corvale_core::json::Codec<corvale_desktop::testing::Unwritable> {
  template <class Out>
  static void write(Out& out, const corvale_desktop::testing::Unwritable&) {
    // Reports a failure in place of writing a value. The dispatcher answers with this text as the
    // refusal, which the "unwritable" command below checks.
    out.fail("a date outside the years 0 to 9999 cannot be written");
  }
};

namespace corvale_desktop::testing {
namespace {

using namespace commands;
using corvale_core::json::JsonValue;

// Sends a command to the started program, whose own table decides, and waits for the answer. Tests
// that bring their own table use dispatch() instead.
shell::CommandAnswer answer(Harness& h, std::string name, std::string args = "{}") {
  return h.app->invoke(std::move(name), std::move(args)).get();
}

// Hands a command to the given table and blocks until its callback has delivered the answer.
// Unless told otherwise, the caller is the window "main" on the program's index page.
shell::CommandAnswer dispatch(const CommandTable& table, shell::Shell& app, std::string name, std::string args,
                              shell::Caller caller = {"main", "corvale://localhost/index.html"}) {
  std::promise<shell::CommandAnswer> got;
  auto future = got.get_future();
  // The name is copied while the rest is moved, because the text for an unknown command still
  // needs it afterwards.
  const bool known = table.dispatch(
      app, {name, std::move(args), [&](shell::CommandAnswer a) { got.set_value(std::move(a)); }, std::move(caller)});
  // The table took no command, so no callback will come; waiting on the future here would block
  // for good.
  if (!known) return std::unexpected("Command " + name + " not found");
  return future.get();
}

// A type that is not registered as a state, so a command asking for it reaches the "state not
// managed" refusal.
struct Unregistered {};

// One command per argument kind; each answers what it received.
CommandTable kinds_table() {
  CommandTable table;
  // Returns a copy of what the body received, so the answer shows the value after it was read: a
  // number sent as -2 comes back as -2.0.
  auto echo = [](const auto& value) { return value; };
  table.add("echo_text", Runs::task, echo, text("value"));
  table.add("echo_optional_text", Runs::task, echo, optional_text("value"));
  table.add("echo_texts", Runs::task, echo, texts("value"));
  table.add("echo_number", Runs::task, echo, number("value"));
  table.add("echo_count", Runs::task, echo, count("value"));
  table.add("echo_flag", Runs::task, echo, flag("value"));
  table.add("echo_bytes", Runs::task, echo, bytes("value"));
  table.add("echo_counts", Runs::task, echo, counts("value"));
  table.add("echo_any", Runs::task, echo, any("value"));
  table.add("echo_object", Runs::task, echo, object("value"));
  table.add("echo_record", Runs::task, echo, record<Anchor>("value"));
  table.add("echo_optional_record", Runs::task, echo, optional_record<Anchor>("value"));
  table.add("echo_records", Runs::task, echo, record<std::vector<Anchor>>("value"));
  // Has the name and key of a command of the program but just echoes the count, so its refusal
  // texts can be checked without searching for devices.
  table.add("discover_devices", Runs::task, echo, count("timeoutMs"));
  table.add(
      "import_paths", Runs::task,
      [](const std::vector<std::string>& files, const std::optional<std::string>& driver) {
        return std::to_string(files.size()) + " " + driver.value_or("<none>");
      },
      texts("files"), optional_text("driverName"));
  table.add("needs_state", Runs::task, [](const std::shared_ptr<Unregistered>&) {}, state<Unregistered>("lib"));
  // This state does exist, so the lookup gets past it and the missing id is what is reported.
  table.add(
      "state_then_arg", Runs::task, [](const std::shared_ptr<MapImagery>&, const std::string&) {},
      state<MapImagery>("state"), text("id"));
  return table;
}

TEST(Dispatcher, ReadsEveryArgumentKindAndRefusesWithTheExactTexts) {
  Harness h;
  ASSERT_EQ(h.start(), 0);
  const CommandTable table = kinds_table();
  struct Case {
    std::string name;
    std::string args;
    shell::CommandAnswer expected;
  };
  // Takes the answer as JSON text, so a string result brings its own quotes along.
  auto ok = [](std::string json) { return shell::CommandAnswer(std::move(json)); };
  auto refused = [](std::string text) { return shell::CommandAnswer(std::unexpected(std::move(text))); };
  // Adds the opening that refusals of a bad argument share; the reason is the part that differs
  // from case to case.
  auto invalid = [](std::string key, std::string name, std::string reason) {
    return shell::CommandAnswer(std::unexpected("invalid args `" + key + "` for command `" + name + "`: " + reason));
  };
  // Some edges in these cases: 18446744073709551615 is the largest 64-bit count, and 3.0 is
  // refused as a count although it is whole, because it is written as a floating point number. In
  // the text with the byte 0xff that byte is the 12th, and the reported column is 13. An any value
  // sent with b before a comes back with a first. A key in another case counts as missing.
  const std::vector<Case> cases = {
      // text
      {"echo_text", R"({"value":"a\"b"})", ok(R"("a\"b")")},
      {"echo_text", R"({"value":"a","other":[1]})", ok(R"("a")")},  // extra members are ignored
      {"echo_text", R"({"value":"a","value":"b"})", ok(R"("b")")},   // the last of a repeated key
      {"echo_text", "{}", invalid("value", "echo_text", "command echo_text missing required key value")},
      {"echo_text", R"({"Value":"a"})", invalid("value", "echo_text", "command echo_text missing required key value")},
      {"echo_text", "[\"a\"]", invalid("value", "echo_text", "command echo_text missing required key value")},
      {"echo_text", R"({"value":null})", invalid("value", "echo_text", "invalid type: null, expected a string")},
      {"echo_text", R"({"value":5})", invalid("value", "echo_text", "invalid type: integer `5`, expected a string")},
      {"echo_text", "{", invalid("value", "echo_text", "EOF while parsing an object at line 1 column 1")},
      {"echo_text", "{\"value\":\"a\xff\"}", invalid("value", "echo_text", "invalid unicode code point at line 1 column 13")},
      // optional text
      {"echo_optional_text", "{}", ok("null")},
      {"echo_optional_text", R"({"value":null})", ok("null")},
      {"echo_optional_text", R"({"value":"x"})", ok(R"("x")")},
      {"echo_optional_text", R"({"value":false})",
       invalid("value", "echo_optional_text", "invalid type: boolean `false`, expected a string")},
      // texts
      {"echo_texts", R"({"value":["a","b"]})", ok(R"(["a","b"])")},
      {"echo_texts", R"({"value":["a",1]})", invalid("value", "echo_texts", "invalid type: integer `1`, expected a string")},
      {"echo_texts", R"({"value":"a"})", invalid("value", "echo_texts", "invalid type: string \"a\", expected a sequence")},
      // number
      {"echo_number", R"({"value":1.5})", ok("1.5")},
      {"echo_number", R"({"value":-2})", ok("-2.0")},
      {"echo_number", R"({"value":"1"})", invalid("value", "echo_number", "invalid type: string \"1\", expected f64")},
      // count
      {"echo_count", R"({"value":0})", ok("0")},
      {"echo_count", R"({"value":18446744073709551615})", ok("18446744073709551615")},
      {"echo_count", R"({"value":-1})", invalid("value", "echo_count", "invalid value: integer `-1`, expected usize")},
      {"echo_count", R"({"value":1.5})", invalid("value", "echo_count", "invalid type: floating point `1.5`, expected usize")},
      {"echo_count", R"({"value":3.0})", invalid("value", "echo_count", "invalid type: floating point `3.0`, expected usize")},
      // flag
      {"echo_flag", R"({"value":true})", ok("true")},
      {"echo_flag", R"({"value":1})", invalid("value", "echo_flag", "invalid type: integer `1`, expected a boolean")},
      // bytes
      {"echo_bytes", R"({"value":[0,127,255]})", ok("[0,127,255]")},
      {"echo_bytes", R"({"value":[0,256]})", invalid("value", "echo_bytes", "invalid value: integer `256`, expected u8")},
      {"echo_bytes", R"({"value":[-1]})", invalid("value", "echo_bytes", "invalid value: integer `-1`, expected u8")},
      // counts
      {"echo_counts", R"({"value":[]})", ok("[]")},
      {"echo_counts", R"({"value":[0,40,80]})", ok("[0,40,80]")},
      {"echo_counts", R"({"value":[1,-2]})", invalid("value", "echo_counts", "invalid value: integer `-2`, expected usize")},
      {"echo_counts", R"({"value":{}})", invalid("value", "echo_counts", "invalid type: map, expected a sequence")},
      // any
      {"echo_any", R"({"value":{"b":1,"a":[true,null]}})", ok(R"({"a":[true,null],"b":1})")},
      {"echo_any", "{}", ok("null")},
      {"echo_any", R"({"value":null})", ok("null")},
      // object
      {"echo_object", R"({"value":{"x":["a"],"y":2}})", ok(R"({"x":["a"],"y":2})")},
      {"echo_object", "{}", ok("null")},
      {"echo_object", R"({"value":[1]})", invalid("value", "echo_object", "invalid type: sequence, expected a map")},
      // records
      {"echo_record", R"({"value":{"video_s":2.5,"elapsed_s":1}})", ok(R"({"elapsed_s":1.0,"video_s":2.5})")},
      {"echo_record", R"({"value":[1,2]})", ok(R"({"elapsed_s":1.0,"video_s":2.0})")},
      {"echo_record", R"({"value":{"elapsed_s":1}})", invalid("value", "echo_record", "missing field `video_s`")},
      {"echo_record", R"({"value":"x"})", invalid("value", "echo_record", "invalid type: string \"x\", expected struct Anchor")},
      {"echo_record", R"({"value":null})", invalid("value", "echo_record", "invalid type: null, expected struct Anchor")},
      {"echo_optional_record", R"({"value":null})", ok("null")},
      {"echo_optional_record", R"({"value":[1]})",
       invalid("value", "echo_optional_record", "invalid length 1, expected struct Anchor with 2 elements")},
      {"echo_records", R"({"value":[[1,2],{"elapsed_s":3,"video_s":4}]})",
       ok(R"([{"elapsed_s":1.0,"video_s":2.0},{"elapsed_s":3.0,"video_s":4.0}])")},
      {"echo_records", R"({"value":[[1,2],{"elapsed_s":"3"}]})",
       invalid("value", "echo_records", "invalid type: string \"3\", expected f64")},
      // the examples of the command table
      {"discover_devices", R"({"timeoutMs":-1})",
       invalid("timeoutMs", "discover_devices", "invalid value: integer `-1`, expected usize")},
      {"discover_devices", R"({"timeoutMs":1.5})",
       invalid("timeoutMs", "discover_devices", "invalid type: floating point `1.5`, expected usize")},
      {"discover_devices", "{}",
       invalid("timeoutMs", "discover_devices", "command discover_devices missing required key timeoutMs")},
      {"import_paths", R"({"files":["a.xrk"]})", ok(R"("1 <none>")")},
      {"import_paths", R"({"files":["a.xrk"],"driverName":null})", ok(R"("1 <none>")")},
      {"import_paths", R"({"files":[],"driverName":"Ana"})", ok(R"("0 Ana")")},
      {"import_paths", R"({"files":["a.xrk"],"driverName":5})",
       invalid("driverName", "import_paths", "invalid type: integer `5`, expected a string")},
      // only the first bad parameter is reported, states before arguments
      {"import_paths", R"({"files":"x","driverName":5})",
       invalid("files", "import_paths", "invalid type: string \"x\", expected a sequence")},
      {"needs_state", "{}",
       refused("state not managed for field `lib` on command `needs_state`. Register the state with the shell at "
               "start, before the first command arrives.")},
      {"state_then_arg", "{}", invalid("id", "state_then_arg", "command state_then_arg missing required key id")},
      // names match exactly
      {"Echo_text", R"({"value":"a"})", refused("Command Echo_text not found")},
      {"echo_text ", R"({"value":"a"})", refused("Command echo_text  not found")},
  };
  for (const auto& c : cases) {
    // The comparison includes spaces: "echo_text " is answered with two of them before "not
    // found", one from the name and one from the text.
    EXPECT_EQ(dispatch(table, *h.app, c.name, c.args), c.expected) << c.name << " " << c.args;
  }
}

TEST(Dispatcher, RefusesARawByteBodyAtTheFirstJsonArgument) {
  Harness h;
  ASSERT_EQ(h.start(), 0);
  // This command takes a state before requestId. The state is found, and requestId, the first
  // parameter that needs JSON, carries the refusal.
  EXPECT_EQ(h.app->invoke_bytes("assistant_chat_cancel", {1, 2}).get(),
            std::unexpected(std::string("invalid args `requestId` for command `assistant_chat_cancel`: command "
                                        "assistant_chat_cancel expected a value for key requestId but the IPC call "
                                        "used a bytes payload")));
  EXPECT_EQ(h.app->invoke_bytes("core_version", {1}).get(), "\"0.1.0\"");  // no JSON argument to refuse
  // An optional argument is refused the same way.
  const CommandTable table = kinds_table();
  // The invocation is built by hand because dispatch() has no parameter for a raw body.
  std::promise<shell::CommandAnswer> got;
  shell::Invocation invocation{"echo_optional_text", "{}", [&](shell::CommandAnswer a) { got.set_value(std::move(a)); },
                               {"main", "corvale://localhost/index.html"}};
  // An empty body is refused too: what counts is that there is one, not its size. Without it, the
  // same "{}" would give null for this optional argument.
  invocation.raw_body = std::vector<std::uint8_t>{};
  // Stops the test if the command was not taken, since nothing would then fill the promise and the
  // get() below would wait forever.
  ASSERT_TRUE(table.dispatch(*h.app, std::move(invocation)));
  EXPECT_EQ(got.get_future().get(),
            std::unexpected(std::string("invalid args `value` for command `echo_optional_text`: command "
                                        "echo_optional_text expected a value for key value but the IPC call used a "
                                        "bytes payload")));
}

TEST(Dispatcher, AnswersBodiesResultsAndFailures) {
  Harness h;
  ASSERT_EQ(h.start(), 0);
  CommandTable table;
  // "where" captures this id by value and compares it with the thread its body runs on.
  const auto caller = std::this_thread::get_id();
  table.add("where", Runs::task,
            [caller] { return std::string(std::this_thread::get_id() == caller ? "caller" : "task"); });
  table.add("nothing", Runs::task, [] {});
  // A success without a value answers null, the same as a body that returns nothing.
  table.add("done", Runs::task, []() -> Result<void> { return {}; });
  table.add("refuses", Runs::task, []() -> Result<int> { return std::unexpected("unknown web page"); });
  table.add("counts", Runs::task, []() -> Result<std::vector<int>> { return std::vector<int>{1, 2}; });
  // The exception is turned into the fixed kUnexpectedFailure text, so its own message "bug" does
  // not reach the caller.
  table.add("broken", Runs::task, []() -> Result<int> { throw std::runtime_error("bug"); });
  table.add("unwritable", Runs::task, [] { return Unwritable{}; });
  // A name can be registered once. The first registration stays in force: "where" answers "task"
  // on the next line, while the empty body refused here would have answered null.
  EXPECT_THROW(table.add("where", Runs::task, [] {}), std::logic_error);

  EXPECT_EQ(dispatch(table, *h.app, "where", "{}"), R"("task")");
  EXPECT_EQ(dispatch(table, *h.app, "nothing", "{}"), "null");
  EXPECT_EQ(dispatch(table, *h.app, "done", "{}"), "null");
  EXPECT_EQ(dispatch(table, *h.app, "refuses", "{}"), std::unexpected(std::string("unknown web page")));
  EXPECT_EQ(dispatch(table, *h.app, "counts", "not json at all"), "[1,2]");  // arguments read only when named
  EXPECT_EQ(dispatch(table, *h.app, "broken", "{}"), std::unexpected(std::string(kUnexpectedFailure)));
  EXPECT_EQ(dispatch(table, *h.app, "unwritable", "{}"),
            std::unexpected(std::string("a date outside the years 0 to 9999 cannot be written")));

  // Two invocations sent together both answer, each with its own result.
  table.add("echo", Runs::task, [](const std::string& s) { return s; }, text("s"));
  // Both commands are sent before either is waited for, and each has its own promise, so an answer
  // lost or given to the wrong invocation would show. Which one finishes first does not matter.
  std::promise<shell::CommandAnswer> first, second;
  table.dispatch(*h.app, {"echo", R"({"s":"1"})", [&](shell::CommandAnswer a) { first.set_value(a); },
                          {"main", "corvale://localhost/index.html"}});
  table.dispatch(*h.app, {"echo", R"({"s":"2"})", [&](shell::CommandAnswer a) { second.set_value(a); },
                          {"main", "corvale://localhost/index.html"}});
  EXPECT_EQ(first.get_future().get(), R"("1")");
  EXPECT_EQ(second.get_future().get(), R"("2")");
}

TEST(Dispatcher, AtOnceCommandsAnswerBeforeTheHandlerReturns) {
  Harness h;
  ASSERT_EQ(h.start(), 0);
  CommandTable table;
  const auto caller = std::this_thread::get_id();
  // Answers true if the body runs on the thread that called dispatch().
  table.add("here", Runs::at_once, [caller] { return std::this_thread::get_id() == caller; });
  // A plain variable without any waiting is enough, because an at_once command has called back by
  // the time dispatch() returns. A task would need a promise, as in the helper above.
  std::optional<shell::CommandAnswer> got;
  EXPECT_TRUE(table.dispatch(*h.app, {"here", "{}", [&](shell::CommandAnswer a) { got = a; },
                                      {"main", "corvale://localhost/index.html"}}));
  EXPECT_EQ(got, shell::CommandAnswer("true"));
}

TEST(Dispatcher, RefusesPagesOutsideTheCapability) {
  Harness h;
  ASSERT_EQ(h.start(), 0);
  const std::string refusal = "Command core_version not allowed by ACL";
  // Each caller misses in one respect: another scheme and host, a host that merely begins with
  // localhost, an address without the slash after the host, an empty address, and the right page
  // in a window that is not "main".
  for (const shell::Caller& caller : std::vector<shell::Caller>{{"main", "https://example.com/index.html"},
                                                                {"main", "corvale://localhost.example.com/"},
                                                                {"main", "corvale://localhost"},
                                                                {"main", ""},
                                                                {"other", "corvale://localhost/index.html"}}) {
    EXPECT_EQ(h.app->invoke_from(caller, "core_version").get(), std::unexpected(refusal)) << caller.page_url;
  }
  // Names that are not commands are refused the same way, so a foreign page learns nothing.
  EXPECT_EQ(h.app->invoke_from({"main", "https://example.com/"}, "no_such").get(),
            std::unexpected(std::string("Command no_such not allowed by ACL")));
  // The rule does not depend on the page or its query: playback.html?a=1 is allowed just as
  // index.html is.
  EXPECT_EQ(h.app->invoke_from({"main", "corvale://localhost/playback.html?a=1"}, "core_version").get(), "\"0.1.0\"");
}

TEST(Dispatcher, StreamsThroughThePagesChannel) {
  Harness h;
  ASSERT_EQ(h.start(), 0);
  CommandTable table;
  table.add(
      "stream", Runs::task,
      [](const Channel& channel) {
        (void)channel.send_json(events::chat_bytes_message(std::vector<std::uint8_t>{104, 105}));
        (void)channel.send_json(events::chat_end_message());
        // Answering with the id shows which channel the argument was read as.
        return channel.id();
      },
      channel("onEvent"));
  // 4294967295 is the largest 32-bit value; it has to come through whole, both in the answer and
  // in the recorded messages.
  EXPECT_EQ(dispatch(table, *h.app, "stream", R"({"onEvent":"corvale-channel:4294967295"})"), "4294967295");
  using Message = std::pair<std::uint64_t, std::string>;
  // The messages are kept in the order they were sent, each under the id of its channel. Bytes
  // travel as an array of numbers, 104 and 105 here.
  EXPECT_EQ(h.app->channel_messages(), (std::vector<Message>{{4294967295u, R"({"kind":"bytes","data":[104,105]})"},
                                                             {4294967295u, R"({"kind":"end"})"}}));
  // In turn: no digits, a letter before the digit, a trailing space, another prefix, a minus sign,
  // and a number too large for 64 bits, whose limit is 18446744073709551615.
  for (std::string bad : {"corvale-channel:", "corvale-channel:x1", "corvale-channel:1 ", "channel:1",
                          "corvale-channel:-1", "corvale-channel:99999999999999999999"}) {
    EXPECT_EQ(dispatch(table, *h.app, "stream", R"({"onEvent":")" + bad + "\"}"),
              std::unexpected("invalid args `onEvent` for command `stream`: invalid value: string \"" + bad +
                              "\", expected a channel identifier of the page"));
  }
  // A value that is not a string is refused for its type, with a different text from a string of
  // the wrong form.
  EXPECT_EQ(dispatch(table, *h.app, "stream", R"({"onEvent":7})"),
            std::unexpected(std::string("invalid args `onEvent` for command `stream`: invalid type: integer `7`, "
                                        "expected a string")));
}

TEST(Commands, ShellBodiesAnswerAtOnce) {
  Harness h;
  // The option given here is matched by "log_input":true in the history_input_config answer below.
  ASSERT_EQ(h.start({"corvale", "--log-input"}), 0);
  EXPECT_EQ(answer(h, "core_version"), "\"0.1.0\"");
  EXPECT_EQ(answer(h, "core_version", "{\"anything\":[1,2]}"), "\"0.1.0\"");
  // The command names no argument, so the argument text is not read and need not even be JSON.
  EXPECT_EQ(answer(h, "core_version", "not json"), "\"0.1.0\"");
  EXPECT_EQ(answer(h, "map_imagery"), "{\"pnoa_year\":null}");
  EXPECT_EQ(answer(h, "history_input_config"), "{\"native_steps\":true,\"log_input\":true}");
  EXPECT_EQ(answer(h, "assistant_chat_cancel", R"({"requestId":"r1"})"), "null");
  // No chat r1 has been registered, so the cancel is remembered until one is.
  EXPECT_TRUE(h.app->state<AssistantChats>()->has_early_cancel("r1"));
  EXPECT_EQ(answer(h, "assistant_chat_cancel", "{}"),
            std::unexpected(std::string("invalid args `requestId` for command `assistant_chat_cancel`: command "
                                        "assistant_chat_cancel missing required key requestId")));
  // Names are neither trimmed nor folded to one case. The empty name gets the same refusal, with
  // two spaces in a row after "Command".
  for (std::string name : {"Core_version", "core_version ", "CORE_VERSION", "", "core-version"}) {
    EXPECT_EQ(answer(h, name), std::unexpected("Command " + name + " not found"));
  }

  // The year is passed at start, so it takes a second harness to show it; the first was started
  // without the option and answered null.
  Harness with_year;
  ASSERT_EQ(with_year.start({"corvale", "--pnoa-year", "2019"}), 0);
  EXPECT_EQ(answer(with_year, "map_imagery"), "{\"pnoa_year\":2019}");
}

// A cancel may come before its chat is registered. Then the id is kept, and the next
// register_chat() for it returns null and forgets it, so a later chat with the same id can start.
// A cancel for a chat that is already registered notifies that chat and leaves nothing behind.
TEST(AssistantChats, AnEarlyCancelStopsTheChatOnceAndKeepsAtMost64) {
  AssistantChats chats;
  chats.cancel("early");
  EXPECT_EQ(chats.register_chat("early"), nullptr);  // the chat must not start
  EXPECT_NE(chats.register_chat("early"), nullptr);  // the cancel was consumed

  // The returned object is held so that its notification can be read after the cancel.
  auto running = chats.register_chat("live");
  chats.cancel("live");
  EXPECT_TRUE(running->notified());
  EXPECT_FALSE(chats.has_early_cancel("live"));

  // A new object, so the ids cancelled above cannot affect the count.
  AssistantChats many;
  // Cancels id-0 to id-64, which is 65 ids. With 64 kept, one has to go, and it is the oldest:
  // id-0 is forgotten while id-1 and id-64 remain.
  for (int i = 0; i < 65; ++i) many.cancel("id-" + std::to_string(i));
  EXPECT_EQ(many.early_cancel_count(), 64u);
  EXPECT_FALSE(many.has_early_cancel("id-0"));
  EXPECT_TRUE(many.has_early_cancel("id-1"));
  EXPECT_TRUE(many.has_early_cancel("id-64"));
}

}  // namespace
}  // namespace corvale_desktop::testing
