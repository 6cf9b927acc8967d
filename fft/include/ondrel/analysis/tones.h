// Peaks as scipy.signal.find_peaks picks them, and tones read finer than a
// bin.
#ifndef ONDREL_ANALYSIS_TONES_H
#define ONDREL_ANALYSIS_TONES_H

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <string>
#include <vector>

#include <ondrel/analysis/common.h>
#include <ondrel/analysis/windows.h>
#include <ondrel/spectrum.h>

namespace ondrel {
inline namespace v1 {

namespace detail {

// numpy's default argsort, step for step: quicksort with a median of three,
// insertion sort for 16 or fewer, heapsort past a depth of 2 log2(n). It is
// not stable, and scipy.signal.find_peaks visits equal peaks in the order it
// leaves them, so only the same steps keep the same one of two equal peaks
// (up to 16 peaks, the later; beyond, whichever its partitions put later).
inline void numpyHeapsort(const double* v, std::size_t* first, std::size_t n) {
  std::size_t* a = first - 1;  // a[1] .. a[n], as numpy indexes its heap
  const auto sift = [&](std::size_t i, std::size_t top, std::size_t size) {
    for (std::size_t j = 2 * i; j <= size; j *= 2) {
      if (j < size && v[a[j]] < v[a[j + 1]]) ++j;
      if (!(v[top] < v[a[j]])) break;
      a[i] = a[j];
      i = j;
    }
    a[i] = top;
  };
  for (std::size_t l = n / 2; l > 0; --l) sift(l, a[l], n);
  for (; n > 1; --n) {
    const std::size_t top = a[n];
    a[n] = a[1];
    sift(1, top, n - 1);
  }
}

inline std::vector<std::size_t> numpyArgsort(const std::vector<double>& v) {
  std::vector<std::size_t> order(v.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (order.size() < 2) return order;
  const auto less = [&](std::size_t a, std::size_t b) { return v[a] < v[b]; };
  struct Range {
    std::size_t* l;
    std::size_t* r;
    int depth;
  };
  std::vector<Range> stack;
  std::size_t* pl = order.data();
  std::size_t* pr = pl + order.size() - 1;
  int depth = 0;
  for (std::size_t m = order.size(); m > 1; m >>= 1) depth += 2;
  for (;;) {
    if (depth < 0) {
      numpyHeapsort(v.data(), pl, static_cast<std::size_t>(pr - pl + 1));
    } else {
      while (pr - pl > 15) {
        std::size_t* pm = pl + ((pr - pl) >> 1);
        if (less(*pm, *pl)) std::swap(*pm, *pl);
        if (less(*pr, *pm)) std::swap(*pr, *pm);
        if (less(*pm, *pl)) std::swap(*pm, *pl);
        const std::size_t pivot = *pm;
        std::size_t* pi = pl;
        std::size_t* pj = pr - 1;
        std::swap(*pm, *pj);
        for (;;) {
          do ++pi; while (less(*pi, pivot));
          do --pj; while (less(pivot, *pj));
          if (pi >= pj) break;
          std::swap(*pi, *pj);
        }
        std::swap(*pi, *(pr - 1));
        // The larger part waits; the smaller is sorted next.
        if (pi - pl < pr - pi) {
          stack.push_back({pi + 1, pr, --depth});
          pr = pi - 1;
        } else {
          stack.push_back({pl, pi - 1, --depth});
          pl = pi + 1;
        }
      }
      for (std::size_t* pi = pl + 1; pi <= pr; ++pi) {
        const std::size_t vi = *pi;
        std::size_t* pj = pi;
        for (; pj > pl && less(vi, *(pj - 1)); --pj) *pj = *(pj - 1);
        *pj = vi;
      }
    }
    if (stack.empty()) break;
    pl = stack.back().l;
    pr = stack.back().r;
    depth = stack.back().depth;
    stack.pop_back();
  }
  return order;
}

}  // namespace detail

// scipy.signal.find_peaks with height and distance: the local maxima of
// `values` (a plateau counts once, at its middle; the first and last value
// never count), those at least `height`, thinned so that no two lie closer
// than `distance` indices, the higher kept; of equal ones, the one scipy
// keeps (see numpyArgsort). Indices ascending. NaN is never a peak. Throws
// for distance 0.
inline std::vector<std::size_t> find_peaks(const std::vector<double>& values,
                                           double height = -HUGE_VAL, std::size_t distance = 1) {
  if (distance < 1) detail::fail("find_peaks: distance must be at least 1");
  std::vector<std::size_t> peaks;
  const std::size_t n = values.size();
  for (std::size_t i = 1; i + 1 < n; ++i) {
    if (!(values[i - 1] < values[i])) continue;
    std::size_t ahead = i + 1;
    while (ahead + 1 < n && values[ahead] == values[i]) ++ahead;
    if (values[ahead] < values[i]) {
      const std::size_t mid = (i + ahead - 1) / 2;
      if (values[mid] >= height) peaks.push_back(mid);
      i = ahead;
    }
  }
  if (distance == 1 || peaks.size() < 2) return peaks;
  std::vector<double> heights(peaks.size());
  for (std::size_t i = 0; i < peaks.size(); ++i) heights[i] = values[peaks[i]];
  const std::vector<std::size_t> order = detail::numpyArgsort(heights);
  std::vector<char> keep(peaks.size(), 1);
  for (std::size_t r = order.size(); r-- > 0;) {
    const std::size_t j = order[r];
    if (!keep[j]) continue;
    for (std::size_t k = j; k-- > 0 && peaks[j] - peaks[k] < distance;) keep[k] = 0;
    for (std::size_t k = j + 1; k < peaks.size() && peaks[k] - peaks[j] < distance; ++k)
      keep[k] = 0;
  }
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < peaks.size(); ++i)
    if (keep[i]) kept.push_back(peaks[i]);
  return kept;
}

// x[j] ~ amplitude * cos(2 pi frequency j / rate + phase), phase in radians
// in (-pi, pi]. phase defaults to 0 so that code writing
// tone{frequency, amplitude}, from before tones had a phase, compiles
// without a warning of a missing initialiser.
struct tone {
  double frequency;
  double amplitude;
  double phase = 0;
};

namespace detail {

// The transform of the periodic Hann window of n points at an offset of nu
// bins from a tone, relative to its value at nu = 0 (n / 2): exact for the
// discrete window, with the phase of every term.
inline std::complex<double> hannResponse(double nu, double n) {
  // sin(pi v) / sin(pi v / n), n at v = 0; the numerator of v = nu +- 1 is
  // -sin(pi nu), so one sine serves all three. sin(pi nu) from nu less its
  // nearest whole number: pi nu itself, rounded, would lose the sine's
  // every digit near a whole nu, where a tone on a bin puts it.
  const double whole = std::round(nu), rest = nu - whole;
  const double top = std::fmod(whole, 2.0) == 0 ? std::sin(kPi * rest) : -std::sin(kPi * rest);
  const auto dirichlet = [n](double v, double numerator) {
    const double den = std::sin(kPi * v / n);
    return std::abs(den) < 1e-300 ? n * std::cos(kPi * v) / std::cos(kPi * v / n) : numerator / den;
  };
  const std::complex<double> turn = std::polar(1.0, kPi / n);
  const std::complex<double> linear = std::polar(1.0, kPi * nu * (n - 1) / n);
  return linear *
         (0.5 * dirichlet(nu, top) + 0.25 * std::conj(turn) * dirichlet(nu + 1, -top) +
          0.25 * turn * dirichlet(nu - 1, -top)) /
         (n / 2);
}

// One tone as the windowed DFT sees it: the complex amplitude c of its
// positive-frequency half (x = c e^{i w t} + conj(c) e^{-i w t}) and its
// frequency in bins.
struct ToneFit {
  double bin;
  std::complex<double> c;
};

// Past this many bins the Hann window's leakage is below 6e-13 of the tone,
// far under the level at which a peak can count as a tone at all (1e-10 of
// the strongest bin): tones farther apart are not compared, which keeps many
// tones in a long signal quick. The margin is wide because where the
// leakage left out ends, the residual steps, and a step of several tones'
// leakage at once would be a peak of its own.
// A weaker tone's leakage falls under that level of the strongest sooner,
// as its amplitude over the cube of the distance: `tail`, the strongest
// bin over kReach cubed, says where.
constexpr double kReach = 8192;

inline double reachOf(std::complex<double> c, double tail) {
  return tail > 0 ? std::min(kReach, std::cbrt(std::abs(c) / tail)) : kReach;
}

// What a tone at `bin` with complex amplitude c puts into bin k, relative
// to n / 2; 0 where it is past its reach. The DFT's bins are periodic in n,
// so the distance is taken round the circle: a mirror image at -f lies near
// the bins of a tone close to Nyquist.
inline std::complex<double> leakage(std::complex<double> c, double bin, double k, double n,
                                     double tail = 0) {
  const double apart = bin - k;
  const double a = std::abs(apart - n * std::round(apart / n));
  const double least = tail * a * a * a;
  return a > kReach || std::norm(c) < least * least ? 0.0 : c * hannResponse(apart, n);
}

// What `fit` and its mirror image put into bin k of the windowed sums.
inline std::complex<double> contribution(const ToneFit& fit, double k, double n, double tail = 0) {
  return leakage(fit.c, fit.bin, k, n, tail) + leakage(std::conj(fit.c), -fit.bin, k, n, tail);
}

// Takes what `fit` and its mirror image put into the bins from `bins`:
// only the bins within its reach of either, each once.
inline void subtract(const ToneFit& fit, std::vector<std::complex<double>>& bins, double n,
                     double tail = 0) {
  const double reach = reachOf(fit.c, tail);
  const auto from = [](double v) { return static_cast<std::size_t>(std::max(0.0, std::ceil(v))); };
  const std::size_t lo = from(fit.bin - reach);
  const std::size_t hi = std::min(bins.size(), from(std::floor(fit.bin + reach)) + 1);
  for (std::size_t k = lo; k < hi; ++k) bins[k] -= contribution(fit, static_cast<double>(k), n, tail);
  // The mirror image wraps round to the bins near Nyquist.
  for (std::size_t k = std::max(hi, from(n - fit.bin - reach)); k < bins.size(); ++k)
    bins[k] -= contribution(fit, static_cast<double>(k), n, tail);
}

// The tone at peak bin k from bins k - 1, k, k + 1 (relative to n / 2):
// the offset from k solves |H(d - 1)| / |H(d)| = |X[k+1]| / |X[k]| (towards
// the larger neighbour), the exact neighbour ratio of the discrete Hann
// window, by bisection; then c = X[k] / H(d).
inline ToneFit fitTone(const std::complex<double> (&bin)[3], std::size_t k, double n) {
  const double centre = std::abs(bin[1]);
  const bool right = std::abs(bin[2]) >= std::abs(bin[0]);
  const double ratio = std::min(1.0, std::abs(bin[right ? 2 : 0]) / centre);
  double lo = 0, hi = 0.5;
  // |H(d - 1)| / |H(d)| rises from 1/2 at d = 0 to 1 at d = 1/2.
  for (int i = 0; i < 60; ++i) {
    const double d = (lo + hi) / 2;
    (std::abs(hannResponse(d - 1, n)) / std::abs(hannResponse(d, n)) < ratio ? lo : hi) = d;
  }
  const double d = (lo + hi) / 2 * (right ? 1 : -1);
  return {static_cast<double>(k) + d, bin[1] / hannResponse(d, n)};
}

}  // namespace detail

// The `count` strongest sinusoids of x, strongest first, with frequency (in
// the unit of rate), amplitude and phase. They are read from the periodic
// Hann spectrum with the window's exact neighbour-ratio interpolation, then
// refined so that each tone's estimate excludes the others' leakage and its
// own mirror image: noise-free cosines 4 or more bins from DC and Nyquist
// and 10 or more bins apart come out to within rounding (measured: 1e-11
// bins, 1e-13 of the amplitude, 2e-10 rad); noise limits real signals.
// A peak is judged on what is left of it once the leakage of the stronger
// tones is subtracted: what that leakage explains to within 1e-10 of the
// strongest bin (rounding noise) is a window sidelobe, never a tone, so one
// cosine gives one tone whatever count is; what it does not explain is a
// tone, however far under the sidelobes of a stronger one (a tone 80 dB
// down 8 bins from a strong one), except within two bins of a stronger tone,
// where the window cannot tell two tones apart. DC and Nyquist are never
// reported, nor a tone whose amplitude is under the smallest double (the
// rounding noise of subnormal samples). count 0 gives none. One transform on the one-shot
// path. Throws for a rate not positive and finite and for samples that are
// not finite.
inline std::vector<tone> tones(const std::vector<double>& x, double rate, std::size_t count) {
  detail::requireRate("tones", rate);
  detail::requireFiniteSamples("tones", x.data(), x.size());
  std::vector<tone> result;
  if (count == 0 || x.size() < 4) return result;
  const std::size_t size = x.size();
  const double n = static_cast<double>(size);
  const std::vector<double> w = windows::hann(size);
  const int e = detail::magnitudeExponent(x);
  const double down = std::ldexp(1.0, -e);
  std::vector<double> y(size);
  for (std::size_t j = 0; j < size; ++j) y[j] = w[j] * (x[j] * down);
  // The core's 2/N makes these the DFT sums relative to n / 2, the Hann
  // window's sum, as hannResponse is: a tone of amplitude A at bin k shows
  // as A / 2 there.
  const std::vector<std::complex<double>> s = spectrum(y);
  const std::size_t bins = s.size();
  double strongest = 0;
  for (const auto& v : s) strongest = std::max(strongest, std::abs(v));
  if (!(strongest > 0)) return result;
  const double rounding = strongest * 1e-10;
  const double tail = strongest / (detail::kReach * detail::kReach * detail::kReach);

  std::vector<detail::ToneFit> fits;
  std::vector<std::size_t> at;  // each fit's peak bin
  // Each tone again from its three bins less what the other tones and every
  // mirror image put there, until the estimates settle. Without the others a
  // tone near half a bin may peak at the neighbouring bin instead: the fit
  // then moves there.
  const auto own = [&](std::size_t i, std::size_t k) {
    const double kk = static_cast<double>(k);
    std::complex<double> v = s[k] - detail::leakage(std::conj(fits[i].c), -fits[i].bin, kk, n, tail);
    for (std::size_t o = 0; o < fits.size(); ++o)
      if (o != i) v -= detail::contribution(fits[o], kk, n, tail);
    return v;
  };
  const auto refine = [&] {
    for (int round = 0; round < 4; ++round) {
      for (std::size_t i = 0; i < fits.size(); ++i) {
        std::complex<double> near[3] = {own(i, at[i] - 1), own(i, at[i]), own(i, at[i] + 1)};
        if (std::abs(near[0]) > std::abs(near[1]) && at[i] > 1) {
          --at[i];
          near[2] = near[1];
          near[1] = near[0];
          near[0] = own(i, at[i] - 1);
        } else if (std::abs(near[2]) > std::abs(near[1]) && at[i] + 2 < bins) {
          ++at[i];
          near[0] = near[1];
          near[1] = near[2];
          near[2] = own(i, at[i] + 1);
        }
        fits[i] = detail::fitTone(near, at[i], n);
      }
    }
  };

  // A weak tone on the slope of a strong one need not be a peak of the
  // spectrum at all, only of what is left once the strong one is taken
  // out: so the tones are found in passes, each over the residual that the
  // refined tones of the passes before leave. Within a pass the new tones
  // are not refined yet: a peak their leakage could have made (it is at
  // most the sum of their leakage's magnitudes there, and that sum is known
  // only roughly, so up to twice it) waits for the next pass instead of
  // being judged on estimates, and a peak clear of it is fitted with their
  // estimated leakage taken out of its bins (else a weak tone beside a
  // strong one, which can make two peaks, could be fitted twice). A tone
  // found later may be stronger than one found before: once count are
  // found, the weakest gives way to a stronger one.
  const double lowest = std::abs(detail::hannResponse(0.5, n));  // a tone's peak bin is at least this of it
  std::vector<std::complex<double>> residual(bins);
  std::vector<double> magnitude(bins);
  for (int pass = 0; pass < 16; ++pass) {
    residual = s;
    for (const auto& f : fits) detail::subtract(f, residual, n, tail);
    for (std::size_t k = 0; k < bins; ++k) magnitude[k] = std::abs(residual[k]);
    // The peaks strongest first (of equal ones the lower), one at a time: a
    // pass that has count tones already stops after a few.
    std::vector<std::size_t> peaks = find_peaks(magnitude, rounding);
    const auto weaker = [&](std::size_t a, std::size_t b) {
      return magnitude[a] < magnitude[b] || (magnitude[a] == magnitude[b] && a > b);
    };
    std::make_heap(peaks.begin(), peaks.end(), weaker);
    std::size_t settled = fits.size();  // those of the passes before; the rest are new
    std::size_t added = 0;
    for (auto end = peaks.end(); end != peaks.begin(); --end) {
      std::pop_heap(peaks.begin(), end, weaker);
      const std::size_t k = *(end - 1);
      std::size_t weakest = 0;
      for (std::size_t i = 1; i < fits.size(); ++i)
        if (std::abs(fits[i].c) < std::abs(fits[weakest].c)) weakest = i;
      if (fits.size() == count && magnitude[k] <= lowest * std::abs(fits[weakest].c)) break;
      const double kk = static_cast<double>(k);
      bool taken = false;
      double fresh = 0;
      for (std::size_t i = 0; i < fits.size() && !taken; ++i) {
        taken = std::abs(fits[i].bin - kk) < 2;
        if (i >= settled)
          fresh += std::abs(detail::leakage(fits[i].c, fits[i].bin, kk, n, tail)) +
                   std::abs(detail::leakage(fits[i].c, -fits[i].bin, kk, n, tail));
      }
      if (taken || 2 * fresh >= magnitude[k]) continue;
      std::complex<double> near[3] = {residual[k - 1], residual[k], residual[k + 1]};
      for (std::size_t i = settled; i < fits.size(); ++i)
        for (std::size_t j = 0; j < 3; ++j)
          near[j] -= detail::contribution(fits[i], kk + static_cast<double>(j) - 1, n, tail);
      const detail::ToneFit fit = detail::fitTone(near, k, n);
      if (fits.size() == count) {
        if (!(std::abs(fit.c) > std::abs(fits[weakest].c))) continue;
        fits.erase(fits.begin() + static_cast<std::ptrdiff_t>(weakest));
        at.erase(at.begin() + static_cast<std::ptrdiff_t>(weakest));
        if (weakest < settled) --settled;
      }
      fits.push_back(fit);
      at.push_back(k);
      ++added;
    }
    if (added == 0) break;
    refine();
  }
  for (const auto& f : fits) {
    const double amplitude = std::ldexp(2 * std::abs(f.c), e);
    // arg is -pi for a negative real part and an imaginary part of -0.
    const double phase = std::arg(f.c) == -detail::kPi ? detail::kPi : std::arg(f.c);
    // Subnormal samples are scaled up exactly, but the quantisation noise
    // of their few bits reads as tones whose amplitude is under the
    // smallest double: no tone is better than one of amplitude 0.
    if (amplitude > 0) result.push_back({f.bin * rate / n, amplitude, phase});
  }
  std::stable_sort(result.begin(), result.end(),
                   [](const tone& a, const tone& b) { return a.amplitude > b.amplitude; });
  return result;
}

}  // inline namespace v1
}  // namespace ondrel

#endif  // ONDREL_ANALYSIS_TONES_H
