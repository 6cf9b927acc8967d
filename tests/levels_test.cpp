// Frequency weightings and the sound level meter: the curves against IEC
// 61672-1's formulas as numpy computes them (levels_reference.py), the
// streaming filter's response read from its impulse response, and the
// meter against the truth of the signals made here: a steady tone, tone
// bursts from silence, segments of known levels, a calibrator's tone.
#include <algorithm>
#include <cmath>
#include <cstddef>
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

ondrel::weighting weightingNamed(const std::string& name) {
  return name == "a" ? ondrel::weighting::a : ondrel::weighting::c;
}

// A tone of `level` dB re 20 uPa (RMS), in pascal: cos, so that samples
// meet its crests where the period is a whole number of samples.
Samples tone(double f, double level, double seconds, double rate, double phase = 0) {
  const double amplitude = std::sqrt(2.0) * 20e-6 * std::pow(10.0, level / 20);
  Samples x(static_cast<std::size_t>(std::llround(seconds * rate)));
  for (std::size_t j = 0; j < x.size(); ++j)
    x[j] = amplitude * std::cos(2 * kPi * f * static_cast<double>(j) / rate + phase);
  return x;
}

class Curve : public ::testing::TestWithParam<Case> {};

TEST_P(Curve, IsTheStandardsFormula) {
  const auto& r = *GetParam();
  const Samples f = r.values("frequencies"), want = r.values("db");
  for (std::size_t i = 0; i < f.size(); ++i)
    EXPECT_NEAR(ondrel::weighting_db(weightingNamed(r.name), f[i]), want[i], 1e-10) << f[i] << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Weighting, Curve, ::testing::ValuesIn(cases("weighting")),
                         CaseName());

TEST(Curve, ZIsFlatAndDcIsSilentUnderAAndC) {
  EXPECT_EQ(ondrel::weighting_db(ondrel::weighting::z, 12345.0), 0.0);
  EXPECT_EQ(ondrel::weighting_db(ondrel::weighting::a, 0.0), -HUGE_VAL);
  EXPECT_NEAR(ondrel::weighting_db(ondrel::weighting::a, 1000.0), 0.0, 0.005);
  EXPECT_THAT([] { ondrel::weighting_db(ondrel::weighting::c, -1.0); },
              ThrowsMessage<ondrel::error>(HasSubstr("weighting_db: frequency must be 0 or more")));
}

TEST(Curve, WeighsAPowerSpectrumAndAnAmplitudeReading) {
  const ondrel::power_spectrum flat{{0.0, 100.0, 1000.0, 10000.0}, {2.0, 2.0, 2.0, 2.0}, 1};
  const auto weighted = ondrel::weight_spectrum(flat, ondrel::weighting::a);
  const Samples amplitudes = ondrel::weight_spectrum(flat.power, flat.frequencies, ondrel::weighting::a);
  EXPECT_EQ(weighted.power[0], 0.0);
  for (std::size_t k = 1; k < 4; ++k) {
    const double db = ondrel::weighting_db(ondrel::weighting::a, flat.frequencies[k]);
    EXPECT_NEAR(10 * std::log10(weighted.power[k] / 2), db, 1e-12);
    EXPECT_NEAR(20 * std::log10(amplitudes[k] / 2), db, 1e-12);
  }
}

// The filter within 0.1 dB of the curve from 10 Hz to 10 kHz and 0.5 dB to
// 16 kHz, at the rates of audio; at 32 kHz as far as its documented reach,
// 0.3628 x rate.
using FilterCase = std::tuple<std::string, double>;
class Filter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(Filter, FollowsTheCurve) {
  const auto& r = record("weighting", std::get<0>(GetParam()));
  const double rate = std::get<1>(GetParam());
  const auto w = weightingNamed(r.name);
  ondrel::WeightingFilter filter(w, rate);
  const Samples h = impulseResponse(filter, static_cast<std::size_t>(rate));
  // Float samples take the same path in double.
  ondrel::WeightingFilter single(w, rate);
  std::vector<float> impulse(h.size(), 0.0f), out(h.size());
  impulse[0] = 1;
  single.push(impulse.data(), impulse.size(), out.data());
  const Samples hf(out.begin(), out.end());
  const Samples f = r.values("frequencies"), want = r.values("db");
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (f[i] < 9.9 || f[i] > std::min(16000.0, 0.3628 * rate)) continue;
    const double tolerance = f[i] <= 10000 * std::min(1.0, rate / 44100) ? 0.1 : 0.5;
    EXPECT_NEAR(responseDb(h, f[i], rate), want[i], tolerance) << f[i] << " Hz";
    EXPECT_NEAR(responseDb(hf, f[i], rate), want[i], tolerance) << f[i] << " Hz, float";
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, Filter,
                         ::testing::Combine(::testing::Values("a", "c"),
                                            ::testing::Values(44100.0, 48000.0, 96000.0, 32000.0)),
                         [](const ::testing::TestParamInfo<FilterCase>& info) {
                           return std::get<0>(info.param) + std::to_string(static_cast<int>(std::get<1>(info.param)));
                         });

TEST(Filter, ZPassesTheSamplesAndResetForgets) {
  ondrel::WeightingFilter z(ondrel::weighting::z, 48000.0);
  const Samples x = {1.0, -2.0, 3.5};
  Samples y(3);
  z.push(x.data(), x.size(), y.data());
  EXPECT_EQ(y, x);
  ondrel::WeightingFilter a(ondrel::weighting::a, 48000.0);
  const Samples first = impulseResponse(a, 64);
  a.reset();
  EXPECT_EQ(impulseResponse(a, 64), first);
  EXPECT_THAT([] { ondrel::WeightingFilter(ondrel::weighting::a, 500.0); },
              ThrowsMessage<ondrel::error>(HasSubstr("below 1000 Hz")));
  ondrel::WeightingFilter slow(ondrel::weighting::z, 100.0);  // a vibration record's rate
  slow.push(x.data(), x.size(), y.data());
  EXPECT_EQ(y, x);
}

ondrel::level_meter_options meterOptions(ondrel::weighting w, double tau) {
  ondrel::level_meter_options o;
  o.frequency = w;
  o.time_constant = tau;
  return o;
}

// A 1 kHz tone of 94 dB: LAF, LAeq and LZpeak (its crest: sqrt(2) Pa) to
// 0.01 dB, and the time-weighted level at every interval.
TEST(Meter, ReadsASteadyTone) {
  const double rate = 48000;
  auto options = meterOptions(ondrel::weighting::a, 0.125);
  options.peak = ondrel::weighting::z;
  ondrel::SoundLevelMeter meter(rate, options);
  const Samples x = tone(1000, 94, 10, rate);
  std::vector<std::pair<double, double>> reported;
  meter.push(x.data(), x.size(), [&](double t, double l) { reported.emplace_back(t, l); });
  const auto l = meter.levels();
  EXPECT_NEAR(l.leq, 94.0, 0.01);
  EXPECT_NEAR(l.lpeak, 94.0 + 10 * std::log10(2.0), 0.01);
  EXPECT_NEAR(l.duration, 10.0, 1e-12);
  EXPECT_NEAR(l.le, l.leq + 10, 1e-9);
  ASSERT_EQ(reported.size(), 80u);
  EXPECT_NEAR(reported.back().first, 10.0, 1e-12);
  EXPECT_NEAR(reported[3].first, 0.5, 1e-12);
  EXPECT_NEAR(reported.back().second, 94.0, 0.01);  // LAF, settled
  EXPECT_NEAR(l.lmax, 94.0, 0.01);
  EXPECT_NEAR(l.lmin, 94.0, 0.01);
  EXPECT_LT(reported.front().second, 94.0 - 0.5);  // still rising after one time constant
}

// A 4 kHz burst of whole cycles from silence: Lmax - L_steady =
// 10 log10(1 - exp(-Tb / tau)), for F and S (IEC 61672-1, 5.9), to 0.1 dB.
// Z-weighted, that is the burst's truth; A-weighted too, except that a
// burst of one cycle (0.25 ms) spreads over 2 to 8 kHz, where A falls by a
// dB, and truly reads 0.13 dB lower than the formula.
class Burst : public ::testing::TestWithParam<Case> {};

TEST_P(Burst, ReadsTheTimeWeightingsRise) {
  const auto& r = *GetParam();
  const double rate = 48000, tau = r.number("tau"), tb = r.number("duration");
  const Samples x = tone(4000, 100, 2, rate, -kPi / 2);
  Samples burst(static_cast<std::size_t>(rate), 0.0);
  const std::size_t start = 4800, length = static_cast<std::size_t>(std::llround(tb * rate));
  std::copy(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(length), burst.begin() + static_cast<std::ptrdiff_t>(start));
  for (auto w : {ondrel::weighting::z, ondrel::weighting::a}) {
    ondrel::SoundLevelMeter steady(rate, meterOptions(w, tau)), meter(rate, meterOptions(w, tau));
    steady.push(x);
    meter.push(burst);
    const double tolerance = w == ondrel::weighting::a && tb < 1e-3 ? 0.2 : 0.1;
    EXPECT_NEAR(meter.levels().lmax - steady.levels().leq, r.number("below"), tolerance)
        << ondrel::detail::weightingName(w);
  }
}

INSTANTIATE_TEST_SUITE_P(FastAndSlow, Burst, ::testing::ValuesIn(cases("burst")), CaseName());

// Segments of 60, 70, 80 and 65 dB, 2 s each: Leq is their energetic mean,
// LE adds 10 log10(8 s), whatever the chunks.
TEST(Meter, LeqIsTheEnergeticMeanOfSegments) {
  const double rate = 44100;
  const double levels[] = {60, 70, 80, 65};
  Samples x;
  double energy = 0;
  for (double l : levels) {
    const Samples part = tone(1000, l, 2, rate);
    x.insert(x.end(), part.begin(), part.end());
    energy += std::pow(10.0, l / 10);
  }
  const double want = 10 * std::log10(energy / 4);
  for (std::size_t chunk : {x.size(), std::size_t{1}, std::size_t{1000}}) {
    ondrel::SoundLevelMeter meter(rate, meterOptions(ondrel::weighting::z, 0.125));
    for (std::size_t at = 0; at < x.size(); at += chunk) meter.push(x.data() + at, std::min(chunk, x.size() - at));
    const auto l = meter.levels();
    EXPECT_NEAR(l.leq, want, 0.01) << chunk;
    EXPECT_NEAR(l.le, want + 10 * std::log10(8.0), 0.01) << chunk;
    EXPECT_NEAR(l.lmax, 80, 0.01) << chunk;
    EXPECT_NEAR(l.lmin, 60, 0.01) << chunk;  // the first segment, once settled
  }
}

// A calibrator's 94 dB tone recorded at 0.05 units of RMS, on an offset:
// calibrated, a 1 kHz tone recorded the same way reads 94.00.
TEST(Meter, ReadsACalibratorAfterCalibration) {
  const double rate = 48000;
  Samples recording = tone(1000, 20 * std::log10(0.05 / 20e-6), 3, rate, 0.4);
  for (double& v : recording) v += 0.01;
  const double factor = ondrel::calibration_factor(recording, rate);
  const double pascal = 20e-6 * std::pow(10.0, 94.0 / 20);  // 1.0024 Pa
  EXPECT_NEAR(factor, pascal / 0.05, 1e-9 * factor);
  auto options = meterOptions(ondrel::weighting::z, 0.125);
  options.scale = factor;
  ondrel::SoundLevelMeter meter(rate, options);
  for (double& v : recording) v -= 0.01;
  meter.push(recording);
  EXPECT_NEAR(meter.levels().leq, 94.0, 0.005);
  EXPECT_NEAR(ondrel::calibration_factor(recording, rate, 114.0), 10 * factor, 1e-3 * factor);
}

TEST(Meter, RefusesWhatItCannotRead) {
  ondrel::SoundLevelMeter meter(48000);
  EXPECT_THAT([&] { meter.levels(); }, ThrowsMessage<ondrel::error>(HasSubstr("no samples yet")));
  const Samples bad = {0.1, NAN, 0.2};
  EXPECT_THAT([&] { meter.push(bad); },
              ThrowsMessage<ondrel::error>(HasSubstr("SoundLevelMeter::push: sample 1 is not finite")));
  EXPECT_THAT([&] { meter.levels(); }, ThrowsMessage<ondrel::error>(HasSubstr("no samples yet")));
  meter.push(tone(1000, 94, 0.1, 48000));
  EXPECT_TRUE(std::isnan(meter.levels().lmin));  // before 8 time constants
  auto options = ondrel::level_meter_options();
  options.time_constant = 0;
  EXPECT_THAT([&] { ondrel::SoundLevelMeter(48000, options); },
              ThrowsMessage<ondrel::error>(HasSubstr("time_constant must be positive")));
  ondrel::SoundLevelMeter loud(48000);
  loud.push(Samples(10, 1e200));
  EXPECT_THAT([&] { loud.levels(); }, ThrowsMessage<ondrel::error>(HasSubstr("past the largest double")));
  EXPECT_THAT([] { ondrel::calibration_factor(Samples(48000, 0.5), 48000); },
              ThrowsMessage<ondrel::error>(HasSubstr("the recording is silent")));
  EXPECT_THAT([] { ondrel::calibration_factor(Samples(100, 0.5), 48000); },
              ThrowsMessage<ondrel::error>(HasSubstr("less than 0.1 s")));
}

}  // namespace
