// What the library asks of FFTW, seen through the call recorder: order,
// flags, which calls allocate or plan, that the calls FFTW wants one at a
// time never overlap, and what execute allocates; and that the analysis
// layer plans once per call or object, never per segment.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ondrel/analysis.h>
#include <ondrel/fft.h>
#include <ondrel/spectrum.h>

#include "fftw_recorder.h"
#include "support.h"

namespace {

using namespace support;
using Base::FFT_Plan;
using recorder::Call;
using ::testing::ElementsAre;

// Fails any test whose recording stayed empty: that means the recorder is not
// in front of libfftw3 and every other assertion here would pass vacuously.
class Recorded : public ::testing::Test {
protected:
  void TearDown() override {
    EXPECT_GT(recorder::callsForwarded(), 0)
        << "the FFTW recorder saw no call: is it linked ahead of libfftw3?";
    EXPECT_TRUE(sawAny) << "this test recorded no FFTW call";
  }
  std::vector<recorder::Event> events(const recorder::Recording& r) {
    auto e = r.events();
    sawAny = sawAny || !e.empty();
    return e;
  }
  std::vector<Call> calls(const recorder::Recording& r) {
    auto c = r.calls();
    sawAny = sawAny || !c.empty();
    return c;
  }
  bool sawAny = false;
};

TEST_F(Recorded, ForwardOneShotSequenceAndFlags) {
  Samples x = randomSamples(10);
  Spectrum s(6);
  recorder::Recording r;
  ONDREL_time_to_freq(&x, &s);
  const auto e = events(r);
  ASSERT_THAT(r.calls(), ElementsAre(Call::Malloc, Call::Malloc, Call::PlanR2C, Call::Execute,
                                     Call::Destroy, Call::Free, Call::Free));
  EXPECT_EQ(e[0].bytes, 10 * sizeof(double));
  EXPECT_EQ(e[1].bytes, 6 * 2 * sizeof(double));
  EXPECT_EQ(e[2].n, 10);
  EXPECT_EQ(e[2].flags, 64u);  // FFTW_ESTIMATE
  EXPECT_EQ(e[5].ptr, e[0].ptr);  // time buffer first, then the frequency buffer
  EXPECT_EQ(e[6].ptr, e[1].ptr);
}

TEST_F(Recorded, InverseOneShotSequenceAndFlags) {
  Spectrum s = randomSpectrum(4);
  Samples x(7);
  recorder::Recording r;
  ONDREL_freq_to_time(&s, &x);
  const auto e = events(r);
  ASSERT_THAT(r.calls(), ElementsAre(Call::Malloc, Call::Malloc, Call::PlanC2R, Call::Execute,
                                     Call::Destroy, Call::Free, Call::Free));
  EXPECT_EQ(e[0].bytes, 4 * 2 * sizeof(double));
  EXPECT_EQ(e[1].bytes, 7 * sizeof(double));
  EXPECT_EQ(e[2].n, 7);
  EXPECT_EQ(e[2].flags, 64u);
  EXPECT_EQ(e[5].ptr, e[0].ptr);  // frequency buffer first, then the time buffer
  EXPECT_EQ(e[6].ptr, e[1].ptr);
}

TEST_F(Recorded, EmptySignalMakesNoFftwCall) {
  Samples none;
  Spectrum s(4);
  recorder::Recording r;
  ONDREL_time_to_freq(&none, &s);
  ONDREL_freq_to_time(&s, &none);
  FFT_Plan plan(4, 0, FFT_Plan::Inverse);
  plan.execute(&s, &none);
  plan.freeFFTBuffers();
  EXPECT_TRUE(calls(r).empty());
  Samples one{1.0};  // keeps the fixture's proof that the recorder is live
  ONDREL_time_to_freq(&one, &s);
  EXPECT_FALSE(calls(r).empty());
}

TEST_F(Recorded, PlanLifecycleCalls) {
  recorder::Recording r;
  FFT_Plan plan(9, 16, FFT_Plan::Inverse);
  const auto made = events(r);
  ASSERT_THAT(r.calls(), ElementsAre(Call::Malloc, Call::Malloc, Call::PlanC2R));
  EXPECT_EQ(made[0].bytes, 9 * 2 * sizeof(double));
  EXPECT_EQ(made[1].bytes, 16 * sizeof(double));
  EXPECT_EQ(made[2].flags, 0u);  // FFTW_MEASURE

  Spectrum s = randomSpectrum(9);
  Samples x(16);
  {
    recorder::Recording run;
    plan.execute(&s, &x);
    const auto e = run.events();
    ASSERT_THAT(run.calls(), ElementsAre(Call::Execute));
    EXPECT_EQ(e[0].ptr, made[2].ptr);
  }
  {
    FFT_Plan other(3, 4, FFT_Plan::Inverse);
    other.freeFFTBuffers();
    recorder::Recording assign;
    other = plan;
    { FFT_Plan copy(plan); }
    EXPECT_TRUE(assign.calls().empty()) << "assignment, copy and destruction call no FFTW";
  }
  recorder::Recording release;
  plan.freeFFTBuffers();
  const auto freed = release.events();
  ASSERT_THAT(release.calls(), ElementsAre(Call::Destroy, Call::Free, Call::Free));
  EXPECT_EQ(freed[0].ptr, made[2].ptr);
  EXPECT_EQ(freed[1].ptr, made[0].ptr);  // freqBuffer, then timeBuffer
  EXPECT_EQ(freed[2].ptr, made[1].ptr);

  recorder::Recording again;
  plan.freeFFTBuffers();
  EXPECT_TRUE(again.calls().empty()) << "a second release released again";
}

TEST_F(Recorded, DestroyingAnUnreleasedHandleMakesNoFftwCall) {
  FFT_Plan* plan = new FFT_Plan(3, 4, FFT_Plan::Inverse);
  FFT_Plan keeper(*plan);  // keeps the record's FFTW resources reachable
  recorder::Recording r;
  delete plan;
  EXPECT_TRUE(r.calls().empty());
  keeper.freeFFTBuffers();
  EXPECT_THAT(calls(r), ElementsAre(Call::Destroy, Call::Free, Call::Free));
}

TEST_F(Recorded, FewerBinsThanTheTransformReadsStillGetAFullBuffer) {
  recorder::Recording r;
  FFT_Plan plan(2, 16, FFT_Plan::Inverse);
  const auto e = events(r);
  ASSERT_GE(e.size(), 1u);
  EXPECT_EQ(e[0].bytes, 9 * 2 * sizeof(double));
  plan.freeFFTBuffers();
}

// The library's own heap calls in execute, told apart from FFTW's: FFTW may
// allocate scratch inside fftw_execute for some sizes (primes among them),
// and that is FFTW's to decide, so only what runs outside it is counted.
class ExecuteHeap : public ::testing::TestWithParam<unsigned> {};

TEST_P(ExecuteHeap, TheLibraryAllocatesNothingOutsideFftw) {
  if (!recorder::countsHeap()) GTEST_SKIP() << "a sanitizer or valgrind owns the allocator";
  {
    // The counter sees every member of the family, operator new included.
    // Volatile pointers keep the compiler from eliding the pairs.
    void* (*volatile viaMalloc)(std::size_t) = std::malloc;
    void* (*volatile viaCalloc)(std::size_t, std::size_t) = std::calloc;
    void* (*volatile viaRealloc)(void*, std::size_t) = std::realloc;
    void* (*volatile viaAligned)(std::size_t, std::size_t) = std::aligned_alloc;
    int (*volatile viaPosix)(void**, std::size_t, std::size_t) = posix_memalign;
    void* (*volatile viaNew)(std::size_t) = ::operator new;
    recorder::HeapCounter probe;
    void* blocks[4] = {viaMalloc(8), viaCalloc(2, 8), viaRealloc(viaMalloc(8), 4096),
                       viaAligned(64, 64)};
    void* aligned = nullptr;
    ASSERT_EQ(viaPosix(&aligned, 64, 64), 0);
    void* object = viaNew(16);
    EXPECT_EQ(probe.outsideFftw(), 7);
    EXPECT_EQ(probe.insideFftw(), 0);
    for (void* b : blocks) std::free(b);
    std::free(aligned);
    ::operator delete(object);
  }
  const unsigned n = GetParam();
  FFT_Plan plan(n / 2 + 1, n, FFT_Plan::Inverse);
  Spectrum s = randomSpectrum(n / 2 + 1);
  Samples x(n);
  recorder::Recording r;
  for (int run = 0; run < 3; ++run) {
    recorder::HeapCounter heap;
    plan.execute(&s, &x);
    EXPECT_EQ(heap.outsideFftw(), 0) << "execute allocated, run " << run;
    RecordProperty("fftw_heap_calls_run" + std::to_string(run), std::to_string(heap.insideFftw()));
  }
  // Proves the recorder stands in front of FFTW, so that inside and outside mean something.
  EXPECT_THAT(r.calls(), ElementsAre(Call::Execute, Call::Execute, Call::Execute));
  plan.freeFFTBuffers();
}

INSTANTIATE_TEST_SUITE_P(PowerOfTwoAndPrime, ExecuteHeap, ::testing::Values(1024u, 4099u),
                         SizeName());

// The calls that must take turns are slowed down so that two threads without
// the lock would all but surely be caught inside them together.
TEST_F(Recorded, PlansAloneNeverOverlapInFftw) {
  recorder::resetOverlaps();
  recorder::setTurnDelayMicroseconds(200);
  const long live = recorder::liveBuffers();
  recorder::Recording r;
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (unsigned i = 0; i < 10; ++i) {
        const unsigned n = 8 + 3 * t + i;
        FFT_Plan plan(n / 2 + 1, n, FFT_Plan::Inverse);
        plan.freeFFTBuffers();
      }
    });
  }
  for (auto& t : threads) t.join();
  recorder::setTurnDelayMicroseconds(0);
  EXPECT_EQ(recorder::overlaps(), 0);
  EXPECT_EQ(recorder::liveBuffers(), live);
  const auto c = calls(r);
  EXPECT_EQ(std::count(c.begin(), c.end(), Call::Malloc), 8 * 10 * 2);
  EXPECT_EQ(std::count(c.begin(), c.end(), Call::Destroy), 8 * 10);
}

// Two handles of one record released from two threads at once, while a
// third thread holds the planner lock, so that both calls are under way
// before either can take it: the record gets one destroy and two frees.
TEST_F(Recorded, ConcurrentFreesOfOneRecordReleaseOnce) {
  const long live = recorder::liveBuffers();
  for (int round = 0; round < 3; ++round) {
    FFT_Plan a(9, 16, FFT_Plan::Inverse);
    FFT_Plan b(a);
    recorder::setTurnDelayMicroseconds(5000);
    recorder::Recording r;
    std::thread holder([] {
      FFT_Plan plan(3, 4, FFT_Plan::Inverse);
      plan.freeFFTBuffers();
    });
    // Once its first buffer is recorded, the holder keeps the lock for two
    // more slowed calls.
    while (calls(r).empty()) std::this_thread::yield();
    std::thread other([&b] { b.freeFFTBuffers(); });
    a.freeFFTBuffers();
    other.join();
    holder.join();
    recorder::setTurnDelayMicroseconds(0);
    const auto c = calls(r);
    // The holder's plan and the shared record's.
    EXPECT_EQ(std::count(c.begin(), c.end(), Call::Destroy), 2) << "round " << round;
    EXPECT_EQ(std::count(c.begin(), c.end(), Call::Free), 4) << "round " << round;
  }
  EXPECT_EQ(recorder::liveBuffers(), live);
}

TEST_F(Recorded, ConcurrentPlansAndOneShotsNeverOverlapInFftw) {
  recorder::resetOverlaps();
  recorder::setTurnDelayMicroseconds(200);
  recorder::Recording r;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([t, &wrong] {
      const std::size_t n = 16 + 5 * static_cast<std::size_t>(t);
      Samples x = randomSamples(n, static_cast<unsigned>(t));
      for (int i = 0; i < 15; ++i) {
        Spectrum s(bins(n));
        ONDREL_time_to_freq(&x, &s);
        Samples back(n), planned(n);
        ONDREL_freq_to_time(&s, &back);
        FFT_Plan plan(static_cast<unsigned>(bins(n)), static_cast<unsigned>(n),
                      FFT_Plan::Inverse);
        plan.execute(&s, &planned);
        plan.freeFFTBuffers();
        if (relativeRms(back, x) > tolerance(n) || relativeRms(planned, x) > tolerance(n))
          wrong.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  recorder::setTurnDelayMicroseconds(0);
  EXPECT_EQ(recorder::overlaps(), 0);
  EXPECT_EQ(wrong.load(), 0);
  const auto c = calls(r);
  EXPECT_EQ(std::count(c.begin(), c.end(), Call::Destroy), 6 * 15 * 3);
}

// The C++ layer: each transform of a plan is one fftw_execute, with no
// planning and no heap allocation, and every plan gives FFTW's plan and
// buffers back when it goes.
TEST_F(Recorded, LayerPlansPlanOnceWithMeasureAndRunOneExecutePerTransform) {
  const long live = recorder::liveBuffers();
  {
    recorder::Recording made;
    ondrel::ForwardPlan forward(1000);
    ondrel::InversePlan inverse(1000);
    const auto e = events(made);
    ASSERT_THAT(made.calls(), ElementsAre(Call::Malloc, Call::Malloc, Call::PlanC2R, Call::Malloc,
                                          Call::Malloc, Call::PlanC2R));
    EXPECT_EQ(e[2].n, 1000);
    EXPECT_EQ(e[2].flags, 0u);  // FFTW_MEASURE
    EXPECT_EQ(e[5].flags, 0u);

    auto oneExecuteEach = [&](auto& plan, const auto& in, auto& out) {
      plan.execute(in, out);  // sizes out
      recorder::Recording run;
      const bool counting = recorder::countsHeap();  // probes the heap itself
      recorder::HeapCounter heap;
      plan.execute(in, out);
      plan.execute(in, out);
      if (counting) {
        EXPECT_EQ(heap.outsideFftw(), 0) << "a plan's execute allocated";
      }
      EXPECT_THAT(calls(run), ElementsAre(Call::Execute, Call::Execute));
    };
    const Samples x = randomSamples(1000, 2);
    Spectrum s;
    Samples back;
    oneExecuteEach(forward, x, s);
    oneExecuteEach(inverse, s, back);
    EXPECT_LT(relativeRms(back, x), tolerance(1000));
  }
  EXPECT_EQ(recorder::liveBuffers(), live) << "a plan left FFTW buffers behind";
}

TEST_F(Recorded, LayerPlansGiveFftwResourcesBackOnDestructionAndMoveAssignment) {
  const long live = recorder::liveBuffers();
  for (int i = 0; i < 100; ++i) ondrel::InversePlan scoped(1024);
  EXPECT_EQ(recorder::liveBuffers(), live);

  ondrel::ForwardPlan kept(16);
  ondrel::ForwardPlan other(8);
  recorder::Recording r;
  {
    ondrel::ForwardPlan moved(std::move(other));
  }  // the plan made for 8 goes here, once
  EXPECT_THAT(calls(r), ElementsAre(Call::Destroy, Call::Free, Call::Free));
  recorder::Recording assign;
  ondrel::ForwardPlan target(4);
  target = std::move(kept);  // gives the plan for 4 back
  const auto c = calls(assign);
  EXPECT_EQ(std::count(c.begin(), c.end(), Call::Destroy), 1);
  EXPECT_EQ(target.size(), 16u);
}

// --- the analysis layer -----------------------------------------------------

bool isPlanner(Call c) { return c == Call::PlanR2C || c == Call::PlanC2R; }

std::vector<recorder::Event> plannerCalls(const std::vector<recorder::Event>& events) {
  std::vector<recorder::Event> out;
  for (const auto& e : events)
    if (isPlanner(e.call)) out.push_back(e);
  return out;
}

long executes(const std::vector<Call>& calls) {
  return std::count(calls.begin(), calls.end(), Call::Execute);
}

bool onlyRuns(const std::vector<Call>& calls) {
  return executes(calls) == static_cast<long>(calls.size());
}

// Exactly one planner call among the events: FFTW_MEASURE, of length n.
void expectOneMeasurePlan(const std::vector<recorder::Event>& events, std::size_t n) {
  const auto planned = plannerCalls(events);
  ASSERT_EQ(planned.size(), 1u) << "planner calls";
  EXPECT_EQ(planned[0].n, static_cast<int>(n));
  EXPECT_EQ(planned[0].flags, 0u);  // FFTW_MEASURE
}

// Segment settings where a planner call per segment, or a plan of the
// window's size instead of nfft's, would show.
struct Segments {
  const char* name;
  std::size_t window, overlap, nfft;
  ondrel::average average;
};

std::ostream& operator<<(std::ostream& os, const Segments& s) { return os << s.name; }

class SegmentPlans : public Recorded, public ::testing::WithParamInterface<Segments> {
protected:
  template <class Options>
  Options options(std::vector<double> window) const {
    Options o;
    o.window = std::move(window);
    o.overlap = GetParam().overlap;
    o.nfft = GetParam().nfft;
    return o;
  }
  // Runs the analysis over 40 segments or more of noise (it returns how many
  // it made): one planner call, FFTW_MEASURE, at nfft's size; one FFTW run
  // per segment; every buffer given back.
  template <class Analysis>
  void expectOnePlan(Analysis analysis) {
    const Samples x = randomSamples(40 * GetParam().window + 17, 5);
    const long live = recorder::liveBuffers();
    recorder::Recording r;
    const std::size_t segments = analysis(x);
    ASSERT_GE(segments, 40u);
    const std::size_t nfft = GetParam().nfft == 0 ? GetParam().window : GetParam().nfft;
    expectOneMeasurePlan(events(r), nfft);
    EXPECT_EQ(executes(r.calls()), static_cast<long>(segments));
    EXPECT_EQ(recorder::liveBuffers(), live) << "FFTW buffers left behind";
  }
};

TEST_P(SegmentPlans, WelchPlansOnceForAllSegments) {
  auto o = options<ondrel::welch_options>(ondrel::windows::hann(GetParam().window));
  o.average = GetParam().average;
  expectOnePlan([&](const Samples& x) { return ondrel::welch(x, 1000.0, o).segments; });
}

TEST_P(SegmentPlans, SpectrogramPlansOnceForAllSegments) {
  const auto o =
      options<ondrel::spectrogram_options>(ondrel::windows::tukey(GetParam().window, 0.25));
  expectOnePlan([&](const Samples& x) { return ondrel::spectrogram(x, 1000.0, o).times.size(); });
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SegmentPlans,
    ::testing::Values(Segments{"HalfOverlap", 256, 128, 0, ondrel::average::mean},
                      Segments{"NoOverlap", 64, 0, 0, ondrel::average::mean},
                      Segments{"OddWindowZeroPadded", 99, 98, 160, ondrel::average::mean},
                      Segments{"Median", 128, 64, 0, ondrel::average::median}),
    [](const auto& info) { return std::string(info.param.name); });

// Chunks of every kind: single samples, less than a segment, many segments.
const std::vector<std::size_t> kChunks = {1, 7, 300, 5000, 1, 2048, 64};

template <class Push>
void pushChunks(const Samples& x, Push push) {
  std::size_t at = 0;
  for (std::size_t i = 0; at < x.size(); ++i) {
    const std::size_t count = std::min(kChunks[i % kChunks.size()], x.size() - at);
    push(x.data() + at, count);
    at += count;
  }
}

// The streaming objects plan in their constructors only: pushing, reading
// the result and resetting run FFTW and nothing else, once per segment.
TEST_F(Recorded, WelchObjectPlansOnlyAtConstruction) {
  const long live = recorder::liveBuffers();
  {
    ondrel::welch_options o;
    o.window = ondrel::windows::hann(256);
    recorder::Recording made;
    ondrel::Welch welch(1000.0, o);
    expectOneMeasurePlan(events(made), 256);

    const Samples x = randomSamples(30000, 6);
    recorder::Recording run;
    pushChunks(x, [&](const double* p, std::size_t n) { welch.push(p, n); });
    const auto first = welch.result();
    const std::size_t segments = welch.segments();
    welch.reset();
    welch.push(x);
    const auto second = welch.result();
    const auto c = calls(run);
    EXPECT_TRUE(onlyRuns(c)) << "push, result or reset made an FFTW call other than a run";
    EXPECT_GT(segments, 200u);
    EXPECT_EQ(executes(c), 2 * static_cast<long>(segments));
    EXPECT_EQ(first.power, second.power);
  }
  EXPECT_EQ(recorder::liveBuffers(), live) << "a Welch left FFTW buffers behind";
}

TEST_F(Recorded, SpectrogramObjectPlansOnlyAtConstruction) {
  const long live = recorder::liveBuffers();
  {
    ondrel::spectrogram_options o;
    o.window = ondrel::windows::tukey(256, 0.25);
    o.nfft = 512;
    recorder::Recording made;
    ondrel::Spectrogram spectrogram(1000.0, o);
    expectOneMeasurePlan(events(made), 512);

    const Samples x = randomSamples(30000, 7);
    std::size_t columns = 0;
    recorder::Recording run;
    pushChunks(x, [&](const double* p, std::size_t n) {
      spectrogram.push(p, n, [&](double, const std::vector<double>&) { ++columns; });
    });
    const auto c = calls(run);
    EXPECT_TRUE(onlyRuns(c)) << "push made an FFTW call other than a run";
    EXPECT_GT(columns, 100u);
    EXPECT_EQ(executes(c), static_cast<long>(columns));
  }
  EXPECT_EQ(recorder::liveBuffers(), live) << "a Spectrogram left FFTW buffers behind";
}

// One transform each: the one-shot path, whose FFTW_ESTIMATE plan costs far
// less than the transform, where FFTW_MEASURE would cost far more.
struct OneTransform {
  const char* name;
  int n;  // the transform's length, for 3001 samples
  void (*call)(const Samples&);
};

std::ostream& operator<<(std::ostream& os, const OneTransform& t) { return os << t.name; }

class OneShotPlans : public Recorded, public ::testing::WithParamInterface<OneTransform> {};

TEST_P(OneShotPlans, PlanOnceWithEstimate) {
  const Samples x = randomSamples(3001, 8);
  const long live = recorder::liveBuffers();
  recorder::Recording r;
  GetParam().call(x);
  const auto planned = plannerCalls(events(r));
  ASSERT_EQ(planned.size(), 1u);
  EXPECT_EQ(planned[0].flags, 64u);  // FFTW_ESTIMATE
  EXPECT_EQ(planned[0].n, GetParam().n);
  EXPECT_EQ(executes(r.calls()), 1);
  EXPECT_EQ(recorder::liveBuffers(), live);
}

INSTANTIATE_TEST_SUITE_P(
    Functions, OneShotPlans,
    ::testing::Values(
        OneTransform{"AmplitudeSpectrum", 3001,
                     [](const Samples& x) {
                       (void)ondrel::amplitude_spectrum(x, ondrel::windows::flattop(x.size()));
                     }},
        OneTransform{"Periodogram", 3001,
                     [](const Samples& x) { (void)ondrel::periodogram(x, 1000.0); }},
        OneTransform{"PeriodogramWindowedPadded", 4000,
                     [](const Samples& x) {
                       (void)ondrel::periodogram(x, 1000.0, ondrel::windows::hann(x.size()), 4000);
                     }},
        OneTransform{"Tones", 3001, [](const Samples& x) { (void)ondrel::tones(x, 1000.0, 3); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
