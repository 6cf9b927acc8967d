// A file written as the results come, line by line, in constant memory,
// that is there afterwards only if the whole run succeeded.
#pragma once

#include <fstream>
#include <string>

class OutputFile {
 public:
  explicit OutputFile(std::string path) : path_(std::move(path)) {}
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // A file that was opened and not committed is removed: a run that fails,
  // on bad input halfway or on anything after, leaves none behind.
  ~OutputFile();

  // Opens the file on the first call, so that input refused before the
  // first line leaves what stood at the path untouched. Throws ResultError
  // when it cannot be written.
  void write(const std::string& text);
  // Everything is written: flushes, closes and keeps the file.
  void commit();
  bool opened() const { return opened_; }

 private:
  [[noreturn]] void failed();

  std::string path_;
  std::ofstream file_;
  bool opened_ = false, committed_ = false;
};
