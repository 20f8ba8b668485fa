#pragma once

// The library's side of the still pictures of recordings: which identifiers may name a folder or a
// file of the start/finish pictures and of the frame cache, how the name of a cached frame reads as
// its time, and at which moment of the video each linked session starts (the video time of its
// alignment's earliest sync point). Pure functions and reads on the caller's connection; no state.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "landmarks.hpp"

namespace corvale_core::library {

using db::LibraryError;

// The name of a recording's own beginning picture (beginning.jpg).
inline constexpr std::string_view kBeginningPicture = "beginning";

// Whether a recording id may name a folder of pictures or frames: not empty, and only ASCII
// letters, digits, "-" and "_".
bool is_picture_recording_id(std::string_view recording_id);

// Whether a session id may name a picture: the recording id rule, and not "beginning" in any mix
// of letter case, so no session's picture can take the beginning picture's place.
bool is_picture_session_id(std::string_view session_id);

// Nothing when both ids may be used; else "not a recording id" or "not a session id".
std::optional<std::string> check_picture_ids(std::string_view recording_id,
                                             const std::optional<std::string>& session_id);

// The time in milliseconds that a cached frame's name (without ".jpg") stands for: an optional
// leading "+" and one or more decimal digits that fit an unsigned 64-bit integer; nothing else.
std::optional<std::uint64_t> parse_frame_stem(std::string_view stem);

// The video time (seconds) of the sync point with the smallest session time (IEEE total order; of
// equal ones the first listed); none without sync points.
std::optional<double> earliest_anchor_video_s(std::span<const Anchor> anchors);

// Session id to the start time of that session in the recording, for every alignment of the
// recording that has sync points; of two alignments of one session the later changed one counts.
std::expected<std::map<std::string, double, std::less<>>, LibraryError> alignment_start_times(
    db::Connection& c, std::string_view recording_id);

}  // namespace corvale_core::library
