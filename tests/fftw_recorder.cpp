#include "fftw_recorder.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <dlfcn.h>
#include <fftw3.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ONDREL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define ONDREL_SANITIZED 1
#endif
#endif

namespace recorder {
namespace {

std::mutex eventsMutex;
std::vector<Event> recorded;
std::atomic<bool> recording{false};
std::atomic<int> turnsInFlight{0};
std::atomic<long> overlapCount{0};
std::atomic<unsigned> turnDelayUs{0};
std::atomic<long> live{0};
std::atomic<long> forwarded{0};
std::atomic<long> mallocCountdown{0};
std::atomic<long> planCountdown{0};
std::atomic<bool> fired{false};

// FFTW is not built with the sanitizers, so its own writes past a buffer's
// end go unseen by them; a guard zone behind every buffer, checked when the
// buffer is freed, catches them in any build.
constexpr std::size_t kGuardBytes = 64;
// 0x7F bytes read as doubles are about 1e306, so a read past the end shows
// in the results too.
constexpr unsigned char kGuardByte = 0x7F;
std::mutex liveMutex;
std::unordered_map<const void*, std::size_t> sizes;
// Plans made and not yet destroyed. A second release of a plan or buffer is
// recorded but not forwarded: FFTW would crash on it before any test could
// count it.
std::unordered_set<const void*> plans;

// The buffer itself gets the same bytes, so that reading what was never
// written shows as well.
void guard(void* p, std::size_t bytes) {
  std::memset(p, kGuardByte, bytes + kGuardBytes);
  std::lock_guard<std::mutex> lock(liveMutex);
  sizes[p] = bytes;
}

// False for a buffer that is not live: freed already, or never allocated.
bool checkGuard(void* p) {
  std::size_t bytes;
  {
    std::lock_guard<std::mutex> lock(liveMutex);
    auto it = sizes.find(p);
    if (it == sizes.end()) return false;
    bytes = it->second;
    sizes.erase(it);
  }
  const unsigned char* zone = static_cast<const unsigned char*>(p) + bytes;
  for (std::size_t i = 0; i < kGuardBytes; ++i) {
    if (zone[i] != kGuardByte) {
      std::fprintf(stderr, "fftw_recorder: something wrote past the end of a %zu-byte FFTW buffer\n",
                   bytes);
      std::abort();
    }
  }
  return true;
}

void planMade(fftw_plan p) {
  if (p == nullptr) return;
  std::lock_guard<std::mutex> lock(liveMutex);
  plans.insert(p);
}

// False for a plan that is not live.
bool planDestroyed(fftw_plan p) {
  std::lock_guard<std::mutex> lock(liveMutex);
  return plans.erase(p) == 1;
}

void record(const Event& e) {
  forwarded.fetch_add(1);
  if (!recording.load()) return;
  std::lock_guard<std::mutex> lock(eventsMutex);
  recorded.push_back(e);
}

template <class Fn>
Fn real(const char* symbol) {
  void* p = dlsym(RTLD_NEXT, symbol);
  if (p == nullptr) {
    std::fprintf(stderr, "fftw_recorder: no real %s behind the recorder\n", symbol);
    std::abort();
  }
  return reinterpret_cast<Fn>(p);
}

// True when the armed countdown reaches this call.
bool strikes(std::atomic<long>& countdown) {
  long left = countdown.load();
  while (left > 0) {
    if (countdown.compare_exchange_weak(left, left - 1)) {
      if (left == 1) {
        fired.store(true);
        return true;
      }
      return false;
    }
  }
  return false;
}

// Heap calls on this thread, and whether an FFTW call is running on it.
// Initial-exec TLS: reaching it must not allocate, since malloc does.
__attribute__((tls_model("initial-exec"))) thread_local long heapOutside = 0;
__attribute__((tls_model("initial-exec"))) thread_local long heapInside = 0;
__attribute__((tls_model("initial-exec"))) thread_local int fftwDepth = 0;

void countHeapCall() { ++(fftwDepth > 0 ? heapInside : heapOutside); }

// Marks an FFTW call, from its wrapper's entry to its exit, recording included.
struct InFftw {
  InFftw() { ++fftwDepth; }
  ~InFftw() { --fftwDepth; }
};

// Brackets a call that must take its turn, to detect two of them at once.
struct Turn {
  Turn() {
    if (turnsInFlight.fetch_add(1) != 0) overlapCount.fetch_add(1);
    if (unsigned us = turnDelayUs.load())
      std::this_thread::sleep_for(std::chrono::microseconds(us));
  }
  ~Turn() { turnsInFlight.fetch_sub(1); }
};

}  // namespace

Recording::Recording() {
  std::lock_guard<std::mutex> lock(eventsMutex);
  recorded.clear();
  recording.store(true);
}
Recording::~Recording() { recording.store(false); }

std::vector<Event> Recording::events() const {
  std::lock_guard<std::mutex> lock(eventsMutex);
  return recorded;
}

std::vector<Call> Recording::calls() const {
  std::vector<Call> out;
  for (const Event& e : events()) out.push_back(e.call);
  return out;
}

long overlaps() { return overlapCount.load(); }
void resetOverlaps() { overlapCount.store(0); }
void setTurnDelayMicroseconds(unsigned us) { turnDelayUs.store(us); }
long liveBuffers() { return live.load(); }
long callsForwarded() { return forwarded.load(); }
void failMallocAt(long k) { fired.store(false); mallocCountdown.store(k); }
void failPlanAt(long k) { fired.store(false); planCountdown.store(k); }
bool faultFired() { return fired.load(); }

bool countsHeap() {
#ifdef ONDREL_SANITIZED
  return false;
#else
  // Valgrind replaces malloc wherever it is defined, ours included.
  static const bool live = [] {
    void* (*volatile viaMalloc)(std::size_t) = std::malloc;
    const long before = heapOutside + heapInside;
    std::free(viaMalloc(1));
    return heapOutside + heapInside != before;
  }();
  return live;
#endif
}
HeapCounter::HeapCounter() : outsideStart(heapOutside), insideStart(heapInside) {}
long HeapCounter::outsideFftw() const { return countsHeap() ? heapOutside - outsideStart : -1; }
long HeapCounter::insideFftw() const { return countsHeap() ? heapInside - insideStart : -1; }

namespace {

// Both planners: a turn, the armed fault, then the bookkeeping.
template <class Next, class In, class Out>
fftw_plan planned(Call call, Next next, int n, In in, Out out, unsigned flags) {
  InFftw inFftw;
  fftw_plan p = nullptr;
  {
    Turn turn;
    if (!strikes(planCountdown)) p = next(n, in, out, flags);
  }
  planMade(p);
  record(Event{call, p, 0, n, flags});
  return p;
}

}  // namespace

}  // namespace recorder

using recorder::Call;
using recorder::Event;

extern "C" {

void* fftw_malloc(size_t bytes) {
  static auto next = recorder::real<void* (*)(size_t)>("fftw_malloc");
  recorder::InFftw inFftw;
  void* p = nullptr;
  {
    recorder::Turn turn;
    if (!recorder::strikes(recorder::mallocCountdown)) p = next(bytes + recorder::kGuardBytes);
  }
  if (p != nullptr) {
    recorder::guard(p, bytes);
    recorder::live.fetch_add(1);
  }
  recorder::record(Event{Call::Malloc, p, bytes, 0, 0});
  return p;
}

void fftw_free(void* p) {
  static auto next = recorder::real<void (*)(void*)>("fftw_free");
  recorder::InFftw inFftw;
  const bool live = p != nullptr && recorder::checkGuard(p);
  if (live) recorder::live.fetch_sub(1);
  recorder::record(Event{Call::Free, p, 0, 0, 0});
  recorder::Turn turn;
  if (live || p == nullptr) next(p);
}

fftw_plan fftw_plan_dft_r2c_1d(int n, double* in, fftw_complex* out, unsigned flags) {
  static auto next =
      recorder::real<fftw_plan (*)(int, double*, fftw_complex*, unsigned)>("fftw_plan_dft_r2c_1d");
  return recorder::planned(Call::PlanR2C, next, n, in, out, flags);
}

fftw_plan fftw_plan_dft_c2r_1d(int n, fftw_complex* in, double* out, unsigned flags) {
  static auto next =
      recorder::real<fftw_plan (*)(int, fftw_complex*, double*, unsigned)>("fftw_plan_dft_c2r_1d");
  return recorder::planned(Call::PlanC2R, next, n, in, out, flags);
}

void fftw_execute(const fftw_plan p) {
  static auto next = recorder::real<void (*)(const fftw_plan)>("fftw_execute");
  recorder::InFftw inFftw;
  recorder::record(Event{Call::Execute, p, 0, 0, 0});
  next(p);
}

void fftw_destroy_plan(fftw_plan p) {
  static auto next = recorder::real<void (*)(fftw_plan)>("fftw_destroy_plan");
  recorder::InFftw inFftw;
  {
    recorder::Turn turn;
    if (recorder::planDestroyed(p)) next(p);
  }
  recorder::record(Event{Call::Destroy, p, 0, 0, 0});
}

#ifndef ONDREL_SANITIZED
// The malloc family, counted and passed to glibc's allocator. free needs no
// wrapper: these all hand out glibc's own blocks.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t bytes) {
  recorder::countHeapCall();
  return __libc_malloc(bytes);
}
void* calloc(size_t count, size_t bytes) {
  recorder::countHeapCall();
  return __libc_calloc(count, bytes);
}
void* realloc(void* p, size_t bytes) {
  recorder::countHeapCall();
  return __libc_realloc(p, bytes);
}
void* memalign(size_t alignment, size_t bytes) {
  recorder::countHeapCall();
  return __libc_memalign(alignment, bytes);
}
void* aligned_alloc(size_t alignment, size_t bytes) { return memalign(alignment, bytes); }
int posix_memalign(void** out, size_t alignment, size_t bytes) {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* p = memalign(alignment, bytes);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
#endif

}  // extern "C"
