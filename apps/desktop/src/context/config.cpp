/*
 * Decides by window and page address what a caller may invoke, and words the refusal. A window
 * operation must pass the page test first and then be listed.
 */
#include "context/config.hpp"

#include <algorithm>
#include <stdexcept>

namespace corvale_desktop {

bool Capability::permits(const shell::Caller& caller) const {
  // A local page: an address of the front end's own origin, followed by its path.
  const std::string_view page = caller.page_url;
  // The slash must follow the origin directly, or a longer host that merely begins with the same
  // text would match. The size test guards the index.
  return caller.window == window && page.starts_with(kAppOrigin) && page.size() > kAppOrigin.size() &&
         page[kAppOrigin.size()] == '/';
}

bool Capability::permits_window_operation(const shell::Caller& caller, std::string_view operation) const {
  return permits(caller) &&
         std::find(window_operations.begin(), window_operations.end(), operation) != window_operations.end();
}

std::string command_not_allowed(std::string_view name) { return "Command " + std::string(name) + " not allowed by ACL"; }

bool is_flow_test_bundle(std::string_view identifier) {
  constexpr std::string_view suffix = ".flowtest";
  return identifier.size() >= suffix.size() && identifier.substr(identifier.size() - suffix.size()) == suffix;
}

}  // namespace corvale_desktop
