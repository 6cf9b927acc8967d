// Fractional-octave bands of IEC 61260-1:2014 (base ten) and the power of a
// density spectrum in any band, bins at a band's edges split in proportion.
#ifndef ONDREL_ANALYSIS_BANDS_H
#define ONDREL_ANALYSIS_BANDS_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include <ondrel/analysis/common.h>
#include <ondrel/analysis/spectral.h>

namespace ondrel {
inline namespace v1 {

struct band {
  double nominal;  // the preferred name (31.5, 63, 125 ...), or the exact rounded to 3 digits
  double exact;    // mid-band frequency f_m, Hz
  double lower;    // f_m G^(-1 / (2b))
  double upper;    // f_m G^(+1 / (2b))
};

namespace detail {

// G^e = 10^(0.3 e), with G = 10^(3/10), the base-ten octave ratio.
inline double octavePower(double e) { return std::pow(10.0, 0.3 * e); }

// The preferred names of the third-octave mid-bands in one decade (the R10
// series); an octave band's name is that of the third-octave band at its
// mid-band.
inline double nominalMidband(long third) {
  static const double r10[10] = {1.0, 1.25, 1.6, 2.0, 2.5, 3.15, 4.0, 5.0, 6.3, 8.0};
  const long decade = third >= 0 ? third / 10 : -((-third + 9) / 10);
  return r10[third - 10 * decade] * std::pow(10.0, 3.0 + static_cast<double>(decade));
}

inline double threeDigits(double f) {
  const double unit = std::pow(10.0, std::floor(std::log10(f)) - 2);
  return std::round(f / unit) * unit;
}

// The index x of the band of 1/b octave that holds f: its mid-band exponent
// x / b (b odd) or (2x + 1) / (2b) (b even), in powers of G, lies within
// 1 / (2b) of log_G(f / 1000).
inline long bandIndex(double f, std::size_t b) {
  const double e = static_cast<double>(b) * std::log10(f / 1000) / 0.3;
  return static_cast<long>(std::floor(b % 2 ? e + 0.5 : e));
}

inline band bandOf(long x, std::size_t b) {
  const double bb = static_cast<double>(b), xx = static_cast<double>(x);
  const double e = b % 2 ? xx / bb : (2 * xx + 1) / (2 * bb);
  band out;
  out.exact = 1000 * octavePower(e);
  out.lower = out.exact * octavePower(-1 / (2 * bb));
  out.upper = out.exact * octavePower(1 / (2 * bb));
  if (b == 1 || b == 3)
    out.nominal = nominalMidband(x * static_cast<long>(3 / b));
  else
    out.nominal = threeDigits(out.exact);
  return out;
}

// The power of a density spectrum between lo and hi Hz: bin k holds
// power[k] * df, spread evenly over f_k - df / 2 to f_k + df / 2, and a bin
// that an edge cuts gives the band its share. For white noise that is
// density * (hi - lo) exactly. The band must hold at least 10 bins (a
// narrower one would be read from the few bins about it, up to half wrong)
// and lie within the spectrum.
constexpr double kLeastBins = 10;

inline double bandIntegral(const char* who, const power_spectrum& s, double lo, double hi) {
  const std::size_t n = s.power.size();
  const double df = s.frequencies[1] - s.frequencies[0];
  if ((hi - lo) < kLeastBins * df)
    fail(who, ": the band ", lo, " to ", hi, " Hz spans ", (hi - lo) / df, " bins of ", df,
         " Hz; it needs ", kLeastBins, " or more: use a finer resolution (bins of ", (hi - lo) / kLeastBins,
         " Hz or less) or a wider band");
  if (hi > s.frequencies[n - 1])
    fail(who, ": the band ", lo, " to ", hi, " Hz reaches past the spectrum's last frequency, ",
         s.frequencies[n - 1], " Hz");
  const std::size_t first = static_cast<std::size_t>(std::max(0.0, std::floor(lo / df + 0.5)));
  const std::size_t last = std::min(n - 1, static_cast<std::size_t>(std::floor(hi / df + 0.5)));
  double total = 0;
  for (std::size_t k = first; k <= last; ++k) {
    const double centre = static_cast<double>(k) * df;
    const double overlap = std::min(hi, centre + df / 2) - std::max(lo, centre - df / 2);
    if (overlap > 0) total += s.power[k] * overlap;
  }
  return total;
}

// A density spectrum as welch() and periodogram() give it: frequencies
// k * df from 0, powers finite.
inline void requireDensity(const char* who, const power_spectrum& s) {
  if (s.frequencies.size() != s.power.size())
    fail(who, ": ", s.frequencies.size(), " frequencies for ", s.power.size(), " powers");
  if (s.power.size() < 2) fail(who, ": the spectrum has ", s.power.size(), " bins; it needs 2 or more");
  const double df = s.frequencies[1] - s.frequencies[0];
  if (s.frequencies[0] != 0 || !(df > 0) || !finite(df))
    fail(who, ": the frequencies are not k * df from 0");
  for (std::size_t k = 0; k < s.power.size(); ++k) {
    if (!(std::fabs(s.frequencies[k] - static_cast<double>(k) * df) <= 1e-9 * s.frequencies[k]))
      fail(who, ": frequency ", k, " is ", s.frequencies[k], ", not ", k, " * ", df);
    if (!finite(s.power[k])) fail(who, ": power ", k, " is not finite (", s.power[k], ")");
  }
}

}  // namespace detail

// The bands of 1/fraction octave (1 octave, 3 third-octaves, 6, 12, 24 ...)
// from the band that holds f_low to the band that holds f_high, with their
// exact mid-band frequencies f_m = 1000 G^(x/b) (b odd) or 1000 G^((2x+1) /
// (2b)) (b even), G = 10^(3/10), and edges f_m G^(+-1/(2b)) (IEC 61260-1,
// 5.2 to 5.4). Throws for a fraction of 0 or over 1000, frequencies not
// positive and finite or out of order, and more than 100000 bands.
inline std::vector<band> octave_bands(std::size_t fraction, double f_low, double f_high) {
  const char* who = "octave_bands";
  if (fraction == 0 || fraction > 1000) detail::fail(who, ": fraction ", fraction, " is not 1 to 1000");
  if (!(f_low > 0) || !detail::finite(f_low) || !(f_high > 0) || !detail::finite(f_high))
    detail::fail(who, ": frequencies must be positive and finite, not ", f_low, " and ", f_high);
  if (f_high < f_low) detail::fail(who, ": f_high ", f_high, " is below f_low ", f_low);
  const long first = detail::bandIndex(f_low, fraction), last = detail::bandIndex(f_high, fraction);
  if (last - first >= 100000) detail::fail(who, ": ", last - first + 1, " bands are more than 100000");
  std::vector<band> out;
  for (long x = first; x <= last; ++x) out.push_back(detail::bandOf(x, fraction));
  return out;
}

// Each band's power (V^2, Pa^2 ...) in a density spectrum (scaling::density,
// as welch() gives it by default): the density integrated over the band's
// exact edges, bins cut by an edge counted in proportion. A band must span
// 10 bins or more and end at or below the last frequency; one that does
// not is refused, naming it, rather than read with an error of up to 50 %.
inline std::vector<double> band_power(const power_spectrum& s, const std::vector<band>& bands) {
  const char* who = "band_power";
  detail::requireDensity(who, s);
  std::vector<double> out;
  for (const band& b : bands) {
    if (!(b.lower > 0) || !(b.upper > b.lower) || !detail::finite(b.upper))
      detail::fail(who, ": band edges ", b.lower, " to ", b.upper, " Hz are not a band");
    out.push_back(detail::bandIntegral(who, s, b.lower, b.upper));
  }
  return out;
}

// band_power in dB re reference^2 (20e-6 for sound pressure in Pa, 1 for
// dB re 1 unit): 10 log10(power / reference^2).
inline std::vector<double> band_levels(const power_spectrum& s, const std::vector<band>& bands,
                                       double reference = 1.0) {
  if (!(reference > 0) || !detail::finite(reference))
    detail::fail("band_levels: reference must be positive and finite, not ", reference);
  std::vector<double> out = band_power(s, bands);
  for (double& p : out) p = 10 * std::log10(p / (reference * reference));
  return out;
}

}  // inline namespace v1
}  // namespace ondrel

#endif  // ONDREL_ANALYSIS_BANDS_H
