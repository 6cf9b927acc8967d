// <ondrel/wisdom.h> in one process: files that are missing, empty, damaged or
// of another precision, places that cannot be written, and a reader of the
// old file while it is replaced. Save then load across two processes is
// wisdom_probe's (wisdom.cmake).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <fftw3.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ondrel/wisdom.h>

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

namespace {

std::string processWisdom() {
  char* text = fftw_export_wisdom_to_string();
  std::string s(text);
  std::free(text);
  return s;
}

std::string contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

class Wisdom : public ::testing::Test {
protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("ondrel-wisdom-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

// The message names the function and the file.
void expectError(void (*call)(const std::string&), const fs::path& p, const char* function) {
  try {
    call(p.string());
    ADD_FAILURE() << function << " of " << p << " did not throw";
  } catch (const ondrel::error& e) {
    EXPECT_THAT(e.what(), HasSubstr(function));
    EXPECT_THAT(e.what(), HasSubstr(p.string()));
  }
}

void load(const std::string& p) { ondrel::load_wisdom(p); }

// Missing too: a file where the path wants a directory.
TEST_F(Wisdom, MissingFileIsFalseAndAddsNothing) {
  ondrel::InversePlan known(60);
  const std::string before = processWisdom();
  write(dir / "file", "a file, not a directory");
  for (const fs::path& p : {dir / "none", dir / "file" / "none"}) {
    SCOPED_TRACE(p.string());
    EXPECT_FALSE(ondrel::load_wisdom(p.string()));
  }
  EXPECT_EQ(processWisdom(), before);
}

// A wisdom file with plans this process has forgotten, spoilt in each way a
// file goes wrong: loading it is ondrel::error and leaves the wisdom as it
// was, even where its first entries read well.
TEST_F(Wisdom, DamagedFileIsAnErrorAndChangesNothing) {
  fftw_forget_wisdom();
  { ondrel::InversePlan a(64), b(96); }
  const std::string good = processWisdom();
  ASSERT_THAT(good, HasSubstr("fftw_wisdom"));
  fftw_forget_wisdom();
  ondrel::InversePlan known(60);
  const std::string before = processWisdom();
  std::string otherPrecision = good;
  otherPrecision.replace(otherPrecision.find("fftw_wisdom"), 11, "fftwf_wisdom");
  const struct {
    const char* name;
    std::string text;
  } files[] = {
      {"empty", ""},
      {"not_wisdom", "[planner]\nsize = 1024\n"},
      {"cut_short", good.substr(0, good.size() * 2 / 3)},
      {"other_precision", otherPrecision},
      {"nul_inside", good.substr(0, good.size() / 2) + std::string(1, '\0') + good.substr(good.size() / 2)},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    write(dir / f.name, f.text);
    expectError(load, dir / f.name, "load_wisdom");
    EXPECT_EQ(processWisdom(), before);
  }
  // The same file undamaged loads: the failures above are the damage's.
  write(dir / "good", good);
  EXPECT_TRUE(ondrel::load_wisdom((dir / "good").string()));
  EXPECT_NE(processWisdom(), before);
}

// A place that cannot be written is ondrel::error; whatever was there stays,
// and nothing is left beside it.
TEST_F(Wisdom, UnwritablePlaceIsAnErrorAndKeepsWhatWasThere) {
  ondrel::InversePlan known(60);
  write(dir / "file", "a file, not a directory");
  fs::create_directories(dir / "taken" / "inside");
  const fs::path places[] = {dir / "missing" / "wisdom", dir / "file" / "wisdom", dir / "taken"};
  for (const auto& p : places) {
    SCOPED_TRACE(p.string());
    expectError(ondrel::save_wisdom, p, "save_wisdom");
  }
  EXPECT_EQ(contents(dir / "file"), "a file, not a directory");
  EXPECT_TRUE(fs::is_directory(dir / "taken" / "inside"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

// A NUL inside a path would cut it short to another file's name: neither
// that file nor a new one is read or written.
TEST_F(Wisdom, APathHoldingANulIsRefused) {
  ondrel::InversePlan known(60);
  const std::string good = processWisdom();
  write(dir / "cut", good);
  const std::string withNul = (dir / "cut").string() + std::string(1, '\0') + "more";
  EXPECT_THAT([&] { ondrel::load_wisdom(withNul); }, ThrowsMessage<ondrel::error>(HasSubstr("NUL")));
  EXPECT_THAT([&] { ondrel::save_wisdom(withNul); }, ThrowsMessage<ondrel::error>(HasSubstr("NUL")));
  EXPECT_EQ(contents(dir / "cut"), good);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// The new file takes the old one's name whole: a reader that opened the old
// file reads it to its end unchanged, and the name then reads as the new one.
TEST_F(Wisdom, ReplacesTheOldFileWholeUnderAnOpenReader) {
  ondrel::InversePlan known(60);
  const fs::path p = dir / "wisdom";
  const std::string old(100000, 'x');
  write(p, old);
  std::ifstream reader(p, std::ios::binary);
  ASSERT_TRUE(reader.get() == 'x');
#ifdef _WIN32
  // An open C library stream does not share its file for deletion, so the
  // system refuses the rename: an error, and the old file stays.
  EXPECT_THROW(ondrel::save_wisdom(p.string()), ondrel::error);
  const std::string after = old;
#else
  ondrel::save_wisdom(p.string());
  const std::string after = processWisdom();
#endif
  const std::string rest(std::istreambuf_iterator<char>(reader), {});
  EXPECT_EQ(rest, old.substr(1));
  reader.close();
  EXPECT_EQ(contents(p), after);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

}  // namespace
