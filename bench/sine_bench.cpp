// Sine tests beside the one-shot transform of the same size: sine_test
// (one windowed transform, then a few passes over the record) and
// sine_fit, on a converter-like recording of 2^16 and 2^20 samples.
// bench/report.py prints each over the transform.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include <ondrel/analysis.h>

#include "bench_support.h"

namespace {

using Samples = std::vector<double>;

constexpr double kRate = 1e6;

// A sine between bins with harmonics 2..4 and uniform noise, then
// quantised to 16 bits.
Samples recording(std::size_t n) {
  const double pi = 3.141592653589793, step = 2.0 / 65536;
  Samples x(n);
  for (std::size_t j = 0; j < n; ++j) {
    const double noise = uniformNoise(j);
    const double t = 2 * pi * 12345.678 * static_cast<double>(j) / kRate;
    const double v = 0.9 * std::cos(t) + 1e-4 * std::cos(2 * t + 1) + 3e-5 * std::cos(3 * t + 2) +
                     1e-5 * std::cos(4 * t + 3) + 1e-5 * noise;
    x[j] = std::round(v / step) * step;
  }
  return x;
}

const Samples& samples(std::size_t n) {
  static const Samples small = recording(std::size_t{1} << 16), large = recording(std::size_t{1} << 20);
  return n == small.size() ? small : large;
}

std::size_t sizeOf(const benchmark::State& state) { return static_cast<std::size_t>(state.range(0)); }

void SineTest(benchmark::State& state) {
  const Samples& x = samples(sizeOf(state));
  for (auto _ : state) benchmark::DoNotOptimize(ondrel::sine_test(x, kRate).sinad_db);
}

void SineFit(benchmark::State& state) {
  const Samples& x = samples(sizeOf(state));
  for (auto _ : state) benchmark::DoNotOptimize(ondrel::sine_fit(x, kRate, 0, 2).enob);
}

// The floor: one transform of the same size on the one-shot path, as
// sine_test makes it.
void SineOneShot(benchmark::State& state) {
  const Samples& x = samples(sizeOf(state));
  for (auto _ : state) benchmark::DoNotOptimize(ondrel::spectrum(x).data());
}

BENCHMARK(SineTest)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(SineFit)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(SineOneShot)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
