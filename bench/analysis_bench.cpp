// The spectral analysis layer on ten seconds of audio at 44.1 kHz: Welch and
// spectrograms beside their FFT floor, written here directly against FFTW,
// first calls (which pay FFTW_MEASURE planning) apart from steady state, the
// streaming objects beside the batch functions, and the one-transform
// functions on 2^22 samples. bench/report.py times scipy.signal on the same
// samples and prints the ratios.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <ondrel/analysis.h>

namespace {

using Samples = std::vector<double>;

constexpr double kRate = 44100.0;
constexpr std::size_t kSignal = 441000;  // 10 s
constexpr std::size_t kChunk = 4096;     // what a stream delivers at a time
constexpr std::int64_t kLong = std::int64_t{1} << 22;

// Two tones in noise. The noise is splitmix64 of the sample index, so that
// report.py makes the very same samples with numpy for scipy.
Samples testSignal(std::size_t n) {
  const double pi = 3.141592653589793;
  Samples x(n);
  for (std::size_t j = 0; j < n; ++j) {
    std::uint64_t z = (j + 1) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    const double noise = static_cast<double>(z >> 11) * 0x1p-53 * 2.0 - 1.0;
    const double t = static_cast<double>(j) / kRate;
    x[j] = std::sin(2 * pi * 440.0 * t) + 0.5 * std::cos(2 * pi * 3000.5 * t) + 0.1 * noise;
  }
  return x;
}

const Samples& tenSeconds() {
  static const Samples x = testSignal(kSignal);
  return x;
}

std::size_t sizeOf(const benchmark::State& state) { return static_cast<std::size_t>(state.range(0)); }

ondrel::welch_options welchOptions(std::size_t n) {
  ondrel::welch_options o;
  o.window = ondrel::windows::hann(n);
  o.overlap = n / 2;
  return o;
}

// scipy.signal.spectrogram's own window and overlap, at this size.
ondrel::spectrogram_options spectrogramOptions(std::size_t n) {
  ondrel::spectrogram_options o;
  o.window = ondrel::windows::tukey(n, 0.25);
  o.overlap = n / 8;
  return o;
}

void finish(benchmark::State& state, std::size_t samples) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(samples));
}

// Steady state: the first call, outside the loop, leaves the wisdom that
// makes every later call's FFTW_MEASURE plan a lookup.
void Welch(benchmark::State& state) {
  const Samples& x = tenSeconds();
  const auto options = welchOptions(sizeOf(state));
  benchmark::DoNotOptimize(ondrel::welch(x, kRate, options).power.data());
  for (auto _ : state) benchmark::DoNotOptimize(ondrel::welch(x, kRate, options).power.data());
  finish(state, x.size());
}

// A first call: FFTW forgets all its wisdom before each one, as in a process
// that never planned this size.
void WelchFirstCall(benchmark::State& state) {
  const Samples& x = tenSeconds();
  const auto options = welchOptions(sizeOf(state));
  for (auto _ : state) {
    state.PauseTiming();
    fftw_forget_wisdom();
    state.ResumeTiming();
    benchmark::DoNotOptimize(ondrel::welch(x, kRate, options).power.data());
  }
  finish(state, x.size());
}

struct FftwFree {
  void operator()(void* p) const noexcept { fftw_free(p); }
};
struct PlanDestroy {
  void operator()(fftw_plan p) const noexcept { fftw_destroy_plan(p); }
};

// The least a Welch estimate can do: per segment, one pass that windows the
// samples into FFTW's input, FFTW's own real-to-complex plan (FFTW_MEASURE,
// made ahead), and the powers added up bin by bin; then one scaling.
void WelchFloor(benchmark::State& state) {
  const Samples& x = tenSeconds();
  const std::size_t n = sizeOf(state), m = n / 2 + 1, hop = n - n / 2;
  const Samples w = ondrel::windows::hann(n);
  std::unique_ptr<double, FftwFree> in(static_cast<double*>(fftw_malloc(sizeof(double) * n)));
  std::unique_ptr<fftw_complex, FftwFree> out(
      static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * m)));
  std::unique_ptr<std::remove_pointer_t<fftw_plan>, PlanDestroy> plan(
      fftw_plan_dft_r2c_1d(static_cast<int>(n), in.get(), out.get(), FFTW_MEASURE));
  Samples power(m);
  double sumSquares = 0;
  for (double v : w) sumSquares += v * v;
  const double scale = 2.0 / (kRate * sumSquares);
  for (auto _ : state) {
    std::fill(power.begin(), power.end(), 0.0);
    std::size_t segments = 0;
    for (std::size_t start = 0; start + n <= x.size(); start += hop, ++segments) {
      const double* __restrict seg = x.data() + start;
      double* __restrict buf = in.get();
      for (std::size_t j = 0; j < n; ++j) buf[j] = seg[j] * w[j];
      fftw_execute(plan.get());
      const fftw_complex* __restrict bin = out.get();
      double* __restrict acc = power.data();
      for (std::size_t k = 0; k < m; ++k) acc[k] += bin[k][0] * bin[k][0] + bin[k][1] * bin[k][1];
    }
    const double s = scale / static_cast<double>(segments);
    for (double& p : power) p *= s;
    benchmark::DoNotOptimize(power.data());
  }
  finish(state, x.size());
}

// The same samples through a Welch object in chunks, and its result.
void WelchPush(benchmark::State& state) {
  const Samples& x = tenSeconds();
  ondrel::Welch welch(kRate, welchOptions(sizeOf(state)));
  for (auto _ : state) {
    welch.reset();
    for (std::size_t at = 0; at < x.size(); at += kChunk)
      welch.push(x.data() + at, std::min(kChunk, x.size() - at));
    benchmark::DoNotOptimize(welch.result().power.data());
  }
  finish(state, x.size());
}

void SpectrogramCall(benchmark::State& state) {
  const Samples& x = tenSeconds();
  const auto options = spectrogramOptions(sizeOf(state));
  benchmark::DoNotOptimize(ondrel::spectrogram(x, kRate, options).power.data());
  for (auto _ : state)
    benchmark::DoNotOptimize(ondrel::spectrogram(x, kRate, options).power.data());
  finish(state, x.size());
}

// The stream goes on from one iteration to the next; each column is read
// once, as a consumer that draws or stores it would.
void SpectrogramPush(benchmark::State& state) {
  const Samples& x = tenSeconds();
  ondrel::Spectrogram spectrogram(kRate, spectrogramOptions(sizeOf(state)));
  double sink = 0;
  auto column = [&sink](double time, const std::vector<double>& power) {
    sink += time + power[1];
  };
  for (auto _ : state) {
    for (std::size_t at = 0; at < x.size(); at += kChunk)
      spectrogram.push(x.data() + at, std::min(kChunk, x.size() - at), column);
    benchmark::DoNotOptimize(sink);
  }
  finish(state, x.size());
}

// --- one transform each, on 2^22 samples, timed once ------------------------

const Samples& longSignal() {
  static const Samples x = testSignal(static_cast<std::size_t>(kLong));
  return x;
}

// Starts from no wisdom, as the one-shot benchmarks do: FFTW_ESTIMATE plans
// take up what FFTW_MEASURE plans of other sizes left behind.
template <class Call>
void once(benchmark::State& state, Call call) {
  fftw_forget_wisdom();
  for (auto _ : state) call();
  finish(state, longSignal().size());
}

void AmplitudeSpectrum(benchmark::State& state) {
  const Samples& x = longSignal();
  const Samples window = ondrel::windows::flattop(x.size());
  once(state, [&] { benchmark::DoNotOptimize(ondrel::amplitude_spectrum(x, window).data()); });
}

void Periodogram(benchmark::State& state) {
  const Samples& x = longSignal();
  once(state, [&] { benchmark::DoNotOptimize(ondrel::periodogram(x, kRate).power.data()); });
}

void Tones(benchmark::State& state) {
  const Samples& x = longSignal();
  once(state, [&] { benchmark::DoNotOptimize(ondrel::tones(x, kRate, 4).data()); });
}

}  // namespace

void registerAnalysisBenchmarks() {
  for (std::int64_t n : {256, 4096}) {
    for (auto fn : {std::pair{"Welch", Welch}, std::pair{"WelchFloor", WelchFloor},
                    std::pair{"WelchPush", WelchPush},
                    std::pair{"SpectrogramCall", SpectrogramCall},
                    std::pair{"SpectrogramPush", SpectrogramPush}})
      benchmark::RegisterBenchmark(fn.first, fn.second)->Arg(n)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("WelchFirstCall", WelchFirstCall)
        ->Arg(n)
        ->Unit(benchmark::kMillisecond);
  }
  for (auto fn : {std::pair{"AmplitudeSpectrum", AmplitudeSpectrum},
                  std::pair{"Periodogram", Periodogram}, std::pair{"Tones", Tones}})
    benchmark::RegisterBenchmark(fn.first, fn.second)
        ->Arg(kLong)
        ->Iterations(1)
        ->Repetitions(1)
        ->Unit(benchmark::kMillisecond);
}

// The ten seconds of audio, for the benchmarks of other files.
const std::vector<double>& benchmarkAudio() { return tenSeconds(); }
