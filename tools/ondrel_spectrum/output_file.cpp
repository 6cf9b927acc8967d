#include "output_file.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "file_identity.h"
#include "tool_support.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#define ondrel_unlink _unlink
#else
#include <unistd.h>
#define ondrel_unlink unlink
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

// The files being written beside their paths, for a signal that stops the
// run to remove: a handler reaches nothing but globals, so these are kept
// in one, fixed in size, written before they are marked used.
constexpr int kSlots = 8;
constexpr std::size_t kLongest = 4096;
char partials[kSlots][kLongest];
volatile std::sig_atomic_t used[kSlots];
const int kStops[] = {SIGINT, SIGTERM,
#ifdef _WIN32
                      SIGBREAK
#else
                      SIGHUP, SIGPIPE
#endif
};

extern "C" void removePartials(int signal) {
  for (int i = 0; i < kSlots; ++i)
    if (used[i]) ondrel_unlink(partials[i]);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

int enlist(const std::string& path) {
  static const bool installed = [] {
    for (int s : kStops) std::signal(s, removePartials);
    return true;
  }();
  (void)installed;
  if (path.size() >= kLongest) return -1;
  for (int i = 0; i < kSlots; ++i)
    if (!used[i]) {
      std::memcpy(partials[i], path.c_str(), path.size() + 1);
      used[i] = 1;
      return i;
    }
  return -1;
}

void strike(int slot) {
  if (slot >= 0) used[slot] = 0;
}

}  // namespace

OutputFile::~OutputFile() {
  if (!opened_ || committed_ || written_ == target_) return;
  file_.close();
  std::remove(written_.c_str());
  strike(slot_);
}

void OutputFile::write(const std::string& text) {
  if (!opened_) {
    std::error_code ec;
    target_ = landingPath(path_);
    const auto status = std::filesystem::status(target_, ec);
    const bool device = std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
                        !std::filesystem::is_directory(status);
    written_ = device ? target_ : besidePath(target_);
    if (!device) slot_ = enlist(written_);
    file_.open(written_, std::ios::binary | std::ios::trunc);
    opened_ = file_.is_open();
    if (!opened_) {
      strike(slot_);
      failed();
    }
    // What it replaces keeps who may read and write it.
    if (!device && std::filesystem::is_regular_file(status))
      std::filesystem::permissions(written_, status.permissions(), std::filesystem::perm_options::replace, ec);
  }
  if (!file_.write(text.data(), static_cast<std::streamsize>(text.size()))) failed();
}

void OutputFile::commit() {
  if (!opened_) write("");
  file_.close();
  if (file_.fail() || (written_ != target_ && !renameOver(written_, target_))) failed();
  committed_ = true;
  strike(slot_);
}

void OutputFile::failed() { throw ResultError{"cannot write '" + shown(path_, 200) + "'"}; }

void writeWholeFile(const std::string& path, const std::string& content) {
  OutputFile file(path);
  file.write(content);
  file.commit();
}
