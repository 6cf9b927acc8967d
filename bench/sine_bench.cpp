// Sine tests beside the one-shot transform of the same size: sine_test
// (two windowed transforms and two passes over the record a fit), on a
// converter-like recording of 2^16 and 2^20 samples and on the same with AM
// sidebands inside the fundamental's main lobe (found only in the residual,
// so a second fit); two_tone_test on twin tones with their products; and
// sine_fit. bench/report.py prints each over the transform.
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

// The same with sidebands 4.2 bins either side of the fundamental at 2^16
// (their distance in Hz held at 2^20), 60 dB down.
Samples sidebands(std::size_t n) {
  Samples x = recording(n);
  const double pi = 3.141592653589793, f = 12345.678, apart = 4.2 * kRate / 65536;
  for (std::size_t j = 0; j < n; ++j) {
    const double t = 2 * pi * static_cast<double>(j) / kRate;
    x[j] += 0.9e-3 * (std::cos((f - apart) * t + 1) + std::cos((f + apart) * t + 2));
  }
  return x;
}

// Twin tones at 19 and 20 kHz scaled to 1 MHz, their 2nd and 3rd order
// products 70 to 80 dB down, and noise.
Samples twinTones(std::size_t n) {
  const double pi = 3.141592653589793, f1 = 190000, f2 = 200000;
  Samples x(n);
  for (std::size_t j = 0; j < n; ++j) {
    const double t = 2 * pi * static_cast<double>(j) / kRate;
    x[j] = 0.45 * (std::cos(f1 * t) + std::cos(f2 * t + 1)) + 1e-4 * std::cos((f2 - f1) * t) +
           1.4e-4 * std::cos((2 * f1 - f2) * t + 2) + 1.4e-4 * std::cos((2 * f2 - f1) * t + 3) +
           1e-5 * uniformNoise(j);
  }
  return x;
}

const Samples& samples(std::size_t n) {
  static const Samples small = recording(std::size_t{1} << 16), large = recording(std::size_t{1} << 20);
  return n == small.size() ? small : large;
}

const Samples& withSidebands(std::size_t n) {
  static const Samples small = sidebands(std::size_t{1} << 16), large = sidebands(std::size_t{1} << 20);
  return n == small.size() ? small : large;
}

const Samples& twins(std::size_t n) {
  static const Samples small = twinTones(std::size_t{1} << 16), large = twinTones(std::size_t{1} << 20);
  return n == small.size() ? small : large;
}

std::size_t sizeOf(const benchmark::State& state) { return static_cast<std::size_t>(state.range(0)); }

void SineTest(benchmark::State& state) {
  const Samples& x = samples(sizeOf(state));
  for (auto _ : state) benchmark::DoNotOptimize(ondrel::sine_test(x, kRate).sinad_db);
}

void SineTestSidebands(benchmark::State& state) {
  const Samples& x = withSidebands(sizeOf(state));
  for (auto _ : state) benchmark::DoNotOptimize(ondrel::sine_test(x, kRate).sinad_db);
}

void TwoToneTest(benchmark::State& state) {
  const Samples& x = twins(sizeOf(state));
  for (auto _ : state) benchmark::DoNotOptimize(ondrel::two_tone_test(x, kRate).imd_db);
}

void SineFit(benchmark::State& state) {
  const Samples& x = samples(sizeOf(state));
  for (auto _ : state) benchmark::DoNotOptimize(ondrel::sine_fit(x, kRate, 0, 2).enob_fs);
}

// The floor: one transform of the same size on the one-shot path, as
// sine_test makes it.
void SineOneShot(benchmark::State& state) {
  const Samples& x = samples(sizeOf(state));
  for (auto _ : state) benchmark::DoNotOptimize(ondrel::spectrum(x).data());
}

BENCHMARK(SineTest)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(SineTestSidebands)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(TwoToneTest)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(SineFit)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(SineOneShot)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
