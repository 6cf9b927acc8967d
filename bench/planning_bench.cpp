// What planning costs, cold and with wisdom: a plan's construction at 2^16
// and 2^20 after load_wisdom (PlanConstruction in fft_bench.cpp is the cold
// one), and how long a one-shot on another thread waits behind such a
// construction, which holds the library's planner lock throughout.
#include <atomic>
#include <chrono>
#include <complex>
#include <cstdint>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <ondrel/fft.h>
#include <ondrel/wisdom.h>

#include "bench_support.h"

namespace {

void construct(std::size_t n) {
  Base::FFT_Plan plan(n / 2 + 1, n, Base::FFT_Plan::Inverse);
  plan.freeFFTBuffers();
}

// Construction with FFTW_MEASURE in a process that loaded, at start-up,
// wisdom an earlier run saved: forgotten and loaded again, untimed, before
// each one.
void PlanConstructionWisdom(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::string& file = wisdomFileFor("plan", n, [n] { construct(n); });
  for (auto _ : state) {
    state.PauseTiming();
    fftw_forget_wisdom();
    ondrel::load_wisdom(file);
    state.ResumeTiming();
    construct(n);
  }
}

// An 8-sample one-shot (3 us alone) started 0.1 ms after another thread began
// constructing a plan of n, late enough that the planner has the lock and
// early enough that even a plan from wisdom has not finished: its whole
// wait, as its caller sees it. range(1): 0 cold, 1 with the wisdom of that
// plan loaded first.
void OneShotWaitBehindPlan(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const bool wisdom = state.range(1) != 0;
  const std::string file = wisdom ? wisdomFileFor("plan", n, [n] { construct(n); }) : std::string();
  std::vector<double> x(8, 1.0);
  std::vector<std::complex<double>> s(5);
  double planSeconds = 0;
  for (auto _ : state) {
    fftw_forget_wisdom();
    if (wisdom) ondrel::load_wisdom(file);
    std::atomic<bool> started{false};
    std::thread planner([&] {
      const auto t0 = std::chrono::steady_clock::now();
      started.store(true);
      construct(n);
      planSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    });
    while (!started.load()) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    const auto t0 = std::chrono::steady_clock::now();
    ONDREL_time_to_freq(&x, &s);
    const auto t1 = std::chrono::steady_clock::now();
    planner.join();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["plan_ms"] = 1e3 * planSeconds / static_cast<double>(state.iterations());
}

}  // namespace

void registerPlanningBenchmarks() {
  for (std::int64_t n : {65536, 1048576}) {
    benchmark::RegisterBenchmark("PlanConstructionWisdom", PlanConstructionWisdom)
        ->Arg(n)
        ->Unit(benchmark::kMillisecond);
    // Cold, a construction takes seconds: once.
    benchmark::RegisterBenchmark("OneShotWaitBehindPlan", OneShotWaitBehindPlan)
        ->Args({n, 0})
        ->Iterations(1)
        ->Repetitions(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("OneShotWaitBehindPlan", OneShotWaitBehindPlan)
        ->Args({n, 1})
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
}
