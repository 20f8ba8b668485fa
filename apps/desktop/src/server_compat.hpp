#pragma once

// The process-wide server-compatibility record: what the cloud server last said of its release and
// of the desktop releases it accepts, and the verdict for this build. The server release check
// keeps it; the page reads it through server_compat and the "server-compat-changed" event.

#include "events.hpp"

#include <string_view>

namespace corvale_desktop {

// The oldest server release this build works with.
inline constexpr std::string_view kMinServerRelease = "2.18.0";

// A copy of the record, taken under its lock. Before any server check: verdict "unknown", no
// releases, revision 0.
events::ServerCompatRecord snapshot_server_compat();

}  // namespace corvale_desktop
