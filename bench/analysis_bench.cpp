// The spectral analysis layer on ten seconds of audio at 44.1 kHz (and Welch
// on 10 M samples too): Welch beside its FFT floor, written here directly
// against FFTW and computing the same numbers, first calls (which pay
// FFTW_MEASURE planning, or load wisdom) apart from steady state, the
// streaming objects beside the batch functions, and the one-transform
// functions on 2^22 samples. bench/report.py times scipy.signal on the same
// samples, checks the floor against scipy.signal.welch, and prints the
// ratios.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <ondrel/analysis.h>
#include <ondrel/wisdom.h>

#include "bench_support.h"

namespace {

using Samples = std::vector<double>;

constexpr double kRate = 44100.0;
constexpr std::size_t kSignal = 441000;  // 10 s
constexpr std::size_t kTenMillion = 10000000;
constexpr std::size_t kChunk = 4096;     // what a stream delivers at a time
constexpr std::int64_t kLong = std::int64_t{1} << 22;
constexpr std::size_t kWelchSizes[] = {256, 1024, 4096, 16384};

// Two tones in noise, which report.py makes the very same with numpy.
Samples testSignal(std::size_t n) {
  const double pi = 3.141592653589793;
  Samples x(n);
  for (std::size_t j = 0; j < n; ++j) {
    const double noise = uniformNoise(j);
    const double t = static_cast<double>(j) / kRate;
    x[j] = std::sin(2 * pi * 440.0 * t) + 0.5 * std::cos(2 * pi * 3000.5 * t) + 0.1 * noise;
  }
  return x;
}

const Samples& tenSeconds() {
  static const Samples x = testSignal(kSignal);
  return x;
}

const Samples& tenMillion() {
  static const Samples x = testSignal(kTenMillion);
  return x;
}

// The signal the second argument names, 441000 samples where there is none.
const Samples& signalOf(const benchmark::State& state) {
  return state.range(1) == static_cast<std::int64_t>(kTenMillion) ? tenMillion() : tenSeconds();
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
  const Samples& x = signalOf(state);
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

// A first call in a process that loaded, at start-up, wisdom an earlier run
// saved: forgotten and loaded again, untimed, before each call.
void WelchFirstCallWisdom(benchmark::State& state) {
  const Samples& x = tenSeconds();
  const auto options = welchOptions(sizeOf(state));
  const std::string file = wisdomFileFor("welch", sizeOf(state), [&] { ondrel::welch(x, kRate, options); });
  for (auto _ : state) {
    state.PauseTiming();
    fftw_forget_wisdom();
    ondrel::load_wisdom(file);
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

// The least a Welch estimate can do and still give scipy.signal.welch's
// numbers (constant detrend, Hann, density): per segment, its mean, one pass
// that removes it and windows the samples into FFTW's input, FFTW's own
// real-to-complex plan (FFTW_MEASURE, made ahead), |X|^2 added up bin by
// bin; then one scaling, doubled on every bin but DC and Nyquist.
class WelchFloorEstimate {
public:
  explicit WelchFloorEstimate(std::size_t n)
      : n_(n), w_(ondrel::windows::hann(n)), in_(static_cast<double*>(fftw_malloc(sizeof(double) * n))),
        out_(static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (n / 2 + 1)))),
        plan_(fftw_plan_dft_r2c_1d(static_cast<int>(n), in_.get(), out_.get(), FFTW_MEASURE)),
        power_(n / 2 + 1) {
    double sumSquares = 0;
    for (double v : w_) sumSquares += v * v;
    scale_ = 1.0 / (kRate * sumSquares);
  }

  const Samples& operator()(const Samples& x) {
    const std::size_t n = n_, m = n / 2 + 1, hop = n - n / 2;
    std::fill(power_.begin(), power_.end(), 0.0);
    std::size_t segments = 0;
    for (std::size_t start = 0; start + n <= x.size(); start += hop, ++segments) {
      const double* __restrict seg = x.data() + start;
      double c = 0;
      for (std::size_t j = 0; j < n; ++j) c += seg[j];
      c /= static_cast<double>(n);
      double* __restrict buf = in_.get();
      const double* __restrict w = w_.data();
      for (std::size_t j = 0; j < n; ++j) buf[j] = w[j] * (seg[j] - c);
      fftw_execute(plan_.get());
      const fftw_complex* __restrict bin = out_.get();
      double* __restrict acc = power_.data();
      for (std::size_t k = 0; k < m; ++k) acc[k] += bin[k][0] * bin[k][0] + bin[k][1] * bin[k][1];
    }
    const double s = scale_ / static_cast<double>(segments);
    for (double& p : power_) p *= 2 * s;
    power_[0] *= 0.5;
    if (n % 2 == 0) power_[m - 1] *= 0.5;
    return power_;
  }

private:
  std::size_t n_;
  Samples w_;
  std::unique_ptr<double, FftwFree> in_;
  std::unique_ptr<fftw_complex, FftwFree> out_;
  std::unique_ptr<std::remove_pointer_t<fftw_plan>, PlanDestroy> plan_;
  Samples power_;
  double scale_;
};

void WelchFloor(benchmark::State& state) {
  const Samples& x = signalOf(state);
  WelchFloorEstimate floor(sizeOf(state));
  for (auto _ : state) benchmark::DoNotOptimize(floor(x).data());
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

// The floor's and welch's PSDs of the ten seconds at each segment size, as
// JSON on stdout, for report.py to check against scipy.signal.welch.
int printWelchFloor() {
  const Samples& x = tenSeconds();
  std::printf("{");
  const char* comma = "";
  for (std::size_t n : kWelchSizes) {
    WelchFloorEstimate floor(n);
    for (const auto& [name, power] : {std::pair{"floor", floor(x)},
                                      std::pair{"welch", ondrel::welch(x, kRate, welchOptions(n)).power}}) {
      std::printf("%s\"%s/%zu\": [", comma, name, n);
      for (std::size_t k = 0; k < power.size(); ++k) std::printf("%s%.17g", k ? "," : "", power[k]);
      std::printf("]");
      comma = ",\n";
    }
  }
  std::printf("}\n");
  return 0;
}

void registerAnalysisBenchmarks() {
  for (std::int64_t n : kWelchSizes) {
    for (std::int64_t length : {static_cast<std::int64_t>(kSignal), static_cast<std::int64_t>(kTenMillion)})
      for (auto fn : {std::pair{"Welch", Welch}, std::pair{"WelchFloor", WelchFloor}})
        benchmark::RegisterBenchmark(fn.first, fn.second)->Args({n, length})->Unit(benchmark::kMillisecond);
    for (auto fn : {std::pair{"WelchFirstCall", WelchFirstCall},
                    std::pair{"WelchFirstCallWisdom", WelchFirstCallWisdom}})
      benchmark::RegisterBenchmark(fn.first, fn.second)->Arg(n)->Unit(benchmark::kMillisecond);
  }
  for (std::int64_t n : {256, 4096}) {
    for (auto fn : {std::pair{"WelchPush", WelchPush}, std::pair{"SpectrogramCall", SpectrogramCall},
                    std::pair{"SpectrogramPush", SpectrogramPush}})
      benchmark::RegisterBenchmark(fn.first, fn.second)->Arg(n)->Unit(benchmark::kMillisecond);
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
