/*
 * Gives a download phase its text; any value except importing reads "downloading".
 */
#include "commands/devices.hpp"

namespace corvale_desktop::commands {

std::string_view to_text(DeviceDownloadPhase phase) {
  return phase == DeviceDownloadPhase::importing ? "importing" : "downloading";
}

}  // namespace corvale_desktop::commands
