/*
 * Registers two commands that pass a track's id, with the library and the cloud state, straight on
 * to the sync functions. No lock is taken here: the LibraryConnection itself is handed over.
 */
#include "commands/gps_shift.hpp"

#include <memory>

#include "sync/gps_shift.hpp"

namespace corvale_desktop::commands {

void add_track_gps_shift_commands(CommandTable& table) {
  using corvale_core::library::LibraryConnection;
  using Library = std::shared_ptr<LibraryConnection>;
  using Cloud = std::shared_ptr<cloud::CloudState>;
  // An absent `shift` is passed on as an empty optional rather than refused.
  table.add(
      "save_track_gps_shift", Runs::task,
      [](const Library& library, const Cloud& cloud, const std::string& track_id,
         const std::optional<corvale_core::GpsShift>& shift) { return sync::save_track_gps_shift(*library, *cloud, track_id, shift); },
      state<LibraryConnection>("lib"), state<cloud::CloudState>("state"), text("trackId"), optional_record<corvale_core::GpsShift>("shift"));
  table.add(
      "track_gps_capability", Runs::task,
      [](const Library& library, const Cloud& cloud, const std::string& track_id) -> Result<std::string> {
        // The capability is a typed value, so it is turned into text for the answer; an error
        // passes through unchanged.
        auto capability = sync::track_gps_capability(*library, *cloud, track_id);
        if (!capability) return std::unexpected(capability.error());
        return std::string(to_text(*capability));
      },
      state<LibraryConnection>("lib"), state<cloud::CloudState>("state"), text("trackId"));
}

}  // namespace corvale_desktop::commands
