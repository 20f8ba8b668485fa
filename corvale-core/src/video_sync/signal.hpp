#pragma once

// Filtering and correlation of evenly sampled signals for the motion sync: a zero-phase
// Butterworth band pass, standardising, the correlation of two signals over every shift (through
// an FFT of power-of-two length), the best peak with how clearly it wins, and the direct
// correlation of one window over a few shifts. Pure functions that never fail: where an input
// cannot give a result the answer is none or empty.

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace corvale_core::video_sync::signal {

// A second-order filter section, normalised so that a0 = 1.
struct Biquad {
  double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

// Butterworth (Q = 1/√2) sections at cut-off `cutoff_hz` for sample rate `rate_hz`.
Biquad high_pass(double cutoff_hz, double rate_hz);
Biquad low_pass(double cutoff_hz, double rate_hz);

// Direct form with zero initial state.
std::vector<double> biquad_filter(const Biquad& coefficients, std::span<const double> values);
// Forward, then backward over the reversed result: no phase shift, no padding.
std::vector<double> zero_phase(const Biquad& coefficients, std::span<const double> values);
// Zero-phase high pass at `low_hz`, then zero-phase low pass at `high_hz`.
std::vector<double> band_pass(std::span<const double> values, double rate_hz, double low_hz, double high_hz);

// (x − mean) ÷ population standard deviation; all zeros for a constant signal.
std::vector<double> standardise(std::span<const double> values);

// Scores of two signals at every shift with enough overlap: `scores[i]` is the mean of
// a[j + L] × b[j] over the overlap at lag L = `lags_s[i]` × rate.
struct CorrelationCurve {
  std::vector<double> lags_s;
  std::vector<double> scores;
};

// Every lag from −(len(b) − 1) to len(a) − 1 whose overlap holds at least
// max(1, round(min_overlap_s × rate_hz)) samples; empty when either signal is.
CorrelationCurve cross_correlate(std::span<const double> a, std::span<const double> b, double rate_hz,
                                 double min_overlap_s);

// The correlated part of a 50 Hz signal: band-passed and standardised values, the first of which
// belongs to time `start_index` ÷ 50.
struct SignalSegment {
  std::vector<double> values;
  std::size_t start_index = 0;
};

// The correlation of a session segment with a camera segment (at least 300 s of overlap), the
// lags turned into offsets: session time = video time + offset.
CorrelationCurve segment_offsets(const SignalSegment& session_segment, const SignalSegment& camera_segment);

struct CorrelationPeak {
  double offset_s = 0.0;
  double score = 0.0;
  double peak_ratio = 0.0;  // best score ÷ best score more than the exclusion away; may be +∞
};

// The highest score (the last among equals), its lag refined by a parabola through its
// neighbours, and its ratio to the best score farther than `exclusion_s` from it.
std::optional<CorrelationPeak> best_peak(const CorrelationCurve& curve, double exclusion_s);

// The index of the largest value by the IEEE total order, the last among equals; 0 when empty.
std::size_t argmax_last(std::span<const double> values);
// The vertex of the parabola through values[i − 1 … i + 1], as a fraction of one step from i;
// 0 at either end or for a flat parabola.
double parabolic_vertex(std::span<const double> values, std::size_t index);

// The correlation of camera_values[index … index + length) with the session values at lags
// lag_min … lag_max samples: the best lag in seconds (refined by a parabola) and its score.
// None when a lag would reach outside either signal.
std::optional<std::pair<double, double>> window_correlation(std::span<const double> session_values,
                                                            std::span<const double> camera_values,
                                                            double rate_hz, std::ptrdiff_t index,
                                                            std::ptrdiff_t length, std::ptrdiff_t lag_min,
                                                            std::ptrdiff_t lag_max);

}  // namespace corvale_core::video_sync::signal
