// What planning costs, cold and with wisdom: a plan's construction at 2^16
// and 2^20 after load_wisdom (PlanConstruction in fft_bench.cpp is the cold
// one), and how long a one-shot on another thread waits behind such a
// construction, which holds the library's planner lock throughout.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <ondrel/analysis.h>
#include <ondrel/fft.h>
#include <ondrel/spectrum.h>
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
// plan loaded first. plan_ms: the other thread's construction and release.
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
    // Spun, not slept: a sleep on a busy machine takes milliseconds.
    const auto due = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
    while (std::chrono::steady_clock::now() < due) {
    }
    const auto t0 = std::chrono::steady_clock::now();
    ONDREL_time_to_freq(&x, &s);
    const auto t1 = std::chrono::steady_clock::now();
    planner.join();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["plan_ms"] = 1e3 * planSeconds / static_cast<double>(state.iterations());
}

double secondsOf(const std::chrono::steady_clock::time_point& t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// What a size's InversePlan, ForwardPlan and first welch (that size its
// segment) give on a fixed signal, and what each took to make.
struct Effect {
  double inverseSeconds = 0, forwardSeconds = 0, welchSeconds = 0;
  std::vector<double> results;  // the three results, one after another
};

Effect effectOf(std::size_t n) {
  std::vector<double> x(2 * n);
  for (std::size_t j = 0; j < x.size(); ++j) x[j] = std::sin(0.001 * static_cast<double>(j * j % 100003));
  Effect e;
  auto t0 = std::chrono::steady_clock::now();
  ondrel::InversePlan inverse(n);
  e.inverseSeconds = secondsOf(t0);
  t0 = std::chrono::steady_clock::now();
  ondrel::ForwardPlan forward(n);
  e.forwardSeconds = secondsOf(t0);
  t0 = std::chrono::steady_clock::now();
  ondrel::welch_options o;
  o.window = ondrel::windows::hann(n);
  const std::vector<double> psd = ondrel::welch(x, 1.0, o).power;
  e.welchSeconds = secondsOf(t0);
  const std::vector<double> head(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n));
  const std::vector<std::complex<double>> spectrum = forward(head);
  const std::vector<double> back = inverse(spectrum);
  for (const auto& b : spectrum) e.results.insert(e.results.end(), {b.real(), b.imag()});
  e.results.insert(e.results.end(), back.begin(), back.end());
  e.results.insert(e.results.end(), psd.begin(), psd.end());
  return e;
}

}  // namespace

// Planning in fresh processes, for report.py: "cold FILE N..." plans each
// size with no wisdom, writes what it computed to FILE.N and saves the
// wisdom to FILE; "wisdom FILE N..." loads FILE first, plans the same, and
// compares with FILE.N. One line of JSON per size on stdout.
int wisdomEffect(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string mode = argv[1], file = argv[2];
  if (mode == "wisdom" && !ondrel::load_wisdom(file)) return 1;
  for (int i = 3; i < argc; ++i) {
    const auto n = static_cast<std::size_t>(std::stoul(argv[i]));
    const Effect e = effectOf(n);
    const std::string results = file + "." + std::to_string(n);
    double difference = 0;
    if (mode == "cold") {
      std::ofstream(results, std::ios::binary)
          .write(reinterpret_cast<const char*>(e.results.data()),
                 static_cast<std::streamsize>(sizeof(double) * e.results.size()));
    } else {
      std::vector<double> cold(e.results.size());
      std::ifstream(results, std::ios::binary)
          .read(reinterpret_cast<char*>(cold.data()), static_cast<std::streamsize>(sizeof(double) * cold.size()));
      double largest = 0;
      for (std::size_t k = 0; k < cold.size(); ++k) {
        largest = std::max(largest, std::fabs(cold[k]));
        difference = std::max(difference, std::fabs(cold[k] - e.results[k]));
      }
      difference /= largest;
      std::remove(results.c_str());
    }
    std::printf("{\"n\": %zu, \"inverse\": %.6g, \"forward\": %.6g, \"welch\": %.6g, \"difference\": %.3g}\n", n,
                e.inverseSeconds, e.forwardSeconds, e.welchSeconds, difference);
  }
  if (mode == "cold") ondrel::save_wisdom(file);
  return 0;
}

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
