#include "wisdom_cache.h"

#ifdef ONDREL_NO_WISDOM
// FFTW is inside the library, out of the tool's reach: nothing to remember.
WisdomCache::WisdomCache(bool) {}
void WisdomCache::save() {}
#else
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include <fftw3.h>

#include <ondrel/wisdom.h>

#include "tool_support.h"

namespace {

std::string environment(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// $XDG_CACHE_HOME/ondrel/wisdom, by default ~/.cache/ondrel/wisdom;
// %LOCALAPPDATA%\ondrel\wisdom on Windows. Empty when there is no such place.
std::string cacheFile() {
  namespace fs = std::filesystem;
#ifdef _WIN32
  const fs::path base = environment("LOCALAPPDATA");
#else
  // A relative $XDG_CACHE_HOME is ignored: XDG's base directories are
  // absolute paths, and a relative one would follow the working directory.
  fs::path base = environment("XDG_CACHE_HOME");
  if (!base.is_absolute()) {
    const std::string home = environment("HOME");
    base = home.empty() ? fs::path() : fs::path(home) / ".cache";
  }
#endif
  return base.is_absolute() ? (base / "ondrel" / "wisdom").string() : std::string();
}

// FFTW's wisdom as text: what it knows now, to see whether a run added to it.
std::string currentWisdom() {
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  const std::unique_ptr<char, Free> text(fftw_export_wisdom_to_string());
  return text ? std::string(text.get()) : std::string();
}

void note(const std::string& text) { std::fprintf(stderr, "ondrel_spectrum: %s\n", shown(text, 400).c_str()); }

}  // namespace

WisdomCache::WisdomCache(bool on) {
  if (!on) return;
  file_ = cacheFile();
  if (file_.empty()) return;
  try {
    ondrel::load_wisdom(file_);
  } catch (const ondrel::error& e) {
    note(std::string(e.what()) + "; planning afresh, and the file is replaced");
    replace_ = true;
  }
  loaded_ = currentWisdom();
}

void WisdomCache::save() {
  if (file_.empty() || (!replace_ && currentWisdom() == loaded_)) return;
  try {
    std::error_code ignored;  // save_wisdom says what is wrong with the place
    std::filesystem::create_directories(std::filesystem::path(file_).parent_path(), ignored);
    ondrel::save_wisdom(file_);
  } catch (const ondrel::error& e) {
    note(std::string(e.what()) + "; the next run plans afresh (--no-wisdom skips the cache)");
  }
  file_.clear();
}
#endif
