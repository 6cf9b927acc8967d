// What the benchmark sources share: their noise, and wisdom files, one per
// size and kind of plan, made once per process and removed at its exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include <fftw3.h>
#include <unistd.h>

#include <ondrel/wisdom.h>

// Uniform noise in [-1, 1): splitmix64 of the sample index, so that
// report.py makes the very same samples with numpy for scipy.
inline double uniformNoise(std::size_t j) {
  std::uint64_t z = (j + 1) * 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return static_cast<double>(z >> 11) * 0x1p-53 * 2.0 - 1.0;
}

class WisdomFiles {
public:
  WisdomFiles() = default;
  WisdomFiles(const WisdomFiles&) = delete;
  WisdomFiles& operator=(const WisdomFiles&) = delete;
  ~WisdomFiles() {
    for (const auto& entry : files_) std::remove(entry.second.c_str());
  }

  // The file of what `plan` leaves in FFTW's wisdom when it starts from
  // none, as a process that plans it cold and saves at exit would write it.
  // Made on the first call for a key, untimed by the caller's choice; the
  // process's wisdom is then that file's alone.
  template <class Plan>
  const std::string& get(const std::string& key, Plan plan) {
    auto found = files_.find(key);
    if (found != files_.end()) return found->second;
    const std::string file = (std::filesystem::temp_directory_path() /
                              ("ondrel-bench-" + std::to_string(getpid()) + "-" + key + ".wisdom"))
                                 .string();
    fftw_forget_wisdom();
    plan();
    ondrel::save_wisdom(file);
    return files_.emplace(key, file).first->second;
  }

private:
  std::map<std::string, std::string> files_;
};

inline WisdomFiles& wisdomFiles() {
  static WisdomFiles files;
  return files;
}

template <class Plan>
const std::string& wisdomFileFor(const char* what, std::size_t n, Plan plan) {
  return wisdomFiles().get(std::string(what) + "-" + std::to_string(n), plan);
}
