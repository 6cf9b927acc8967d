// Loading and unloading ONDRELDLL.dll: what it leaves behind in the process.
// This binary does not link the library: it loads it with LoadLibrary and
// binds the entry points by their full typed names, as a client that loads
// it at run time would.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <float.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The handle's whole layout: one pointer to the library's record.
struct PlanHandle {
  void* state;
};

// Member functions take `this` first; 32-bit Windows passes it in ECX.
#if defined(__i386__)
#define ONDREL_MEMBER __thiscall
#else
#define ONDREL_MEMBER
#endif
using Construct = void(ONDREL_MEMBER*)(PlanHandle*, unsigned, unsigned, int);
using Member = void(ONDREL_MEMBER*)(PlanHandle*);
using Execute = void(ONDREL_MEMBER*)(PlanHandle*, std::vector<std::complex<double>>*,
                                     std::vector<double>*);
using OneShot = void (*)(std::vector<double>*, std::vector<std::complex<double>>*);

// Open handles, counted by asking about every small handle value: Wine's
// GetProcessHandleCount always answers 0, and probing also sees one event
// come and go.
int openHandles() {
  int count = 0;
  for (std::uintptr_t value = 4; value <= 0x10000; value += 4) {
    DWORD flags;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
  }
  return count;
}

unsigned floatingPointControl() { return _controlfp(0, 0); }

constexpr int kThreads = 8;

// Wine opens handles of its own in this process now and then, more often on a
// loaded machine (seen: an event, a thread and a mutant appearing mid-test).
// A fault of the library's shows on every fresh load, so each handle count is
// taken on up to this many loads and must come out right on one of them.
constexpr int kAttempts = 3;

class LoadUnload : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // The thread runtime keeps a few handles once its first threads have
    // run; let that happen before any baseline is taken.
    for (int round = 0; round < 3; ++round) {
      std::vector<std::thread> warm;
      for (int i = 0; i < kThreads; ++i) warm.emplace_back([] {});
      for (auto& t : warm) t.join();
    }
  }
};

TEST_F(LoadUnload, WithNoCallLeavesControlWordAndHandlesAsTheyWere) {
  std::string fault;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const unsigned control = floatingPointControl();
    const int handles = openHandles();
    HMODULE module = LoadLibraryA("ONDRELDLL.dll");
    ASSERT_NE(module, nullptr) << "LoadLibrary failed: " << GetLastError();
    EXPECT_EQ(floatingPointControl(), control) << "loading changed the floating-point control word";
    ASSERT_TRUE(FreeLibrary(module));
    EXPECT_EQ(floatingPointControl(), control);
    const int left = openHandles() - handles;
    if (left == 0) return;
    fault = "loading and unloading changed the open handles by " + std::to_string(left);
  }
  ADD_FAILURE() << fault << ", on every attempt";
}

template <class Fn>
Fn entry(HMODULE module, const char* name) {
  FARPROC p = GetProcAddress(module, name);
  EXPECT_NE(p, nullptr) << "ONDRELDLL.dll exports no " << name;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(p));
}

// Threads that contend for the planner lock make the mutex create the event
// it waits on; unloading must close it. Returns what went wrong, or nothing.
std::string contendThenUnload() {
  const int before = openHandles();
  HMODULE module = LoadLibraryA("ONDRELDLL.dll");
  if (module == nullptr) return "LoadLibrary failed: " + std::to_string(GetLastError());
  // The full typed names, mangled as this toolchain mangles them: a client
  // binding by name binds to exactly these signatures.
  const auto construct = entry<Construct>(module, "_ZN4Base8FFT_PlanC1EjjNS0_8FFT_TypeE");
  const auto destroy = entry<Member>(module, "_ZN4Base8FFT_PlanD1Ev");
  const auto release = entry<Member>(module, "_ZN4Base8FFT_Plan14freeFFTBuffersEv");
  const auto execute = entry<Execute>(
      module, "_ZN4Base8FFT_Plan7executeEPSt6vectorISt7complexIdESaIS3_EEPS1_IdSaIdEE");
  const auto forward = entry<OneShot>(
      module, "_Z19ONDREL_time_to_freqPSt6vectorIdSaIdEEPS_ISt7complexIdESaIS4_EE");
  if (!construct || !destroy || !release || !execute || !forward) {
    FreeLibrary(module);
    return "an entry point is missing";
  }

  const int loaded = openHandles();
  std::vector<std::thread> threads;
  std::vector<int> wrong(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        const unsigned n = 256 + 2 * static_cast<unsigned>(t);
        PlanHandle plan;
        construct(&plan, n / 2 + 1, n, 0);
        std::vector<double> x(n, 1.0);
        std::vector<std::complex<double>> s(n / 2 + 1);
        forward(&x, &s);
        std::vector<double> back(n);
        execute(&plan, &s, &back);
        for (double v : back) wrong[t] += std::abs(v - 1.0) > 1e-12;
        release(&plan);
        destroy(&plan);
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int w : wrong) EXPECT_EQ(w, 0);
  // Eight threads planning 160 times take turns on the lock: the first wait
  // makes the mutex's one event.
  const int made = openHandles() - loaded;
  if (!FreeLibrary(module)) return "FreeLibrary failed: " + std::to_string(GetLastError());
  const int left = openHandles() - before;
  if (made != 1)
    return "contention opened " + std::to_string(made) + " handles, not the lock's one event";
  if (left != 0) return "unloading left " + std::to_string(left) + " handles open";
  return {};
}

TEST_F(LoadUnload, UnloadClosesTheLocksEventAfterContention) {
  std::string fault;
  for (int attempt = 0; attempt < kAttempts && !HasFailure(); ++attempt) {
    fault = contendThenUnload();
    if (fault.empty()) return;
  }
  ADD_FAILURE() << fault << ", on every attempt";
}

}  // namespace
