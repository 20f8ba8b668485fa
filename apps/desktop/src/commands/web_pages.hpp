#pragma once

// open_web_page and open_legal_page: a page of the cloud service's web application, or a legal
// page, opened in the user's default browser. Both run at once, start the opener and answer null
// without waiting for the page.

#include "cloud/state.hpp"
#include "commands/dispatcher.hpp"
#include "platform/browser.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvale_desktop::commands {

// The one page of the web application that the desktop opens.
inline constexpr std::string_view kTrackSessionsPage = "track-sessions";

// The web application's address of a page for a cloud base address: the base's scheme, host and
// port (a local development server's port 8000 becomes 3000), without user name or password, the
// part of its path before "/api/v1", then "/morna/" and the page. None for another page, or a base
// that is not an http or https address with a host.
std::optional<std::string> build_web_app_page_address(std::string_view base, std::string_view page);

// Opens a page of the web application for the cloud base address in use. Refuses "unknown web
// page", or answers the opener's failure.
Result<void> open_web_app_page(platform::UriLauncher& launcher, const cloud::CloudState& cloud, std::string_view page);

// Opens a legal page, at a section when an anchor is given. Refuses "unknown legal page", or
// answers the opener's failure.
Result<void> open_legal_page_in_browser(platform::UriLauncher& launcher, const std::string& page,
                                        const std::optional<std::string>& anchor);

// Registers open_web_page and open_legal_page, which open pages with this launcher.
void add_web_page_commands(CommandTable& table, std::shared_ptr<platform::UriLauncher> launcher);

}  // namespace corvale_desktop::commands
