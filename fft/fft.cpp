#include <ondrel/fft.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>
#include <fftw3.h>

namespace Base {

struct FFT_PlanState {
  bool valid;
  std::uint32_t timeSize;
  std::uint32_t freqSize;
  double* timeBuffer;
  fftw_plan plan;
  fftw_complex* freqBuffer;
  // Handles that refer to this record; the last one to let go deletes it.
  std::atomic<std::uint32_t> handles;
  // Bins that execute() writes: never fewer than the transform reads.
  std::uint32_t bufferBins;
};

}  // namespace Base

namespace {

const char* const kLengthOutOfRange = "FFT length out of range of int";
const char* const kInvalidPlan = "Attempting to execute an invalid FFT plan";
const char* const kFreqMismatch = "Mismatched size of fft plan and data (freq)";
const char* const kTimeMismatch = "Mismatched size of fft plan and data (time)";

// FFTW's planner and fftw_destroy_plan must never run on two threads at once
// (FFTW manual, "Thread safety"); fftw_execute may. boost::mutex is ready
// once the module's static initialisation has run, before any client call.
boost::mutex plannerMutex;
using PlannerLock = boost::lock_guard<boost::mutex>;

struct FftwFree {
  void operator()(void* p) const noexcept { fftw_free(p); }
};
template <class T>
using Buffer = std::unique_ptr<T[], FftwFree>;

template <class T>
Buffer<T> allocate(std::size_t count) {
  // Where size_t is 32 bits, 2^28 bins would wrap to a 0-byte buffer that
  // FFTW then writes into.
  if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
  void* p = fftw_malloc(sizeof(T) * count);
  if (p == nullptr) throw std::bad_alloc();
  return Buffer<T>(static_cast<T*>(p));
}

// Destroys under the lock, as the planner ran under it.
struct LockedPlanDestroy {
  void operator()(fftw_plan p) const {
    PlannerLock lock(plannerMutex);
    fftw_destroy_plan(p);
  }
};
using OneShotPlan = std::unique_ptr<std::remove_pointer_t<fftw_plan>, LockedPlanDestroy>;

template <class MakePlan>
OneShotPlan planLocked(MakePlan make) {
  fftw_plan p;
  {
    PlannerLock lock(plannerMutex);
    p = make();
  }
  if (p == nullptr) throw std::bad_alloc();
  return OneShotPlan(p);
}

// std::min and std::max are written (std::min) throughout, so that the min
// and max macros of <windows.h> cannot take them over in a build that has
// them.

// FFTW takes lengths as int.
void checkLength(std::size_t n) {
  if (n > static_cast<std::size_t>(INT_MAX)) throw std::string(kLengthOutOfRange);
}

// Bins that FFTW's real transforms of length n read or write.
std::size_t halfSpectrum(std::size_t n) { return n / 2 + 1; }

// One flat loop over the doubles of the bins, real and imaginary alike, so
// that it vectorises; a bin is two doubles, real part first.
void scaleBins(const double* __restrict in, std::size_t bins, double factor,
               double* __restrict out) {
  for (std::size_t i = 0; i < 2 * bins; ++i) out[i] = in[i] * factor;
}

double* flat(std::complex<double>* bins) { return reinterpret_cast<double*>(bins); }

void copySamples(const double* __restrict in, std::size_t n, double* __restrict out) {
  std::copy(in, in + n, out);
}

void releaseRecord(Base::FFT_PlanState* s) noexcept {
  if (s != nullptr && s->handles.fetch_sub(1, std::memory_order_acq_rel) == 1) delete s;
}

}  // namespace

void ONDREL_time_to_freq(std::vector<double>* samples,
                         std::vector<std::complex<double>>* spectrum) {
  const std::size_t n = samples->size();
  const std::size_t m = spectrum->size();
  checkLength(n);
  if (n == 0) {
    std::fill(spectrum->begin(), spectrum->end(), std::complex<double>());
    return;
  }
  const std::size_t bins = halfSpectrum(n);
  Buffer<double> time = allocate<double>(n);
  Buffer<fftw_complex> freq = allocate<fftw_complex>(bins);
  // Copy in before planning: FFTW_ESTIMATE leaves the arrays alone, MEASURE would not.
  copySamples(samples->data(), n, time.get());
  OneShotPlan plan = planLocked([&] {
    return fftw_plan_dft_r2c_1d(static_cast<int>(n), time.get(), freq.get(), FFTW_ESTIMATE);
  });
  fftw_execute(plan.get());
  // 2/N on every bin, DC and Nyquist included: single-sided amplitude spectrum.
  const double scale = 2.0 / static_cast<double>(n);
  const std::size_t written = (std::min)(m, bins);
  scaleBins(&freq[0][0], written, scale, flat(spectrum->data()));
  std::fill(spectrum->begin() + static_cast<std::ptrdiff_t>(written), spectrum->end(),
            std::complex<double>());
  plan.reset();
  time.reset();
  freq.reset();
}

void ONDREL_freq_to_time(std::vector<std::complex<double>>* spectrum,
                         std::vector<double>* samples) {
  const std::size_t m = spectrum->size();
  const std::size_t n = samples->size();
  checkLength(n);
  if (n == 0) return;
  const std::size_t bins = halfSpectrum(n);
  Buffer<fftw_complex> freq = allocate<fftw_complex>(bins);
  Buffer<double> time = allocate<double>(n);
  OneShotPlan plan = planLocked([&] {
    return fftw_plan_dft_c2r_1d(static_cast<int>(n), freq.get(), time.get(), FFTW_ESTIMATE);
  });
  const std::size_t read = (std::min)(m, bins);
  double* const bufferStart = &freq[0][0];
  scaleBins(flat(spectrum->data()), read, 0.5, bufferStart);
  std::fill(bufferStart + 2 * read, bufferStart + 2 * bins, 0.0);
  fftw_execute(plan.get());
  copySamples(time.get(), n, samples->data());
  plan.reset();
  freq.reset();
  time.reset();
}

namespace Base {

FFT_Plan::FFT_Plan(unsigned int binCount, unsigned int sampleCount, FFT_Type /*type*/)
    : state(nullptr) {
  checkLength(sampleCount);
  std::unique_ptr<FFT_PlanState> s(new FFT_PlanState{});
  s->valid = false;
  s->timeSize = sampleCount;
  s->freqSize = binCount;
  s->handles.store(1, std::memory_order_relaxed);
  s->bufferBins = (std::max)(binCount, static_cast<std::uint32_t>(halfSpectrum(sampleCount)));
  // Length 0 has no FFTW plan (FFTW returns none); execute() then only checks sizes.
  if (sampleCount != 0) {
    PlannerLock lock(plannerMutex);
    Buffer<fftw_complex> freq = allocate<fftw_complex>(s->bufferBins);
    Buffer<double> time = allocate<double>(sampleCount);
    fftw_plan plan = fftw_plan_dft_c2r_1d(static_cast<int>(sampleCount), freq.get(),
                                          time.get(), FFTW_MEASURE);
    if (plan == nullptr) throw std::bad_alloc();
    s->plan = plan;
    s->freqBuffer = freq.release();
    s->timeBuffer = time.release();
  }
  s->valid = true;
  state = s.release();
}

FFT_Plan::~FFT_Plan() { releaseRecord(state); }

FFT_Plan& FFT_Plan::operator=(const FFT_Plan& other) {
  if (state != other.state) {
    other.state->handles.fetch_add(1, std::memory_order_relaxed);
    releaseRecord(state);
    state = other.state;
  }
  return *this;
}

void FFT_Plan::execute(std::vector<std::complex<double>>* spectrum,
                       std::vector<double>* samples) {
  FFT_PlanState& s = *state;
  if (!s.valid) throw std::string(kInvalidPlan);
  if (spectrum->size() != s.freqSize) throw std::string(kFreqMismatch);
  if (samples->size() != s.timeSize) throw std::string(kTimeMismatch);
  if (s.plan == nullptr) return;
  // c2r overwrites its input by default, so the bins are rewritten before every run.
  double* const bufferStart = &s.freqBuffer[0][0];
  scaleBins(flat(spectrum->data()), s.freqSize, 0.5, bufferStart);
  std::fill(bufferStart + 2 * std::size_t{s.freqSize}, bufferStart + 2 * std::size_t{s.bufferBins},
            0.0);
  fftw_execute(s.plan);
  copySamples(s.timeBuffer, s.timeSize, samples->data());
}

void FFT_Plan::freeFFTBuffers() {
  PlannerLock lock(plannerMutex);
  FFT_PlanState& s = *state;
  if (!s.valid) return;
  s.valid = false;
  if (s.plan == nullptr) return;
  fftw_destroy_plan(s.plan);
  fftw_free(s.freqBuffer);
  fftw_free(s.timeBuffer);
  s.plan = nullptr;
  s.freqBuffer = nullptr;
  s.timeBuffer = nullptr;
}

}  // namespace Base
