// Levels and bands on ten seconds of noise at 48 kHz: WeightingFilter and
// SoundLevelMeter beside a plain cascade of three biquads (the same six
// poles' order, no correction, no levels), and OctaveFilterBank (third
// octaves, 20 Hz to 20 kHz) beside the PSD route to the same bands (welch
// with bins fine enough for the 20 Hz band, then band_power).
// bench/report.py prints each over its floor and as a multiple of real
// time.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include <ondrel/analysis.h>

#include "bench_support.h"

namespace {

using Samples = std::vector<double>;

constexpr double kRate = 48000.0;
constexpr std::size_t kSeconds = 10;
constexpr std::size_t kChunk = 4096;

const Samples& noise() {
  static const Samples x = [] {
    Samples v(kSeconds * static_cast<std::size_t>(kRate));
    for (std::size_t j = 0; j < v.size(); ++j) v[j] = 0.1 * uniformNoise(j);
    return v;
  }();
  return x;
}

void finish(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(noise().size()));
}

void WeightingFilterA(benchmark::State& state) {
  const Samples& x = noise();
  ondrel::WeightingFilter filter(ondrel::weighting::a, kRate);
  Samples out(kChunk);
  for (auto _ : state) {
    for (std::size_t at = 0; at < x.size(); at += kChunk) {
      const std::size_t m = std::min(kChunk, x.size() - at);
      filter.push(x.data() + at, m, out.data());
      benchmark::DoNotOptimize(out.data());
    }
  }
  finish(state);
}

// The floor: three biquads in transposed direct form II, as a plain
// bilinear A filter would be (its coefficients do not matter to the time).
void BiquadCascade(benchmark::State& state) {
  const Samples& x = noise();
  struct Biquad {
    double b0, b1, b2, a1, a2, s1 = 0, s2 = 0;
  };
  std::array<Biquad, 3> cascade = {{{0.2, 0.4, 0.2, -0.5, 0.1}, {1.0, -2.0, 1.0, -1.9, 0.91}, {1.0, -2.0, 1.0, -1.99, 0.9901}}};
  Samples out(kChunk);
  for (auto _ : state) {
    for (std::size_t at = 0; at < x.size(); at += kChunk) {
      const std::size_t m = std::min(kChunk, x.size() - at);
      for (std::size_t j = 0; j < m; ++j) {
        double v = x[at + j];
        for (auto& q : cascade) {
          const double y = q.b0 * v + q.s1;
          q.s1 = q.b1 * v - q.a1 * y + q.s2;
          q.s2 = q.b2 * v - q.a2 * y;
          v = y;
        }
        out[j] = v;
      }
      benchmark::DoNotOptimize(out.data());
    }
  }
  finish(state);
}

// LAF, LAeq, LAFmax and LCpeak: the A filter, the C filter, the time
// weighting and the peak on every sample.
void SoundLevelMeter(benchmark::State& state) {
  const Samples& x = noise();
  ondrel::SoundLevelMeter meter(kRate);
  for (auto _ : state) {
    for (std::size_t at = 0; at < x.size(); at += kChunk) meter.push(x.data() + at, std::min(kChunk, x.size() - at));
    benchmark::DoNotOptimize(meter.levels().leq);
  }
  finish(state);
}

void OctaveFilterBank(benchmark::State& state) {
  const Samples& x = noise();
  ondrel::OctaveFilterBank bank(kRate, 3, 20, 20000);
  for (auto _ : state) {
    for (std::size_t at = 0; at < x.size(); at += kChunk) bank.push(x.data() + at, std::min(kChunk, x.size() - at));
    benchmark::DoNotOptimize(bank.powers().data());
  }
  finish(state);
}

// Bins of 0.37 Hz, so that the 20 Hz third octave (4.6 Hz wide) holds more
// than 10; the first call, outside the loop, leaves the plan's wisdom.
void OctavePsdRoute(benchmark::State& state) {
  const Samples& x = noise();
  ondrel::welch_options options;
  options.window = ondrel::windows::hann(131072);
  const auto bands = ondrel::octave_bands(3, 20, 20000);
  benchmark::DoNotOptimize(ondrel::band_power(ondrel::welch(x, kRate, options), bands).data());
  for (auto _ : state) benchmark::DoNotOptimize(ondrel::band_power(ondrel::welch(x, kRate, options), bands).data());
  finish(state);
}

BENCHMARK(WeightingFilterA)->Unit(benchmark::kMillisecond);
BENCHMARK(BiquadCascade)->Unit(benchmark::kMillisecond);
BENCHMARK(SoundLevelMeter)->Unit(benchmark::kMillisecond);
BENCHMARK(OctaveFilterBank)->Unit(benchmark::kMillisecond);
BENCHMARK(OctavePsdRoute)->Unit(benchmark::kMillisecond);

}  // namespace
