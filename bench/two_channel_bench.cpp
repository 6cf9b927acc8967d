// Two channels on ten seconds of audio at 44.1 kHz: csd and coherence
// steady state (their plans made by a call ahead), and a CrossWelch fed the
// same samples in 4096-sample chunks. x is analysis_bench.cpp's signal, y
// its image through a two-tap filter, 0.6 x[j] + 0.3 x[j - 1]; bench/report.py
// times scipy.signal's csd and coherence on the same pair and prints the
// ratios.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include <ondrel/analysis.h>

const std::vector<double>& benchmarkAudio();  // analysis_bench.cpp

namespace {

using Samples = std::vector<double>;

constexpr double kRate = 44100.0;
constexpr std::size_t kChunk = 4096;

const Samples& output() {
  static const Samples y = [] {
    const Samples& x = benchmarkAudio();
    Samples out(x.size());
    for (std::size_t j = 0; j < x.size(); ++j) out[j] = 0.6 * x[j] + (j ? 0.3 * x[j - 1] : 0.0);
    return out;
  }();
  return y;
}

// scipy's defaults at this segment size: periodic Hann, half overlap.
ondrel::welch_options options(const benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  ondrel::welch_options o;
  o.window = ondrel::windows::hann(n);
  o.overlap = n / 2;
  return o;
}

void finish(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(benchmarkAudio().size()));
}

// Steady state: the first call, outside the loop, leaves the wisdom that
// makes every later call's plan a lookup.
template <class Estimate>
void steady(benchmark::State& state, Estimate estimate) {
  const Samples &x = benchmarkAudio(), &y = output();
  const auto o = options(state);
  benchmark::DoNotOptimize(estimate(x, y, o).power.data());
  for (auto _ : state) benchmark::DoNotOptimize(estimate(x, y, o).power.data());
  finish(state);
}

void Csd(benchmark::State& state) {
  steady(state, [](const Samples& x, const Samples& y, const ondrel::welch_options& o) {
    return ondrel::csd(x, y, kRate, o);
  });
}

void Coherence(benchmark::State& state) {
  steady(state, [](const Samples& x, const Samples& y, const ondrel::welch_options& o) {
    return ondrel::coherence(x, y, kRate, o);
  });
}

void CrossWelchPush(benchmark::State& state) {
  const Samples &x = benchmarkAudio(), &y = output();
  ondrel::CrossWelch stream(kRate, options(state));
  for (auto _ : state) {
    stream.reset();
    for (std::size_t at = 0; at < x.size(); at += kChunk)
      stream.push(x.data() + at, y.data() + at, std::min(kChunk, x.size() - at));
    benchmark::DoNotOptimize(stream.csd().power.data());
  }
  finish(state);
}

BENCHMARK(Csd)->Arg(256)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(Coherence)->Arg(256)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(CrossWelchPush)->Arg(256)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace
