#include "output_file.h"

#include <cstdio>
#include <filesystem>
#include <random>

#include "tool_support.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// Beside the path, so that the rename stays within one file system; a name
// of its own, so that two runs writing the same path do not meet.
std::string besidePath(const std::string& path) {
  std::random_device random;
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%08x.partial", static_cast<unsigned>(random()));
  return path + suffix;
}

bool renameOver(const std::string& from, const std::string& to) {
#ifdef _WIN32
  // rename() does not replace a file that is there.
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
  return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

}  // namespace

OutputFile::~OutputFile() {
  if (!opened_ || committed_ || written_ == path_) return;
  file_.close();
  std::remove(written_.c_str());
}

void OutputFile::write(const std::string& text) {
  if (!opened_) {
    std::error_code ec;
    const auto status = std::filesystem::status(path_, ec);
    const bool device = std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
                        !std::filesystem::is_directory(status);
    written_ = device ? path_ : besidePath(path_);
    file_.open(written_, std::ios::binary | std::ios::trunc);
    opened_ = file_.is_open();
    if (!opened_) failed();
  }
  if (!file_.write(text.data(), static_cast<std::streamsize>(text.size()))) failed();
}

void OutputFile::commit() {
  if (!opened_) write("");
  file_.close();
  if (file_.fail() || (written_ != path_ && !renameOver(written_, path_))) failed();
  committed_ = true;
}

void OutputFile::failed() { throw ResultError{"cannot write '" + shown(path_, 200) + "'"}; }

void writeWholeFile(const std::string& path, const std::string& content) {
  OutputFile file(path);
  file.write(content);
  file.commit();
}
