#include <ondrel/fft.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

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

// FFTW's allocator, planner and fftw_destroy_plan must never run on two
// threads at once (the FFTW manual names only fftw_execute as thread-safe).
// boost::mutex is ready once the module's static initialisation has run,
// before any client call.
boost::mutex plannerMutex;

// Holds the planner lock over one stretch of FFTW calls. The normal path ends
// the stretch with unlock(), which may throw: on Windows boost::mutex::unlock
// makes the event that wakes a waiter, and that can fail after the lock has
// been given up. Ownership goes first, so nothing unlocks twice and the
// exception leaves the call. The destructor unlocks only when an exception
// leaves the stretch with the lock still held (should that unlock throw too,
// two exceptions at once end the process, as from any guard).
class PlannerLock {
public:
  PlannerLock() { plannerMutex.lock(); }
  ~PlannerLock() {
    if (held) plannerMutex.unlock();
  }
  PlannerLock(const PlannerLock&) = delete;
  PlannerLock& operator=(const PlannerLock&) = delete;
  void unlock() {
    held = false;
    plannerMutex.unlock();
  }

private:
  bool held = true;
};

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

// A plan with its two work buffers; In is the plan's input array. Held by
// plain pointers: they are given back explicitly, under the lock.
template <class In, class Out>
struct Transform {
  In* in;
  Out* out;
  fftw_plan plan;
};

// Both buffers, the input's first, then the plan, in the caller's locked
// stretch. If a buffer or the plan is refused, the buffers made so far are
// freed by their guards, still under the caller's lock, and std::bad_alloc
// leaves.
template <class In, class Out, class MakePlan>
Transform<In, Out> acquire(const PlannerLock& /*held*/, std::size_t inCount,
                           std::size_t outCount, MakePlan makePlan) {
  Buffer<In> in = allocate<In>(inCount);
  Buffer<Out> out = allocate<Out>(outCount);
  fftw_plan plan = makePlan(in.get(), out.get());
  if (plan == nullptr) throw std::bad_alloc();
  return {in.release(), out.release(), plan};
}

// The plan first, then the buffers in the order they were made.
template <class In, class Out>
void release(const PlannerLock& /*held*/, const Transform<In, Out>& t) {
  fftw_destroy_plan(t.plan);
  fftw_free(t.in);
  fftw_free(t.out);
}

// A one-shot's transform, made in one locked stretch and given back in
// another, so that the copies and fftw_execute between them run unlocked.
// Once the plan exists, only the lock itself can throw, and then the lock is
// not held: the unlock that ends acquireOneShot, or the lock that begins
// releaseOneShot, failed. Destroying the plan without the lock would race
// other threads' planners, and taking the lock again while the exception
// unwinds would end the process if that failed too; so on those two paths
// the plan and its buffers stay allocated, and the exception leaves the call.
template <class In, class Out, class MakePlan>
Transform<In, Out> acquireOneShot(std::size_t inCount, std::size_t outCount, MakePlan makePlan) {
  PlannerLock lock;
  const Transform<In, Out> t = acquire<In, Out>(lock, inCount, outCount, makePlan);
  lock.unlock();
  return t;
}

template <class In, class Out>
void releaseOneShot(const Transform<In, Out>& t) {
  PlannerLock lock;
  release(lock, t);
  lock.unlock();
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
  const auto work =
      acquireOneShot<double, fftw_complex>(n, bins, [n](double* time, fftw_complex* freq) {
        return fftw_plan_dft_r2c_1d(static_cast<int>(n), time, freq, FFTW_ESTIMATE);
      });
  // Filling the input after planning is safe only because FFTW_ESTIMATE
  // leaves the arrays alone; it keeps the copy out of the locked stretch.
  copySamples(samples->data(), n, work.in);
  fftw_execute(work.plan);
  // 2/N on every bin, DC and Nyquist included: single-sided amplitude spectrum.
  const double scale = 2.0 / static_cast<double>(n);
  const std::size_t written = (std::min)(m, bins);
  scaleBins(&work.out[0][0], written, scale, flat(spectrum->data()));
  std::fill(spectrum->begin() + static_cast<std::ptrdiff_t>(written), spectrum->end(),
            std::complex<double>());
  releaseOneShot(work);
}

void ONDREL_freq_to_time(std::vector<std::complex<double>>* spectrum,
                         std::vector<double>* samples) {
  const std::size_t m = spectrum->size();
  const std::size_t n = samples->size();
  checkLength(n);
  if (n == 0) return;
  const std::size_t bins = halfSpectrum(n);
  const auto work =
      acquireOneShot<fftw_complex, double>(bins, n, [n](fftw_complex* freq, double* time) {
        return fftw_plan_dft_c2r_1d(static_cast<int>(n), freq, time, FFTW_ESTIMATE);
      });
  const std::size_t read = (std::min)(m, bins);
  double* const bufferStart = &work.in[0][0];
  scaleBins(flat(spectrum->data()), read, 0.5, bufferStart);
  std::fill(bufferStart + 2 * read, bufferStart + 2 * bins, 0.0);
  fftw_execute(work.plan);
  copySamples(work.out, n, samples->data());
  releaseOneShot(work);
}

namespace Base {

FFT_Plan::FFT_Plan(unsigned int binCount, unsigned int sampleCount, FFT_Type /*type*/)
    : state(nullptr) {
  checkLength(sampleCount);
  std::unique_ptr<FFT_PlanState> s(new FFT_PlanState{});
  s->timeSize = sampleCount;
  s->freqSize = binCount;
  s->handles.store(1, std::memory_order_relaxed);
  s->bufferBins = (std::max)(binCount, static_cast<std::uint32_t>(halfSpectrum(sampleCount)));
  // Length 0 has no FFTW plan (FFTW returns none); execute() then only checks sizes.
  if (sampleCount != 0) {
    PlannerLock lock;
    const auto t = acquire<fftw_complex, double>(
        lock, s->bufferBins, sampleCount, [sampleCount](fftw_complex* freq, double* time) {
          return fftw_plan_dft_c2r_1d(static_cast<int>(sampleCount), freq, time, FFTW_MEASURE);
        });
    s->freqBuffer = t.in;
    s->timeBuffer = t.out;
    s->plan = t.plan;
    // If this throws, the lock is no longer held: the record goes and the
    // plan stays allocated, as in acquireOneShot.
    lock.unlock();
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
  PlannerLock lock;
  FFT_PlanState& s = *state;
  if (s.valid) {
    s.valid = false;
    if (s.plan != nullptr) {
      release(lock, Transform<fftw_complex, double>{s.freqBuffer, s.timeBuffer, s.plan});
      s.plan = nullptr;
      s.freqBuffer = nullptr;
      s.timeBuffer = nullptr;
    }
  }
  lock.unlock();
}

}  // namespace Base
