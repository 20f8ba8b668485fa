/*
 * Generates a library database with matching video files on disk, and reads both back so that a
 * test can compare them after a move. The build step writes the files, records their hashes in
 * memory and stores rows and the video folder setting in the database. Later reads open the
 * database anew and hash the files again, so they show what is really stored. The move's states
 * take their paths from that setting, so the library must be built before they are constructed.
 */
#include "video_move_fixture.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>

#include "base/hash.hpp"
#include "base/text.hpp"
#include "library/settings.hpp"
#include "testkit/library_seed.hpp"

namespace corvale_desktop::testing {

namespace core = corvale_core;

std::string file_hash(const fs::path& file) {
  // One buffer of 1 MiB per thread, reused between calls, so hashing many files does not allocate
  // each time.
  static thread_local std::vector<char> buffer(1 << 20);
  std::ifstream in(file, std::ios::binary);
  if (!in) return "missing";
  core::Sha256 hasher;
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually comes up short and ends the loop, but its bytes still have to be
    // hashed. Taking gcount and not the buffer size keeps the previous block's leftovers out of
    // the digest.
    hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
  }
  return core::to_hex(hasher.finish());
}

FileHashes hash_tree(const fs::path& folder) {
  FileHashes out;
  std::error_code ec;
  // An error ends the walk without throwing: a missing folder gives an empty map, and a failure
  // halfway gives the entries found so far.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // is_regular_file looks through a link at its target, so links need the second test to be left
    // out.
    if (!it->is_regular_file() || it->is_symlink()) continue;
    out[fs::relative(it->path(), folder).string()] = file_hash(it->path());
  }
  return out;
}

void write_pattern_file(const fs::path& file, std::uint64_t size, unsigned seed) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  // One block of the seed's bytes, each 4 KiB of it stamped with its position.
  std::vector<std::uint32_t> block(64 * 1024 / 4);
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::uint32_t& word : block) word = state = state * 1664525u + 1013904223u;
  for (std::uint64_t done = 0; done < size; done += block.size() * 4) {
    // 1024 words are 4 KiB. The first block is stamped 0, 1024, 2048 and so on, the second (done =
    // 65536) 16, 1040, 2064, so blocks of a file differ and one copied to the wrong offset changes
    // the hash.
    for (std::size_t i = 0; i < block.size(); i += 1024) block[i] = static_cast<std::uint32_t>(done / 4096 + i);
    // The last block is cut to what remains: a size of 3000 writes 3000 of the 65536 bytes, and a
    // size of 0 leaves an empty file.
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(std::min<std::uint64_t>(block.size() * 4, size - done)));
  }
}

namespace {

std::string upper(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// Returns void because ASSERT_TRUE needs that; a failed assertion leaves this function but not the
// test that called it.
void VideoLibrary::build(int recordings, int large) {
  fs::create_directories(library_dir);
  auto connection = testkit::new_library(database);
  int chapter = 0;
  for (int r = 0; r < recordings; ++r) {
    const std::string id = "rec" + std::to_string(r);
    testkit::seed_recording(connection, id);
    // The chapter number runs on across recordings, so file names and seeds do not repeat: with
    // two recordings, rec1 holds chapters 3 to 5.
    for (int c = 0; c < 3; ++c, ++chapter) {
      // The second chapter of a recording lies two folders deeper.
      const std::string relative = id + (c == 1 ? "/day/part/" : "/") + "GX0" + std::to_string(chapter) + ".MP4";
      // `large` counts chapters from the start of the whole library, not per recording. With large
      // = 1, chapter 0 has 9 MiB and 17 bytes, an odd tail that fills no whole block, and chapter
      // 1 has 3000 + 1111 = 4111 bytes.
      const std::uint64_t size = chapter < large ? 9 * 1024 * 1024 + 17 : 3000 + 1111 * chapter;
      write_pattern_file(old_dir / relative, size, chapter + 1);
      const std::string hash = file_hash(old_dir / relative);
      videos[relative] = hash;
      // Hashes stored in capitals match copies hashed in lower case.
      testkit::insert_row(connection, "recording_chapters",
                          {{"id", "ch" + std::to_string(chapter)},
                           {"recording_id", id},
                           {"chapter_no", c + 1},
                           {"file_hash", chapter % 2 ? upper(hash) : hash},
                           {"original_filename", fs::path(relative).filename().string()},
                           {"library_path", (old_dir / relative).string()},
                           {"offset_s", 0.0},
                           {"duration_s", 10.0},
                           {"size_bytes", static_cast<std::int64_t>(size)},
                           {"on_disk", 1}});
    }
    // A file of no chapter under a recording moves with it.
    write_pattern_file(old_dir / id / "notes" / "setup.txt", 100 + r, 1000 + r);
    // The map holds these notes beside the chapters, so it lists what a move has to carry over;
    // the loose file, the leftover and the link below are left out of it.
    videos[id + "/notes/setup.txt"] = file_hash(old_dir / id / "notes" / "setup.txt");
  }
  write_pattern_file(old_dir / "loose.txt", 10, 7);         // not the library's: stays
  write_pattern_file(old_dir / "rec0" / ".DS_Store", 5, 8);  // a leftover: never moved
  write_pattern_file(outside_file, 4000, 9);
  fs::create_symlink(outside_file, old_dir / "rec0" / "linked.MP4");  // listed, never followed
  ASSERT_TRUE(core::library::set_setting(connection, "video_dir", old_dir.string()));
}

// Each call opens a connection of its own, so a reader does not depend on the one a move is using.
std::shared_ptr<core::library::LibraryConnection> VideoLibrary::open() const {
  auto connection = core::library::open_library(database);
  EXPECT_TRUE(connection.has_value());
  return std::make_shared<core::library::LibraryConnection>(std::move(*connection));
}

std::vector<std::pair<std::string, std::string>> VideoLibrary::chapter_rows() const {
  auto library = open();
  std::vector<std::pair<std::string, std::string>> out;
  auto rows = library->with([](core::db::Connection& c) { return core::library::list_chapter_library_paths(c); });
  EXPECT_TRUE(rows.has_value());
  for (const auto& row : rows.value_or(std::vector<core::library::ChapterPathRow>{})) {
    // Lower case undoes the capitals that build stores for odd chapters, so the hashes compare
    // equal to those of file_hash.
    out.emplace_back(row.library_path, core::ascii_lower(row.file_hash));
  }
  return out;
}

std::map<std::string, std::string> VideoLibrary::chapter_files_on_disk() const {
  std::map<std::string, std::string> out;
  for (const auto& [path, hash] : chapter_rows()) {
    // The hash comes from the file and not from the row, so comparing it with chapter_rows shows
    // whether the file still has the stored content.
    if (fs::exists(path)) out[path] = file_hash(path);
  }
  return out;
}

std::optional<std::string> VideoLibrary::setting(const std::string& key) const {
  auto library = open();
  auto value = library->with([&](core::db::Connection& c) { return core::library::query_setting_value(c, key); });
  EXPECT_TRUE(value.has_value());
  // Two layers are unwrapped: a failed query is reported as a test failure and then reads as
  // nullopt, just like a key that is not set.
  return value.value_or(std::nullopt);
}

// The closing `true` marks the library folder as chosen, so it does not get the exemption of the
// default folder. An unset "video_dir" stays nullopt through transform.
MoveStates::MoveStates(const VideoLibrary& fixture)
    : library(fixture.open()),
      paths(LibraryPathsSnapshot{fixture.database, fixture.library_dir, fixture.library_dir / "sessions",
                                 fixture.setting("video_dir").transform([](const std::string& s) { return fs::path(s); }),
                                 true}) {}

commands::VideoFolderStates MoveStates::states() {
  commands::VideoFolderStates out{*library, paths, roots, activity, control, variant};
  // The callback keeps a pointer to this object, which must stay alive and in place as long as the
  // returned states are used. Events with other names are dropped.
  out.emit = [this](std::string_view event, std::string payload) {
    if (event == "video-move-progress") events.push_back(std::move(payload));
  };
  // Reports 2^50 bytes free for any path, so the result does not depend on the disk of the machine
  // running the tests.
  out.free_space = [](const fs::path&) -> std::expected<std::uint64_t, std::error_code> { return 1ull << 50; };
  return out;
}

}  // namespace corvale_desktop::testing
