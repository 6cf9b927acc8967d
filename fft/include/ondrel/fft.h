// ONDRELDLL: real sampled signals to single-sided complex spectra and back,
// computed by FFTW 3 in double precision.
//
// Sizes. N real samples go with M = N/2 + 1 bins (N/2 rounded down): 5 bins
// for 8 samples, 4 for 7. N may not exceed 2147483647, since FFTW takes
// lengths as int. Result vectors are sized by the caller; their sizes fix the
// transform, and the library never resizes, clears or reallocates them.
//
// Scaling (single-sided amplitude spectrum). Bin k holds
//     S[k] = (2/N) * sum_n x[n] * exp(-2*pi*i*k*n/N),   k = 0 .. N/2,
// with the same 2/N on every bin, DC and Nyquist included. So S[0] is twice
// the mean, a cosine of amplitude A at bin 0 < k < N/2 shows as |S[k]| = A,
// and eight samples alternating +1, -1 give S[4] = 2. The inverse multiplies
// every bin by 0.5 and runs FFTW's unnormalised complex-to-real transform,
// so forward then inverse returns the samples within rounding. It reads the
// DC bin and, for even N, the Nyquist bin as real: their imaginary parts are
// ignored.
//
// Range. The sums come before the scaling, so results are finite and
// accurate while every sample (forward) or every bin part (inverse) is below
// about DBL_MAX/N in magnitude; beyond that they may overflow (8 samples of
// 1e308 give S[0] = inf and NaN in other bins). Values are not checked:
// NaN and infinities propagate through the sums. One non-finite sample makes
// every bin non-finite; one bin that the inverse reads, non-finite in both
// parts, makes every sample non-finite.
//
// Failures. The library throws a std::string holding one of these texts; it
// is not derived from std::exception, so catch it as const std::string&:
//     "FFT length out of range of int"
//     "Attempting to execute an invalid FFT plan"
//     "Mismatched size of fft plan and data (freq)"
//     "Mismatched size of fft plan and data (time)"
// std::bad_alloc (the free store, or FFTW returning no buffer or no plan)
// and boost::thread_resource_error (taking or releasing the planner lock)
// pass through as they are. A call that throws has resized nothing and
// modified no input, and leaves nothing of FFTW's allocated, with one
// exception: should the planner lock itself fail while a plan exists (a
// Windows event the system refuses), that plan and its two buffers stay
// allocated, since they may not be released without the lock.
//
// Threads. Every call runs on the caller's thread. FFTW promises thread
// safety for running plans only, so the library takes one process-wide lock
// around its own FFTW allocation, planning, plan release and freeing, in the
// plan class and the one-shots alike; running transforms never take it. A
// program that also plans with FFTW directly on other threads must
// serialise those calls itself, or call fftw_make_planner_thread_safe()
// (libfftw3_threads) first.
//
// Vectors and thrown strings cross the module boundary, so client and
// library must be built against the same C++ standard library and runtime.
#ifndef ONDREL_FFT_H
#define ONDREL_FFT_H

#include <complex>
#include <vector>

#include <ondrel/export.h>

namespace Base {

struct FFT_PlanState;

// A reusable spectrum-to-samples (inverse) transform for one fixed size.
//
// Usage: construct once, call execute() any number of times, call
// freeFFTBuffers(), then destroy. The destructor gives back only the handle's
// own record, never FFTW's plan or buffers: a handle destroyed without
// freeFFTBuffers() leaves them allocated.
//
// Handles share: after b = a (or FFT_Plan b(a)) both refer to one plan, and
// freeFFTBuffers() through either makes execute() through the other throw
// "Attempting to execute an invalid FFT plan". The shared record goes with
// the last handle that refers to it; handles of one plan may be copied,
// assigned and destroyed on different threads at once.
// The export marks sit on the five members rather than on the class: a
// dllexport class would export its inline copy constructor too.
class FFT_Plan {
public:
  // The value is not read; every value of int is a valid FFT_Type.
  enum FFT_Type : int { Inverse = 0 };

  // Plans the complex-to-real transform of sampleCount samples from binCount
  // bins with FFTW_MEASURE (which may take a while for large sizes), under
  // the planner lock. binCount is the exact spectrum size that execute()
  // requires; it is normally sampleCount/2 + 1. Fewer bins are allowed and
  // the missing ones count as 0; bins above sampleCount/2 are ignored.
  // sampleCount == 0 gives a plan whose execute() checks sizes and writes
  // nothing.
  // Throws "FFT length out of range of int" if sampleCount > 2147483647,
  // std::bad_alloc if memory or FFTW's plan cannot be had,
  // boost::thread_resource_error from the planner lock.
  ONDREL_EXPORT FFT_Plan(unsigned int binCount, unsigned int sampleCount, FFT_Type type);

  // Releases this handle's share of the record: no FFTW call, no lock.
  ONDREL_EXPORT ~FFT_Plan();

  // Makes this handle share other's plan and gives up the one it had (its
  // FFTW resources stay as they are). Self-assignment changes nothing.
  ONDREL_EXPORT FFT_Plan& operator=(const FFT_Plan& other);

  // Shares other's plan, the same way as assignment.
  FFT_Plan(const FFT_Plan& other) : state(nullptr) { *this = other; }

  // Writes into *samples the inverse transform of *spectrum: every bin times
  // 0.5, then FFTW's unnormalised complex-to-real transform.
  // Checks, in this order, before touching anything:
  //   freeFFTBuffers() was called     -> "Attempting to execute an invalid FFT plan"
  //   spectrum->size() != binCount    -> "Mismatched size of fft plan and data (freq)"
  //   samples->size() != sampleCount  -> "Mismatched size of fft plan and data (time)"
  // Takes no lock, and the library allocates nothing here; FFTW itself may
  // allocate scratch memory inside the run for some sizes (it does for some
  // primes, such as 1009 and 4099). Different plans may execute on different
  // threads at once; one plan runs one execute() at a time.
  ONDREL_EXPORT void execute(std::vector<std::complex<double>>* spectrum,
                             std::vector<double>* samples);

  // Gives FFTW's plan and both buffers back, under the planner lock, and
  // marks the plan invalid for every handle that shares it. A second call
  // does nothing. Throws only boost::thread_resource_error from the lock.
  // Must not run while an execute() on the same plan does.
  ONDREL_EXPORT void freeFFTBuffers();

private:
  FFT_PlanState* state;
};

}  // namespace Base

// One-shot forward transform: N = samples->size() samples into the
// single-sided spectrum, every bin scaled by 2/N (see above). The spectrum
// should hold N/2 + 1 bins: with fewer, only those are written; with more,
// the bins above N/2 are set to 0. N == 0 sets every bin to 0.
// Allocates and plans (FFTW_ESTIMATE) in one stretch under the planner
// lock, runs the transform without it, and releases in a second stretch
// under it; safe from any thread.
// Throws "FFT length out of range of int" if N > 2147483647 (spectrum
// untouched, no lock taken), std::bad_alloc if FFTW gives no buffer or no
// plan, boost::thread_resource_error from the planner lock.
ONDREL_EXPORT void ONDREL_time_to_freq(std::vector<double>* samples,
                                       std::vector<std::complex<double>>* spectrum);

// One-shot inverse transform: the spectrum into N = samples->size() samples
// (every bin times 0.5, then the unnormalised complex-to-real transform).
// Missing bins up to N/2 count as 0; bins above N/2 are ignored. N == 0
// writes nothing. Locks and throws as ONDREL_time_to_freq does (the samples
// are untouched when the length is out of range).
ONDREL_EXPORT void ONDREL_freq_to_time(std::vector<std::complex<double>>* spectrum,
                                       std::vector<double>* samples);

#endif  // ONDREL_FFT_H
