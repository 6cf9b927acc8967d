// Spectral estimates: amplitude readings, power spectral densities and
// spectrograms as scipy.signal computes them, batch and streamed, all through
// one segment engine that plans once per call or object.
#ifndef ONDREL_ANALYSIS_SPECTRAL_H
#define ONDREL_ANALYSIS_SPECTRAL_H

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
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

}  // inline namespace v1
}  // namespace ondrel

#endif  // ONDREL_ANALYSIS_SPECTRAL_H
