// Vibration from a density spectrum: the RMS in a band, and acceleration
// integrated to velocity and displacement in the frequency domain.
#ifndef ONDREL_ANALYSIS_VIBRATION_H
#define ONDREL_ANALYSIS_VIBRATION_H

#include <cmath>
#include <cstddef>

#include <ondrel/analysis/bands.h>
#include <ondrel/analysis/common.h>
#include <ondrel/analysis/spectral.h>

namespace ondrel {
inline namespace v1 {

// The RMS between f_low and f_high Hz of the signal whose density spectrum
// this is (g RMS from g^2/Hz, m/s RMS from (m/s)^2/Hz): the square root of
// the density integrated over the band, bins cut by an edge counted in
// proportion, as band_power does, with its limits (10 bins or more, within
// the spectrum).
inline double band_rms(const power_spectrum& s, double f_low, double f_high) {
  const char* who = "band_rms";
  detail::requireDensity(who, s);
  if (!(f_low >= 0) || !detail::finite(f_low) || !(f_high > f_low) || !detail::finite(f_high))
    detail::fail(who, ": ", f_low, " to ", f_high, " Hz is not a band");
  return std::sqrt(detail::bandIntegral(who, s, f_low, f_high));
}

// The density of the order-th time integral: each bin divided by
// (2 pi f)^(2 order), order 1 for acceleration to velocity, 2 for
// acceleration to displacement (or velocity to displacement with 1). DC,
// whose integral is unbounded, reads 0, as does every bin below high_pass
// Hz (a brick-wall high-pass: the division lifts the lowest bins, where
// an accelerometer's drift and the window's leakage of DC lie, by far
// the most). Throws for an order other than 1 or 2 and a high_pass not 0
// or more and finite.
inline power_spectrum integrate(const power_spectrum& s, unsigned order, double high_pass = 0) {
  const char* who = "integrate";
  detail::requireDensity(who, s);
  if (order != 1 && order != 2) detail::fail(who, ": order ", order, " is not 1 or 2");
  if (!(high_pass >= 0) || !detail::finite(high_pass))
    detail::fail(who, ": high_pass must be 0 or more and finite, not ", high_pass);
  power_spectrum out = s;
  for (std::size_t k = 0; k < out.power.size(); ++k) {
    const double f = s.frequencies[k];
    const double w2 = (2 * detail::kPi * f) * (2 * detail::kPi * f);
    out.power[k] = (f == 0 || f < high_pass) ? 0.0 : s.power[k] / (order == 1 ? w2 : w2 * w2);
  }
  return out;
}

}  // inline namespace v1
}  // namespace ondrel

#endif  // ONDREL_ANALYSIS_VIBRATION_H
