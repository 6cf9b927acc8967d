// Windows as scipy.signal.windows computes them, and what they do to a
// reading: coherent gain and equivalent noise bandwidth.
#ifndef ONDREL_ANALYSIS_WINDOWS_H
#define ONDREL_ANALYSIS_WINDOWS_H

#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

#include <ondrel/analysis/common.h>

namespace ondrel {
inline namespace v1 {

// Periodic windows ("DFT-even", scipy's sym=False) are the ones for spectral
// analysis: their n values are the first n of a symmetric window of n + 1.
// Symmetric ones (sym=True) are for filter design.
enum class symmetry { periodic, symmetric };

namespace detail {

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

}  // inline namespace v1
}  // namespace ondrel

#endif  // ONDREL_ANALYSIS_WINDOWS_H
