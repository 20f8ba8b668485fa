/*
 * Words a failed cloud read by testing the kind held in the error, leaving the kinds not named
 * here to describe_cloud_read_error.
 */
#include "language_sync.hpp"

namespace corvale_desktop {

std::string describe_language_sync_error(const CloudReadError& error) {
  using E = CloudReadError;
  // NotFound is a kind of its own, apart from Status, so its number is written out.
  if (std::holds_alternative<E::NotFound>(error.kind)) return "the cloud answered with status 404";
  if (const auto* status = std::get_if<E::Status>(&error.kind))
    return "the cloud answered with status " + std::to_string(status->code);
  if (std::holds_alternative<E::TimedOut>(error.kind)) return "the cloud did not answer in time";
  if (std::holds_alternative<E::Unreadable>(error.kind)) return "the cloud's answer could not be read";
  return describe_cloud_read_error(error);
}

}  // namespace corvale_desktop
