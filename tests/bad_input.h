// Bad input, as the layer's tests check it: a call, and what the
// ondrel::error it throws must say; and the small signals they spoil.
#ifndef ONDREL_TESTS_BAD_INPUT_H
#define ONDREL_TESTS_BAD_INPUT_H

#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ondrel/analysis.h>

#include "support.h"

namespace bad_input {

using support::Samples;

struct BadCall {
  std::string name;
  std::function<void()> call;
  std::vector<std::string> says;
};
inline std::ostream& operator<<(std::ostream& os, const BadCall& c) { return os << c.name; }

struct BadCallName {
  std::string operator()(const ::testing::TestParamInfo<BadCall>& info) const { return info.param.name; }
};

// The call throws ondrel::error, and its message holds every one of `says`.
inline void expectRefused(const BadCall& c) {
  try {
    c.call();
    ADD_FAILURE() << "no error";
  } catch (const ondrel::error& e) {
    for (const std::string& s : c.says) EXPECT_THAT(e.what(), ::testing::HasSubstr(s));
  }
}

const double kNan = std::numeric_limits<double>::quiet_NaN(), kInf = HUGE_VAL;

inline const Samples& signal300() {
  static const Samples x = support::randomSamples(300, 21);
  return x;
}
inline Samples withAt(std::size_t index, double value) {
  Samples x = signal300();
  x[index] = value;
  return x;
}
inline ondrel::welch_options welchWith(std::vector<double> window, std::size_t overlap = ondrel::npos,
                                       std::size_t nfft = 0) {
  ondrel::welch_options o;
  o.window = std::move(window);
  o.overlap = overlap;
  o.nfft = nfft;
  return o;
}

}  // namespace bad_input

#endif  // ONDREL_TESTS_BAD_INPUT_H
