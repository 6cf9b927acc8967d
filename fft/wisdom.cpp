// ONDRELDLL::wisdom: FFTW's wisdom to and from files, beside the library
// rather than in it, so that the library exports nothing more and only the
// clients that want wisdom link FFTW.
#include <ondrel/wisdom.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <fftw3.h>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace ondrel {
inline namespace v1 {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

[[noreturn]] void fail(const char* function, const std::string& path, const std::string& what) {
  throw error(std::string(function) + ": " + path + ": " + what);
}

std::string systemError(int code) { return std::strerror(code); }

// The whole file, read as bytes. false: it does not exist.
bool readFile(const std::string& path, std::string& text) {
  errno = 0;
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    // ENOTDIR: a part of the path is a file, so there is no such file either.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    fail("load_wisdom", path, "cannot be opened: " + systemError(errno));
  }
  char buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) text.append(buffer, got);
  if (std::ferror(f.get())) fail("load_wisdom", path, "cannot be read: " + systemError(errno));
  return true;
}

// Flushed to the disk before the rename, so that a crash soon after cannot
// leave the new name on a file whose contents never got there.
bool flushToDisk(std::FILE* f) {
  if (std::fflush(f) != 0) return false;
#ifdef _WIN32
  return _commit(_fileno(f)) == 0;
#else
  return fsync(fileno(f)) == 0;
#endif
}

bool replace(const std::string& from, const std::string& to) {
#ifdef _WIN32
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
  return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

std::string replaceError() {
#ifdef _WIN32
  return "cannot be replaced (Windows error " + std::to_string(GetLastError()) + ")";
#else
  return "cannot be replaced: " + systemError(errno);
#endif
}

int processId() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

// A path the C library would cut at its first NUL names another file.
void requirePlainPath(const char* function, const std::string& path) {
  if (path.find('\0') != std::string::npos) fail(function, path.substr(0, path.find('\0')), "the path holds a NUL byte");
}

}  // namespace

bool load_wisdom(const std::string& path) {
  requirePlainPath("load_wisdom", path);
  std::string text;
  if (!readFile(path, text)) return false;
  // FFTW puts its wisdom back as it was when an import fails part way.
  if (text.find('\0') != std::string::npos || !fftw_import_wisdom_from_string(text.c_str()))
    fail("load_wisdom", path, "is not FFTW wisdom of this FFTW in double precision, or is damaged");
  return true;
}

void save_wisdom(const std::string& path) {
  requirePlainPath("save_wisdom", path);
  const std::unique_ptr<char, FreeDeleter> text(fftw_export_wisdom_to_string());
  if (!text) throw std::bad_alloc();
  const std::size_t size = std::strlen(text.get());
  // Beside the target, so that the rename stays within one file system.
  const std::string temporary = path + ".tmp" + std::to_string(processId());
  errno = 0;
  File f(std::fopen(temporary.c_str(), "wb"));
  if (!f) fail("save_wisdom", path, "cannot be written: " + systemError(errno));
  const bool written = std::fwrite(text.get(), 1, size, f.get()) == size && flushToDisk(f.get());
  const int code = errno;
  const bool closed = std::fclose(f.release()) == 0;
  if (!written || !closed) {
    std::remove(temporary.c_str());
    fail("save_wisdom", path, "cannot be written: " + systemError(code));
  }
  if (!replace(temporary, path)) {
    const std::string why = replaceError();
    std::remove(temporary.c_str());
    fail("save_wisdom", path, why);
  }
}

bool load_system_wisdom() { return fftw_import_system_wisdom() != 0; }

}  // namespace v1
}  // namespace ondrel
