// Many threads at once, each with its own vectors and handles, mixing every
// entry point; bounded in iterations and in time. Results are checked against
// spectra computed up front, and where the FFTW call recorder is linked in
// (Linux) it watches the planner and the buffers too.
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <ondrel/fft.h>

#ifdef ONDREL_HAVE_RECORDER
#include "fftw_recorder.h"
#endif
#include "support.h"

namespace {

using namespace support;
using Base::FFT_Plan;

// Runs a pool of threads that each draw random cases and random operations: a forward one-shot, an
// inverse one-shot, making a plan, executing the held plans, or releasing and sharing them. The
// table of cases is filled before the threads start and then read by them without a lock, while
// plan handles stay local to their thread. Mistakes and finished iterations go into two atomic
// counters, which the main thread reads once it has joined the pool.
struct Case {
  Samples samples;
  Spectrum spectrum;  // the reference, N/2 + 1 bins
};

TEST(Stress, ThreadsMixingEveryCallGetRightResultsAndNeverOverlapThePlanner) {
  std::vector<Case> cases;
  for (std::size_t n : {1u, 2u, 7u, 16u, 45u, 64u, 97u, 256u, 1000u}) {
    Samples x = randomSamples(n, static_cast<unsigned>(n));
    cases.push_back({x, referenceForward(x)});
  }
#ifdef ONDREL_HAVE_RECORDER
  recorder::resetOverlaps();
  // Buffers still held from earlier tests in this process are counted here, so the check at the
  // end compares against this level, not zero.
  const long liveBefore = recorder::liveBuffers();
#endif
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // hardware_concurrency() may return 0, and the lower bound turns that into 4 threads; 6 cores
  // give 6, and 64 give 8.
  const unsigned threads = std::max(4u, std::min(8u, std::thread::hardware_concurrency()));
  std::atomic<long> wrong{0}, done{0};

  auto worker = [&](unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<FFT_Plan> plans;  // this thread's handles; index i plans cases[i % size]
    std::vector<std::size_t> planCase;
    for (int iteration = 0; iteration < 1500; ++iteration) {
      if (std::chrono::steady_clock::now() > deadline) break;
      const Case& c = cases[gen() % cases.size()];
      const std::size_t n = c.samples.size();
      switch (gen() % 5) {
        case 0: {
          Samples x = c.samples;
          Spectrum s(bins(n));
          ONDREL_time_to_freq(&x, &s);
          if (relativeRms(s, c.spectrum) > tolerance(n)) ++wrong;
          break;
        }
        case 1: {
          Spectrum s = c.spectrum;
          Samples x(n);
          ONDREL_freq_to_time(&s, &x);
          if (relativeRms(x, c.samples) > tolerance(n)) ++wrong;
          break;
        }
        case 2:
          if (plans.size() < 4) {
            plans.emplace_back(static_cast<unsigned>(bins(n)), static_cast<unsigned>(n),
                               FFT_Plan::Inverse);
            // The distance from the first element is the index of the case, so planCase[i] tells
            // which samples plans[i] should produce.
            planCase.push_back(static_cast<std::size_t>(&c - cases.data()));
          }
          break;
        case 3:
          for (std::size_t i = 0; i < plans.size(); ++i) {
            const Case& pc = cases[planCase[i]];
            Spectrum s = pc.spectrum;
            Samples x(pc.samples.size());
            try {
              plans[i].execute(&s, &x);
              if (relativeRms(x, pc.samples) > tolerance(x.size())) ++wrong;
            } catch (const std::string& message) {
              // A handle released by case 4 stays in the list, so this message is an expected
              // outcome; a different one counts as wrong.
              if (message != kInvalidPlan) ++wrong;
            }
          }
          break;
        case 4:
          if (plans.size() >= 2) {
            const std::size_t from = gen() % plans.size(), to = gen() % plans.size();
            if (gen() % 2) {
              plans[to].freeFFTBuffers();  // the target gives up its plan...
              plans[to] = plans[from];     // ...and shares another
              planCase[to] = planCase[from];
            } else {
              plans[from].freeFFTBuffers();
              plans[from].freeFFTBuffers();
            }
          }
          break;
      }
      ++done;
    }
    for (FFT_Plan& p : plans) p.freeFFTBuffers();
  };

  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker, t + 1);
  for (auto& t : pool) t.join();

  EXPECT_EQ(wrong.load(), 0);
#ifdef ONDREL_HAVE_RECORDER
  EXPECT_EQ(recorder::overlaps(), 0) << "FFTW calls that must take turns overlapped";
  EXPECT_EQ(recorder::liveBuffers(), liveBefore) << "FFTW buffers left behind";
#endif
  // With 8 threads more than 160 iterations must finish, out of a possible 12000, so a run cut
  // short by the deadline cannot pass on a handful of calls.
  EXPECT_GT(done.load(), static_cast<long>(threads) * 20) << "too little ran to prove anything";
}

}  // namespace
