#pragma once

// A tiny journal server on a FakeCloud, for tests of the journal exchange: it keeps session
// records with their groups, takes pushed edits (POST "/sync/push"; the later edit time wins per
// group, a resent edit id gets its first answer again and changes nothing), serves each record's
// versions (GET "/sync/versions/session/<id>") and the change feed page by page (GET
// "/sync/changes"; its horizons and page cursors hold characters that only survive when the client
// percent-encodes them).
//
//   testkit::FakeCloud cloud;
//   testkit::JournalCloud journal(cloud);
//   journal.add_session("c-1");
//   journal.drop_next("push");   // the next push is applied, and its answer cut in the middle
//
// Session edits are kept, and drivers and kart profiles that a computer creates (with their later
// edits); any other record type is refused ("refused_final").

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "testkit/fake_cloud.hpp"

namespace testkit {

class JournalCloud {
 public:
  explicit JournalCloud(FakeCloud& cloud, std::size_t page_size = 2);
  ~JournalCloud();
  JournalCloud(const JournalCloud&) = delete;
  JournalCloud& operator=(const JournalCloud&) = delete;

  // A session record without groups, in the feed.
  void add_session(std::string_view cloud_id);

  // A driver made on another computer of the account, in the feed: every group a computer's create
  // sends, with only the name set, and not deleted.
  void add_driver(std::string_view cloud_id, std::string_view first_name, std::string_view last_name);

  // Serves the versions of a record that a computer created (GET "/sync/versions/<type>/<id>").
  void serve_versions(std::string_view record_type, std::string_view cloud_id);

  // The next request of the route ("push" or "changes") is handled, and its answer then cut in the
  // middle, as when the connection drops.
  void drop_next(std::string_view route);

  // The record's groups as {"group": value} compact JSON text, and its revision.
  std::string session_values(std::string_view cloud_id) const;
  std::int64_t revision(std::string_view cloud_id) const;
  // How many distinct edits were applied or lost (a resent edit is counted once).
  std::size_t edits_taken() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace testkit
