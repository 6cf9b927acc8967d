// What a call may and may not do to the caller's vectors, how failures
// leave, shared handles, and the planner lock.
#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <ostream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ondrel/fft.h>

#include "support.h"

namespace {

using namespace support;
using Base::FFT_Plan;
using ::testing::Eq;
using ::testing::Throws;

// Compares what the caller holds before a library call with what it holds afterwards. roomy() and
// Snapshot do this for vectors: one adds slack, the other remembers contents, size, capacity and
// address. Failure tests match the thrown std::string against the expected message, and the lock
// tests probe the planner lock after a call has returned or thrown. Destroying a handle does not
// release FFTW's plan and buffers, so a test that builds a plan successfully must call
// freeFFTBuffers() through one of its handles before the last one goes.
static_assert(sizeof(FFT_Plan) == sizeof(void*), "the handle is one pointer wide");
static_assert(std::is_same_v<std::underlying_type_t<FFT_Plan::FFT_Type>, int>);

// A vector with spare capacity, so that any reallocation or resize shows.
template <class T>
std::vector<T> roomy(std::vector<T> v) {
  // Eight elements get room for at least 20, and an empty vector still gets room for 4. Returning
  // the parameter moves it, so the reserved capacity reaches the caller.
  v.reserve(v.size() * 2 + 4);
  return v;
}

template <class T>
struct Snapshot {
  // Only the contents are copied. The vector itself is held by address, so it must outlive the
  // snapshot. Capacity and data pointer come from the original, since the copy has its own.
  explicit Snapshot(const std::vector<T>& v)
      : v(&v), contents(v), capacity(v.capacity()), data(v.data()) {}
  // For outputs: the values may change, but the call must write into the storage the caller
  // supplied.
  void expectStorageKept() const {
    EXPECT_EQ(v->size(), contents.size());
    EXPECT_EQ(v->capacity(), capacity);
    EXPECT_EQ(v->data(), data);
  }
  void expectUnchanged() const {
    expectStorageKept();
    // Elements compare with ==, so a NaN in the data would fail even if untouched.
    EXPECT_EQ(*v, contents);
  }
  const std::vector<T>* v;
  std::vector<T> contents;
  std::size_t capacity;
  const T* data;
};

TEST(Contract, OneShotsKeepInputAndResultStorage) {
  for (std::size_t n : {1u, 8u, 7u, 1000u}) {
    Samples x = roomy(randomSamples(n));
    Spectrum s = roomy(Spectrum(bins(n)));
    const Snapshot<double> in(x);
    const Snapshot<std::complex<double>> out(s);
    ONDREL_time_to_freq(&x, &s);
    in.expectUnchanged();
    out.expectStorageKept();

    Samples back = roomy(Samples(n));
    // Taken anew because s now holds the forward result; the contents saved in the earlier
    // snapshot are out of date.
    const Snapshot<std::complex<double>> spectrumIn(s);
    const Snapshot<double> samplesOut(back);
    ONDREL_freq_to_time(&s, &back);
    spectrumIn.expectUnchanged();
    samplesOut.expectStorageKept();
  }
}

TEST(Contract, ExecuteKeepsStorageOnSuccessAndEveryFailure) {
  FFT_Plan plan(5, 8, FFT_Plan::Inverse);
  Spectrum s = roomy(randomSpectrum(5));
  Samples x = roomy(Samples(8, 4.0));
  const Snapshot<std::complex<double>> in(s);
  {
    const Snapshot<double> out(x);
    plan.execute(&s, &x);
    in.expectUnchanged();
    out.expectStorageKept();
  }
  Spectrum shortSpectrum = roomy(Spectrum(4));
  Samples longSamples = roomy(Samples(9, 4.0));
  // Taken after the successful call, so x holds real results here and a failing execute must leave
  // exactly those in place.
  const Snapshot<double> out(x), outLong(longSamples);
  EXPECT_THROW(plan.execute(&shortSpectrum, &x), std::string);
  EXPECT_THROW(plan.execute(&s, &longSamples), std::string);
  plan.freeFFTBuffers();
  // Both sizes match the plan, which leaves the release as the only reason to throw.
  EXPECT_THROW(plan.execute(&s, &x), std::string);
  in.expectUnchanged();
  out.expectUnchanged();
  outLong.expectUnchanged();
}

// execute's checks run in this order; the first that fails names the message.
struct ExecuteCase {
  const char* name;
  bool released;
  std::size_t m, n;
  std::string message;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
// struct's raw bytes.
void PrintTo(const ExecuteCase& c, std::ostream* os) { *os << c.name; }

class ExecuteChecks : public ::testing::TestWithParam<ExecuteCase> {};

TEST_P(ExecuteChecks, FirstFailingCheckNamesTheMessage) {
  const ExecuteCase& c = GetParam();
  FFT_Plan plan(5, 8, FFT_Plan::Inverse);
  if (c.released) plan.freeFFTBuffers();
  Spectrum s(c.m);
  Samples x(c.n);
  EXPECT_THAT([&] { plan.execute(&s, &x); }, Throws<std::string>(Eq(c.message)));
  // For the cases released above this is a second call, which must be harmless; for the others it
  // is the release that the destructor does not do.
  plan.freeFFTBuffers();
}

// Cases with several things wrong pin the order. A released plan given 4 bins and 9 samples
// reports the release, and a live one given 6 and 7 reports the bins.
INSTANTIATE_TEST_SUITE_P(
    Order, ExecuteChecks,
    ::testing::Values(ExecuteCase{"Released", true, 5, 8, kInvalidPlan},
                      ExecuteCase{"ReleasedAndBothSizesWrong", true, 4, 9, kInvalidPlan},
                      ExecuteCase{"BinsWrong", false, 4, 8, kFreqMismatch},
                      ExecuteCase{"BinsAndSamplesWrong", false, 6, 7, kFreqMismatch},
                      ExecuteCase{"SamplesWrong", false, 5, 9, kTimeMismatch},
                      ExecuteCase{"NoSamples", false, 5, 0, kTimeMismatch}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Contract, FailuresAreBareStringsThatStdExceptionHandlersMiss) {
  FFT_Plan plan(5, 8, FFT_Plan::Inverse);
  plan.freeFFTBuffers();
  Spectrum s(5);
  Samples x(8);
  bool caughtAsString = false;
  try {
    // The inner handler gets the first chance. A std::string does not derive from std::exception,
    // so it passes on to the outer handler; if nothing is thrown, the flag stays false and the
    // test fails.
    try {
      plan.execute(&s, &x);
    } catch (const std::exception&) {
      ADD_FAILURE() << "a std::exception handler took the message";
    }
  } catch (const std::string& message) {
    caughtAsString = message == kInvalidPlan;
  }
  EXPECT_TRUE(caughtAsString);
}

// The length is checked before the lock is taken; the lock after a throw
// from inside a locked stretch is the fault tests' to check.
TEST(Contract, PlanOfTooManySamplesThrows) {
  // The first value is one past the largest 32-bit int, the second the largest unsigned, which
  // would turn into -1 as an int.
  for (unsigned n : {2147483648u, 4294967295u}) {
    EXPECT_THAT([&] { FFT_Plan plan(3, n, FFT_Plan::Inverse); },
                Throws<std::string>(Eq(kLengthOutOfRange)));
  }
}

// Where size_t is 32 bits, 2^28 bins are 2^32 bytes: a byte count that wraps
// to 0 must be refused, not handed to fftw_malloc for FFTW to write into.
TEST(Contract, PlanWhoseBufferBytesDoNotFitSizeTThrowsBadAlloc) {
  if (sizeof(std::size_t) > 4) GTEST_SKIP() << "byte counts of 32-bit sizes fit a 64-bit size_t";
  // Each case overflows one buffer: 2^28 complex bins of 16 bytes, or 2^29 doubles of 8 bytes,
  // both 2^32 bytes. 2^29 samples still fit an int, so the length check does not step in first.
  const struct { unsigned bins, samples; } cases[] = {{1u << 28, 8}, {5, 1u << 29}};
  for (const auto& c : cases) {
    EXPECT_THROW(FFT_Plan(c.bins, c.samples, FFT_Plan::Inverse), std::bad_alloc)
        << c.bins << " bins, " << c.samples << " samples";
    EXPECT_TRUE(plannerLockIsFree());
  }
}

// Opt-in: about 17 GiB of memory for a real vector past FFTW's int.
TEST(BigMemory, SampleVectorPastIntThrowsWithTheOtherVectorUntouched) {
  const char* opt = std::getenv("ONDREL_BIGMEM_TESTS");
  if (opt == nullptr || std::string(opt) != "1")
    GTEST_SKIP() << "set ONDREL_BIGMEM_TESTS=1 to run (needs about 17 GiB)";
  Samples x(std::size_t{2147483648u});
  x.back() = 1.0;
  Spectrum s = roomy(randomSpectrum(3));
  const Snapshot<std::complex<double>> spectrum(s);
  EXPECT_THAT([&] { ONDREL_time_to_freq(&x, &s); }, Throws<std::string>(Eq(kLengthOutOfRange)));
  spectrum.expectUnchanged();
  // A Snapshot would copy another 16 GiB, so for x the address, the size and the two end values
  // stand in for it.
  const double* data = x.data();
  EXPECT_THAT([&] { ONDREL_freq_to_time(&s, &x); }, Throws<std::string>(Eq(kLengthOutOfRange)));
  EXPECT_EQ(x.size(), std::size_t{2147483648u});
  EXPECT_EQ(x.data(), data);
  EXPECT_EQ(x.front(), 0.0);
  EXPECT_EQ(x.back(), 1.0);
}

TEST(Contract, LockIsFreeAfterEveryKindOfReturn) {
  Samples x = randomSamples(16);
  Spectrum s(9);
  ONDREL_time_to_freq(&x, &s);
  EXPECT_TRUE(plannerLockIsFree());
  ONDREL_freq_to_time(&s, &x);
  EXPECT_TRUE(plannerLockIsFree());
  FFT_Plan plan(9, 16, FFT_Plan::Inverse);
  EXPECT_TRUE(plannerLockIsFree());
  Samples wrong(3);
  EXPECT_THROW(plan.execute(&s, &wrong), std::string);
  EXPECT_TRUE(plannerLockIsFree());
  plan.freeFFTBuffers();
  EXPECT_TRUE(plannerLockIsFree());
  plan.freeFFTBuffers();
  EXPECT_TRUE(plannerLockIsFree());
  EXPECT_THROW(plan.execute(&s, &x), std::string);
  EXPECT_TRUE(plannerLockIsFree());
}

TEST(SharedHandles, AssignedHandlesShareOnePlan) {
  Spectrum s = randomSpectrum(5);
  FFT_Plan a(5, 8, FFT_Plan::Inverse);
  FFT_Plan b(3, 4, FFT_Plan::Inverse);
  // Released before the assignment, which drops the last handle to this plan and with it the means
  // to free its FFTW resources.
  b.freeFFTBuffers();
  b = a;  // b gives up its own (released) plan and takes a's
  Samples fromA(8), fromB(8);
  a.execute(&s, &fromA);
  b.execute(&s, &fromB);
  EXPECT_EQ(fromA, fromB);
  a.freeFFTBuffers();
  EXPECT_THAT([&] { b.execute(&s, &fromB); }, Throws<std::string>(Eq(kInvalidPlan)));
  b.freeFFTBuffers();  // already released through a: nothing more to do
}

TEST(SharedHandles, SelfAssignmentAndCopiesKeepThePlanUsable) {
  Spectrum s = randomSpectrum(5);
  Samples expected(8), x(8);
  FFT_Plan a(5, 8, FFT_Plan::Inverse);
  a.execute(&s, &expected);
  FFT_Plan& alias = a;
  // a is the only handle, so an assignment that let go of the old record before taking the new one
  // would destroy the plan it is about to keep.
  a = alias;
  a.execute(&s, &x);
  EXPECT_EQ(x, expected);
  {
    FFT_Plan copy(a);  // shares, so its end must not end a's plan
    std::vector<FFT_Plan> many(3, copy);
    // Both sides already share the record, so the number of handles must come out unchanged: a,
    // copy and three in the vector make five.
    many[1] = many[2];
  }
  a.execute(&s, &x);
  EXPECT_EQ(x, expected);
  a.freeFFTBuffers();
}

// Regression: a shallow copy would delete the shared record once per handle.
TEST(SharedHandles, HandlesOfOneRecordMayComeAndGoOnManyThreads) {
  Spectrum s = randomSpectrum(33);
  Samples expected(64);
  FFT_Plan original(33, 64, FFT_Plan::Inverse);
  original.execute(&s, &expected);
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&original] {
        FFT_Plan mine(original);
        for (int i = 0; i < 2000; ++i) {
          FFT_Plan other(mine);
          // The record is the same on both sides, so its count goes up and down while seven other
          // threads do likewise. A lost update would free it early or never.
          mine = other;
          std::vector<FFT_Plan> some(2, other);
          some[0] = mine;
        }
      });
    }
    // The threads read original by reference, so they must finish before it is used again;
    // destroying a joinable std::thread would also end the program.
    for (auto& t : threads) t.join();
  }
  Samples x(64);
  original.execute(&s, &x);
  EXPECT_EQ(x, expected);
  original.freeFFTBuffers();
}

}  // namespace
