/*
 * Turns a page name into an address and hands it to the launcher, for the web application and for
 * legal pages. A web page's address is derived from the cloud base address with libcurl's URL
 * functions; a legal page's comes from `cloud::legal_page_address`. The address is built before
 * the launcher is called, so a refused page opens nothing. Registration ties both functions to
 * command names and to one shared launcher.
 */
#include "commands/web_pages.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "cloud/legal.hpp"

#include <curl/curl.h>

namespace corvale_desktop::commands {

namespace log = corvale_core::log;

namespace {

constexpr std::string_view kWebAppTarget = "corvale_desktop::commands::web_app";
constexpr std::string_view kLegalTarget = "corvale_desktop::commands::legal";

using Url = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// A part of the address; none when it is absent.
std::optional<std::string> url_part(const Url& url, CURLUPart part) {
  // libcurl allocates the text and the caller must release it with `curl_free`, so it is copied
  // into a string first.
  char* text = nullptr;
  if (curl_url_get(url.get(), part, &text, 0) != CURLUE_OK || !text) return std::nullopt;
  std::string copy(text);
  curl_free(text);
  return copy;
}

// A null value removes the part from the address.
bool set_part(const Url& url, CURLUPart part, const char* value) {
  return curl_url_set(url.get(), part, value, 0) == CURLUE_OK;
}

}  // namespace

std::optional<std::string> build_web_app_page_address(std::string_view base, std::string_view page) {
  if (page != kTrackSessionsPage) return std::nullopt;
  Url url(curl_url(), &curl_url_cleanup);
  if (!url) return std::nullopt;
  const std::string trimmed(corvale_core::trim_white_space(base));
  // The flag lets libcurl parse schemes it has no support for, so the http and https test below
  // decides which are accepted. A base without a scheme already fails here.
  if (curl_url_set(url.get(), CURLUPART_URL, trimmed.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  const auto scheme = url_part(url, CURLUPART_SCHEME);
  const auto host = url_part(url, CURLUPART_HOST);
  if (!scheme || (*scheme != "http" && *scheme != "https") || !host || host->empty()) return std::nullopt;
  // The address goes to a browser, so credentials in the base must not travel with it.
  if (!set_part(url, CURLUPART_USER, nullptr) || !set_part(url, CURLUPART_PASSWORD, nullptr)) return std::nullopt;

  // Trailing slashes go first, so that "/api/v1/" is recognised like "/api/v1".
  std::string path = url_part(url, CURLUPART_PATH).value_or("");
  while (path.ends_with('/')) path.pop_back();
  constexpr std::string_view kApi = "/api/v1";
  // Path "/shop/api/v1/" gives prefix "/shop" and page path "/shop/morna/track-sessions". A path
  // with another ending gives an empty prefix: "/shop" alone becomes "/morna/track-sessions".
  const std::string prefix = path.ends_with(kApi) ? path.substr(0, path.size() - kApi.size()) : std::string();
  const std::string page_path = prefix + "/morna/" + std::string(page);
  if (!set_part(url, CURLUPART_PATH, page_path.c_str()) || !set_part(url, CURLUPART_QUERY, nullptr) ||
      !set_part(url, CURLUPART_FRAGMENT, nullptr)) {
    return std::nullopt;
  }
  const std::string local = corvale_core::to_lower(*host);
  // Only these two host names with an explicit port 8000 are changed; an absent port compares
  // unequal and stays absent.
  if ((local == "localhost" || local == "127.0.0.1") && url_part(url, CURLUPART_PORT) == "8000" &&
      !set_part(url, CURLUPART_PORT, "3000")) {
    return std::nullopt;
  }
  return url_part(url, CURLUPART_URL);
}

Result<void> open_web_app_page(platform::UriLauncher& launcher, const cloud::CloudState& cloud, std::string_view page) {
  const auto address = build_web_app_page_address(cloud::cloud_base_url(cloud), page);
  if (!address) {
    // The builder answers none for either cause, so the page is compared again to log the right
    // one. The caller gets the same refusal in both cases.
    log::warn(kWebAppTarget, "could not build the address of a page of the web app",
              {{"reason", page == kTrackSessionsPage ? "the cloud address is not an http or https address"
                                                     : "the page is not a page that the desktop opens"}});
    return std::unexpected(std::string("unknown web page"));
  }
  log::info(kWebAppTarget, "opening a page of the web app in the browser", {{"page", page}});
  if (auto opened = platform::open_with_explorer(launcher, *address); !opened) {
    // The error is logged before the return below moves it out.
    log::warn(kWebAppTarget, "the browser did not open a page of the web app", {{"page", page}, {"error", opened.error()}});
    return std::unexpected(std::move(opened.error()));
  }
  return {};
}

Result<void> open_legal_page_in_browser(platform::UriLauncher& launcher, const std::string& page,
                                        const std::optional<std::string>& anchor) {
  const auto address = cloud::legal_page_address(page, anchor);
  if (!address) return std::unexpected(std::string("unknown legal page"));
  log::info(kLegalTarget, "opening a legal page in the browser", {{"page", page}, {"anchor", anchor.value_or("")}});
  return platform::open_with_explorer(launcher, *address);
}

void add_web_page_commands(CommandTable& table, std::shared_ptr<platform::UriLauncher> launcher) {
  // Both handlers capture the shared pointer by value, which keeps the launcher alive as long as
  // they exist. The descriptors after a handler follow the order of its parameters.
  table.add(
      "open_web_page", Runs::at_once,
      [launcher](const std::shared_ptr<cloud::CloudState>& cloud, const std::string& page) {
        return open_web_app_page(*launcher, *cloud, page);
      },
      state<cloud::CloudState>("state"), text("page"));
  table.add(
      "open_legal_page", Runs::at_once,
      [launcher](const std::string& page, const std::optional<std::string>& anchor) {
        return open_legal_page_in_browser(*launcher, page, anchor);
      },
      text("page"), optional_text("anchor"));
}

}  // namespace corvale_desktop::commands
