// A file written as the results come, line by line, in constant memory,
// that stands at its path only once the whole run has succeeded: it is
// written beside the path and renamed over it, so that a run that fails,
// on bad input halfway or on a full disk, leaves what stood there before
// (or nothing) as it was. A path that is a symbolic link is written
// through to the file it names; a file replaced keeps its permissions; and
// a run stopped by SIGINT or SIGTERM (Ctrl+C on Windows) takes the file
// written beside the path with it.
#pragma once

#include <fstream>
#include <string>

class OutputFile {
 public:
  explicit OutputFile(std::string path) : path_(std::move(path)) {}
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Not committed: the file written beside the path goes.
  ~OutputFile();

  // Opens the file on the first call. Throws ResultError when it cannot be
  // written.
  void write(const std::string& text);
  // Everything is written: flushes, closes and puts the file at its path.
  void commit();
  bool opened() const { return opened_; }

 private:
  [[noreturn]] void failed();

  // A device (/dev/null, a terminal, a pipe) at the path is written as it
  // is: it cannot be replaced, and nothing of it is lost.
  std::string path_, target_, written_;
  std::ofstream file_;
  bool opened_ = false, committed_ = false;
  int slot_ = -1;  // where a signal finds written_ to remove it
};

// content written whole to path, as an OutputFile writes it.
void writeWholeFile(const std::string& path, const std::string& content);
