/*
 * Builds the application context around one embedded front end and recognises flow-test bundles by
 * their suffix.
 */
#include "config.hpp"

#include <stdexcept>

namespace corvale_desktop {

AppContext build_app_context() {
  // Static, because the returned context keeps a pointer to it.
  static const FrontendStore store;
  AppContext context;
  if (!store.find("/" + context.window.page)) throw std::runtime_error("the embedded front end has no start page");
  context.frontend = &store;
  return context;
}

bool is_flow_test_bundle(std::string_view identifier) {
  constexpr std::string_view suffix = ".flowtest";
  return identifier.size() >= suffix.size() && identifier.substr(identifier.size() - suffix.size()) == suffix;
}

}  // namespace corvale_desktop
