// FFTW refusing memory or a plan, at every call where it can: the caller
// gets std::bad_alloc, its vectors as they were, the lock free and nothing
// of FFTW's left allocated.
#include <functional>
#include <ostream>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ondrel/fft.h>

#include "fftw_recorder.h"
#include "support.h"

namespace {

using namespace support;
using Base::FFT_Plan;

// Repeats an operation with its first, second, third and so on fftw_malloc or planner call
// refused, until a run finishes without the fault striking. operations() supplies the library
// paths with their vector sizes, faultCases() pairs them with both kinds of fault, and
// InjectedFault runs one pair per test. The recorder's countdowns and fired flag are shared by the
// whole process, so a round arms one, runs, reads the flag and disarms before it checks anything.
struct Operation {
  const char* name;
  std::function<void(Samples&, Spectrum&)> run;
  std::size_t n, m;
};

// If the constructor throws, the release below is never reached, so the constructor has to give
// back whatever it had already obtained.
void planRoundTrip(Samples& x, Spectrum& s) {
  FFT_Plan plan(static_cast<unsigned>(s.size()), static_cast<unsigned>(x.size()),
                FFT_Plan::Inverse);
  plan.execute(&s, &x);
  plan.freeFFTBuffers();
}

std::vector<Operation> operations() {
  return {
      {"Forward", [](Samples& x, Spectrum& s) { ONDREL_time_to_freq(&x, &s); }, 10, 6},
      {"ForwardFewBins", [](Samples& x, Spectrum& s) { ONDREL_time_to_freq(&x, &s); }, 10, 2},
      {"Inverse", [](Samples& x, Spectrum& s) { ONDREL_freq_to_time(&s, &x); }, 7, 4},
      {"InverseManyBins", [](Samples& x, Spectrum& s) { ONDREL_freq_to_time(&s, &x); }, 7, 9},
      {"PlanConstruction", planRoundTrip, 16, 9},
      {"PlanConstructionFewBins", planRoundTrip, 16, 3},
  };
}

enum class Fault { Malloc, Planner };

struct FaultCase {
  Operation op;
  Fault fault;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.op.name << (c.fault == Fault::Malloc ? " malloc" : " planner");
}

class InjectedFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(InjectedFault, EveryReachableFailureGivesBadAllocAndLeavesNothingBehind) {
  const FaultCase& c = GetParam();
  int struck = 0;
  // With two buffers to refuse, k = 1 and 2 strike and k = 3 ends the loop. The limit of 100 only
  // stops a run whose fault keeps striking.
  for (long k = 1; k < 100; ++k) {
    Samples x = randomSamples(c.op.n, 3);
    Spectrum s = randomSpectrum(c.op.m, 4);
    const Samples samplesBefore = x;
    const Spectrum spectrumBefore = s;
    const double* samplesData = x.data();
    const std::complex<double>* spectrumData = s.data();
    // The count covers the whole process, so it is compared with its earlier value and not with
    // zero.
    const long liveBefore = recorder::liveBuffers();

    c.fault == Fault::Malloc ? recorder::failMallocAt(k) : recorder::failPlanAt(k);
    bool threw = false;
    try {
      c.op.run(x, s);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    // Must be read before disarming, because failMallocAt and failPlanAt both clear the flag.
    const bool fired = recorder::faultFired();
    recorder::failMallocAt(0);
    recorder::failPlanAt(0);

    EXPECT_EQ(recorder::liveBuffers(), liveBefore) << "call " << k << " left buffers behind";
    EXPECT_TRUE(plannerLockIsFree()) << "call " << k << " left the lock held";
    if (!fired) {
      EXPECT_FALSE(threw);
      break;  // k is past the last call this operation makes
    }
    ++struck;
    EXPECT_TRUE(threw) << "call " << k << " failed without std::bad_alloc";
    EXPECT_EQ(x, samplesBefore) << "call " << k;
    EXPECT_EQ(s, spectrumBefore) << "call " << k;
    EXPECT_EQ(x.data(), samplesData);
    EXPECT_EQ(s.data(), spectrumData);
  }
  // Two buffers, or one plan, are there to refuse; anything less means the
  // recorder is not standing in front of FFTW.
  EXPECT_EQ(struck, c.fault == Fault::Malloc ? 2 : 1);
}

std::vector<FaultCase> faultCases() {
  std::vector<FaultCase> cases;
  // Six operations with two faults give twelve cases. Each case holds its own copy of the
  // operation, since the list is gone after the loop.
  for (const Operation& op : operations())
    for (Fault f : {Fault::Malloc, Fault::Planner}) cases.push_back({op, f});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Calls, InjectedFault, ::testing::ValuesIn(faultCases()),
                         [](const auto& info) {
                           return std::string(info.param.op.name) +
                                  (info.param.fault == Fault::Malloc ? "Malloc" : "Planner");
                         });

}  // namespace
