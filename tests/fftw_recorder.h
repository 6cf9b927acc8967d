// Test-only interposer for the FFTW calls the library makes. Linked into a
// test binary ahead of libfftw3, it forwards every call to the real FFTW and
// records it, watches planner calls for overlap, and can make the k-th
// allocation or planner call fail.
#ifndef ONDREL_TESTS_FFTW_RECORDER_H
#define ONDREL_TESTS_FFTW_RECORDER_H

#include <cstddef>
#include <string>
#include <vector>

namespace recorder {

enum class Call { Malloc, Free, PlanR2C, PlanC2R, Execute, Destroy };
const char* name(Call call);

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

// Planner or fftw_destroy_plan calls that began while another was running,
// since the last reset.
long overlaps();
void resetOverlaps();
// Makes each planner and destroy call last this long, so that a missing lock
// shows as an overlap instead of hiding in a narrow window.
void setPlannerDelayMicroseconds(unsigned us);

// fftw_malloc results not yet given to fftw_free.
long liveBuffers();
// Every FFTW call forwarded since the process started.
long callsForwarded();

// The k-th fftw_malloc (or planner call) from now returns NULL; 0 disarms.
// faultFired() tells whether the armed fault has struck.
void failMallocAt(long k);
void failPlanAt(long k);
bool faultFired();

}  // namespace recorder

#endif
