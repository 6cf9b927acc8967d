// The C++ layer: its plans against the core on every size, its errors as
// ondrel::error carrying the core's messages, move-only ownership, sizing of
// the results, and distinct plans on many threads at once.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ondrel/spectrum.h>

#include "support.h"

namespace {

using namespace support;

static_assert(std::is_base_of_v<std::runtime_error, ondrel::error>);
template <class Plan>
constexpr bool moveOnly = !std::is_copy_constructible_v<Plan> && !std::is_copy_assignable_v<Plan> &&
                          std::is_nothrow_move_constructible_v<Plan> &&
                          std::is_nothrow_move_assignable_v<Plan>;
static_assert(moveOnly<ondrel::ForwardPlan> && moveOnly<ondrel::InversePlan>);

Samples coreInverse(Spectrum s, std::size_t n) {
  Samples x(n);
  ONDREL_freq_to_time(&s, &x);
  return x;
}

Spectrum coreForward(Samples x) {
  Spectrum s(bins(x.size()));
  ONDREL_time_to_freq(&x, &s);
  return s;
}

std::vector<std::size_t> sweepWithEmpty() {
  std::vector<std::size_t> sizes{0};
  sizes.insert(sizes.end(), kSizeSweep.begin(), kSizeSweep.end());
  return sizes;
}

class LayerSweep : public ::testing::TestWithParam<std::size_t> {};

TEST_P(LayerSweep, ForwardPlanMatchesTheOneShotForward) {
  const std::size_t n = GetParam();
  const Samples x = randomSamples(n, static_cast<unsigned>(n) + 7);
  const Spectrum want = coreForward(x);
  ondrel::ForwardPlan plan(n);
  ASSERT_EQ(plan.size(), n);
  Spectrum s;
  plan.execute(x, s);
  ASSERT_EQ(s.size(), bins(n));
  EXPECT_LT(relativeRms(s, want), tolerance(n));
  if (n > 0) {
    EXPECT_LT(relativeRms(s, referenceForward(x)), tolerance(n));
  }
  // Exact zeros where the transform has them: DC and Nyquist are real.
  EXPECT_EQ(s[0].imag(), 0.0);
  if (n % 2 == 0) {
    EXPECT_EQ(s[n / 2].imag(), 0.0);
  }
  // Run again on the same plan, into the same storage, and by value.
  const auto* storage = s.data();
  plan.execute(x, s);
  EXPECT_EQ(s.data(), storage);
  EXPECT_EQ(s, plan(x));
}

TEST_P(LayerSweep, InversePlanAndOneShotsMatchTheCore) {
  const std::size_t n = GetParam();
  const Spectrum s = randomSpectrum(bins(n), static_cast<unsigned>(n) + 3);
  const Samples want = coreInverse(s, n);
  ondrel::InversePlan plan(n);
  Samples x(n + 5, 9.0);  // resized to n
  plan.execute(s, x);
  ASSERT_EQ(x.size(), n);
  EXPECT_LT(relativeRms(x, want), tolerance(n));
  EXPECT_EQ(plan(s), x);

  // Not bit for bit: FFTW may pick another algorithm once it has wisdom of n.
  EXPECT_LT(relativeRms(ondrel::samples(s, n), want), tolerance(n));
  const Samples y = randomSamples(n, 11);
  EXPECT_LT(relativeRms(ondrel::spectrum(y), coreForward(y)), tolerance(n));
  EXPECT_LT(relativeRms(ondrel::samples(ondrel::spectrum(y), n), y), tolerance(n));
}

INSTANTIATE_TEST_SUITE_P(Sizes, LayerSweep, ::testing::ValuesIn(sweepWithEmpty()), SizeName());

// Samples just under DBL_MAX/N, where the one-shot's DFT sums are still
// finite: the plan's Hartley sums must be finite too.
TEST(Layer, ForwardPlanIsFiniteUpToTheOneShotsRange) {
  constexpr std::size_t n = 8;
  const double c = 0.95 * std::numeric_limits<double>::max() / n;
  const Samples constant(n, c);
  Samples cosineSigns(n);
  for (std::size_t j = 0; j < n; ++j) cosineSigns[j] = (j % 8 < 3 || j % 8 > 5) ? c : -c;
  ondrel::ForwardPlan plan(n);
  for (const Samples& x : {constant, cosineSigns}) {
    Spectrum got = plan(x), want = coreForward(x);
    for (std::size_t k = 0; k < want.size(); ++k) {
      ASSERT_TRUE(finite(want[k]));
      EXPECT_TRUE(finite(got[k])) << "bin " << k;
      got[k] /= c;
      want[k] /= c;
    }
    EXPECT_LT(relativeRms(got, want), tolerance(n));
  }
}

TEST(Layer, EmptySignalHasOneZeroBinAndNoSamples) {
  ondrel::ForwardPlan forward(0);
  Spectrum s(3, {1.0, 1.0});
  forward.execute(Samples{}, s);
  EXPECT_EQ(s, Spectrum(1));
  EXPECT_EQ(ondrel::spectrum(Samples{}), Spectrum(1));
  ondrel::InversePlan inverse(0);
  EXPECT_TRUE(inverse(Spectrum(1)).empty());
  EXPECT_EQ(ondrel::frequencies(0, 1000.0), std::vector<double>{0.0});
}

TEST(Layer, BinsAndFrequencies) {
  EXPECT_EQ(ondrel::bins(8), 5u);
  EXPECT_EQ(ondrel::bins(7), 4u);
  EXPECT_EQ(ondrel::bins(1), 1u);
  EXPECT_EQ(ondrel::frequencies(8, 1000.0),
            (std::vector<double>{0.0, 125.0, 250.0, 375.0, 500.0}));
  const auto f = ondrel::frequencies(7, 3.0);
  ASSERT_EQ(f.size(), 4u);
  EXPECT_DOUBLE_EQ(f[3], 3.0 * 3.0 / 7.0);
}

// Every failure: thrown as ondrel::error with the core's text, caught as
// std::exception, and nothing written into the caller's vectors.
struct Failure {
  const char* name;
  std::function<void(Samples&, Spectrum&)> call;
  std::string message;
};

void PrintTo(const Failure& f, std::ostream* os) { *os << f.name; }

std::vector<Failure> failures() {
  const std::size_t pastInt = 2147483648u;
  // Narrowed to 32 bits, this would be a harmless 8 (and where size_t is 32
  // bits it is, and goes unused).
  const auto wrapsToEight = static_cast<std::size_t>((std::uint64_t{1} << 32) + 8);
  std::vector<Failure> f = {
      {"ForwardPlanWrongSampleCount",
       [](Samples& x, Spectrum& s) { ondrel::ForwardPlan(x.size() + 1).execute(x, s); },
       kTimeMismatch},
      // bins(18) is 10, not the 9 of bins(16): a spectrum resized before the
      // sample count is checked would show it.
      {"ForwardPlanWrongSampleCountAndBinCount",
       [](Samples& x, Spectrum& s) { ondrel::ForwardPlan(x.size() + 2).execute(x, s); },
       kTimeMismatch},
      {"InversePlanWrongBinCount",
       [](Samples& x, Spectrum& s) { ondrel::InversePlan(2 * s.size() + 1).execute(s, x); },
       kFreqMismatch},
      {"InversePlanFewerBins",
       [](Samples& x, Spectrum& s) { ondrel::InversePlan(2 * s.size() - 4).execute(s, x); },
       kFreqMismatch},
      {"ForwardPlanPastInt", [=](Samples&, Spectrum&) { ondrel::ForwardPlan{pastInt}; },
       kLengthOutOfRange},
      {"InversePlanPastInt", [=](Samples&, Spectrum&) { ondrel::InversePlan{pastInt}; },
       kLengthOutOfRange},
      {"SamplesPastInt", [=](Samples&, Spectrum& s) { ondrel::samples(s, pastInt); },
       kLengthOutOfRange},
      {"MovedFromForwardPlan",
       [](Samples& x, Spectrum& s) {
         ondrel::ForwardPlan plan(x.size());
         ondrel::ForwardPlan taken(std::move(plan));
         plan.execute(x, s);
       },
       kInvalidPlan},
      {"MovedFromInversePlan",
       [](Samples& x, Spectrum& s) {
         ondrel::InversePlan plan(2 * (s.size() - 1));
         ondrel::InversePlan taken = std::move(plan);
         plan.execute(s, x);
       },
       kInvalidPlan},
  };
  if (sizeof(std::size_t) > 4) {
    f.push_back({"ForwardPlanWrapsTo32Bits",
                 [=](Samples&, Spectrum&) { ondrel::ForwardPlan{wrapsToEight}; },
                 kLengthOutOfRange});
    f.push_back({"SamplesWrapsTo32Bits",
                 [=](Samples&, Spectrum& s) { ondrel::samples(s, wrapsToEight); },
                 kLengthOutOfRange});
  }
  return f;
}

class LayerFailure : public ::testing::TestWithParam<Failure> {};

TEST_P(LayerFailure, ThrowsTheCoreMessageAsAStdExceptionAndWritesNothing) {
  const Failure& f = GetParam();
  Samples x = randomSamples(16, 4);
  Spectrum s = randomSpectrum(bins(16), 4);
  const Samples xBefore = x;
  const Spectrum sBefore = s;
  try {
    f.call(x, s);
    ADD_FAILURE() << "nothing thrown";
  } catch (const ondrel::error& e) {
    EXPECT_EQ(e.what(), f.message);
    const std::exception& base = e;
    EXPECT_EQ(base.what(), f.message);
  }
  EXPECT_EQ(x, xBefore);
  EXPECT_EQ(s, sBefore);
}

INSTANTIATE_TEST_SUITE_P(Layer, LayerFailure, ::testing::ValuesIn(failures()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Layer, MovedPlansKeepWorkingAndMovedFromOnesReportSizeZero) {
  const Samples x = randomSamples(64, 8);
  const Spectrum want = coreForward(x);
  ondrel::ForwardPlan a(64);
  ondrel::ForwardPlan b(std::move(a));
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(b.size(), 64u);
  ondrel::ForwardPlan c(8);
  c = std::move(b);  // gives c's old plan back and takes b's
  EXPECT_EQ(c.size(), 64u);
  EXPECT_LT(relativeRms(c(x), want), tolerance(64));
  c = std::move(c);  // self-move keeps the plan, and what it runs on
  EXPECT_EQ(c.size(), 64u);
  EXPECT_LT(relativeRms(c(x), want), tolerance(64));

  ondrel::InversePlan i(64);
  ondrel::InversePlan j(1);
  j = std::move(i);
  EXPECT_LT(relativeRms(j(want), x), tolerance(64));
  // Through a reference, as generic code would do it: InversePlan's move
  // assignment is its owned plan's, which must not give itself away.
  ondrel::InversePlan& alias = j;
  j = std::move(alias);
  EXPECT_EQ(j.size(), 64u);
  EXPECT_LT(relativeRms(j(want), x), tolerance(64));
}

// Eight threads, each with plans of its own sizes, every result checked
// against spectra and samples computed before the threads start.
TEST(LayerThreads, DistinctPlansOnEightThreadsAllGiveRightResults) {
  constexpr int kThreads = 8, kRounds = 200;
  struct Work {
    std::size_t n;
    Samples x;
    Spectrum s;
  };
  std::vector<Work> work;
  for (int t = 0; t < kThreads; ++t) {
    const std::size_t n = 96 + 37 * static_cast<std::size_t>(t);
    Samples x = randomSamples(n, static_cast<unsigned>(t) + 100);
    work.push_back({n, x, coreForward(x)});
  }
  std::atomic<long> checked{0}, wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const Work& w = work[static_cast<std::size_t>(t)];
      ondrel::ForwardPlan forward(w.n);
      ondrel::InversePlan inverse(w.n);
      Spectrum s;
      Samples x;
      for (int r = 0; r < kRounds; ++r) {
        forward.execute(w.x, s);
        inverse.execute(s, x);
        if (relativeRms(s, w.s) > tolerance(w.n) || relativeRms(x, w.x) > tolerance(w.n))
          wrong.fetch_add(1);
        checked.fetch_add(2);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(checked.load(), 2L * kThreads * kRounds);
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
