// Counts operator new calls made on this thread while a Counter lives. The
// replacement operator new is left out of sanitizer builds, whose runtimes
// own the allocator; there count() reports -1 and callers skip.
#ifndef ONDREL_TESTS_ALLOCATION_COUNTER_H
#define ONDREL_TESTS_ALLOCATION_COUNTER_H

namespace allocations {

class Counter {
public:
  Counter();
  ~Counter();
  Counter(const Counter&) = delete;
  Counter& operator=(const Counter&) = delete;
  long count() const;

private:
  long start;
};

bool counting();

}  // namespace allocations

#endif
