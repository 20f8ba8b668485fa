#include "commands/dispatcher.hpp"

#include "app_runtime.hpp"
#include "app_states.hpp"
#include "base/log.hpp"
#include "config.hpp"

#include <stdexcept>

namespace corvale_desktop::commands {

namespace log = corvale_core::log;

namespace {

constexpr std::string_view kTarget = "corvale_desktop::commands";

// Runs a body; an exception that escapes it is a bug, answered with the fixed sentence.
shell::CommandAnswer run_body(const Body& body, Call& call) {
  try {
    return body(call);
  } catch (const std::exception& e) {
    log::error(kTarget, "a command ended by an unexpected failure", {{"command", call.name}, {"error", e.what()}});
  } catch (...) {
    log::error(kTarget, "a command ended by an unexpected failure", {{"command", call.name}, {"error", "unknown"}});
  }
  return std::unexpected(std::string(kUnexpectedFailure));
}

}  // namespace

void CommandTable::add(std::string name, Runs runs, Body body) {
  if (!entries_.emplace(std::move(name), Entry{runs, std::move(body)}).second) {
    throw std::logic_error("a command is registered twice");
  }
}

bool CommandTable::contains(std::string_view name) const { return entries_.find(name) != entries_.end(); }

bool CommandTable::dispatch(shell::Shell& app, shell::Invocation invocation) const {
  auto it = entries_.find(invocation.name);
  if (it == entries_.end()) return false;
  const Entry& entry = it->second;
  if (entry.runs == Runs::at_once) {
    Call call{app, invocation.name, std::move(invocation.args_json)};
    invocation.reply(run_body(entry.body, call));
    return true;
  }
  app_runtime().spawn([&app, body = entry.body, invocation = std::move(invocation)]() mutable {
    Call call{app, invocation.name, std::move(invocation.args_json)};
    invocation.reply(run_body(body, call));
  });
  return true;
}

void add_shell_commands(CommandTable& table) {
  table.add("core_version", Runs::at_once, [](Call&) -> shell::CommandAnswer {
    return "\"" + std::string(kCoreVersion) + "\"";
  });
  table.add("map_imagery", Runs::at_once, [](Call& call) -> shell::CommandAnswer {
    auto imagery = call.app.state<MapImagery>();
    if (!imagery) return std::unexpected("state not managed for field `state` on command `map_imagery`");
    return imagery->pnoa_year ? "{\"pnoa_year\":" + std::to_string(*imagery->pnoa_year) + "}"
                              : std::string("{\"pnoa_year\":null}");
  });
  table.add("history_input_config", Runs::at_once, [](Call& call) -> shell::CommandAnswer {
    auto state = call.app.state<HistoryInputState>();
    if (!state) return std::unexpected("state not managed for field `state` on command `history_input_config`");
    HistoryInputFlags flags;
    {
      std::lock_guard lock(state->mutex);
      flags = state->flags;
    }
    return std::string("{\"native_steps\":") + (flags.native_steps ? "true" : "false") +
           ",\"log_input\":" + (flags.log_input ? "true" : "false") + "}";
  });
}

}  // namespace corvale_desktop::commands
