// Spectral analysis over ONDRELDLL: windows, amplitude readings, power
// spectral densities as scipy.signal computes them, spectrograms, streaming
// averages in constant memory, peaks, and tone estimates finer than a bin.
//
//     #include <ondrel/analysis.h>
//
//     auto w = ondrel::windows::flattop(x.size());
//     auto a = ondrel::amplitude_spectrum(x, w);          // a tone of amplitude A reads A
//     auto psd = ondrel::welch(x, 48000.0);               // V^2/Hz, Hann 256, 50 % overlap
//     auto found = ondrel::tones(x, 48000.0, 3);          // frequency and amplitude of 3 tones
//
//     ondrel::Welch stream(48000.0);                      // plans once
//     while (read(chunk)) stream.push(chunk);             // any chunk sizes, constant memory
//     auto average = stream.result();                     // == welch() of everything pushed
//
// Scaling. The core and <ondrel/spectrum.h> scale every bin by 2/N, DC and
// Nyquist included. The power spectra here (welch, periodogram, spectrogram,
// Welch, Spectrogram) follow scipy.signal instead: |X[k]|^2 times
// 1 / (rate * sum(w^2)) (density, V^2/Hz) or 1 / sum(w)^2 (spectrum, V^2),
// doubled for the one-sided spectrum on every bin except DC and, for even
// nfft, the Nyquist bin, which have no mirror image. So a cosine of
// amplitude A shows in the spectrum scaling as A^2 / 2 (its mean power), a
// constant c, undetrended, as c^2 at DC. amplitude_spectrum keeps the core's
// reading instead: 2 / sum(w) on every bin, so an interior tone of amplitude
// A reads A, and DC reads twice the mean.
//
// Cost. welch, spectrogram, Welch and Spectrogram make one reusable plan of
// nfft samples per call or per object (FFTW_MEASURE through the core) and
// never plan per segment. The first call at a size in a process pays that
// planning: measured here, about 50 ms at nfft 256 and 0.2 s at 4096, 15 to
// 60 times the rest of a welch() of 10 s of 44.1 kHz samples. Later plans
// of that size reuse FFTW's wisdom and start quickly. amplitude_spectrum, periodogram and
// tones make one transform and use the one-shot path (FFTW_ESTIMATE), which
// plans in microseconds to milliseconds even for millions of samples.
//
// Errors: ondrel::error with a message naming the function and what is wrong
// (window size 0 or longer than the signal, overlap not below the window
// size, nfft below the window size or above 2147483647, a rate not positive
// and finite, a window of the wrong length, all zero or not finite, a sample
// that is not finite, named by its index). A call that throws has written
// nothing into the caller's objects. std::bad_alloc passes through.
//
// Threads: the free functions are safe from any thread. A Welch or
// Spectrogram object runs one call at a time; distinct objects may run on
// distinct threads at once.
//
// Needs C++14, as <ondrel/spectrum.h>.
#ifndef ONDREL_ANALYSIS_H
#define ONDREL_ANALYSIS_H

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <ondrel/spectrum.h>

namespace ondrel {
inline namespace v1 {

// "Not given": the default overlap of the option structs below.
static constexpr std::size_t npos = static_cast<std::size_t>(-1);

// Periodic windows ("DFT-even", scipy's sym=False) are the ones for spectral
// analysis: their n values are the first n of a symmetric window of n + 1.
// Symmetric ones (sym=True) are for filter design.
enum class symmetry { periodic, symmetric };

namespace detail {

constexpr double kPi = 3.14159265358979323846;

template <class... Parts>
std::string message(const Parts&... parts) {
  std::ostringstream out;
  out.precision(10);
  using expand = int[];
  (void)expand{0, ((void)(out << parts), 0)...};
  return out.str();
}

template <class... Parts>
[[noreturn]] void fail(const Parts&... parts) {
  throw error(message(parts...));
}

inline bool finite(double v) { return std::isfinite(v); }

inline void requireRate(const char* who, double rate) {
  if (!(rate > 0) || !finite(rate)) fail(who, ": rate must be positive and finite, not ", rate);
}

// The index of the first value that is not finite, or npos. A value is NaN
// or infinite when its exponent bits are all ones; adding one to them then
// carries into the sign bit. Integer operations without branches let the
// compiler vectorise the scan; the index is looked for only once one is
// found.
// Whether all n values at x are finite, calling each(i) for every i on the
// way, so that a copy can share the pass.
template <class Each>
bool allFinite(const double* x, std::size_t n, Each&& each) {
  const std::uint64_t exponent = 0x7ff0000000000000u, one = 0x0010000000000000u;
  std::uint64_t carried = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t bits;
    std::memcpy(&bits, x + i, sizeof bits);
    carried |= (bits & exponent) + one;
    each(i);
  }
  return !(carried >> 63);
}

inline std::size_t firstNonFinite(const double* x, std::size_t n) {
  if (allFinite(x, n, [](std::size_t) {})) return npos;
  for (std::size_t i = 0; i < n; ++i)
    if (!finite(x[i])) return i;
  return npos;
}

// Copies n values from x to out and tells whether all were finite, in one
// pass.
inline bool copyFinite(const double* x, std::size_t n, double* out) {
  return allFinite(x, n, [x, out](std::size_t i) { out[i] = x[i]; });
}

inline void requireFiniteSamples(const char* who, const double* x, std::size_t n,
                                 std::size_t offset = 0) {
  const std::size_t bad = firstNonFinite(x, n);
  if (bad != npos) fail(who, ": sample ", offset + bad, " is not finite (", x[bad], ")");
}

// A window that can scale a spectrum: values finite, not all zero.
inline void requireUsableWindow(const char* who, const std::vector<double>& w) {
  if (w.empty()) fail(who, ": window size 0");
  const std::size_t bad = firstNonFinite(w.data(), w.size());
  if (bad != npos) fail(who, ": window value ", bad, " is not finite (", w[bad], ")");
  if (std::all_of(w.begin(), w.end(), [](double v) { return v == 0; }))
    fail(who, ": window is all zero");
}

// Sums added as numpy adds them (pairwise, eight running sums, blocks of
// 8192), so that a mean removed from a segment is scipy's to the last bit:
// with a large mean, the low bins are its difference from the samples, and
// any other order of additions would show there. The eight sums also keep
// the loop from waiting on each addition in turn.
inline double pairwiseSum(const double* x, std::size_t n) {
  if (n < 8) {
    double s = 0;
    for (std::size_t i = 0; i < n; ++i) s += x[i];
    return s;
  }
  if (n <= 128) {
    double r[8];
    for (int j = 0; j < 8; ++j) r[j] = x[j];
    std::size_t i = 8;
    for (; i < n - n % 8; i += 8)
      for (int j = 0; j < 8; ++j) r[j] += x[i + static_cast<std::size_t>(j)];
    double s = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) s += x[i];
    return s;
  }
  std::size_t half = n / 2;
  half -= half % 8;
  return pairwiseSum(x, half) + pairwiseSum(x + half, n - half);
}

inline double sum(const double* x, std::size_t n) {
  double s = 0;
  for (std::size_t i = 0; i < n; i += 8192) s += pairwiseSum(x + i, std::min<std::size_t>(8192, n - i));
  return s;
}

inline double sum(const std::vector<double>& v) { return sum(v.data(), v.size()); }

inline double sumOfSquares(const std::vector<double>& v) {
  std::vector<double> squares(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) squares[i] = v[i] * v[i];
  return sum(squares);
}

// The binary exponent of the largest |x[j]| (0 for silence, at least -1000
// so that 2^-e stays finite). Samples times 2^-e lie below 1 in magnitude,
// so a transform of them cannot overflow even for samples near the largest
// double, and the scaling is exact, as a power of two only shifts exponents:
// a reading times 2^e is the unscaled one wherever that does not overflow.
inline int magnitudeExponent(const std::vector<double>& x) {
  double top = 0;
  for (double v : x) top = std::max(top, std::fabs(v));
  int e = 0;
  std::frexp(top, &e);
  return std::max(e, -1000);
}

// Each window is computed as scipy.signal.windows computes it, so that the
// two agree to rounding: M points of the symmetric window, the first n of
// M = n + 1 for a periodic one.
inline double extended(std::size_t n, symmetry s) {
  return static_cast<double>(n) + (s == symmetry::periodic ? 1.0 : 0.0);
}

// sum_k a[k] cos(k * t), t running from -pi to pi over M points.
inline std::vector<double> generalCosine(std::size_t n, std::initializer_list<double> a,
                                         symmetry s) {
  std::vector<double> w(n, 1.0);
  if (n <= 1) return w;
  const double m = extended(n, s), step = 2 * kPi / (m - 1);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) == m - 1 ? kPi : static_cast<double>(i) * step - kPi;
    double v = 0;
    double k = 0;
    for (double ak : a) v += ak * std::cos(k++ * t);
    w[i] = v;
  }
  return w;
}

// The modified Bessel function I0, by its power series sum ((x/2)^k / k!)^2:
// every term is positive, so the sum is accurate to rounding.
inline double besselI0(double x) {
  const double q = x * x / 4;
  double term = 1, total = 1;
  for (double k = 1; term > total * 1e-17; ++k) {
    term *= q / (k * k);
    total += term;
  }
  return total;
}

}  // namespace detail

namespace windows {

// All ones: no window. Its spectrum is the core's.
inline std::vector<double> boxcar(std::size_t n) { return std::vector<double>(n, 1.0); }

inline std::vector<double> hann(std::size_t n, symmetry s = symmetry::periodic) {
  return detail::generalCosine(n, {0.5, 0.5}, s);
}

inline std::vector<double> hamming(std::size_t n, symmetry s = symmetry::periodic) {
  return detail::generalCosine(n, {0.54, 0.46}, s);
}

inline std::vector<double> blackman(std::size_t n, symmetry s = symmetry::periodic) {
  return detail::generalCosine(n, {0.42, 0.50, 0.08}, s);
}

// scipy's 'blackmanharris': the 4-term, -92 dB window.
inline std::vector<double> blackman_harris(std::size_t n, symmetry s = symmetry::periodic) {
  return detail::generalCosine(n, {0.35875, 0.48829, 0.14128, 0.01168}, s);
}

inline std::vector<double> nuttall(std::size_t n, symmetry s = symmetry::periodic) {
  return detail::generalCosine(n, {0.3635819, 0.4891775, 0.1365995, 0.0106411}, s);
}

// For amplitude readings: a tone anywhere between two bins reads within
// about 0.01 dB of its amplitude.
inline std::vector<double> flattop(std::size_t n, symmetry s = symmetry::periodic) {
  return detail::generalCosine(
      n, {0.21557895, 0.41663158, 0.277263158, 0.083578947, 0.006947368}, s);
}

// Triangular, zero at both ends of the symmetric form.
inline std::vector<double> bartlett(std::size_t n, symmetry s = symmetry::periodic) {
  std::vector<double> w(n, 1.0);
  if (n <= 1) return w;
  const double m1 = detail::extended(n, s) - 1;
  for (std::size_t i = 0; i < n; ++i) {
    const double k = static_cast<double>(i);
    w[i] = k <= m1 / 2 ? 2.0 * k / m1 : 2.0 - 2.0 * k / m1;
  }
  return w;
}

// I0(beta sqrt(1 - ((i - a) / a)^2)) / I0(beta), a = (M - 1) / 2. beta 0 is
// the boxcar; larger beta trades a wider main lobe for lower sidelobes.
// Throws when beta is not finite or so large that I0 overflows (|beta|
// above about 713.9; scipy's I0 overflows from 709.8 and gives NaN there).
inline std::vector<double> kaiser(std::size_t n, double beta, symmetry s = symmetry::periodic) {
  if (!detail::finite(beta) || !detail::finite(detail::besselI0(beta)))
    detail::fail("windows::kaiser: beta must be finite and at most about 713.9 in magnitude, not ",
                 beta);
  std::vector<double> w(n, 1.0);
  if (n <= 1) return w;
  const double a = (detail::extended(n, s) - 1) / 2, i0beta = detail::besselI0(beta);
  for (std::size_t i = 0; i < n; ++i) {
    const double r = (static_cast<double>(i) - a) / a;
    w[i] = detail::besselI0(beta * std::sqrt(1 - r * r)) / i0beta;
  }
  return w;
}

// Flat in the middle, cosine tapers over alpha of its length (alpha 0: boxcar,
// alpha 1: hann). Throws when alpha is not finite.
inline std::vector<double> tukey(std::size_t n, double alpha, symmetry s = symmetry::periodic) {
  if (!detail::finite(alpha)) detail::fail("windows::tukey: alpha must be finite, not ", alpha);
  if (n <= 1 || alpha <= 0) return std::vector<double>(n, 1.0);
  if (alpha >= 1) return hann(n, s);
  const double m = detail::extended(n, s);
  const double width = std::floor(alpha * (m - 1) / 2);
  std::vector<double> w(n, 1.0);
  for (std::size_t i = 0; i < n; ++i) {
    const double k = static_cast<double>(i);
    if (k <= width)
      w[i] = 0.5 * (1 + std::cos(detail::kPi * (-1 + 2.0 * k / alpha / (m - 1))));
    else if (k >= m - width - 1)
      w[i] = 0.5 * (1 + std::cos(detail::kPi * (-2.0 / alpha + 1 + 2.0 * k / alpha / (m - 1))));
  }
  return w;
}

// "boxcar", "hann", "hamming", "blackman", "blackmanharris", "nuttall",
// "flattop", "bartlett" (scipy's names); any other name throws ondrel::error
// naming it and listing these.
inline std::vector<double> by_name(const std::string& name, std::size_t n,
                                   symmetry s = symmetry::periodic) {
  if (name == "boxcar") return boxcar(n);
  if (name == "hann") return hann(n, s);
  if (name == "hamming") return hamming(n, s);
  if (name == "blackman") return blackman(n, s);
  if (name == "blackmanharris") return blackman_harris(n, s);
  if (name == "nuttall") return nuttall(n, s);
  if (name == "flattop") return flattop(n, s);
  if (name == "bartlett") return bartlett(n, s);
  detail::fail("windows::by_name: unknown window \"", name,
               "\"; known: boxcar, hann, hamming, blackman, blackmanharris, nuttall, flattop, "
               "bartlett");
}

}  // namespace windows

// sum(w) / n: what a window does to a tone's amplitude. Throws for an empty
// window.
inline double coherent_gain(const std::vector<double>& window) {
  if (window.empty()) detail::fail("coherent_gain: window size 0");
  return detail::sum(window) / static_cast<double>(window.size());
}

// n * sum(w^2) / sum(w)^2: the equivalent noise bandwidth in bins (1 for the
// boxcar, 1.5 for Hann). Throws for an empty window or one that sums to 0.
inline double enbw(const std::vector<double>& window) {
  if (window.empty()) detail::fail("enbw: window size 0");
  const double s = detail::sum(window);
  if (s == 0) detail::fail("enbw: window sums to 0");
  return static_cast<double>(window.size()) * detail::sumOfSquares(window) / (s * s);
}

// The bins(n) values |sum_j w[j] x[j] exp(-2 pi i k j / n)| * 2 / sum(w):
// the core's 2/N with N replaced by sum(w), so an interior tone of amplitude
// A reads A (boxcar: exactly |spectrum(x)|; flattop: within 0.01 dB anywhere
// between bins). One transform on the one-shot path. Throws for an empty
// signal, a window of another length or one that sums to 0, and samples that
// are not finite.
inline std::vector<double> amplitude_spectrum(const std::vector<double>& x,
                                              const std::vector<double>& window) {
  const char* who = "amplitude_spectrum";
  if (x.empty()) detail::fail(who, ": the signal is empty");
  if (window.size() != x.size())
    detail::fail(who, ": window of ", window.size(), " samples does not match the signal (",
                 x.size(), " samples)");
  detail::requireUsableWindow(who, window);
  detail::requireFiniteSamples(who, x.data(), x.size());
  const double total = detail::sum(window);
  if (total == 0) detail::fail(who, ": window sums to 0");
  const int e = detail::magnitudeExponent(x);
  const double down = std::ldexp(1.0, -e);
  std::vector<double> y(x.size());
  for (std::size_t j = 0; j < x.size(); ++j) y[j] = window[j] * (x[j] * down);
  const auto s = spectrum(y);
  // Exactly 1 for the boxcar, whose sum is n.
  const double ratio = static_cast<double>(x.size()) / total;
  std::vector<double> a(s.size());
  for (std::size_t k = 0; k < s.size(); ++k) a[k] = std::ldexp(std::abs(s[k]) * ratio, e);
  return a;
}

// Power spectra, as scipy.signal.welch, periodogram and spectrogram compute
// them (return_onesided=True); see the top of this header for the scaling.
enum class scaling { density, spectrum };  // V^2/Hz, or V^2
enum class detrend { none, constant, linear };
enum class average { mean, median };

struct welch_options {
  std::vector<double> window;  // empty: periodic Hann of 256 (scipy's default)
  std::size_t overlap = npos;  // npos: window size / 2
  std::size_t nfft = 0;        // 0: window size; larger zero-pads
  ondrel::detrend detrend = ondrel::detrend::constant;
  ondrel::scaling scaling = ondrel::scaling::density;
  ondrel::average average = ondrel::average::mean;
};

struct power_spectrum {
  std::vector<double> frequencies;  // k * rate / nfft, k = 0 .. nfft / 2
  std::vector<double> power;        // one value per frequency
  std::size_t segments;             // how many segments were averaged
};

struct spectrogram_options {   // scipy.signal.spectrogram's defaults
  std::vector<double> window;  // empty: periodic Tukey(256, 0.25)
  std::size_t overlap = npos;  // npos: window size / 8
  std::size_t nfft = 0;        // 0: window size; larger zero-pads
  ondrel::detrend detrend = ondrel::detrend::constant;
  ondrel::scaling scaling = ondrel::scaling::density;
};

struct spectrogram_result {
  std::vector<double> frequencies;         // k * rate / nfft
  std::vector<double> times;               // segment centres, in the unit of 1 / rate
  std::vector<std::vector<double>> power;  // power[t][f]
};

namespace detail {

// The least-squares line c + b * j through l samples (b = 0 for a constant
// trend, both 0 for none), as scipy.signal.detrend removes it.
struct Trend {
  double c = 0, b = 0;
};

inline Trend trendOf(const double* x, std::size_t l, ondrel::detrend d) {
  Trend t;
  if (d == ondrel::detrend::none) return t;
  t.c = sum(x, l) / static_cast<double>(l);
  if (d == ondrel::detrend::linear && l > 1) {
    const double mid = static_cast<double>(l - 1) / 2, ll = static_cast<double>(l);
    double sjx = 0;
    for (std::size_t j = 0; j < l; ++j) sjx += (static_cast<double>(j) - mid) * (x[j] - t.c);
    t.b = sjx / (ll * (ll * ll - 1) / 12);
    t.c -= t.b * mid;
  }
  return t;
}

// y[j] = w[j] (x[j] - trend(j)) for the l samples at x.
inline void detrendAndWindow(const double* x, const double* w, std::size_t l, const Trend& t,
                             double* y) {
  if (t.b == 0) {
    for (std::size_t j = 0; j < l; ++j) y[j] = w[j] * (x[j] - t.c);
  } else {
    for (std::size_t j = 0; j < l; ++j) y[j] = w[j] * (x[j] - (t.c + t.b * static_cast<double>(j)));
  }
}

// The power of one segment after another: detrend, window, zero-pad to
// nfft, transform, scale. The real DFT runs through one inverse plan on the
// Hartley fold that ForwardPlan uses (see spectrum.h): with p = h[m] and
// q = h[(nfft - m) mod nfft], |X[m]|^2 = (p^2 + q^2) / 2, so the power
// comes from the plan's real output without forming a complex bin.
// Windowing and detrending are fused into the fold.
struct SegmentSettings {
  std::size_t step, nfft;
  double scale;
};

// At least the window's size, and a length the core can transform, checked
// before nfft samples are allocated.
inline void requireNfft(const char* who, std::size_t nfft, std::size_t size) {
  if (nfft < size) fail(who, ": nfft ", nfft, " is shorter than the window (", size, " samples)");
  if (nfft > 2147483647u) fail(who, ": nfft ", nfft, " is more than 2147483647, the longest transform");
}

// The options checked, before anything is planned.
inline SegmentSettings segmentSettings(const char* who, const std::vector<double>& window,
                                       std::size_t overlap, std::size_t nfft, ondrel::scaling s,
                                       double rate) {
  requireRate(who, rate);
  requireUsableWindow(who, window);
  const std::size_t size = window.size();
  if (overlap == npos) overlap = size / 2;
  if (overlap >= size)
    fail(who, ": overlap ", overlap, " must be less than the window size ", size);
  if (nfft == 0) nfft = size;
  requireNfft(who, nfft, size);
  const double scale = s == ondrel::scaling::density ? 1.0 / (rate * sumOfSquares(window))
                                                     : 1.0 / (sum(window) * sum(window));
  return {size - overlap, nfft, scale};
}

class SegmentPower {
public:
  SegmentPower(const char* name, std::vector<double> w, std::size_t overlap, std::size_t nfft,
               ondrel::detrend d, ondrel::scaling s, double rate)
      : SegmentPower(name, segmentSettings(name, w, overlap, nfft, s, rate), std::move(w), d,
                     rate) {}

  std::size_t size() const { return window.size(); }
  std::size_t hop() const { return step; }
  std::size_t nfft() const { return transform.size(); }
  std::size_t binCount() const { return bins(nfft()); }
  const char* name() const { return caller; }
  std::vector<double> frequencies() const { return ondrel::frequencies(nfft(), sampleRate); }
  // Segment i starts at sample i * hop(); its centre, as scipy puts it.
  double time(std::size_t index) const {
    return (static_cast<double>(size()) / 2 + static_cast<double>(index * step)) / sampleRate;
  }

  // Segments of a signal of n samples, as scipy counts them: (n - overlap) / hop.
  std::size_t segmentsIn(std::size_t n) const {
    return n < size() ? 0 : (n - size()) / step + 1;
  }

  // The scaled one-sided power of the size() samples at x, into out[0 ..
  // binCount()), added to what is there when `add`.
  void power(const double* x, double* out, bool add) {
    const std::size_t n = nfft(), l = size(), half = n / 2;
    const Trend t = trendOf(x, l, trend);
    const double* w = window.data();
    const double* h;
    if (l == n && t.b == 0) {
      // The window and a constant trend applied as the fold reads each sample.
      const double c = t.c;
      h = transform.run([x, w, c](std::size_t j) { return w[j] * (x[j] - c); });
    } else {
      // Padded or sloped: the segment is made first (the zeros past l were
      // written once, at construction), then folded as it is.
      detrendAndWindow(x, w, l, t, segment.data());
      const double* y = segment.data();
      h = transform.run([y](std::size_t j) { return y[j]; });
    }
    // Doubled on every bin with a mirror image: all but DC and (even n)
    // Nyquist. (p^2 + q^2) / 2, doubled, is p^2 + q^2.
    const double s = scale;
    const std::size_t paired = (n - 1) / 2;
    if (!add) std::fill(out, out + binCount(), 0.0);
    out[0] += s * (h[0] * h[0]);
    for (std::size_t m = 1; m <= paired; ++m) {
      const double p = h[m], q = h[n - m];
      out[m] += s * (p * p + q * q);
    }
    if (n % 2 == 0 && n > 0) out[half] += s * (h[half] * h[half]);
  }

private:
  // The window by reference: the checks above read it before it moves.
  SegmentPower(const char* name, SegmentSettings settings, std::vector<double>&& w,
               ondrel::detrend d, double rate)
      : caller(name),
        window(std::move(w)),
        trend(d),
        sampleRate(rate),
        step(settings.step),
        scale(settings.scale),
        transform(settings.nfft),
        segment(settings.nfft, 0.0) {}

  const char* caller;
  std::vector<double> window;
  ondrel::detrend trend;
  double sampleRate;
  std::size_t step;
  double scale;
  HartleyTransform transform;
  std::vector<double> segment;  // the detrended, windowed, zero-padded segment
};

inline std::vector<double> windowOr(std::vector<double> given, std::vector<double> (*make)()) {
  return given.empty() ? make() : given;
}
inline std::vector<double> defaultWelchWindow() { return windows::hann(256); }
inline std::vector<double> defaultSpectrogramWindow() { return windows::tukey(256, 0.25); }

inline SegmentPower welchEngine(const char* who, const welch_options& o, double rate) {
  return SegmentPower(who, windowOr(o.window, defaultWelchWindow), o.overlap, o.nfft, o.detrend,
                      o.scaling, rate);
}
inline SegmentPower spectrogramEngine(const char* who, const spectrogram_options& o,
                                      double rate) {
  const std::vector<double> w = windowOr(o.window, defaultSpectrogramWindow);
  const std::size_t overlap = o.overlap == npos ? w.size() / 8 : o.overlap;
  return SegmentPower(who, w, overlap, o.nfft, o.detrend, o.scaling, rate);
}

inline void requireWholeSegment(const SegmentPower& e, std::size_t n) {
  if (n < e.size())
    fail(e.name(), ": window of ", e.size(), " samples is longer than the signal (", n,
         " samples)");
}

// A sample that is not finite makes its segment's DC power NaN or
// infinite (through the mean, or the window's sum), which is otherwise
// only possible for samples so large that their power overflows. So the
// whole signal is scanned only when that power is not finite, and a clean
// signal is read once, by its segments.
inline void requireFiniteIf(bool suspect, const char* who, const std::vector<double>& x) {
  if (suspect) requireFiniteSamples(who, x.data(), x.size());
}

// The samples after the last whole segment, which no segment reads. When
// one is not finite, the whole signal is scanned, so that the error names
// the first such sample, wherever it lies.
inline void requireFiniteTail(const char* who, const SegmentPower& e,
                              const std::vector<double>& x) {
  const std::size_t used = (e.segmentsIn(x.size()) - 1) * e.hop() + e.size();
  if (firstNonFinite(x.data() + used, x.size() - used) != npos)
    requireFiniteSamples(who, x.data(), x.size());
}

// scipy's correction of the median of k exponentially distributed powers to
// their mean: 1 + sum over i = 1 .. (k - 1) / 2 of 1 / (2i + 1) - 1 / (2i).
inline double medianBias(std::size_t k) {
  double b = 1;
  for (std::size_t i = 1; i <= (k - 1) / 2; ++i) {
    const double even = 2.0 * static_cast<double>(i);
    b += 1.0 / (even + 1) - 1.0 / even;
  }
  return b;
}

inline double median(std::vector<double>& v) {
  const std::size_t mid = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
  const double upper = v[mid];
  if (v.size() % 2) return upper;
  const double lower = *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid));
  return (lower + upper) / 2;
}

// Samples pushed in any chunks, cut into the engine's overlapping segments:
// the buffer holds a window and 8192 samples more (two windows for longer
// ones), whatever the stream's length. What a segment leaves for the next
// moves to the front only when the buffer is full, so a chunk of a few
// thousand samples is copied in once and rarely moved.
class SegmentStream {
public:
  explicit SegmentStream(std::size_t size)
      : buffer(size + std::max<std::size_t>(size, 8192)), length(size) {}

  // Calls segment(pointer to size samples) for every segment completed by
  // these samples, in order, and keeps what later segments still need. A
  // sample that is not finite refuses the whole chunk before any of it is
  // used (`who` and `offset`, the chunk's place in the stream, name it): a
  // chunk that fits is checked as it is copied in, a longer one first.
  template <class Segment>
  void push(const char* who, const double* x, std::size_t count, std::size_t offset,
            std::size_t hop, Segment&& segment) {
    if (count > buffer.size() - end && count <= buffer.size() - (end - start)) compact();
    if (count <= buffer.size() - end) {
      if (!copyFinite(x, count, buffer.data() + end)) requireFiniteSamples(who, x, count, offset);
      end += count;
      drain(hop, segment);
      return;
    }
    requireFiniteSamples(who, x, count, offset);
    while (count > 0) {
      if (end == buffer.size()) compact();
      const std::size_t take = std::min(count, buffer.size() - end);
      std::copy(x, x + take, buffer.begin() + static_cast<std::ptrdiff_t>(end));
      end += take;
      x += take;
      count -= take;
      drain(hop, segment);
    }
  }
  void reset() { start = end = 0; }

private:
  // hop <= size, so the next segment starts inside what is held, and what
  // is held after the loop is less than one segment.
  template <class Segment>
  void drain(std::size_t hop, Segment& segment) {
    while (end - start >= length) {
      segment(buffer.data() + start);
      start += hop;
    }
  }
  void compact() {
    std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(start),
              buffer.begin() + static_cast<std::ptrdiff_t>(end), buffer.begin());
    end -= start;
    start = 0;
  }

  std::vector<double> buffer;
  std::size_t length, start = 0, end = 0;
};

}  // namespace detail

// scipy.signal.welch: the signal cut into segments of the window's size,
// `overlap` samples apart from the next one's start... (hop = size -
// overlap), each detrended, windowed, zero-padded to nfft and transformed,
// their powers averaged by mean or by median (divided by scipy's bias
// correction); samples after the last whole segment are not used.
// Frequencies k * rate / nfft. Throws for a signal shorter than the window
// and the other errors listed at the top. One plan per call.
inline power_spectrum welch(const std::vector<double>& x, double rate,
                            const welch_options& options = welch_options()) {
  detail::SegmentPower engine = detail::welchEngine("welch", options, rate);
  detail::requireWholeSegment(engine, x.size());
  const std::size_t segments = engine.segmentsIn(x.size()), bins = engine.binCount();
  detail::requireFiniteTail("welch", engine, x);
  power_spectrum result{engine.frequencies(), std::vector<double>(bins, 0.0), segments};
  if (options.average == average::mean) {
    for (std::size_t i = 0; i < segments; ++i)
      engine.power(x.data() + i * engine.hop(), result.power.data(), i > 0);
    detail::requireFiniteIf(!detail::finite(result.power[0]), "welch", x);
    for (double& p : result.power) p /= static_cast<double>(segments);
    return result;
  }
  std::vector<double> all(segments * bins);
  bool suspect = false;
  for (std::size_t i = 0; i < segments; ++i) {
    engine.power(x.data() + i * engine.hop(), all.data() + i * bins, false);
    suspect = suspect || !detail::finite(all[i * bins]);
  }
  detail::requireFiniteIf(suspect, "welch", x);
  std::vector<double> column(segments);
  const double bias = detail::medianBias(segments);
  for (std::size_t k = 0; k < bins; ++k) {
    for (std::size_t i = 0; i < segments; ++i) column[i] = all[i * bins + k];
    result.power[k] = detail::median(column) / bias;
  }
  return result;
}

// scipy.signal.periodogram: one segment of the whole signal. An empty window
// is the boxcar of x.size(), as scipy's default; a given one must have
// x.size() values. nfft 0 is x.size(); larger zero-pads, smaller throws.
// One transform on the one-shot path.
inline power_spectrum periodogram(const std::vector<double>& x, double rate,
                                  const std::vector<double>& window = {}, std::size_t nfft = 0,
                                  detrend d = detrend::constant, scaling s = scaling::density) {
  const char* who = "periodogram";
  detail::requireRate(who, rate);
  if (x.empty()) detail::fail(who, ": the signal is empty");
  const std::vector<double> w = window.empty() ? windows::boxcar(x.size()) : window;
  if (w.size() != x.size())
    detail::fail(who, ": window of ", w.size(), " samples does not match the signal (", x.size(),
                 " samples)");
  detail::requireUsableWindow(who, w);
  if (nfft == 0) nfft = x.size();
  detail::requireNfft(who, nfft, x.size());
  detail::requireFiniteSamples(who, x.data(), x.size());
  std::vector<double> y(nfft, 0.0);
  detail::detrendAndWindow(x.data(), w.data(), x.size(), detail::trendOf(x.data(), x.size(), d),
                           y.data());
  const auto transformed = spectrum(y);
  // spectrum() holds 2/N times the DFT sums X[k].
  const double toSum = static_cast<double>(nfft) / 2;
  const double scale = s == scaling::density
                           ? 1.0 / (rate * detail::sumOfSquares(w))
                           : 1.0 / (detail::sum(w) * detail::sum(w));
  power_spectrum result{frequencies(nfft, rate), std::vector<double>(transformed.size()), 1};
  for (std::size_t k = 0; k < transformed.size(); ++k) {
    const double mirrored = (k == 0 || 2 * k == nfft) ? 1.0 : 2.0;
    result.power[k] = mirrored * scale * std::norm(transformed[k] * toSum);
  }
  return result;
}

// scipy.signal.spectrogram (mode 'psd'): the power of every segment, not
// averaged, with the segments' centre times. One plan per call.
inline spectrogram_result spectrogram(const std::vector<double>& x, double rate,
                                      const spectrogram_options& options = spectrogram_options()) {
  detail::SegmentPower engine = detail::spectrogramEngine("spectrogram", options, rate);
  detail::requireWholeSegment(engine, x.size());
  const std::size_t segments = engine.segmentsIn(x.size());
  detail::requireFiniteTail("spectrogram", engine, x);
  spectrogram_result result{engine.frequencies(), std::vector<double>(segments),
                            std::vector<std::vector<double>>(segments)};
  bool suspect = false;
  for (std::size_t i = 0; i < segments; ++i) {
    result.times[i] = engine.time(i);
    result.power[i].resize(engine.binCount());
    engine.power(x.data() + i * engine.hop(), result.power[i].data(), false);
    suspect = suspect || !detail::finite(result.power[i][0]);
  }
  detail::requireFiniteIf(suspect, "spectrogram", x);
  return result;
}

// welch() over a stream: push the samples in any chunks, in order, and ask
// for the average at any time. Memory stays at a window and 8192 samples
// (or two windows), one
// nfft-point plan and its work vectors, however long the stream; push()
// allocates nothing. The mean average only (the median needs every
// segment: use welch()).
class Welch {
public:
  // Plans once. Throws the option errors of welch() and, for
  // average::median, ondrel::error.
  explicit Welch(double rate, const welch_options& options = welch_options())
      : engine(detail::welchEngine("Welch", meanOnly(options), rate)),
        stream(engine.size()),
        total(engine.binCount(), 0.0) {}

  // Throws for a sample that is not finite (naming its index in the whole
  // stream), before taking any of this chunk.
  void push(const double* samples, std::size_t count) {
    stream.push("Welch::push", samples, count, pushed, engine.hop(),
                [this](const double* segment) {
                  engine.power(segment, total.data(), true);
                  ++count_;
                });
    pushed += count;
  }
  void push(const std::vector<double>& samples) { push(samples.data(), samples.size()); }

  std::size_t segments() const { return count_; }

  // welch() of everything pushed so far. Throws before one whole segment.
  power_spectrum result() const {
    if (count_ == 0)
      detail::fail("Welch::result: no whole segment yet (", pushed, " of ", engine.size(),
                   " samples)");
    power_spectrum r{engine.frequencies(), total, count_};
    for (double& p : r.power) p /= static_cast<double>(count_);
    return r;
  }

  // Forgets the samples and the average; keeps the plan.
  void reset() {
    stream.reset();
    std::fill(total.begin(), total.end(), 0.0);
    count_ = 0;
    pushed = 0;
  }

private:
  // Before the plan is made, which takes a while.
  static const welch_options& meanOnly(const welch_options& options) {
    if (options.average == average::median)
      detail::fail("Welch: median average needs every segment; use welch() for it");
    return options;
  }

  detail::SegmentPower engine;
  detail::SegmentStream stream;
  std::vector<double> total;
  std::size_t count_ = 0, pushed = 0;
};

// spectrogram() over a stream, one column at a time, in constant memory.
class Spectrogram {
public:
  // Plans once; throws the option errors of spectrogram().
  explicit Spectrogram(double rate, const spectrogram_options& options = spectrogram_options())
      : engine(detail::spectrogramEngine("Spectrogram", options, rate)),
        stream(engine.size()),
        column(engine.binCount()) {}

  // Calls column(double time, const std::vector<double>& power) once per
  // segment these samples complete, in order, exactly as spectrogram() would
  // list them. Throws for a sample that is not finite (naming its index in
  // the whole stream) before taking any of this chunk. An exception from the
  // callback leaves push() with part of the chunk perhaps taken and part not:
  // discard the Spectrogram then.
  template <class Column>
  void push(const double* samples, std::size_t count, Column&& onColumn) {
    stream.push("Spectrogram::push", samples, count, pushed, engine.hop(),
                [&](const double* segment) {
                  engine.power(segment, column.data(), false);
                  onColumn(engine.time(next), static_cast<const std::vector<double>&>(column));
                  ++next;
                });
    pushed += count;
  }

  const std::vector<double>& frequencies() const { return freqs; }

private:
  detail::SegmentPower engine;
  detail::SegmentStream stream;
  std::vector<double> column;
  std::vector<double> freqs = engine.frequencies();
  std::size_t next = 0, pushed = 0;
};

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

// x ~ amplitude * cos(2 pi frequency t + phase).
struct tone {
  double frequency;
  double amplitude;
};

namespace detail {

// The transform of the periodic Hann window of n points at an offset of nu
// bins from a tone, relative to its value at nu = 0 (n / 2): exact for the
// discrete window, with the phase of every term.
inline std::complex<double> hannResponse(double nu, double n) {
  // sin(pi v) / sin(pi v / n), n at v = 0.
  const auto dirichlet = [n](double v) {
    const double den = std::sin(kPi * v / n);
    return std::abs(den) < 1e-300 ? n * std::cos(kPi * v) / std::cos(kPi * v / n)
                                  : std::sin(kPi * v) / den;
  };
  const std::complex<double> turn = std::polar(1.0, kPi / n);
  const std::complex<double> linear = std::polar(1.0, kPi * nu * (n - 1) / n);
  return linear *
         (0.5 * dirichlet(nu) + 0.25 * std::conj(turn) * dirichlet(nu + 1) +
          0.25 * turn * dirichlet(nu - 1)) /
         (n / 2);
}

// One tone as the windowed DFT sees it: the complex amplitude c of its
// positive-frequency half (x = c e^{i w t} + conj(c) e^{-i w t}) and its
// frequency in bins.
struct ToneFit {
  double bin;
  std::complex<double> c;
};

// Past this many bins the Hann window's leakage is below 4e-11 of the tone,
// under the level at which a peak can count as a tone at all: tones farther
// apart are not compared, which keeps many tones in a long signal quick.
constexpr double kReach = 2048;

// What a tone at `bin` with complex amplitude c puts into bin k, relative
// to n / 2; 0 beyond kReach. The DFT's bins are periodic in n, so the
// distance is taken round the circle: a mirror image at -f lies near the
// bins of a tone close to Nyquist.
inline std::complex<double> leakage(std::complex<double> c, double bin, double k, double n) {
  const double apart = bin - k;
  return std::abs(apart - n * std::round(apart / n)) > kReach ? 0.0
                                                             : c * hannResponse(apart, n);
}

// What `fit` and its mirror image put into bin k of the windowed sums.
inline std::complex<double> contribution(const ToneFit& fit, double k, double n) {
  return leakage(fit.c, fit.bin, k, n) + leakage(std::conj(fit.c), -fit.bin, k, n);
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
// the unit of rate) and amplitude. They are read from the periodic Hann
// spectrum with the window's exact neighbour-ratio interpolation, then
// refined so that each tone's estimate excludes the others' leakage and its
// own mirror image: noise-free cosines 4 or more bins from DC and Nyquist
// and 10 or more bins apart come out to within rounding (measured: 1e-11
// bins, 1e-13 of the amplitude); noise limits real signals.
// A peak that the leakage of stronger tones explains (a window sidelobe) is
// never a tone, nor one under 1e-10 of the strongest bin (rounding noise),
// so one cosine gives one tone whatever count is. DC and Nyquist are never
// reported. count 0 gives none. One transform on the one-shot path. Throws
// for a rate not positive and finite and for samples that are not finite.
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
  std::vector<double> magnitude(s.size());
  for (std::size_t k = 0; k < s.size(); ++k) magnitude[k] = std::abs(s[k]);
  const double strongest = *std::max_element(magnitude.begin(), magnitude.end());
  if (!(strongest > 0)) return result;
  std::vector<std::size_t> peaks = find_peaks(magnitude, strongest * 1e-10);
  std::stable_sort(peaks.begin(), peaks.end(),
                   [&](std::size_t a, std::size_t b) { return magnitude[a] > magnitude[b]; });

  std::vector<detail::ToneFit> fits;
  std::vector<std::size_t> at;  // each fit's peak bin
  for (std::size_t k : peaks) {
    if (fits.size() == count) break;
    // What the tones found so far, mirror images included, can put into
    // bin k at most; a peak no more than twice that is their leakage.
    const double kk = static_cast<double>(k);
    double leaked = 0;
    for (const auto& f : fits)
      leaked += std::abs(detail::leakage(f.c, f.bin, kk, n)) +
                std::abs(detail::leakage(f.c, -f.bin, kk, n));
    if (magnitude[k] <= 2 * leaked) continue;
    const std::complex<double> near[3] = {s[k - 1], s[k], s[k + 1]};
    fits.push_back(detail::fitTone(near, k, n));
    at.push_back(k);
  }
  // Each tone again from its three bins less what the other tones and every
  // mirror image put there, until the estimates settle. Without the others a
  // tone near half a bin may peak at the neighbouring bin instead: the fit
  // then moves there.
  const auto own = [&](std::size_t i, std::size_t k) {
    const double kk = static_cast<double>(k);
    std::complex<double> v = s[k] - detail::leakage(std::conj(fits[i].c), -fits[i].bin, kk, n);
    for (std::size_t o = 0; o < fits.size(); ++o)
      if (o != i) v -= detail::contribution(fits[o], kk, n);
    return v;
  };
  for (int round = 0; round < 4; ++round) {
    for (std::size_t i = 0; i < fits.size(); ++i) {
      std::complex<double> near[3] = {own(i, at[i] - 1), own(i, at[i]), own(i, at[i] + 1)};
      if (std::abs(near[0]) > std::abs(near[1]) && at[i] > 1) {
        --at[i];
        near[2] = near[1];
        near[1] = near[0];
        near[0] = own(i, at[i] - 1);
      } else if (std::abs(near[2]) > std::abs(near[1]) && at[i] + 2 < s.size()) {
        ++at[i];
        near[0] = near[1];
        near[1] = near[2];
        near[2] = own(i, at[i] + 1);
      }
      fits[i] = detail::fitTone(near, at[i], n);
    }
  }
  for (const auto& f : fits) result.push_back({f.bin * rate / n, std::ldexp(2 * std::abs(f.c), e)});
  std::stable_sort(result.begin(), result.end(),
                   [](const tone& a, const tone& b) { return a.amplitude > b.amplitude; });
  return result;
}

}  // inline namespace v1
}  // namespace ondrel

#endif  // ONDREL_ANALYSIS_H
