// Two-tone intermodulation tests: twin tones (IEEE Std 1241's IMD) and a
// low and a high tone (SMPTE/DIN, 4:1), read as the sine test reads its
// components (see sine.h): the two tones, every product m f1 + n f2 of the
// orders asked for and every other tone that stands clear of the noise are
// fitted together over the whole record, so a product 2 bins from a tone or
// another product is read at its own level.
#ifndef ONDREL_ANALYSIS_TWO_TONE_H
#define ONDREL_ANALYSIS_TWO_TONE_H

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include <ondrel/analysis/common.h>
#include <ondrel/analysis/sine.h>
#include <ondrel/analysis/sinusoids.h>
#include <ondrel/analysis/tones.h>

namespace ondrel {
inline namespace v1 {

struct two_tone_options {
  double f1 = 0, f2 = 0;         // the two tones' frequencies in Hz if known; 0 and 0: the two strongest tones
  std::size_t max_order = 3;     // products of order 2 .. max_order (at most 32)
  bool aliased = false;          // true: products past Nyquist are folded back and counted; false: left out
};

struct imd_product {
  int m, n;                      // at m f1 + n f2 (f1 the lower tone), neither 0
  std::size_t order;             // |m| + |n|
  double frequency;              // Hz, after folding when aliased
  double amplitude;              // its estimated amplitude (same unit as x); 0 when it cannot be told from another component
  double dbc;                    // 20 log10(amplitude / the stronger tone's amplitude)
  bool counted;                  // false within 2 bins of another component: left out of the IMD figures
};

struct two_tone_result {
  tone tone1, tone2;             // the lower and the higher in frequency, as tones() reads a tone
  std::vector<imd_product> products;  // by order, then by m
  double imd_db;                 // 10 log10(sum of counted product powers / (tone1 power + tone2 power))
  double imd2_db, imd3_db;       // the same over the products of order 2, and of order 3, alone
  double smpte_percent;          // 100 sqrt(sum of powers at f2 +- k f1, k = 1 .. max_order - 1) / tone2 amplitude
  std::vector<std::string> notes;  // what a reader should know of these figures; empty when nothing is odd
};

// The two-tone test of x. Throws ondrel::error for a rate not positive and
// finite, fewer than 64 samples, a sample that is not finite, silence or a
// constant, one of f1 and f2 given without the other, either not between 0
// and Nyquist or where no tone stands 10 dB over the noise within a main
// lobe of it, the two within a main lobe of each other, fewer than two tones
// standing clear of the noise, a tone within two main lobes of DC or at
// Nyquist, max_order under 2 or over 32, and a figure past the largest
// double. Cost as sine_test's.
inline two_tone_result two_tone_test(const std::vector<double>& x, double rate,
                                     const two_tone_options& options = two_tone_options()) {
  using namespace detail;
  const char* who = "two_tone_test";
  requireRecord(who, x, rate, "tones");
  if (options.max_order < 2 || options.max_order > 32)
    fail(who, ": max_order must be 2 to 32, not ", options.max_order);
  const double nyquist = rate / 2;
  if ((options.f1 == 0) != (options.f2 == 0))
    fail(who, ": give both f1 and f2, or neither (", options.f1, " and ", options.f2, " Hz)");
  for (double f : {options.f1, options.f2})
    if (f != 0 && !(f > 0 && f < nyquist))
      fail(who, ": a tone's frequency, ", f, " Hz, is not between 0 and Nyquist (", nyquist, " Hz)");

  const Prepared p = prepare(who, x);
  const double n = p.n, reach = static_cast<double>(p.reach), hz = rate / n;
  const LocalFloor floor0(p.power);
  double place[2];
  if (options.f1 != 0) {
    for (int i = 0; i < 2; ++i) {
      const double given = (i == 0 ? options.f1 : options.f2) / hz;
      place[i] = peakPlace(p.power, givenPeak(who, p, floor0, given, rate, "tone"));
    }
  } else {
    // DC's lobes aside, where a low tone is refused below anyway.
    const double strongest = *std::max_element(p.power.begin(), p.power.end());
    const std::vector<Candidate> found = clearPeaks(p.power, floor0, p.reach, 1e-20 * strongest,
                                                    [&](double q) { return q < 2 * reach; });
    if (found.size() < 2)
      fail(who, ": ", found.size(), " tone", found.size() == 1 ? "" : "s",
           " stand clear of the noise, not two");
    place[0] = found[0].place;
    place[1] = found[1].place;
  }
  if (place[0] > place[1]) std::swap(place[0], place[1]);
  if (place[1] - place[0] <= reach)
    fail(who, ": the two tones, ", place[0] * hz, " and ", place[1] * hz,
         " Hz, lie within a main lobe (", p.reach, " bins) of each other");
  requireClearOfEnds(who, "lower tone", place[0], p.reach, rate, n);
  requireClearOfEnds(who, "higher tone", place[1], p.reach, rate, n);

  // The model: the two tones, each product at its combination of their
  // frequencies, and every other tone standing clear outside their lobes.
  SinusoidFit fit(p.x);
  const std::size_t a = fit.addBase(2 * kPi * place[0] / n), b = fit.addBase(2 * kPi * place[1] / n);
  const std::size_t first = fit.addPart(a, 1), second = fit.addPart(b, 1);
  struct Listed {
    int m, k;
    std::size_t part;  // npos: within a bin of DC, a tone or another product
  };
  std::vector<Listed> listed;
  std::vector<double> at;  // where each listed product starts, in bins
  for (std::size_t order = 2; order <= options.max_order; ++order) {
    const int o = static_cast<int>(order);
    for (int m = -o + 1; m < o; ++m) {
      if (m == 0) continue;
      for (int k : {o - std::abs(m), -(o - std::abs(m))}) {
        const double raw = m * place[0] + k * place[1];
        if (!(raw > 0) || (!options.aliased && raw >= n / 2)) continue;
        const double q = foldBins(raw, n);
        bool same = q < 1 || std::fabs(q - place[0]) < 1 || std::fabs(q - place[1]) < 1;
        for (std::size_t i = 0; i < listed.size(); ++i)
          same = same || (listed[i].part != npos && std::fabs(q - at[i]) < 1);
        listed.push_back({m, k, same ? npos : fit.addPart(a, m, b, k)});
        at.push_back(q);
      }
    }
  }
  const double least = 1e-20 * std::max(p.power[static_cast<std::size_t>(std::llround(place[0]))],
                                        p.power[static_cast<std::size_t>(std::llround(place[1]))]);
  const auto inListedLobe = [&](double q) {
    bool near = q <= reach || std::fabs(q - place[0]) <= reach || std::fabs(q - place[1]) <= reach;
    for (double l : at) near = near || std::fabs(q - l) <= reach;
    return near;
  };
  SearchResult found;
  addClearTones(fit, found, p, floor0, least, inListedLobe);
  found = searchTones(fit, std::move(found), p.search, p.reach, least, n);
  const double nu[2] = {fit.theta(first) * n / (2 * kPi), fit.theta(second) * n / (2 * kPi)};
  for (int i = 0; i < 2; ++i)
    if (std::fabs(nu[i] - place[i]) >= 1 - 1e-9)
      fail(who, ": the fit of the tone at ", place[i] * hz, " Hz ran a bin from where it was found");
  requireClearOfEnds(who, "higher tone", nu[1], p.reach, rate, n);

  // The figures.
  const Residual left = residualOf(found, {}, p.search);
  const auto powerOf = [&](std::size_t part) {
    const double amp = 2 * std::abs(fit.amplitudeOf(part));
    return std::max(0.0, amp * amp / 2 - left.share(fit.theta(part) * n / (2 * kPi)));
  };
  two_tone_result r;
  const std::size_t parts[2] = {first, second};
  tone* tones[2] = {&r.tone1, &r.tone2};
  double power[2];
  for (int i = 0; i < 2; ++i) {
    const std::complex<double> c = fit.amplitudeOf(parts[i]);
    const double amp = 2 * std::abs(c);
    power[i] = amp * amp / 2;
    *tones[i] = {nu[i] * hz, std::ldexp(amp, p.e), wrapPhase(std::arg(c))};
  }
  const double stronger = 2 * std::abs(fit.amplitudeOf(power[0] >= power[1] ? first : second));
  double all = 0, byOrder[2] = {0, 0}, sidebands = 0;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const Listed& l = listed[i];
    const double raw = l.m * nu[0] + l.k * nu[1], q = foldBins(raw, n);
    imd_product d{l.m, l.k, static_cast<std::size_t>(std::abs(l.m) + std::abs(l.k)), q * hz, 0.0,
                  -HUGE_VAL, l.part != npos && q >= 2};
    if (l.part != npos) {
      for (std::size_t k = 0; k < fit.partCount() && d.counted; ++k)
        if (k != l.part && fit.activePart(k) && std::fabs(fit.theta(k) * n / (2 * kPi) - q) < 2)
          d.counted = false;
      const double pw = powerOf(l.part);
      if (pw > 0) {
        d.amplitude = std::sqrt(2 * pw);
        d.dbc = 20 * std::log10(d.amplitude / stronger);
      }
      if (d.counted) {
        all += pw;
        if (d.order <= 3) byOrder[d.order - 2] += pw;
        if (l.k == 1) sidebands += pw;
      }
      if (pw > std::min(power[0], power[1]))
        r.notes.push_back(message("the product ", l.m, " f1 ", l.k < 0 ? "- " : "+ ", std::abs(l.k),
                                  " f2 (", hertz(q, rate, n), ") is stronger than the weaker tone"));
    }
    d.amplitude = std::ldexp(d.amplitude, p.e);
    r.products.push_back(d);
  }
  for (std::size_t t : found.tones)
    if (fit.activePart(t) && powerOf(t) > std::min(power[0], power[1]))
      r.notes.push_back(message("a tone at ", hertz(fit.theta(t) * n / (2 * kPi), rate, n),
                                " is stronger than the weaker of the two tones"));
  if (found.exhausted)
    r.notes.push_back(message("more tones stand clear of the noise than the ", kMostTones,
                              " fitted besides the two tones and their products; the rest count as noise"));
  if (!found.settled)
    r.notes.push_back("the fit did not settle to 1e-3 bins; its figures may be off by as much");
  const double tonesPower = power[0] + power[1];
  r.imd_db = decibels(all / tonesPower);
  r.imd2_db = decibels(byOrder[0] / tonesPower);
  r.imd3_db = decibels(byOrder[1] / tonesPower);
  r.smpte_percent = 100 * std::sqrt(sidebands / power[1]);
  if (!finite(r.tone1.amplitude) || !finite(r.tone2.amplitude))
    fail(who, ": a figure is past the largest double (amplitudes ", r.tone1.amplitude, " and ",
         r.tone2.amplitude, "); scale the samples down");
  return r;
}

}  // inline namespace v1
}  // namespace ondrel

#endif  // ONDREL_ANALYSIS_TWO_TONE_H
