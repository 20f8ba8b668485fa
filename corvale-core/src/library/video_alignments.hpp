#pragma once

// Facts of a recording and its alignments that every video screen works with: the recording's
// length over its chapters and the confidence that a motion alignment's reliability carries.
// Pure functions.

#include <optional>
#include <span>

#include "base/json/value.hpp"
#include "library/video.hpp"

namespace corvale_core::library {

// The largest chapter end (offset plus duration, starting from 0; a sum that is not a number is
// left out); the recording's own duration when it has no chapters.
double recording_length_s(const Recording& recording, std::span<const RecordingChapter> chapters);

// The peak ratio under "motion" → "peak_ratio" of a reliability: a finite number as it is, the
// text "unbounded" as positive infinity; none for anything else or when the path is missing.
std::optional<double> motion_peak_ratio_value(const json::JsonValue& reliability);

}  // namespace corvale_core::library
