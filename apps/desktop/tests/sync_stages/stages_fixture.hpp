#pragma once

// A signed-in account on the fake cloud, a real library file, and session files on disk, for the
// sync pass's stages.

#include <fstream>
#include <string>
#include <string_view>

#include "../cloud_sessions/cloud_fixture.hpp"
#include "cloud/client.hpp"
#include "sync/journal_push.hpp"

namespace corvale_desktop::testing {

struct StagesFixture : CloudFixture {
  cloud::CloudClient client(std::string user_id = "user-1") const {
    return cloud::build_cloud_client(cloud.base_url(), "token-1", std::move(user_id), cloud::kPassTimeouts);
  }

  // A session file under the fixture's folder.
  std::string write_file(std::string_view name, std::string_view bytes) const {
    const auto path = dir / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  // A live session waiting for upload, stored from the file at `path`; `created_at` orders them.
  void seed_pending(std::string_view id, std::string_view path, std::string_view created_at) {
    with([&](corvale_core::db::Connection& c) {
      testkit::seed_session(c, id, {{"file_path", path}, {"created_at", created_at}});
    });
  }

  std::string state_of(std::string_view id) {
    return text("SELECT sync_state || '|' || coalesce(cloud_id, '-') || '|' || coalesce(sync_error, '-') || '|' || "
                "coalesce(sync_payload, '-') FROM sessions WHERE id = '" + std::string(id) + "'");
  }
};

inline const sync::KeepGoing kAlwaysGoOn = [] { return true; };

}  // namespace corvale_desktop::testing
