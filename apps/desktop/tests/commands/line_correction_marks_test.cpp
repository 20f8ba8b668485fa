// The check of a line-correction draft against its recording.

#include "commands/line_correction.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using corvale_core::CorrectionDraft;
using corvale_core::LandmarkPick;
using corvale_core::LineMarkPick;
using corvale_desktop::commands::validate_line_correction_marks;

// Folds both outcomes into one string, so an accepted draft compares as "ok" and a refused one as
// its exact error text.
std::string refusal(const CorrectionDraft& draft, double duration) {
  auto checked = validate_line_correction_marks(draft, duration);
  return checked ? "ok" : checked.error();
}

TEST(LineCorrectionMarks, ChecksInOrder) {
  const LandmarkPick good{1, 5.0, 45.0, 9.0};
  CorrectionDraft draft;
  EXPECT_EQ(refusal(draft, 60.0), "ok");
  // The draft is still empty here and has just passed at 60 seconds, so a refusal can only come
  // from the duration.
  for (double bad : {0.0, -1.0, std::nan(""), HUGE_VAL}) {
    EXPECT_EQ(refusal(draft, bad), "The recording must have a finite, positive duration.");
  }
  for (double rotation : {30.0, -30.0}) {
    draft.rotation_deg = rotation;
    EXPECT_EQ(refusal(draft, 60.0), "ok");
  }
  // The limit itself is allowed on both sides, 30.0000001 is already over it. NaN compares false
  // with any bound, so a lone "greater than 30" test would let it through.
  for (double rotation : {30.0000001, std::nan("")}) {
    draft.rotation_deg = rotation;
    EXPECT_EQ(refusal(draft, 60.0), "Turn the line at most 30° from square to the driving direction.");
  }
  draft.rotation_deg = 0.0;
  // Twenty copies of one pick pass and the twenty-first fails: the limit counts entries, equal or
  // not.
  draft.landmarks.assign(20, good);
  EXPECT_EQ(refusal(draft, 60.0), "ok");
  draft.landmarks.push_back(good);
  EXPECT_EQ(refusal(draft, 60.0), "Keep at most 20 independent landmark references.");

  struct Case {
    LandmarkPick landmark;
    LineMarkPick mark;
    std::string_view error;
  };
  // The first row breaks two rules, lap 0 and second 99 of 60, and the lap is reported. Later rows
  // sit on the edges: a frame at 0.0 or 60.0, latitude 90 and longitude 180 either way all pass.
  const Case cases[] = {
      {{0, 99.0, 45.0, 9.0}, {1, 1.0}, "Each landmark must name a positive lap number."},
      {{1, 60.5, 45.0, 9.0}, {1, 1.0}, "Each landmark frame must be inside the recording."},
      {{1, 60.0, 90.5, 9.0}, {1, 1.0}, "Each landmark must have valid map coordinates."},
      {{1, 0.0, 90.0, -180.0}, {0, 1.0}, "Each line mark must name a positive lap number."},
      {{1, 0.0, 90.0, 180.0}, {1, -0.1}, "Each line frame must be inside the recording."},
      {{1, 0.0, 90.0, 180.0}, {1, 60.0}, "ok"},
  };
  for (const auto& c : cases) {
    CorrectionDraft one;
    one.line_marks = {c.mark};
    one.landmarks = {good, c.landmark};
    EXPECT_EQ(refusal(one, 60.0), c.error);
  }
}

}  // namespace
