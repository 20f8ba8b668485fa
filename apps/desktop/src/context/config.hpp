#pragma once

// What the program fixes when it is built: its identity, its version, its one window and its
// embedded front end. Nothing of it is read from a file at run time.

#include "shell/shell.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvale_desktop {

inline constexpr std::string_view kBundleIdentifier = "io.r7q.corvale.desktop";
inline constexpr std::string_view kDevBundleIdentifier = "io.r7q.corvale.desktop.dev";
inline constexpr std::string_view kProductName = "Corvale";
inline constexpr std::string_view kAppVersion = "2.18.0";
inline constexpr std::string_view kCoreVersion = "0.1.0";

using shell::kAppOrigin;
using shell::kAppScheme;
using shell::WindowConfig;

class FrontendStore;  // the embedded front end (app/frontend_store.hpp)

// What the pages may call: local pages of the window "main" may invoke every named command and
// the window operations of the page's title bar. Anything else is refused.
struct Capability {
  std::string_view identifier = "corvale-desktop";
  std::string_view description = "Corvale desktop application: the shell around the shared core.";
  std::string_view window = "main";
  std::array<std::string_view, 4> window_operations{"close", "minimize", "toggleMaximize", "startDragging"};

  // Whether the caller is a page of the front end's own origin in the permitted window.
  bool permits(const shell::Caller& caller) const;
  bool permits_window_operation(const shell::Caller& caller, std::string_view operation) const;
};

// The refusal of an invocation that the capability does not permit.
std::string command_not_allowed(std::string_view name);

// The application context, built once at start on a thread of its own.
struct AppContext {
  std::string identifier{kBundleIdentifier};
  std::string product_name{kProductName};
  std::string version{kAppVersion};
  WindowConfig window;
  Capability capability;
  const FrontendStore* frontend = nullptr;
};

// The flow-test refusal: an identifier whose last nine bytes are ".flowtest".
bool is_flow_test_bundle(std::string_view identifier);

}  // namespace corvale_desktop
