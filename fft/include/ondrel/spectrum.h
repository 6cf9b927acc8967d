// The C++ way in to ONDRELDLL: plans that clean up after themselves, a
// reusable forward transform, results sized for you, const inputs, and
// errors as exceptions derived from std::exception.
//
//     #include <ondrel/spectrum.h>
//
//     std::vector<double> x = ...;                            // N samples
//     auto s = ondrel::spectrum(x);                           // N/2 + 1 bins
//     auto f = ondrel::frequencies(x.size(), 1000.0);         // their frequencies in Hz
//     auto back = ondrel::samples(s, x.size());               // x again, within rounding
//
//     ondrel::ForwardPlan forward(1024);                      // plan once (FFTW_MEASURE),
//     ondrel::InversePlan inverse(1024);                      // then run as often as you like
//     forward.execute(block, s);                              // no planning, no lock,
//     inverse.execute(s, block);                              // no allocation once sized
//
// Everything here is inline code over <ondrel/fft.h>, so this header adds
// nothing to what the library exports, and it scales as the core does: bin k of
// N samples holds (2/N) * sum_n x[n] exp(-2 pi i k n / N) for k = 0 .. N/2, the
// same 2/N on every bin. So a cosine of amplitude A at 0 < k < N/2 shows as
// |S[k]| = A, but S[0] is twice the mean and, for even N, S[N/2] is twice the
// Nyquist component: a peak finder that skips or halves those two bins sees the
// amplitudes it expects.
//
// Errors: ondrel::error, whose what() is the core's own message:
//     "FFT length out of range of int"                (N > 2147483647)
//     "Attempting to execute an invalid FFT plan"     (a moved-from plan)
//     "Mismatched size of fft plan and data (freq)"   (spectrum size != bins(N))
//     "Mismatched size of fft plan and data (time)"   (sample count != N)
// std::bad_alloc and boost::thread_resource_error (the planner lock, itself a
// std::runtime_error) pass through as they are. A call that throws has
// written nothing into the caller's vectors.
//
// Threads: the free functions may run on any threads at once. Distinct plans
// may be constructed, run and destroyed on distinct threads at once; one plan
// runs one call at a time. Plans cannot be copied (copies of the core handle
// would share one set of FFTW buffers), only moved.
//
// Versions: the names live in an inline namespace named after the library's
// major version, so code still writes ondrel::ForwardPlan, but two client
// libraries built against layers of different major versions get distinct
// inline definitions instead of one silently chosen for both.
//
// Needs C++14 (MSVC's default); <ondrel/fft.h> alone keeps to C++11.
#ifndef ONDREL_SPECTRUM_H
#define ONDREL_SPECTRUM_H

#if (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) < 201402L
#error "<ondrel/spectrum.h> needs C++14 or later"
#endif

#include <complex>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <ondrel/fft.h>

namespace ondrel {
inline namespace v1 {

// A failure the library detected; what() is its message text.
class error : public std::runtime_error {
public:
  explicit error(const std::string& message) : std::runtime_error(message) {}
};

namespace detail {

// Functions rather than variables: C++14 has no inline variables.
inline const char* kLengthOutOfRange() { return "FFT length out of range of int"; }
inline const char* kInvalidPlan() { return "Attempting to execute an invalid FFT plan"; }
inline const char* kFreqMismatch() { return "Mismatched size of fft plan and data (freq)"; }
inline const char* kTimeMismatch() { return "Mismatched size of fft plan and data (time)"; }

// FFTW takes lengths as int; tested here, on the full size_t, before any
// narrowing to the core's unsigned int could wrap a huge N to a small one.
inline unsigned int checkedLength(std::size_t n) {
  if (n > 2147483647u) throw error(kLengthOutOfRange());
  return static_cast<unsigned int>(n);
}

// The core throws its messages as std::string; they become ondrel::error
// here, at the one place where the layer calls it.
template <class Call>
void translated(Call&& call) {
  try {
    call();
  } catch (const std::string& message) {
    throw error(message);
  }
}

// The core never modifies a vector it reads, though it takes every vector by
// non-const pointer, so a const input may be passed on.
template <class T>
std::vector<T>* readOnly(const std::vector<T>& v) {
  return const_cast<std::vector<T>*>(&v);
}

// One inverse Base::FFT_Plan of (n/2 + 1, n), given back in full by the
// destructor, which the core handle's own destructor does not do.
class OwnedPlan {
public:
  explicit OwnedPlan(std::size_t count)
      : n(count),
        handle(std::make_unique<Base::FFT_Plan>(checkedLength(count / 2 + 1),
                                                checkedLength(count), Base::FFT_Plan::Inverse)) {}
  OwnedPlan(OwnedPlan&& other) noexcept
      : n(std::exchange(other.n, 0)), handle(std::move(other.handle)) {}
  OwnedPlan& operator=(OwnedPlan&& other) noexcept {
    if (this != &other) {
      release();
      n = std::exchange(other.n, 0);
      handle = std::move(other.handle);
    }
    return *this;
  }
  ~OwnedPlan() { release(); }

  std::size_t size() const noexcept { return n; }
  // The first test of every execute, as in the core.
  void requireValid() const {
    if (!handle) throw error(kInvalidPlan());
  }
  // Bins in, n samples out, after requireValid() and the caller's size tests.
  void run(const std::vector<std::complex<double>>& spectrum, std::vector<double>& samples) {
    translated([&] { handle->execute(readOnly(spectrum), &samples); });
  }

private:
  void release() noexcept {
    if (!handle) return;
    // Only the planner lock can fail here, and a destructor cannot report it;
    // FFTW's resources then stay allocated, as with the bare handle.
    try {
      handle->freeFFTBuffers();
    } catch (...) {
    }
    handle.reset();
  }

  std::size_t n;
  std::unique_ptr<Base::FFT_Plan> handle;
};

// The real DFT of n samples through one inverse plan of the same n. With
// a = x[k] and b = x[(n-k) mod n], the Hermitian bins Z[k] = (a + b) +
// i(a - b), run through the inverse plan (which halves them, then runs
// FFTW's unnormalised complex-to-real transform), give
//     h[m] = sum_j x[j] (cos(2 pi j m / n) - sin(2 pi j m / n)),
// since the even part of x meets only the cosines and the odd part only the
// sines. With p = h[m] and q = h[(n-m) mod n], the DFT sum is X[m] =
// ((p + q) + i(p - q)) / 2, and |X[m]|^2 = (p^2 + q^2) / 2. Z's DC and
// Nyquist imaginary parts, which the complex-to-real transform ignores, are
// 0 by construction.
class HartleyTransform {
public:
  explicit HartleyTransform(std::size_t n) : plan(n), folded(n / 2 + 1), hartley(n) {}
  HartleyTransform(HartleyTransform&&) noexcept = default;
  // Not defaulted: a vector moved onto itself may come out empty, which
  // would leave a valid plan with no room for its work.
  HartleyTransform& operator=(HartleyTransform&& other) noexcept {
    if (this != &other) {
      plan = std::move(other.plan);
      folded = std::move(other.folded);
      hartley = std::move(other.hartley);
    }
    return *this;
  }

  std::size_t size() const noexcept { return plan.size(); }
  void requireValid() const { plan.requireValid(); }

  // h[0 .. size()) for the samples x(0) .. x(size() - 1), size() > 0, on a
  // valid plan. x is called once for each sample, so a caller can window or
  // detrend on the way in.
  template <class Sample>
  const double* run(Sample&& x) {
    const std::size_t n = size();
    folded[0] = {2 * x(0), 0.0};
    for (std::size_t k = 1; k <= n / 2; ++k) {
      const double a = x(k), b = x(n - k);
      folded[k] = {a + b, a - b};
    }
    plan.run(folded, hartley);
    return hartley.data();
  }

private:
  OwnedPlan plan;
  std::vector<std::complex<double>> folded;  // Z, bins(n) of them
  std::vector<double> hartley;               // h, n of them
};

}  // namespace detail

// Bins of the single-sided spectrum of n samples: n/2 + 1 (5 for 8, 4 for 7,
// 1 for 0 or 1).
inline std::size_t bins(std::size_t n) { return n / 2 + 1; }

// The frequency of each of the bins(n) bins at a sampling rate of `rate`
// (in Hz, or any unit per sample): k * rate / n. For n == 0 the one bin is 0.
inline std::vector<double> frequencies(std::size_t n, double rate) {
  std::vector<double> f(bins(n), 0.0);
  if (n == 0) return f;
  for (std::size_t k = 0; k < f.size(); ++k)
    f[k] = static_cast<double>(k) * rate / static_cast<double>(n);
  return f;
}

// One-shot forward transform: the bins(N) bins of N = samples.size() samples,
// each 2/N times the DFT sum (S[0] is twice the mean; see the top of this
// header). N == 0 gives one zero bin. Plans with FFTW_ESTIMATE on each call:
// for many transforms of one size, ForwardPlan is much faster. Safe from any
// thread, as are samples(), bins() and frequencies().
inline std::vector<std::complex<double>> spectrum(const std::vector<double>& samples) {
  detail::checkedLength(samples.size());
  std::vector<std::complex<double>> s(bins(samples.size()));
  detail::translated([&] { ONDREL_time_to_freq(detail::readOnly(samples), &s); });
  return s;
}

// One-shot inverse transform: n samples from a spectrum of bins(n) bins, so
// that samples(spectrum(x), x.size()) gives x back within rounding. Missing
// bins count as 0 and bins past n/2 are ignored, as in ONDREL_freq_to_time.
inline std::vector<double> samples(const std::vector<std::complex<double>>& spectrum,
                                   std::size_t n) {
  detail::checkedLength(n);
  std::vector<double> x(n);
  detail::translated([&] { ONDREL_freq_to_time(detail::readOnly(spectrum), &x); });
  return x;
}

// A reusable inverse transform: bins(n) bins to n samples. Construction plans
// with FFTW_MEASURE under the library's planner lock, which without wisdom
// takes from a fraction of a second at n = 1024 to tens of seconds at
// n = 2^20 or a large prime; execute() then plans nothing, takes no lock and
// allocates nothing once `samples` has n elements. The destructor gives
// FFTW's plan and buffers back. Move-only; a moved-from plan has size() 0
// and its execute() throws "Attempting to execute an invalid FFT plan".
// Threads: distinct plans on distinct threads at once; one plan, one call at
// a time.
class InversePlan {
public:
  explicit InversePlan(std::size_t n) : plan(n) {}

  // Requires spectrum.size() == bins(size()), else "Mismatched size of fft
  // plan and data (freq)"; sizes `samples` to size().
  void execute(const std::vector<std::complex<double>>& spectrum, std::vector<double>& samples) {
    plan.requireValid();
    if (spectrum.size() != bins(plan.size())) throw error(detail::kFreqMismatch());
    samples.resize(plan.size());
    plan.run(spectrum, samples);
  }
  std::vector<double> operator()(const std::vector<std::complex<double>>& spectrum) {
    std::vector<double> x;
    execute(spectrum, x);
    return x;
  }
  std::size_t size() const noexcept { return plan.size(); }

private:
  detail::OwnedPlan plan;
};

// A reusable forward transform: n samples to bins(n) bins, equal to
// ONDREL_time_to_freq's within rounding for every n (n == 0 gives one zero
// bin). Made of one inverse plan of the same n, so construction plans with
// FFTW_MEASURE as InversePlan does, and each execute() is one FFTW run with
// no planning, no lock and no allocation once `spectrum` has bins(n) bins.
// Ownership, moves and threads as for InversePlan.
class ForwardPlan {
public:
  explicit ForwardPlan(std::size_t n) : transform(n) {}

  // Requires samples.size() == size(), else "Mismatched size of fft plan and
  // data (time)"; sizes `spectrum` to bins(size()).
  void execute(const std::vector<double>& samples, std::vector<std::complex<double>>& spectrum) {
    transform.requireValid();
    const std::size_t n = transform.size();
    if (samples.size() != n) throw error(detail::kTimeMismatch());
    spectrum.resize(bins(n));
    if (n == 0) {
      spectrum[0] = 0.0;
      return;
    }
    const double* x = samples.data();
    const double* h = transform.run([x](std::size_t j) { return x[j]; });
    // Each term is scaled before the sum: p + q may overflow where the
    // one-shot's own sums, up to DBL_MAX, do not.
    const double scale = 1.0 / static_cast<double>(n);
    spectrum[0] = {2 * (h[0] * scale), 0.0};
    for (std::size_t m = 1; m <= n / 2; ++m) {
      const double p = h[m] * scale, q = h[n - m] * scale;
      spectrum[m] = {p + q, p - q};
    }
  }
  std::vector<std::complex<double>> operator()(const std::vector<double>& samples) {
    std::vector<std::complex<double>> s;
    execute(samples, s);
    return s;
  }
  std::size_t size() const noexcept { return transform.size(); }

private:
  detail::HartleyTransform transform;
};

}  // inline namespace v1
}  // namespace ondrel

#endif  // ONDREL_SPECTRUM_H
