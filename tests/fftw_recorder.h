// Test-only interposer for the FFTW calls the library makes. Linked into a
// test binary ahead of libfftw3, it forwards every call to the real FFTW and
// records it, watches the calls that must take turns for overlap, can make
// the k-th allocation or planner call fail, and counts the process's heap
// allocations apart from FFTW's own.
#ifndef ONDREL_TESTS_FFTW_RECORDER_H
#define ONDREL_TESTS_FFTW_RECORDER_H

#include <cstddef>
#include <string>
#include <vector>

namespace recorder {

enum class Call { Malloc, Free, PlanR2C, PlanC2R, Execute, Destroy };

struct Event {
  Call call;
  const void* ptr;     // buffer allocated or freed, or the plan
  std::size_t bytes;   // Malloc
  int n;               // planners
  unsigned flags;      // planners
};

// Records every call from construction to destruction. One at a time.
class Recording {
public:
  Recording();
  ~Recording();
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;
  std::vector<Event> events() const;
  std::vector<Call> calls() const;
};

// The calls that must take turns: fftw_malloc, the planners,
// fftw_destroy_plan and fftw_free. overlaps() counts those that began while
// another was running, since the last reset.
long overlaps();
void resetOverlaps();
// Makes each of those calls last this long, so that a missing lock shows as
// an overlap instead of hiding in a narrow window.
void setTurnDelayMicroseconds(unsigned us);

// fftw_malloc results not yet given to fftw_free.
long liveBuffers();
// Every FFTW call forwarded since the process started.
long callsForwarded();

// The k-th fftw_malloc (or planner call) from now returns NULL; 0 disarms.
// faultFired() tells whether the armed fault has struck.
void failMallocAt(long k);
void failPlanAt(long k);
bool faultFired();

// Calls of the malloc family (malloc, calloc, realloc, memalign,
// aligned_alloc, posix_memalign, and operator new through them) made on this
// thread while a HeapCounter lives, split by whether an FFTW call was running
// (FFTW's own scratch, and the recorder's bookkeeping) or not. Sanitizer
// runtimes and valgrind own the allocator, so there the recorder counts
// nothing, countsHeap() is false and both counts are -1.
class HeapCounter {
public:
  HeapCounter();
  HeapCounter(const HeapCounter&) = delete;
  HeapCounter& operator=(const HeapCounter&) = delete;
  long outsideFftw() const;
  long insideFftw() const;

private:
  long outsideStart, insideStart;
};
bool countsHeap();

}  // namespace recorder

#endif
