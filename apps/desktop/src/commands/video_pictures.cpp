/*
 * Binds five command names of a recording's pictures, frames and files to functions of the video
 * namespace, and does no work of its own. Each entry runs as a task and lists, after the function,
 * the shared states and then the named values of the call.
 */
#include "commands/video_pictures.hpp"

#include "video/frames.hpp"
#include "video/pictures.hpp"
#include "video/removal.hpp"

namespace corvale_desktop::commands {

void add_video_picture_commands(CommandTable& table) {
  table.add("video_pictures", Runs::task, video::run_video_pictures, state<VideoPicturesFolder>("pictures"),
            state<video::LibraryConnection>("lib"), state<LibraryPaths>("paths"), state<BuildIdentity>("variant"),
            texts("recordingIds"));
  // `sessionId` is the one optional value here; the other commands of this table name their values
  // without that allowance.
  table.add("save_picture", Runs::task, video::run_save_picture, state<VideoPicturesFolder>("pictures"),
            state<video::LibraryConnection>("lib"), text("recordingId"), optional_text("sessionId"), bytes("jpeg"));
  table.add("frame_urls", Runs::task, video::run_frame_urls, state<LibraryPaths>("paths"),
            state<BuildIdentity>("variant"), text("recordingId"), counts("timesMs"));
  table.add("save_frame", Runs::task, video::run_save_frame, state<LibraryPaths>("paths"),
            state<LibraryActivity>("activity"), text("recordingId"), count("tMs"), bytes("jpeg"));
  table.add("remove_video", Runs::task, video::remove_recording_files, state<VideoPicturesFolder>("pictures"),
            state<video::LibraryConnection>("lib"), state<LibraryPaths>("paths"), state<LibraryActivity>("activity"),
            text("recordingId"), flag("forget"));
}

}  // namespace corvale_desktop::commands
