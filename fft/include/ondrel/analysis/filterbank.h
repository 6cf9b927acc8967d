// Fractional-octave band-pass filters over a stream, for band powers in
// time as an IEC 61260-1 filter bank reads them.
#ifndef ONDREL_ANALYSIS_FILTERBANK_H
#define ONDREL_ANALYSIS_FILTERBANK_H

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <ondrel/analysis/bands.h>
#include <ondrel/analysis/common.h>

namespace ondrel {
inline namespace v1 {

namespace detail {

// One second-order section, transposed direct form II, with the numerator
// of a band-pass pair of zeros, g (1 - z^-2).
struct BandSection {
  double g = 1, a1 = 0, a2 = 0;
  double s1 = 0, s2 = 0;
  double run(double x) {
    const double y = g * x + s1;
    s1 = s2 - a1 * y;
    s2 = -g * x - a2 * y;
    return y;
  }
};

// A Butterworth band-pass of order 3 per edge (6 poles, 3 sections) between
// lower and upper Hz at `rate`: the analog prototype's poles moved to the
// band by s -> (s^2 + W0^2) / (s B), its edges prewarped so that the
// bilinear transform puts -3.01 dB exactly at them, and the gain 1 (0 dB)
// at the digital frequency of W0 = sqrt(Wl Wu).
inline std::array<BandSection, 3> butterworthBand(double lower, double upper, double rate) {
  const double pi = kPi, t = 2 * rate;
  const double wl = t * std::tan(pi * lower / rate), wu = t * std::tan(pi * upper / rate);
  const double w0 = std::sqrt(wl * wu), bw = wu - wl;
  const std::complex<double> prototype[2] = {std::polar(1.0, 2 * pi / 3), {-1.0, 0.0}};
  std::vector<std::complex<double>> poles;
  for (const auto& p : prototype) {
    const std::complex<double> half = p * bw / 2.0, root = std::sqrt(half * half - w0 * w0);
    poles.push_back(half + root);
    if (p.imag() != 0) poles.push_back(half - root);
  }
  std::array<BandSection, 3> sections;
  // The response at the centre, e^{j wc} with 2 rate tan(wc / 2) = W0.
  const double wc = 2 * std::atan(w0 / t);
  const std::complex<double> z = std::polar(1.0, wc), zi = 1.0 / z;
  std::complex<double> h = 1.0;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::complex<double> zp = (t + poles[i]) / (t - poles[i]);
    sections[i].a1 = -2 * zp.real();
    sections[i].a2 = std::norm(zp);
    h *= (1.0 - zi * zi) / (1.0 + sections[i].a1 * zi + sections[i].a2 * zi * zi);
  }
  const double g = std::cbrt(1 / std::abs(h));
  for (auto& s : sections) s.g = g;
  return sections;
}

}  // namespace detail

// A bank of band-pass filters, one per band of octave_bands(fraction,
// f_low, f_high), each a Butterworth band-pass of order 3 per edge at the
// band's exact edges: 0 dB at mid-band, -3.01 dB at the edges, and within
// the class 1 limits of IEC 61260-1:2014 (Table 1) wherever the band and
// its skirts lie below Nyquist. Every filter runs at the full rate, in
// double, without decimation: a low band's poles lie close to z = 1 (1e-4
// inside the unit circle for the third-octave at 20 Hz at 48 kHz), which
// double precision holds with digits to spare, and 30 bands at 48 kHz run
// far faster than real time (see bench/). A band whose upper edge reaches
// 0.45 x rate (the bilinear transform crowds its upper skirt against
// Nyquist) is refused.
//
// powers() are each band's mean square since the start or the last
// reset_powers(): push a block and call reset_powers() after reading them
// for powers per block. The filters start from silence and ring for about
// 1 / bandwidth seconds (0.2 s for the third-octave at 20 Hz), which the
// first powers include: to read a steady signal, push a settling time
// first and reset_powers(). One bank runs one call at a time; distinct
// banks may run on distinct threads. push() allocates nothing.
class OctaveFilterBank {
public:
  OctaveFilterBank(double rate, std::size_t fraction, double f_low, double f_high)
      : bands_(octave_bands(fraction, f_low, f_high)) {
    const char* who = "OctaveFilterBank";
    detail::requireRate(who, rate);
    for (const band& b : bands_) {
      if (b.upper >= 0.45 * rate)
        detail::fail(who, ": the band at ", b.nominal, " Hz reaches ", b.upper,
                     " Hz, past 0.45 x the rate (", 0.45 * rate, " Hz)");
      filters.push_back(detail::butterworthBand(b.lower, b.upper, rate));
    }
    sums.assign(bands_.size(), 0.0);
  }

  const std::vector<band>& bands() const { return bands_; }

  // Throws for a sample that is not finite, naming its index in the whole
  // stream, before taking any of this chunk. Float samples too.
  void push(const double* samples, std::size_t count) { take(samples, count); }
  void push(const float* samples, std::size_t count) { take(samples, count); }
  void push(const std::vector<double>& samples) { push(samples.data(), samples.size()); }

  // Each band's mean square since the start or the last reset_powers().
  // Throws where no sample has come since.
  std::vector<double> powers() const {
    if (counted == 0) detail::fail("OctaveFilterBank::powers: no samples since the last reset");
    std::vector<double> out(sums);
    for (double& p : out) p /= static_cast<double>(counted);
    return out;
  }

  // Starts the powers again; the filters keep their state.
  void reset_powers() {
    std::fill(sums.begin(), sums.end(), 0.0);
    counted = 0;
  }

  // Back to silence, and the powers with it.
  void reset() {
    for (auto& f : filters)
      for (auto& s : f) s.s1 = s.s2 = 0;
    reset_powers();
    pushed = 0;
  }

private:
  static constexpr std::size_t kBlock = 1024;

  template <class T>
  void take(const T* samples, std::size_t n) {
    detail::requireFiniteChunk("OctaveFilterBank::push", samples, n, pushed);
    for (std::size_t start = 0; start < n; start += kBlock) {
      const std::size_t m = std::min(kBlock, n - start);
      for (std::size_t b = 0; b < filters.size(); ++b) {
        auto& f = filters[b];
        double sum = 0;
        for (std::size_t j = 0; j < m; ++j) {
          const double y = f[2].run(f[1].run(f[0].run(static_cast<double>(samples[start + j]))));
          sum += y * y;
        }
        sums[b] += sum;
      }
      counted += m;
    }
    pushed += n;
  }

  std::vector<band> bands_;
  std::vector<std::array<detail::BandSection, 3>> filters;
  std::vector<double> sums;
  std::uint64_t counted = 0, pushed = 0;
};

}  // inline namespace v1
}  // namespace ondrel

#endif  // ONDREL_ANALYSIS_FILTERBANK_H
