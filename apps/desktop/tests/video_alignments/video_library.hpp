/*
 * Builds a throwaway library database in a temporary folder and gives tests short calls to fill
 * and query it. Every helper goes through on(), which hands the step to the shared connection and
 * returns its value, so each call is a separate turn under the lock. The helpers derive row ids
 * from their arguments, which lets a test name a row without reading it back. Chapter rows only
 * describe video files; no helper creates one.
 */
#pragma once

// A real library file with the rows the recording screens read: tracks, sessions with laps,
// recordings with chapters, alignments. Steps run under the library's own lock.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "library/connection.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_desktop::video::recording_tests {

using corvale_core::db::Connection;
using corvale_core::library::LibraryConnection;
using testkit::Column;

struct VideoLibrary {
  // Must stay declared before library: the database path is built from it, and members are
  // destroyed in reverse order, so this object's hold on the connection is released before the
  // folder goes.
  testkit::TempDir dir{"corvale-video-alignments"};
  std::shared_ptr<LibraryConnection> library =
      std::make_shared<LibraryConnection>(testkit::new_library(dir / "library.sqlite"));

  // Runs the step under the lock; the step's value.
  template <typename F>
  auto on(F step) {
    // The step has to return a value, because one is moved out of the result below; steps that
    // only write therefore end with return 0.
    auto done = library->with([&](Connection& c) { return step(c); });
    EXPECT_TRUE(done.has_value());
    return std::move(*done);
  }

  void sql(std::string_view statements) {
    on([&](Connection& c) {
      testkit::run_sql(c, statements);
      return 0;
    });
  }
  std::string text(std::string_view query) {
    return on([&](Connection& c) { return testkit::query_text(c, query); });
  }

  void track(std::string_view id, std::initializer_list<Column> extra = {}) {
    on([&](Connection& c) {
      testkit::seed_track(c, id, extra);
      return 0;
    });
  }
  void session(std::string_view id, std::initializer_list<Column> extra = {}) {
    on([&](Connection& c) {
      testkit::seed_session(c, id, extra);
      return 0;
    });
  }
  // A lap of the session; laps are numbered from 1 in the order added.
  void lap(std::string_view session_id, int number, std::int64_t lap_time_ms, std::string_view type = "racing") {
    // The caller supplies the number, and it becomes part of the id: session "s1" with number 2
    // gives "s1-lap2".
    const std::string id = std::string(session_id) + "-lap" + std::to_string(number);
    on([&](Connection& c) {
      testkit::seed_lap(c, id, session_id, number, {{"lap_time_ms", lap_time_ms}, {"lap_type", type}});
      return 0;
    });
  }
  void recording(std::string_view id, std::initializer_list<Column> extra = {}) {
    on([&](Connection& c) {
      testkit::seed_recording(c, id, extra);
      return 0;
    });
  }
  // The offset is stored as given, not summed from earlier chapters: after a first chapter of 10
  // s, pass 10 for the second.
  void chapter(std::string_view recording_id, std::int64_t number, double offset_s, double duration_s,
               bool on_disk = true, std::optional<std::string> path = std::nullopt) {
    const std::string id = std::string(recording_id) + "-ch" + std::to_string(number);
    // Number 2 gives "GX020042.MP4"; a single digit keeps the name at this width.
    const std::string name = "GX0" + std::to_string(number) + "0042.MP4";
    // Only a path string under the temporary folder is made, so on_disk marks the row even though
    // nothing exists there.
    if (!path) path = (dir / "videos" / std::string(recording_id) / name).string();
    on([&](Connection& c) {
      testkit::insert_row(c, "recording_chapters",
                          {{"id", id},
                           {"recording_id", recording_id},
                           {"chapter_no", number},
                           {"file_hash", "hash-" + id},
                           {"original_filename", name},
                           {"library_path", *path},
                           {"offset_s", offset_s},
                           {"duration_s", duration_s},
                           {"size_bytes", 1000},
                           {"on_disk", on_disk}});
      return 0;
    });
  }
  // An alignment row; by default as the import's links write it (no sync points, by hand).
  struct Link {
    std::string anchors = "[]";
    std::string method = "manual";
    std::optional<std::string> confirmed_at;
    // A fixed time, so links left at the default tie on it; a test that depends on update order
    // must set its own.
    std::string updated_at = "2024-06-01T10:00:00.000Z";
  };
  void link(std::string_view recording_id, std::string_view session_id, const Link& row) {
    // Recording "r1" and session "s1" give "r1/s1", so the same pair repeats the same id.
    const std::string id = std::string(recording_id) + "/" + std::string(session_id);
    on([&](Connection& c) {
      testkit::insert_row(c, "alignments",
                          {{"id", id},
                           {"recording_id", recording_id},
                           {"session_id", session_id},
                           {"anchors", row.anchors},
                           {"method", row.method},
                           {"confirmed_at", row.confirmed_at},
                           {"updated_at", row.updated_at}});
      return 0;
    });
  }
  // An overload rather than a default argument, since Link's member initializers are not usable
  // there until the enclosing struct is complete; a function body may use them.
  void link(std::string_view recording_id, std::string_view session_id) { link(recording_id, session_id, Link{}); }
};

}  // namespace corvale_desktop::video::recording_tests
