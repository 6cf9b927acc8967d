// Spectral estimates: amplitude readings, power spectral densities and
// spectrograms as scipy.signal computes them, batch and streamed, all through
// one segment engine that plans once per call or object.
#ifndef ONDREL_ANALYSIS_SPECTRAL_H
#define ONDREL_ANALYSIS_SPECTRAL_H

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <ondrel/analysis/common.h>
#include <ondrel/analysis/windows.h>
#include <ondrel/spectrum.h>

namespace ondrel {
inline namespace v1 {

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
// exponential, peak_hold and min_hold run over the segments in order, in
// power (never in dB), bin by bin, the first segment starting them: see
// "Stream averages" above Welch.
enum class average { mean, median, exponential, peak_hold, min_hold };

struct welch_options {
  std::vector<double> window;  // empty: periodic Hann of 256 (scipy's default)
  std::size_t overlap = npos;  // npos: window size / 2
  std::size_t nfft = 0;        // 0: window size; larger zero-pads
  ondrel::detrend detrend = ondrel::detrend::constant;
  ondrel::scaling scaling = ondrel::scaling::density;
  ondrel::average average = ondrel::average::mean;
  double time_constant = 0;    // seconds, of average::exponential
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
  // mean: each column its own segment's power, as scipy's; exponential,
  // peak_hold, min_hold: each column the running average up to its segment.
  ondrel::average average = ondrel::average::mean;
  double time_constant = 0;  // seconds, of average::exponential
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
// q = h[(nfft - m) mod nfft], X[m] = ((p + q) + i (p - q)) / 2 and
// |X[m]|^2 = (p^2 + q^2) / 2, so the power comes from the plan's real
// output without forming a complex bin. Windowing and detrending are fused
// into the fold. Two channels share the plan: x's output is kept while y's
// is made.
struct SegmentSettings {
  std::size_t size, step, nfft;
  double scale;
};

// At least the window's size, and a length the core can transform, checked
// before nfft samples are allocated.
inline void requireNfft(const char* who, std::size_t nfft, std::size_t size) {
  if (nfft < size) fail(who, ": nfft ", nfft, " is shorter than the window (", size, " samples)");
  if (nfft > 2147483647u) fail(who, ": nfft ", nfft, " is more than 2147483647, the longest transform");
}

// The spectrum scaling divides by the window's sum squared: a window that
// sums to 0 (a caller's, of both signs) would make every power infinite.
inline void requireSpectrumScalable(const char* who, const std::vector<double>& window,
                                    ondrel::scaling s) {
  if (s == ondrel::scaling::spectrum && sum(window) == 0)
    fail(who, ": window sums to 0, and the spectrum scaling divides by its sum squared");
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
  requireSpectrumScalable(who, window, s);
  const double scale = s == ondrel::scaling::density ? 1.0 / (rate * sumOfSquares(window))
                                                     : 1.0 / (sum(window) * sum(window));
  return {size, size - overlap, nfft, scale};
}

// Segments of a signal of n samples, as scipy counts them: (n - overlap) / hop.
inline std::size_t segmentsIn(const SegmentSettings& s, std::size_t n) {
  return n < s.size ? 0 : (n - s.size) / s.step + 1;
}

// a * b values of T, or an error where a vector cannot hold so many: on a
// 32-bit machine the product itself would wrap to a small count, and the
// values written past its end.
template <class T>
std::size_t checkedCount(const char* who, const char* what, std::size_t a, std::size_t b) {
  const std::size_t most = std::vector<T>().max_size();
  if (b != 0 && a > most / b)
    fail(who, ": ", what, " of ", a, " segments of ", b, " bins need ",
         static_cast<double>(a) * static_cast<double>(b), " values, more than memory can address (",
         most, ")");
  return a * b;
}

class SegmentPower {
public:
  // The window by value: the settings were checked on it before it moves
  // here. `channels`: 2 to keep room for cross().
  SegmentPower(const char* name, const SegmentSettings& settings, std::vector<double> w,
               ondrel::detrend d, double rate, std::size_t channels = 1)
      : caller(name),
        window(std::move(w)),
        trend(d),
        sampleRate(rate),
        step(settings.step),
        scale(settings.scale),
        transform(settings.nfft),
        segment(settings.nfft, 0.0),
        held(channels > 1 ? settings.nfft : 0) {}

  // A moved-from engine has no plan; everything that uses it asks first.
  void requireValid() const { transform.requireValid(); }
  std::size_t size() const { return window.size(); }
  std::size_t hop() const { return step; }
  std::size_t nfft() const { return transform.size(); }
  std::size_t binCount() const { return bins(nfft()); }
  const char* name() const { return caller; }
  std::vector<double> frequencies() const { return ondrel::frequencies(nfft(), sampleRate); }
  // Segment i starts at sample i * hop(); its centre, as scipy puts it. In
  // 64 bits: a stream passes 2^32 samples in 72 minutes at 1 MS/s.
  double time(std::uint64_t index) const {
    return (static_cast<double>(size()) / 2 + static_cast<double>(index * step)) / sampleRate;
  }

  // That the two engines make the same powers of the same samples: the
  // condition for adding up their sums (`who` merges them).
  void requireSameAs(const char* who, const SegmentPower& o) const {
    requireValid();
    o.requireValid();
    if (&o == this) fail(who, ": an estimate cannot merge with itself; its segments would count twice");
    if (!(window == o.window && trend == o.trend && sampleRate == o.sampleRate && step == o.step &&
          scale == o.scale && nfft() == o.nfft()))
      fail(who, ": the estimates differ in rate, window, overlap, nfft, detrend or scaling; only "
                "estimates made alike merge");
  }

  // Segments of a signal of n samples, as scipy counts them.
  std::size_t segmentsIn(std::size_t n) const {
    return detail::segmentsIn({size(), step, nfft(), scale}, n);
  }

  // The scaled one-sided power of the size() samples at x, into out[0 ..
  // binCount()), added to what is there when `add`.
  void power(const double* x, double* out, bool add) {
    const std::size_t n = nfft(), half = n / 2;
    const double* h = hartley(x);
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
    if (n % 2 == 0) out[half] += s * (h[half] * h[half]);
  }

  // Both channels' powers and their cross power conj(X) Y, scaled and
  // doubled as power(), into pxx, pyy and pxy, added when `add`. With X and
  // Y from their folds as above, 2 conj(X) Y = (px py + qx qy) + i (qx py -
  // px qy).
  void cross(const double* x, const double* y, double* pxx, double* pyy,
             std::complex<double>* pxy, bool add) {
    const std::size_t n = nfft(), half = n / 2;
    const double* h = hartley(x);
    std::copy(h, h + n, held.begin());
    const double* hx = held.data();
    const double* hy = hartley(y);
    const double s = scale;
    const std::size_t paired = (n - 1) / 2;
    if (!add) {
      std::fill(pxx, pxx + binCount(), 0.0);
      std::fill(pyy, pyy + binCount(), 0.0);
      std::fill(pxy, pxy + binCount(), std::complex<double>());
    }
    const auto unpaired = [&](std::size_t m) {
      pxx[m] += s * (hx[m] * hx[m]);
      pyy[m] += s * (hy[m] * hy[m]);
      pxy[m] += s * (hx[m] * hy[m]);
    };
    unpaired(0);
    for (std::size_t m = 1; m <= paired; ++m) {
      const double px = hx[m], qx = hx[n - m], py = hy[m], qy = hy[n - m];
      pxx[m] += s * (px * px + qx * qx);
      pyy[m] += s * (py * py + qy * qy);
      pxy[m] += std::complex<double>(s * (px * py + qx * qy), s * (qx * py - px * qy));
    }
    if (n % 2 == 0) unpaired(half);
  }

private:
  // h of the detrended, windowed, zero-padded segment at x.
  const double* hartley(const double* x) {
    const std::size_t n = nfft(), l = size();
    const Trend t = trendOf(x, l, trend);
    const double* w = window.data();
    if (l == n && t.b == 0) {
      // The window and a constant trend applied as the fold reads each sample.
      const double c = t.c;
      return transform.run([x, w, c](std::size_t j) { return w[j] * (x[j] - c); });
    }
    // Padded or sloped: the segment is made first (the zeros past l were
    // written once, at construction), then folded as it is.
    detrendAndWindow(x, w, l, t, segment.data());
    const double* y = segment.data();
    return transform.run([y](std::size_t j) { return y[j]; });
  }

  const char* caller;
  std::vector<double> window;
  ondrel::detrend trend;
  double sampleRate;
  std::size_t step;
  double scale;
  HartleyTransform transform;
  std::vector<double> segment;  // the detrended, windowed, zero-padded segment
  std::vector<double> held;     // x's h while y's is made (two channels only)
};

inline std::vector<double> windowOr(std::vector<double> given, std::vector<double> (*make)()) {
  return given.empty() ? make() : given;
}
inline std::vector<double> defaultWelchWindow() { return windows::hann(256); }
inline std::vector<double> defaultSpectrogramWindow() { return windows::tukey(256, 0.25); }

inline void requireWholeSegment(const char* who, std::size_t size, std::size_t n) {
  if (n < size)
    fail(who, ": window of ", size, " samples is longer than the signal (", n, " samples)");
}

// Stream averages. exponential: a += alpha (p - a) with alpha = 1 -
// exp(-hop / (tau * rate)) per segment, a first-order lowpass of each
// bin's power with time constant tau; peak_hold and min_hold: the largest
// and smallest power each bin has had. The first segment sets a.
inline bool runningAverage(average mode) {
  return mode == average::exponential || mode == average::peak_hold || mode == average::min_hold;
}

inline void requireRunningAverage(const char* who, average mode, double timeConstant,
                                  std::size_t channels) {
  if (runningAverage(mode) && channels > 1)
    fail(who, ": the exponential, peak-hold and min-hold averages are of one channel's power; "
              "two channels take the mean");
  if (mode == average::exponential && (!(timeConstant > 0) || !finite(timeConstant)))
    fail(who, ": the exponential average needs a time_constant positive and finite, not ", timeConstant);
}

inline double exponentialWeight(double timeConstant, double rate, std::size_t hop) {
  return -std::expm1(-static_cast<double>(hop) / (timeConstant * rate));
}

// a = the average so far of n bins, p this segment's power.
inline void addToRunningAverage(average mode, double alpha, bool first, const double* p, double* a,
                                std::size_t n) {
  if (first) {
    std::copy(p, p + n, a);
  } else if (mode == average::exponential) {
    for (std::size_t k = 0; k < n; ++k) a[k] += alpha * (p[k] - a[k]);
  } else if (mode == average::peak_hold) {
    for (std::size_t k = 0; k < n; ++k) a[k] = std::max(a[k], p[k]);
  } else {
    for (std::size_t k = 0; k < n; ++k) a[k] = std::min(a[k], p[k]);
  }
}

// The engine of welch() and its kin, checked (options, and for a batch call
// the signal's length and what the median must hold) before the plan is
// made, which takes a while. `n` is the batch signal's length, or npos for
// a stream; `channels` how many transforms of each segment the median keeps.
inline SegmentPower welchEngine(const char* who, const welch_options& o, double rate,
                                std::size_t n = npos, std::size_t channels = 1) {
  std::vector<double> w = windowOr(o.window, defaultWelchWindow);
  const SegmentSettings s = segmentSettings(who, w, o.overlap, o.nfft, o.scaling, rate);
  requireRunningAverage(who, o.average, o.time_constant, channels);
  if (n != npos) {
    requireWholeSegment(who, s.size, n);
    if (o.average == average::median)
      checkedCount<double>(who, "the median", segmentsIn(s, n), channels * bins(s.nfft));
  }
  return SegmentPower(who, s, std::move(w), o.detrend, rate, channels);
}
// scipy floors the default overlap of an odd window: size / 8.
inline SegmentPower spectrogramEngine(const char* who, const spectrogram_options& o, double rate,
                                      std::size_t n = npos) {
  std::vector<double> w = windowOr(o.window, defaultSpectrogramWindow);
  const std::size_t overlap = o.overlap == npos ? w.size() / 8 : o.overlap;
  const SegmentSettings s = segmentSettings(who, w, overlap, o.nfft, o.scaling, rate);
  if (o.average == average::median) fail(who, ": a median of the columns is not a spectrogram");
  requireRunningAverage(who, o.average, o.time_constant, 1);
  if (n != npos) requireWholeSegment(who, s.size, n);
  return SegmentPower(who, s, std::move(w), o.detrend, rate);
}

// The first sample of n at x that is not finite, or npos; float samples
// become doubles exactly, so either kind is scanned as doubles are.
inline std::size_t firstNonFiniteOf(const double* x, std::size_t n) { return firstNonFinite(x, n); }
inline std::size_t firstNonFiniteOf(const float* x, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (!finite(x[i])) return i;
  return npos;
}

// "who: sample 17 of y is not finite (nan)"; the channel is left out for
// one. `offset` is where x starts in the whole stream.
template <class T>
void requireFinite(const char* who, const char* channel, const T* x, std::size_t n,
                   std::uint64_t offset = 0) {
  const std::size_t bad = firstNonFiniteOf(x, n);
  if (bad == npos) return;
  if (channel)
    fail(who, ": sample ", offset + bad, " of ", channel, " is not finite (", x[bad], ")");
  fail(who, ": sample ", offset + bad, " is not finite (", x[bad], ")");
}

// A result that is not finite comes from a sample that is not (which is
// then named, the first one of the whole signal) or from samples so large
// that a power passes the largest double: either is an error, never a NaN
// or an infinity handed back as a reading. So the signal is scanned only
// when the result shows a fault, and a clean one is read once, by its
// segments.
// The n samples at `data` of a channel named `name` in errors (nullptr for
// one channel).
struct Channel {
  const char* name;
  const double* data;
  std::size_t size;
};

inline void requireFiniteResult(const char* who, bool clean, std::initializer_list<Channel> x) {
  if (clean) return;
  double top = 0;
  for (const Channel& channel : x) {
    requireFinite(who, channel.name, channel.data, channel.size);
    for (std::size_t i = 0; i < channel.size; ++i) top = std::max(top, std::fabs(channel.data[i]));
  }
  fail(who, ": the power of samples as large as ", top,
       " is past the largest double; scale them down");
}

// Whether the samples after the last whole segment, which no segment
// reads, are finite. When one is not, the caller scans the whole signal, so
// that the error names the first such sample, wherever it lies.
inline bool tailFinite(const SegmentPower& e, const double* x, std::size_t n) {
  const std::size_t used = (e.segmentsIn(n) - 1) * e.hop() + e.size();
  return firstNonFinite(x + used, n - used) == npos;
}

inline bool allFinite(const double* x, std::size_t n) {
  return allFinite(x, n, [](std::size_t) {});
}
inline bool allFinite(const std::vector<double>& x) { return allFinite(x.data(), x.size()); }

// A stream's segment count, kept in 64 bits so that a mean over more than
// 2^32 segments divides by the right number on a 32-bit machine, as
// reported in a size_t: the largest one where it holds no more.
inline std::size_t reportedCount(std::uint64_t n) {
  const std::uint64_t most = (std::numeric_limits<std::size_t>::max)();
  return static_cast<std::size_t>(n < most ? n : most);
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

// The bias-corrected median over `segments` rows of `width` values each,
// column by column: out[k] = median of all[i * width + k].
inline void medianColumns(const std::vector<double>& all, std::size_t segments, std::size_t width,
                          double* out, std::size_t stride = 1) {
  std::vector<double> column(segments);
  const double bias = medianBias(segments);
  for (std::size_t k = 0; k < width; ++k) {
    for (std::size_t i = 0; i < segments; ++i) column[i] = all[i * width + k];
    out[k * stride] = median(column) / bias;
  }
}

// Copies n samples from x to out and tells whether all were finite, in one
// pass for doubles; floats become doubles exactly, then are scanned.
inline bool copyFiniteOf(const double* x, std::size_t n, double* out) { return copyFinite(x, n, out); }
inline bool copyFiniteOf(const float* x, std::size_t n, double* out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = x[i];
  return allFinite(out, n);
}

// Samples of one or two channels pushed in any chunks, cut into the
// engine's overlapping segments: each channel's buffer holds a window and
// 8192 samples more (two windows for longer ones), whatever the stream's
// length. What a segment leaves for the next moves to the front only when
// the buffer is full, so a chunk of a few thousand samples is copied in
// once and rarely moved.
template <std::size_t Channels>
class SegmentStream {
public:
  // `names` name the channels in errors (nullptr for one channel).
  SegmentStream(std::size_t size, std::array<const char*, Channels> names)
      : channels(names), length(size) {
    for (auto& b : buffer) b.resize(size + std::max<std::size_t>(size, 8192));
  }

  // Calls segment(array of pointers to size samples, one per channel) for
  // every segment completed by these samples, in order, and keeps what
  // later segments still need. A sample that is not finite refuses the
  // whole chunk before any of it is used (`who` and `offset`, the chunk's
  // place in the stream, name it): a chunk that fits is checked as it is
  // copied in, a longer one first.
  template <class T, class Segment>
  void push(const char* who, const std::array<const T*, Channels>& x, std::size_t count,
            std::uint64_t offset, std::size_t hop, Segment&& segment) {
    const std::size_t room = buffer[0].size();
    if (count > room - end && count <= room - (end - start)) compact();
    if (count <= room - end) {
      bool clean = true;
      for (std::size_t c = 0; c < Channels; ++c)
        clean = copyFiniteOf(x[c], count, buffer[c].data() + end) && clean;
      if (!clean) requireAllFinite(who, x, count, offset);
      end += count;
      drain(hop, segment);
      return;
    }
    requireAllFinite(who, x, count, offset);
    std::array<const T*, Channels> at = x;
    while (count > 0) {
      if (end == room) compact();
      const std::size_t take = std::min(count, room - end);
      for (std::size_t c = 0; c < Channels; ++c) {
        std::copy(at[c], at[c] + take, buffer[c].begin() + static_cast<std::ptrdiff_t>(end));
        at[c] += take;
      }
      end += take;
      count -= take;
      drain(hop, segment);
    }
  }
  void reset() { start = end = 0; }

  // The samples the next segment starts with (fewer than a segment), of
  // channel c.
  std::vector<double> held(std::size_t c) const {
    return {buffer[c].begin() + static_cast<std::ptrdiff_t>(start),
            buffer[c].begin() + static_cast<std::ptrdiff_t>(end)};
  }
  // Forgets what is held and holds x instead, as held() gave it: as many
  // samples for each channel, fewer than a segment, all finite.
  void hold(const char* who, const std::array<const std::vector<double>*, Channels>& x) {
    const std::size_t n = x[0]->size();
    for (std::size_t c = 0; c < Channels; ++c) {
      if (x[c]->size() != n) fail(who, ": the channels hold different numbers of samples");
      if (!allFinite(x[c]->data(), x[c]->size())) fail(who, ": a held sample is not finite");
    }
    if (n >= length) fail(who, ": ", n, " held samples, a whole segment (", length, ") or more");
    for (std::size_t c = 0; c < Channels; ++c) std::copy(x[c]->begin(), x[c]->end(), buffer[c].begin());
    start = 0;
    end = n;
  }

private:
  template <class T>
  void requireAllFinite(const char* who, const std::array<const T*, Channels>& x, std::size_t count,
                        std::uint64_t offset) const {
    for (std::size_t c = 0; c < Channels; ++c) requireFinite(who, channels[c], x[c], count, offset);
  }
  // hop <= size, so the next segment starts inside what is held, and what
  // is held after the loop is less than one segment.
  template <class Segment>
  void drain(std::size_t hop, Segment& segment) {
    while (end - start >= length) {
      std::array<const double*, Channels> at;
      for (std::size_t c = 0; c < Channels; ++c) at[c] = buffer[c].data() + start;
      segment(at);
      start += hop;
    }
  }
  void compact() {
    for (auto& b : buffer)
      std::copy(b.begin() + static_cast<std::ptrdiff_t>(start),
                b.begin() + static_cast<std::ptrdiff_t>(end), b.begin());
    end -= start;
    start = 0;
  }

  std::array<std::vector<double>, Channels> buffer;
  std::array<const char*, Channels> channels;
  std::size_t length, start = 0, end = 0;
};

}  // namespace detail

// scipy.signal.welch: the signal cut into segments of the window's size,
// `overlap` samples apart from the next one's start... (hop = size -
// overlap), each detrended, windowed, zero-padded to nfft and transformed,
// their powers averaged by mean or by median (divided by scipy's bias
// correction); samples after the last whole segment are not used.
// Frequencies k * rate / nfft. Throws for a signal shorter than the window,
// for a median of more values than memory can address, for samples so large
// that their power passes the largest double, and the other errors listed at
// the top.
//
// Cost: one plan per call, made with FFTW_MEASURE, which the first call at
// an nfft in a process pays in full (about 50 ms at 256, 0.2 s at 4096,
// over a second at 65536); later plans of that size reuse FFTW's wisdom. To
// pay it once for many calls, keep a Welch object and reset() it.
//
// The overloads taking a pointer and a count read the caller's samples where
// they lie (an array another language owns, a memory-mapped file).
inline power_spectrum welch(const double* x, std::size_t n, double rate,
                            const welch_options& options = welch_options()) {
  const char* who = "welch";
  detail::SegmentPower engine = detail::welchEngine(who, options, rate, n);
  const std::size_t segments = engine.segmentsIn(n), bins = engine.binCount();
  if (!detail::tailFinite(engine, x, n)) detail::requireFinite(who, nullptr, x, n);
  power_spectrum result{engine.frequencies(), std::vector<double>(bins, 0.0), segments};
  if (options.average == average::mean) {
    for (std::size_t i = 0; i < segments; ++i)
      engine.power(x + i * engine.hop(), result.power.data(), i > 0);
    detail::requireFiniteResult(who, detail::allFinite(result.power), {{nullptr, x, n}});
    for (double& p : result.power) p /= static_cast<double>(segments);
    return result;
  }
  if (detail::runningAverage(options.average)) {
    std::vector<double> segment(bins);
    const double alpha = detail::exponentialWeight(options.time_constant, rate, engine.hop());
    for (std::size_t i = 0; i < segments; ++i) {
      engine.power(x + i * engine.hop(), segment.data(), false);
      detail::addToRunningAverage(options.average, alpha, i == 0, segment.data(), result.power.data(), bins);
    }
    detail::requireFiniteResult(who, detail::allFinite(result.power), {{nullptr, x, n}});
    return result;
  }
  std::vector<double> all(detail::checkedCount<double>(who, "the median", segments, bins));
  for (std::size_t i = 0; i < segments; ++i)
    engine.power(x + i * engine.hop(), all.data() + i * bins, false);
  detail::requireFiniteResult(who, detail::allFinite(all), {{nullptr, x, n}});
  detail::medianColumns(all, segments, bins, result.power.data());
  return result;
}
inline power_spectrum welch(const std::vector<double>& x, double rate,
                            const welch_options& options = welch_options()) {
  return welch(x.data(), x.size(), rate, options);
}

// scipy.signal.periodogram: one segment of the whole signal. An empty window
// is the boxcar of x.size(), as scipy's default; a given one must have
// x.size() values. nfft 0 is x.size(); larger zero-pads, smaller throws.
// One transform on the one-shot path (FFTW_ESTIMATE), which plans in
// microseconds to milliseconds even for millions of samples.
inline power_spectrum periodogram(const double* x, std::size_t n, double rate,
                                  const std::vector<double>& window = {}, std::size_t nfft = 0,
                                  detrend d = detrend::constant, scaling s = scaling::density) {
  const char* who = "periodogram";
  detail::requireRate(who, rate);
  if (n == 0) detail::fail(who, ": the signal is empty");
  const std::vector<double> w = window.empty() ? windows::boxcar(n) : window;
  if (w.size() != n)
    detail::fail(who, ": window of ", w.size(), " samples does not match the signal (", n,
                 " samples)");
  detail::requireUsableWindow(who, w);
  detail::requireSpectrumScalable(who, w, s);
  if (nfft == 0) nfft = n;
  detail::requireNfft(who, nfft, n);
  detail::requireFiniteSamples(who, x, n);
  std::vector<double> y(nfft, 0.0);
  detail::detrendAndWindow(x, w.data(), n, detail::trendOf(x, n, d), y.data());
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
  detail::requireFiniteResult(who, detail::allFinite(result.power), {{nullptr, x, n}});
  return result;
}
inline power_spectrum periodogram(const std::vector<double>& x, double rate,
                                  const std::vector<double>& window = {}, std::size_t nfft = 0,
                                  detrend d = detrend::constant, scaling s = scaling::density) {
  return periodogram(x.data(), x.size(), rate, window, nfft, d, s);
}

// scipy.signal.spectrogram (mode 'psd'): the power of every segment, not
// averaged (or, with options.average exponential, peak_hold or min_hold,
// the running average up to each segment), with the segments' centre times. Throws as welch() does. One
// plan per call, with welch()'s cost; a Spectrogram object pays it once.
inline spectrogram_result spectrogram(const double* x, std::size_t n, double rate,
                                      const spectrogram_options& options = spectrogram_options()) {
  const char* who = "spectrogram";
  detail::SegmentPower engine = detail::spectrogramEngine(who, options, rate, n);
  const std::size_t segments = engine.segmentsIn(n);
  if (!detail::tailFinite(engine, x, n)) detail::requireFinite(who, nullptr, x, n);
  spectrogram_result result{engine.frequencies(), std::vector<double>(segments),
                            std::vector<std::vector<double>>(segments)};
  const double alpha = detail::exponentialWeight(options.time_constant, rate, engine.hop());
  bool clean = true;
  for (std::size_t i = 0; i < segments; ++i) {
    result.times[i] = engine.time(i);
    result.power[i].resize(engine.binCount());
    engine.power(x + i * engine.hop(), result.power[i].data(), false);
    if (i > 0 && detail::runningAverage(options.average)) {
      const std::vector<double> segment = result.power[i];
      result.power[i] = result.power[i - 1];
      detail::addToRunningAverage(options.average, alpha, false, segment.data(),
                                  result.power[i].data(), segment.size());
    }
    clean = detail::allFinite(result.power[i]) && clean;
  }
  detail::requireFiniteResult(who, clean, {{nullptr, x, n}});
  return result;
}
inline spectrogram_result spectrogram(const std::vector<double>& x, double rate,
                                      const spectrogram_options& options = spectrogram_options()) {
  return spectrogram(x.data(), x.size(), rate, options);
}

// What a Welch holds between calls: restore() into a Welch of the same rate
// and options carries the stream on as if it had never stopped (in another
// process, say, after the state was saved).
struct welch_state {
  std::vector<double> total;   // the sums of the segments' powers, one per bin
  std::uint64_t segments = 0;  // how many segments they sum
  std::uint64_t pushed = 0;    // samples pushed so far
  std::vector<double> held;    // the start of the next segment: fewer samples than a window
};

// welch() over a stream: push the samples in any chunks, in order, and ask
// for the average at any time. Memory stays at a window and 8192 samples
// (or two windows), one nfft-point plan and its work vectors, however long
// the stream; push() allocates nothing. The mean, exponential, peak-hold
// and min-hold averages (the median needs every segment: use welch()). A
// moved-from Welch throws ondrel::error on every use but assignment and
// destruction.
//
// Stream averages. average::exponential weighs the segments by
// alpha (1 - alpha)^age, alpha = 1 - exp(-hop / (time_constant * rate)):
// the spectrum of about the last time_constant seconds, forgetting the
// older ones smoothly, as an analyzer's display does. Its variance in the
// steady state is alpha / (2 - alpha) of one segment's: it is worth
// (2 - alpha) / alpha = about 2 time_constant * rate / hop segments' mean,
// and as many independent averages where the segments do not overlap (at
// 50 % overlap with the Hann window, neighbouring segments are correlated
// and it is worth fewer). peak_hold and min_hold keep each bin's largest
// and smallest power. All three average powers, never dB: an average of dB
// reads noise 2.51 dB low. welch() with the same options runs the same
// recursion over its segments.
class Welch {
public:
  // Plans once. Throws the option errors of welch() and, for
  // average::median, ondrel::error.
  explicit Welch(double rate, const welch_options& options = welch_options())
      : engine(detail::welchEngine("Welch", streamable(options), rate)),
        stream(engine.size(), {{nullptr}}),
        total(engine.binCount(), 0.0),
        mode(options.average),
        alpha(detail::exponentialWeight(options.time_constant, rate, engine.hop())),
        segment(detail::runningAverage(mode) ? engine.binCount() : 0) {}

  // Throws for a sample that is not finite (naming its index in the whole
  // stream), before taking any of this chunk. Float samples (a sound card's)
  // are taken as the doubles they equal.
  void push(const double* samples, std::size_t count) { take(samples, count); }
  void push(const float* samples, std::size_t count) { take(samples, count); }
  void push(const std::vector<double>& samples) { push(samples.data(), samples.size()); }

  // Segments averaged so far (on a 32-bit machine, at most SIZE_MAX; the
  // average itself counts in 64 bits).
  std::size_t segments() const {
    engine.requireValid();
    return detail::reportedCount(count_);
  }

  // welch() of everything pushed so far. Throws before one whole segment,
  // and where the powers have passed the largest double.
  power_spectrum result() const {
    engine.requireValid();
    if (count_ == 0)
      detail::fail("Welch::result: no whole segment yet (", pushed, " of ", engine.size(),
                   " samples)");
    if (!detail::allFinite(total))
      detail::fail("Welch::result: the power of the samples pushed is past the largest double; "
                   "scale them down");
    power_spectrum r{engine.frequencies(), total, detail::reportedCount(count_)};
    if (mode == average::mean)
      for (double& p : r.power) p /= static_cast<double>(count_);
    return r;
  }

  // Forgets the samples, the average and the count of samples pushed; keeps
  // the plan.
  void reset() {
    engine.requireValid();
    stream.reset();
    std::fill(total.begin(), total.end(), 0.0);
    count_ = 0;
    pushed = 0;
  }

  welch_state state() const {
    engine.requireValid();
    return {total, count_, pushed, stream.held(0)};
  }
  // Takes up a state() of a Welch with this rate and these options. Throws,
  // changing nothing, for one that no such Welch could have: sums of
  // another length or not finite, a window or more held, held samples not
  // finite or more than were pushed.
  void restore(const welch_state& s) {
    const char* who = "Welch::restore";
    engine.requireValid();
    if (s.total.size() != total.size())
      detail::fail(who, ": ", s.total.size(), " sums for ", total.size(), " bins");
    if (!detail::allFinite(s.total)) detail::fail(who, ": a sum is not finite");
    if (s.held.size() > s.pushed) detail::fail(who, ": more samples held than pushed");
    stream.hold(who, {{&s.held}});
    total = s.total;
    count_ = s.segments;
    pushed = s.pushed;
  }
  // Adds the segments of another estimate, of a separate record with the
  // same rate and options, to this one's: the mean of both (or the larger
  // or smaller of their holds), as if the records were pushed one after
  // the other with no segment across the join. This stream's own samples
  // carry on as they were; the other's samples short of a segment are not
  // used. Throws for another rate or other options, and for an exponential
  // average, which weighs segments by an age that two separate records do
  // not share.
  void merge(const Welch& other) {
    const char* who = "Welch::merge";
    engine.requireSameAs(who, other.engine);
    if (mode != other.mode || (mode == average::exponential && alpha != other.alpha))
      detail::fail(who, ": only estimates made alike merge; these average differently");
    if (mode == average::exponential)
      detail::fail(who, ": an exponential average weighs each segment by its age, which two separate "
                        "records do not share; merge mean, peak-hold or min-hold estimates");
    for (std::size_t k = 0; k < total.size(); ++k) {
      if (mode == average::mean || count_ == 0)
        total[k] = mode == average::mean ? total[k] + other.total[k] : other.total[k];
      else if (other.count_ > 0)
        total[k] = mode == average::peak_hold ? std::max(total[k], other.total[k])
                                              : std::min(total[k], other.total[k]);
    }
    count_ += other.count_;
  }

private:
  // Before the plan is made, which takes a while.
  static const welch_options& streamable(const welch_options& options) {
    if (options.average == average::median)
      detail::fail("Welch: median average needs every segment; use welch() for it");
    return options;
  }
  template <class T>
  void take(const T* samples, std::size_t count) {
    engine.requireValid();
    stream.push("Welch::push", std::array<const T*, 1>{{samples}}, count, pushed, engine.hop(),
                [this](const std::array<const double*, 1>& at) {
                  if (mode == average::mean) {
                    engine.power(at[0], total.data(), true);
                  } else {
                    engine.power(at[0], segment.data(), false);
                    detail::addToRunningAverage(mode, alpha, count_ == 0, segment.data(), total.data(),
                                                total.size());
                  }
                  ++count_;
                });
    pushed += count;
  }

  detail::SegmentPower engine;
  detail::SegmentStream<1> stream;
  std::vector<double> total;  // the mean's sum, or the running average
  average mode;
  double alpha;
  std::vector<double> segment;  // one segment's power, for a running average
  std::uint64_t count_ = 0, pushed = 0;
};

// spectrogram() over a stream, one column at a time, in constant memory.
// With options.average exponential, peak_hold or min_hold, each column is
// the running average of the segments so far (see "Stream averages" above
// Welch), as an analyzer's display shows it.
// A moved-from Spectrogram throws ondrel::error on every use but assignment
// and destruction.
class Spectrogram {
public:
  // Plans once; throws the option errors of spectrogram().
  explicit Spectrogram(double rate, const spectrogram_options& options = spectrogram_options())
      : engine(detail::spectrogramEngine("Spectrogram", options, rate)),
        stream(engine.size(), {{nullptr}}),
        column(engine.binCount()),
        freqs(engine.frequencies()),
        mode(options.average),
        alpha(detail::exponentialWeight(options.time_constant, rate, engine.hop())),
        running(detail::runningAverage(mode) ? engine.binCount() : 0) {}

  // Calls column(double time, const std::vector<double>& power) once per
  // segment these samples complete, in order, exactly as spectrogram() would
  // list them. Throws for a sample that is not finite (naming its index in
  // the whole stream) before taking any of this chunk. An exception from the
  // callback leaves push() with part of the chunk perhaps taken and part
  // not: discard or reset() the Spectrogram then. Float samples are taken as
  // the doubles they equal. Samples so large that a column's power passes
  // the largest double are refused as spectrogram() refuses them, with an
  // ondrel::error at that column: the columns before it were handed over,
  // and the Spectrogram is then to be discarded or reset() as after a
  // callback's exception.
  template <class Column>
  void push(const double* samples, std::size_t count, Column&& onColumn) {
    take(samples, count, onColumn);
  }
  template <class Column>
  void push(const float* samples, std::size_t count, Column&& onColumn) {
    take(samples, count, onColumn);
  }
  template <class Column>
  void push(const std::vector<double>& samples, Column&& onColumn) {
    take(samples.data(), samples.size(), onColumn);
  }

  const std::vector<double>& frequencies() const {
    engine.requireValid();
    return freqs;
  }

  // Forgets the samples; the next column is the first of a new stream, at
  // its first time. Keeps the plan.
  void reset() {
    engine.requireValid();
    stream.reset();
    next = 0;
    pushed = 0;
  }

private:
  template <class T, class Column>
  void take(const T* samples, std::size_t count, Column& onColumn) {
    engine.requireValid();
    stream.push("Spectrogram::push", std::array<const T*, 1>{{samples}}, count, pushed,
                engine.hop(), [&](const std::array<const double*, 1>& segment) {
                  engine.power(segment[0], column.data(), false);
                  if (!detail::allFinite(column))
                    detail::fail("Spectrogram::push: the power of the samples pushed is past the "
                                 "largest double; scale them down");
                  if (!running.empty()) {
                    detail::addToRunningAverage(mode, alpha, next == 0, column.data(), running.data(),
                                                running.size());
                    std::copy(running.begin(), running.end(), column.begin());
                  }
                  onColumn(engine.time(next), static_cast<const std::vector<double>&>(column));
                  ++next;
                });
    pushed += count;
  }

  detail::SegmentPower engine;
  detail::SegmentStream<1> stream;
  std::vector<double> column;
  std::vector<double> freqs;
  average mode;
  double alpha;
  std::vector<double> running;  // the running average, for exponential, peak_hold, min_hold
  std::uint64_t next = 0, pushed = 0;
};

}  // inline namespace v1
}  // namespace ondrel

#endif  // ONDREL_ANALYSIS_SPECTRAL_H
