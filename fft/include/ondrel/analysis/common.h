// What the analysis headers share: the error helpers, input checks and the
// sums they are computed with. Internal: include <ondrel/analysis.h> or one of
// the headers beside this one.
#ifndef ONDREL_ANALYSIS_COMMON_H
#define ONDREL_ANALYSIS_COMMON_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <ondrel/spectrum.h>

namespace ondrel {
inline namespace v1 {

// "Not given": the default overlap of the option structs below.
static constexpr std::size_t npos = static_cast<std::size_t>(-1);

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

// The same for a chunk of a stream, double or float, `offset` samples in.
template <class T>
void requireFiniteChunk(const char* who, const T* x, std::size_t n, std::uint64_t offset) {
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isfinite(x[i])) fail(who, ": sample ", offset + i, " is not finite (", x[i], ")");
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

}  // namespace detail

}  // inline namespace v1
}  // namespace ondrel

#endif  // ONDREL_ANALYSIS_COMMON_H
