// Whether two names on the command line are one file: the same path spelt
// twice, through "./" or "..", a symbolic link or a hard link, whether the
// file exists yet or not.
#pragma once

#include <string>

bool sameFile(const std::string& a, const std::string& b);

// Whether p names the regular file that standard input reads, as in
// "ondrel_spectrum --svg x.wav < x.wav". Only where the system says which
// file a descriptor reads (not on Windows, where this is false).
bool isStandardInput(const std::string& p);

// Where writing to p lands: through symbolic links (a dangling one too) to
// the file they name, so that a result replaces that file, not the link.
std::string landingPath(const std::string& p);

// Whether a and b ("-" or empty: standard input) are one pipe, FIFO or
// device, which two readers would share, each taking what the other left.
// By device and inode; on Windows, where no such number is at hand, only
// standard input named twice is told.
bool sameStream(const std::string& a, const std::string& b);
