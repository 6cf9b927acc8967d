// Frequency weightings A, C and Z of IEC 61672-1:2013 (Annex E): the
// analytic curves, applied to a spectrum bin by bin, and a streaming filter
// that follows them in the time domain.
#ifndef ONDREL_ANALYSIS_WEIGHTING_H
#define ONDREL_ANALYSIS_WEIGHTING_H

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include <ondrel/analysis/common.h>
#include <ondrel/analysis/spectral.h>

namespace ondrel {
inline namespace v1 {

enum class weighting { a, c, z };

namespace detail {

// The poles of Annex E, in Hz: f1 and f4 double in both curves, f2 and f3 in
// A's only.
constexpr double kWeightingF1 = 20.598997, kWeightingF2 = 107.65265, kWeightingF3 = 737.86223,
                 kWeightingF4 = 12194.217;

inline const char* weightingName(weighting w) {
  return w == weighting::a ? "A" : w == weighting::c ? "C" : "Z";
}

inline void requireWeighting(const char* who, weighting w) {
  if (w != weighting::a && w != weighting::c && w != weighting::z)
    fail(who, ": weighting ", static_cast<int>(w), " is not A, C or Z");
}

// The curve's power gain, 10^(dB / 10), before the normalisation to 0 dB at
// 1 kHz; from squares only, so exact at every f >= 0 (0 at DC).
inline double weightingPowerUnnormalised(weighting w, double f) {
  const double f2 = f * f, p1 = kWeightingF1 * kWeightingF1, p4 = kWeightingF4 * kWeightingF4;
  const double c = p4 * f2 / ((f2 + p1) * (f2 + p4));
  if (w == weighting::c) return c * c;
  const double a = c * f2 / std::sqrt((f2 + kWeightingF2 * kWeightingF2) * (f2 + kWeightingF3 * kWeightingF3));
  return a * a;
}

// A1000 = -2.000 dB and C1000 = -0.062 dB, the standard's rounded
// normalisations: the curves read 0.00 dB at 1 kHz to two decimals (A
// +0.00034 dB, C +0.00010 dB more exactly), as the standard tabulates them.
inline double weightingPower(weighting w, double f) {
  if (w == weighting::z) return 1.0;
  const double normalisation = w == weighting::a ? -2.000 : -0.062;
  return weightingPowerUnnormalised(w, f) * std::pow(10.0, -normalisation / 10);
}

}  // namespace detail

// The weighting's relative response in dB at f Hz, Annex E's formulas
// (E.1 to E.6): -infinity at DC for A and C, 0 everywhere for Z. Throws for
// f negative or not finite.
inline double weighting_db(weighting w, double f) {
  const char* who = "weighting_db";
  detail::requireWeighting(who, w);
  if (!(f >= 0) || !detail::finite(f)) detail::fail(who, ": frequency must be 0 or more and finite, not ", f);
  const double p = detail::weightingPower(w, f);
  return p == 0 ? -std::numeric_limits<double>::infinity() : 10 * std::log10(p);
}

// A power spectrum (a density or a power per bin) times the weighting's power
// gain at each bin's frequency: DC becomes 0 for A and C. The weighted
// spectrum's band_power or band_rms is the weighted level of that band.
inline power_spectrum weight_spectrum(const power_spectrum& s, weighting w) {
  const char* who = "weight_spectrum";
  detail::requireWeighting(who, w);
  if (s.frequencies.size() != s.power.size())
    detail::fail(who, ": ", s.frequencies.size(), " frequencies for ", s.power.size(), " powers");
  power_spectrum out = s;
  for (std::size_t k = 0; k < out.power.size(); ++k) {
    const double f = s.frequencies[k];
    if (!(f >= 0) || !detail::finite(f)) detail::fail(who, ": frequency ", k, " is ", f);
    out.power[k] *= detail::weightingPower(w, f);
  }
  return out;
}

// An amplitude reading (amplitude_spectrum's, one value per frequency) times
// the weighting's amplitude gain, 10^(dB / 20), at each frequency.
inline std::vector<double> weight_spectrum(const std::vector<double>& amplitudes,
                                           const std::vector<double>& frequencies, weighting w) {
  const char* who = "weight_spectrum";
  detail::requireWeighting(who, w);
  if (frequencies.size() != amplitudes.size())
    detail::fail(who, ": ", frequencies.size(), " frequencies for ", amplitudes.size(), " amplitudes");
  std::vector<double> out(amplitudes);
  for (std::size_t k = 0; k < out.size(); ++k) {
    const double f = frequencies[k];
    if (!(f >= 0) || !detail::finite(f)) detail::fail(who, ": frequency ", k, " is ", f);
    out[k] *= std::sqrt(detail::weightingPower(w, f));
  }
  return out;
}

// The weighting as a streaming filter of samples at `rate`.
//
// Design. The bilinear transform alone cannot follow these curves near the
// top of the band: it folds the whole s-plane axis into the band below
// Nyquist and puts the curve's two excess poles' zeros at Nyquist, so a
// bilinear A filter reads 2.7 dB low at 12.5 kHz at 48 kHz. Here each
// analog pole is mapped exactly instead (z = exp(-2 pi f_i / rate), the
// matched z-transform), each zero at DC to z = 1, and what that mapping
// still gets wrong in magnitude, a smooth ratio near 1, is corrected by a
// 7-tap symmetric (linear-phase) FIR fitted by weighted least squares, at
// construction, to the ratio of the analytic curve to the matched filter
// from 0 to 17.6 kHz (16 kHz x 1.1, scaled by rate / 44.1 kHz below 44.1
// kHz). In dB the filter then lies within 0.021 dB of the curve from 10 Hz to
// 16 kHz at 44.1 kHz (0.008 dB at 12.5 kHz and 0.017 dB at 16 kHz), within
// 0.01 dB at 48 kHz and within 0.001 dB at 96 kHz, for A and C alike. The
// correction delays the output by 3 samples; the weightings are specified
// in magnitude only, and the delay changes no level.
//
// Rates below 44.1 kHz: the curve is followed as closely, up to 0.3628 x
// rate (16 kHz at 44.1 kHz; 11.6 kHz at 32 kHz, 2.9 kHz at 8 kHz), and not
// above it, where most of the band is missing anyway. Rates below 1 kHz are
// refused for A and C; Z, which passes the samples as they are, takes any.
//
// Float and double samples; the filter runs in double either way. One
// filter runs one call at a time; distinct filters may run on distinct
// threads. push() allocates nothing.
class WeightingFilter {
public:
  WeightingFilter(weighting w, double rate) : kind(w) {
    const char* who = "WeightingFilter";
    detail::requireWeighting(who, w);
    detail::requireRate(who, rate);
    if (w == weighting::z) return;
    if (rate < 1000) detail::fail(who, ": rate ", rate, " Hz is below 1000 Hz, the lowest A and C take");
    const double pi = detail::kPi;
    std::vector<double> poles = {detail::kWeightingF1, detail::kWeightingF1, detail::kWeightingF4,
                                 detail::kWeightingF4};
    if (w == weighting::a) {
      poles.push_back(detail::kWeightingF2);
      poles.push_back(detail::kWeightingF3);
    }
    zeros = w == weighting::a ? 4 : 2;
    sections = poles.size();
    for (std::size_t i = 0; i < sections; ++i) pole[i] = std::exp(-2 * pi * poles[i] / rate);
    fitCorrection(rate);
  }

  // out[j] = the weighted in[j]; out may be in. Samples that are not finite
  // give outputs that are not finite, from then on until reset().
  void push(const double* in, std::size_t n, double* out) { run(in, n, out); }
  void push(const float* in, std::size_t n, float* out) { run(in, n, out); }

  // Back to silence before the next sample.
  void reset() {
    state.fill(0.0);
    history.fill(0.0);
  }

private:
  enum : std::size_t { kTaps = 7 };  // the correction: 2 * 3 + 1

  // The matched filter's magnitude at f: |1 - e^-jw|^zeros / prod |1 - p e^-jw|.
  double matchedMagnitude(double omega) const {
    const double c = std::cos(omega), s = std::sin(omega);
    double m = std::pow(std::sqrt((1 - c) * (1 - c) + s * s), static_cast<double>(zeros));
    for (std::size_t i = 0; i < sections; ++i) m /= std::sqrt((1 - pole[i] * c) * (1 - pole[i] * c) +
                                                              pole[i] * s * pole[i] * s);
    return m;
  }

  // The symmetric FIR whose zero-phase response c0 + 2 sum c_k cos(k w)
  // best matches, in relative error, the ratio of the analytic curve's
  // amplitude to the matched filter's, on 400 frequencies up to the top of
  // the fit. Its normal equations are 4 x 4, solved with partial pivoting.
  void fitCorrection(double rate) {
    const double pi = detail::kPi;
    const double top = std::min(17600.0, 0.3628 * rate * 1.1);
    const std::size_t points = 400, m = 4;
    double normal[m][m + 1] = {};
    for (std::size_t i = 0; i < points; ++i) {
      const double f = 1 + (top - 1) * static_cast<double>(i) / (points - 1);
      const double omega = 2 * pi * f / rate;
      const double target = std::sqrt(detail::weightingPower(kind, f)) / matchedMagnitude(omega);
      double row[m];
      for (std::size_t k = 0; k < m; ++k)
        row[k] = (k == 0 ? 1.0 : 2 * std::cos(static_cast<double>(k) * omega)) / target;
      for (std::size_t r = 0; r < m; ++r) {
        for (std::size_t c = 0; c < m; ++c) normal[r][c] += row[r] * row[c];
        normal[r][m] += row[r];  // target / target
      }
    }
    for (std::size_t c = 0; c < m; ++c) {
      std::size_t best = c;
      for (std::size_t r = c + 1; r < m; ++r)
        if (std::fabs(normal[r][c]) > std::fabs(normal[best][c])) best = r;
      for (std::size_t k = 0; k <= m; ++k) std::swap(normal[c][k], normal[best][k]);
      for (std::size_t r = 0; r < m; ++r) {
        if (r == c) continue;
        const double factor = normal[r][c] / normal[c][c];
        for (std::size_t k = c; k <= m; ++k) normal[r][k] -= factor * normal[c][k];
      }
    }
    for (std::size_t k = 0; k < m; ++k) {
      const double ck = normal[k][m] / normal[k][k];
      tap[3 - k] = ck;
      tap[3 + k] = ck;
    }
  }

  template <class T>
  void run(const T* in, std::size_t n, T* out) {
    if (kind == weighting::z) {
      if (out != in) std::copy(in, in + n, out);
      return;
    }
    for (std::size_t j = 0; j < n; ++j) {
      double v = static_cast<double>(in[j]);
      // Each zero at z = 1 with a pole, then the poles left: x - x[-1] + p y[-1].
      for (std::size_t i = 0; i < sections; ++i) {
        const double y = (i < zeros ? v - state[2 * i] : v) + pole[i] * state[2 * i + 1];
        state[2 * i] = v;
        state[2 * i + 1] = y;
        v = y;
      }
      for (std::size_t k = kTaps - 1; k > 0; --k) history[k] = history[k - 1];
      history[0] = v;
      out[j] = static_cast<T>(tap[0] * (history[0] + history[6]) + tap[1] * (history[1] + history[5]) +
                              tap[2] * (history[2] + history[4]) + tap[3] * history[3]);
    }
  }

  ondrel::weighting kind;
  std::size_t zeros = 0, sections = 0;
  std::array<double, 6> pole{};
  std::array<double, 12> state{};  // per section: its last input, its last output
  std::array<double, kTaps> tap{};
  std::array<double, kTaps> history{};  // the matched filter's last outputs, newest first
};

}  // inline namespace v1
}  // namespace ondrel

#endif  // ONDREL_ANALYSIS_WEIGHTING_H
