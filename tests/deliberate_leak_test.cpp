// The suite's one deliberate leak, in a file of its own so that the
// sanitizer and valgrind suppressions can name it and nothing else.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ondrel/fft.h>

#include "fftw_recorder.h"

namespace {

using recorder::Call;
using ::testing::ElementsAre;

// The destructor releases only the handle's record: FFTW's plan and buffers
// stay with FFTW until freeFFTBuffers(), which this test never calls.
TEST(DeliberateLeak, AHandleDestroyedWithoutReleaseKeepsItsFftwResources) {
  const long live = recorder::liveBuffers();
  recorder::Recording r;
  { Base::FFT_Plan plan(5, 8, Base::FFT_Plan::Inverse); }
  EXPECT_THAT(r.calls(), ElementsAre(Call::Malloc, Call::Malloc, Call::PlanC2R));
  EXPECT_EQ(recorder::liveBuffers(), live + 2);
}

}  // namespace
