// Loading and unloading the library with no call between makes no FFTW call
// and leaves no descriptor open. This binary does not link the library: it
// opens it by path, so that the library's static initialisation runs inside
// dlopen, with the recorder already in front of FFTW.
#include <complex>
#include <cstddef>
#include <filesystem>
#include <vector>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "fftw_recorder.h"

namespace {

std::size_t openDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

using Forward = void (*)(std::vector<double>*, std::vector<std::complex<double>>*);
const char* const kForward = "_Z19ONDREL_time_to_freqPSt6vectorIdSaIdEEPS_ISt7complexIdESaIS4_EE";

TEST(Loading, LoadingAndUnloadingWithNoCallMakesNoFftwCall) {
  ASSERT_EQ(dlopen(ONDREL_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr)
      << "the library was loaded before the test";
  const std::size_t descriptors = openDescriptors();
  recorder::Recording r;
  for (int i = 0; i < 3; ++i) {
    void* library = dlopen(ONDREL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    ASSERT_EQ(dlclose(library), 0) << dlerror();
    EXPECT_EQ(dlopen(ONDREL_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr)
        << "dlclose left the library loaded";
  }
  EXPECT_EQ(recorder::callsForwarded(), 0);
  EXPECT_TRUE(r.calls().empty());
  EXPECT_EQ(openDescriptors(), descriptors);

  // A call through the loaded library does reach the recorder: the silence
  // above is the library's, not a recorder left out of the way.
  void* library = dlopen(ONDREL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto forward = reinterpret_cast<Forward>(dlsym(library, kForward));
  ASSERT_NE(forward, nullptr) << dlerror();
  std::vector<double> x(8, 1.0);
  std::vector<std::complex<double>> s(5);
  forward(&x, &s);
  EXPECT_EQ(s[0], 2.0);
  EXPECT_GT(recorder::callsForwarded(), 0);
  EXPECT_FALSE(r.calls().empty());
  ASSERT_EQ(dlclose(library), 0) << dlerror();
}

}  // namespace
