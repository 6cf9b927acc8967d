// Numbers: the one-shots and the plan against a long double DFT, the worked
// examples of the 2/N convention, spectra of the "wrong" size, and values at
// the edges of double.
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ondrel/fft.h>

#include "support.h"

namespace {

using namespace support;
using Base::FFT_Plan;

// Feeds signals and spectra to the forward one-shot, the inverse one-shot and the inverse plan,
// and compares what comes back with values computed independently or by hand. Parameterised suites
// repeat the same checks over sizes, worked cases, non-finite values and mismatched lengths; plain
// tests cover single edge cases. Random input comes from fixed seeds, so a failure repeats with
// the same data. Where a plan is used, the order is construct with bins and samples, execute, then
// free, after which it can no longer execute.
class SizeSweep : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SizeSweep, ForwardMatchesDft) {
  const std::size_t n = GetParam();
  Samples x = randomSamples(n, static_cast<unsigned>(n));
  Spectrum s(bins(n));
  ONDREL_time_to_freq(&x, &s);
  EXPECT_LT(relativeRms(s, referenceForward(x)), tolerance(n));
}

TEST_P(SizeSweep, InverseMatchesDftOneShotAndPlan) {
  const std::size_t n = GetParam();
  Spectrum s = randomSpectrum(bins(n), static_cast<unsigned>(n));
  const Samples expected = referenceInverse(s, n);

  Samples oneShot(n);
  ONDREL_freq_to_time(&s, &oneShot);
  EXPECT_LT(relativeRms(oneShot, expected), tolerance(n));

  FFT_Plan plan(static_cast<unsigned>(bins(n)), static_cast<unsigned>(n), FFT_Plan::Inverse);
  Samples planned(n);
  plan.execute(&s, &planned);
  EXPECT_LT(relativeRms(planned, expected), tolerance(n));
  // A plan runs any number of times on the same buffers.
  Samples again(n);
  plan.execute(&s, &again);
  // Exact equality holds because the same plan runs on the same input, so rounding is identical.
  // It would fail if the first execute had altered s.
  EXPECT_EQ(again, planned);
  plan.freeFFTBuffers();
}

// An unnormalised forward and inverse pair multiplies the signal by N. The forward scale 2/N and
// the inverse scale 0.5 together give 1/N, so the two calls cancel without further scaling here.
TEST_P(SizeSweep, RoundTripReturnsTheSamples) {
  const std::size_t n = GetParam();
  Samples x = randomSamples(n, 99);
  Spectrum s(bins(n));
  ONDREL_time_to_freq(&x, &s);
  Samples back(n);
  ONDREL_freq_to_time(&s, &back);
  EXPECT_LT(relativeRms(back, x), tolerance(n));
}

INSTANTIATE_TEST_SUITE_P(Sizes, SizeSweep, ::testing::ValuesIn(kSizeSweep), SizeName());

struct Worked {
  const char* name;
  Samples samples;
  Spectrum spectrum;
};

// Each spectrum follows from the plain sum times 2/N. Eight ones sum to 8, and 8 * 2/8 = 2. The
// cosine of amplitude 3 puts 12 in bin 1 and 12 in its mirror, bin 7, which is not stored; 12 *
// 2/8 = 3. The alternating signal sums to 8 at bin 4, giving 2. One sample of 1.25 gives 2.5, and
// seven halves sum to 3.5, giving 1.
std::vector<Worked> workedExamples() {
  const double pi = std::acos(-1.0);
  Samples cosine(8), alternating(8);
  for (int j = 0; j < 8; ++j) {
    cosine[j] = 3 * std::cos(2 * pi * j / 8);
    alternating[j] = j % 2 == 0 ? 1.0 : -1.0;
  }
  return {
      {"AllOnesGivesTwiceTheMean", Samples(8, 1.0), {2, 0, 0, 0, 0}},
      {"CosineAmplitudeThreeAtBinOne", cosine, {0, 3, 0, 0, 0}},
      {"NyquistGetsTwoOverNToo", alternating, {0, 0, 0, 0, 2}},
      {"SingleSampleIsDoubled", Samples{1.25}, {2.5}},
      {"OddLengthDc", Samples(7, 0.5), {1, 0, 0, 0}},
  };
}

// GoogleTest finds this overload through the argument's namespace and prints the name in failure
// messages instead of the struct's raw contents.
void PrintTo(const Worked& w, std::ostream* os) { *os << w.name; }

class WorkedExample : public ::testing::TestWithParam<Worked> {};

TEST_P(WorkedExample, ForwardGivesTheSpectrum) {
  Worked w = GetParam();
  Spectrum s(w.spectrum.size());
  ONDREL_time_to_freq(&w.samples, &s);
  for (std::size_t k = 0; k < s.size(); ++k) {
    // The bound is absolute because many expected bins are 0, where a relative error has no
    // meaning.
    EXPECT_NEAR(s[k].real(), w.spectrum[k].real(), 1e-14) << "bin " << k;
    EXPECT_NEAR(s[k].imag(), w.spectrum[k].imag(), 1e-14) << "bin " << k;
  }
}

TEST_P(WorkedExample, InverseOneShotAndPlanGiveTheSamples) {
  Worked w = GetParam();
  const std::size_t n = w.samples.size();
  Samples oneShot(n), planned(n);
  ONDREL_freq_to_time(&w.spectrum, &oneShot);
  FFT_Plan plan(static_cast<unsigned>(w.spectrum.size()), static_cast<unsigned>(n),
                FFT_Plan::Inverse);
  plan.execute(&w.spectrum, &planned);
  plan.freeFFTBuffers();
  for (std::size_t j = 0; j < n; ++j) {
    EXPECT_NEAR(oneShot[j], w.samples[j], 1e-14) << "sample " << j;
    EXPECT_NEAR(planned[j], w.samples[j], 1e-14) << "sample " << j;
  }
}

INSTANTIATE_TEST_SUITE_P(Convention, WorkedExample, ::testing::ValuesIn(workedExamples()),
                         [](const auto& info) { return std::string(info.param.name); });

// With N = 1 the one bin is DC: half of 3.0 is 1.5, and the imaginary 5.0 drops out.
TEST(Inverse, SingleBinIntoOneSampleTakesHalfTheRealPart) {
  Spectrum s{{3.0, 5.0}};
  Samples x(1);
  ONDREL_freq_to_time(&s, &x);
  EXPECT_DOUBLE_EQ(x[0], 1.5);
}

// The inverse reads DC and, for even N, Nyquist as real: their imaginary
// parts play no part.
TEST(Inverse, ImaginaryPartsOfDcAndNyquistAreIgnored) {
  // N = 8 has a Nyquist bin at index 4. N = 7 has none: its last bin, 3, is an ordinary one whose
  // imaginary part counts, so there only DC is changed.
  for (std::size_t n : {8u, 7u}) {
    Spectrum s = randomSpectrum(bins(n), 21);
    Spectrum changed = s;
    changed[0].imag(1e6);
    if (n % 2 == 0) changed[n / 2].imag(-1e6);
    Samples want(n), oneShot(n), planned(n);
    ONDREL_freq_to_time(&s, &want);
    ONDREL_freq_to_time(&changed, &oneShot);
    FFT_Plan plan(static_cast<unsigned>(bins(n)), static_cast<unsigned>(n), FFT_Plan::Inverse);
    plan.execute(&changed, &planned);
    plan.freeFFTBuffers();
    EXPECT_EQ(oneShot, want) << "N=" << n;
    EXPECT_EQ(planned, want) << "N=" << n;
  }
}

// The sums come before the 2/N (or 0.5) scale, so values stay exact up to
// about DBL_MAX/N; here half of that, with signs that differ. Results are
// compared scaled back down, as squares of them would overflow the
// comparison (long double is only double under valgrind).
class HugeValues : public ::testing::TestWithParam<std::size_t> {};

template <class V>
V scaledDown(V v, double factor) {
  for (auto& e : v) e /= factor;
  return v;
}

TEST_P(HugeValues, StayFiniteAndRightBelowDblMaxOverN) {
  const std::size_t n = GetParam();
  // For N = 8 this is DBL_MAX/16, so even eight values of equal sign sum to DBL_MAX/2 and stay
  // finite.
  const double big = 0.5 * std::numeric_limits<double>::max() / static_cast<double>(n);
  auto huge = [big](double v) { return v < 0 ? -big : big; };
  Samples x = randomSamples(n, 11);
  for (double& v : x) v = huge(v);
  Spectrum s(bins(n));
  ONDREL_time_to_freq(&x, &s);
  EXPECT_LT(relativeRms(scaledDown(s, big), referenceForward(scaledDown(x, big))), tolerance(n));

  Spectrum in = randomSpectrum(bins(n), 12);
  // With both parts this large a bin's magnitude is about 1.41 * big, so the sum over N bins stays
  // below about 0.71 * DBL_MAX before it is halved.
  for (auto& b : in) b = {huge(b.real()), huge(b.imag())};
  Samples back(n);
  ONDREL_freq_to_time(&in, &back);
  EXPECT_LT(relativeRms(scaledDown(back, big), referenceInverse(scaledDown(in, big), n)),
            tolerance(n));
}

INSTANTIATE_TEST_SUITE_P(Sizes, HugeValues, ::testing::Values(8, 1009, 4096), SizeName());

// The sum 8e308 is past DBL_MAX, about 1.8e308. The scaled value, 2e308, would be too, so bin 0 is
// infinite in whichever order the scale is applied.
TEST(Overflow, EightSamplesOf1e308OverflowTheDcSum) {
  Samples x(8, 1e308);
  Spectrum s(5);
  ONDREL_time_to_freq(&x, &s);
  EXPECT_EQ(s[0].real(), std::numeric_limits<double>::infinity());
}

// Nothing checks for NaN or infinity: one such sample, wherever it stands,
// reaches every bin, and one such bin (both parts) every sample.
class NonFinite : public ::testing::TestWithParam<double> {};

TEST_P(NonFinite, OneValueReachesEveryResult) {
  for (std::size_t n : {8u, 7u}) {
    for (std::size_t j = 0; j < n; ++j) {
      Samples x = randomSamples(n, 13);
      x[j] = GetParam();
      Spectrum s(bins(n));
      ONDREL_time_to_freq(&x, &s);
      for (std::size_t k = 0; k < s.size(); ++k)
        EXPECT_FALSE(finite(s[k])) << "N=" << n << " sample " << j << " bin " << k;
    }
    for (std::size_t k = 0; k < bins(n); ++k) {
      Spectrum s = randomSpectrum(bins(n), 14);
      // DC and Nyquist count by their real part alone, so a bad imaginary part by itself would not
      // reach the samples from those bins.
      s[k] = {GetParam(), GetParam()};
      Samples x(n);
      ONDREL_freq_to_time(&s, &x);
      for (std::size_t j = 0; j < n; ++j)
        EXPECT_FALSE(std::isfinite(x[j])) << "N=" << n << " bin " << k << " sample " << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Values, NonFinite,
                         ::testing::Values(std::numeric_limits<double>::quiet_NaN(),
                                           std::numeric_limits<double>::infinity(),
                                           -std::numeric_limits<double>::infinity()),
                         [](const auto& info) {
                           // NaN has to be tested first: NaN > 0 is false, so it would otherwise
                           // share the name MinusInfinity, and test names within a suite must be
                           // unique.
                           return std::isnan(info.param) ? std::string("NaN")
                                  : info.param > 0       ? std::string("PlusInfinity")
                                                         : std::string("MinusInfinity");
                         });

// Spectrum sizes other than N/2 + 1: FFTW still reads or writes N/2 + 1 bins,
// so the work buffer must hold them whatever the caller's vector holds.
struct Mismatch {
  std::size_t n, m;
};

void PrintTo(const Mismatch& c, std::ostream* os) { *os << "N=" << c.n << " M=" << c.m; }

class MismatchedSpectrum : public ::testing::TestWithParam<Mismatch> {};

TEST_P(MismatchedSpectrum, ForwardWritesCommonBinsAndZeroesTheRest) {
  const auto [n, m] = GetParam();
  Samples x = randomSamples(n, 5);
  const Samples before = x;
  // The filler 7 makes a bin that the call leaves unwritten show up as a mismatch.
  Spectrum s(m, {7.0, 7.0});
  ONDREL_time_to_freq(&x, &s);
  EXPECT_EQ(x, before);
  ASSERT_EQ(s.size(), m);
  // An empty signal cannot go through the reference, which divides by N; the empty spectrum makes
  // the loop below expect zero in every bin.
  const Spectrum full = n == 0 ? Spectrum() : referenceForward(x);
  for (std::size_t k = 0; k < m; ++k) {
    // For N = 8 the reference has 5 bins: with M = 6 bin 5 must be 0, and with M = 4 the last
    // reference bin is never compared.
    const std::complex<double> want = k < full.size() ? full[k] : 0.0;
    EXPECT_NEAR(std::abs(s[k] - want), 0.0, 1e-12) << "bin " << k;
  }
}

TEST_P(MismatchedSpectrum, InverseCountsMissingBinsAsZeroAndIgnoresExtraOnes) {
  const auto [n, m] = GetParam();
  Spectrum s = randomSpectrum(m, 6);
  for (std::size_t k = bins(n); k < m; ++k) s[k] = {1e6, -1e6};  // must play no part
  const Spectrum before = s;
  Spectrum common(bins(n));
  // For N = 7 and M = 3 this copies bins 0 to 2 and leaves bin 3 at zero, which is what the
  // transform should assume.
  for (std::size_t k = 0; k < std::min(m, common.size()); ++k) common[k] = s[k];
  const Samples expected = referenceInverse(common, n);

  Samples oneShot(n, 7.0), planned(n, 7.0);
  ONDREL_freq_to_time(&s, &oneShot);
  FFT_Plan plan(static_cast<unsigned>(m), static_cast<unsigned>(n), FFT_Plan::Inverse);
  plan.execute(&s, &planned);
  // FFTW's c2r overwrites its input, so a second run must rezero the missing bins.
  Samples second(n);
  plan.execute(&s, &second);
  plan.freeFFTBuffers();

  EXPECT_EQ(s, before);
  for (std::size_t j = 0; j < n; ++j) {
    EXPECT_NEAR(oneShot[j], expected[j], 1e-12) << "sample " << j;
    EXPECT_NEAR(planned[j], expected[j], 1e-12) << "sample " << j;
    EXPECT_NEAR(second[j], expected[j], 1e-12) << "sample " << j;
  }
}

// No pair has M equal to N/2 + 1. N = 8 needs 5 bins, so 0, 1 and 4 fall short while 6 and 40
// exceed it.
INSTANTIATE_TEST_SUITE_P(
    Sizes, MismatchedSpectrum,
    ::testing::Values(Mismatch{8, 0}, Mismatch{8, 1}, Mismatch{8, 4}, Mismatch{8, 6},
                      Mismatch{8, 40}, Mismatch{7, 3}, Mismatch{7, 5}, Mismatch{1, 0},
                      Mismatch{1, 3}, Mismatch{2, 1}, Mismatch{1000, 17}, Mismatch{1001, 2000},
                      Mismatch{0, 0}, Mismatch{0, 5}),
    [](const auto& info) {
      return "N" + std::to_string(info.param.n) + "M" + std::to_string(info.param.m);
    });

TEST(EmptySignal, ForwardZeroesEverySpectrumBinAndInverseWritesNothing) {
  Samples none;
  Spectrum s(3, {1.0, 2.0});
  ONDREL_time_to_freq(&none, &s);
  EXPECT_EQ(s, Spectrum(3));
  ONDREL_freq_to_time(&s, &none);
  EXPECT_TRUE(none.empty());
}

// Having nothing to transform does not skip the checks: a wrong bin count, a wrong sample count
// and a freed plan each still throw their own message as a std::string.
TEST(EmptySignal, PlanOfZeroSamplesChecksSizesAndWritesNothing) {
  FFT_Plan plan(2, 0, FFT_Plan::Inverse);
  Spectrum s(2, {1.0, 1.0});
  Samples none;
  plan.execute(&s, &none);
  EXPECT_TRUE(none.empty());
  Spectrum wrong(1);
  EXPECT_THAT([&] { plan.execute(&wrong, &none); },
              ::testing::Throws<std::string>(::testing::Eq(kFreqMismatch)));
  Samples one(1);
  EXPECT_THAT([&] { plan.execute(&s, &one); },
              ::testing::Throws<std::string>(::testing::Eq(kTimeMismatch)));
  plan.freeFFTBuffers();
  EXPECT_THAT([&] { plan.execute(&s, &none); },
              ::testing::Throws<std::string>(::testing::Eq(kInvalidPlan)));
}

TEST(PlanType, EveryTypeValueGivesTheSameSamples) {
  Spectrum s = randomSpectrum(17, 3);
  Samples first(33);
  for (int type : {0, 1, -1, 12345}) {
    FFT_Plan plan(17, 33, static_cast<FFT_Plan::FFT_Type>(type));
    Samples x(33);
    plan.execute(&s, &x);
    plan.freeFFTBuffers();
    // Type 0 must stay first in the list, since its result is the reference that the later types
    // are compared with.
    if (type == 0) first = x;
    EXPECT_EQ(x, first) << "type " << type;
  }
}

}  // namespace
