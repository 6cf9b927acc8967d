// The library beside its floor: the same work written directly against FFTW
// in this binary, with no lock and no checks. Pairs run back to back, each on
// several copies of its vectors at different page offsets, rotated between
// iterations, so that neither side is lucky or unlucky with 4 KiB aliasing in
// its copies. bench/report.py turns the output into ratios.
#include <algorithm>
#include <atomic>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <emmintrin.h>
#include <malloc.h>
#include <unsupported/Eigen/FFT>

#include <ondrel/fft.h>
#include <ondrel/spectrum.h>

// Every heap allocation of the process, counted, so that each benchmark can
// report how many a single call makes.
std::atomic<long> heapAllocations{0};

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t n) {
  heapAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
  heapAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
  heapAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}
void* memalign(size_t alignment, size_t n) {
  heapAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(alignment, n);
}
void* aligned_alloc(size_t alignment, size_t n) { return memalign(alignment, n); }
int posix_memalign(void** out, size_t alignment, size_t n) {
  void* p = memalign(alignment, n);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
}

namespace {

using Samples = std::vector<double>;
using Spectrum = std::vector<std::complex<double>>;

constexpr int kCopies = 4;  // vectors (and plans) per contender, rotated

// Copies of one vector whose data lie at different offsets within a page: a
// pad allocated before each moves the next one along the heap.
template <class T>
struct Copies {
  explicit Copies(const std::vector<T>& model) {
    for (int k = 0; k < kCopies; ++k) {
      pads.emplace_back(new char[static_cast<std::size_t>(k) * 1040 + 24]);
      v.push_back(model);
    }
  }
  std::vector<T>& operator[](std::size_t i) { return v[i % kCopies]; }
  std::vector<std::unique_ptr<char[]>> pads;
  std::vector<std::vector<T>> v;
};

Samples signal(std::size_t n) {
  std::mt19937 gen(static_cast<unsigned>(n));
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  Samples x(n);
  for (double& v : x) v = dist(gen);
  return x;
}

Spectrum spectrumOf(std::size_t n) {
  Samples x = signal(n);
  Spectrum s(n / 2 + 1);
  ONDREL_time_to_freq(&x, &s);
  return s;
}

// Runs the body once to warm up, then counts the heap allocations of one
// more call, outside the timed loop where the framework allocates too.
template <class Body>
void run(benchmark::State& state, std::size_t n, Body body) {
  std::size_t i = 0;
  body(i++);
  const long before = heapAllocations.load();
  body(i++);
  state.counters["allocs"] = static_cast<double>(heapAllocations.load() - before);
  for (auto _ : state) body(i++);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

// --- one-shots -------------------------------------------------------------

// FFTW_ESTIMATE plans take up the wisdom that FFTW_MEASURE plans leave (the
// execute benchmarks make some, PlanConstruction forgets it all), and with it
// a one-shot can cost half as much again at some sizes; so every one-shot
// benchmark, library and floor alike, starts from none.
void TimeToFreq(benchmark::State& state) {
  fftw_forget_wisdom();
  const auto n = static_cast<std::size_t>(state.range(0));
  Copies<double> in(signal(n));
  Copies<std::complex<double>> out{Spectrum(n / 2 + 1)};
  run(state, n, [&](std::size_t i) {
    ONDREL_time_to_freq(&in[i], &out[i]);
    benchmark::DoNotOptimize(out[i].data());
  });
}

// What ONDREL_time_to_freq must do, and nothing more.
void TimeToFreqFloor(benchmark::State& state) {
  fftw_forget_wisdom();
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::size_t m = n / 2 + 1;
  Copies<double> in(signal(n));
  Copies<std::complex<double>> out{Spectrum(m)};
  run(state, n, [&](std::size_t i) {
    const Samples& x = in[i];
    Spectrum& s = out[i];
    auto* time = static_cast<double*>(fftw_malloc(sizeof(double) * n));
    auto* freq = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * m));
    std::memcpy(time, x.data(), sizeof(double) * n);
    fftw_plan p = fftw_plan_dft_r2c_1d(static_cast<int>(n), time, freq, FFTW_ESTIMATE);
    fftw_execute(p);
    const double scale = 2.0 / static_cast<double>(n);
    const double* src = &freq[0][0];
    double* dst = reinterpret_cast<double*>(s.data());
    for (std::size_t k = 0; k < 2 * m; ++k) dst[k] = src[k] * scale;
    fftw_destroy_plan(p);
    fftw_free(time);
    fftw_free(freq);
    benchmark::DoNotOptimize(s.data());
  });
}

void FreqToTime(benchmark::State& state) {
  fftw_forget_wisdom();
  const auto n = static_cast<std::size_t>(state.range(0));
  Copies<std::complex<double>> in(spectrumOf(n));
  Copies<double> out{Samples(n)};
  run(state, n, [&](std::size_t i) {
    ONDREL_freq_to_time(&in[i], &out[i]);
    benchmark::DoNotOptimize(out[i].data());
  });
}

void FreqToTimeFloor(benchmark::State& state) {
  fftw_forget_wisdom();
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::size_t m = n / 2 + 1;
  Copies<std::complex<double>> in(spectrumOf(n));
  Copies<double> out{Samples(n)};
  run(state, n, [&](std::size_t i) {
    const Spectrum& s = in[i];
    Samples& x = out[i];
    auto* freq = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * m));
    auto* time = static_cast<double*>(fftw_malloc(sizeof(double) * n));
    fftw_plan p = fftw_plan_dft_c2r_1d(static_cast<int>(n), freq, time, FFTW_ESTIMATE);
    const double* src = reinterpret_cast<const double*>(s.data());
    double* dst = &freq[0][0];
    for (std::size_t k = 0; k < 2 * m; ++k) dst[k] = src[k] * 0.5;
    fftw_execute(p);
    std::memcpy(x.data(), time, sizeof(double) * n);
    fftw_destroy_plan(p);
    fftw_free(freq);
    fftw_free(time);
    benchmark::DoNotOptimize(x.data());
  });
}

// --- the reusable plan -----------------------------------------------------

void Execute(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto m = static_cast<unsigned>(n / 2 + 1);
  std::vector<Base::FFT_Plan> plans;
  for (int k = 0; k < kCopies; ++k)
    plans.emplace_back(m, static_cast<unsigned>(n), Base::FFT_Plan::Inverse);
  Copies<std::complex<double>> in(spectrumOf(n));
  Copies<double> out{Samples(n)};
  run(state, n, [&](std::size_t i) {
    plans[i % kCopies].execute(&in[i], &out[i]);
    benchmark::DoNotOptimize(out[i].data());
  });
  for (auto& p : plans) p.freeFFTBuffers();
}

// A plan made ahead with FFTW_MEASURE, and the tightest run around it.
// Threads make their own plans at once, and FFTW's planner is not
// thread-safe: this binary's own calls take turns here.
std::mutex rawPlannerMutex;

enum class Direction { Inverse, Forward };

struct RawPlan {
  explicit RawPlan(std::size_t n, Direction direction = Direction::Inverse)
      : n(n), m(n / 2 + 1),
        freq(static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * m))),
        time(static_cast<double*>(fftw_malloc(sizeof(double) * n))) {
    {
      std::lock_guard<std::mutex> lock(rawPlannerMutex);
      const int length = static_cast<int>(n);
      plan = direction == Direction::Forward
                 ? fftw_plan_dft_r2c_1d(length, time, freq, FFTW_MEASURE)
                 : fftw_plan_dft_c2r_1d(length, freq, time, FFTW_MEASURE);
    }
    // FFTW_MEASURE leaves garbage behind, and subnormals or NaNs in it would
    // slow the bare run down.
    std::fill(&freq[0][0], &freq[0][0] + 2 * m, 0.0);
    std::fill(time, time + n, 0.0);
  }
  ~RawPlan() {
    std::lock_guard<std::mutex> lock(rawPlannerMutex);
    fftw_destroy_plan(plan);
    fftw_free(freq);
    fftw_free(time);
  }
  // The tightest scaled copy in: one flat loop over the doubles.
  void load(const Spectrum& s) {
    const double* __restrict src = reinterpret_cast<const double*>(s.data());
    double* __restrict dst = &freq[0][0];
    for (std::size_t k = 0; k < 2 * m; ++k) dst[k] = src[k] * 0.5;
  }
  RawPlan(const RawPlan&) = delete;
  RawPlan& operator=(const RawPlan&) = delete;
  std::size_t n, m;
  fftw_complex* freq;
  double* time;
  fftw_plan plan;
};

// One per copy, each at its own heap address.
std::vector<std::unique_ptr<RawPlan>> rawPlans(std::size_t n, Direction direction) {
  std::vector<std::unique_ptr<RawPlan>> plans;
  for (int k = 0; k < kCopies; ++k) plans.push_back(std::make_unique<RawPlan>(n, direction));
  return plans;
}

void ExecuteFloor(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto plans = rawPlans(n, Direction::Inverse);
  Copies<std::complex<double>> in(spectrumOf(n));
  Copies<double> out{Samples(n)};
  run(state, n, [&](std::size_t i) {
    RawPlan& p = *plans[i % kCopies];
    p.load(in[i]);
    fftw_execute(p.plan);
    std::memcpy(out[i].data(), p.time, sizeof(double) * n);
    benchmark::DoNotOptimize(out[i].data());
  });
}

// The same with the samples copied out by a plain vector loop instead of
// memcpy: glibc's memcpy has been seen to slow down badly on some source and
// destination offsets within a page.
void ExecuteFloorLoop(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto plans = rawPlans(n, Direction::Inverse);
  Copies<std::complex<double>> in(spectrumOf(n));
  Copies<double> out{Samples(n)};
  run(state, n, [&](std::size_t i) {
    RawPlan& p = *plans[i % kCopies];
    p.load(in[i]);
    fftw_execute(p.plan);
    double* o = out[i].data();
    std::size_t k = 0;
    for (; k + 2 <= n; k += 2) _mm_storeu_pd(o + k, _mm_loadu_pd(p.time + k));
    if (k < n) o[k] = p.time[k];
    benchmark::DoNotOptimize(o);
  });
}

// fftw_execute alone: what the copies around it cost.
void ExecuteBare(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto plans = rawPlans(n, Direction::Inverse);
  run(state, n, [&](std::size_t i) {
    RawPlan& p = *plans[i % kCopies];
    fftw_execute(p.plan);
    benchmark::DoNotOptimize(p.time);
  });
}

// --- the C++ layer ----------------------------------------------------------

// One FFTW run per transform, through one inverse plan and two O(N) passes.
void ForwardPlan(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<ondrel::ForwardPlan> plans;
  for (int k = 0; k < kCopies; ++k) plans.emplace_back(n);
  Copies<double> in(signal(n));
  Copies<std::complex<double>> out{Spectrum(n / 2 + 1)};
  run(state, n, [&](std::size_t i) {
    plans[i % kCopies].execute(in[i], out[i]);
    benchmark::DoNotOptimize(out[i].data());
  });
}

// Its floor: FFTW's own real-to-complex plan made ahead with FFTW_MEASURE,
// with the copy in and the scaled copy out that a caller's vectors need.
void ForwardPlanFloor(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto plans = rawPlans(n, Direction::Forward);
  Copies<double> in(signal(n));
  Copies<std::complex<double>> out{Spectrum(n / 2 + 1)};
  run(state, n, [&](std::size_t i) {
    RawPlan& p = *plans[i % kCopies];
    std::memcpy(p.time, in[i].data(), sizeof(double) * n);
    fftw_execute(p.plan);
    const double scale = 2.0 / static_cast<double>(n);
    const double* __restrict src = &p.freq[0][0];
    double* __restrict dst = reinterpret_cast<double*>(out[i].data());
    for (std::size_t k = 0; k < 2 * p.m; ++k) dst[k] = src[k] * scale;
    benchmark::DoNotOptimize(out[i].data());
  });
}

// The layer's inverse plan over the core's execute: the same work.
void InversePlan(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<ondrel::InversePlan> plans;
  for (int k = 0; k < kCopies; ++k) plans.emplace_back(n);
  Copies<std::complex<double>> in(spectrumOf(n));
  Copies<double> out{Samples(n)};
  run(state, n, [&](std::size_t i) {
    plans[i % kCopies].execute(in[i], out[i]);
    benchmark::DoNotOptimize(out[i].data());
  });
}

// Construction with FFTW_MEASURE, each time without the wisdom that earlier
// ones left in the process.
void PlanConstruction(benchmark::State& state) {
  const auto n = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    fftw_forget_wisdom();
    state.ResumeTiming();
    Base::FFT_Plan plan(n / 2 + 1, n, Base::FFT_Plan::Inverse);
    state.PauseTiming();
    plan.freeFFTBuffers();
    state.ResumeTiming();
  }
  state.SetComplexityN(n);
}

// --- the peer: Eigen's FFT module, default backend, reused object ----------

void EigenForward(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  Eigen::FFT<double> fft;
  fft.SetFlag(Eigen::FFT<double>::HalfSpectrum);
  Copies<double> in(signal(n));
  Copies<std::complex<double>> out{Spectrum(n / 2 + 1)};
  run(state, n, [&](std::size_t i) {
    fft.fwd(out[i], in[i]);
    benchmark::DoNotOptimize(out[i].data());
  });
}

void EigenInverse(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  Eigen::FFT<double> fft;
  fft.SetFlag(Eigen::FFT<double>::HalfSpectrum);
  Copies<std::complex<double>> in(spectrumOf(n));
  Copies<double> out{Samples(n)};
  run(state, n, [&](std::size_t i) {
    fft.inv(out[i], in[i], static_cast<Eigen::Index>(n));
    benchmark::DoNotOptimize(out[i].data());
  });
}

// --- threads ---------------------------------------------------------------

// Each thread runs its own plan: nothing shared, no lock.
void ExecuteThreads(benchmark::State& state) {
  const std::size_t n = 4096;
  Base::FFT_Plan plan(n / 2 + 1, n, Base::FFT_Plan::Inverse);
  Spectrum s = spectrumOf(n);
  Samples x(n);
  for (auto _ : state) {
    plan.execute(&s, &x);
    benchmark::DoNotOptimize(x.data());
  }
  state.SetItemsProcessed(state.iterations());
  plan.freeFFTBuffers();
}

// The floor for the above: a raw FFTW plan per thread. Its spectrum is made
// before the threads start: the library's planner calls and this binary's
// own take different locks, so they must not run at the same time.
const Spectrum& spectrum4096() {
  static const Spectrum s = spectrumOf(4096);
  return s;
}

void ExecuteFloorThreads(benchmark::State& state) {
  const std::size_t n = 4096;
  RawPlan p(n);
  Spectrum s = spectrum4096();
  Samples x(n);
  for (auto _ : state) {
    p.load(s);
    fftw_execute(p.plan);
    std::memcpy(x.data(), p.time, sizeof(double) * n);
    benchmark::DoNotOptimize(x.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// Each thread its own forward plan, beside the one-shot forward below.
void ForwardPlanThreads(benchmark::State& state) {
  const std::size_t n = 4096;
  ondrel::ForwardPlan plan(n);
  Samples x = signal(n);
  Spectrum s(n / 2 + 1);
  for (auto _ : state) {
    plan.execute(x, s);
    benchmark::DoNotOptimize(s.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// One-shots take turns on the planner lock.
void OneShotThreads(benchmark::State& state) {
  const std::size_t n = 4096;
  Samples x = signal(n);
  Spectrum s(n / 2 + 1);
  for (auto _ : state) {
    ONDREL_time_to_freq(&x, &s);
    benchmark::DoNotOptimize(s.data());
  }
  state.SetItemsProcessed(state.iterations());
}

const std::vector<std::int64_t> kSizes = {7, 8, 64, 1000, 1009, 1024, 4096, 65536, 1048576};

}  // namespace

void registerAnalysisBenchmarks();  // analysis_bench.cpp
int printWelchFloor();              // analysis_bench.cpp
void registerPlanningBenchmarks();  // planning_bench.cpp
int wisdomEffect(int argc, char** argv);

int main(int argc, char** argv) {
  // report.py's check of the Welch floor against scipy.
  if (argc == 2 && std::string(argv[1]) == "--print-welch-floor") return printWelchFloor();
  // report.py's planning in fresh processes, cold and with wisdom.
  if (argc > 1 && std::string(argv[1]) == "--wisdom-effect") return wisdomEffect(argc - 1, argv + 1);
  // Keep every vector on the heap proper, where the pads above can move it;
  // mmap would put each large one at the same offset in its page.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);

  // Library and floor side by side, size by size.
  for (std::int64_t n : kSizes) {
    for (auto [name, fn] : {std::pair{"TimeToFreq", TimeToFreq},
                            std::pair{"TimeToFreqFloor", TimeToFreqFloor},
                            std::pair{"FreqToTime", FreqToTime},
                            std::pair{"FreqToTimeFloor", FreqToTimeFloor},
                            std::pair{"Execute", Execute}, std::pair{"ExecuteFloor", ExecuteFloor},
                            std::pair{"ExecuteFloorLoop", ExecuteFloorLoop},
                            std::pair{"ExecuteBare", ExecuteBare},
                            std::pair{"EigenForward", EigenForward},
                            std::pair{"ForwardPlan", ForwardPlan},
                            std::pair{"ForwardPlanFloor", ForwardPlanFloor},
                            std::pair{"InversePlan", InversePlan},
                            std::pair{"EigenInverse", EigenInverse}})
      benchmark::RegisterBenchmark(name, fn)->Arg(n);
  }
  // 1048573 is prime.
  for (std::int64_t n : {8, 64, 1024, 4096, 65536, 1048576, 1048573})
    benchmark::RegisterBenchmark("PlanConstruction", PlanConstruction)
        ->Arg(n)
        ->Iterations(n >= 65536 ? 1 : 5)
        ->Repetitions(1)
        ->Unit(benchmark::kMillisecond);

  const int cores = static_cast<int>(std::min(8u, std::max(1u, std::thread::hardware_concurrency())));
  for (auto fn : {std::pair{"ExecuteThreads", ExecuteThreads},
                  std::pair{"ExecuteFloorThreads", ExecuteFloorThreads},
                  std::pair{"ForwardPlanThreads", ForwardPlanThreads},
                  std::pair{"OneShotThreads", OneShotThreads}}) {
    auto* b = benchmark::RegisterBenchmark(fn.first, fn.second)->UseRealTime();
    for (int t : std::set<int>{1, 2, cores}) b->Threads(t);
  }

  registerAnalysisBenchmarks();
  registerPlanningBenchmarks();

  spectrum4096();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
