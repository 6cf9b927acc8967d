// A GoogleTest program that passes, or, as ONDREL_VERDICT_FIXTURE says, ends
// in one of the ways that fooled the Windows suite's verdict once its tests
// had passed: a test of the verdict itself (verdict_test.cmake).
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

std::string mode() {
  const char* m = std::getenv("ONDREL_VERDICT_FIXTURE");
  return m == nullptr ? "passes" : m;
}

// Three tests, so that two shards run unequal shares.
TEST(Fixture, First) {
  if (mode() == "skips") GTEST_SKIP() << "told to skip";
  EXPECT_EQ(2 + 2, 4);
}
TEST(Fixture, Second) {
  if (mode() == "skips") GTEST_SKIP() << "told to skip";
  if (mode() == "fails_exits_0") ADD_FAILURE() << "told to fail";
}
TEST(Fixture, Third) {
  if (mode() == "skips") GTEST_SKIP() << "told to skip";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string m = mode();
  if (m == "lists_nothing") return 0;
  testing::InitGoogleTest(&argc, argv);
  const bool listing = GTEST_FLAG_GET(list_tests);
  // The listing names the tests, the run runs none or only one of them.
  if (m == "runs_none" && !listing) GTEST_FLAG_SET(filter, "-*");
  if (m == "runs_one" && !listing) GTEST_FLAG_SET(filter, "Fixture.First");
  const int status = RUN_ALL_TESTS();
  if (listing || m == "passes" || m == "skips" || m == "runs_none" || m == "runs_one") return status;
  if (m == "fails_exits_0") return 0;
  if (m == "abort") std::abort();
  if (m == "terminate") std::terminate();
  if (m == "exit_3") std::exit(3);
  if (m == "joinable_thread") {
    std::thread forgotten([] {});
    return status;  // its destructor calls std::terminate
  }
  if (m == "throws") throw std::runtime_error("thrown after the tests passed");
  return 99;
}
