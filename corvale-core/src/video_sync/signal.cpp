/*
 * Finds the time shift at which two evenly sampled signals agree best. band_pass and standardise
 * bring signals to a common footing; cross_correlate scores the shifts, segment_offsets turns its
 * lags into offsets and best_peak picks one of them. window_correlation does the same directly for
 * a few lags, and shares argmax_last and parabolic_vertex with best_peak, so both settle ties and
 * refine lags alike. No state is kept between calls.
 */
#include "video_sync/signal.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>

#include <kissfft/kissfft.hh>

#include "base/numeric.hpp"

namespace corvale_core::video_sync::signal {

namespace {

constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kPi = 3.141592653589793;

struct Angles {
  double cos_w, alpha, a0;
};

// The alpha term is sin(w) / (2Q), which for Q = 1/√2 is sin(w) / √2. For a cut-off of 5 Hz at 50
// Hz, w is 0.628, cos_w 0.809, alpha 0.416 and a0 1.416; both sections divide by a0.
Angles angles(double cutoff_hz, double rate_hz) {
  const double w = 2.0 * kPi * cutoff_hz / rate_hz;
  const double alpha = std::sin(w) / kSqrt2;
  return {std::cos(w), alpha, 1.0 + alpha};
}

}  // namespace

// The three b coefficients add up to 0, so a constant input decays to 0 at the output.
Biquad high_pass(double cutoff_hz, double rate_hz) {
  const auto [c, alpha, a0] = angles(cutoff_hz, rate_hz);
  const double b0 = (1.0 + c) / 2.0 / a0;
  return {b0, -(1.0 + c) / a0, b0, -2.0 * c / a0, (1.0 - alpha) / a0};
}

// The b coefficients add up to 4 × b0, which equals 1 + a1 + a2, so a constant input settles at
// its own value.
Biquad low_pass(double cutoff_hz, double rate_hz) {
  const auto [c, alpha, a0] = angles(cutoff_hz, rate_hz);
  const double b0 = (1.0 - c) / 2.0 / a0;
  return {b0, (1.0 - c) / a0, b0, -2.0 * c / a0, (1.0 - alpha) / a0};
}

std::vector<double> biquad_filter(const Biquad& k, std::span<const double> values) {
  std::vector<double> out(values.size());
  double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
  for (std::size_t n = 0; n < values.size(); ++n) {
    const double x = values[n];
    const double y = k.b0 * x + k.b1 * x1 + k.b2 * x2 - k.a1 * y1 - k.a2 * y2;
    out[n] = y;
    // The older value of each pair must be moved before the newer one is overwritten, or both
    // would hold the current sample.
    x2 = x1, x1 = x, y2 = y1, y1 = y;
  }
  return out;
}

// The second pass cancels the first one's delay but applies its gain again: at the cut-off the
// gain is 1/2, not 1/√2. Both passes start from zero state, so both ends of the result carry a
// settling transient.
std::vector<double> zero_phase(const Biquad& coefficients, std::span<const double> values) {
  std::vector<double> forward = biquad_filter(coefficients, values);
  std::ranges::reverse(forward);
  std::vector<double> backward = biquad_filter(coefficients, forward);
  std::ranges::reverse(backward);
  return backward;
}

std::vector<double> band_pass(std::span<const double> values, double rate_hz, double low_hz, double high_hz) {
  return zero_phase(low_pass(high_hz, rate_hz), zero_phase(high_pass(low_hz, rate_hz), values));
}

std::vector<double> standardise(std::span<const double> values) {
  if (values.empty()) return {};
  const auto n = static_cast<double>(values.size());
  double mean = 0.0;
  for (const double x : values) mean += x;
  mean /= n;
  double variance = 0.0;
  for (const double x : values) variance += (x - mean) * (x - mean);
  variance /= n;
  std::vector<double> out(values.size(), 0.0);
  // A zero variance leaves nothing to scale by; returning here avoids 0 / 0.
  if (variance == 0.0) return out;
  const double sd = std::sqrt(variance);
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = (values[i] - mean) / sd;
  return out;
}

CorrelationCurve cross_correlate(std::span<const double> a, std::span<const double> b, double rate_hz,
                                 double min_overlap_s) {
  CorrelationCurve curve;
  if (a.empty() || b.empty()) return curve;
  const std::size_t la = a.size(), lb = b.size();
  // The FFT correlates circularly, so n must hold all la + lb - 1 lags or the ends would wrap onto
  // each other. Lengths 4 and 3 give 6 lags and n = 8.
  const std::size_t n = std::bit_ceil(la + lb - 1);
  using Complex = std::complex<double>;
  // Three buffers of n: the inputs in turn, then the product's inverse.
  std::vector<Complex> buffer(n), fa(n), fb(n);
  const kissfft<double> forward(n, false);
  std::ranges::copy(a, buffer.begin());
  forward.transform(buffer.data(), fa.data());
  std::ranges::fill(buffer, Complex{});
  std::ranges::copy(b, buffer.begin());
  forward.transform(buffer.data(), fb.data());
  // Conjugating the second spectrum gives correlation instead of convolution, and fixes the sign:
  // a positive lag means the match lies later in a.
  for (std::size_t k = 0; k < n; ++k) fa[k] *= std::conj(fb[k]);
  fb = {};
  kissfft<double>(n, true).transform(fa.data(), buffer.data());  // unnormalised
  const std::vector<Complex>& product = buffer;

  const auto least = std::max<std::int64_t>(1, numeric::round_to<std::int64_t>(min_overlap_s * rate_hz));
  const auto sa = static_cast<std::int64_t>(la), sb = static_cast<std::int64_t>(lb);
  const auto size = static_cast<std::int64_t>(n);
  for (std::int64_t lag = -(sb - 1); lag <= sa - 1; ++lag) {
    // With lengths 4 and 3, lag 3 overlaps in min(3, 1) = 1 sample and lag -2 in min(1, 4) = 1.
    const std::int64_t overlap = lag >= 0 ? std::min(sb, sa - lag) : std::min(sb + lag, sa);
    if (overlap < least) continue;
    // Negative lags sit at the end of the circular result, and % keeps the sign in C++, hence the
    // added size: with size 8, lag -2 is read at 6.
    const auto at = static_cast<std::size_t>(((lag % size) + size) % size);
    curve.lags_s.push_back(static_cast<double>(lag) / rate_hz);
    curve.scores.push_back(product[at].real() / static_cast<double>(n) / static_cast<double>(overlap));
  }
  return curve;
}

// Sample j + L of the session matches sample j of the camera, so the offset is the lag plus the
// difference of the start times. Starts of 100 and 250 shift the lags by -3 s. The indices are
// converted before subtracting because an unsigned difference would wrap. Segments too short for
// the overlap give an empty curve.
CorrelationCurve segment_offsets(const SignalSegment& session_segment, const SignalSegment& camera_segment) {
  constexpr double kRateHz = 50.0;
  constexpr double kLeastOverlapS = 300.0;
  CorrelationCurve curve =
      cross_correlate(session_segment.values, camera_segment.values, kRateHz, kLeastOverlapS);
  const double shift =
      (static_cast<double>(session_segment.start_index) - static_cast<double>(camera_segment.start_index)) /
      kRateHz;
  for (double& lag : curve.lags_s) lag += shift;
  return curve;
}

// An empty input also gives 0, so callers must make sure there is a value before indexing with the
// result.
std::size_t argmax_last(std::span<const double> values) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < values.size(); ++i) {
    if (numeric::total_order_compare(values[i], values[best]) >= 0) best = i;
  }
  return best;
}

// Values 1, 3, 2 give den = -3 and a vertex at +1/6, towards the higher neighbour. Around a
// maximum the result stays within half a step.
double parabolic_vertex(std::span<const double> values, std::size_t i) {
  if (i == 0 || i + 1 >= values.size()) return 0.0;
  const double den = values[i - 1] - 2.0 * values[i] + values[i + 1];
  if (std::abs(den) < 1e-12) return 0.0;
  return (values[i - 1] - values[i + 1]) * 0.5 / den;
}

std::optional<CorrelationPeak> best_peak(const CorrelationCurve& curve, double exclusion_s) {
  const auto& lags = curve.lags_s;
  const auto& scores = curve.scores;
  if (scores.empty()) return std::nullopt;
  const std::size_t best = argmax_last(scores);
  // The overlap rises, levels off and falls with the lag, so the lags kept are consecutive and the
  // first two give the step for all.
  const double step = lags.size() >= 2 ? lags[1] - lags[0] : 0.0;
  CorrelationPeak peak{lags[best] + step * parabolic_vertex(scores, best), scores[best], 0.0};
  double second = -std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < scores.size(); ++i) {
    if (std::abs(lags[i] - lags[best]) > exclusion_s && !std::isnan(scores[i]))
      second = std::max(second, scores[i]);
  }
  // Without a positive runner-up a ratio would mean nothing, so it becomes infinity; scores of 0.6
  // and 0.3 give 2.
  peak.peak_ratio =
      std::isfinite(second) && second > 0.0 ? scores[best] / second : std::numeric_limits<double>::infinity();
  return peak;
}

std::optional<std::pair<double, double>> window_correlation(std::span<const double> session_values,
                                                            std::span<const double> camera_values,
                                                            double rate_hz, std::ptrdiff_t index,
                                                            std::ptrdiff_t length, std::ptrdiff_t lag_min,
                                                            std::ptrdiff_t lag_max) {
  const auto camera_n = static_cast<std::ptrdiff_t>(camera_values.size());
  const auto session_n = static_cast<std::ptrdiff_t>(session_values.size());
  // The signals are far shorter than the range of ptrdiff_t, so the sums below cannot overflow
  // once each term is bounded by the checks before them.
  if (index < 0 || length <= 0 || index > camera_n || length > camera_n - index || lag_min > lag_max)
    return std::nullopt;
  // Checking the two extreme lags covers those between. With index 100, length 50 and 200 session
  // samples, lags from -100 to 50 fit.
  if (lag_min < -index || lag_max > session_n - length - index) return std::nullopt;
  std::vector<double> scores;
  scores.reserve(static_cast<std::size_t>(lag_max - lag_min + 1));
  for (std::ptrdiff_t lag = lag_min; lag <= lag_max; ++lag) {
    double sum = 0.0;
    for (std::ptrdiff_t j = 0; j < length; ++j)
      sum += camera_values[index + j] * session_values[index + lag + j];
    scores.push_back(sum / static_cast<double>(length));
  }
  const std::size_t best = argmax_last(scores);
  // The vertex is a fraction of one sample, so it is added before dividing by the rate: lag_min
  // -2, best 3 and 0.25 at 50 Hz give 0.025 s. A best lag at either end of the range stays
  // unrefined.
  const double lag_s =
      (static_cast<double>(lag_min + static_cast<std::ptrdiff_t>(best)) + parabolic_vertex(scores, best)) /
      rate_hz;
  return std::pair{lag_s, scores[best]};
}

}  // namespace corvale_core::video_sync::signal
