/*
 * Replaces global operator new with one that adds to a per-thread tally before calling malloc; a
 * Counter keeps the tally it saw at construction and count() subtracts it, so allocations on other
 * threads do not show.
 */
#include "allocation_counter.h"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ONDREL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define ONDREL_SANITIZED 1
#endif
#endif

namespace {
thread_local long allocationsOnThisThread = 0;
}

#ifndef ONDREL_SANITIZED
void* operator new(std::size_t size) {
  ++allocationsOnThisThread;
  // malloc(0) may return null, which would read as failure here, so zero asks for one byte.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace allocations {

#ifdef ONDREL_SANITIZED
bool counting() { return false; }
#else
bool counting() { return true; }
#endif

Counter::Counter() : start(allocationsOnThisThread) {}
Counter::~Counter() = default;
long Counter::count() const { return counting() ? allocationsOnThisThread - start : -1; }

}  // namespace allocations
