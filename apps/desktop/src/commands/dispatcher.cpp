/*
 * Takes an invocation from the page to its answer: the caller is checked, the name looked up, and
 * the body run through a guard that turns an escaped exception into a fixed error. Parameters pull
 * their values from a `Gather`, which parses the argument text once, when the first JSON argument
 * asks for it. Bodies run either on the calling thread or as a runtime task, and both ways end in
 * the invocation's reply. The error texts built here are what a refused caller receives.
 */
#include "commands/dispatcher.hpp"

#include "base/log.hpp"
#include "commands/assistant_chats.hpp"
#include "context/runtime.hpp"
#include "context/states.hpp"

#include <cxxabi.h>

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <span>
#include <stdexcept>
#include <typeindex>

namespace corvale_desktop::commands {

namespace log = corvale_core::log;

namespace {

constexpr std::string_view kDispatcherLogTarget = "corvale_desktop::commands";

// Runs a command; an exception that escapes it is a bug, answered with the fixed sentence.
shell::CommandAnswer run_guarded(const std::function<shell::CommandAnswer(Gather&)>& run, shell::Shell& app,
                                 const shell::Invocation& invocation) {
  const std::string& name = invocation.name;
  try {
    // `Gather` holds views of the invocation's name and argument text, so the invocation must
    // outlive the run. Gathering happens inside the try as well, so an exception from reading a
    // parameter is caught like one from the body.
    Gather gather(app, name, invocation.args_json, invocation.raw_body.has_value());
    return run(gather);
  } catch (const std::exception& e) {
    log::error(kDispatcherLogTarget, "a command ended by an unexpected failure",
               {{"command", name}, {"error", e.what()}});
  } catch (...) {
    log::error(kDispatcherLogTarget, "a command ended by an unexpected failure",
               {{"command", name}, {"error", "unknown"}});
  }
  // Both catch branches end here: the exception's own text goes to the log, and the page gets just
  // the fixed sentence.
  return std::unexpected(std::string(kUnexpectedFailure));
}

}  // namespace

// The reason is often another of these texts. `assistant_chat_cancel` without its id answers
// "invalid args `requestId` for command `assistant_chat_cancel`: command assistant_chat_cancel
// missing required key requestId".
std::string invalid_args(std::string_view name, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(name).append("`: ").append(reason);
  return text;
}

std::string missing_required_key(std::string_view name, std::string_view key) {
  std::string text = "command ";
  text.append(name).append(" missing required key ").append(key);
  return text;
}

std::string bytes_payload(std::string_view name, std::string_view key) {
  std::string text = "command ";
  text.append(name).append(" expected a value for key ").append(key).append(
      " but the IPC call used a bytes payload");
  return text;
}

std::string state_not_managed(std::string_view name, std::string_view key) {
  std::string text = "state not managed for field `";
  text.append(key).append("` on command `").append(name).append(
      "`. Register the state with the shell at start, before the first command arrives.");
  return text;
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new kind without a word here.
std::string_view to_text(ParamKind kind) {
  switch (kind) {
    case ParamKind::state: return "state";
    case ParamKind::app_handle: return "app_handle";
    case ParamKind::text: return "text";
    case ParamKind::optional_text: return "optional_text";
    case ParamKind::texts: return "texts";
    case ParamKind::number: return "number";
    case ParamKind::count: return "count";
    case ParamKind::flag: return "flag";
    case ParamKind::bytes: return "bytes";
    case ParamKind::counts: return "counts";
    case ParamKind::any: return "any";
    case ParamKind::object: return "object";
    case ParamKind::record: return "record";
    case ParamKind::optional_record: return "optional_record";
    case ParamKind::channel: return "channel";
  }
  return "unknown";
}

std::string to_text(const ParamInfo& param) {
  std::string text(to_text(param.kind));
  if (!param.state_type.empty()) text.append(" ").append(param.state_type);
  if (!param.key.empty()) text.append(" ").append(param.key);
  return text;
}

std::string_view unqualified_type_name(const std::type_info& type) {
  // Demangled once per type and kept for the life of the process.
  static std::mutex mutex;
  static std::map<std::type_index, std::string> names;
  std::lock_guard lock(mutex);
  auto [it, added] = names.try_emplace(std::type_index(type));
  if (added) {
    int status = 0;
    // The demangler allocates its result with malloc, hence the deleter `std::free`.
    std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                          &std::free);
    // If demangling fails, the raw type name is used instead. Then everything up to the last "::"
    // is dropped, so "a::b::Name" becomes "Name".
    std::string_view full = status == 0 && demangled ? std::string_view(demangled.get()) : type.name();
    if (const auto colon = full.rfind("::"); colon != std::string_view::npos) full.remove_prefix(colon + 2);
    it->second = std::string(full);
  }
  // The view stays good after the lock is released: map nodes do not move when others are added,
  // and an entry is neither changed nor erased once filled.
  return it->second;
}

Result<const json::JsonValue*> Gather::member(std::string_view key) {
  if (raw_body_) return std::unexpected(bytes_payload(name_, key));
  // A command that takes just states or the application handle never gets here, so its argument
  // text is not parsed at all.
  if (!args_) {
    // The page's text: every string is checked to be UTF-8 as it is read.
    auto parsed = json::parse_json_value_bytes(
        std::span(reinterpret_cast<const std::uint8_t*>(args_json_.data()), args_json_.size()));
    if (!parsed) return std::unexpected(json::to_string(parsed.error()));
    args_ = std::move(*parsed);
  }
  const json::JsonObject* object = args_->as_object();
  // The pointer leads into `args_` and is valid as long as this `Gather`. A null pointer becomes a
  // missing-key refusal in `ArgParam` and none in `OptionalArgParam`.
  return object ? object->find(key) : nullptr;
}

std::optional<std::uint64_t> parse_channel_id(std::string_view text) {
  if (!text.starts_with(kChannelPrefix)) return std::nullopt;
  const std::string_view digits = text.substr(kChannelPrefix.size());
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  std::uint64_t id = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // The whole rest must be one number that fits 64 bits: "corvale-channel:7" gives 7,
  // "corvale-channel:7x" stops before the x and gives none, and 18446744073709551616 (2^64) is out
  // of range and gives none.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return id;
}

Result<Channel> ChannelParam::take(Gather& g) const {
  // Reading it as a required string first gives an absent, null or non-string channel the same
  // refusals as a `text` parameter.
  auto text = ArgParam<std::string>{key}.take(g);
  if (!text) return std::unexpected(std::move(text.error()));
  const auto id = parse_channel_id(*text);
  if (!id) {
    return std::unexpected(invalid_args(
        g.name(), key, json::invalid_value(json::found::string(*text), "a channel identifier of the page")));
  }
  // The channel keeps a pointer to the shell, so it must not be used after the shell is gone.
  return Channel(g.app(), *id);
}

void CommandTable::add_entry(std::string name, Signature signature, Run run) {
  // `emplace` leaves an existing entry untouched and reports false, so the first registration
  // stays in place when the second throws.
  if (!entries_.emplace(std::move(name), Entry{std::move(signature), std::move(run)}).second) {
    throw std::logic_error("a command is registered twice");
  }
}

bool CommandTable::contains(std::string_view name) const { return entries_.find(name) != entries_.end(); }

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> names;
  for (const auto& [name, entry] : entries_) names.push_back(name);
  return names;
}

std::optional<Signature> CommandTable::signature(std::string_view name) const {
  auto it = entries_.find(name);
  if (it == entries_.end()) return std::nullopt;
  return it->second.signature;
}

bool CommandTable::dispatch(shell::Shell& app, shell::Invocation invocation) const {
  // This comes before the lookup, so a refused caller gets the same kind of answer whether or not
  // the name exists. It returns true because the reply has been given.
  if (!capability_.permits(invocation.caller)) {
    log::warn(kDispatcherLogTarget, "a command from a page outside the capability is refused",
              {{"command", invocation.name},
               {"window", invocation.caller.window},
               {"page", invocation.caller.page_url}});
    invocation.reply(std::unexpected(command_not_allowed(invocation.name)));
    return true;
  }
  auto it = entries_.find(invocation.name);
  // No reply has been sent at this point; false leaves the answer to the caller.
  if (it == entries_.end()) return false;
  const Entry& entry = it->second;
  if (entry.signature.runs == Runs::at_once) {
    invocation.reply(run_guarded(entry.run, app, invocation));
    return true;
  }
  // The task owns the invocation and a copy of the body, so neither the caller's frame nor the
  // table entry is needed later. The shell is captured by reference and must outlive the task.
  app_runtime().spawn([&app, run = entry.run, invocation = std::move(invocation)] {
    invocation.reply(run_guarded(run, app, invocation));
  });
  return true;
}

void add_shell_commands(CommandTable& table) {
  table.add("core_version", Runs::at_once, [] { return std::string(kCoreVersion); });
  table.add("map_imagery", Runs::at_once, [](const std::shared_ptr<MapImagery>& imagery) { return *imagery; },
            state<MapImagery>("state"));
  table.add(
      "history_input_config", Runs::at_once,
      [](const std::shared_ptr<HistoryInputState>& input) {
        // The flags are copied out under the lock, which is released before the answer is written
        // as JSON.
        std::lock_guard lock(input->mutex);
        return input->flags;
      },
      state<HistoryInputState>("state"));
  // The body returns nothing, so the page receives null. Running at once, the cancel does not wait
  // for a free place in the task pool.
  table.add(
      "assistant_chat_cancel", Runs::at_once,
      [](const std::shared_ptr<AssistantChats>& chats, const std::string& request_id) { chats->cancel(request_id); },
      state<AssistantChats>("chats"), text("requestId"));
}

}  // namespace corvale_desktop::commands
