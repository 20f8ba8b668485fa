#pragma once

// Which build this is: the answer of app_version. Written with json::to_json, members in the
// order below.

#include <optional>
#include <string>

#include "base/json/json.hpp"

namespace corvale_desktop {

namespace json = corvale_core::json;

struct BuildInfo {
  std::string version;                // the build's release, kAppVersion
  std::optional<std::string> commit;  // the source revision, 40 hexadecimal digits; none when unknown
  bool dev = false;                   // a development build

  friend bool operator==(const BuildInfo&, const BuildInfo&) = default;
};

constexpr auto json_record(json::For<BuildInfo>) {
  using R = BuildInfo;
  return json::record<R>("BuildInfo", json::field("version", &R::version), json::field("commit", &R::commit),
                         json::field("dev", &R::dev));
}

}  // namespace corvale_desktop
