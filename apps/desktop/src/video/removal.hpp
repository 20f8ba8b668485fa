#pragma once

// Removing a video (`remove_video`). Keeping the records removes the recording's chapter files and
// its frame cache and marks the chapters as no longer on this computer; the recording keeps its
// alignments, trim and start/finish pictures, so a later import of the same camera files finds it
// again. Forgetting also deletes the recording's rows and its pictures. A recording whose files are
// gone already can be forgotten while its video folder is out of reach.
//
// Every change is tested against the development build's file rule before the first file goes, and
// the library lock is held from the first read to the last file removal, so no other step sees the
// recording half removed. The row change is committed first, together with a note of the paths to
// remove (the setting `video_removal_files`); the files and the frame cache go next, their folders
// are flushed, and the note is dropped. Forgetting notes the recording's pictures folder too. A
// process ended in between leaves the note, which the next start finishes. A file that cannot be
// removed is logged and stays on the note.
//
// The note lives in the library file, which other programs and copies can write, so each path on it
// is judged before anything goes: it must be a forgotten recording's own folder right in the
// pictures folder, or, in the video folder, a recording's own folder right in it or a file right in
// one, where it stands with every link above it resolved (a link at its end may not lead out). The
// removal goes through the folders as the judgement resolved them, opened without following links.
// Any other path is logged, taken off the note and left as it is.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "answers/result.hpp"
#include "answers/video.hpp"
#include "context/paths.hpp"
#include "context/states.hpp"
#include "library/connection.hpp"

namespace corvale_desktop::video {

using corvale_core::library::LibraryConnection;

// Under the library lock: removes the recording's files (and with `forget` its rows and its
// pictures folder under `pictures_folder`, when one is given); the recording as it stands afterwards
// when the records are kept, nothing when it was forgotten; or "no such recording", a file-rule
// refusal or a library error's text.
answers::Result<std::optional<answers::RecordingEntry>> remove_recording_data(
    corvale_core::db::Connection& c, std::string_view recording_id, const std::filesystem::path& video_folder,
    bool forget, const std::optional<std::filesystem::path>& pictures_folder);

// `remove_video`: a counted write of the library's files; refused while the videos move, and
// (unless a recording without files is forgotten) while the library folder or the video folder
// cannot be reached. Forgetting removes the pictures with the files (while the pictures folder is
// usable), a failure there only logged and left on the note.
answers::Result<std::optional<answers::RecordingEntry>> remove_recording_files(
    std::shared_ptr<VideoPicturesFolder> pictures, std::shared_ptr<LibraryConnection> library,
    std::shared_ptr<LibraryPaths> paths, std::shared_ptr<LibraryActivity> activity, std::string recording_id,
    bool forget);

// What the start judges a removal's note against.
struct RemovalNoteFolders {
  std::filesystem::path videos;  // the video folder in use
  std::filesystem::path library;  // the library folder
  std::filesystem::path database;  // the library file
  std::optional<std::filesystem::path> home;  // the user's home folder
};

// At start, before any import, with the video folder in use reachable: removes what a removal cut
// short left on its note (a file that a chapter names, by whatever path, stays; the pictures wait
// on the note while the pictures folder is not usable), then drops the note. A video folder that
// holds the library folder or its file, or is a home folder or a root, is refused with a warning
// and nothing of the note is finished against it. Failures are logged.
void finish_interrupted_removals(const LibraryConnection& library, const RemovalNoteFolders& folders,
                                 const VideoPicturesFolder& pictures);

}  // namespace corvale_desktop::video
