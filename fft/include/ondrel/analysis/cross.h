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

// welch_options and the delay of y behind x, in samples (negative: y
// leads), taken out before the spectra: the nearest whole number of samples
// by pairing x[i] with y[i + whole], the fraction left by the exact phase
// factor e^{i 2 pi f frac / rate} on the cross spectrum. A delay that is a fair fraction of the
// segment otherwise drowns the response in the coherence it costs.
struct cross_options : welch_options {
  cross_options(const welch_options& w = welch_options(), double delay_samples = 0)
      : welch_options(w), delay(delay_samples) {}
  double delay;
};

// estimate_delay(): how far y lags x, and how alike they are there.
struct delay_estimate {
  double delay;        // seconds (in the unit of 1 / rate), y behind x; negative: y leads
  double correlation;  // their normalised cross-correlation at that lag, -1 to 1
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
inline SegmentPower crossEngine(const char* who, const std::vector<double>& x,
                                const std::vector<double>& y, double rate,
                                const welch_options& options) {
  requireSameLength(who, x.size(), y.size());
  SegmentPower engine = welchEngine(who, options, rate, x.size(), 2);
  // x's first bad sample is named before any of y's.
  if (!tailFinite(engine, x) || !tailFinite(engine, y)) {
    requireFinite(who, "x", x.data(), x.size());
    requireFinite(who, "y", y.data(), y.size());
  }
  return engine;
}

// The mean-averaged sums of both channels' segments, checked.
inline CrossTotals crossTotals(const char* who, SegmentPower& engine, const std::vector<double>& x,
                               const std::vector<double>& y) {
  CrossTotals t(engine.binCount());
  const std::size_t segments = engine.segmentsIn(x.size());
  for (std::size_t i = 0; i < segments; ++i) t.add(engine, x.data() + i * engine.hop(), y.data() + i * engine.hop());
  requireFiniteResult(who, t.finite(), {{"x", &x}, {"y", &y}});
  return t;
}

// A delay's whole samples, at most 2^24 either way (the samples of the
// leading channel that wait for their partners are held), and the fraction
// left, from -0.5 to 0.5: the segments paired then lie within half a sample
// of each other, where the phase factor alone is exact.
inline std::pair<long long, double> splitDelay(const char* who, double delay) {
  if (!finite(delay) || std::fabs(delay) > 16777216.0)
    fail(who, ": delay must be finite and at most 16777216 samples either way, not ", delay);
  const double whole = std::round(delay);
  return {static_cast<long long>(whole), delay - whole};
}

// The fraction of a delay taken out of a cross spectrum: y's phase lag of
// 2 pi f frac / rate put back, bin by bin.
inline void advance(std::vector<std::complex<double>>& pxy, const std::vector<double>& frequencies,
                    double rate, double frac) {
  if (frac == 0) return;
  const double turn = 2 * 3.141592653589793238462643383279502884 * frac / rate;
  for (std::size_t k = 0; k < pxy.size(); ++k) pxy[k] *= std::polar(1.0, turn * frequencies[k]);
}

// Pairs x[i] with y[i + shift] across pushes (x[i - shift] with y[i] for a
// negative shift), holding the |shift| samples of the leading channel that
// wait; the pairs go to take() in pieces of at most kPiece.
class DelayLine {
public:
  explicit DelayLine(long long shift)
      : lead(static_cast<std::size_t>(shift < 0 ? -shift : shift)), yLeads(shift < 0) {}

  bool idle() const { return lead.empty(); }
  void reset() { pushed = 0; }

  // Samples already checked finite.
  template <class T, class Take>
  void push(const T* x, const T* y, std::size_t count, Take&& take) {
    const T* first = yLeads ? y : x;  // read first, paired later
    const T* second = yLeads ? x : y;
    const std::size_t s = lead.size();
    std::size_t n = 0;
    for (std::size_t j = 0; j < count; ++j, ++pushed) {
      const std::size_t slot = static_cast<std::size_t>(pushed % s);
      const double waited = lead[slot];
      lead[slot] = static_cast<double>(first[j]);
      if (pushed < s) continue;
      (yLeads ? piece[1] : piece[0])[n] = waited;
      (yLeads ? piece[0] : piece[1])[n] = static_cast<double>(second[j]);
      if (++n == kPiece) {
        take(piece[0].data(), piece[1].data(), n);
        n = 0;
      }
    }
    if (n) take(piece[0].data(), piece[1].data(), n);
  }

private:
  static constexpr std::size_t kPiece = 4096;
  std::vector<double> lead;
  bool yLeads;
  std::array<std::vector<double>, 2> piece{{std::vector<double>(kPiece), std::vector<double>(kPiece)}};
  std::uint64_t pushed = 0;
};

}  // namespace detail

// scipy.signal.csd: Pxy over the segments of x and y, as welch() averages a
// power (mean, or the median of the real and imaginary parts apart,
// divided by scipy's bias correction). x and y must have the same length.
// Throws the errors of welch(), naming the channel (x or y) of a sample
// that is not finite, and for channels of different lengths. One plan per
// call, with welch()'s cost; a CrossWelch object pays it once.
inline cross_spectrum csd(const std::vector<double>& x, const std::vector<double>& y, double rate,
                          const welch_options& options = welch_options()) {
  const char* who = "csd";
  detail::SegmentPower engine = detail::crossEngine(who, x, y, rate, options);
  if (options.average == average::mean)
    return detail::meanCross(engine.frequencies(), detail::crossTotals(who, engine, x, y));
  // Each segment's Pxy as a row of its real parts, then its imaginary parts.
  const std::size_t segments = engine.segmentsIn(x.size()), bins = engine.binCount();
  std::vector<double> all(detail::checkedCount<double>(who, "the median", segments, 2 * bins));
  std::vector<double> pxx(bins), pyy(bins);
  std::vector<std::complex<double>> pxy(bins);
  for (std::size_t i = 0; i < segments; ++i) {
    engine.cross(x.data() + i * engine.hop(), y.data() + i * engine.hop(), pxx.data(), pyy.data(),
                 pxy.data(), false);
    double* row = all.data() + i * 2 * bins;
    for (std::size_t k = 0; k < bins; ++k) {
      row[k] = pxy[k].real();
      row[bins + k] = pxy[k].imag();
    }
  }
  detail::requireFiniteResult(who, detail::allFinite(all), {{"x", &x}, {"y", &y}});
  std::vector<double> parts(2 * bins);
  detail::medianColumns(all, segments, 2 * bins, parts.data());
  cross_spectrum r{engine.frequencies(), std::vector<std::complex<double>>(bins), segments};
  for (std::size_t k = 0; k < bins; ++k) r.power[k] = {parts[k], parts[bins + k]};
  return r;
}

// scipy.signal.coherence: |Pxy|^2 / (Pxx * Pyy), each a mean-averaged Welch
// estimate with these options, between 0 and 1 (up to rounding); 0 where a
// channel has no power at all. average::median throws, as do csd()'s errors.
inline power_spectrum coherence(const std::vector<double>& x, const std::vector<double>& y, double rate,
                                const welch_options& options = welch_options()) {
  const char* who = "coherence";
  detail::SegmentPower engine = detail::crossEngine(who, x, y, rate, detail::meanOnly(who, options));
  const detail::CrossTotals t = detail::crossTotals(who, engine, x, y);
  return {engine.frequencies(), detail::coherences(t), detail::reportedCount(t.segments)};
}

// y's response to x, estimated from mean-averaged spectra: H1 = Pxy / Pxx
// (unbiased by noise on y) or H2 = Pyy / Pyx (unbiased by noise on x), with
// the coherence that says where to trust it. A bin where the divisor is 0
// reads 0. average::median throws, as do csd()'s errors, and a response
// past the largest double.
inline frequency_response transfer_function(const std::vector<double>& x, const std::vector<double>& y,
                                            double rate, const cross_options& options = cross_options(),
                                            estimator e = estimator::h1) {
  const char* who = "transfer_function";
  const std::pair<long long, double> delay = detail::splitDelay(who, options.delay);
  detail::requireSameLength(who, x.size(), y.size());
  if (delay.first == 0 && delay.second == 0) {
    detail::SegmentPower engine = detail::crossEngine(who, x, y, rate, detail::meanOnly(who, options));
    return detail::response(who, engine.frequencies(), detail::crossTotals(who, engine, x, y), e);
  }
  // x[i] with y[i + d]: the first d of y and the last d of x have no partner.
  const std::size_t d = static_cast<std::size_t>(delay.first < 0 ? -delay.first : delay.first);
  const std::size_t n = x.size() > d ? x.size() - d : 0;
  const std::size_t xFrom = delay.first < 0 ? d : 0, yFrom = delay.first < 0 ? 0 : d;
  const std::vector<double> xs(x.begin() + static_cast<std::ptrdiff_t>(std::min(xFrom, x.size())),
                               x.begin() + static_cast<std::ptrdiff_t>(std::min(xFrom + n, x.size())));
  const std::vector<double> ys(y.begin() + static_cast<std::ptrdiff_t>(std::min(yFrom, y.size())),
                               y.begin() + static_cast<std::ptrdiff_t>(std::min(yFrom + n, y.size())));
  detail::SegmentPower engine = detail::crossEngine(who, xs, ys, rate, detail::meanOnly(who, options));
  detail::CrossTotals t = detail::crossTotals(who, engine, xs, ys);
  const std::vector<double> f = engine.frequencies();
  detail::advance(t.pxy, f, rate, delay.second);
  return detail::response(who, f, t, e);
}

// The delay of y behind x by the peak of their cross-correlation (means
// removed), the largest in magnitude over every lag the two overlap at,
// placed between samples by the band-limited interpolation of the
// correlation: exact for a delay of band-limited signals, fractional or
// not. x and y must be as long, at least 2 samples, finite, neither
// constant. Three FFTW plans of a size from 2 n per call.
inline delay_estimate estimate_delay(const std::vector<double>& x, const std::vector<double>& y, double rate) {
  const char* who = "estimate_delay";
  detail::requireRate(who, rate);
  detail::requireSameLength(who, x.size(), y.size());
  if (x.size() < 2) detail::fail(who, ": too few samples: ", x.size(), " (at least 2)");
  detail::requireFinite(who, "x", x.data(), x.size());
  detail::requireFinite(who, "y", y.data(), y.size());
  const std::size_t n = x.size();
  std::size_t size = 2;
  while (size < 2 * n) size *= 2;
  const double mx = detail::sum(x) / double(n), my = detail::sum(y) / double(n);
  std::vector<double> xp(size, 0.0), yp(size, 0.0);
  double exx = 0, eyy = 0;
  for (std::size_t j = 0; j < n; ++j) {
    xp[j] = x[j] - mx;
    yp[j] = y[j] - my;
    exx += xp[j] * xp[j];
    eyy += yp[j] * yp[j];
  }
  if (!(exx > 0) || !(eyy > 0)) detail::fail(who, ": ", exx > 0 ? "y" : "x", " is constant: no delay to find");
  if (!detail::finite(exx) || !detail::finite(eyy))
    detail::fail(who, ": the samples' power is past the largest double; scale them down");
  // spectrum() is 2 / size times the DFT (DC and Nyquist included) and
  // samples() its inverse: c[m mod size] is sum_j x[j] y[j + m].
  const std::vector<std::complex<double>> sx = spectrum(xp), sy = spectrum(yp);
  std::vector<std::complex<double>> cross(sx.size());
  for (std::size_t k = 0; k < cross.size(); ++k) cross[k] = std::conj(sx[k]) * sy[k] * (double(size) / 2);
  const std::vector<double> c = samples(cross, size);
  const auto wrapped = static_cast<long long>(size);
  auto sampled = [&](long long lag) { return c[static_cast<std::size_t>((lag + wrapped) % wrapped)]; };
  // Lags -(n - 1) .. n - 1: the rest of the padded circle holds nothing.
  long long best = 0;
  for (long long lag = -static_cast<long long>(n) + 1; lag < static_cast<long long>(n); ++lag)
    if (std::fabs(sampled(lag)) > std::fabs(sampled(best))) best = lag;
  const double sign = sampled(best) < 0 ? -1 : 1;
  // The correlation between samples: the inverse transform's sum at a
  // point between them, its phasors started afresh every 256 bins.
  const double pi = 3.141592653589793238462643383279502884;
  auto at = [&](double t) {
    const double step = 2 * pi * t / double(size);
    double total = cross[0].real();
    std::complex<double> turn;
    for (std::size_t k = 1; k < cross.size(); ++k) {
      if ((k - 1) % 256 == 0) turn = std::polar(1.0, step * double(k));
      total += (2 * k == size ? 1 : 2) * (cross[k] * turn).real();
      turn *= std::polar(1.0, step);
    }
    return sign * total / 2;
  };
  // Golden-section search for the peak within a sample either side.
  double lo = double(best) - 1, hi = double(best) + 1;
  const double g = (std::sqrt(5.0) - 1) / 2;
  double a = hi - g * (hi - lo), b = lo + g * (hi - lo), fa = at(a), fb = at(b);
  while (hi - lo > 1e-9) {
    if (fa < fb) {
      lo = a;
      a = b;
      fa = fb;
      b = lo + g * (hi - lo);
      fb = at(b);
    } else {
      hi = b;
      b = a;
      fb = fa;
      a = hi - g * (hi - lo);
      fa = at(a);
    }
  }
  const double lag = (lo + hi) / 2, peak = std::max(at(lag), sign * sampled(best));
  return {lag / rate, std::max(-1.0, std::min(1.0, sign * peak / std::sqrt(exx) / std::sqrt(eyy)))};
}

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
  explicit CrossWelch(double rate, const cross_options& options = cross_options())
      : engine(detail::welchEngine("CrossWelch", detail::meanOnly("CrossWelch", options), rate,
                                   npos, 2)),
        stream(engine.size(), {{"x", "y"}}),
        totals(engine.binCount()),
        delay(detail::splitDelay("CrossWelch", options.delay).first),
        advance(detail::splitDelay("CrossWelch", options.delay).second),
        rate(rate) {}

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
    return detail::meanCross(engine.frequencies(), aligned());
  }
  power_spectrum coherence() const {
    requireResult("CrossWelch::coherence");
    return {engine.frequencies(), detail::coherences(totals), detail::reportedCount(totals.segments)};
  }
  frequency_response transfer_function(estimator e = estimator::h1) const {
    requireResult("CrossWelch::transfer_function");
    return detail::response("CrossWelch::transfer_function", engine.frequencies(), aligned(), e);
  }

  // Forgets the samples, the averages and the count of samples pushed;
  // keeps the plan.
  void reset() {
    engine.requireValid();
    stream.reset();
    totals.reset();
    delay.reset();
    pushed = 0;
  }

private:
  template <class T>
  void take(const T* x, const T* y, std::size_t count) {
    engine.requireValid();
    auto segment = [this](const std::array<const double*, 2>& at) { totals.add(engine, at[0], at[1]); };
    if (delay.idle()) {
      stream.push("CrossWelch::push", std::array<const T*, 2>{{x, y}}, count, pushed, engine.hop(), segment);
    } else {
      // Checked here, where the sample's place in the stream is known.
      detail::requireFinite("CrossWelch::push", "x", x, count, pushed);
      detail::requireFinite("CrossWelch::push", "y", y, count, pushed);
      delay.push(x, y, count, [&](const double* px, const double* py, std::size_t n) {
        stream.push("CrossWelch::push", std::array<const double*, 2>{{px, py}}, n, pushed, engine.hop(), segment);
      });
    }
    pushed += count;
  }
  // The totals with the delay's fraction taken out of the cross spectrum.
  detail::CrossTotals aligned() const {
    detail::CrossTotals t = totals;
    detail::advance(t.pxy, engine.frequencies(), rate, advance);
    return t;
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
  detail::DelayLine delay;
  double advance, rate;
  std::uint64_t pushed = 0;
};

}  // inline namespace v1
}  // namespace ondrel

#endif  // ONDREL_ANALYSIS_CROSS_H
