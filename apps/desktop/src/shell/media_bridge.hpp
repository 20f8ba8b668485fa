#pragma once

// The web view's video player loads only http(s) and blob addresses, never a custom scheme, so the
// window also serves the "media" handler on a loopback address: 127.0.0.1, a port of the system's
// choice, and a secret path prefix drawn at start. Requests need that prefix and the loopback host;
// anything else is answered 404 without reaching the handler. GET and HEAD only.

#include "shell/shell.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace corvale_desktop::shell {

class MediaBridge {
 public:
  // Starts listening at once; the handler answers on any thread.
  explicit MediaBridge(SchemeHandler handler);
  ~MediaBridge();
  MediaBridge(const MediaBridge&) = delete;
  MediaBridge& operator=(const MediaBridge&) = delete;

  // "http://127.0.0.1:<port>": the origin the page's policy must allow for media.
  std::string origin() const;
  // origin() + "/<secret>/": a media path is appended to it without its leading "/".
  std::string base_address() const;
  std::uint16_t port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvale_desktop::shell
