#pragma once

// The named commands of the front end. A command is matched by its exact name; its body runs as a
// task of the runtime (the dispatcher returns at once) or at once inside the dispatcher, and answers
// one JSON value or one error sentence that the page receives unchanged.
//
// The table is data: each area registers its commands' bodies with `add`. A command whose body is
// not built is not registered and answers "Command {name} not found".

#include "shell/shell.hpp"

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace corvale_desktop::commands {

enum class Runs { task, at_once };

// What a body receives: the application and the invocation's argument object as JSON text.
struct Call {
  shell::Shell& app;
  std::string name;
  std::string args_json;
};

using Body = std::function<shell::CommandAnswer(Call&)>;

inline constexpr std::string_view kUnexpectedFailure = "The command failed unexpectedly.";

class CommandTable {
 public:
  // Registers a command; a second body for the same name is a programming error and throws.
  void add(std::string name, Runs runs, Body body);
  bool contains(std::string_view name) const;

  // The shell's command handler: false when the name is not in the table.
  bool dispatch(shell::Shell& app, shell::Invocation invocation) const;

 private:
  struct Entry {
    Runs runs;
    Body body;
  };
  std::map<std::string, Entry, std::less<>> entries_;
};

// The commands whose bodies belong to the shell: `core_version`, `map_imagery`,
// `history_input_config` and `assistant_chat_cancel`.
void add_shell_commands(CommandTable& table);

}  // namespace corvale_desktop::commands
