// What ondrel_spectrum remembers of its FFTW planning between runs: the
// wisdom in ondrel/wisdom under the user's cache directory ($XDG_CACHE_HOME,
// by default ~/.cache; %LOCALAPPDATA% on Windows), loaded before
// anything plans and saved back when the run planned something new. Planning
// a 65536-sample segment costs seconds the first time and milliseconds once
// the wisdom knows it. Nothing here is fatal: the tool works without it.
#pragma once

#include <string>

class WisdomCache {
 public:
  // Off (--no-wisdom): neither loads nor saves. A file that is not wisdom is
  // said once on stderr and replaced at save().
  explicit WisdomCache(bool on);
  // After a run that succeeded; single-threaded, as the whole tool is.
  void save();

 private:
  std::string file_, loaded_;
  bool replace_ = false;
};
