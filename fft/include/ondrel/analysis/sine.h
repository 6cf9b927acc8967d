// Sine tests: the figures a converter, amplifier or sensor test reads from
// one recording of a sine (THD, SNR, SINAD, SFDR, ENOB, the noise floor),
// and the four-parameter least-squares sine fit.
//
// sine_test's conventions:
//   - One transform of the whole record, windowed (Kaiser, beta 38, unless
//     a window is given). Every component (DC, the fundamental, each counted
//     harmonic) is read from the bins of its window's main lobe: L bins
//     either side of the bin nearest it, L one more than the bins to the
//     window's first null (13 for the Kaiser window; 3 for Hann). Powers are
//     sums of the bins' power divided by the window's ENBW, so a tone of
//     amplitude A reads A^2 / 2 and white noise its mean square, wherever
//     the tone lies between bins.
//   - The noise floor is the mean power of the bins outside the components,
//     leaving out every bin within L of one that stands 30 times over the
//     mean their median implies (spurs, uncounted harmonics): spurs do not
//     raise it. The
//     noise under each component's lobe is that floor; it is taken from the
//     component's power (a harmonic reads 0, and -inf dBc, when its lobe
//     holds no more than the noise) and counted as noise.
//   - The fundamental: the strongest bin of the record less its mean (or
//     the strongest within a main lobe of the given frequency), refused when
//     it lies within two main lobes of DC; moved to the peak of the windowed
//     transform, then read by
//     the four-parameter least-squares fit over the whole record (as
//     sine_fit), whose frequency, amplitude and phase no window's loss
//     spreads. The harmonics lie at whole multiples of its frequency.
//   - Harmonics 2 .. options.harmonics count as distortion. Those at or past
//     Nyquist are left out (whatever they put in band is noise) unless
//     `aliased`, which folds each back into 0 .. rate/2 and counts it there.
//     A counted harmonic within one bin of DC, of the fundamental or of a
//     lower counted harmonic cannot be told from it: it is listed with
//     amplitude 0 (dbc -inf) and its power stays with the other. Lobes that
//     overlap otherwise share their bins: each bin counts once, for the
//     component named first (DC, the fundamental, then the harmonics in
//     order).
//   - Noise for SNR: everything but DC, the fundamental and the counted
//     harmonics (spurs and uncounted harmonics included). Noise and
//     distortion for SINAD: everything but DC and the fundamental. SFDR: the
//     fundamental over the largest other component, a counted harmonic or
//     the strongest remaining peak (a spur, an uncounted harmonic, or the
//     noise's highest lobe).
//   - offset: the record's mean less what the fundamental and the counted
//     harmonics put in it.
//   - A component within L bins of DC or Nyquist meets its own mirror image
//     there, and its reading holds their interference.
//
// Range: the samples are scaled by a power of two before the transform
// (exact), so samples from subnormal to the largest double give the same
// figures as the same samples scaled. A figure that does not fit a double
// (the noise density of samples near 1e300, in unit^2/Hz) throws instead.
#ifndef ONDREL_ANALYSIS_SINE_H
#define ONDREL_ANALYSIS_SINE_H

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>
#include <vector>

#include <ondrel/analysis/common.h>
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
  std::vector<double> window;    // empty: Kaiser, beta 38, over the whole record
};

struct harmonic {
  std::size_t order;             // 2, 3, ...
  double frequency;              // Hz, after folding when aliased
  double amplitude;              // its estimated amplitude (same unit as x)
  double dbc;                    // 20 log10(amplitude / fundamental amplitude)
};

struct sine_test_result {
  double frequency, amplitude, phase;   // the fundamental, as tones() reads a tone
  double offset;                        // the record's DC level
  std::vector<harmonic> harmonics;      // orders 2..harmonics that are counted
  double thd_db;                        // 10 log10(sum of harmonic powers / fundamental power)
  double snr_db;                        // fundamental power over noise power (all that is not DC, fundamental or a counted harmonic)
  double sinad_db;                      // fundamental power over noise and distortion (all that is not DC or fundamental)
  double sfdr_db;                       // fundamental over the largest other component, harmonic or spur, in dB
  double spur_frequency;                // where that largest other component is, Hz
  double enob;                          // (sinad_db - 1.76) / 6.02
  double noise_density;                 // the noise floor: the one-sided PSD level between the components, unit^2 / Hz,
                                        // estimated so that spurs and uncounted harmonics do not raise it (a robust, median-based level)
  double noise_rms;                     // sqrt of the noise power that snr_db divides by (spurs and uncounted harmonics included)
  double amplitude_dbfs;                // 20 log10(amplitude / full_scale); NaN without full_scale
};

struct sine_fit_result {
  double frequency, amplitude, phase, offset;  // x[j] ~ offset + amplitude * cos(2 pi frequency j / rate + phase)
  double residual_rms;                          // RMS of x minus the fitted sine
  double sinad_db;                              // 20 log10((amplitude / sqrt 2) / residual_rms)
  double enob;                                  // log2(full_scale_range / (residual_rms * sqrt 12)); NaN without it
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

// The transform of u at nu bins (of n), about the record's middle:
// Y(nu) = sum_j u[j] e^{-2 pi i nu (j - n/2) / n}, and its first two
// derivatives in nu.
struct Transform {
  std::complex<double> y, dy, d2y;
};

inline Transform transformAt(const std::vector<double>& u, double nu, bool derivatives) {
  const std::size_t n = u.size();
  const double size = static_cast<double>(n), centre = size / 2, k = 2 * kPi / size;
  const Phasor phasor(k * nu, centre);
  std::complex<double> s0, s1, s2;
  if (derivatives) {
    double r0 = 0, i0 = 0, r1 = 0, i1 = 0, r2 = 0, i2 = 0;
    phasor.run(n, [&](std::size_t j, std::complex<double> z) {
      const double t = static_cast<double>(j) - centre;
      const double vr = u[j] * z.real(), vi = u[j] * z.imag();
      r0 += vr;
      i0 += vi;
      r1 += t * vr;
      i1 += t * vi;
      r2 += (t * t) * vr;
      i2 += (t * t) * vi;
    });
    s0 = {r0, i0};
    s1 = {r1, i1};
    s2 = {r2, i2};
  } else {
    double r0 = 0, i0 = 0;
    phasor.run(n, [&](std::size_t j, std::complex<double> z) {
      r0 += u[j] * z.real();
      i0 += u[j] * z.imag();
    });
    s0 = {r0, i0};
  }
  return {s0, std::complex<double>(k * s1.imag(), -k * s1.real()), -(k * k) * s2};
}

// The complex amplitude c of a tone at nu bins (x ~ c e^{i theta j} + conj),
// from Y at its frequency: Y = c sum(w) e^{i pi nu}, the mirror image's
// leakage left out.
inline std::complex<double> toneAt(const std::vector<double>& u, double nu, double windowSum) {
  return transformAt(u, nu, false).y * std::polar(1.0, -kPi * nu) / windowSum;
}

// What a tone of complex amplitude c at nu bins adds to the mean of n
// samples: (2 / n) Re(c sum_j e^{i theta j}).
inline double meanOfTone(std::complex<double> c, double nu, double n) {
  const double theta = 2 * kPi * nu / n;
  const double half = std::sin(theta / 2);
  const std::complex<double> sum =
      std::abs(half) < 1e-300 ? std::complex<double>(n, 0)
                              : std::polar(std::sin(theta * n / 2) / half, theta * (n - 1) / 2);
  return 2 * std::real(c * sum) / n;
}

// The bins either side of a component that its main lobe reaches: one more
// than the first offset, on a half-bin grid, where the window's transform
// falls to a minimum or under 1e-12 of its peak. The lobe's shape is the
// window's, whatever its length, so the window is read at about 4096
// points: the images this adds lie thousands of bins away.
inline std::size_t lobeReach(const std::vector<double>& w) {
  const std::size_t n = w.size(), stride = std::max<std::size_t>(1, n / 4096);
  std::vector<double> few;
  for (std::size_t j = 0; j < n; j += stride) few.push_back(w[j]);
  const double m = static_cast<double>(few.size());
  const auto at = [&](double nu) {
    double re = 0, im = 0;
    Phasor(2 * kPi * nu / m, 0).run(few.size(), [&](std::size_t j, std::complex<double> z) {
      re += few[j] * z.real();
      im += few[j] * z.imag();
    });
    return std::hypot(re, im);
  };
  const double peak = at(0), limit = std::min(256.0, m / 4);
  double nu = 0.5, last = at(nu);
  while (nu < limit && last >= 1e-12 * peak) {
    const double next = at(nu + 0.5);
    if (next > last) break;
    nu += 0.5;
    last = next;
  }
  return static_cast<std::size_t>(std::ceil(nu)) + 1;
}

// windows::kaiser(n, beta), each Bessel series summed once for two values:
// the periodic window is the first n of a symmetric n + 1, so w[n - i] =
// w[i], and (n - i) - n/2 = -(i - n/2) exactly in doubles.
inline std::vector<double> kaiserWindow(std::size_t n, double beta) {
  std::vector<double> w(n, 1.0);
  if (n <= 1) return w;
  const double a = static_cast<double>(n) / 2, i0beta = besselI0(beta);
  for (std::size_t i = 0; i <= n / 2; ++i) {
    const double r = (static_cast<double>(i) - a) / a;
    w[i] = besselI0(beta * std::sqrt(1 - r * r)) / i0beta;
    if (i > 0) w[n - i] = w[i];
  }
  return w;
}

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

// The sine test of x (see the conventions at the top). Throws ondrel::error
// for a rate not positive and finite, fewer than 64 samples, a sample that
// is not finite, silence or a constant (no fundamental), options.harmonics
// 0, a given fundamental not between 0 and Nyquist, a fundamental at
// Nyquist or within two main lobes of DC, a window of the wrong length, all
// zero or not finite, a full_scale negative or not finite, too few samples
// to leave any bin between the components, and a figure past the largest
// double. One windowed transform on the one-shot path, then a few passes
// over the record to refine the fundamental and read the harmonics' share
// of the mean.
inline sine_test_result sine_test(const std::vector<double>& x, double rate,
                                  const sine_test_options& options = sine_test_options()) {
  using namespace detail;
  const char* who = "sine_test";
  requireRate(who, rate);
  if (x.size() < 64) fail(who, ": too few samples: ", x.size(), " (at least 64)");
  requireFiniteSamples(who, x.data(), x.size());
  if (options.harmonics == 0)
    fail(who, ": harmonics must be at least 1 (the fundamental alone), not 0");
  if (!finite(options.full_scale) || options.full_scale < 0)
    fail(who, ": full_scale must be positive and finite, or 0 for none, not ", options.full_scale);
  const double nyquist = rate / 2;
  if (options.fundamental != 0 &&
      !(options.fundamental > 0 && options.fundamental < nyquist))
    fail(who, ": the fundamental, ", options.fundamental, " Hz, is not between 0 and Nyquist (",
         nyquist, " Hz)");
  if (std::all_of(x.begin(), x.end(), [](double v) { return v == 0; }))
    fail(who, ": silence (every sample is 0), no fundamental");
  if (std::all_of(x.begin(), x.end(), [&](double v) { return v == x[0]; }))
    fail(who, ": the samples are constant (", x[0], "), no fundamental");

  const std::size_t size = x.size();
  const double n = static_cast<double>(size);
  std::vector<double> w;
  if (options.window.empty()) {
    w = kaiserWindow(size, 38);
  } else {
    if (options.window.size() != size)
      fail(who, ": the window has ", options.window.size(), " values for ", size, " samples");
    requireUsableWindow(who, options.window);
    w = options.window;
  }
  const double windowSum = sum(w), squares = sumOfSquares(w);
  if (windowSum == 0) fail(who, ": the window sums to 0");
  const std::size_t reach = lobeReach(w);

  const int e = magnitudeExponent(x);
  const double down = std::ldexp(1.0, -e);
  std::vector<double> scaled(size), u(size);
  for (std::size_t j = 0; j < size; ++j) {
    scaled[j] = x[j] * down;
    u[j] = w[j] * scaled[j];
  }
  const std::vector<std::complex<double>> s = spectrum(u);
  const std::size_t count = s.size(), last = count - 1;
  const bool nyquistBin = size % 2 == 0;
  // Each bin's power as scipy's spectrum scaling has it: c |X[k]|^2 /
  // sum(w)^2, c = 2 on bins with a mirror image, 1 on DC and Nyquist; with
  // the core's 2/N, |X[k]| = |s[k]| n / 2. A tone's peak reads A^2 / 2 on a
  // bin, its lobe sums to A^2 / 2 times the ENBW, and white noise of mean
  // square sigma^2 gives 2 sigma^2 ENBW / n a bin: sums over bins are powers
  // once divided by the ENBW.
  std::vector<double> power(count);
  const auto weight = [&](std::size_t k) {
    return k == 0 || (nyquistBin && k == last) ? 1.0 : 2.0;
  };
  const double binScale = n * n / (4 * windowSum * windowSum);
  for (std::size_t k = 0; k < count; ++k) power[k] = weight(k) * std::norm(s[k]) * binScale;
  const double noiseBandwidth = n * squares / (windowSum * windowSum);

  // The fundamental, from the peak of |Y|^2 by Newton's steps. The peak is
  // looked for in the record less its mean, where DC's own lobe no longer
  // hides a tone inside it: such a tone is then found there, and refused
  // below, rather than passed over for a noise peak. A given fundamental is
  // the strongest peak within a main lobe of it.
  if (reach + 2 >= count)
    fail(who, ": too few samples (", size, ") for the window's main lobe of ", 2 * reach + 1,
         " bins");
  std::vector<double> peakPower(count);
  {
    const double m = sum(scaled) / n;
    std::vector<double> centred(size);
    for (std::size_t j = 0; j < size; ++j) centred[j] = w[j] * (scaled[j] - m);
    const std::vector<std::complex<double>> c = spectrum(centred);
    for (std::size_t k = 0; k < count; ++k) peakPower[k] = std::norm(c[k]);
  }
  std::size_t from = 1, to = last;
  if (options.fundamental != 0) {
    const double given = options.fundamental * n / rate;
    const double r = static_cast<double>(reach);
    from = static_cast<std::size_t>(std::max(1.0, std::floor(given - r)));
    to = static_cast<std::size_t>(std::min(static_cast<double>(last), std::ceil(given + r)));
  }
  std::size_t best = from;
  for (std::size_t k = from; k <= to; ++k)
    if (peakPower[k] > peakPower[best]) best = k;
  double nu = static_cast<double>(best);
  const double lo = nu - 1, hi = nu + 1;
  for (int round = 0; round < 30; ++round) {
    const Transform t = transformAt(u, nu, true);
    const double slope = 2 * std::real(std::conj(t.y) * t.dy);
    const double curve = 2 * std::real(std::conj(t.dy) * t.dy + std::conj(t.y) * t.d2y);
    double step = curve < 0 ? -slope / curve : (slope > 0 ? 0.25 : -0.25);
    step = std::max(-0.5, std::min(0.5, step));
    const double next = std::max(lo, std::min(hi, nu + step));
    // Near enough for the fit that follows to start from.
    const bool settled = std::abs(next - nu) < 1e-6;
    nu = next;
    if (settled) break;
  }
  if (nu >= n / 2 - 0.5)
    fail(who, ": the fundamental is at Nyquist (", nu * rate / n, " Hz)");
  if (nu < 2.0 * static_cast<double>(reach))
    fail(who, ": the fundamental, ", nu * rate / n, " Hz, lies within two main lobes (",
         2 * reach, " bins, ", 2.0 * static_cast<double>(reach) * rate / n, " Hz) of DC");
  // The window's peak is the start; the four-parameter fit over the whole
  // record, which no window's loss spreads, gives the reading. Components
  // far from the fundamental move it by their amplitude over pi times their
  // distance in bins at most, under a part in 1e6 for harmonics 60 dB down.
  std::complex<double> fundamental;
  {
    double p[4] = {0, 0, 0, 2 * kPi * nu / n};
    bool fitted = false;
    const double centre = (n - 1) / 2;
    fitSine(scaled, centre, p, fitted);
    const double refined = p[3] * n / (2 * kPi);
    if (fitted && std::abs(refined - nu) < 0.5) {
      nu = refined;
      fundamental = std::polar(std::hypot(p[0], p[1]) / 2, std::atan2(-p[1], p[0]) - p[3] * centre);
    } else {
      fundamental = toneAt(u, nu, windowSum);
    }
  }
  const double amplitude = 2 * std::abs(fundamental);
  const double fundamentalPower = amplitude * amplitude / 2;

  // Which component owns each bin: -1 none, 0 DC, 1 the fundamental, 2 + i
  // the i-th listed harmonic.
  std::vector<int> owner(count, -1);
  const auto claim = [&](double centre, int component) {
    const long long k = std::llround(centre);
    const long long r = static_cast<long long>(reach);
    const long long from = std::max(0LL, k - r), to = std::min(static_cast<long long>(last), k + r);
    for (long long b = from; b <= to; ++b)
      if (owner[static_cast<std::size_t>(b)] < 0) owner[static_cast<std::size_t>(b)] = component;
  };
  claim(0, 0);
  claim(nu, 1);
  std::vector<double> at;        // each listed harmonic's place, in bins
  std::vector<char> coincident;  // within a bin of DC, the fundamental or a lower one
  std::vector<harmonic> listed;
  // The harmonic centred on each bin, of those that are not coincident: two
  // of them are more than a bin apart, so one bin holds one at most, and
  // one within a bin of `place` lies within two bins of its nearest.
  std::vector<std::size_t> centred(count, npos);
  for (std::size_t order = 2; order <= options.harmonics; ++order) {
    const double h = static_cast<double>(order) * nu;
    if (!options.aliased && h >= n / 2) break;
    const double place = foldBins(h, n);
    bool same = place <= 1 || std::abs(place - nu) <= 1;
    const std::size_t nearest = static_cast<std::size_t>(std::llround(place));
    for (std::size_t k = nearest > 2 ? nearest - 2 : 0; k <= std::min(last, nearest + 2) && !same; ++k)
      same = centred[k] != npos && std::abs(place - at[centred[k]]) <= 1;
    if (!same) centred[std::min(last, nearest)] = at.size();
    at.push_back(place);
    coincident.push_back(same);
    listed.push_back({order, place * rate / n, 0.0, -HUGE_VAL});
    if (!same) claim(place, static_cast<int>(listed.size()) + 1);
  }

  // The noise floor: the bins nobody owns (DC and Nyquist aside), less
  // those near a peak far over their median.
  std::vector<double> between;
  for (std::size_t k = 1; k < count; ++k)
    if (owner[k] < 0 && !(nyquistBin && k == last)) between.push_back(power[k]);
  if (between.empty())
    fail(who, ": no bin lies between the components to read the noise from (", size,
         " samples; main lobes of ", 2 * reach + 1, " bins)");
  std::nth_element(between.begin(),
                   between.begin() + static_cast<std::ptrdiff_t>(between.size() / 2),
                   between.end());
  const double median = between[between.size() / 2];
  // Noise bins of a window's transform have exponentially distributed
  // power, median ln 2 times the mean: 30 times the mean is passed once in
  // e^30 bins.
  const double loud = 30 * median / std::log(2.0);
  std::vector<char> quiet(count, 1);
  for (std::size_t k = 1; k < count; ++k) {
    if (owner[k] >= 0 || power[k] <= loud) continue;
    const std::size_t from = k > reach ? k - reach : 0, to = std::min(last, k + reach);
    for (std::size_t b = from; b <= to; ++b) quiet[b] = 0;
  }
  double floorSum = 0;
  std::size_t floorBins = 0;
  for (std::size_t k = 1; k < count; ++k) {
    if (owner[k] >= 0 || !quiet[k] || (nyquistBin && k == last)) continue;
    floorSum += power[k];
    ++floorBins;
  }
  const double floor = floorBins > 0 ? floorSum / static_cast<double>(floorBins)
                                     : median / std::log(2.0);

  // Each component's power and the noise left over.
  std::vector<double> lobe(listed.size() + 2, 0.0), under(listed.size() + 2, 0.0);
  double noise = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const double expected = weight(k) / 2 * floor;
    if (owner[k] < 0) {
      noise += power[k];
    } else {
      lobe[static_cast<std::size_t>(owner[k])] += power[k];
      under[static_cast<std::size_t>(owner[k])] += expected;
      noise += expected;
    }
  }
  double distortion = 0, largest = 0, largestAt = 0;
  double mean = sum(scaled) / n - meanOfTone(fundamental, nu, n);
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (coincident[i]) continue;
    const double p = std::max(0.0, (lobe[i + 2] - under[i + 2]) / noiseBandwidth);
    distortion += p;
    if (p > 0) {
      listed[i].amplitude = std::sqrt(2 * p);
      listed[i].dbc = 20 * std::log10(listed[i].amplitude / amplitude);
      mean -= meanOfTone(toneAt(u, at[i], windowSum), at[i], n);
    }
    if (p > largest) {
      largest = p;
      largestAt = at[i];
    }
  }
  // The strongest peak nobody owns, read as a component over its own lobe.
  std::size_t peak = 0;
  for (std::size_t k = 1; k < count; ++k)
    if (owner[k] < 0 && (peak == 0 || power[k] > power[peak])) peak = k;
  if (peak != 0) {
    const std::size_t from = peak > reach ? peak - reach : 0, to = std::min(last, peak + reach);
    double p = 0;
    for (std::size_t b = from; b <= to; ++b)
      if (owner[b] < 0) p += power[b] - weight(b) / 2 * floor;
    p = std::max(p / noiseBandwidth, power[peak] / noiseBandwidth);
    if (p > largest) {
      largest = p;
      // Between bins by the log-parabola through the peak and its
      // neighbours, which fits a main lobe's top closely.
      double d = 0;
      if (peak < last && power[peak - 1] > 0 && power[peak + 1] > 0) {
        const double a = std::log(power[peak - 1]), b = std::log(power[peak]),
                     c = std::log(power[peak + 1]);
        if (2 * b - a - c > 0) d = std::max(-0.5, std::min(0.5, 0.5 * (c - a) / (2 * b - a - c)));
      }
      largestAt = static_cast<double>(peak) + d;
    }
  }
  noise /= noiseBandwidth;

  sine_test_result r;
  r.frequency = nu * rate / n;
  r.amplitude = std::ldexp(amplitude, e);
  r.phase = wrapPhase(std::arg(fundamental));
  r.offset = std::ldexp(mean, e);
  for (auto& h : listed) h.amplitude = std::ldexp(h.amplitude, e);
  r.harmonics = std::move(listed);
  r.thd_db = decibels(distortion / fundamentalPower);
  r.snr_db = decibels(fundamentalPower / noise);
  r.sinad_db = decibels(fundamentalPower / (noise + distortion));
  r.sfdr_db = decibels(fundamentalPower / largest);
  r.spur_frequency = largestAt * rate / n;
  r.enob = (r.sinad_db - 1.76) / 6.02;
  r.noise_density = std::ldexp(floor / noiseBandwidth * n / rate, 2 * e);
  r.noise_rms = std::ldexp(std::sqrt(noise), e);
  r.amplitude_dbfs = options.full_scale > 0 ? 20 * std::log10(r.amplitude / options.full_scale)
                                            : std::numeric_limits<double>::quiet_NaN();
  if (!finite(r.amplitude) || !finite(r.noise_density) || !finite(r.noise_rms) ||
      !finite(r.offset) || !finite(r.spur_frequency))
    fail(who, ": a figure is past the largest double (amplitude ", r.amplitude,
         ", noise density ", r.noise_density, " unit^2/Hz, noise rms ", r.noise_rms,
         "); scale the samples down");
  return r;
}


// The four-parameter least-squares sine of x (IEEE Std 1241): offset,
// amplitude, phase and frequency that minimise the sum of squared residuals,
// by Gauss-Newton steps (halved while one would raise the sum) from the
// three-parameter fit at the start frequency: the strongest of tones(x, rate,
// 1), or `frequency` (Hz) when given. Each step is one pass over the
// record; a fit takes a handful. full_scale_range: the converter's
// peak-to-peak input range for enob, 0 for none (enob NaN). Throws
// ondrel::error for a rate not positive and finite, fewer than 8 samples, a
// sample that is not finite, silence, no tone to start from, a frequency not
// between 0 and Nyquist, and a full_scale_range negative or not finite.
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
  if (frequency == 0) {
    const std::vector<tone> found = tones(x, rate, 1);
    if (found.empty()) fail(who, ": no tone to start from (the samples hold no sinusoid)");
    frequency = found[0].frequency;
  }
  const std::size_t size = x.size();
  const double n = static_cast<double>(size), centre = (n - 1) / 2;
  const int e = magnitudeExponent(x);
  std::vector<double> scaled(size);
  for (std::size_t j = 0; j < size; ++j) scaled[j] = std::ldexp(x[j], -e);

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
  r.enob = full_scale_range > 0
               ? std::log2(full_scale_range) - e - std::log2(rms * std::sqrt(12.0))
               : std::numeric_limits<double>::quiet_NaN();
  if (!finite(r.amplitude) || !finite(r.offset) || !finite(r.frequency))
    fail(who, ": a figure is past the largest double; scale the samples down");
  return r;
}

}  // inline namespace v1
}  // namespace ondrel

#endif  // ONDREL_ANALYSIS_SINE_H
