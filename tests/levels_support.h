// What the level, band and stream-average tests share: the reference file
// levels_reference.py writes at build time, and the response of a filter
// read from its impulse response, the truth of a signal the test makes.
#ifndef ONDREL_TESTS_LEVELS_SUPPORT_H
#define ONDREL_TESTS_LEVELS_SUPPORT_H

#include <cmath>
#include <complex>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "reference.h"

namespace levels_support {

using reference_file::Record;
using Samples = std::vector<double>;

const double kPi = 3.14159265358979323846;

inline const std::vector<Record>& records() {
  static const std::vector<Record> all = reference_file::load(ONDREL_LEVELS_REFERENCE);
  return all;
}

inline const Record& record(const std::string& kind, const std::string& name) {
  for (const Record& r : records())
    if (r.kind == kind && r.name == name) return r;
  throw std::runtime_error("no " + kind + " " + name + " in " + ONDREL_LEVELS_REFERENCE);
}

// The records of one kind, as parameters of a suite.
struct Case {
  const Record* record;
  const Record& operator*() const { return *record; }
  const Record* operator->() const { return record; }
};
inline std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c->kind << " " << c->name; }
struct CaseName {
  template <class Info>
  std::string operator()(const Info& info) const { return info.param->name; }
};
inline std::vector<Case> cases(const std::string& kind) {
  std::vector<Case> out;
  for (const Record& r : records())
    if (r.kind == kind) out.push_back({&r});
  return out;
}

// |H(f)| in dB of the filter whose impulse response is h, at `rate`: the
// response's discrete-time Fourier transform at f.
inline double responseDb(const std::vector<double>& h, double f, double rate) {
  const double pi = kPi;
  // The phasor by repeated rotation, started again every 4096 samples so
  // that its rounding stays near 1e-13.
  const std::complex<double> step = std::polar(1.0, -2 * pi * f / rate);
  std::complex<double> sum = 0, phasor = 1;
  for (std::size_t n = 0; n < h.size(); ++n) {
    if (n % 4096 == 0) phasor = std::polar(1.0, -2 * pi * f * static_cast<double>(n) / rate);
    sum += h[n] * phasor;
    phasor *= step;
  }
  return 20 * std::log10(std::abs(sum));
}

// The impulse response of n samples of anything with push(in, count, out).
template <class Filter>
std::vector<double> impulseResponse(Filter& filter, std::size_t n) {
  std::vector<double> x(n, 0.0), y(n);
  x[0] = 1;
  filter.push(x.data(), n, y.data());
  return y;
}

}  // namespace levels_support

#endif  // ONDREL_TESTS_LEVELS_SUPPORT_H
