// What the benchmark sources share: wisdom files, one per size and kind of
// plan, made once per process and removed at its exit.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include <fftw3.h>
#include <unistd.h>

#include <ondrel/wisdom.h>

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
