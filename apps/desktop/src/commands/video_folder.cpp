#include "commands/video_folder.hpp"

namespace corvale_desktop::commands {

std::string_view to_text(VideoMoveKind kind) {
  switch (kind) {
    case VideoMoveKind::switch_folder:
      return "switch";
    case VideoMoveKind::move:
      return "move";
    case VideoMoveKind::same:
      break;
  }
  return "same";
}

}  // namespace corvale_desktop::commands
