#include "output_file.h"

#include <cstdio>
#include <filesystem>

#include "tool_support.h"

OutputFile::~OutputFile() {
  if (!opened_ || committed_) return;
  file_.close();
  // Only a regular file goes: a device such as /dev/null or a pipe is not ours.
  std::error_code ec;
  if (std::filesystem::is_regular_file(path_, ec)) std::remove(path_.c_str());
}

void OutputFile::write(const std::string& text) {
  if (!opened_) {
    file_.open(path_, std::ios::binary | std::ios::trunc);
    opened_ = file_.is_open();
    if (!opened_) failed();
  }
  if (!file_.write(text.data(), static_cast<std::streamsize>(text.size()))) failed();
}

void OutputFile::commit() {
  if (!opened_) write("");
  file_.close();
  if (file_.fail()) failed();
  committed_ = true;
}

void OutputFile::failed() { throw ResultError{"cannot write '" + shown(path_, 200) + "'"}; }
