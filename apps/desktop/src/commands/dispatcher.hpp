#pragma once

// The named commands of the front end. The page invokes a command by its snake_case name with one
// JSON object of camelCase arguments; the dispatcher matches the name exactly, gathers the
// command's parameters in their declared order (application states by type, the application
// handle, JSON arguments by key and kind), runs the body as a task of the runtime or at once, and
// answers one JSON value or one error text that the page receives unchanged.
//
// The table is data: each area registers its commands with one line, naming the body and its
// parameters in the order the body takes them (states first, then the arguments):
//
//   table.add("set_trim", Runs::task, run_set_trim,
//             state<LibraryConnection>("lib"), text("recordingId"), number("startS"), number("endS"));
//
// with a body such as
//
//   Result<TrimAnswer> run_set_trim(std::shared_ptr<LibraryConnection> lib, std::string recording_id,
//                                   double start_s, double end_s);
//
// Each area keeps an `add_<area>_commands(CommandTable&)` beside its bodies; start-up calls it next
// to `add_shell_commands`. Runs::task bodies run on the runtime's task pool (gathering included);
// Runs::at_once is for the few bodies that only copy a small state or raise a flag, since they
// run on the window's thread while the page waits.
//
// A body returns `Result<T>` (a value or its error sentence), `Result<void>`, a plain T or
// nothing. T is written as JSON by its codec (a record with a field table writes its snake_case
// members in declaration order, a text a JSON string); nothing is written as null. The body never
// runs when a parameter could not be gathered: the first one that fails answers its refusal.
//
// Parameter kinds (the key names the parameter in refusals):
//   state<T>(key)              the application state of type T (std::shared_ptr<T>)
//   app_handle()               the application (shell::Shell&): windows, dialogs, events
//   text(key)                  a JSON string                                       std::string
//   optional_text(key)         a string; absent or null is none                    std::optional<std::string>
//   texts(key)                 an array of strings                                 std::vector<std::string>
//   number(key)                any number, as a 64-bit float                       double
//   count(key)                 an integer from 0 to 2^64-1                         std::uint64_t
//   flag(key)                  true or false                                       bool
//   bytes(key)                 an array of integers 0 to 255                       std::vector<std::uint8_t>
//   counts(key)                an array of counts                                  std::vector<std::uint64_t>
//   any(key)                   any value; absent or null is none                   std::optional<JsonValue>
//   object<T>(key)             an object, member name to T; absent or null is none std::optional<std::map<...>>
//   record<T>(key)             a value of T's codec (a record, a list of records)  T
//   optional_record<T>(key)    as record<T>; absent or null is none                std::optional<T>
//   channel(key)               a channel object of the page                        Channel
// A key that is absent (or null, for a kind that is not optional) is refused; members that no
// parameter names are ignored. Arguments that came as a raw byte body instead of a JSON object
// are refused at the first JSON argument.
//
// The table keeps each command's signature (how it runs, its parameters in order), so a test can
// hold the registered commands against the list of every command the front end calls.

#include "answers/result.hpp"
#include "base/json/json.hpp"
#include "context/config.hpp"
#include "shell/shell.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace corvale_desktop::commands {

namespace json = corvale_core::json;

enum class Runs { task, at_once };

// The bodies answer in the records of answers/ and name them as their own.
using namespace answers;

inline constexpr std::string_view kUnexpectedFailure = "The command failed unexpectedly.";

// The command layer's own refusals.
std::string invalid_args(std::string_view name, std::string_view key, std::string_view reason);
std::string missing_required_key(std::string_view name, std::string_view key);
std::string bytes_payload(std::string_view name, std::string_view key);
std::string state_not_managed(std::string_view name, std::string_view key);

// What a parameter is, as the command's signature lists it.
enum class ParamKind {
  state,
  app_handle,
  text,
  optional_text,
  texts,
  number,
  count,
  flag,
  bytes,
  counts,
  any,
  object,
  record,
  optional_record,
  channel,
};

std::string_view to_text(ParamKind kind);

struct ParamInfo {
  ParamKind kind;
  std::string_view key;         // empty for the application handle
  std::string_view state_type;  // the state's type name without its namespace, for a state

  friend bool operator==(const ParamInfo&, const ParamInfo&) = default;
};

// "text sessionId", "state LibraryConnection lib", "app_handle".
std::string to_text(const ParamInfo& param);

struct Signature {
  Runs runs;
  std::vector<ParamInfo> params;
};

// The unqualified name of a type ("LibraryConnection").
std::string_view unqualified_type_name(const std::type_info& type);

// One invocation as the parameters see it: the application, the command's name and its argument
// object, read from the JSON text on first use.
class Gather {
 public:
  Gather(shell::Shell& app, std::string_view name, std::string_view args_json, bool raw_body = false)
      : app_(app), name_(name), args_json_(args_json), raw_body_(raw_body) {}

  shell::Shell& app() const { return app_; }
  std::string_view name() const { return name_; }

  // The member under `key`: null when absent (or when the arguments are not an object), the
  // refusal when the arguments are not JSON or came as a raw byte body.
  Result<const json::JsonValue*> member(std::string_view key);

 private:
  shell::Shell& app_;
  std::string_view name_;
  std::string_view args_json_;
  bool raw_body_;
  std::optional<json::JsonValue> args_;
};

// ---- Parameter kinds ----------------------------------------------------------------------------

template <class T>
struct StateParam {
  using value_type = std::shared_ptr<T>;
  std::string_view key;

  ParamInfo info() const { return {ParamKind::state, key, unqualified_type_name(typeid(T))}; }

  Result<value_type> take(Gather& g) const {
    if (auto found = g.app().template state<T>()) return found;
    return std::unexpected(state_not_managed(g.name(), key));
  }
};

struct AppParam {
  using value_type = std::reference_wrapper<shell::Shell>;
  ParamInfo info() const { return {ParamKind::app_handle, {}, {}}; }
  Result<value_type> take(Gather& g) const { return std::ref(g.app()); }
};

namespace detail {

// Reads one value by codec C; the JSON reader's error text when it does not fit.
template <class T, class C>
Result<T> read_as(const json::JsonValue& value) {
  json::ValueReader in(value);
  T out{};
  if (!C::read(in, out) || !in.finish()) return std::unexpected(json::to_string(in.take_error()));
  return out;
}

}  // namespace detail

// A required JSON argument read into T by codec C.
template <class T, class C = json::Codec<T>>
struct ArgParam {
  using value_type = T;
  std::string_view key;
  ParamKind kind = ParamKind::record;

  ParamInfo info() const { return {kind, key, {}}; }

  Result<value_type> take(Gather& g) const {
    auto member = g.member(key);
    if (!member) return std::unexpected(invalid_args(g.name(), key, member.error()));
    if (!*member) return std::unexpected(invalid_args(g.name(), key, missing_required_key(g.name(), key)));
    auto read = detail::read_as<T, C>(**member);
    if (!read) return std::unexpected(invalid_args(g.name(), key, read.error()));
    return read;
  }
};

// An optional JSON argument: absent or null is none, any other value is read into T by codec C.
template <class T, class C = json::Codec<T>>
struct OptionalArgParam {
  using value_type = std::optional<T>;
  std::string_view key;
  ParamKind kind = ParamKind::optional_record;

  ParamInfo info() const { return {kind, key, {}}; }

  Result<value_type> take(Gather& g) const {
    auto member = g.member(key);
    if (!member) return std::unexpected(invalid_args(g.name(), key, member.error()));
    if (!*member || (*member)->is_null()) return value_type{};
    auto read = detail::read_as<T, C>(**member);
    if (!read) return std::unexpected(invalid_args(g.name(), key, read.error()));
    return value_type(std::move(*read));
  }
};

// A count: an integer from 0 to 2^64-1, named "usize" in reading errors.
using CountCodec = json::CountCodec;

// An array whose elements are read by codec E.
template <class T, class E>
struct ListCodec {
  template <class In>
  static bool read(In& in, std::vector<T>& out) {
    if (!in.enter_array("a sequence")) return false;
    out.clear();
    bool first = true;
    for (;;) {
      const int next = in.next_element(first);
      if (next < 0) return false;
      if (next == 0) break;
      if (!E::read(in, out.emplace_back())) return false;
    }
    return in.leave_array();
  }
};

// The page's side of a streaming argument: messages sent here reach the page's channel object.
class Channel {
 public:
  Channel(shell::Shell& app, std::uint64_t id) : app_(&app), id_(id) {}

  std::uint64_t id() const { return id_; }
  // Sends one JSON text; a failure is dropped by the caller like an emit error.
  std::expected<void, std::string> send_json(std::string message) const {
    return app_->send_to_channel(id_, std::move(message));
  }

 private:
  shell::Shell* app_;
  std::uint64_t id_;
};

// The text under which the page's bridge writes a channel object in an argument object.
inline constexpr std::string_view kChannelPrefix = "corvale-channel:";

// The channel identifier of a text ("corvale-channel:" and decimal digits); none for anything else.
std::optional<std::uint64_t> parse_channel_id(std::string_view text);

struct ChannelParam {
  using value_type = Channel;
  std::string_view key;

  ParamInfo info() const { return {ParamKind::channel, key, {}}; }

  Result<value_type> take(Gather& g) const;
};

// The kinds under their names in the command table.
inline AppParam app_handle() { return {}; }
template <class T>
StateParam<T> state(std::string_view key) {
  return {key};
}
inline ArgParam<std::string> text(std::string_view key) { return {key, ParamKind::text}; }
inline OptionalArgParam<std::string> optional_text(std::string_view key) { return {key, ParamKind::optional_text}; }
inline ArgParam<std::vector<std::string>> texts(std::string_view key) { return {key, ParamKind::texts}; }
inline ArgParam<double> number(std::string_view key) { return {key, ParamKind::number}; }
inline ArgParam<std::uint64_t, CountCodec> count(std::string_view key) { return {key, ParamKind::count}; }
inline ArgParam<bool> flag(std::string_view key) { return {key, ParamKind::flag}; }
inline ArgParam<std::vector<std::uint8_t>> bytes(std::string_view key) { return {key, ParamKind::bytes}; }
inline ArgParam<std::vector<std::uint64_t>, ListCodec<std::uint64_t, CountCodec>> counts(std::string_view key) {
  return {key, ParamKind::counts};
}
inline OptionalArgParam<json::JsonValue> any(std::string_view key) { return {key, ParamKind::any}; }
template <class T = json::JsonValue>
OptionalArgParam<std::map<std::string, T>> object(std::string_view key) {
  return {key, ParamKind::object};
}
template <class T>
ArgParam<T> record(std::string_view key) {
  return {key, ParamKind::record};
}
template <class T>
OptionalArgParam<T> optional_record(std::string_view key) {
  return {key, ParamKind::optional_record};
}
inline ChannelParam channel(std::string_view key) { return {key}; }

// ---- Answers ------------------------------------------------------------------------------------

namespace detail {

template <class T>
inline constexpr bool is_result = false;
template <class T>
inline constexpr bool is_result<std::expected<T, std::string>> = true;

// A value as the page's answer; the writer's error text when it cannot be written.
template <class T>
shell::CommandAnswer write_answer(const T& value) {
  auto written = json::to_json(value);
  if (!written) return std::unexpected(written.error().message);
  return std::move(*written);
}

template <class Body, class... V>
shell::CommandAnswer answer(const Body& body, V&&... values) {
  using R = std::invoke_result_t<const Body&, V...>;
  if constexpr (std::is_void_v<R>) {
    std::invoke(body, std::forward<V>(values)...);
    return std::string("null");
  } else if constexpr (is_result<R>) {
    R result = std::invoke(body, std::forward<V>(values)...);
    if (!result) return std::unexpected(std::move(result.error()));
    if constexpr (std::is_void_v<typename R::value_type>) {
      return std::string("null");
    } else {
      return write_answer(*result);
    }
  } else {
    return write_answer(std::invoke(body, std::forward<V>(values)...));
  }
}

// Gathers the parameters in order; at the first refusal the rest are not looked at and the body
// does not run.
template <class Body, class... P>
shell::CommandAnswer gather_and_run(const Body& body, const std::tuple<P...>& params, Gather& g) {
  std::tuple<std::optional<typename P::value_type>...> values;
  std::string refusal;
  auto take = [&](auto& slot, const auto& param) {
    auto taken = param.take(g);
    if (!taken) {
      refusal = std::move(taken.error());
      return false;
    }
    slot.emplace(std::move(*taken));
    return true;
  };
  const bool gathered = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (true && ... && take(std::get<I>(values), std::get<I>(params)));
  }(std::index_sequence_for<P...>{});
  if (!gathered) return std::unexpected(std::move(refusal));
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return answer(body, std::move(*std::get<I>(values))...);
  }(std::index_sequence_for<P...>{});
}

}  // namespace detail

// ---- The table ----------------------------------------------------------------------------------

class CommandTable {
 public:
  explicit CommandTable(Capability capability = {}) : capability_(capability) {}

  // Registers a command with its body and parameters (see the top of this file). A second
  // command of the same name is a programming error and throws.
  template <class Body, class... P>
  void add(std::string name, Runs runs, Body body, P... params) {
    Signature signature{runs, {params.info()...}};
    add_entry(std::move(name), std::move(signature),
              [body = std::move(body), parameters = std::tuple<P...>(std::move(params)...)](Gather& g) {
                return detail::gather_and_run(body, parameters, g);
              });
  }

  bool contains(std::string_view name) const;
  // How a registered command runs and what it takes; none for a name that is not registered.
  std::optional<Signature> signature(std::string_view name) const;
  // The registered names, in byte order.
  std::vector<std::string> names() const;

  // The shell's command handler. A caller that the capability does not permit is refused for
  // every name. Otherwise false when the name is not a command; for a command, exactly one answer
  // goes to the invocation's reply: before returning for a command that runs at once, from its
  // task for the others.
  bool dispatch(shell::Shell& app, shell::Invocation invocation) const;

 private:
  using Run = std::function<shell::CommandAnswer(Gather&)>;
  struct Entry {
    Signature signature;
    Run run;
  };

  void add_entry(std::string name, Signature signature, Run run);

  Capability capability_;
  std::map<std::string, Entry, std::less<>> entries_;
};

// The commands whose bodies belong to the shell: `core_version`, `map_imagery`,
// `history_input_config` and `assistant_chat_cancel`.
void add_shell_commands(CommandTable& table);

}  // namespace corvale_desktop::commands
