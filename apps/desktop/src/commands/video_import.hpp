#pragma once

// The video import commands: plan_video_import, import_video, replace_video and cancel_video_import.
// The import itself is in video/import.hpp.

#include "commands/dispatcher.hpp"

#include <exception>
#include <future>
#include <string>
#include <string_view>

namespace corvale_desktop::commands {

inline constexpr std::string_view kImportTaskDied = "the import task did not finish: ";
inline constexpr std::string_view kReplaceTaskDied = "the replace task did not finish: ";

// What the command answers for its task on the blocking pool: the task's result, or `died`
// followed by why the task ended without one.
template <typename T>
Result<T> finished_task(std::future<Result<T>> task, std::string_view died) {
  try {
    return task.get();
  } catch (const std::exception& error) {
    return std::unexpected(std::string(died) + error.what());
  }
}

// Registers plan_video_import, import_video, replace_video and cancel_video_import.
void add_video_import_commands(CommandTable& table);

}  // namespace corvale_desktop::commands
