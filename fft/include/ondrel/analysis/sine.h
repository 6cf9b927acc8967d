// Sine tests: the figures a converter, amplifier or sensor test reads from
// one recording of a sine (THD, SNR, SINAD, SFDR, ENOB, the noise floor),
// and the four-parameter least-squares sine fit.
//
// sine_test's conventions:
//   - Found: the fundamental is the strongest bin of the record less its
//     mean through a Kaiser window of beta 38, whose sidelobes lie under a
//     double's rounding, so a tone shows as its main lobe alone (L = 13
//     bins either side) and nothing of it farther out; or, given, the peak
//     within a main lobe of the given frequency, which must stand 10 dB
//     over the noise there (else ondrel::error names what stands there).
//     It is refused within two main lobes of DC and within half a bin of
//     Nyquist. Every other peak of that spectrum that stands clear of the
//     noise (30 times the noise's mean power about it) outside the lobes of
//     DC, the fundamental and the harmonics is a tone of its own: a spur, an
//     uncounted harmonic, or a stronger tone beside a given fundamental.
//   - Fitted: the offset, the fundamental, each harmonic 2 .. harmonics at
//     its whole multiple of the fundamental's frequency, and every tone
//     found, by one least-squares fit over the whole record, unwindowed
//     (sinusoids.h): the fundamental's frequency and each tone's are
//     refined, the amplitudes and phases solved jointly, so no component's
//     leakage lands in another's reading, however strong it is. The fit is
//     efficient: a component's amplitude is read to the Cramer-Rao bound
//     of white noise.
//   - Looked for again: the residual (the record less everything fitted)
//     through the same window. A component's main lobe no longer hides
//     anything, so a tone 2 bins from a fitted one stands by itself: each
//     that stands clear, 1.5 bins or more from every fitted component, is
//     added and the fit made again, until none is left (at most 64 tones;
//     past that a note says the rest count as noise).
//   - How close: components 2 bins apart (2 rate / n Hz; at 65,536 samples
//     and 48 kHz, 1.5 Hz) are read at their own levels. A counted harmonic
//     within one bin of DC, of the fundamental or of a lower counted
//     harmonic cannot be told from it: it is listed with amplitude 0 (dbc
//     -inf) and its power stays with the other. A tone found within 1.5
//     bins of a fitted one is not fitted: its power stays in the residual,
//     as noise, and the residual's strongest peak may name it in SFDR.
//   - Harmonics 2 .. options.harmonics count as distortion. Those at or past
//     Nyquist are left out (whatever they put in band is noise) unless
//     `aliased`, which folds each back into 0 .. rate/2 and counts it there.
//     Near DC or Nyquist a component meets its mirror image; the fit holds
//     both, so its reading does not.
//   - Powers: a fitted component's A^2 / 2, less what noise adds to it
//     (2 sigma^2 / n for white noise of mean square sigma^2, from the
//     residual's noise about it); a harmonic that holds no more reads 0 and
//     -inf dBc.
//   - The band, band_low to band_high (DC to Nyquist when both are 0): the
//     noise, spurs and harmonics outside it are left out of SNR, SINAD, THD,
//     THD+N and SFDR (harmonics outside it are listed, `counted` false).
//     Noise over the whole band is the residual's sum of squares over the
//     degrees of freedom the fit leaves it (n less its unknowns), unbiased
//     however short the record; over part of it, the residual's bins in
//     band through `options.window` (Kaiser 38 when empty), which no noise
//     outside the band leaks into, over the share of the band's degrees of
//     freedom the fit leaves. The window reads only the residual, so its
//     sidelobes cannot carry a component's power into the noise.
//   - Noise for SNR: in band, everything but DC, the fundamental and the
//     counted harmonics (spurs and uncounted harmonics included). Noise and
//     distortion for SINAD and THD+N: in band, everything but DC and the
//     fundamental. SFDR: the fundamental over the largest other component
//     in band: a counted harmonic, a tone found, or the residual's
//     strongest bin (a tone too weak to stand clear, or the noise's highest
//     lobe). noise_density: the noise's mean one-sided PSD over the band,
//     with every tone found fitted out.
//   - offset: the fitted constant, every component's share of the mean
//     taken out.
//   - notes: a counted harmonic or a tone stronger than the fundamental, a
//     search stopped at 64 tones, a fit that did not settle.
//   - ENOB: `enob` is (sinad_db - 1.76) / 6.02, against the signal;
//     `enob_fs` the same of sinad_dbfs, against the full scale.
//
// Names beside a MATLAB-style toolbox's thd, snr, sinad, sfdr and toi:
// thd_db counts harmonics 2 .. harmonics (its default 6, theirs 6 as well)
// and, unlike theirs, reads each by the joint fit rather than from a
// periodogram's peak; snr_db and sinad_db leave out DC, as theirs do, but
// count every spur and uncounted harmonic as noise, and read it from the
// residual, not from the periodogram with the harmonics' lobes cut out;
// sfdr_db is against the largest spur or harmonic, as theirs. Their toi
// (third-order intercept) is not computed: two_tone_test (two_tone.h) gives
// each product's level, from which an intercept follows.
//
// Cost: two transforms on the one-shot path, and two passes over the record
// for every fit; one more fit for every round in which the residual shows
// a tone the record's own spectrum did not.
//
// Range: the samples are scaled by a power of two before the transform
// (exact), so samples from subnormal to the largest double give the same
// figures as the same samples scaled. A figure that does not fit a double
// (the noise density, in unit^2/Hz, of samples near 1e300 or under 1e-160)
// throws instead.
#ifndef ONDREL_ANALYSIS_SINE_H
#define ONDREL_ANALYSIS_SINE_H

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include <ondrel/analysis/common.h>
#include <ondrel/analysis/sinusoids.h>
#include <ondrel/analysis/tones.h>
#include <ondrel/analysis/windows.h>
#include <ondrel/spectrum.h>

namespace ondrel {
inline namespace v1 {

struct sine_test_options {
  std::size_t harmonics = 6;     // the fundamental and the next 5 (orders 2..6) count as signal and distortion
  bool aliased = false;          // true: harmonics above Nyquist are folded back and counted as distortion;
                                 // false: they are left out of THD (whatever lands in band is noise)
  double fundamental = 0;        // its frequency in Hz if known; 0: the strongest component that is not DC
  double full_scale = 0;         // the amplitude of a full-scale sine, for dBFS figures; 0: none
  std::vector<double> window;    // the residual's noise and strongest peak are read through it; empty: Kaiser, beta 38
  double band_low = 0;           // Hz: noise, spurs and harmonics below it are left out of the figures; 0: from DC
  double band_high = 0;          // Hz: and above it; 0: up to Nyquist
};

struct harmonic {
  std::size_t order;             // 2, 3, ...
  double frequency;              // Hz, after folding when aliased
  double amplitude;              // its estimated amplitude (same unit as x)
  double dbc;                    // 20 log10(amplitude / fundamental amplitude)
  bool counted = true;           // false: outside the band, and left out of THD, SINAD and SFDR
};

struct sine_test_result {
  double frequency, amplitude, phase;   // the fundamental, as tones() reads a tone
  double offset;                        // the record's DC level
  std::vector<harmonic> harmonics;      // orders 2..harmonics below Nyquist (all of them when aliased)
  double thd_db;                        // 10 log10(sum of counted harmonic powers / fundamental power)
  double snr_db;                        // fundamental power over noise power (in band, all that is not DC, fundamental or a harmonic)
  double sinad_db;                      // fundamental power over noise and distortion (in band, all that is not DC or fundamental)
  double sfdr_db;                       // fundamental over the largest other component in band, harmonic or spur, in dB
  double spur_frequency;                // where that largest other component is, Hz
  double enob;                          // (sinad_db - 1.76) / 6.02: against the signal, not the full scale
  double noise_density;                 // the noise's mean one-sided PSD over the band, unit^2 / Hz, with every
                                        // tone found (spurs, uncounted harmonics) fitted out
  double noise_rms;                     // sqrt of the noise power that snr_db divides by (spurs and uncounted harmonics included)
  double amplitude_dbfs;                // 20 log10(amplitude / full_scale); NaN without full_scale
  double thd_percent;                   // 100 sqrt(sum of counted harmonic powers / fundamental power)
  double thdn_db;                       // 10 log10((noise + distortion) / (fundamental + noise + distortion))
  double thdn_percent;                  // 100 sqrt of the same ratio
  double snr_dbfs, sinad_dbfs;          // SNR and SINAD against a full-scale sine's power; NaN without full_scale
  double enob_fs;                       // (sinad_dbfs - 1.76) / 6.02: against the full scale; NaN without it
  std::vector<std::string> notes;       // what a reader should know of these figures; empty when nothing is odd
};

struct sine_fit_result {
  double frequency, amplitude, phase, offset;  // x[j] ~ offset + amplitude * cos(2 pi frequency j / rate + phase)
  double residual_rms;                          // RMS of x minus the fitted sine
  double sinad_db;                              // 20 log10((amplitude / sqrt 2) / residual_rms)
  double enob_fs;                               // log2(full_scale_range / (residual_rms * sqrt 12)); NaN without it
  // The same figure as enob_fs, against the full scale; sine_test_result's
  // enob is against the signal. Read enob_fs.
  [[deprecated("sine_fit_result::enob is against the full scale: read enob_fs")]] double enob;
};

namespace detail {

// e^{-i theta t} for t = j - centre, j = 0, 1, ...: a rotation per sample,
// started again from the exact value every 256 samples so that rounding
// cannot build up over millions of them.
class Phasor {
public:
  Phasor(double perSample, double middle) : theta(perSample), centre(middle) {}
  template <class Each>
  void run(std::size_t n, Each&& each) const {
    // Multiplied out by hand: std::complex's operator* checks for
    // infinities on every product, which costs more than the rest of a pass.
    const double sr = std::cos(theta), si = -std::sin(theta);
    for (std::size_t start = 0; start < n; start += 256) {
      const std::size_t end = std::min(n, start + 256);
      const double a = -theta * (static_cast<double>(start) - centre);
      double zr = std::cos(a), zi = std::sin(a);
      for (std::size_t j = start; j < end; ++j) {
        each(j, std::complex<double>(zr, zi));
        const double r = zr * sr - zi * si;
        zi = zr * si + zi * sr;
        zr = r;
      }
    }
  }

private:
  double theta, centre;
};

// Folds nu bins into 0 .. n/2, as sampling does.
inline double foldBins(double nu, double n) {
  double r = std::fmod(nu, n);
  if (r < 0) r += n;
  return r > n / 2 ? n - r : r;
}

inline double wrapPhase(double phase) {
  double p = std::remainder(phase, 2 * kPi);
  if (p <= -kPi) p += 2 * kPi;
  return p;
}

inline double decibels(double ratio) { return 10 * std::log10(ratio); }


// The normal equations of the four-parameter fit x ~ a cos(w t) + b sin(w t)
// + c, t = j - centre, linearised in w, and the sum of squared residuals.
struct SineNormal {
  double m[4][4];
  double g[4];
  double squares;
};

inline SineNormal sineNormal(const std::vector<double>& x, const double (&p)[4], double centre) {
  SineNormal e{};
  const double a = p[0], b = p[1], c = p[2], omega = p[3];
  // The phasor turns the other way: e^{-i w t} = cos(w t) - i sin(w t).
  Phasor(omega, centre).run(x.size(), [&](std::size_t j, std::complex<double> z) {
    const double t = static_cast<double>(j) - centre;
    const double co = z.real(), si = -z.imag();
    const double r = x[j] - (a * co + b * si + c);
    const double col[4] = {co, si, 1.0, t * (b * co - a * si)};
    for (int i = 0; i < 4; ++i) {
      e.g[i] += col[i] * r;
      for (int k = i; k < 4; ++k) e.m[i][k] += col[i] * col[k];
    }
    e.squares += r * r;
  });
  return e;
}

// Solves the symmetric system (upper triangle given) after scaling it to
// unit diagonal, by Cholesky. False when it is singular.
inline bool solveNormal(const SineNormal& e, double (&delta)[4]) {
  double d[4], a[4][4], y[4];
  for (int i = 0; i < 4; ++i) {
    if (!(e.m[i][i] > 0)) return false;
    d[i] = 1 / std::sqrt(e.m[i][i]);
  }
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k)
      a[i][k] = (i <= k ? e.m[i][k] : e.m[k][i]) * d[i] * d[k];
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < i; ++k) a[i][i] -= a[i][k] * a[i][k];
    if (!(a[i][i] > 1e-14)) return false;
    a[i][i] = std::sqrt(a[i][i]);
    for (int r = i + 1; r < 4; ++r) {
      for (int k = 0; k < i; ++k) a[r][i] -= a[r][k] * a[i][k];
      a[r][i] /= a[i][i];
    }
  }
  for (int i = 0; i < 4; ++i) {
    y[i] = e.g[i] * d[i];
    for (int k = 0; k < i; ++k) y[i] -= a[i][k] * y[k];
    y[i] /= a[i][i];
  }
  for (int i = 3; i >= 0; --i) {
    for (int k = i + 1; k < 4; ++k) y[i] -= a[k][i] * y[k];
    y[i] /= a[i][i];
    delta[i] = y[i] * d[i];
  }
  return true;
}

// The four-parameter least-squares sine of x (scaled so that no sum
// overflows), t = j - centre: p = {a, b, c, w} from the three-parameter fit
// at w, then Gauss-Newton steps, each halved while it would raise the sum
// of squares, until a step moves the sine by a part in 1e9 or lowers the
// sum no more. Returns the normal equations at the optimum (their
// `squares`); false in `fitted` when the start frequency fits no sine.
inline SineNormal fitSine(const std::vector<double>& x, double centre, double (&p)[4],
                          bool& fitted) {
  const double n = static_cast<double>(x.size());
  p[0] = p[1] = p[2] = 0;
  SineNormal normal = sineNormal(x, p, centre);
  {
    // The three-parameter fit: one step with w held.
    SineNormal held = normal;
    held.m[3][3] = 1;
    held.m[0][3] = held.m[1][3] = held.m[2][3] = 0;
    held.g[3] = 0;
    double delta[4];
    fitted = solveNormal(held, delta);
    if (!fitted) return normal;
    for (int i = 0; i < 3; ++i) p[i] += delta[i];
    normal = sineNormal(x, p, centre);
  }
  for (int round = 0; round < 100; ++round) {
    double delta[4];
    if (!solveNormal(normal, delta)) break;
    const double radius = std::hypot(p[0], p[1]);
    const bool small = std::abs(delta[3]) * n <= 1e-9 && std::abs(delta[0]) <= 1e-9 * radius &&
                       std::abs(delta[1]) <= 1e-9 * radius && std::abs(delta[2]) <= 1e-9 * radius;
    bool moved = false;
    double lambda = 1;
    for (int halving = 0; halving < (small ? 1 : 20) && !moved; ++halving, lambda /= 2) {
      const double q[4] = {p[0] + lambda * delta[0], p[1] + lambda * delta[1],
                           p[2] + lambda * delta[2], p[3] + lambda * delta[3]};
      const SineNormal trial = sineNormal(x, q, centre);
      if (trial.squares < normal.squares) {
        std::copy(q, q + 4, p);
        normal = trial;
        moved = true;
      }
    }
    // A step this small is the last that can still tell: Gauss-Newton
    // converges quadratically, so the one before it was already within
    // rounding of the optimum.
    if (!moved || small) break;
  }
  return normal;
}

}  // namespace detail

namespace detail {

// What the sine and two-tone tests share before their models part: the
// samples scaled by a power of two (exact, so that samples near the largest
// double or under the smallest give the same figures scaled), the search
// window and its main lobe's reach, and the spectrum of the record less its
// mean, where DC's own lobe no longer hides a tone and the tones are first
// looked for.
struct Prepared {
  std::vector<double> x;
  int e = 0;
  double n = 0;
  std::vector<double> search;
  std::size_t reach = 0;
  std::vector<double> power;
};

inline Prepared prepare(const char* who, const std::vector<double>& x) {
  Prepared p;
  const std::size_t size = x.size();
  p.n = static_cast<double>(size);
  p.e = magnitudeExponent(x);
  p.x.resize(size);
  for (std::size_t j = 0; j < size; ++j) p.x[j] = std::ldexp(x[j], -p.e);
  p.search = kaiserWindow(size, 38);
  p.reach = kSearchReach;
  if (p.reach + 2 >= size / 2 + 1)
    fail(who, ": too few samples (", size, ") for the window's main lobe of ", 2 * p.reach + 1,
         " bins");
  const double mean = sum(p.x) / p.n;
  std::vector<double> centred(size);
  for (std::size_t j = 0; j < size; ++j) centred[j] = p.x[j] - mean;
  p.power = binPower(centred, p.search);
  return p;
}

// The tone a caller gives at `given` bins: the strongest bin within a main
// lobe of it, which must be a peak, not the slope of a stronger tone
// beside it, and stand 10 dB over the noise there.
inline std::size_t givenPeak(const char* who, const Prepared& p, const LocalFloor& floor,
                             double given, double rate, const char* what) {
  const std::size_t last = p.power.size() - 1;
  const double r = static_cast<double>(p.reach), hz = rate / p.n;
  const std::size_t from = static_cast<std::size_t>(std::max(1.0, std::floor(given - r)));
  const std::size_t to = static_cast<std::size_t>(std::min(static_cast<double>(last - 1), std::ceil(given + r)));
  std::size_t best = from;
  for (std::size_t k = from; k <= to; ++k)
    if (p.power[k] > p.power[best]) best = k;
  // Over the noise, and over the rounding of the strongest bin (-200 dB),
  // which is all the noise a record without any has.
  const double strongest = *std::max_element(p.power.begin(), p.power.end());
  const bool peak = p.power[best] >= p.power[best - 1] && p.power[best] >= p.power[best + 1] &&
                    p.power[best] > 1e-20 * strongest;
  const double over = p.power[best] / std::max(floor.level(best), 1e-21 * strongest);
  if (!peak || !(over >= 10))
    fail(who, ": no tone at the given ", what, ", ", given * hz, " Hz: within a main lobe of it (",
         static_cast<double>(from) * hz, " to ", static_cast<double>(to) * hz,
         " Hz) the strongest bin, at ", static_cast<double>(best) * hz, " Hz, stands ",
         decibels(over), " dB over the noise floor", peak ? "" : ", not a peak of its own",
         " (a tone must stand 10 dB over it)");
  return best;
}

// The band the figures are read over, in bins.
struct Band {
  double low, high;
  bool whole;
  bool holds(double place) const { return place >= low && place <= high; }
};

inline Band bandOf(const char* who, double low, double high, double rate, double n) {
  const double nyquist = rate / 2;
  if (!finite(low) || !finite(high) || low < 0 || high < 0)
    fail(who, ": band_low and band_high must be 0 or more and finite, not ", low, " and ", high);
  if (high == 0) high = nyquist;
  if (high > nyquist) fail(who, ": band_high, ", high, " Hz, is past Nyquist (", nyquist, " Hz)");
  if (!(low < high)) fail(who, ": band_low, ", low, " Hz, is not below band_high, ", high, " Hz");
  return {low * n / rate, high * n / rate, low == 0 && high == nyquist};
}

// What the fit leaves, read through the caller's window: the noise's mean
// power per bin about each bin, a fitted part's share of it (2 sigma^2 / n
// for white noise of mean square sigma^2: what noise adds to a part's
// power A^2 / 2, and what comes off it), and the noise in a band. Over the
// whole band the noise is the residual's sum of squares over the degrees of
// freedom the fit leaves it (n less its unknowns), unbiased however short
// the record; over part of it, the window's sum of the residual's bins in
// band (no leakage from noise outside), over the share of the band's
// degrees of freedom that the parts inside it leave.
struct Residual {
  std::vector<double> power;
  double enbw;
  LocalFloor floor;
  double share(double place) const {
    const std::size_t k = std::min(power.size() - 1, static_cast<std::size_t>(std::llround(place)));
    return floor.level(k) / enbw;
  }
};

inline Residual residualOf(const SearchResult& found, const std::vector<double>& window,
                           const std::vector<double>& search) {
  std::vector<double> power = window.empty() ? found.power : binPower(found.residual, window);
  const double width = ondrel::enbw(window.empty() ? search : window);
  LocalFloor floor(power);
  return {std::move(power), width, std::move(floor)};
}

inline double noiseIn(const char* who, const SinusoidFit& fit, const SearchResult& found,
                      const Residual& r, const Band& band, double n) {
  if (band.whole) {
    const double left = n - static_cast<double>(fit.unknowns());
    if (!(left >= 1))
      fail(who, ": too few samples (", n, ") for the ", fit.unknowns(), " unknowns of the fit");
    return sumOfSquares(found.residual) / left;
  }
  double total = 0, bins = 0, removed = band.low == 0 ? 1 : 0;
  for (std::size_t k = 0; k < r.power.size(); ++k)
    if (band.holds(static_cast<double>(k))) {
      total += r.power[k];
      bins += 1;
    }
  std::vector<char> based(fit.partCount(), 0);
  for (std::size_t k = 0; k < fit.partCount(); ++k) {
    if (!fit.activePart(k) || !band.holds(fit.theta(k) * n / (2 * kPi))) continue;
    removed += 2;
    if (!based[fit.baseOf(k)]) removed += 1;
    based[fit.baseOf(k)] = 1;
  }
  if (!(2 * bins > removed + 1))
    fail(who, ": too few bins in the band (", bins, ") for the ", removed,
         " unknowns of the fit inside it");
  return total / r.enbw * (2 * bins) / (2 * bins - removed);
}

inline std::string hertz(double place, double rate, double n) {
  return message(place * rate / n, " Hz");
}

// What every test of a recording refuses: a rate not positive and finite,
// fewer than 64 samples, a sample that is not finite, silence and a
// constant, in which there is no `what` to read.
inline void requireRecord(const char* who, const std::vector<double>& x, double rate,
                          const char* what) {
  requireRate(who, rate);
  if (x.size() < 64) fail(who, ": too few samples: ", x.size(), " (at least 64)");
  requireFiniteSamples(who, x.data(), x.size());
  if (std::all_of(x.begin(), x.end(), [](double v) { return v == 0; }))
    fail(who, ": silence (every sample is 0), no ", what);
  if (std::all_of(x.begin(), x.end(), [&](double v) { return v == x[0]; }))
    fail(who, ": the samples are constant (", x[0], "), no ", what);
}

inline void requireSineOptions(const char* who, const sine_test_options& options,
                               std::size_t size, double rate) {
  if (options.harmonics == 0)
    fail(who, ": harmonics must be at least 1 (the fundamental alone), not 0");
  const std::size_t most = std::min<std::size_t>(1024, size / 4);
  if (options.harmonics > most)
    fail(who, ": harmonics must be at most ", most, " for ", size, " samples, not ",
         options.harmonics);
  if (!finite(options.full_scale) || options.full_scale < 0)
    fail(who, ": full_scale must be positive and finite, or 0 for none, not ", options.full_scale);
  const double nyquist = rate / 2;
  if (options.fundamental != 0 && !(options.fundamental > 0 && options.fundamental < nyquist))
    fail(who, ": the fundamental, ", options.fundamental, " Hz, is not between 0 and Nyquist (",
         nyquist, " Hz)");
  if (!options.window.empty()) {
    if (options.window.size() != size)
      fail(who, ": the window has ", options.window.size(), " values for ", size, " samples");
    requireUsableWindow(who, options.window);
    if (sum(options.window) == 0) fail(who, ": the window sums to 0");
  }
}

// Where a tone found at `place` bins may not lie: within two main lobes of
// DC, where its lobe meets DC's and its mirror image's, or within half a
// bin of Nyquist.
inline void requireClearOfEnds(const char* who, const char* what, double place, std::size_t reach,
                               double rate, double n) {
  if (place >= n / 2 - 0.5) fail(who, ": the ", what, " is at Nyquist (", place * rate / n, " Hz)");
  if (place < 2.0 * static_cast<double>(reach))
    fail(who, ": the ", what, ", ", place * rate / n, " Hz, lies within two main lobes (", 2 * reach,
         " bins, ", 2.0 * static_cast<double>(reach) * rate / n, " Hz) of DC");
}

// Every tone the record's own spectrum shows clear of the noise, but in the
// lobes `inLobe` says a modelled component holds, added to the fit.
template <class InLobe>
void addClearTones(SinusoidFit& fit, SearchResult& found, const Prepared& p,
                   const LocalFloor& floor, double least, InLobe&& inLobe) {
  for (const Candidate& c : clearPeaks(p.power, floor, p.reach, least, inLobe))
    if (found.tones.size() < kMostTones) addTone(fit, found, c.place, p.n);
}

// The harmonics listed: each at its multiple of the fundamental's one base
// frequency (base 0), or npos where it cannot be told from another.
struct Listed {
  std::size_t order;
  double place;
  std::size_t part;  // npos: within a bin of DC, the fundamental or a lower one
};

inline std::vector<Listed> listHarmonics(SinusoidFit& fit, double start,
                                         const sine_test_options& options, double n) {
  std::vector<Listed> listed;
  for (std::size_t order = 2; order <= options.harmonics; ++order) {
    const double h = static_cast<double>(order) * start;
    if (!options.aliased && h >= n / 2) break;
    const double place = foldBins(h, n);
    bool same = place < 1 || std::fabs(place - start) < 1;
    for (const auto& l : listed) same = same || (l.part != npos && std::fabs(place - l.place) < 1);
    listed.push_back({order, place, same ? npos : fit.addPart(0, static_cast<int>(order))});
  }
  return listed;
}

// The figures, from the fitted parts and the residual.
inline sine_test_result sineFigures(const char* who, const SinusoidFit& fit,
                                    const SearchResult& found, std::size_t fundamental,
                                    const std::vector<Listed>& listed, const Prepared& p,
                                    const Band& band, const sine_test_options& options,
                                    double rate) {
  const double n = p.n, nu = fit.theta(fundamental) * n / (2 * kPi);
  const std::size_t last = p.power.size() - 1;
  const Residual left = residualOf(found, options.window, p.search);
  sine_test_result r;
  const std::complex<double> c = fit.amplitudeOf(fundamental);
  const double amplitude = 2 * std::abs(c), fundamentalPower = amplitude * amplitude / 2;
  const auto powerOf = [&](std::size_t part) {
    const double a = 2 * std::abs(fit.amplitudeOf(part));
    return std::max(0.0, a * a / 2 - left.share(fit.theta(part) * n / (2 * kPi)));
  };
  double distortion = 0, spurs = 0, largest = 0, largestAt = 0;
  for (const auto& l : listed) {
    const double place = foldBins(static_cast<double>(l.order) * nu, n);
    harmonic h{l.order, place * rate / n, 0.0, -HUGE_VAL, band.holds(place)};
    const double power = l.part == npos ? 0.0 : powerOf(l.part);
    if (power > 0) {
      h.amplitude = std::sqrt(2 * power);
      h.dbc = 20 * std::log10(h.amplitude / amplitude);
      if (h.dbc > 0)
        r.notes.push_back(message("harmonic ", l.order, " (", hertz(place, rate, n), ") is ", h.dbc,
                                  " dB stronger than the fundamental"));
    }
    if (h.counted) {
      distortion += power;
      if (power > largest) {
        largest = power;
        largestAt = place;
      }
    }
    h.amplitude = std::ldexp(h.amplitude, p.e);
    r.harmonics.push_back(h);
  }
  for (std::size_t t : found.tones) {
    if (!fit.activePart(t)) continue;
    const double place = fit.theta(t) * n / (2 * kPi), power = powerOf(t);
    if (power > fundamentalPower)
      r.notes.push_back(message("a tone at ", hertz(place, rate, n), " is ",
                                decibels(power / fundamentalPower),
                                " dB stronger than the fundamental"));
    if (!band.holds(place)) continue;
    spurs += power;
    if (power > largest) {
      largest = power;
      largestAt = place;
    }
  }
  // The residual's strongest bin in band: a tone too weak to stand clear
  // of the noise, or the noise's own highest lobe.
  for (std::size_t k = 1; k <= last; ++k)
    if (band.holds(static_cast<double>(k)) && left.power[k] > largest) {
      largest = left.power[k];
      largestAt = static_cast<double>(k);
    }
  if (found.exhausted)
    r.notes.push_back(message("more tones stand clear of the noise than the ", kMostTones,
                              " fitted besides the fundamental and its harmonics; the rest count as noise"));
  if (!found.settled)
    r.notes.push_back("the fit did not settle to 1e-3 bins; its figures may be off by as much");

  const double noise = noiseIn(who, fit, found, left, band, n);
  const double snrNoise = noise + spurs, sinadNoise = snrNoise + distortion;
  r.frequency = nu * rate / n;
  r.amplitude = std::ldexp(amplitude, p.e);
  r.phase = wrapPhase(std::arg(c));
  r.offset = std::ldexp(fit.offset(), p.e);
  r.thd_db = decibels(distortion / fundamentalPower);
  r.thd_percent = 100 * std::sqrt(distortion / fundamentalPower);
  r.snr_db = decibels(fundamentalPower / snrNoise);
  r.sinad_db = decibels(fundamentalPower / sinadNoise);
  r.thdn_db = decibels(sinadNoise / (fundamentalPower + sinadNoise));
  r.thdn_percent = 100 * std::sqrt(sinadNoise / (fundamentalPower + sinadNoise));
  r.sfdr_db = decibels(fundamentalPower / largest);
  r.spur_frequency = largestAt * rate / n;
  r.enob = (r.sinad_db - 1.76) / 6.02;
  r.noise_density = std::ldexp(noise / ((band.high - band.low) * rate / n), 2 * p.e);
  r.noise_rms = std::ldexp(std::sqrt(snrNoise), p.e);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  r.amplitude_dbfs = r.snr_dbfs = r.sinad_dbfs = r.enob_fs = nan;
  if (options.full_scale > 0) {
    // In the scaled unit, so that a full scale near the largest double or
    // under the smallest does not overflow or vanish on the way.
    const double full = std::ldexp(options.full_scale, -p.e), fullPower = full * full / 2;
    r.amplitude_dbfs = 20 * std::log10(amplitude / full);
    r.snr_dbfs = decibels(fullPower / snrNoise);
    r.sinad_dbfs = decibels(fullPower / sinadNoise);
    r.enob_fs = (r.sinad_dbfs - 1.76) / 6.02;
  }
  if (!finite(r.amplitude) || !finite(r.noise_density) || !finite(r.noise_rms) ||
      !finite(r.offset) || !finite(r.spur_frequency))
    fail(who, ": a figure is past the largest double (amplitude ", r.amplitude,
         ", noise density ", r.noise_density, " unit^2/Hz, noise rms ", r.noise_rms,
         "); scale the samples down");
  // Subnormal samples: a noise density in unit^2/Hz under the smallest
  // double would read 0, as if there were no noise.
  if (r.noise_density == 0 && noise > 0)
    fail(who, ": the noise density is under the smallest double (noise rms ", r.noise_rms,
         "); scale the samples up");
  return r;
}

}  // namespace detail

// The sine test of x (see the conventions at the top). Throws ondrel::error
// for a rate not positive and finite, fewer than 64 samples, a sample that
// is not finite, silence or a constant (no fundamental), options.harmonics 0
// or more than the record can hold (1024, and a quarter of its samples), a
// given fundamental not between 0 and Nyquist or where no tone stands 10 dB
// over the noise within a main lobe of it, a fundamental at Nyquist or
// within two main lobes of DC or outside the band, a band not within DC to
// Nyquist, a window of the wrong length, all zero, summing to 0 or not
// finite, a full_scale negative or not finite, too few samples for the
// unknowns of the fit, and a figure past the largest double. Cost: two
// windowed transforms on the one-shot path, and two passes over the record
// for every fit (one fit, and one more for every round in which the
// residual shows tones that the record's own spectrum did not).
inline sine_test_result sine_test(const std::vector<double>& x, double rate,
                                  const sine_test_options& options = sine_test_options()) {
  using namespace detail;
  const char* who = "sine_test";
  requireRecord(who, x, rate, "fundamental");
  requireSineOptions(who, options, x.size(), rate);
  const double n = static_cast<double>(x.size());
  const Band band = bandOf(who, options.band_low, options.band_high, rate, n);

  // Find: the fundamental is the strongest bin, or the peak within a main
  // lobe of the given frequency.
  const Prepared p = prepare(who, x);
  const LocalFloor floor0(p.power);
  std::size_t best = 1;
  if (options.fundamental != 0) {
    best = givenPeak(who, p, floor0, options.fundamental * n / rate, rate, "fundamental");
  } else {
    for (std::size_t k = 1; k < p.power.size(); ++k)
      if (p.power[k] > p.power[best]) best = k;
  }
  const double start = peakPlace(p.power, best), reach = static_cast<double>(p.reach);
  requireClearOfEnds(who, "fundamental", start, p.reach, rate, n);
  if (!band.holds(start))
    fail(who, ": the fundamental, ", start * rate / n, " Hz, lies outside the band (",
         band.low * rate / n, " to ", band.high * rate / n, " Hz)");

  // Fit: the fundamental, its harmonics, and every other tone the record's
  // spectrum shows clear of the noise outside their lobes; then every tone
  // the residual shows.
  SinusoidFit fit(p.x);
  const std::size_t fundamental = fit.addPart(fit.addBase(2 * kPi * start / n), 1);
  const std::vector<Listed> listed = listHarmonics(fit, start, options, n);
  const double least = 1e-20 * p.power[best];
  SearchResult found;
  addClearTones(fit, found, p, floor0, least, [&](double place) {
    bool near = place <= reach || std::fabs(place - start) <= reach;
    for (const auto& l : listed) near = near || std::fabs(place - l.place) <= reach;
    return near;
  });
  found = searchTones(fit, std::move(found), p.search, p.reach, least, n);
  const double nu = fit.theta(fundamental) * n / (2 * kPi);
  if (std::fabs(nu - start) >= 1 - 1e-9)
    fail(who, ": the fit of the fundamental ran a bin from where it was found (",
         start * rate / n, " Hz)");
  // Near Nyquist a tone's lobe meets its mirror image's, and the fit
  // tells where it lies better than the window's peak did.
  requireClearOfEnds(who, "fundamental", nu, p.reach, rate, n);

  return sineFigures(who, fit, found, fundamental, listed, p, band, options, rate);
}

// The four-parameter least-squares sine of x (IEEE Std 1241): offset,
// amplitude, phase and frequency that minimise the sum of squared residuals,
// by Gauss-Newton steps (halved while one would raise the sum) from the
// three-parameter fit at the start frequency: the strongest bin of the Hann
// spectrum of x less its mean, anywhere from DC to Nyquist, between bins by
// its log-parabola; or `frequency` (Hz) when given. Each step is one pass
// over the record; a fit takes a handful. full_scale_range: the converter's
// peak-to-peak input range for enob_fs, 0 for none (enob_fs NaN). Throws
// ondrel::error for a rate not positive and finite, fewer than 8 samples, a
// sample that is not finite, silence, no tone to start from, a frequency not
// between 0 and Nyquist, a full_scale_range negative or not finite, and a
// fit that lands where no sine is: more than a bin from where it started,
// or on an amplitude more than twice the samples' farthest from the offset.
inline sine_fit_result sine_fit(const std::vector<double>& x, double rate, double frequency = 0,
                                double full_scale_range = 0) {
  using namespace detail;
  const char* who = "sine_fit";
  requireRate(who, rate);
  if (x.size() < 8) fail(who, ": too few samples: ", x.size(), " (at least 8)");
  requireFiniteSamples(who, x.data(), x.size());
  if (!finite(full_scale_range) || full_scale_range < 0)
    fail(who, ": full_scale_range must be positive and finite, or 0 for none, not ",
         full_scale_range);
  if (frequency != 0 && !(frequency > 0 && frequency < rate / 2))
    fail(who, ": the frequency, ", frequency, " Hz, is not between 0 and Nyquist (", rate / 2,
         " Hz)");
  if (std::all_of(x.begin(), x.end(), [](double v) { return v == 0; }))
    fail(who, ": silence (every sample is 0), no sine to fit");
  const std::size_t size = x.size();
  const double n = static_cast<double>(size), centre = (n - 1) / 2;
  const int e = magnitudeExponent(x);
  std::vector<double> scaled(size);
  for (std::size_t j = 0; j < size; ++j) scaled[j] = std::ldexp(x[j], -e);
  if (frequency == 0) {
    const double mean = sum(scaled) / n;
    std::vector<double> centred(size);
    for (std::size_t j = 0; j < size; ++j) centred[j] = scaled[j] - mean;
    const std::vector<double> power = binPower(centred, windows::hann(size));
    std::size_t best = 1;
    for (std::size_t k = 1; k < power.size(); ++k)
      if (power[k] > power[best]) best = k;
    if (!(power[best] > 0)) fail(who, ": no tone to start from (the samples hold no sinusoid)");
    const double place = std::min(n / 2 - 1e-3, std::max(1e-3, peakPlace(power, best)));
    frequency = place * rate / n;
  }

  double p[4] = {0, 0, 0, 2 * kPi * frequency / rate};
  bool fitted = false;
  const SineNormal normal = fitSine(scaled, centre, p, fitted);
  if (!fitted) fail(who, ": the start frequency, ", frequency, " Hz, fits no sine");

  sine_fit_result r;
  const double radius = std::hypot(p[0], p[1]);
  r.frequency = p[3] * rate / (2 * kPi);
  r.amplitude = std::ldexp(radius, e);
  // a cos(w t) + b sin(w t) = R cos(w t + phi), phi = atan2(-b, a), and
  // t = j - centre.
  r.phase = wrapPhase(std::atan2(-p[1], p[0]) - p[3] * centre);
  r.offset = std::ldexp(p[2], e);
  const double rms = std::sqrt(normal.squares / n);
  r.residual_rms = std::ldexp(rms, e);
  r.sinad_db = 20 * std::log10(radius / std::sqrt(2.0) / rms);
  // In the scaled unit, so that a residual near the largest double or
  // under the smallest does not overflow or vanish on the way.
  r.enob_fs = full_scale_range > 0
                  ? std::log2(full_scale_range) - e - std::log2(rms * std::sqrt(12.0))
                  : std::numeric_limits<double>::quiet_NaN();
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#elif defined(_MSC_VER)
#pragma warning(push)
#pragma warning(disable : 4996)
#endif
  r.enob = r.enob_fs;
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#elif defined(_MSC_VER)
#pragma warning(pop)
#endif
  if (!finite(r.amplitude) || !finite(r.offset) || !finite(r.frequency))
    fail(who, ": a figure is past the largest double; scale the samples down");
  // Gauss-Newton from a start far from any tone can end on a sine the
  // samples do not hold: at Nyquist with a swing larger than theirs, or
  // bins away on a wisp of noise.
  const double moved = std::fabs(r.frequency - frequency) * n / rate;
  double farthest = 0;
  for (double v : scaled) farthest = std::max(farthest, std::fabs(v - p[2]));
  if (moved > 1 || radius > 2 * farthest)
    fail(who, ": the fit from ", frequency, " Hz ended on no sine the samples hold (", r.frequency,
         " Hz, ", moved, " bins away, amplitude ", r.amplitude, ")");
  return r;
}

}  // inline namespace v1
}  // namespace ondrel

#endif  // ONDREL_ANALYSIS_SINE_H
