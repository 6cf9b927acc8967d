// What a run tells, whatever its mode: the results on stdout as text or as
// one JSON document (--json), notes and progress on stderr, and the files
// it wrote.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "json_writer.h"
#include "options.h"

class Report {
 public:
  explicit Report(const Options& o) : o_(o) {}

  // "ondrel_spectrum: note: text" on stderr, and in the JSON's notes: where
  // a result needs care.
  void note(const std::string& text);
  // "ondrel_spectrum: text" on stderr: what was measured, for a person.
  void info(const std::string& text) const;
  void wrote(const std::string& what) { wrote_.push_back(what); }
  void input(const std::string& name, double rate, std::uint64_t samples);
  void output(const std::string& name) { outputName_ = name; }

  // v to --digits significant digits, or to `digits` without it.
  std::string number(double v, int digits = 17) const;

  // Everything is computed and the files are written: the text (with the
  // line saying what was written after it on stderr, or alone on stdout
  // when there is no text), or the JSON document with results() inside.
  // Throws ResultError when stdout cannot take it.
  void print(const std::string& text, const std::function<void(JsonWriter&)>& results) const;

 private:
  const Options& o_;
  std::vector<std::string> notes_, wrote_;
  std::string inputName_, outputName_;
  double rate_ = 0;
  std::uint64_t samples_ = 0;
};
