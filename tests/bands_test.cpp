// Fractional-octave bands, their filters and vibration from a spectrum:
// band frequencies against IEC 61260-1's formulas as numpy computes them,
// each filter's response (read from its impulse response) against the
// standard's class 1 limits, and band levels, RMS and integrals against
// the truth of spectra and signals made here.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ondrel/analysis.h>

#include "levels_support.h"

namespace {

using namespace levels_support;  // Case, CaseName, record, Samples, kPi
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

class Bands : public ::testing::TestWithParam<Case> {};

TEST_P(Bands, AreTheStandardsFrequencies) {
  const auto& r = *GetParam();
  const auto bands = ondrel::octave_bands(r.count("fraction"), 20, 20000);
  const Samples exact = r.values("exact"), lower = r.values("lower"), upper = r.values("upper");
  ASSERT_EQ(bands.size(), exact.size());
  for (std::size_t i = 0; i < bands.size(); ++i) {
    EXPECT_NEAR(bands[i].exact, exact[i], 1e-12 * exact[i]) << i;
    EXPECT_NEAR(bands[i].lower, lower[i], 1e-12 * exact[i]) << i;
    EXPECT_NEAR(bands[i].upper, upper[i], 1e-12 * exact[i]) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Fractions, Bands, ::testing::ValuesIn(cases("bands")), CaseName());

TEST(Bands, NameTheirMidBandsAsTheStandardDoes) {
  const auto nominal = [](std::size_t b, double lo, double hi) {
    std::vector<double> n;
    for (const auto& band : ondrel::octave_bands(b, lo, hi)) n.push_back(band.nominal);
    return n;
  };
  EXPECT_EQ(nominal(1, 31.5, 16000),
            (std::vector<double>{31.5, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000}));
  EXPECT_EQ(nominal(3, 10, 20000),
            (std::vector<double>{10, 12.5, 16, 20, 25, 31.5, 40, 50, 63, 80, 100, 125, 160, 200, 250, 315, 400,
                                 500, 630, 800, 1000, 1250, 1600, 2000, 2500, 3150, 4000, 5000, 6300, 8000,
                                 10000, 12500, 16000, 20000}));
  const auto sixth = ondrel::octave_bands(6, 1000, 1000);
  ASSERT_EQ(sixth.size(), 1u);
  EXPECT_EQ(sixth[0].nominal, 1060);  // 1000 G^(1/12) = 1059.3 Hz, to 3 digits
  EXPECT_THAT([] { ondrel::octave_bands(0, 20, 20000); }, ThrowsMessage<ondrel::error>(HasSubstr("fraction 0")));
  EXPECT_THAT([] { ondrel::octave_bands(3, 200, 20); }, ThrowsMessage<ondrel::error>(HasSubstr("below f_low")));
}

// A flat density d cut into bands at edges that fall inside bins: every
// band reads d x bandwidth, however the edges split the bins.
TEST(BandPower, OfWhiteNoiseIsDensityTimesBandwidth) {
  for (double df : {0.37, 1.0, 2.93}) {
    ondrel::power_spectrum flat;
    for (std::size_t k = 0; k <= static_cast<std::size_t>(24000 / df); ++k) {
      flat.frequencies.push_back(static_cast<double>(k) * df);
      flat.power.push_back(3e-4);
    }
    flat.segments = 1;
    const auto bands = ondrel::octave_bands(3, 50 * df, 10000);
    const auto power = ondrel::band_power(flat, bands);
    const auto levels = ondrel::band_levels(flat, bands, 20e-6);
    for (std::size_t i = 0; i < bands.size(); ++i) {
      const double want = 3e-4 * (bands[i].upper - bands[i].lower);
      EXPECT_NEAR(power[i], want, 1e-10 * want) << df << " " << bands[i].nominal;
      EXPECT_NEAR(levels[i], 10 * std::log10(want / 4e-10), 1e-9);
    }
  }
}

TEST(BandPower, RefusesABandOfFewerThanTenBins) {
  ondrel::power_spectrum s{ondrel::frequencies(512, 40000.0), Samples(257, 1.0), 1};
  EXPECT_THAT([&] { ondrel::band_power(s, ondrel::octave_bands(3, 100, 1000)); },
              ThrowsMessage<ondrel::error>(HasSubstr("it needs 10 or more")));
  EXPECT_THAT([&] { ondrel::band_rms(s, 1000, 1500); },
              ThrowsMessage<ondrel::error>(HasSubstr("band_rms: the band 1000 to 1500 Hz spans")));
  EXPECT_THAT([&] { ondrel::band_power(s, ondrel::octave_bands(1, 16000, 20000)); },
              ThrowsMessage<ondrel::error>(HasSubstr("past the spectrum's last frequency")));
}

// Each band's filter, read from its impulse response at 48 and 96 kHz from
// 20 Hz to 20 kHz and at 44.1 kHz to 11 kHz: 0 dB at mid-band to 0.1 dB,
// -3.0 dB at the edges to 0.3 dB, and the class 1 limits of IEC
// 61260-1:2014, Table 1, at its breakpoints below Nyquist.
using FiltersCase = std::tuple<Case, double>;
class Filters : public ::testing::TestWithParam<FiltersCase> {};

TEST_P(Filters, MeetClassOne) {
  const auto& r = *std::get<0>(GetParam());
  const double rate = std::get<1>(GetParam());
  const std::size_t b = r.count("fraction");
  const Samples omega = r.values("omega"), least = r.values("least"), most = r.values("most");
  ondrel::OctaveFilterBank bank(rate, b, 20, rate < 48000 ? 11000 : 20000);
  for (const auto& band : bank.bands()) {
    auto sections = ondrel::detail::classOneBand(band, b, rate);
    // About 20 time constants of the slowest pole pair.
    const std::size_t n = static_cast<std::size_t>(40 / (kPi * (band.upper - band.lower)) * rate) + 4096;
    Samples h(n, 0.0);
    h[0] = 1;
    for (double& v : h)
      for (auto& section : sections) v = section.run(v);
    const auto at = [&](double f) { return -responseDb(h, f, rate); };
    EXPECT_NEAR(at(band.exact), 0.0, 0.1) << band.nominal;
    EXPECT_NEAR(at(band.lower), 3.0, 0.3) << band.nominal;
    EXPECT_NEAR(at(band.upper), 3.0, 0.3) << band.nominal;
    for (std::size_t i = 0; i < omega.size(); ++i) {
      const double f = band.exact * omega[i];
      if (f >= rate / 2) continue;
      const double a = at(f);
      EXPECT_GE(a, least[i]) << band.nominal << " Hz band at " << f << " Hz";
      EXPECT_LE(a, most[i]) << band.nominal << " Hz band at " << f << " Hz";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fractions, Filters,
                         ::testing::Combine(::testing::ValuesIn(cases("mask")),
                                            ::testing::Values(44100.0, 48000.0, 96000.0)),
                         [](const ::testing::TestParamInfo<FiltersCase>& info) {
                           return std::get<0>(info.param)->name +
                                  std::to_string(static_cast<int>(std::get<1>(info.param)));
                         });

// A tone at a band's mid-band frequency reads its level in that band.
TEST(FilterBank, ReadsAToneInItsBand) {
  const double rate = 48000;
  ondrel::OctaveFilterBank bank(rate, 3, 25, 16000);
  for (std::size_t i : {std::size_t{0}, std::size_t{5}, std::size_t{17}, bank.bands().size() - 1}) {
    const double f = bank.bands()[i].exact;
    Samples x(static_cast<std::size_t>(rate));
    for (std::size_t j = 0; j < x.size(); ++j) x[j] = 0.5 * std::sin(2 * kPi * f * static_cast<double>(j) / rate);
    bank.reset();
    bank.push(x);
    bank.reset_powers();
    bank.push(x);
    EXPECT_NEAR(10 * std::log10(bank.powers()[i] / 0.125), 0.0, 0.1) << f;
  }
  std::vector<float> silence(100, 0.0f);
  bank.reset();
  EXPECT_THAT([&] { bank.powers(); }, ThrowsMessage<ondrel::error>(HasSubstr("no samples since the last reset")));
  bank.push(silence.data(), silence.size());
  EXPECT_EQ(bank.powers()[0], 0.0);
  const Samples bad = {1.0, INFINITY};
  EXPECT_THAT([&] { bank.push(bad); }, ThrowsMessage<ondrel::error>(HasSubstr("sample 101 is not finite")));
  bank.push(Samples(10, 1e200));
  EXPECT_THAT([&] { bank.powers(); }, ThrowsMessage<ondrel::error>(HasSubstr("past the largest double")));
  EXPECT_THAT([] { ondrel::OctaveFilterBank(44100, 3, 20, 20000); },
              ThrowsMessage<ondrel::error>(HasSubstr("the band at 20000 Hz reaches 22387.21139 Hz, past Nyquist")));
}

// Pink noise made bin by bin (a cosine of amplitude 1 / sqrt(f) on every
// bin, random phases): its power per band is the same in every band from
// 20 Hz to 20 kHz, as each band's width is in proportion to its frequency.
TEST(FilterBank, ReadsPinkNoiseEquallyInEveryThirdOctave) {
  const double rate = 48000;
  const std::size_t n = std::size_t{1} << 19;
  std::vector<std::complex<double>> s(n / 2 + 1, 0.0);
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> phase(0, 2 * kPi);
  for (std::size_t k = 1; k < n / 2; ++k)
    s[k] = std::polar(1 / std::sqrt(static_cast<double>(k) * rate / static_cast<double>(n)), phase(gen));
  const Samples x = ondrel::samples(s, n);
  ondrel::OctaveFilterBank bank(rate, 3, 20, 20000);
  bank.push(x);  // settles; the signal repeats
  bank.reset_powers();
  bank.push(x);
  const auto p = bank.powers();
  double mean = 0;
  for (double v : p) mean += 10 * std::log10(v) / static_cast<double>(p.size());
  for (std::size_t i = 0; i < p.size(); ++i)
    EXPECT_NEAR(10 * std::log10(p[i]), mean, 0.2) << bank.bands()[i].nominal;
}

// Sines of known amplitudes on exact bins, in one segment with the boxcar:
// the RMS of any band that holds some of them is sqrt(sum A^2 / 2), and of
// their velocity and displacement sqrt(sum (A / (2 pi f)^order)^2 / 2).
TEST(Vibration, BandRmsAndIntegralsOfSines) {
  const double rate = 2048;
  const std::size_t n = 8192;  // bins of 0.25 Hz
  const double freq[] = {10, 31.25, 80, 250.5};
  const double amp[] = {2.0, 0.7, 1.5, 0.3};
  Samples x(n);
  for (std::size_t j = 0; j < n; ++j)
    for (int i = 0; i < 4; ++i) x[j] += amp[i] * std::cos(2 * kPi * freq[i] * static_cast<double>(j) / rate + i);
  const auto psd = ondrel::periodogram(x, rate);
  struct Band {
    double lo, hi;
  };
  for (const Band& band : {Band{5, 40}, Band{20, 300}, Band{1, 1000}, Band{81, 240}}) {
    for (unsigned order : {0u, 1u, 2u}) {
      double want = 0;
      for (int i = 0; i < 4; ++i)
        if (freq[i] > band.lo && freq[i] < band.hi)
          want += std::pow(amp[i] / std::pow(2 * kPi * freq[i], order), 2) / 2;
      want = std::sqrt(want);
      const double got = ondrel::band_rms(order ? ondrel::integrate(psd, order) : psd, band.lo, band.hi);
      EXPECT_NEAR(got, want, 1e-9 * want + 1e-12) << band.lo << " to " << band.hi << ", order " << order;
    }
  }
  const auto cut = ondrel::integrate(psd, 1, 20);
  EXPECT_EQ(cut.power[0], 0.0);
  EXPECT_NEAR(ondrel::band_rms(cut, 1, 40), amp[1] / (2 * kPi * freq[1]) / std::sqrt(2.0), 1e-12);
  EXPECT_THAT([&] { ondrel::integrate(psd, 3); }, ThrowsMessage<ondrel::error>(HasSubstr("order 3 is not 1 or 2")));
}

}  // namespace
