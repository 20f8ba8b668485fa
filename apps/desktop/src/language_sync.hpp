#pragma once

// Words of the catalogue and preference passes for a failed cloud read.

#include <string>

#include "cloud_read.hpp"

namespace corvale_desktop {

// "the cloud answered with status 404", "the cloud answered with status {}" (the status alone),
// "the cloud did not answer in time", "the cloud's answer could not be read"; 401 and a missing
// answer as their own texts.
std::string describe_language_sync_error(const CloudReadError& error);

}  // namespace corvale_desktop
