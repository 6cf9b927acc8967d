// Shared helpers for the tests: a long double DFT oracle, signal makers and
// a bounded check that the planner lock is free.
#ifndef ONDREL_TESTS_SUPPORT_H
#define ONDREL_TESTS_SUPPORT_H

#include <chrono>
#include <cmath>
#include <complex>
#include <cstddef>
#include <future>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <ondrel/fft.h>

namespace support {

using Samples = std::vector<double>;
using Spectrum = std::vector<std::complex<double>>;

const std::string kLengthOutOfRange = "FFT length out of range of int";
const std::string kInvalidPlan = "Attempting to execute an invalid FFT plan";
const std::string kFreqMismatch = "Mismatched size of fft plan and data (freq)";
const std::string kTimeMismatch = "Mismatched size of fft plan and data (time)";

inline std::size_t bins(std::size_t n) { return n / 2 + 1; }

inline bool finite(std::complex<double> b) {
  return std::isfinite(b.real()) && std::isfinite(b.imag());
}

// Names the cases of a suite parameterised by size: N8, N1009.
struct SizeName {
  template <class Info>
  std::string operator()(const Info& info) const {
    return "N" + std::to_string(info.param);
  }
};

// Sizes every transform is checked at: tiny, odd, prime, powers of two and
// products of small primes, where FFTW picks different algorithms. Not an
// inline variable, so that the C++14 tests can include this header too: a
// const object here has one copy per test file, which is harmless.
const std::vector<std::size_t> kSizeSweep = {1,   2,   3,   4,   5,    7,    8,
                                                    9,   16,  17,  64,  97,   100,  127,
                                                    360, 1000, 1009, 1024, 2310, 4096, 4099};

inline Samples randomSamples(std::size_t n, unsigned seed = 1) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  Samples x(n);
  for (double& v : x) v = dist(gen);
  return x;
}

inline Spectrum randomSpectrum(std::size_t m, unsigned seed = 1) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  Spectrum s(m);
  for (auto& b : s) b = {dist(gen), dist(gen)};
  return s;
}

// e^{+2 pi i m / N} for m = 0 .. N-1, in long double.
inline std::vector<std::complex<long double>> twiddles(std::size_t n) {
  const long double pi = 3.141592653589793238462643383279502884L;
  std::vector<std::complex<long double>> w(n);
  for (std::size_t m = 0; m < n; ++m) {
    const long double angle = 2 * pi * static_cast<long double>(m) / static_cast<long double>(n);
    w[m] = {std::cos(angle), std::sin(angle)};
  }
  return w;
}

// Bins 0..N/2 of (2/N) * sum x[n] e^{-2 pi i k n / N}, in long double.
inline Spectrum referenceForward(const Samples& x) {
  const std::size_t n = x.size();
  const auto w = twiddles(n);
  Spectrum out(bins(n));
  for (std::size_t k = 0; k < out.size(); ++k) {
    std::complex<long double> sum = 0;
    for (std::size_t j = 0; j < n; ++j) sum += static_cast<long double>(x[j]) * std::conj(w[(k * j) % n]);
    sum *= 2.0L / static_cast<long double>(n);
    out[k] = {static_cast<double>(sum.real()), static_cast<double>(sum.imag())};
  }
  return out;
}

// Samples from N/2+1 single-sided bins: the inverse of referenceForward.
inline Samples referenceInverse(const Spectrum& s, std::size_t n) {
  const auto w = twiddles(n);
  Samples out(n);
  for (std::size_t j = 0; j < n; ++j) {
    long double sum = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const std::complex<double> b = k > n / 2 ? std::conj(s[n - k]) : s[k];
      // c2r ignores the imaginary parts of DC and, for even N, Nyquist.
      const long double im = (k == 0 || 2 * k == n) ? 0 : b.imag();
      const std::complex<long double> t = w[(k * j) % n];
      sum += 0.5L * (b.real() * t.real() - im * t.imag());
    }
    out[j] = static_cast<double>(sum);
  }
  return out;
}

// Root-mean-square of a - b over root-mean-square of b (or 1 if b is 0).
template <class V>
double relativeRms(const V& a, const V& b) {
  long double diff = 0, ref = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff += std::norm(std::complex<long double>(a[i]) - std::complex<long double>(b[i]));
    ref += std::norm(std::complex<long double>(b[i]));
  }
  return static_cast<double>(std::sqrt(diff / (ref > 0 ? ref : 1)));
}

// Error bound for FFTW's O(log N) rounding growth, with a generous margin.
inline double tolerance(std::size_t n) {
  return 64 * std::numeric_limits<double>::epsilon() * std::log2(2.0 + static_cast<double>(n));
}

// True if another thread can construct (and release) a plan within the
// deadline, that is, if nobody holds the planner lock. A stuck thread is left
// behind rather than hanging the test run; one that finished is joined, since
// under Wine a thread started while a detached one is still exiting can stall
// for minutes, whatever it runs.
inline bool plannerLockIsFree(std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ready = done->get_future();
  std::thread helper([done] {
    Base::FFT_Plan plan(3, 4, Base::FFT_Plan::Inverse);
    plan.freeFFTBuffers();
    done->set_value();
  });
  const bool free = ready.wait_for(deadline) == std::future_status::ready;
  if (free)
    helper.join();
  else
    helper.detach();
  return free;
}

}  // namespace support

#endif
