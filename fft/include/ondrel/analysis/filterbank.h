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
#include <utility>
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

// |H(e^{j omega})| of the sections in cascade.
inline double bandResponse(const std::vector<BandSection>& sections, double omega) {
  const std::complex<double> zi = std::polar(1.0, -omega);
  std::complex<double> h = 1.0;
  for (const auto& s : sections) h *= s.g * (1.0 - zi * zi) / (1.0 + s.a1 * zi + s.a2 * zi * zi);
  return std::abs(h);
}

// A Butterworth band-pass of `order` per edge (2 x order poles, `order`
// sections) between lower and upper Hz at `rate`: the analog prototype's
// poles moved to the band by s -> (s^2 + W0^2) / (s B), its edges
// prewarped so that the bilinear transform puts -3.01 dB exactly at them,
// and the gain 1 (0 dB) at the digital frequency of W0 = sqrt(Wl Wu).
inline std::vector<BandSection> butterworthBand(double lower, double upper, double rate, unsigned order) {
  const double pi = kPi, t = 2 * rate;
  const double wl = t * std::tan(pi * lower / rate), wu = t * std::tan(pi * upper / rate);
  const double w0 = std::sqrt(wl * wu), bw = wu - wl;
  // Each prototype pole p gives the band two, p B / 2 +- sqrt((p B / 2)^2 -
  // W0^2): a complex p two that pair with their conjugates (from p's
  // conjugate), p = -1 (odd orders) a conjugate pair or, for a band wider
  // than 2 W0, two real poles. One section per pair.
  const auto split = [&](std::complex<double> p) {
    const std::complex<double> half = p * bw / 2.0, root = std::sqrt(half * half - w0 * w0);
    return std::make_pair(half + root, half - root);
  };
  std::vector<std::pair<std::complex<double>, std::complex<double>>> pairs;
  for (unsigned k = 0; 2 * k + 1 < order; ++k) {
    const auto two = split(std::polar(1.0, pi * (2.0 * k + order + 1) / (2.0 * order)));
    pairs.emplace_back(two.first, std::conj(two.first));
    pairs.emplace_back(two.second, std::conj(two.second));
  }
  if (order % 2) pairs.push_back(split(-1.0));
  std::vector<BandSection> sections(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const std::complex<double> zu = (t + pairs[i].first) / (t - pairs[i].first);
    const std::complex<double> zv = (t + pairs[i].second) / (t - pairs[i].second);
    sections[i].a1 = -(zu + zv).real();
    sections[i].a2 = (zu * zv).real();
  }
  // The response at the centre, e^{j wc} with 2 rate tan(wc / 2) = W0.
  const double g = std::pow(1 / bandResponse(sections, 2 * std::atan(w0 / t)), 1.0 / static_cast<double>(order));
  for (auto& s : sections) s.g = g;
  return sections;
}

// IEC 61260-1:2014, Table 1, class 1: the least relative attenuation at the
// octave band's G^-1 .. G^-4, moved to 1/b octave by the standard's
// breakpoints 1 + (G^(1/(2b)) - 1) / (G^(1/2) - 1) (G^x - 1), with 0.1 dB
// to spare.
inline bool lowerSkirtIsClassOne(const std::vector<BandSection>& s, const band& b, std::size_t fraction,
                                 double rate) {
  const double least[4] = {16.6, 40.5, 60.0, 70.0};
  const double ratio = (octavePower(1 / (2.0 * static_cast<double>(fraction))) - 1) / (octavePower(0.5) - 1);
  for (int x = 1; x <= 4; ++x) {
    const double f = b.exact / (1 + ratio * (octavePower(x) - 1));
    if (-20 * std::log10(bandResponse(s, 2 * kPi * f / rate)) < least[x - 1] + 0.1) return false;
  }
  return true;
}

// Order 3 per edge, the usual design, where it meets class 1; near Nyquist
// the bilinear transform's warping widens a band's lower skirt (the
// 16 kHz octave's reads 13.7 dB at 7.9 kHz at 48 kHz, not 16.6), and
// order 4 brings it back.
inline std::vector<BandSection> classOneBand(const band& b, std::size_t fraction, double rate) {
  std::vector<BandSection> s;
  for (unsigned order = 3; order <= 8; ++order) {
    s = butterworthBand(b.lower, b.upper, rate, order);
    if (lowerSkirtIsClassOne(s, b, fraction, rate)) break;
  }
  return s;
}

}  // namespace detail

// A bank of band-pass filters, one per band of octave_bands(fraction,
// f_low, f_high), each a Butterworth band-pass of order 3 per edge at the
// band's exact edges (4 for the top two to four bands, above about a
// quarter of the rate: see classOneBand above): 0 dB at mid-band, -3.01 dB at the edges, and
// within the class 1 limits of IEC 61260-1:2014 (Table 1) at its
// breakpoints below Nyquist. Every filter runs at the full rate, in
// double, without decimation: a low band's poles lie close to z = 1 (1e-4
// inside the unit circle for the third-octave at 20 Hz at 48 kHz), which
// double precision holds with digits to spare, and 30 bands at 48 kHz run
// far faster than real time (see bench/). A band whose upper edge reaches
// Nyquist is refused.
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
      if (b.upper >= rate / 2)
        detail::fail(who, ": the band at ", b.nominal, " Hz reaches ", b.upper, " Hz, past Nyquist (",
                     rate / 2, " Hz)");
      filters.push_back(detail::classOneBand(b, fraction, rate));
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
  // Throws where no sample has come since, and where the power has passed
  // the largest double.
  std::vector<double> powers() const {
    if (counted == 0) detail::fail("OctaveFilterBank::powers: no samples since the last reset");
    if (!detail::allFinite(sums))
      detail::fail("OctaveFilterBank::powers: the power of the samples pushed is past the largest "
                   "double; scale them down");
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
  enum : std::size_t { kBlock = 1024 };  // an enum: no C++14 definition needed

  template <class T>
  void take(const T* samples, std::size_t n) {
    detail::requireFiniteChunk("OctaveFilterBank::push", samples, n, pushed);
    for (std::size_t start = 0; start < n; start += kBlock) {
      const std::size_t m = std::min<std::size_t>(kBlock, n - start);
      for (std::size_t b = 0; b < filters.size(); ++b) {
        auto& f = filters[b];
        double sum = 0;
        if (f.size() == 3) {  // all but the top bands: the loop unrolled
          for (std::size_t j = 0; j < m; ++j) {
            const double y = f[2].run(f[1].run(f[0].run(static_cast<double>(samples[start + j]))));
            sum += y * y;
          }
        } else {
          for (std::size_t j = 0; j < m; ++j) {
            double y = static_cast<double>(samples[start + j]);
            for (auto& section : f) y = section.run(y);
            sum += y * y;
          }
        }
        sums[b] += sum;
      }
      counted += m;
    }
    pushed += n;
  }

  std::vector<band> bands_;
  std::vector<std::vector<detail::BandSection>> filters;
  std::vector<double> sums;
  std::uint64_t counted = 0, pushed = 0;
};

}  // inline namespace v1
}  // namespace ondrel

#endif  // ONDREL_ANALYSIS_FILTERBANK_H
