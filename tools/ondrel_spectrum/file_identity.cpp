/*
 * Decides whether two names reach one file or stream, by asking the system where it can and
 * comparing resolved paths where it cannot. Existing pairs go to the file system's own equivalence
 * test, which sees hard links; the rest are resolved by landing() and compared as paths. The
 * standard-input checks compare device and inode numbers instead, one for regular files and one
 * for everything else.
 */
#include "file_identity.h"

#include <filesystem>
#include <system_error>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// Where writing to p would land: a dangling link is followed to the file it
// would create, which weakly_canonical leaves unresolved.
fs::path landing(const fs::path& p) {
  std::error_code ec;
  fs::path at = fs::absolute(p, ec);
  if (ec) return p;
  // The cap of 40 hops ends a loop of links, which counts as not existing at every step.
  for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(at, ec)) && !fs::exists(at, ec); ++hops) {
    const fs::path target = fs::read_symlink(at, ec);
    if (ec) break;
    at = target.is_absolute() ? target : at.parent_path() / target;
  }
  const fs::path c = fs::weakly_canonical(at, ec);
  return ec ? at.lexically_normal() : c;
}

}  // namespace

bool sameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::error_code ea, eb;
  if (fs::exists(a, ea) && fs::exists(b, eb)) {
    std::error_code ec;
    const bool same = fs::equivalent(a, b, ec);
    if (!ec) return same;
  }
  return landing(a) == landing(b);
}

bool isStandardInput(const std::string& p) {
#ifdef _WIN32
  (void)p;
  return false;
#else
  struct stat in {}, out {};
  return fstat(STDIN_FILENO, &in) == 0 && S_ISREG(in.st_mode) && stat(p.c_str(), &out) == 0 &&
         in.st_dev == out.st_dev && in.st_ino == out.st_ino;
#endif
}

std::string landingPath(const std::string& p) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(p, ec))) return p;
  return landing(p).string();
}

bool sameStream(const std::string& a, const std::string& b) {
  const auto stdinPath = [](const std::string& p) { return p.empty() || p == "-"; };
  if (stdinPath(a) && stdinPath(b)) return true;
#ifdef _WIN32
  return false;
#else
  struct stat sa {}, sb {};
  const auto statOf = [&](const std::string& p, struct stat& st) {
    return stdinPath(p) ? fstat(STDIN_FILENO, &st) == 0 : stat(p.c_str(), &st) == 0;
  };
  // A regular file is left out: opening it by name gives a reader its own position.
  return statOf(a, sa) && statOf(b, sb) && !S_ISREG(sa.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
#endif
}
