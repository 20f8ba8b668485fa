// Fuzz target of the loopback media server's request head: reading the head and turning it into a
// media request. No input may crash it or trip a sanitizer, and a head that reaches the handler
// names the server's host and secret, asks with GET or HEAD, and decodes to an absolute path that
// holds no control byte.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "shell/byte_range.hpp"
#include "shell/media_bridge.hpp"
#include "testkit/fuzz_checks.hpp"

namespace {

using namespace corvale_desktop::shell;

constexpr std::string_view kSecret = "/0123456789abcdef0123456789abcdef/";
constexpr std::string_view kHost = "127.0.0.1:8080";

using testkit::fuzz::require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto head = parse_request_head(text);
  if (!head) return 0;
  require(!head->method.empty() && !head->target.empty() && !head->version.empty());
  const bool host_matches = find_header(head->headers, "Host") == kHost;
  const bool secret_matches = head->target.starts_with(kSecret);
  auto routed = media_request_from_head(std::move(*head), kSecret, kHost);
  if (const auto* refused = std::get_if<SchemeResponse>(&routed)) {
    require(refused->status == 400 || refused->status == 404 || refused->status == 405);
    return 0;
  }
  const auto& request = std::get<SchemeRequest>(routed);
  require(host_matches && secret_matches);
  require(request.method == "GET" || request.method == "HEAD");
  require(request.path.starts_with("/"));
  require(!holds_control_byte(request.path));
  return 0;
}
