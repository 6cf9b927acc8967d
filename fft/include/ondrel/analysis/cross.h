// Two channels: cross spectra, coherence and frequency responses as
// scipy.signal.csd and coherence compute them (x the input, y the output),
// batch and streamed, through the segment engine of welch().
//
//     auto h = ondrel::transfer_function(input, output, 48000.0);  // H1 = Pxy / Pxx
//     // h.response[k]: y's gain and phase at h.frequencies[k]; h.coherence[k]
//     // near 1 where the output is the input's linear response, near 0 where
//     // noise or another source drives it.
//
// Each segment of x and y is detrended, windowed, zero-padded and
// transformed as welch() does it, with one plan for both channels; the
// cross power of a segment is conj(X) Y, scaled and doubled on the bins with
// a mirror image as welch()'s powers are.
#ifndef ONDREL_ANALYSIS_CROSS_H
#define ONDREL_ANALYSIS_CROSS_H

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <ondrel/analysis/common.h>
#include <ondrel/analysis/spectral.h>

namespace ondrel {
inline namespace v1 {

struct cross_spectrum {
  std::vector<double> frequencies;                // k * rate / nfft
  std::vector<std::complex<double>> power;        // Pxy = conj(X) * Y per segment, scaled and averaged as welch
  std::size_t segments;
};

enum class estimator { h1, h2 };  // H1 = Pxy / Pxx, H2 = Pyy / Pyx

struct frequency_response {
  std::vector<double> frequencies;
  std::vector<std::complex<double>> response;  // y's response to x at each frequency
  std::vector<double> coherence;               // as coherence()
  std::size_t segments;
};

namespace detail {

inline void requireSameLength(const char* who, std::size_t x, std::size_t y) {
  if (x != y) fail(who, ": x has ", x, " samples and y ", y, "; the channels must be as long");
}

// Coherence and frequency responses are ratios of mean-averaged spectra;
// scipy defines no median form of them.
inline const welch_options& meanOnly(const char* who, const welch_options& options) {
  if (options.average == average::median)
    fail(who, ": median average is not defined here; only the mean (use csd() for a median "
              "cross spectrum)");
  return options;
}

// The sums over segments of Pxx, Pyy and Pxy.
struct CrossTotals {
  explicit CrossTotals(std::size_t bins) : pxx(bins, 0.0), pyy(bins, 0.0), pxy(bins) {}
  void add(SegmentPower& engine, const double* x, const double* y) {
    engine.cross(x, y, pxx.data(), pyy.data(), pxy.data(), segments > 0);
    ++segments;
  }
  bool finite() const {
    for (std::size_t k = 0; k < pxx.size(); ++k)
      if (!detail::finite(pxx[k]) || !detail::finite(pyy[k]) || !detail::finite(pxy[k].real()) ||
          !detail::finite(pxy[k].imag()))
        return false;
    return true;
  }
  void reset() {
    std::fill(pxx.begin(), pxx.end(), 0.0);
    std::fill(pyy.begin(), pyy.end(), 0.0);
    std::fill(pxy.begin(), pxy.end(), std::complex<double>());
    segments = 0;
  }

  std::vector<double> pxx, pyy;
  std::vector<std::complex<double>> pxy;
  std::uint64_t segments = 0;  // 64 bits for a stream, as Welch counts
};

inline cross_spectrum meanCross(std::vector<double> frequencies, const CrossTotals& t) {
  cross_spectrum r{std::move(frequencies), t.pxy, reportedCount(t.segments)};
  const double n = static_cast<double>(t.segments);
  for (auto& p : r.power) p /= n;
  return r;
}

// |Pxy|^2 / Pxx / Pyy, as scipy orders it; |Pxy| / sqrt(Pxx) / sqrt(Pyy),
// squared, where |Pxy|^2 alone would pass the largest double. A bin where
// either channel has no power at all relates nothing: 0 there, where scipy
// reads 0 / 0.
inline double coherenceAt(double pxx, double pyy, std::complex<double> pxy) {
  if (pxx == 0 || pyy == 0) return 0;
  const double c = std::norm(pxy) / pxx / pyy;
  if (finite(c)) return c;
  const double r = std::abs(pxy) / std::sqrt(pxx) / std::sqrt(pyy);
  return r * r;
}

inline std::vector<double> coherences(const CrossTotals& t) {
  // The mean's 1 / segments cancels but for rounding; it is applied as
  // scipy does, to each spectrum.
  const double n = static_cast<double>(t.segments);
  std::vector<double> c(t.pxx.size());
  for (std::size_t k = 0; k < c.size(); ++k) c[k] = coherenceAt(t.pxx[k] / n, t.pyy[k] / n, t.pxy[k] / n);
  return c;
}

// H1 = Pxy / Pxx, H2 = Pyy / conj(Pxy) (Pyx is Pxy's conjugate, segment by
// segment). A bin whose divisor is 0 reads 0, with coherence 0.
inline frequency_response response(const char* who, std::vector<double> frequencies,
                                   const CrossTotals& t, estimator e) {
  const double n = static_cast<double>(t.segments);
  frequency_response r{std::move(frequencies), std::vector<std::complex<double>>(t.pxx.size()),
                       coherences(t), reportedCount(t.segments)};
  for (std::size_t k = 0; k < r.response.size(); ++k) {
    const std::complex<double> pxy = t.pxy[k] / n;
    const double pxx = t.pxx[k] / n, pyy = t.pyy[k] / n;
    std::complex<double>& h = r.response[k];
    if (e == estimator::h1) {
      if (pxx != 0) h = pxy / pxx;
    } else if (pxy != std::complex<double>()) {
      h = pyy / std::conj(pxy);
    }
    if (!finite(h.real()) || !finite(h.imag()))
      fail(who, ": the response at ", r.frequencies[k],
           " is past the largest double (x has almost no power there)");
  }
  return r;
}

// The engine for two channels of n samples each, checked before it plans.
inline SegmentPower crossEngine(const char* who, const double* x, const double* y, std::size_t n,
                                double rate, const welch_options& options) {
  SegmentPower engine = welchEngine(who, options, rate, n, 2);
  // x's first bad sample is named before any of y's.
  if (!tailFinite(engine, x, n) || !tailFinite(engine, y, n)) {
    requireFinite(who, "x", x, n);
    requireFinite(who, "y", y, n);
  }
  return engine;
}

// The mean-averaged sums of both channels' segments, checked.
inline CrossTotals crossTotals(const char* who, SegmentPower& engine, const double* x,
                               const double* y, std::size_t n) {
  CrossTotals t(engine.binCount());
  const std::size_t segments = engine.segmentsIn(n);
  for (std::size_t i = 0; i < segments; ++i) t.add(engine, x + i * engine.hop(), y + i * engine.hop());
  requireFiniteResult(who, t.finite(), {{"x", x, n}, {"y", y, n}});
  return t;
}

}  // namespace detail

// scipy.signal.csd: Pxy over the segments of x and y, as welch() averages a
// power (mean, or the median of the real and imaginary parts apart,
// divided by scipy's bias correction). x and y must have the same length.
// Throws the errors of welch(), naming the channel (x or y) of a sample
// that is not finite, and for channels of different lengths. One plan per
// call, with welch()'s cost; a CrossWelch object pays it once. The
// overloads taking pointers read n samples of each channel where they lie.
inline cross_spectrum csd(const double* x, const double* y, std::size_t n, double rate,
                          const welch_options& options = welch_options()) {
  const char* who = "csd";
  detail::SegmentPower engine = detail::crossEngine(who, x, y, n, rate, options);
  if (options.average == average::mean)
    return detail::meanCross(engine.frequencies(), detail::crossTotals(who, engine, x, y, n));
  // Each segment's Pxy as a row of its real parts, then its imaginary parts.
  const std::size_t segments = engine.segmentsIn(n), bins = engine.binCount();
  std::vector<double> all(detail::checkedCount<double>(who, "the median", segments, 2 * bins));
  std::vector<double> pxx(bins), pyy(bins);
  std::vector<std::complex<double>> pxy(bins);
  for (std::size_t i = 0; i < segments; ++i) {
    engine.cross(x + i * engine.hop(), y + i * engine.hop(), pxx.data(), pyy.data(), pxy.data(),
                 false);
    double* row = all.data() + i * 2 * bins;
    for (std::size_t k = 0; k < bins; ++k) {
      row[k] = pxy[k].real();
      row[bins + k] = pxy[k].imag();
    }
  }
  detail::requireFiniteResult(who, detail::allFinite(all), {{"x", x, n}, {"y", y, n}});
  std::vector<double> parts(2 * bins);
  detail::medianColumns(all, segments, 2 * bins, parts.data());
  cross_spectrum r{engine.frequencies(), std::vector<std::complex<double>>(bins), segments};
  for (std::size_t k = 0; k < bins; ++k) r.power[k] = {parts[k], parts[bins + k]};
  return r;
}
inline cross_spectrum csd(const std::vector<double>& x, const std::vector<double>& y, double rate,
                          const welch_options& options = welch_options()) {
  detail::requireSameLength("csd", x.size(), y.size());
  return csd(x.data(), y.data(), x.size(), rate, options);
}

// scipy.signal.coherence: |Pxy|^2 / (Pxx * Pyy), each a mean-averaged Welch
// estimate with these options, between 0 and 1 (up to rounding); 0 where a
// channel has no power at all. average::median throws, as do csd()'s errors.
inline power_spectrum coherence(const double* x, const double* y, std::size_t n, double rate,
                                const welch_options& options = welch_options()) {
  const char* who = "coherence";
  detail::SegmentPower engine =
      detail::crossEngine(who, x, y, n, rate, detail::meanOnly(who, options));
  const detail::CrossTotals t = detail::crossTotals(who, engine, x, y, n);
  return {engine.frequencies(), detail::coherences(t), detail::reportedCount(t.segments)};
}
inline power_spectrum coherence(const std::vector<double>& x, const std::vector<double>& y, double rate,
                                const welch_options& options = welch_options()) {
  detail::requireSameLength("coherence", x.size(), y.size());
  return coherence(x.data(), y.data(), x.size(), rate, options);
}

// y's response to x, estimated from mean-averaged spectra: H1 = Pxy / Pxx
// (unbiased by noise on y) or H2 = Pyy / Pyx (unbiased by noise on x), with
// the coherence that says where to trust it. A bin where the divisor is 0
// reads 0. average::median throws, as do csd()'s errors, and a response
// past the largest double.
inline frequency_response transfer_function(const double* x, const double* y, std::size_t n,
                                            double rate, const welch_options& options = welch_options(),
                                            estimator e = estimator::h1) {
  const char* who = "transfer_function";
  detail::SegmentPower engine =
      detail::crossEngine(who, x, y, n, rate, detail::meanOnly(who, options));
  return detail::response(who, engine.frequencies(), detail::crossTotals(who, engine, x, y, n), e);
}
inline frequency_response transfer_function(const std::vector<double>& x, const std::vector<double>& y,
                                            double rate, const welch_options& options = welch_options(),
                                            estimator e = estimator::h1) {
  detail::requireSameLength("transfer_function", x.size(), y.size());
  return transfer_function(x.data(), y.data(), x.size(), rate, options, e);
}

// What a CrossWelch holds between calls, as welch_state for one channel.
struct cross_welch_state {
  std::vector<double> pxx, pyy;             // the sums of the segments' powers
  std::vector<std::complex<double>> pxy;    // and cross powers, one per bin
  std::uint64_t segments = 0;
  std::uint64_t pushed = 0;
  std::vector<double> held_x, held_y;       // the start of the next segment
};

// csd(), coherence() and transfer_function() over two streams pushed in
// step, in constant memory: a window and 8192 samples (or two windows) per
// channel, one nfft-point plan and its work vectors; push() allocates
// nothing. The mean average only. A moved-from CrossWelch throws
// ondrel::error on every use but assignment and destruction. One call at a
// time per object.
class CrossWelch {
public:
  // Plans once. Throws the option errors of csd() and, for average::median,
  // ondrel::error.
  explicit CrossWelch(double rate, const welch_options& options = welch_options())
      : engine(detail::welchEngine("CrossWelch", detail::meanOnly("CrossWelch", options), rate,
                                   npos, 2)),
        stream(engine.size(), {{"x", "y"}}),
        totals(engine.binCount()) {}

  // `count` samples of each channel. Throws for a sample that is not finite
  // (naming its channel and its index in the whole stream), before taking
  // any of this chunk. Float samples are taken as the doubles they equal.
  void push(const double* x, const double* y, std::size_t count) { take(x, y, count); }
  void push(const float* x, const float* y, std::size_t count) { take(x, y, count); }
  // Throws when x and y differ in length, taking neither.
  void push(const std::vector<double>& x, const std::vector<double>& y) {
    detail::requireSameLength("CrossWelch::push", x.size(), y.size());
    take(x.data(), y.data(), x.size());
  }

  std::size_t segments() const {
    engine.requireValid();
    return detail::reportedCount(totals.segments);
  }

  // csd(), coherence() and transfer_function() of everything pushed so
  // far. Each throws before one whole segment, and where the powers have
  // passed the largest double.
  cross_spectrum csd() const {
    requireResult("CrossWelch::csd");
    return detail::meanCross(engine.frequencies(), totals);
  }
  power_spectrum coherence() const {
    requireResult("CrossWelch::coherence");
    return {engine.frequencies(), detail::coherences(totals), detail::reportedCount(totals.segments)};
  }
  frequency_response transfer_function(estimator e = estimator::h1) const {
    requireResult("CrossWelch::transfer_function");
    return detail::response("CrossWelch::transfer_function", engine.frequencies(), totals, e);
  }

  // Forgets the samples, the averages and the count of samples pushed;
  // keeps the plan.
  void reset() {
    engine.requireValid();
    stream.reset();
    totals.reset();
    pushed = 0;
  }

  // As Welch's state(), restore() and merge(), for both channels.
  cross_welch_state state() const {
    engine.requireValid();
    return {totals.pxx, totals.pyy, totals.pxy, totals.segments, pushed, stream.held(0), stream.held(1)};
  }
  void restore(const cross_welch_state& s) {
    const char* who = "CrossWelch::restore";
    engine.requireValid();
    const std::size_t bins = totals.pxx.size();
    if (s.pxx.size() != bins || s.pyy.size() != bins || s.pxy.size() != bins)
      detail::fail(who, ": sums of other lengths than the ", bins, " bins");
    detail::CrossTotals t(bins);
    t.pxx = s.pxx;
    t.pyy = s.pyy;
    t.pxy = s.pxy;
    t.segments = s.segments;
    if (!t.finite()) detail::fail(who, ": a sum is not finite");
    if (s.held_x.size() > s.pushed) detail::fail(who, ": more samples held than pushed");
    stream.hold(who, {{&s.held_x, &s.held_y}});
    totals = std::move(t);
    pushed = s.pushed;
  }
  void merge(const CrossWelch& other) {
    engine.requireSameAs("CrossWelch::merge", other.engine);
    for (std::size_t k = 0; k < totals.pxx.size(); ++k) {
      totals.pxx[k] += other.totals.pxx[k];
      totals.pyy[k] += other.totals.pyy[k];
      totals.pxy[k] += other.totals.pxy[k];
    }
    totals.segments += other.totals.segments;
  }

private:
  template <class T>
  void take(const T* x, const T* y, std::size_t count) {
    engine.requireValid();
    stream.push("CrossWelch::push", std::array<const T*, 2>{{x, y}}, count, pushed, engine.hop(),
                [this](const std::array<const double*, 2>& segment) {
                  totals.add(engine, segment[0], segment[1]);
                });
    pushed += count;
  }
  void requireResult(const char* who) const {
    engine.requireValid();
    if (totals.segments == 0)
      detail::fail(who, ": no whole segment yet (", pushed, " of ", engine.size(), " samples)");
    if (!totals.finite())
      detail::fail(who, ": the power of the samples pushed is past the largest double; scale them down");
  }

  detail::SegmentPower engine;
  detail::SegmentStream<2> stream;
  detail::CrossTotals totals;
  std::uint64_t pushed = 0;
};

}  // inline namespace v1
}  // namespace ondrel

#endif  // ONDREL_ANALYSIS_CROSS_H
